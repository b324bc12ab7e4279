#pragma once
// The Newton solver of a flow block: each iteration assembles the reservoir,
// well and reaction equations, solves the linear system, applies the update
// with the formulation's damping, renumbers the unknowns for new statuses
// and re-evaluates the cell properties. A failed step is retried from the
// state captured at its start. An optional facility sub-solver iterates the
// well equations alone before each assembly.
//
// The solver drives the block's equations through NewtonEquations, which
// the flow-transport block implements on its reservoir, facilities, adaptive
// implicit controller and convergence checker. NewtonEquations::linearize is
// the assembly at the current state alone (no control selection, no facility
// sub-iterations, no change of implicit levels): Newton selects the wells'
// controls and runs its facility steps first, then calls it; a caller that
// replays a stored state calls it directly.
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/CellRowSums.hpp"
#include "common/StepFailure.hpp"
#include "simulator/ConvergenceChecker.hpp"
#include "simulator/NonlinearSolver.hpp"

namespace kova {

// Convergence codes of a test.
enum ConvergenceCode : int { CONVERGED = 512, STATIONARY = 8, MECHANICS_STATIONARY = 2048, NOT_CONVERGED = 4 };

// Timers an assembly charges: "Discretization" for the terms, "Implicit
// levels" for adapting and restoring the cells below the full level.
struct AssemblyTimers {
  TimerTicks* discretization;
  TimerTicks* implicitLevels;
};

class NewtonEquations {
 public:
  virtual ~NewtonEquations() = default;

  // The residual and its Jacobian (the gradients) at the current state:
  // cell terms, adapted cells, fluxes, wells, reaction transform, mechanics
  // rows, cells restored. Nothing else changes: controls, implicit levels and statuses
  // stay as they are, and nothing is logged. With timers, the discretization
  // timer is running on entry and stopped after the terms.
  void linearize(tanglo::ADVector& residual, std::vector<double>& normalisers, double dt,
                 const AssemblyTimers* timers = nullptr);

  // ---- set-up ----
  // Row counts of the reservoir, the open wells and the coupled mechanics.
  virtual SystemStructure computeSizes() = 0;
  // Coupling blocks of the wells in a block linear system.
  virtual void createJacobianBlocks(LinearSystem& system) = 0;
  // Tolerances of the checker and change limits of reservoir and wells.
  virtual void readSettings(int maxNewtonIterations) = 0;

  // Control selection of every open well (from the rate model of the
  // previous assembly); Newton runs it before each assembly.
  virtual void selectWellControls() = 0;
  // ---- assembly, called by linearize in this order ----
  virtual void assembleCellTerms(tanglo::ADVector& residual, std::vector<double>& normalisers) = 0;
  virtual void adaptCells() = 0;
  virtual void assembleFluxes(tanglo::ADVector& residual, std::vector<double>& normalisers, double dt) = 0;
  virtual void assembleWells(tanglo::ADVector& residual, std::vector<double>& normalisers, double dt) = 0;
  virtual void applyReactionTransform(tanglo::ADVector& residual, std::vector<double>& normalisers) = 0;
  // The rows of mechanics equations solved in the same system (after every
  // flow row); nothing without them.
  virtual void assembleMechanics(tanglo::ADVector& /*residual*/, std::vector<double>& /*normalisers*/) {}
  virtual void restoreCells() = 0;
  // The connection fluxes' derivative sums, which a block matrix fill may
  // take beside the AD rows instead of merged into them (CellRowSums):
  // deferFluxSums asks the next assemblies to leave them pending,
  // pendingFluxSums gives those of the last one (nullptr when none are
  // pending), mergePendingFluxSums puts them into the rows.
  virtual void deferFluxSums(bool /*on*/) {}
  virtual CellRowSums* pendingFluxSums() { return nullptr; }
  virtual void mergePendingFluxSums(tanglo::ADVector& /*residual*/) {}

  // True when a well moved fluid in the last assembly (a perforation rate
  // that is not zero).
  virtual bool wellsFlow() const { return false; }

  // ---- convergence ----
  // The ConvergenceCode and the group norms of the assembled residual.
  virtual ConvergenceResult testConvergence(const tanglo::ADVector& residual,
                                            const std::vector<double>& normalisers) = 0;
  // The reservoir's largest changes of the last update within their limits.
  virtual bool reservoirChangesWithinLimits() = 0;
  virtual bool checkControls() = 0;
  virtual void refreshCellsBelowFullImplicit() = 0;

