// Phase densities and mobilities at a gamma point: barycentric sums of the
// vertices' property lookups, on the two-phase segment of the tie-line or on
// one of its extensions, with the gas-fraction limits of the extended
// tie-line. Reached only with extended properties.
#include <cmath>

#include "common/Logger.hpp"
#include "fluids/gamma/GammaSpace.hpp"
#include "fluids/gamma/GammaTieLineSource.hpp"

namespace kova {

namespace {

std::size_t sz(std::int64_t n) { return static_cast<std::size_t>(n); }

// Pulls both nu limits inside their poles 1 / (1 - k), and is applied once more when nu itself is
// moved, so a corrected nu ends 2e-8 inside the pole.
constexpr double kLimitMargin = 1e-8;
constexpr int kMaxPhases = 2;

// The barycentric weight as the kernel's scalar: its value, or itself.
double weightOf(const tanglo::ADScalar& lambda, const double*) { return lambda.value(); }
// The null pointer is only a tag that selects the overload. Here the weight comes back by
// reference, so its derivatives reach the sums.
const tanglo::ADScalar& weightOf(const tanglo::ADScalar& lambda, const tanglo::ADScalar*) { return lambda; }

double valueOf(double x) { return x; }
double valueOf(const tanglo::ADScalar& x) { return x.value(); }

// The two overloads let one template body reach lookupProperty or lookupPropertyAD by its scalar
// type.
bool lookup(GammaTieLineSource& source, GammaProperty property, GammaFractionPlace place, double p, std::int32_t t,
            std::int32_t row, double wP, double fraction, std::int32_t table, std::span<double> out) {
  return source.lookupProperty(property, place, p, t, row, wP, fraction, table, out);
}
bool lookup(GammaTieLineSource& source, GammaProperty property, GammaFractionPlace place, const tanglo::ADScalar& p,
            std::int32_t t, std::int32_t row, const tanglo::ADScalar& wP, const tanglo::ADScalar& fraction,
            std::int32_t table, std::span<tanglo::ADScalar> out) {
  return source.lookupPropertyAD(property, place, p, t, row, wP, fraction, table, out);
}

}  // namespace

// Sums lambda_i times the property of vertex i, so m_lambda, m_vertexIds, m_pInterval and the
// temperature state must already belong to the point asked for. After a failed lookup out holds a
// partial sum.
template <class S>
bool GammaSpace::interpolateProperty(GammaProperty property, GammaFractionPlace place, const S& p, const S& wP,
                                     const S& wT, const S& fraction, std::span<S> out) {
  const int np = m_np;
  if (np > kMaxPhases) return false;
  for (int j = 0; j < np; ++j) out[sz(j)] = 0.0;
  S low[kMaxPhases], high[kMaxPhases];
  const std::span<S> lowSpan(low, sz(np)), highSpan(high, sz(np));
  for (int i = 0; i < m_simplexSize; ++i) {
    const std::int32_t table = m_vertexIds[sz(i)];
    const int t0 = m_tInterpolate ? m_tInterval : 0;
    bool ok = lookup(*m_csat, property, place, p, t0, m_pInterval, wP, fraction, table, lowSpan);
    if (ok && m_tInterpolate) {
      ok = lookup(*m_csat, property, place, p, m_tTable, m_pInterval, wP, fraction, table, highSpan);
      // Linear in temperature: with 600 at the lower node, 580 at the upper one and wT = 0.25 the
      // result is 600 + 0.25 * (-20) = 595.
      if (ok)
        for (int j = 0; j < np; ++j) low[j] = low[j] + wT * (high[j] - low[j]);
    }
    if (!ok) {
      Logger::instance().channel(3) << (property == GammaProperty::Density ? "CSP FAIL TO INTERPOLATE DENSITY\n"
                                                                           : "CSP FAIL TO INTERPOLATE MOBILITY\n");
      return false;
    }
    const auto& lambda = weightOf(m_lambda[sz(i)], static_cast<const S*>(nullptr));
    for (int j = 0; j < np; ++j) out[sz(j)] += lambda * low[j];
  }
  return true;
}

// With k_i = x_i / y_i, component i vanishes on the extended tie-line at nu = 1 / (1 - k_i), so
// the smallest k bounds nu from above and the largest from below. For x = (0.8, 0.2) and y = (0.4,
// 0.6), k is 2 and 1/3 and the limits before the margin are -1 and 1.5; at nu = 1.5 the second
// component is 1.5 * 0.2 - 0.5 * 0.6 = 0.
template <class S>
bool GammaSpace::computeNuLimits(std::span<const S> compositions, S& nu, S& lower, S& upper) {
  const int nc = m_nc;
  int iMin = 0, iMax = 0;
  double kMin = 0.0, kMax = 0.0;
  for (int i = 0; i < nc; ++i) {
    const double k = valueOf(compositions[sz(i)]) / valueOf(compositions[sz(nc + i)]);
    // A k next to 1 would make 1 / (1 - k) blow up. The negated test also catches a NaN, as from 0
    // / 0 for a component absent from both phases.
    if (!(std::abs(k - 1.0) >= 1e-8)) {
      Logger::instance().channel(3)
          << "Unable to compute Nu Limits. Critical supporting Tie-Line determined. Exit.\n";
      return false;
    }
    if (i == 0 || k < kMin) {
      kMin = k;
      iMin = i;
    }
    if (i == 0 || k > kMax) {
      kMax = k;
      iMax = i;
    }
  }
  // The extreme components are chosen by value, but the limit is formed again in S so that it
  // carries the derivatives of the compositions.
  const auto limit = [&](int i) -> S {
    const S k = compositions[sz(i)] / compositions[sz(nc + i)];
    return 1.0 / (1.0 - k);
  };
  upper = limit(iMin) - kLimitMargin;
  lower = limit(iMax) + kLimitMargin;
  if (valueOf(nu) >= valueOf(upper)) {
    Logger::instance().channel(3) << "Correct Fraction-----------\n";
    // The shift is a plain number, so nu takes the new value and keeps its own derivatives.
    nu = nu + (valueOf(upper) - kLimitMargin - valueOf(nu));
  }
  if (valueOf(lower) >= valueOf(nu)) {
    Logger::instance().channel(3) << "Correct Fraction-----------\n";
    nu = nu + (valueOf(lower) + kLimitMargin - valueOf(nu));
  }
  return true;
}

bool GammaSpace::interpolatePhaseProperties(const tanglo::ADScalar& p, const tanglo::ADScalar& wP,
                                            const tanglo::ADScalar& wT, std::span<tanglo::ADScalar> fractions,
                                            std::span<const tanglo::ADScalar> compositions,
                                            std::span<tanglo::ADScalar> densities,
                                            std::span<tanglo::ADScalar> mobilities) {
  tanglo::ADScalar& nu = fractions[0];
  const double v = nu.value();
  if (v >= 0.0 && v <= 1.0) {
    if (!interpolateProperty<tanglo::ADScalar>(GammaProperty::Density, {true, true}, p, wP, wT, nu, densities))
      return false;
    return interpolateProperty<tanglo::ADScalar>(GammaProperty::Mobility, {true, true}, p, wP, wT, nu, mobilities);
  }
  if (!computeNuLimits<tanglo::ADScalar>(compositions, nu, m_nuLower, m_nuUpper)) return false;
  // nu refers to fractions[0] and computeNuLimits may have moved it, so the other fraction can
  // only be formed now. The side below is likewise taken from the moved nu, not from v.
  fractions[1] = 1.0 - nu;
  const bool gasSide = nu.value() > 1.0;
  // On the gas side the weight runs from 0 at nu = 1 towards 1 at the upper limit: with a limit of
  // 1.5, nu = 1.25 gives 0.25 / 0.5 = 0.5.
  if (gasSide)
    m_extensionWeight = (nu - 1.0) / (m_nuUpper - 1.0);
  else
    m_extensionWeight = (m_nuLower - nu) / m_nuLower;
  const GammaFractionPlace place{false, gasSide};
  if (!interpolateProperty<tanglo::ADScalar>(GammaProperty::Density, place, p, wP, wT, m_extensionWeight, densities))
    return false;
  return interpolateProperty<tanglo::ADScalar>(GammaProperty::Mobility, place, p, wP, wT, m_extensionWeight,
                                               mobilities);
}

// The template bodies are in a source file, so other translation units can link only against the
// instantiations listed here. A further scalar type needs its own lines and its own weightOf,
// valueOf and lookup overloads.
template bool GammaSpace::interpolateProperty<double>(GammaProperty, GammaFractionPlace, const double&, const double&,
                                                      const double&, const double&, std::span<double>);
template bool GammaSpace::interpolateProperty<tanglo::ADScalar>(GammaProperty, GammaFractionPlace,
                                                                const tanglo::ADScalar&, const tanglo::ADScalar&,
                                                                const tanglo::ADScalar&, const tanglo::ADScalar&,
                                                                std::span<tanglo::ADScalar>);
template bool GammaSpace::computeNuLimits<double>(std::span<const double>, double&, double&, double&);
template bool GammaSpace::computeNuLimits<tanglo::ADScalar>(std::span<const tanglo::ADScalar>, tanglo::ADScalar&,
                                                            tanglo::ADScalar&, tanglo::ADScalar&);

}  // namespace kova
