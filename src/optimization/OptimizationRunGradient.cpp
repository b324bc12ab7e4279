// One optimization by the program's own gradient optimizers (steepest descent
// and conjugate gradients) on the run's optimizer-facing problem.
#include "common/Fatal.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/GradientOptimizer.hpp"
#include "optimization/NLPsolver.hpp"
#include "optimization/OptimizationRun.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova {

void OptimizationRun::optimizeWithGradient(Objectives& objectives) {
  OptimizationSettings& s = OptimizationSettings::instance();
  // Each iteration would rebuild the multiscale map (prepareMpe).
  if (ControlSpaceReduction::instance().multiscale)
    fatal("The multiscale parameter estimation (MPE) inside the GRAD_ optimizers is not available in this build\n",
          1);
  const ActiveSolverHold hold(m_simulator, objectives, m_problem);
  const GradientOutcome outcome = solveWithGradient(hold.solver(), s.optimizer);
  // The run modes compare the final values of successive optimizer runs.
  ControlSpaceReduction::instance().lastOptimalObjective = outcome.objective;
}

}  // namespace kova
