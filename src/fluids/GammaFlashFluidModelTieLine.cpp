// The tie-line solver of the gamma-space parameterization: the two-phase
// tie-line whose point at vapour fraction 0.2 has the gamma point as its
// first nc - 2 mole fractions. Successive substitution on the K-values
// first, then Newton's method on all 2 nc compositions with the Jacobian from
// the AD gradients of the fugacities.
#include <algorithm>
#include <cmath>

#include "common/Logger.hpp"
#include "fluids/GammaFlashFluidModel.hpp"
#include "input/FluidData.hpp"
#include "tanglo/Jacobian.hpp"

namespace kova {

namespace {

std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(n); }

// Magnitude below which a fugacity counts as zero in the agreement test.
constexpr double kZeroFugacity = 1e-8;
// K-values this close to 1 make the substitution trivial.
constexpr double kTrivialK = 1e-8;
constexpr double kZeroPivot = 1e-64;

// The log channel of the run's current message levels.
LogChannel& currentLevel() {
  Logger& log = Logger::instance();
  return log.channel(log.fileMessageLevel(), log.consoleMessageLevel());
}

}  // namespace

bool GammaFlashFluidModel::fugacitiesAgree(std::span<const tanglo::ADScalar> a, std::span<const tanglo::ADScalar> b,
                                           double tol) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double va = a[i].value();
    const double vb = b[i].value();
    if (std::isnan(va) || std::isnan(vb)) return false;
    if (std::abs(va) > kZeroFugacity) {
      if (!(std::abs(1.0 - vb / va) <= tol)) return false;
    } else if (std::abs(vb) > kZeroFugacity) {
      if (!(std::abs(1.0 - va / vb) <= tol)) return false;
    }
  }
  return true;
}

double GammaFlashFluidModel::newtonStepScale(std::span<const double> step) {
  double largest = 0.0;
  for (const double d : step) {
    if (!std::isfinite(d)) return 0.0;
    largest = std::max(largest, std::abs(d));
  }
  return largest > kMaxNewtonStep ? kMaxNewtonStep / largest : 1.0;
}

bool GammaFlashFluidModel::solveWithoutPivoting(std::int32_t n, std::span<double> a, std::span<double> b,
                                                std::span<double> s) {
  const auto N = sz(n);
  for (std::size_t k = 0; k + 1 < N; ++k) {
    const double pivot = a[k * N + k];
    if (!(std::abs(pivot) >= kZeroPivot)) return false;
    for (std::size_t r = k + 1; r < N; ++r) {
      const double factor = a[r * N + k] / pivot;
      if (factor == 0.0) continue;
      for (std::size_t c = k + 1; c < N; ++c) a[r * N + c] -= factor * a[k * N + c];
      b[r] -= factor * b[k];
    }
  }
  for (std::size_t r = N; r-- > 0;) {
    double sum = b[r];
    for (std::size_t c = r + 1; c < N; ++c) sum -= a[r * N + c] * s[c];
    s[r] = sum / a[r * N + r];
  }
  return true;
}

std::int32_t GammaFlashFluidModel::tieLineFugacities(const tanglo::ADVector& x, const tanglo::ADVector& y,
                                                     const tanglo::ADScalar& T) {
  const auto nc = sz(m_numEosComponents);
  const std::span<tanglo::ADScalar> f(m_fugacities.data(), 2 * nc);
  if (computeFugacitiesAD({x.data(), nc}, m_pressureAD, T, 1, f.subspan(nc, nc), {}) < 0) return -1;
  if (computeFugacitiesAD({y.data(), nc}, m_pressureAD, T, 0, f.first(nc), {}) < 0) return -2;
  return 0;
}

std::int32_t GammaFlashFluidModel::tieLineSubstitution(double p, double T, double tol, std::span<const double> gamma,
                                                       std::span<double> K, tanglo::ADVector& x,
                                                       tanglo::ADVector& y) {
  const std::int32_t nc = m_numEosComponents;
  const auto n = sz(nc);
  setEosConditions(p, T);
  m_pressureAD = p;
  m_temperatureAD = T;
  const std::span<const tanglo::ADScalar> fV(m_fugacities.data(), n);
  const std::span<const tanglo::ADScalar> fL(m_fugacities.data() + n, n);
  for (std::int32_t k = 0; k <= m_inputs.fluid.eosMaxIterations; ++k) {
    for (std::size_t i = 0; i < n; ++i)
      if (std::abs(K[i] - 1.0) < kTrivialK) return 1;
    double sx = 0.0, sy = 0.0;
    for (std::size_t i = 0; i + 2 < n; ++i) {
      x[i] = gamma[i] / (1.0 + kGammaVapourFraction * (K[i] - 1.0));
      y[i] = K[i] * x[i].value();
      sx += x[i].value();
      sy += y[i].value();
    }
    // The last two components close both sums.
    const double last = ((1.0 - sx) * K[n - 2] + sy - 1.0) / (K[n - 2] - K[n - 1]);
    x[n - 1] = last;
    x[n - 2] = 1.0 - sx - last;
    y[n - 1] = K[n - 1] * last;
    y[n - 2] = K[n - 2] * x[n - 2].value();
    const std::int32_t r = tieLineFugacities(x, y, m_temperatureAD);
    if (r < 0) return r - 1;
    if (fugacitiesAgree(fV, fL, tol)) return 0;
    for (std::size_t i = 0; i < n; ++i) K[i] *= fL[i].value() / fV[i].value();
  }
  return 1;
}

