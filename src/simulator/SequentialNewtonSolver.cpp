/*
 * Prepares the Newton solvers of the sequential blocks for a solve, choosing by the outcome of the
 * last one between the start-of-step snapshot and the values now in the unknowns.
 */
#include "simulator/SequentialNewtonSolver.hpp"

#include "input/SimulationData.hpp"
#include "reservoir/VariableTables.hpp"

namespace kova {

void SequentialNewtonSolver::prepareStep() {
  // The flag starts at 1, so a first solve keeps its unknowns. Implicit levels are assigned anew
  // only on that path; a changed assignment alters the matrix structure, which the linear system
  // must be told.
  if (m_converged == 0) {
    restoreSnapshot(m_stepStart, m_unknowns);
    afterRestore();
  } else if (m_equations.assignImplicitLevels()) {
    markLinearStructureChanged(true);
  }
  m_equations.dampingSwitch() = false;
  m_equations.dampingFactor() = 1.0;
  m_stationaryCount = 0;
  m_facilityTrigger = m_run.data.solverControl.facility.epsToUseFacilitySolver;
}

FlowNewtonSolver::FlowNewtonSolver(const RunObjects& run, SimulationBlock& block, int index,
                                   std::vector<std::vector<int>>& statuses, tanglo::ADLevelSet& unknowns,
                                   tanglo::StateSnapshot& stepStart, NewtonEquations& equations)
    : SequentialNewtonSolver(run, block, index, statuses, unknowns, stepStart, equations) {
  // The region's settings once more, as the flow step's solver always has.
  NewtonSolver::readSettings();
}

}  // namespace kova
