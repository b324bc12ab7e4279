// FindGamma: the gamma coordinates and the phase-0 fraction nu whose
// interpolated tie-line passes through an overall composition z,
//   r_i(gamma, nu) = z_i - nu x_i(gamma) - (1 - nu) y_i(gamma) = 0,  i = 0 .. d,
// solved by a Newton iteration damped by one half and limited so that the
// coordinates stay inside the unit simplex. The Jacobian comes from the AD
// gradients of the barycentric weights (local variables 0 .. d - 1 for gamma,
// d for nu); z enters by value only, so the matrix is the Jacobian in gamma
// and nu whatever variables the caller's z carries.
#include <algorithm>
#include <cmath>

#include "common/DenseSolve.hpp"
#include "common/Logger.hpp"
#include "fluids/gamma/GammaSpace.hpp"
#include "fluids/gamma/GammaTieLineSource.hpp"
#include "tanglo/Jacobian.hpp"

namespace kova {

namespace {

std::size_t sz(std::int64_t n) { return static_cast<std::size_t>(n); }

}  // namespace

bool GammaSpace::residualConverged(const tanglo::ADVector& r, int n) {
  // A residual that is not a number is not converged.
  for (int i = 0; i < n; ++i)
    if (!(std::abs(r[sz(i)].value()) <= kResidualTolerance)) return false;
  return true;
}

void GammaSpace::applyGammaStep(tanglo::ADVector& gammaNew, const tanglo::ADVector& gammaOld, tanglo::ADScalar& nuNew,
                                double nuOld, std::span<const double> dx, double factor, int n) {
  for (int i = 0; i < n; ++i) gammaNew[sz(i)].setValue(gammaOld[sz(i)].value() - factor * dx[sz(i)]);
  nuNew.setValue(nuOld - factor * dx[sz(n)]);
}

double GammaSpace::limitGammaBounds(const tanglo::ADVector& gammaNew, const tanglo::ADVector& gammaOld, int n,
                                    double eps) {
  double t = 1.0;
  for (int i = 0; i < n; ++i) {
    const double g = gammaNew[sz(i)].value();
    const double g0 = gammaOld[sz(i)].value();
    if (g < eps)
      t = std::min(t, (2.0 * eps - g0) / (g - g0));
    else if (g > 1.0 - eps)
      t = std::min(t, (1.0 - 2.0 * eps - g0) / (g - g0));
  }
  return t;
}

double GammaSpace::limitGammaSum(const tanglo::ADVector& gammaNew, const tanglo::ADVector& gammaOld, int n) {
  double s = 0.0, s0 = 0.0;
  for (int i = 0; i < n; ++i) {
    s += gammaNew[sz(i)].value();
    s0 += gammaOld[sz(i)].value();
  }
  if (s < 1.0) return 1.0;
  // A step that does not change the sum cannot bring it below 1: no move.
  if (s == s0) return 0.0;
  return (kStepSumTarget - s0) / (s - s0);
}

bool GammaSpace::FindGamma(const tanglo::ADScalar& p, const tanglo::ADScalar& T, const tanglo::ADScalar* z,
                           tanglo::ADScalar* fractions, tanglo::ADScalar* gamma, std::int32_t cell, FluidModel* fluid,
                           bool& aboveMcp) {
  const int d = m_dim;
  const int n = d + 1;
  m_csat->setGammaFluidModel(fluid);
  m_nu = fractions[0].value();
  m_nu.seed(static_cast<std::uint64_t>(d));
  for (int i = 0; i < d; ++i) {
    m_gammaPrev[sz(i)] = gamma[i].value();
    m_gamma[sz(i)] = gamma[i].value();
    m_gamma[sz(i)].seed(static_cast<std::uint64_t>(i));
  }
  const auto c = sz(cell);
  m_cellVertexIdsTrial[c] = m_cellVertexIds[c];
  // The cell's simplex memory as it was, put back on failure together with
  // the committed vertex ids (which only success changes).
  const std::int32_t savedCube = cellCube(cell);
  m_savedKey = cellSimplex(cell);
  const auto fail = [&]() {
    restoreCellMemory(cell, savedCube, m_savedKey);
    m_cellVertexIdsTrial[c] = m_cellVertexIds[c];
    return false;
  };

  const double pValue = p.value();
  if (!bracket(pValue, T.value())) return fail();
  const std::vector<double>& pressures = m_csat->pressureGrid();
  const double wP =
      (pValue - pressures[sz(m_pInterval)]) / (pressures[sz(m_pInterval + 1)] - pressures[sz(m_pInterval)]);

  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool sameAsCached = false;
    if (!locateSimplex(m_gamma.begin(), cell, m_registry, m_lambda, m_vertexCodes, m_cube, sameAsCached, false)) {
      Logger::instance().channel(0) << "Find gamma, unable to find simplex\n";
      return fail();
    }
    if (!takeVertexIds(cell, sameAsCached, m_cellVertexIdsTrial[c])) {
      Logger::instance().channel(3) << "FindGamma, unable to add points into the gamma space\n";
      return fail();
    }
    if (!interpolateCompositionsGamma(pValue, wP, m_tWeight, m_compGamma)) return fail();

    m_nuComplement = 1.0 - m_nu;
    for (int i = 0; i < n; ++i)
      m_residual[sz(i)] = z[i].value() - m_nu * m_compGamma[sz(i)] - m_nuComplement * m_compGamma[sz(m_nc + i)];
    if (residualConverged(m_residual, n)) {
      m_cellVertexIds[c] = m_cellVertexIdsTrial[c];
      for (int i = 0; i < d; ++i) gamma[i].setValue(m_gamma[sz(i)].value());
      fractions[0].setValue(m_nu.value());
      fractions[1] = 1.0 - fractions[0];
      const double mcp = interpolateMcpPressure();
      aboveMcp = pValue >= mcp - (m_mcpMargin + kMcpHysteresis);
      return true;
    }

    std::fill(m_matrix.begin(), m_matrix.end(), 0.0);
    tanglo::copyToDense(m_residual, m_rhs.data(), m_matrix.data(), sz(n), sz(n));
    bool solved = gaussianElimination(m_matrix.data(), m_rhs.data(), m_step.data(), n, true) == 0;
    for (int i = 0; solved && i < n; ++i) solved = std::isfinite(m_step[sz(i)]);
    if (!solved) {
      Logger& log = Logger::instance();
      log.channel(3) << "Linear Solver FAILED... a zero pivot" << "\n";
      log.channel(1) << "Linear Solver Fail in Zc-Gamma calculations\n";
      return fail();
    }

    for (int i = 0; i < d; ++i) m_gammaPrev[sz(i)].setValue(m_gamma[sz(i)].value());
    m_nuPrev = m_nu.value();
    applyGammaStep(m_gamma, m_gammaPrev, m_nu, m_nuPrev, m_step, kBaseStep, d);
    const double t = limitGammaBounds(m_gamma, m_gammaPrev, d, m_gammaMargin);
    if (t < 1.0) applyGammaStep(m_gamma, m_gammaPrev, m_nu, m_nuPrev, m_step, kBaseStep * t, d);
    const double s = limitGammaSum(m_gamma, m_gammaPrev, d);
    if (s < 1.0) applyGammaStep(m_gamma, m_gammaPrev, m_nu, m_nuPrev, m_step, kBaseStep * t * s, d);
  }
  Logger::instance().channel(3) << "Super-Critical Gamma not converged\n";
  return fail();
}

}  // namespace kova