  // ---- update ----
  // Applied (or Chopped), or Inadmissible when the state left its range.
  virtual UpdateStatus updateReservoir(std::span<const double> solution) = 0;
  // -1 failure, 1 statuses changed, 0 otherwise.
  virtual int updateFacilities(std::span<const double> solution) = 0;
  // Well-node statuses into level 0 (behind the cells).
  virtual void getFacilityStatus(std::vector<std::vector<int>>& statuses) = 0;
  virtual void computeAllCellProperties() = 0;

  // ---- step ----
  // New implicit levels for the step; true when they changed.
  virtual bool assignImplicitLevels() = 0;
  // With the step-start snapshot: what the cells keep beside their unknowns
  // (the flash states), so that a retry starts from the same.
  virtual void captureStepStartCells() {}
  // After the unknowns were restored: cell properties and the wells' statuses
  // and saved states.
  virtual void restoreFacilities(std::vector<std::vector<int>>& statuses) = 0;
  virtual void afterConvergence(double dt) = 0;
  virtual double maxCFL() = 0;

  // ---- facility sub-solver ----
  virtual bool facilityConverged(const tanglo::ADVector& residual, const std::vector<double>& normalisers) = 0;
  virtual bool facilityChangesWithinLimits() = 0;
  virtual void adaptWellCells() = 0;
  virtual void restoreWellCells() = 0;

  // The formulation's damping switch and factor, read by the update.
  virtual bool& dampingSwitch() = 0;
  virtual double& dampingFactor() = 0;
  // Called before the first iteration of every Newton solve of a step
  // (retries included).
  virtual void startNewtonSolve() {}
  // When the solve has converged: false when a cell's phase status, held
  // during the solve, changes on its final test (the solve goes on from the
  // new statuses).
  virtual bool confirmPhaseStates() { return true; }
};

// Test hooks: each sees, and may alter, every linear-solve result and every
// convergence-test result of the solver (to force a failure where the
// physics would not give one).
struct NewtonTestHooks {
  std::function<void(LinearSolveResult&)> linearSolve;
  std::function<void(ConvergenceResult&)> convergenceTest;
};

class NewtonSolver : public NonlinearSolver {
 public:
  NewtonSolver(const RunObjects& run, SimulationBlock& block, int index, std::vector<std::vector<int>>& statuses,
               tanglo::ADLevelSet& unknowns, tanglo::StateSnapshot& stepStart, NewtonEquations& equations);
  ~NewtonSolver() override;

  int checkConvergence(double dt) override;
  void readSettings() override;
  // Selects the wells' controls, then linearizes (with the timers).
  void assemble(double dt) override;
  // Merges flux sums the last assembly left pending into the rows (and
  // withdraws them from the linear system).
  void completeRows();
  // The residual and Jacobian at the current state into the solver's
  // vectors (NewtonEquations::linearize): no control selection, no facility
  // sub-iterations.
  void linearize(double dt);
  void setupSystem() override;
  void resetSystem() override;
  double maxCFL() override;
  std::optional<StepFailure> iterate(double dt) override;
  void prepareStep() override;
  void afterConvergence(double dt) override;
  bool wellsFlow() const override;
  // The equations' test; its norms are kept as lastConvergenceTest.
  virtual int testConvergence();
  virtual void afterRestore();
  // Newton iterations on the well equations alone: 1 done or not needed,
  // 0 error, -1 iteration limit reached.
  int facilitySolver(double dt);

  const ConvergenceResult& lastConvergenceTest() const { return m_lastTest; }
  void setTestHooks(NewtonTestHooks hooks) { m_hooks = std::move(hooks); }

  int facilityFailures() const { return m_facilityFailures; }
  double facilityTrigger() const { return m_facilityTrigger; }

 protected:
  void renumberUnknowns();
  // Statuses of both levels from those the unknowns hold.
  void statusesFromUnknowns();
  // Iteration limit or stationary limit: the largest conservation residual
  // of the last test with its cell.
  StepFailure divergence(StepFailure::Kind kind) const override;
  void linearSolveDone(LinearSolveResult& result) override {
    if (m_hooks.linearSolve) m_hooks.linearSolve(result);
  }

  NewtonEquations& m_equations;
  ConvergenceResult m_lastTest;
  NewtonTestHooks m_hooks;
};

}  // namespace kova
