/*
 * Runs Newton's method on the nodal displacements, with the mechanics equations as the only rows
 * of the linear system. setupSystem sizes the rows, and prepareStep chooses the displacements an
 * attempt starts from. checkConvergence assembles residual and load scales and stores their ratio;
 * iterate reads that ratio, solves the system and hands the update to the mechanics, so a
 * convergence test has to come before each iteration. Failures go back to the caller as a
 * StepFailure.
 */
#include "simulator/GeomechanicsNewtonSolver.hpp"

#include <algorithm>
#include <cmath>

#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "input/SimulationData.hpp"
#include "linear_solvers/LinearSystem.hpp"

namespace kova {

GeomechanicsNewtonSolver::GeomechanicsNewtonSolver(const RunObjects& run, SimulationBlock& block, int index,
                                                   std::vector<std::vector<int>>& statuses,
                                                   tanglo::ADLevelSet& unknowns, tanglo::StateSnapshot& stepStart,
                                                   NonlinearFormulation* formulation, MechanicsEquations& mechanics)
    : NonlinearSolver(run, block, index, statuses, unknowns, stepStart),
      m_formulation(formulation),
      m_mechanics(mechanics) {}

GeomechanicsNewtonSolver::~GeomechanicsNewtonSolver() = default;

void GeomechanicsNewtonSolver::prepareStep() {
  // After a converged solve the current displacements become the new step start; otherwise the
  // attempt goes back to the stored ones.
  if (m_converged != 0)
    m_mechanics.captureStepStart();
  else
    m_mechanics.restoreStepStart();
  // The references alias the formulation's own fields, so resetting them here also resets what the
  // formulation sees; the local pair serves only when there is none.
  bool& damping = m_formulation != nullptr ? m_formulation->dampingActive : m_localDamping;
  double& factor = m_formulation != nullptr ? m_formulation->dampingFactor : m_localFactor;
  damping = false;
  factor = 1.0;
  m_stationaryCount = 0;
  m_facilityTrigger = m_run.data.solverControl.facility.epsToUseFacilitySolver;
}

void GeomechanicsNewtonSolver::assemble(double /*dt*/) {
  startTimer(m_discretizationTimer);
  m_mechanics.computeResidual();
  // Fills the load scales in the same pass and row order as the residual, which checkConvergence
  // relies on when it sums both by one index.
  m_mechanics.assembleIntoSystem(m_residual, std::span<double>(m_normalisers.data(), m_normalisers.size()));
  stopTimer(m_discretizationTimer);
}

int GeomechanicsNewtonSolver::checkConvergence(double dt) {
  assemble(dt);
  startTimer(m_checkUpdateTimer);
  double residual = 0.0, scale = 0.0;
  for (std::size_t r = 0; r < m_residual.size(); ++r) {
    residual += m_residual[r].value() * m_residual[r].value();
    scale += m_normalisers[r] * m_normalisers[r];
  }
  // Residuals 3 and 4 with scales 6 and 8 give 5 / 10 = 0.5. The threshold applies to the summed
  // squares, so a scale norm up to 1e-9 counts as zero and avoids a division by it.
  m_ratio = scale > 1e-18 ? std::sqrt(residual) / std::sqrt(scale) : std::sqrt(residual);
  m_run.statistics.furtherResidual = m_ratio;
  stopTimer(m_checkUpdateTimer);
  // A NaN ratio never passes.
  return m_run.data.solverControl.facility.eps_well > m_ratio ? 1 : 0;
}

void GeomechanicsNewtonSolver::setupSystem() {
  int offset = 0;
  m_mechanics.setOffset(offset);
  SystemStructure sizes;
  sizes.geomechanicsRows = 3 * m_mechanics.nodeCount();
  sizes.geomechanicsPrimaryRows = sizes.geomechanicsRows;
  if (m_linearSystem) m_linearSystem->buildStructure(sizes);
  resizeSystem(sizes.geomechanicsRows);
}

void GeomechanicsNewtonSolver::resetSystem() { setupSystem(); }

std::optional<StepFailure> GeomechanicsNewtonSolver::iterate(double /*dt*/) {
  LogChannel& detail = Logger::instance().channel(2);
  if (!std::isfinite(m_ratio)) {
    detail << "Infinite (abnormal) residual norm!\n";
    StepFailure f;
    f.kind = StepFailure::Kind::NotFinite;
    f.equation = "mechanics residual";
    f.value = m_ratio;
    return f;
  }
  if (std::optional<StepFailure> failed = solveNewtonSystem()) return failed;
  startTimer(m_checkUpdateTimer);
  bool& damping = m_formulation != nullptr ? m_formulation->dampingActive : m_localDamping;
  double& factor = m_formulation != nullptr ? m_formulation->dampingFactor : m_localFactor;
  // The factor shrinks before it is used and carries over between iterations: 0.95, 0.9025, and so
  // on, reaching the 0.6 floor at the tenth damped iteration.
  if (damping) factor = std::max(0.6, 0.95 * factor);
  const std::vector<double>& x = m_linearSystem->solution();
  const std::span<const double> solution(x.data(), std::min(x.size(), static_cast<std::size_t>(m_equationCount)));
  // Checked before newtonUpdate, so that a NaN or infinity never enters the displacements.
  const auto broken = std::find_if(solution.begin(), solution.end(), [](double v) { return !std::isfinite(v); });
  StepFailure f;
  f.kind = StepFailure::Kind::Inadmissible;
  f.equation = "displacement";
  if (broken != solution.end()) {
    detail << "Newton update is not finite!\n";
    f.kind = StepFailure::Kind::NotFinite;
    f.value = *broken;
    stopTimer(m_checkUpdateTimer);
    return f;
  }
  // Past the mechanics' own iteration limit (GMTUNING), or after a double
  // failure of the plastic return mapping, the iteration fails: the step is cut.
  if (m_mechanics.exceedsIterationLimit(m_run.statistics.newtonIteration) ||
      m_mechanics.newtonUpdate(solution, damping ? factor : 1.0) < 0) {
    // When the iteration limit is exceeded, the short-circuit skips newtonUpdate and the
    // displacements stay as they were.
    Logger::instance().channel(1) << "Geomechanics Facility update error!\n";
    stopTimer(m_checkUpdateTimer);
    return f;
  }
  stopTimer(m_checkUpdateTimer);
  return std::nullopt;
}

}  // namespace kova
