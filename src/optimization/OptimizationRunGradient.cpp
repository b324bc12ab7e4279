// One optimization by the program's own gradient optimizers (steepest descent
// and conjugate gradients) on the run's optimizer-facing problem.
#include <functional>

#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/GradientOptimizer.hpp"
#include "optimization/NLPsolver.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationRun.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova {

void OptimizationRun::optimizeWithGradient(Objectives& objectives) {
  OptimizationSettings& s = OptimizationSettings::instance();
  const ActiveSolverHold hold(m_simulator, objectives, m_problem);
  // With MPE every iteration starts from a grouping of its own gradient.
  std::function<void()> regroup;
  if (ControlSpaceReduction::instance().multiscale) {
    regroup = [this] {
      m_problem.applyHistoryMatchingControls("control");
      prepareMpe();
    };
  }
  const GradientOutcome outcome = solveWithGradient(hold.solver(), s.optimizer, std::move(regroup));
  // The run modes compare the final values of successive optimizer runs.
  ControlSpaceReduction::instance().lastOptimalObjective = outcome.objective;
}

}  // namespace kova
