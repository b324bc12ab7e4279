// The tie-line solver of the gamma-space parameterization: the two-phase
// tie-line whose point at vapour fraction 0.2 has the gamma point as its
// first nc - 2 mole fractions. Successive substitution on the K-values
// first, then Newton's method on all 2 nc compositions. Both stages work on
// values: the Newton Jacobian comes from the closed-form derivatives of the
// cubic's fugacities by the composition (no AD arithmetic), which makes a
// vertex's tie-line table (about a hundred solves with the critical-pressure
// bisection) several times cheaper.
#include <algorithm>
#include <cmath>

#include "common/Logger.hpp"
#include "fluids/GammaFlashFluidModel.hpp"
#include "input/FluidData.hpp"
#include "fluids/CompositionalPhaseModel.hpp"
#include "input/EosData.hpp"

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

bool GammaFlashFluidModel::fugacitiesAgree(std::span<const double> a, std::span<const double> b, double tol) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double va = a[i];
    const double vb = b[i];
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

std::int32_t GammaFlashFluidModel::fugacityJacobian(std::span<const double> x, double p, std::int32_t phase,
                                                    std::span<double> fugacities, std::span<double> jacobian) {
  const auto n = sz(m_numEosComponents);
  CompositionalPhaseModel& model = eosModel();
  if (model.computeFugacities(x, p, !model.isGasPhase(phase), fugacities, m_lnPhi) != 0) return -1;
  if (jacobian.empty()) return 0;
  const EosData& eos = m_eosData;
  const double Z = model.compressibility().value();
  // Mixture parameters as the phase model forms them: psi_i = sum_j a_ij x_j,
  // A = sum_i psi_i x_i, B = sum_i b_i x_i; dA/dx_j = sum_k (a_jk + a_kj) x_k.
  double A = 0.0, B = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double psi = 0.0, column = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      psi += eos.aIJ[i * n + j].value() * x[j];
      column += eos.aIJ[j * n + i].value() * x[j];
    }
    m_psi[i] = psi;
    m_slopeA[i] = psi + column;
    A += psi * x[i];
    B += eos.bI[i].value() * x[i];
  }
  // The root's slopes by A and B from Z^3 + c2 Z^2 + c1 Z + c0 = 0.
  const double u = eos.delta1 + eos.delta2;
  const double w = -eos.delta1 * eos.delta2;
  const double c2 = (u - 1.0) * B - 1.0;
  const double c1 = A - (2.0 * u - 1.0) * B * B - u * B;
  const double slope = (3.0 * Z + 2.0 * c2) * Z + c1;
  const double zA = -(Z - B) / slope;
  const double zB = -((u - 1.0) * Z * Z - (2.0 * (2.0 * u - 1.0) * B + u) * Z + w * (3.0 * B + 2.0) * B - A) / slope;
  // ln phi_i = G psi_i + F b_i - ln(Z - B) with o = (d1 - d2) B, D = Z + d1 B,
  // L = ln(1 - o / D), G = 2 L / o, F = (Z - 1 - A L / o) / B.
  const double o = eos.deltaDiff * B;
  const double D = Z + eos.delta1 * B;
  const double q = o / D;
  const double L = std::log(1.0 - q);
  const double G = 2.0 * L / o;
  const double F = (Z - 1.0 - A / o * L) / B;
  for (std::size_t j = 0; j < n; ++j) {
    const double dA = m_slopeA[j];
    const double dB = eos.bI[j].value();
    const double dZ = zA * dA + zB * dB;
    const double dO = eos.deltaDiff * dB;
    const double dq = (dO - q * (dZ + eos.delta1 * dB)) / D;
    const double dL = -dq / (1.0 - q);
    const double dG = (2.0 * dL - G * dO) / o;
    const double dN = dZ - (dA * L + A * dL) / o + A * L * dO / (o * o);
    const double dF = (dN - F * dB) / B;
    const double dLogZB = (dZ - dB) / (Z - B);
    for (std::size_t i = 0; i < n; ++i) {
      const double dLnPhi = G * eos.aIJ[i * n + j].value() + m_psi[i] * dG + eos.bI[i].value() * dF - dLogZB;
      // f_i = x_i p phi_i: the explicit x_i adds p phi_i on the diagonal.
      jacobian[i * n + j] = fugacities[i] * dLnPhi + (i == j ? p * std::exp(m_lnPhi[i]) : 0.0);
    }
  }
  return 0;
}

std::int32_t GammaFlashFluidModel::tieLineFugacities(std::span<const double> x, std::span<const double> y,
                                                     bool withJacobian) {
  const auto n = sz(m_numEosComponents);
  const std::span<double> f(m_fugacities);
  const std::span<double> jacobian = withJacobian ? std::span<double>(m_phaseJacobian) : std::span<double>();
  if (fugacityJacobian(x, m_tiePressure, 1, f.subspan(n, n), withJacobian ? jacobian.first(n * n) : jacobian) < 0)
    return -1;
  if (fugacityJacobian(y, m_tiePressure, 0, f.first(n), withJacobian ? jacobian.subspan(n * n, n * n) : jacobian) <
      0)
    return -2;
  return 0;
}

