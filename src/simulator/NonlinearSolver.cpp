/*
 * Drives one time step of a block: prepare the state, test it, iterate until convergence, failure
 * or a limit, then report. Derived solvers supply prepareStep, checkConvergence and iterate, while
 * the linear solve with its statistics is shared here. m_converged carries over between calls,
 * because it tells the next preparation whether to start a new step or retry. The I/O timer runs
 * outside the numerical work and is expected to be running when a step begins.
 */
#include "simulator/NonlinearSolver.hpp"

#include <algorithm>
#include <limits>
#include <ostream>

#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "input/SimulationData.hpp"
#include "linear_solvers/LinearSystemFactory.hpp"
#include "simulator/SimulationBlock.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tanglo/ADPrint.hpp"

namespace kova {

NonlinearSolver::NonlinearSolver(const RunObjects& run, SimulationBlock& block, int index,
                                 std::vector<std::vector<int>>& statuses, tanglo::ADLevelSet& unknowns,
                                 tanglo::StateSnapshot& stepStart)
    : m_run(run),
      m_block(block),
      m_blockIndex(index),
      m_unknowns(unknowns),
      m_stepStart(stepStart),
      m_statuses(statuses) {
  Statistics& stats = m_run.statistics;
  m_ioTimer = stats.getTimer("CFL calc/TS init/IO");
  // When the statistics have no such timer, the solver's own takes its place, so m_ioTimer is
  // never null.
  if (m_ioTimer == nullptr) m_ioTimer = &m_ownIoTimer;
  stats.registerTimer(m_discretizationTimer, "Discretization");
  stats.registerTimer(m_implicitLevelsTimer, "Implicit levels");
  stats.registerTimer(m_propertiesTimer, "Properties");
  stats.registerTimer(m_checkUpdateTimer, "Newton check/update");
  stats.registerTimer(m_factorizationTimer, "Linear factorization");
  stats.registerTimer(m_linearSolutionTimer, "Linear solution");
  NonlinearSolver::readSettings();
}

NonlinearSolver::~NonlinearSolver() = default;

void NonlinearSolver::readSettings() {
  m_maxNewtonIterations = m_run.data.solverControl.nonlinear.maxNewtonIterations;
}

bool NonlinearSolver::forcesFirstIteration() const {
  const SimulationData& data = m_run.data;
  return data.withGeomechanics || data.reactions.reactionModelType != 0;
}

bool NonlinearSolver::withEquilibriumReactions() const {
  const SimulationData& data = m_run.data;
  return data.reactions.reactionModelType != 0 && data.reactions.neqr > 0;
}

void NonlinearSolver::updateMineralAmounts() {
  SimulationData& data = m_run.data;
  // Both the current values and the step-start snapshot are needed, so nothing happens before a
  // snapshot exists.
  if (data.reactions.reactionModelType == 0 || data.reactions.ns <= 0 || m_unknowns.levels.empty() || m_stepStart.empty()) return;
  const tanglo::ADLevel& level = m_unknowns.levels[0];
  const tanglo::LevelSnapshot& start = m_stepStart[0];
  const std::size_t width = level.unknownsPerCell();
  const auto cells = static_cast<std::size_t>(std::max(0, m_run.layout.numCells));
  // Values lie cell by cell: with 4 unknowns per cell, cell 3 starts at index 12. The same offset
  // is used in the snapshot, which must have the same width.
  for (std::size_t c = 0; c < std::min<std::size_t>(cells, level.cells()); ++c)
    data.reactions.updateMineralAmounts(&level.values[c * width], &start.values[c * width], static_cast<int>(c));
}

void NonlinearSolver::writeIterationOutput(int k) { m_block.writeOutput(k); }

void NonlinearSolver::writeJacobianDebug(const char* head, double value) {
  const int file = m_run.data.solverControl.diagnostics.jacobianDebugFile;
  // A negative file number turns this output off.
  if (file < 0) return;
  std::ostream& os = Logger::instance().extraStream(file);
  os << head << value << "\n";
  tanglo::print(os, m_residual);
  os << "\n";
  os.flush();
}

void NonlinearSolver::resizeSystem(int equationCount) {
  m_equationCount = equationCount;
  m_residual.resize(static_cast<std::size_t>(equationCount));
  // resize keeps existing elements, so each row is reset explicitly; otherwise old values and
  // derivatives would survive a change of structure.
  for (std::size_t i = 0; i < m_residual.size(); ++i) m_residual[i] = tanglo::ADScalar();
  m_normalisers.assign(static_cast<std::size_t>(equationCount), 0.0);
}

// Fallback that carries only the kind; a derived solver can add the equation, the cell and the
// value.
StepFailure NonlinearSolver::divergence(StepFailure::Kind kind) const {
  StepFailure f;
  f.kind = kind;
  return f;
}

int NonlinearSolver::solve(double dt) { return solveStep(dt).converged ? m_converged : 0; }

StepReport NonlinearSolver::solveStep(double dt) {
  SimulationData& data = m_run.data;
  Statistics& stats = m_run.statistics;
  m_report = StepReport{};
  if (!m_unknowns.levels.empty())
    data.updateThermalConductivity(m_unknowns.levels[0].values, m_run.layout);
  // Only the first sequential pass of a step prepares it; later passes go on from the current
  // state. This must come before checkConvergence overwrites m_converged.
  if (stats.sequentialIterations == 0) prepareStep();
  stats.resetIteration();
  // Paired with the start after the loop, so the timer is running again on both the failed and the
  // converged return.
  stopTimer(*m_ioTimer);

  m_converged = checkConvergence(dt);
  // The first test measures each cell's residual against the cell's mass: a
  // short enough step passes it with the state unchanged while its wells
  // move fluid, and would be accepted without that fluid. A step whose wells
  // flow makes at least one Newton iteration, which brings the in-place
  // change in line with the wells' flow.
  if (forcesFirstIteration() || wellsFlow()) m_converged = 0;
  writeJacobianDebug("Time = ", m_run.clock.time);
  const bool withEquilibrium = withEquilibriumReactions();
  stats.printIteration(withEquilibrium);

  const int maxStationary = data.solverControl.nonlinear.maxStationaryIterations;
  const bool newtonOutput = data.solverControl.output.reportFrequency == ReportFrequency::Newton;
  int k = 1;
  stats.newtonIteration = k;
  std::optional<StepFailure> failure;
  // k numbers the iteration about to run. A limit of 0 skips the loop, and the step then succeeds
  // only if the first test was allowed to stand.
  while (m_converged == 0 && k <= m_maxNewtonIterations) {
    failure = iterate(dt);
    // m_converged is still 0 here, so the break leads to the failure report below with the reason
    // iterate gave.
    if (failure) break;
    m_converged = checkConvergence(dt);
    startTimer(*m_ioTimer);
    stats.printIteration(withEquilibrium);
    if (newtonOutput) writeIterationOutput(k);
    writeJacobianDebug("Newton iteration = ", k);
    stopTimer(*m_ioTimer);
    // Exceeding the limit ends the loop even when the last test converged; in that case only the
    // warning is logged and the step is accepted.
    if (m_stationaryCount > maxStationary) {
      Logger::instance().channel(2) << "WARNING: Maximum number of stationary iterations exceeded!\n";
      if (m_converged == 0) failure = divergence(StepFailure::Kind::Stationary);
      break;
    }
    stats.newtonIteration = ++k;
  }

  startTimer(*m_ioTimer);
  if (m_converged == 0) {
    // Iterations spent (wasted) on the failed attempt; the loop counter stands
    // one past the limit when the limit ended it.
    stats.newtonIteration = std::min(k, m_maxNewtonIterations);
    // A reason set inside the loop is kept; only running out of iterations leaves it empty.
    if (!failure) failure = divergence(StepFailure::Kind::NotConverged);
    failure->iteration = std::min(k, m_maxNewtonIterations);
    m_report.iterations = stats.newtonIteration;
    m_report.failure = std::move(failure);
    return m_report;
  }
  // k was advanced after the last iteration: convergence in the third leaves k = 4 and reports 3,
  // and a step accepted by its first test reports 0.
  stats.newtonIteration = k - 1;
  m_report.converged = true;
  m_report.iterations = k - 1;
  afterConvergence(dt);
  const double cfl = maxCFL();
  stats.stepCfl = cfl;
  stats.cflSum += cfl;
  updateMineralAmounts();
  stats.printStep(dt, m_run.clock.time);
  return m_report;
}

LinearSolveResult NonlinearSolver::solveLinearSystem(int rhsCount, const double* rhs, double* out) {
  LinearSolveResult result;
  // Stays not-a-number until a solve sets it, so a setup failure does not pass for a zero
  // residual.
  result.residualNorm = std::numeric_limits<double>::quiet_NaN();
  if (!m_linearSystem) {
    result.status = LinearSolveResult::Status::SetupFailed;
    return result;
  }
  Statistics& stats = m_run.statistics;
  startTimer(m_factorizationTimer);
  const int assembled = m_linearSystem->assemble(rhsCount, m_residual, rhs);
  stopTimer(m_factorizationTimer);
  if (assembled != LinearSystem::kSuccess) {
    result.status = LinearSolveResult::Status::SetupFailed;
    linearSolveDone(result);
    return result;
  }
  startTimer(m_linearSolutionTimer);
  const int solved = m_linearSystem->solve(result);
  stopTimer(m_linearSolutionTimer);
  // The statistics count the iterations of every solve of a direct solver
  // and of every iterative solve that delivered an update: a failed solve
  // of the block system (kind 1) counts none.
  const int counted = solved == LinearSystem::kSuccess || m_linearSystem->systemKind() != 1 ? result.iterations : 0;
  stats.lastLinearIterations = counted;
  stats.stepLinearIterations += counted;
  // Called after the counting and before the status is examined, so a changed result decides what
  // is returned but not what was counted.
  linearSolveDone(result);
  if (!result.ok()) return result;
  // out needs room for rhsCount times the equation count: 2 right-hand sides of 100 equations
  // write up to 200 values. A null pointer leaves the solution in the linear system.
  if (out != nullptr) {
    const std::vector<double>& x = m_linearSystem->solution();
    const std::size_t n = std::min(x.size(), static_cast<std::size_t>(rhsCount) * static_cast<std::size_t>(m_equationCount));
    std::copy_n(x.begin(), n, out);
  }
  return result;
}

// On success the update stays in the linear system, where iterate reads it. On failure the full
// linear result goes into the step failure.
std::optional<StepFailure> NonlinearSolver::solveNewtonSystem() {
  const LinearSolveResult linear = solveLinearSystem(1, nullptr, nullptr);
  if (linear.ok()) return std::nullopt;
  Logger::instance().channel(2) << "Linear system failed!\n";
  StepFailure f;
  f.kind = StepFailure::Kind::LinearSolve;
  f.value = linear.residualNorm;
  f.linear = linear;
  return f;
}

void NonlinearSolver::createLinearSystem(int cellCount, int primaryPerCell, int variablesPerCell) {
  const SimulationData& data = m_run.data;
  const LinearSolverSettings& s = data.solverControl.linear;
  // Settings are given per block and the last entry serves the remaining blocks: block 3 with a
  // list of two takes entry 1. An empty list gives the fallback, which must have the list's
  // element type because both returns share one deduced type.
  const auto pick = [this](const auto& list, auto fallback) {
    if (list.empty()) return fallback;
    return list[std::min(static_cast<std::size_t>(m_blockIndex), list.size() - 1)];
  };
  BlockSolverSettings settings{data.grid.partitionFile2};
  settings.grid = &data.grid;  // lays out the nested-factorization pressure stage
  // The old system is destroyed before the new one is built, so the two do not hold memory at the
  // same time.
  m_linearSystem.reset();
  m_linearSystem = kova::createLinearSystem(codeOf(pick(s.linearSolvers, LinearSolverType::SuperLu)), cellCount,
                                            primaryPerCell, variablesPerCell, pick(s.toleranceForLinearSolver, 1e-4),
                                            pick(s.maxIterationsForLinearSolver, 100),
                                            pick(s.restartIterationsForLinearSolver, 100), data.executableFolder,
                                            &settings, &m_run.statistics);
}

void NonlinearSolver::markLinearStructureChanged(bool changed) {
  if (!m_linearSystem) return;
  const int word = m_linearSystem->structureChanged();
  // Only the reservoir bit is set or cleared; the others, such as the facility bit, keep their
  // state.
  m_linearSystem->setStructureChanged(changed ? (word | RESERVOIR_STRUCTURE) : (word & ~RESERVOIR_STRUCTURE));
}

}  // namespace kova
