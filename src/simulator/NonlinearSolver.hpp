#pragma once
// Base of the solvers that solve a simulation block's equations for one time
// step by Newton's method. It holds the residual and normaliser vectors, the
// linear system and the named timers, and runs the Newton loop (solve); the
// derived solver supplies the steps: start of the step, assembly and
// convergence decision, one Newton iteration, bookkeeping after convergence.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/StepFailure.hpp"
#include "common/Timer.hpp"
#include "linear_solvers/LinearSystem.hpp"
#include "simulator/RunObjects.hpp"
#include "tanglo/ADLevelSet.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class SimulationBlock;

class NonlinearSolver {
 public:
  // Reads the solver settings of run.data and counts into run.statistics.
  NonlinearSolver(const RunObjects& run, SimulationBlock& block, int index, std::vector<std::vector<int>>& statuses,
                  tanglo::ADLevelSet& unknowns, tanglo::StateSnapshot& stepStart);
  virtual ~NonlinearSolver();
  NonlinearSolver(const NonlinearSolver&) = delete;
  NonlinearSolver& operator=(const NonlinearSolver&) = delete;

  // ---- virtual operations, in slot order ----
  // Assembles and decides: 1 converged, 0 not.
  virtual int checkConvergence(double dt) = 0;
  // Newton iteration limit of the current region.
  virtual void readSettings();
  virtual void assemble(double dt) = 0;
  // Sizes the linear system and the residual for the current unknowns.
  virtual void setupSystem() = 0;
  virtual void resetSystem() = 0;
  virtual double maxCFL() = 0;
  // One Newton iteration (linear solve and update); a failure ends the step
  // as failed and says why.
  virtual std::optional<StepFailure> iterate(double dt) = 0;
  // Start of a step or of its retry after a failure.
  virtual void prepareStep() = 0;
  virtual void afterConvergence(double dt) = 0;

  // The Newton loop of one time step of length dt; non-zero when it converged.
  int solve(double dt);
  // The same loop, returning its report (also kept as lastStepReport).
  StepReport solveStep(double dt);
  // The report of the last solve: converged, Newton iterations, and the
  // failure that ended a failed one.
  const StepReport& lastStepReport() const { return m_report; }
  // Assembles and solves the linear system for rhsCount right-hand sides (the
  // residual values when rhs is null); out, when given, receives
  // rhsCount x equationCount doubles of the solution.
  LinearSolveResult solveLinearSystem(int rhsCount, const double* rhs, double* out);
  // The Newton system's solve for the residual: nothing when it succeeded,
  // else "Linear system failed!" (level 2) and the failure.
  std::optional<StepFailure> solveNewtonSystem();
  // Replaces the linear system by the one the region's settings of this
  // block's index name.
  void createLinearSystem(int cellCount, int primaryPerCell, int variablesPerCell);
  // Installs a linear system built elsewhere (tests, adapters).
  void setLinearSystem(std::unique_ptr<LinearSystem> system) { m_linearSystem = std::move(system); }
  LinearSystem* linearSystem() { return m_linearSystem.get(); }
  // Sets or clears the reservoir bit of the linear system's structure word.
  void markLinearStructureChanged(bool changed);

  const tanglo::ADVector& residual() const { return m_residual; }
  // The rows themselves: the adjoint eliminates the well unknowns from them
  // before their transposed system is solved.
  tanglo::ADVector& residual() { return m_residual; }
  const std::vector<double>& normalisers() const { return m_normalisers; }
  int equationCount() const { return m_equationCount; }
  int maxNewtonIterations() const { return m_maxNewtonIterations; }
  int converged() const { return m_converged; }
  int stationaryCount() const { return m_stationaryCount; }
  int blockIndex() const { return m_blockIndex; }

 protected:
  // True when every step must make at least one Newton iteration (coupled
  // geomechanics or a reaction model).
  virtual bool forcesFirstIteration() const;
  // True when the wells moved fluid in the last assembly.
  virtual bool wellsFlow() const { return false; }
  // With a kinetic or equilibrium reaction model: the mineral amounts of every
  // cell after a converged step.
  virtual void updateMineralAmounts();
  // Whether the Newton-iteration line carries the equilibrium residual.
  virtual bool withEquilibriumReactions() const;
  // Writes the block's results after Newton iteration k (OUTPUT NEWTON).
  virtual void writeIterationOutput(int k);
  void writeJacobianDebug(const char* head, double value);
  // The failure of a solve that ran out of iterations (NotConverged) or hit
  // the stationary limit (Stationary).
  virtual StepFailure divergence(StepFailure::Kind kind) const;
  // Lets a derived solver see or alter a linear-solve result (test hooks).
  virtual void linearSolveDone(LinearSolveResult& result) {}
  void resizeSystem(int equationCount);

  RunObjects m_run;
  SimulationBlock& m_block;
  int m_blockIndex;
  tanglo::ADVector m_residual;
  std::vector<double> m_normalisers;
  int m_equationCount = 0;
  int m_maxNewtonIterations = 12;
  int m_converged = 1;
  double m_facilityTrigger = 0.1;
  int m_stationaryCount = 0;
  int m_facilityFailures = 0;
  StepReport m_report;
  std::unique_ptr<LinearSystem> m_linearSystem;
  tanglo::ADLevelSet& m_unknowns;
  tanglo::StateSnapshot& m_stepStart;
  std::vector<std::vector<int>>& m_statuses;
  TimerTicks m_discretizationTimer = 0;
  TimerTicks m_implicitLevelsTimer = 0;
  TimerTicks m_propertiesTimer = 0;
  TimerTicks m_checkUpdateTimer = 0;
  TimerTicks m_factorizationTimer = 0;
  TimerTicks m_linearSolutionTimer = 0;
  TimerTicks* m_ioTimer = nullptr;
  TimerTicks m_ownIoTimer = 0;  // used when no "CFL calc/TS init/IO" counter is registered
};

}  // namespace kova
