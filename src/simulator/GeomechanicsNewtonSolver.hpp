#pragma once
// The Newton solver of the GEOMECHANICS block of the sequential scheme: the
// mechanics equations alone, at the pore pressure and temperature the flow
// block handed over (constants here), judged on the relative residual norm
// sqrt(sum R^2) / sqrt(sum N^2) (N: the rows' load scale; the plain norm when
// every scale is zero) against the FACILITY tolerance eps_well.
//
// The step start (the displacements) is captured at the first sequential
// iteration of a step that follows a converged one, and put back at the
// first iteration of a retry.
#include <optional>

#include "simulator/NonlinearSolver.hpp"

namespace kova {

class MechanicsEquations;
class NonlinearFormulation;

class GeomechanicsNewtonSolver : public NonlinearSolver {
 public:
  // formulation: block 0's (its damping switch and factor); both outlive
  // the solver.
  GeomechanicsNewtonSolver(const RunObjects& run, SimulationBlock& block, int index,
                           std::vector<std::vector<int>>& statuses, tanglo::ADLevelSet& unknowns,
                           tanglo::StateSnapshot& stepStart, NonlinearFormulation* formulation,
                           MechanicsEquations& mechanics);
  ~GeomechanicsNewtonSolver() override;

  int checkConvergence(double dt) override;
  void assemble(double dt) override;
  // The mechanics rows alone (offset 0), 3 per node.
  void setupSystem() override;
  void resetSystem() override;
  double maxCFL() override { return 0.0; }
  std::optional<StepFailure> iterate(double dt) override;
  void prepareStep() override;
  void afterConvergence(double) override {}

  // The relative residual norm of the last test.
  double lastResidualRatio() const { return m_ratio; }

 protected:
  // Every solve makes at least one Newton iteration: the relative test
  // against the load scale passes the old displacements after a small
  // pressure change, which the sequential iterations would then carry on
  // from step to step without the mechanics ever answering it.
  bool forcesFirstIteration() const override { return true; }

 private:
  NonlinearFormulation* m_formulation;
  MechanicsEquations& m_mechanics;
  bool m_localDamping = false;  // without a formulation
  double m_localFactor = 1.0;
  double m_ratio = 0.0;
};

}  // namespace kova
