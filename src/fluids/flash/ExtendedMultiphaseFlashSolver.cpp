/*
 * Splits a feed into phases in two stages that share x and nu: successive substitution supplies
 * the start values and a Newton method refines them. The driver lets a control value choose
 * between a Newton method on the equilibrium components and the extended one, while the plain
 * flash goes straight to the extended one. Both set the fluid's pressure and temperature before
 * the first stage; the extended Newton makes no such call itself, so a direct caller has to.
 * Phases are reached through order, whose first entry is the reference phase of the K-values.
 */
#include "fluids/flash/ExtendedMultiphaseFlashSolver.hpp"

#include <algorithm>

#include "common/Logger.hpp"
#include "fluids/flash/FugacityModel.hpp"

namespace kova {

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

}  // namespace

ExtendedMultiphaseFlashSolver::ExtendedMultiphaseFlashSolver(int nc, int np, int ncf, FlashPhaseLayout layout,
                                                             ExtendedFlashSettings settings)
    : MultiphaseFlashSolver(nc, np, layout),
      m_settings(settings),
      m_xf(sz(np * ncf), tanglo::ADScalar(0.0), sz(np * ncf)) {
  // The base work arrays (order np (nc + 1) - 1) hold both Newton systems:
  // np (ncf + 1) - 1 and nc + np + ncf (np - 1) - 1 are not larger. Their
  // dense systems are built here, so no call allocates.
  m_ncf = ncf;
  newtonSystem(np * (ncf + 1) - 1);
  newtonSystem(nc + np + ncf * (np - 1) - 1);
}

// Block k - 1 divides the row of order[k] by the row of order[0], so the reference phase needs
// nonzero equilibrium compositions. The strides differ: with nc = 6 and ncf = 4 the second block
// starts at K[4], while phase 1 starts at x[6].
void ExtendedMultiphaseFlashSolver::computeKValues(int np, const int* order, const double* x, double* K) const {
  for (int k = 1; k < np; ++k)
    for (int i = 0; i < m_ncf; ++i) K[i + m_ncf * (k - 1)] = x[i + m_nc * order[k]] / x[i + m_nc * order[0]];
}

int ExtendedMultiphaseFlashSolver::flashDriver(int np, double p, double T, double control, std::vector<double> z,
                                               const int* order, double* K, double* x, double* nu, int& ssIterations,
                                               int& newtonIterations, bool startFromK, double ssTolerance,
                                               double newtonTolerance, bool computeK, int maxIterations) {
  m_fluid->setConditions(p, T);
  ssIterations = 0;
  newtonIterations = 0;
  const double threshold = m_settings.zeroSaturationThreshold;
  const bool equilibriumOnly = control <= threshold;
  if (equilibriumOnly) {
    // The equilibrium components alone must sum to 1, for the substitution
    // as for the Newton method: the Newton test looks at fugacities only and
    // would accept rows scaled by the extra species' share.
    double sum = 0.0;
    for (int i = 0; i < m_ncf; ++i) sum += z[sz(i)];
    // z is a by-value copy, so the caller's feed keeps its scale. Equilibrium entries 0.5 and 0.3
    // beside an extra species of 0.2 become 0.625 and 0.375; the extra entry stays as it was. The
    // sum must not be zero.
    for (int i = 0; i < m_ncf; ++i) z[sz(i)] /= sum;
  }
  const int r = successiveSubstitution(np, p, T, z.data(), order, K, ssTolerance, maxIterations, startFromK, x, nu,
                                       ssIterations, m_ncf);
  // Only a negative result stops here; flash() below stops on any nonzero one. The comparison is
  // strict, unlike the one for equilibriumOnly: a control equal to the threshold runs the
  // equilibrium-only Newton but reports a failed substitution as -2.
  if (r < 0) return (m_settings.molarFormulation && control < threshold) ? -1 : -2;
  const int newtonResult =
      equilibriumOnly
          ? newton(np, p, T, z.data(), order, newtonTolerance, maxIterations, x, nu, newtonIterations)
          : extendedNewton(np, p, T, z.data(), order, newtonTolerance, maxIterations, x, nu, newtonIterations);
  if (newtonResult != 0) return -2;
  if (computeK) computeKValues(np, order, x, K);
  return 0;
}

int ExtendedMultiphaseFlashSolver::flash(int np, double p, double T, const double* z, const int* order, double* K,
                                         double* x, double* nu, int& ssIterations, int& newtonIterations,
                                         bool startFromK, double ssTolerance, double newtonTolerance, bool computeK,
                                         int maxIterations) {
  m_fluid->setConditions(p, T);
  ssIterations = 0;
  newtonIterations = 0;
  if (successiveSubstitution(np, p, T, z, order, K, ssTolerance, maxIterations, startFromK, x, nu, ssIterations,
                             m_ncf) != 0)
    return -2;
  if (extendedNewton(np, p, T, z, order, newtonTolerance, maxIterations, x, nu, newtonIterations) != 0) return -2;
  if (computeK) computeKValues(np, order, x, K);
  return 0;
}

int ExtendedMultiphaseFlashSolver::newton(int np, double p, double T, const double* z, const int* order,
                                          double tolerance, int maxIterations, double* x, double* nu,
                                          int& iterations) {
  // The shared row iteration works on m_xf with stride ncf, so the extra species take no part. The
  // 1e-12 separation matches the limit at which extendedNewton gives up on coinciding phases.
  NewtonVariant variant;
  variant.rows = &m_xf;
  variant.stride = m_ncf;
  variant.lo = variant.loValue = 1e-10;
  variant.hi = variant.hiValue = 0.9999999999;
  variant.separation = 1e-12;
  variant.pivotFailureLevel = 0;
  variant.noConvergenceLevel = 0;
  return newtonOnRows(variant, np, p, T, z, order, tolerance, maxIterations, x, nu, iterations);
}

