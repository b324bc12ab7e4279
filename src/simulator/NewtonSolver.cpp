/*
 * Runs the Newton iteration of one flow block on top of the step loop in NonlinearSolver.
 * checkConvergence assembles and tests the current state, and iterate then solves the system
 * assembled there, updates the unknowns and recomputes the properties, so the two must alternate.
 * The last test result is shared state: it decides whether iterate may proceed, names a failure
 * and gates the facility sub-solver. Flux derivative sums may stay pending between assembly and
 * solve and are merged into the rows when the linear system does not take them.
 */
#include "simulator/NewtonSolver.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/Logger.hpp"
#include "input/ReactionModel.hpp"
#include "input/SimulationData.hpp"
#include "reservoir/VariableTables.hpp"

namespace kova {

NewtonSolver::NewtonSolver(const RunObjects& run, SimulationBlock& block, int index,
                           std::vector<std::vector<int>>& statuses, tanglo::ADLevelSet& unknowns,
                           tanglo::StateSnapshot& stepStart, NewtonEquations& equations)
    : NonlinearSolver(run, block, index, statuses, unknowns, stepStart), m_equations(equations) {
  // The base constructor has run only its own readSettings; this call also passes the settings on
  // to the equations, which the base does not know.
  NewtonSolver::readSettings();
}

NewtonSolver::~NewtonSolver() = default;

void NewtonSolver::readSettings() {
  // The base reads m_maxNewtonIterations, which the next call hands on, so it goes first.
  NonlinearSolver::readSettings();
  m_equations.readSettings(m_maxNewtonIterations);
}

void NewtonSolver::renumberUnknowns() {
  if (!m_unknowns.levels.empty()) renumber(m_unknowns, m_statuses);
}

// The status table only grows. Copying stops at the shorter of the two lengths, so entries behind
// the cells, such as the well nodes, keep their values, and a newly added level starts empty and
// receives nothing.
void NewtonSolver::statusesFromUnknowns() {
  m_statuses.resize(std::max(m_statuses.size(), m_unknowns.levels.size()));
  for (std::size_t l = 0; l < m_unknowns.levels.size(); ++l) {
    const tanglo::ADLevel& level = m_unknowns.levels[l];
    std::vector<int>& target = m_statuses[l];
    const std::size_t n = std::min<std::size_t>(target.size(), level.cells());
    for (std::size_t i = 0; i < n; ++i) target[i] = level.statuses[i];
  }
}

void NewtonSolver::prepareStep() {
  // m_converged still holds the outcome of the previous solve here. Nonzero means a new step,
  // whose start is captured; zero means the last attempt failed.
  if (m_converged != 0) {
    captureSnapshot(m_stepStart, m_unknowns);
    m_equations.captureStepStartCells();
    if (m_equations.assignImplicitLevels()) markLinearStructureChanged(true);
  } else {
    // A retry: back to exactly the statuses and values of the step's start.
    restoreSnapshot(m_stepStart, m_unknowns);
    afterRestore();
  }
  // Damping, the stationary count and the facility trigger start afresh for new steps and retries
  // alike, so nothing a failed attempt tightened carries over.
  m_equations.dampingSwitch() = false;
  m_equations.dampingFactor() = 1.0;
  m_equations.startNewtonSolve();
  m_stationaryCount = 0;
  m_facilityTrigger = m_run.data.solverControl.facility.epsToUseFacilitySolver;
}

void NewtonSolver::afterRestore() {
  // The statuses are rebuilt first because restoreFacilities receives them.
  statusesFromUnknowns();
  m_equations.restoreFacilities(m_statuses);
}

int NewtonSolver::testConvergence() {
  m_lastTest = m_equations.testConvergence(m_residual, m_normalisers);
  // The hook runs before the code is read, so an altered result steers the solver like a real one.
  if (m_hooks.convergenceTest) m_hooks.convergenceTest(m_lastTest);
  return m_lastTest.code;
}

StepFailure NewtonSolver::divergence(StepFailure::Kind kind) const {
  // The first group of the last test above its tolerance names the failure;
  // when every group passed (a change beyond its limit, a violated control)
  // the largest conservation residual does.
  const ResidualRecord& r = m_lastTest.norms;
  // Turns a row number into a cell: row 17 with 5 rows per cell gives cell 3. The lower bound of 1
  // avoids a division by zero when no test has set the row count.
  const std::int32_t perCell = std::max(m_lastTest.rowsPerCell, 1);
  StepFailure f;
  f.kind = kind;
  switch (m_lastTest.failing) {
    case ConvergenceResult::Group::Local:
      f.equation = "local residual";
      f.cell = r.fugacityRow / perCell;
      f.value = r.fugacityMax;
      break;
    case ConvergenceResult::Group::Well:
      f.equation = "well residual";
      f.well = r.wellIndex;
      f.value = r.wellMax;
      break;
    case ConvergenceResult::Group::Connection:
      f.equation = "connection residual";
      f.value = r.connectionMax;
      break;
    case ConvergenceResult::Group::Reaction:
      f.equation = "reaction residual";
      f.value = std::max({r.solidMax, r.equilibriumMax, r.phaseConstraintMax});
      break;
    case ConvergenceResult::Group::None:
    case ConvergenceResult::Group::Conservation:
      f.equation = "conservation residual";
      f.cell = r.transportRow / perCell;
      f.value = r.transportMax;
      break;
  }
  return f;
}

// Order matters: the facility solver may change the well state, so the full assembly follows it
// and the test sees rows that match. The facility solver itself is gated by the norms of the test
// before this one.
int NewtonSolver::checkConvergence(double dt) {
  const int facility = facilitySolver(dt);
  // An error makes the sub-solver harder to trigger: a trigger of 5 becomes 0.1, then 0.01 after
  // the next error. A reached iteration limit leaves the trigger alone and only counts as a
  // failure.
  if (facility == 0) m_facilityTrigger = std::min(0.1 * m_facilityTrigger, 0.1);
  else if (facility < 0) m_facilityFailures += 1;

  assemble(dt);
  startTimer(m_checkUpdateTimer);
  const int code = testConvergence();
  LogChannel& detail = Logger::instance().channel(2);
  // The fifth counted failure switches damping on and restarts the count. prepareStep does not
  // reset this counter, so failures add up across steps.
  if (m_facilityFailures > 4) {
    m_facilityFailures = 0;
    detail << "[C]";
    m_equations.dampingSwitch() = true;
  }
  if (code == STATIONARY) {
    m_stationaryCount += 1;
    detail << "[S: " << m_stationaryCount << "] ";
    m_equations.dampingSwitch() = true;
  }
  // The checks run left to right and stop at the first that fails, so the controls are checked
  // only when the residuals and the reservoir changes pass.
  bool converged =
      code == CONVERGED && m_equations.reservoirChangesWithinLimits() && m_equations.checkControls();
  // A phase status held during the solve that its final test changes: the
  // system of the new statuses is assembled and the solve goes on.
  if (converged && !m_equations.confirmPhaseStates()) {
    detail << "[P] ";
    assemble(dt);
    // The returned code is ignored, but the call refreshes m_lastTest so that iterate judges the
    // newly assembled rows.
    testConvergence();
    converged = false;
  }
  stopTimer(m_checkUpdateTimer);
  // A converged step's rows are whole for whoever reads them next.
  if (converged) completeRows();
  if (converged) {
    startTimer(m_propertiesTimer);
    m_equations.refreshCellsBelowFullImplicit();
    stopTimer(m_propertiesTimer);
  }
  return converged ? 1 : 0;
}

std::optional<StepFailure> NewtonSolver::iterate(double dt) {
  LogChannel& detail = Logger::instance().channel(2);
  // Any group of rows, not only the conservation rows: a well or local row
  // that is not a number would otherwise reach the linear solve.
  if (!m_lastTest.finite()) {
    detail << "Infinite (abnormal) residual norm!\n";
    const ResidualRecord& r = m_lastTest.norms;
    const std::int32_t perCell = std::max(m_lastTest.rowsPerCell, 1);
    StepFailure f;
    f.kind = StepFailure::Kind::NotFinite;
    if (!std::isfinite(r.transportMax)) {
      f.equation = "conservation residual";
      f.cell = r.transportRow / perCell;
      f.value = r.transportMax;
    } else if (!std::isfinite(r.fugacityMax)) {
      f.equation = "local residual";
      f.cell = r.fugacityRow / perCell;
      f.value = r.fugacityMax;
    } else if (!std::isfinite(r.wellMax)) {
      f.equation = "well residual";
      f.well = r.wellIndex;
      f.value = r.wellMax;
    } else {
      f.equation = "connection residual";
      f.value = r.connectionMax;
    }
    return f;
  }
  // Pending sums must reach the solve exactly one way: attached to the linear system, or merged
  // into the rows when there is no system or it declines them.
  if (CellRowSums* sums = m_equations.pendingFluxSums(); sums != nullptr && (!m_linearSystem || !m_linearSystem->attachRowSums(sums)))
    completeRows();
  // Also fails when there is no linear system, so the pointer is set on the next line.
  if (std::optional<StepFailure> failed = solveNewtonSystem()) return failed;
  const std::vector<double>& x = m_linearSystem->solution();
  // The solution vector may be longer than the equation count; only the entries of this system are
  // checked and applied.
  const std::span<const double> solution(x.data(), std::min(x.size(), static_cast<std::size_t>(m_equationCount)));
  // An update that is not a number is never applied: the iteration fails and
  // the step starts again from its saved state.
  const auto broken = std::find_if(solution.begin(), solution.end(), [](double v) { return !std::isfinite(v); });
  if (broken != solution.end()) {
    detail << "Newton update is not finite!\n";
    StepFailure f;
    f.kind = StepFailure::Kind::NotFinite;
    f.equation = "Newton update of row " + std::to_string(broken - solution.begin());
    f.value = *broken;
    return f;
  }
  startTimer(m_checkUpdateTimer);
  // While damping is on, the factor shrinks each iteration from 1.0 to 0.95 and 0.9025, reaching
  // the floor of 0.6 at the tenth. It is set before the update that reads it.
  if (m_equations.dampingSwitch()) m_equations.dampingFactor() = std::max(0.6, 0.95 * m_equations.dampingFactor());

  if (m_equations.updateReservoir(solution) == UpdateStatus::Inadmissible) {
    stopTimer(m_checkUpdateTimer);
    StepFailure f;
    f.kind = StepFailure::Kind::Inadmissible;
    f.equation = "reservoir update";
    return f;
  }
  const int facility = m_equations.updateFacilities(solution);
  // Statuses are fetched after a failure too, since a negative result is only logged and the
  // iteration goes on.
  if (facility != 0) m_equations.getFacilityStatus(m_statuses);
  if (facility < 0) Logger::instance().channel(1) << "Facility update error!\n";
  // Renumbering comes before the property evaluation, whose derivatives refer to the variable
  // numbers.
  renumberUnknowns();

  switchTimer(m_checkUpdateTimer, m_propertiesTimer);
  m_equations.computeAllCellProperties();
  stopTimer(m_propertiesTimer);
  return std::nullopt;
}

int NewtonSolver::facilitySolver(double dt) {
  const FacilitySettings& settings = m_run.data.solverControl.facility;
  const int maxIterations = settings.maxFacilitySolverIterations;
  // Written as a negated comparison so that a residual that is not a number also skips the
  // sub-solver.
  if (maxIterations <= 0 || !(m_facilityTrigger > m_lastTest.norms.transportMax)) return 1;
  if (!m_linearSystem) return 1;

  startTimer(m_checkUpdateTimer);
  // The block solves below may change the facility structure bit. Its value on entry is put back
  // at the end, so the full system still sees a change that was pending.
  const int facilityBit = m_linearSystem->structureChanged() & FACILITY_STRUCTURE;
  // The loop is left only by break or by its limit, never by return, so restoreWellCells always
  // follows.
  m_equations.adaptWellCells();
  Logger& log = Logger::instance();
  int result = 1;
  int i = 0;
  for (; i < maxIterations; ++i) {
    m_equations.assembleWells(m_residual, m_normalisers, dt);
    // Convergence is tested before each solve, so the last permitted update is not tested: with a
    // limit of 3, the third update ends the loop at i = 3 and returns -1.
    if (m_equations.facilityConverged(m_residual, m_normalisers) && m_equations.facilityChangesWithinLimits()) break;
    const char* error = nullptr;
    int iterations = 0;
    if (m_linearSystem->assembleBlock(FACILITIES, m_residual) != LinearSystem::kSuccess) {
      error = "Error in Facility solver setup!";
    } else if (m_linearSystem->solveBlock(FACILITIES, iterations) != LinearSystem::kSuccess) {
      error = "Error in Facility solver solve!";
    } else {
      const std::vector<double>& x = m_linearSystem->solution();
      const int e = m_equations.updateFacilities(
          std::span<const double>(x.data(), std::min(x.size(), static_cast<std::size_t>(m_equationCount))));
      if (e != 0) {
        m_equations.getFacilityStatus(m_statuses);
        renumberUnknowns();
      }
      if (e < 0) error = "Facility update error in facilitySolver()!";
    }
    if (error != nullptr) {
      log.channel(log.fileMessageLevel(), log.consoleMessageLevel()) << error << "\n";
      result = 0;
      break;
    }
  }
  m_equations.restoreWellCells();
  m_linearSystem->setStructureChanged((m_linearSystem->structureChanged() & ~FACILITY_STRUCTURE) | facilityBit);
  if (result != 0 && i > 0) log.channel(2) << "[F: " << i << "] ";
  stopTimer(m_checkUpdateTimer);
  // An error breaks out with i still below the limit, so it returns 0 even in the last iteration.
  return i == maxIterations ? -1 : result;
}

void NewtonEquations::linearize(tanglo::ADVector& residual, std::vector<double>& normalisers, double dt,
                                const AssemblyTimers* timers) {
  TimerTicks* const implicitLevels = timers != nullptr ? timers->implicitLevels : nullptr;
  const auto start = [](TimerTicks* t) {
    if (t != nullptr) startTimer(*t);
  };
  const auto stop = [](TimerTicks* t) {
    if (t != nullptr) stopTimer(*t);
  };
  // The kinetic sources of the cell terms integrate their rates over dt.
  ReactionModel::layout().timeFactor = dt;
  // Cell terms come before adaptCells and so see the properties as fully evaluated; fluxes and
  // wells see the adapted ones.
  assembleCellTerms(residual, normalisers);
  start(implicitLevels);
  adaptCells();
  stop(implicitLevels);
  assembleFluxes(residual, normalisers, dt);
  assembleWells(residual, normalisers, dt);
  applyReactionTransform(residual, normalisers);
  assembleMechanics(residual, normalisers);
  // The discretization timer is stopped here so that restoring the cells is charged to the
  // implicit levels alone.
  if (timers != nullptr) stop(timers->discretization);
  start(implicitLevels);
  restoreCells();
  stop(implicitLevels);
}

void NewtonSolver::assemble(double dt) {
  startTimer(m_discretizationTimer);
  m_equations.selectWellControls();
  Logger::instance().channel(0).setFloatFormat(LogChannel::FloatFormat::Scientific, 12);
  const AssemblyTimers timers{&m_discretizationTimer, &m_implicitLevelsTimer};
  // A block system adds the flux derivative sums to its blocks itself: the
  // rows are not merged with them first (the linear solve attaches them).
  m_equations.deferFluxSums(m_linearSystem != nullptr && m_linearSystem->takesRowSums());
  m_equations.linearize(m_residual, m_normalisers, dt, &timers);
  // Deferral covers this one assembly. Callers that linearize directly get rows with the sums
  // already merged.
  m_equations.deferFluxSums(false);
}

void NewtonSolver::completeRows() {
  // The sums are withdrawn before they are merged, otherwise the linear system could add them a
  // second time.
  if (m_linearSystem) m_linearSystem->attachRowSums(nullptr);
  m_equations.mergePendingFluxSums(m_residual);
}

void NewtonSolver::linearize(double dt) { m_equations.linearize(m_residual, m_normalisers, dt); }

// The structure is built before the coupling blocks are created in it. Without a linear system
// only the residual and normaliser vectors are resized.
void NewtonSolver::setupSystem() {
  const SystemStructure sizes = m_equations.computeSizes();
  if (m_linearSystem) {
    m_linearSystem->buildStructure(sizes);
    m_equations.createJacobianBlocks(*m_linearSystem);
    m_linearSystem->setBlockSolver(FACILITIES, 4);
  }
  resizeSystem(sizes.reservoirRows + sizes.facilityRows + sizes.geomechanicsRows);
}

void NewtonSolver::resetSystem() {
  setupSystem();
  // Statuses are refreshed before renumbering, which derives the variable numbers from them.
  m_equations.getFacilityStatus(m_statuses);
  renumberUnknowns();
}

double NewtonSolver::maxCFL() { return m_equations.maxCFL(); }

void NewtonSolver::afterConvergence(double dt) { m_equations.afterConvergence(dt); }

bool NewtonSolver::wellsFlow() const { return m_equations.wellsFlow(); }

}  // namespace kova
