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
// implicit controller and convergence checker.
#include <span>
#include <vector>

#include "simulator/NonlinearSolver.hpp"

namespace kova {

// Convergence codes of a test.
enum ConvergenceCode : int { CONVERGED = 512, STATIONARY = 8, MECHANICS_STATIONARY = 2048, NOT_CONVERGED = 4 };

class NewtonEquations {
 public:
  virtual ~NewtonEquations() = default;

  // ---- set-up ----
  // Row counts of the reservoir, the open wells and the coupled mechanics.
  virtual SystemStructure computeSizes() = 0;
  // Coupling blocks of the wells in a block linear system.
  virtual void createJacobianBlocks(LinearSystem& system) = 0;
  // Tolerances of the checker and change limits of reservoir and wells.
  virtual void readSettings(int maxNewtonIterations) = 0;

  // ---- assembly, called in this order ----
  virtual void checkEconomicLimits() = 0;
  virtual void assembleCellTerms(tanglo::ADVector& residual, std::vector<double>& normalisers) = 0;
  virtual void adaptCells() = 0;
  virtual void assembleFluxes(tanglo::ADVector& residual, std::vector<double>& normalisers, double dt) = 0;
  virtual void assembleWells(tanglo::ADVector& residual, std::vector<double>& normalisers, double dt) = 0;
  virtual void applyReactionTransform(tanglo::ADVector& residual, std::vector<double>& normalisers) = 0;
  virtual void restoreCells() = 0;

  // True when a well moved fluid in the last assembly (a perforation rate
  // that is not zero).
  virtual bool wellsFlow() const { return false; }

  // ---- convergence ----
  // A ConvergenceCode for the assembled residual.
  virtual int testConvergence(const tanglo::ADVector& residual, const std::vector<double>& normalisers) = 0;
  // The reservoir's largest changes of the last update within their limits.
  virtual bool reservoirChangesWithinLimits() = 0;
  virtual bool checkControls() = 0;
  virtual void refreshCellsBelowFullImplicit() = 0;

  // ---- update ----
  // -1 failure, 1 statuses changed, 0 otherwise.
  virtual int updateReservoir(std::span<const double> solution) = 0;
  virtual int updateFacilities(std::span<const double> solution) = 0;
  // Well-node statuses into level 0 (behind the cells).
  virtual void getFacilityStatus(std::vector<std::vector<int>>& statuses) = 0;
  virtual void computeAllCellProperties() = 0;

  // ---- step ----
  // New implicit levels for the step; true when they changed.
  virtual bool assignImplicitLevels() = 0;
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
};

class NewtonSolver : public NonlinearSolver {
 public:
  NewtonSolver(SimulationBlock& block, int index, std::vector<std::vector<int>>& statuses,
               tanglo::ADLevelSet& unknowns, tanglo::StateSnapshot& stepStart, NewtonEquations& equations);
  ~NewtonSolver() override;

  int checkConvergence(double dt) override;
  void readSettings() override;
  void assemble(double dt) override;
  void setupSystem() override;
  void resetSystem() override;
  double maxCFL() override;
  bool iterate(double dt) override;
  void prepareStep() override;
  void afterConvergence(double dt) override;
  bool wellsFlow() const override;
  virtual int testConvergence();
  virtual void afterRestore();
  // Newton iterations on the well equations alone: 1 done or not needed,
  // 0 error, -1 iteration limit reached.
  int facilitySolver(double dt);

  int facilityFailures() const { return m_facilityFailures; }
  double facilityTrigger() const { return m_facilityTrigger; }

 protected:
  void renumberUnknowns();
  // Statuses of both levels from those the unknowns hold.
  void statusesFromUnknowns();

  NewtonEquations& m_equations;
};

}  // namespace kova