std::int32_t GammaFlashFluidModel::tieLineNewton(double tol, std::span<const double> gamma, tanglo::ADVector& x,
                                                 tanglo::ADVector& y, std::int32_t& iterations) {
  const std::int32_t nc = m_numEosComponents;
  const auto n = sz(nc);
  const std::size_t N = 2 * n;
  const std::span<const tanglo::ADScalar> fV(m_fugacities.data(), n);
  const std::span<const tanglo::ADScalar> fL(m_fugacities.data() + n, n);
  tanglo::ADVector residual(N, tanglo::ADScalar(0.0), N);
  std::vector<double> rhs(N, 0.0);
  std::vector<double> matrix(N * N, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    x[i].seed(i);
    y[i].seed(n + i);
  }
  for (std::int32_t k = 0; k <= m_inputs.fluid.eosMaxIterations; ++k) {
    ++iterations;
    m_pressureAD = m_pressureAD.value();
    const std::int32_t r = tieLineFugacities(x, y, m_temperatureAD);
    if (r < 0) return r;
    for (std::size_t i = 0; i < n; ++i) residual[i] = fL[i] - fV[i];
    for (std::size_t i = 0; i + 2 < n; ++i)
      residual[n + i] = gamma[i] - (1.0 - kGammaVapourFraction) * x[i] - kGammaVapourFraction * y[i];
    tanglo::ADScalar& sumX = residual[N - 2];
    tanglo::ADScalar& sumY = residual[N - 1];
    sumX = 1.0;
    sumY = 1.0;
    for (std::size_t i = 0; i < n; ++i) {
      sumX -= x[i];
      sumY -= y[i];
    }
    if (fugacitiesAgree(fV, fL, tol)) return 0;
    std::fill(matrix.begin(), matrix.end(), 0.0);
    tanglo::copyToDense(residual, rhs.data(), matrix.data(), N, N);
    if (!solveWithoutPivoting(static_cast<std::int32_t>(N), matrix, rhs, m_newtonStep)) {
      Logger::instance().channel(3) << "Linear Solver FAILED... a zero pivot" << std::endl;
      currentLevel() << "Newton Gamma flash failed\n";
      return 1;
    }
    const double e = newtonStepScale(m_newtonStep);
    if (e == 0.0) return 1;  // a step that is not finite leads nowhere
    for (std::size_t i = 0; i < n; ++i) {
      x[i].setValue(x[i].value() - e * m_newtonStep[i]);
      y[i].setValue(y[i].value() - e * m_newtonStep[n + i]);
    }
  }
  return 1;
}

std::int32_t GammaFlashFluidModel::gammaFlash(double p, double T, std::span<const double> gamma,
                                              std::span<double> kValues, std::span<double> x, std::span<double> y,
                                              std::int32_t& iterations) {
  const std::int32_t nc = m_numEosComponents;
  const auto n = sz(nc);
  // Nothing is read or written outside the caller's arrays.
  if (nc < 2 || gamma.size() + 2 < n || kValues.size() < n || x.size() < n || y.size() < n) return -1;
  const FluidData& fluid = m_inputs.fluid;
  tanglo::ADVector xs(n, tanglo::ADScalar(0.0), n);
  tanglo::ADVector ys(n, tanglo::ADScalar(0.0), n);
  const std::int32_t ss = tieLineSubstitution(p, T, fluid.eosSsiTolerance, gamma, kValues, xs, ys);
  if (ss < 0) {
    currentLevel() << "Wrong phase behavior calculations in SSI, GammaFlash < 0, P = " << p << "\n";
    return -1;
  }
  const std::int32_t r = tieLineNewton(fluid.eosTolerance, gamma, xs, ys, iterations);
  if (r < 0) {
    currentLevel() << "Wrong phase behavior calculations in Newton, eos_calculation < 0, P = " << p
                                 << "\n";
    return -1;
  }
  if (r > 0) return -1;
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = xs[i].value();
    y[i] = ys[i].value();
    kValues[i] = y[i] / x[i];
  }
  return 0;
}

}  // namespace kova
