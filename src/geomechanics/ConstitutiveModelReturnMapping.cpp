// Plastic return mapping of the constitutive model: the local Newton solve of
// the nine stress components and the plastic multiplier increment, its
// consistent tangent, and the dense solver the mapping inverts the elasticity
// matrix with.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "common/Logger.hpp"
#include "geomechanics/ConstitutiveModel.hpp"
#include "tanglo/Jacobian.hpp"
#include "tanglo/ZKSolverInterface.hpp"

namespace kova {

using tanglo::ADScalar;
using tanglo::ADVector;

namespace {

// Nine stress components plus the multiplier increment; this must equal kLocalUnknowns, with which
// the constructor sizes the residual, the correction and the solver.
constexpr int kLocal = 10;
constexpr int kMaxLocalIterations = 50;
constexpr double kLocalTolerance = 1e-12;

void logProblem(int cellIndex, const char* what) {
  Logger::instance().channel(3) << "Problem at cell : " << cellIndex << "\n" << what << "\n";
}

}  // namespace

// Gauss elimination on row-major a, carrying the right-hand sides along. Column swaps reorder the
// unknowns, and q records which unknown each position holds. Example: rows (1, 4) and (2, 3) with
// b = (9, 8) choose pivot 4, so q = (1, 0); elimination yields y = (2, 1), and writing through q
// gives x = (1, 2).
int luDecomposition(double* a, double* x, double* b, int n, int rhsCount, int* q) {
  const auto at = [n](int r, int c) { return static_cast<std::size_t>(r * n + c); };
  for (int i = 0; i < n; ++i) q[i] = i;
  for (int i = 0; i < n; ++i) {
    int pr = i, pc = i;
    // Starting below zero lets even an all-zero remainder select an entry; the pivot test further
    // down then deals with it.
    double best = -1.0;
    for (int r = i; r < n; ++r)
      for (int c = i; c < n; ++c)
        if (std::abs(a[at(r, c)]) > best) {
          best = std::abs(a[at(r, c)]);
          pr = r;
          pc = c;
        }
    if (pr != i) {
      for (int c = 0; c < n; ++c) std::swap(a[at(pr, c)], a[at(i, c)]);
      // A row swap has to be repeated in each right-hand side, or the equations would no longer
      // match their values.
      for (int k = 0; k < rhsCount; ++k) std::swap(b[k * n + pr], b[k * n + i]);
    }
    if (pc != i) {
      for (int r = 0; r < n; ++r) std::swap(a[at(r, pc)], a[at(r, i)]);
      std::swap(q[pc], q[i]);
    }
    double pivot = a[at(i, i)];
    // The pivot is the largest entry left, so a tiny one means the whole remainder is tiny. The
    // system is solvable only if this row's right-hand sides vanish too, which here means at most
    // 1e-36 in size. With the identity as right-hand side, this is how a singular matrix is
    // reported during inversion.
    if (!(std::abs(pivot) >= 1e-12)) {
      for (int k = 0; k < rhsCount; ++k)
        if (std::abs(b[k * n + i] / 1e-18) > 1e-18) return 1;
      pivot = pivot < 0.0 ? -1e-18 : 1e-18;
    }
    for (int r = i + 1; r < n; ++r) {
      const double factor = a[at(r, i)] / pivot;
      if (factor == 0.0) continue;
      // Column i below the pivot is left as it is, because no later step uses those entries in the
      // solution.
      for (int c = i + 1; c < n; ++c) a[at(r, c)] -= factor * a[at(i, c)];
      for (int k = 0; k < rhsCount; ++k) b[k * n + r] -= factor * b[k * n + i];
    }
    // Dividing the row by its pivot gives the upper triangle a unit diagonal, so the back
    // substitution needs no division. It must follow the elimination above, which uses the
    // undivided row.
    for (int c = i + 1; c < n; ++c) a[at(i, c)] /= pivot;
    for (int k = 0; k < rhsCount; ++k) b[k * n + i] /= pivot;
  }
  for (int k = 0; k < rhsCount; ++k) {
    double* y = b + k * n;
    for (int r = n - 1; r >= 0; --r)
      for (int c = r + 1; c < n; ++c) y[r] -= a[at(r, c)] * y[c];
    // Undoes the column swaps: position r of y belongs to unknown q[r].
    for (int r = 0; r < n; ++r) x[k * n + q[r]] = y[r];
  }
  return 0;
}

void ConstitutiveModel::announceRetry_(int cellIndex, bool retry) const {
  if (retry)
    Logger::instance().channel(3) << "Problem at cell : " << cellIndex << "\n"
                                  << "Change solution strategy (apex treatment and etc.)\n" << "\n";
}

// Rows 0 to 8 state that start plastic strain + multiplier * flow direction + S sigma - strain =
// 0; row 9 is the scaled yield value. The flow direction is computed here, but m_yieldValue is
// taken from the last evaluateScalar call, so that call must have used the current stress and
// multiplier.
void ConstitutiveModel::localResidual_(const GMCell& cell) {
  evaluate(cell, m_porePressureTensor, m_temperatureTensor, m_stress, m_plasticMultiplier, m_flowDirection);
  for (std::size_t i = 0; i < 9; ++i) {
    ADScalar& r = m_localResidual[i];
    r = m_plasticMultiplier[0] * m_flowDirection[i];
    // Only the strain's value enters. Its derivatives are numbered by global variables and would
    // collide with local positions 0 to 9.
    r += m_plasticStrainStart[i] - m_strain[i].value();
    for (std::size_t j = 0; j < 9; ++j) {
      const double s = m_compliance[9 * i + j];
      if (s != 0.0) r += s * m_stress[j];
    }
  }
  m_localResidual[9] = m_yieldValue;
  m_localResidual[9] *= m_yieldRowScale;
}

// The caller must have loaded trial stress, strain, start plastic strain, pressure, temperature
// and hardening into the members. On return 1, m_stress, m_plasticMultiplier, m_yieldValue and
// m_compliance hold the solution that both return mappings read.
int ConstitutiveModel::localReturn_(const GMCell& cell, int cellIndex, double& yieldValue) {
  // The multiplier still holds the result of the previous point. Zero makes the first yield value
  // that of the trial stress and starts the iteration without plastic flow.
  m_plasticMultiplier[0].setValue(0.0);
  yieldValue = evaluateScalar(cell, m_porePressureTensor, m_temperatureTensor, m_stress, m_plasticMultiplier,
                              m_yieldValue);
  if (yieldValue < 0.0 || cell.model == 0) return 0;

  // Compliance S = D^-1 of the 9 x 9 elasticity (2 mu on the diagonal,
  // lambda added on the normal block).
  for (std::size_t k = 0; k < 81; ++k) {
    const std::size_t i = k / 9, j = k % 9;
    // Indices 0, 4 and 8 are the normal components, hence the test on i % 4. All nine components
    // use tensor shear strains, so shear entries are 2 mu without doubling. With lambda = mu =
    // 0.4, a normal diagonal entry is 1.2 and a shear one 0.8.
    m_stiffness[k] = (i == j ? 2.0 * cell.lameMu : 0.0) + (i % 4 == 0 && j % 4 == 0 ? cell.lameLambda : 0.0);
    m_identity[k] = i == j ? 1.0 : 0.0;
  }
  // The solver overwrites its matrix and right-hand side, so it works on a copy, and the identity
  // is rebuilt for each plastic point.
  m_stiffnessWork = m_stiffness;
  m_pivots.resize(9);
  // The inverse comes back column by column, while later code indexes it by rows; the two agree
  // because the elasticity matrix is symmetric.
  luDecomposition(m_stiffnessWork.data(), m_compliance.data(), m_identity.data(), 9, 9, m_pivots.data());

  // The Matsuoka-Nakai yield value is cubic in stress: scaled by the square
  // of the trial stress magnitude its row is of the order of a stress, as
  // the Drucker-Prager row is, so that rounding stays below the tolerance.
  m_yieldRowScale = 1.0;
  if (cell.model == 3) {
    double m = 1.0;
    for (std::size_t k = 0; k < 9; ++k) m = std::max(m, std::abs(m_stress[k].value()));
    // Example: a largest stress of 200 gives a factor of 1 / 40000. The magnitude is floored at 1,
    // so small stresses cannot blow up the row. The factor stays fixed during the iteration, which
    // keeps the Jacobian consistent with the residual.
    m_yieldRowScale = 1.0 / (m * m);
  }

  for (int iteration = 0;;) {
    localResidual_(cell);
    if (!m_localSolver->solveProblem(m_localResidual, m_localCorrection.data())) {
      logProblem(cellIndex, "Nonlinear plasticity problem. Linear solver failed.\n");
      return -1;
    }
    double e = 0.0;
    // The solver returns the correction for J d = r, so the Newton step subtracts it. setValue
    // keeps the seeds needed by the next evaluation.
    for (std::size_t k = 0; k < 9; ++k) m_stress[k].setValue(m_stress[k].value() - m_localCorrection[k]);
    m_plasticMultiplier[0].setValue(m_plasticMultiplier[0].value() - m_localCorrection[9]);
    for (std::size_t k = 0; k < kLocal; ++k) e = std::max(e, std::abs(m_localResidual[k].value()));
    // Refreshes m_yieldValue at the updated iterate for the next localResidual_ call, and also
    // gives the caller the yield value of the final state.
    yieldValue = evaluateScalar(cell, m_porePressureTensor, m_temperatureTensor, m_stress, m_plasticMultiplier,
                                m_yieldValue);
    if (!std::isfinite(e)) {
      logProblem(cellIndex, "Nonlinear solution failed. Local newton plasticity solver exceeded maximum number of "
                            "iterations..\n");
      return -1;
    }
    // e was measured before this pass's correction, so the accepted state is one Newton step
    // further than the residual that met the tolerance.
    if (e < kLocalTolerance) return 1;
    if (++iteration >= kMaxLocalIterations) {
      logProblem(cellIndex, "Nonlinear solution failed. Local newton plasticity solver exceeded maximum number of "
                            "iterations..\n");
      return -1;
    }
  }
}

// Copies the point into the members, solves locally on values, then attaches global derivatives to
// the result. plasticStrain, stress and hardening are written only after the tangent matrix has
// been inverted, so a failed call leaves them as they were for the retry; yieldValue is written in
// every case.
int ConstitutiveModel::returnMapping(const GMCell& cell, int cellIndex, const ADScalar& pressure,
                                     const ADScalar& temperature, double startPressure, double startTemperature,
                                     const ADScalar* strain, ADScalar* plasticStrain, ADScalar* stress,
                                     ADScalar& hardening, double& yieldValue, bool retry) {
  m_retryMode = retry;
  announceRetry_(cellIndex, retry);
  m_hardening[0] = hardening;
  for (std::size_t k = 0; k < 9; ++k) {
    // The value alone is copied: the incoming stress has global derivatives, whereas m_stress must
    // keep its local seed. m_strain below does keep its global gradient, because the tangent is
    // chained with it.
    m_stress[k].setValue(stress[k].value());
    m_strain[k] = strain[k];
    m_plasticStrainStart[k] = plasticStrain[k].value();
    m_plasticStrain[k] = plasticStrain[k].value();
    const bool diagonal = k % 4 == 0;
    m_porePressureTensor[k] = diagonal ? pressure : ADScalar(0.0);
    m_temperatureTensor[k] = diagonal ? temperature : ADScalar(0.0);
    m_pressureValues[k] = diagonal ? startPressure : 0.0;
    m_temperatureValues[k] = diagonal ? startTemperature : 0.0;
  }
  const int status = localReturn_(cell, cellIndex, yieldValue);
  if (status != 1) return status;

  // Consistent tangent. With r(y, eps) = 0 at the converged y = (sigma,
  // dlambda) and dr_i/deps_j = -delta_ij (i < 9), dy = J^-1 [I; 0] deps: the
  // first nine columns of the inverse local Jacobian.
  localResidual_(cell);
  m_localJacobian.assign(kLocal * kLocal, 0.0);
  m_localInverse.assign(kLocal * kLocal, 0.0);
  m_localIdentity.assign(kLocal * kLocal, 0.0);
  for (int k = 0; k < kLocal; ++k) m_localIdentity[static_cast<std::size_t>(k * kLocal + k)] = 1.0;
  m_localPivots.resize(kLocal);
  // The residual was just re-evaluated because the last Newton step moved the unknowns after the
  // Jacobian was formed; its derivatives now belong to the converged state.
  tanglo::copyToDense(m_localResidual, m_localCorrection.data(), m_localJacobian.data(), kLocal, kLocal);
  if (luDecomposition(m_localJacobian.data(), m_localInverse.data(), m_localIdentity.data(), kLocal, kLocal,
                      m_localPivots.data()) != 0) {
    logProblem(cellIndex, "Nonlinear plasticity problem. Inverse theorem failed.\n");
    if (retry) Logger::instance().channel(3) << "Problem at cell " << cellIndex << " has NOT been resolved" << "\n";
    return -1;
  }
  // The constructor gives this vector nine entries, but the multiplier needs a tenth.
  if (m_localSolution.size() < static_cast<std::size_t>(kLocal)) m_localSolution.assign(kLocal, ADScalar(0.0));
  for (std::size_t k = 0; k < kLocal; ++k) {
    ADScalar& y = m_localSolution[k];
    y = 0.0;
    for (std::size_t j = 0; j < 9; ++j) {
      // The inverse is stored column by column (right-hand side j = column j).
      const double d = m_localInverse[j * kLocal + k];
      if (d != 0.0 && !m_strain[j].isConstant()) y += d * m_strain[j];
    }
    // The sum above is wanted for its gradient only; its value, inverse times strain, is
    // meaningless here and is replaced by the converged unknown.
    y.setValue(k < 9 ? m_stress[k].value() : m_plasticMultiplier[0].value());
  }

  const double bulk = cell.lameLambda + 0.6666666666666666 * cell.lameMu;
  const double thermal = 3.0 * cell.thermalExpansion * bulk;
  for (std::size_t i = 0; i < 9; ++i) {
    ADScalar& ep = m_plasticStrain[i];
    // Plastic strain is what remains of the total strain after the elastic part S sigma. Using the
    // AD solution makes its derivatives consistent with those of the stress.
    ep = m_strain[i];
    for (std::size_t j = 0; j < 9; ++j) {
      const double s = m_compliance[9 * i + j];
      if (s != 0.0) ep -= s * m_localSolution[j];
    }
    plasticStrain[i] = ep;
    stress[i] = m_localSolution[i];
    if (i % 4 == 0) {
      // Example: with biot 0.8 and pressure 100 this adds 20, and after the caller subtracts the
      // full 100 the net effect is -80, which is -biot * pressure. m_localSolution itself stays
      // unshifted, because the later plastic strain rows still read it.
      stress[i] += (1.0 - cell.biot) * m_porePressureTensor[i];
      if (thermal != 0.0) stress[i] -= thermal * m_temperatureTensor[i];
    }
  }
  // The multiplier increment carries its global derivatives into the hardening, which accumulates
  // over the steps.
  m_hardening[0] += m_sqrtTwoThirds * m_localSolution[9];
  hardening = m_hardening[0];
  if (retry) Logger::instance().channel(3) << "Problem at cell " << cellIndex << " has been resolved" << "\n";
  return 1;
}

// Follows the same local solve as returnMapping, so both reach the same values for the same input,
// but stops before the tangent inversion and thus cannot fail there.
int ConstitutiveModel::returnMappingValues(const GMCell& cell, int cellIndex, double pressure, double temperature,
                                           double startPressure, double startTemperature, const double* strain,
                                           double* plasticStrain, double* stress, double& hardening,
                                           double& yieldValue, bool retry) {
  m_retryMode = retry;
  announceRetry_(cellIndex, retry);
  m_hardening[0] = hardening;
  for (std::size_t k = 0; k < 9; ++k) {
    m_stress[k].setValue(stress[k]);
    m_strain[k] = strain[k];
    m_plasticStrainStart[k] = plasticStrain[k];
    const bool diagonal = k % 4 == 0;
    m_porePressureTensor[k] = diagonal ? pressure : 0.0;
    m_temperatureTensor[k] = diagonal ? temperature : 0.0;
    m_pressureValues[k] = diagonal ? startPressure : 0.0;
    m_temperatureValues[k] = diagonal ? startTemperature : 0.0;
  }
  const int status = localReturn_(cell, cellIndex, yieldValue);
  if (status != 1) return status;
  const double bulk = cell.lameLambda + 0.6666666666666666 * cell.lameMu;
  const double thermal = 3.0 * cell.thermalExpansion * bulk;
  for (std::size_t i = 0; i < 9; ++i) {
    double ep = strain[i];
    // m_stress still holds the stress without pressure and thermal terms, which is the one the
    // compliance relates to elastic strain.
    for (std::size_t j = 0; j < 9; ++j) ep -= m_compliance[9 * i + j] * m_stress[j].value();
    plasticStrain[i] = ep;
  }
  for (std::size_t i = 0; i < 9; ++i) {
    stress[i] = m_stress[i].value();
    if (i % 4 == 0) stress[i] += (1.0 - cell.biot) * pressure - thermal * temperature;
  }
  hardening += m_sqrtTwoThirds * m_plasticMultiplier[0].value();
  if (retry) Logger::instance().channel(3) << "Problem at cell " << cellIndex << " has been resolved" << "\n";
  return 1;
}

}  // namespace kova