std::int32_t GammaFlashFluidModel::tieLineSubstitution(double p, double T, double tol, std::span<const double> gamma,
                                                       std::span<double> K, std::span<double> x,
                                                       std::span<double> y) {
  const std::int32_t nc = m_numEosComponents;
  const auto n = sz(nc);
  setEosConditions(p, T);
  m_tiePressure = p;
  const std::span<const double> fV(m_fugacities.data(), n);
  const std::span<const double> fL(m_fugacities.data() + n, n);
  for (std::int32_t k = 0; k <= m_inputs.fluid.eosMaxIterations; ++k) {
    for (std::size_t i = 0; i < n; ++i)
      if (std::abs(K[i] - 1.0) < kTrivialK) return 1;
    double sx = 0.0, sy = 0.0;
    for (std::size_t i = 0; i + 2 < n; ++i) {
      x[i] = gamma[i] / (1.0 + kGammaVapourFraction * (K[i] - 1.0));
      y[i] = K[i] * x[i];
      sx += x[i];
      sy += y[i];
    }
    // The last two components close both sums.
    const double last = ((1.0 - sx) * K[n - 2] + sy - 1.0) / (K[n - 2] - K[n - 1]);
    x[n - 1] = last;
    x[n - 2] = 1.0 - sx - last;
    y[n - 1] = K[n - 1] * last;
    y[n - 2] = K[n - 2] * x[n - 2];
    const std::int32_t r = tieLineFugacities(x, y, false);
    if (r < 0) return r - 1;
    if (fugacitiesAgree(fV, fL, tol)) return 0;
    for (std::size_t i = 0; i < n; ++i) K[i] *= fL[i] / fV[i];
  }
  return 1;
}

std::int32_t GammaFlashFluidModel::tieLineNewton(double tol, std::span<const double> gamma, std::span<double> x,
                                                 std::span<double> y, std::int32_t& iterations) {
  const std::int32_t nc = m_numEosComponents;
  const auto n = sz(nc);
  const std::size_t N = 2 * n;
  const std::span<const double> fV(m_fugacities.data(), n);
  const std::span<const double> fL(m_fugacities.data() + n, n);
  const double* jacobianL = m_phaseJacobian.data();
  const double* jacobianV = m_phaseJacobian.data() + n * n;
  std::vector<double>& rhs = m_newtonRhs;
  std::vector<double>& matrix = m_newtonMatrix;
  for (std::int32_t k = 0; k <= m_inputs.fluid.eosMaxIterations; ++k) {
    ++iterations;
    const std::int32_t r = tieLineFugacities(x, y, true);
    if (r < 0) return r;
    // Unknowns x then y; rows: fugacity equalities, the lever point of the
    // first nc - 2 components, the two sums.
    std::fill(matrix.begin(), matrix.end(), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      rhs[i] = fL[i] - fV[i];
      for (std::size_t j = 0; j < n; ++j) {
        matrix[i * N + j] = jacobianL[i * n + j];
        matrix[i * N + n + j] = -jacobianV[i * n + j];
      }
    }
    for (std::size_t i = 0; i + 2 < n; ++i) {
      rhs[n + i] = gamma[i] - (1.0 - kGammaVapourFraction) * x[i] - kGammaVapourFraction * y[i];
      matrix[(n + i) * N + i] = -(1.0 - kGammaVapourFraction);
      matrix[(n + i) * N + n + i] = -kGammaVapourFraction;
    }
    double& sumX = rhs[N - 2];
    double& sumY = rhs[N - 1];
    sumX = 1.0;
    sumY = 1.0;
    for (std::size_t i = 0; i < n; ++i) {
      sumX -= x[i];
      sumY -= y[i];
      matrix[(N - 2) * N + i] = -1.0;
      matrix[(N - 1) * N + n + i] = -1.0;
    }
    if (fugacitiesAgree(fV, fL, tol)) return 0;
    if (!solveWithoutPivoting(static_cast<std::int32_t>(N), matrix, rhs, m_newtonStep)) {
      Logger::instance().channel(3) << "Linear Solver FAILED... a zero pivot" << std::endl;
      currentLevel() << "Newton Gamma flash failed\n";
      return 1;
    }
    const double e = newtonStepScale(m_newtonStep);
    if (e == 0.0) return 1;  // a step that is not finite leads nowhere
    for (std::size_t i = 0; i < n; ++i) {
      x[i] = x[i] - e * m_newtonStep[i];
      y[i] = y[i] - e * m_newtonStep[n + i];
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
  const std::span<double> xs(m_tieX), ys(m_tieY);
  std::fill(xs.begin(), xs.end(), 0.0);
  std::fill(ys.begin(), ys.end(), 0.0);
  const std::int32_t ss = tieLineSubstitution(p, T, fluid.eosSsiTolerance, gamma, kValues, xs, ys);
  if (ss < 0) {
    currentLevel() << "Wrong phase behavior calculations in SSI, GammaFlash < 0, P = " << p << "\n";
    return -1;
  }
  const std::int32_t r = tieLineNewton(fluid.eosTolerance, gamma, xs, ys, iterations);
  if (r < 0) {
    currentLevel() << "Wrong phase behavior calculations in Newton, eos_calculation < 0, P = " << p << "\n";
    return -1;
  }
  if (r > 0) return -1;
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = xs[i];
    y[i] = ys[i];
    kValues[i] = y[i] / x[i];
  }
  return 0;
}

}  // namespace kova