int ExtendedMultiphaseFlashSolver::extendedNewton(int np, double p, double T, const double* z, const int* order,
                                                  double tolerance, int maxIterations, double* x, double* nu,
                                                  int& iterations) {
  const int nc = m_nc, ncf = m_ncf;
  const int oil = m_layout.oilPhaseIndex;
  // Unknowns: np * ncf equilibrium compositions, nc - ncf extra species in the oil and np - 1
  // phase fractions. With nc = 6, np = 3 and ncf = 4 that is 12 + 2 + 2 = 16.
  const int n = nc + np + ncf * (np - 1) - 1;
  m_pressureAD = p;
  m_temperatureAD = T;
  for (int k = 0; k < np; ++k) {
    const int j = order[k];
    m_nuAD[sz(j)] = nu[j];
    for (int i = 0; i < nc; ++i) m_xAD[sz(i + nc * j)] = x[i + nc * j];
  }
  // An extra species sits wholly in the oil, so z = nu_oil * x gives its start value: 0.02 with an
  // oil fraction of 0.4 gives 0.05. Without oil the division is impossible and the incoming x is
  // kept.
  if (nu[oil] != 0.0)
    for (int i = ncf; i < nc; ++i) m_xAD[sz(i + nc * oil)] = z[i] / nu[oil];
  m_residual.resize(sz(n));
  // -1 marks a composition that is no unknown. The extra species of the phases other than the oil
  // keep it.
  for (std::vector<int>& map : m_variableMaps) std::fill(map.begin(), map.end(), -1);
  int u = 0;
  // Numbers the unknowns component by component, phases innermost: u = i * np + k, so with np = 3
  // component 1 in order[2] is unknown 5. The update after the solve walks m_dx in this same
  // order; change both together.
  for (int i = 0; i < ncf; ++i)
    for (int k = 0; k < np; ++k) {
      m_xAD[sz(i + nc * order[k])].seed(static_cast<std::uint64_t>(u));
      m_variableMaps[sz(order[k])][sz(2 + i)] = u;
      ++u;
    }
  const int firstExtra = u;
  for (int i = ncf; i < nc; ++i) {
    m_xAD[sz(i + nc * oil)].seed(static_cast<std::uint64_t>(u));
    m_variableMaps[sz(oil)][sz(2 + i)] = u;
    ++u;
  }
  // The phase fractions take the numbers after the extra species, so they must be seeded last.
  seedFractions(np, order, u);
  iterations = 0;
  if (maxIterations <= 0) {
    // A limit of zero counts as no convergence. A negative limit hands back the start values with
    // 0, the oil's extra species already reset from z.
    if (maxIterations == 0) {
      Logger::instance().channel(2) << "ERROR IN FLASH: NEWTON DID NOT CONVERGE\n";
      return 1;
    }
    copyOut(m_xAD, nc, np, order, x, nu);
    return 0;
  }
  for (;;) {
    for (int k = 0; k < np; ++k) normalizeWithClamp(0.0, 1.0, 1e-10, 0.9999999999, &m_xAD[sz(nc * order[k])], nc);
    if (!evaluateFugacities(m_xAD, nc, ncf, np, order, true)) return -2;
    // The test waits for one completed step, so start values that already satisfy the fugacity
    // equations are still corrected once. Only the ncf equilibrium components are compared.
    if (iterations > 0 && fugacitiesConverged(np, ncf, order, m_fugacities.data(), tolerance)) {
      copyOut(m_xAD, nc, np, order, x, nu);
      return 0;
    }
    buildResidual(m_xAD, nc, ncf, np, order, z);
    // This exit and the failed fugacities above leave x and nu as the caller passed them, because
    // the iterates live in m_xAD until copyOut.
    if (!solveNewtonSystem(n, 1)) return 1;
    // Step in variable order: equilibrium compositions, extra species, fractions.
    int v = 0;
    for (int i = 0; i < ncf; ++i)
      for (int k = 0; k < np; ++k) {
        tanglo::ADScalar& a = m_xAD[sz(i + nc * order[k])];
        a.setValue(a.value() - m_dx[sz(v++)]);
      }
    for (int i = ncf; i < nc; ++i) {
      tanglo::ADScalar& a = m_xAD[sz(i + nc * oil)];
      a.setValue(a.value() - m_dx[sz(firstExtra + i - ncf)]);
    }
    // The fractions follow the extra species in m_dx: with nc = 6, np = 3 and ncf = 4 they start
    // at 12 + 2 = 14, the last two of 16 entries.
    applyFractionStep(np, order, firstExtra + nc - ncf);
    // Phases that collapse onto each other are no split: a failure, as in
    // the equilibrium-only Newton.
    if (phaseSeparation(m_xAD.data(), nc, order, np) < 1e-12) {
      copyOut(m_xAD, nc, np, order, x, nu);
      return -1;
    }
    // The count is checked before the next convergence test, so the step that reaches the limit is
    // not examined: with a limit of 20, convergence must show after at most 19 steps.
    if (++iterations >= maxIterations) {
      Logger::instance().channel(2) << "ERROR IN FLASH: NEWTON DID NOT CONVERGE\n";
      return 1;
    }
  }
}

}  // namespace kova
