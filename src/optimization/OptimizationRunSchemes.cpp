// The damping and multiscale (MPE) schemes of the optimization mode: repeated
// short optimizer runs around the damping schedule or around a grouping of
// the controls rebuilt from a fresh gradient before every pass.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/GradientEvaluator.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationRun.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"

namespace kova {

std::int32_t OptimizationRun::SchemeBudget::afterPass(std::int32_t gradients, std::int32_t simulations) {
  // A pass whose first simulation failed counts nothing (never less), and
  // makes the next pass no more likely to run: the scheme stops.
  gradientTotal += std::max(0, gradients - 1);
  simulationTotal += std::max(0, simulations - 1);
  if (simulations <= 0) return kNoSimulation;
  if (gradientTotal >= maxGradients) return kGradientBudget;
  if (simulationTotal >= maxSimulations) return kSimulationBudget;
  return kContinue;
}

OptimizationRun::DampingStop OptimizationRun::dampingDecision(std::int32_t runs, std::int32_t simulations,
                                                              double bound) {
  const Regularization& r = Regularization::instance();
  const std::int32_t frequency = r.dampingFrequency;
  const auto estimate = static_cast<std::int32_t>(std::ceil(0.25 * static_cast<double>(frequency * runs))) + simulations;
  if (estimate > r.maxDampingSimulations) return {DampingStop::Budget, estimate};
  if (r.dampingFactor == 1.0) return {DampingStop::Undamped, estimate};
  // A NaN mismatch never continues the loop.
  if (r.normalizedObjective > bound) return {DampingStop::Continue, estimate};
  return {DampingStop::Bound, estimate};
}

void OptimizationRun::runDamping(unsigned sample) {
  OptimizationSettings& s = OptimizationSettings::instance();
  Regularization& r = Regularization::instance();
  const std::string logName = s.runBaseName + ".damp.dat";
  // No measurement count: an infinite bound, so only the budget or the
  // damping factor continues the loop.
  const double bound = 1.0 + 5.0 * std::sqrt(2.0 / static_cast<double>(r.measurementCount));
  s.maxIterations = r.dampingFrequency + 1;
  s.simulationCount = 0;
  DampingStop stop;
  for (std::int32_t i = 0;;) {
    s.gradientCount = 0;
    {
      std::ofstream file(logName, i == 0 && sample == 0 ? std::ios::trunc : std::ios::app);
      if (i == 0) file << "========================= " << "Sample #" << sample + 1 << " =========================" << "\n";
      file << "========================= " << "OPT run #" << i + 1 << " =========================" << "\n";
    }
    optimize();
    ++i;
    stop = dampingDecision(i, s.simulationCount, bound);
    if (stop.reason != DampingStop::Continue) break;
  }
  s.maxIterations -= 1;
  if (stop.reason == DampingStop::Undamped) {
    std::ofstream(logName, std::ios::app) << "========================= damp_F = 1.0 =========================\n";
    s.gradientCount = 0;
    s.maxIterations = 100000;
    s.maxSimulations = r.maxDampingSimulations;
    optimize();
  }
  std::ofstream file(logName, std::ios::app);
  file << "========================= OPT finished =========================\n";
  if (stop.reason == DampingStop::Budget) {
    file << "Total number of functional & gradient evaluations " << stop.estimate << " exceeded the maximum number ("
         << r.maxDampingSimulations << ")\n\n";
  } else if (stop.reason == DampingStop::Undamped && s.simulationCount > r.maxDampingSimulations) {
    file << "Total number of functional evaluations " << s.simulationCount << " exceeded the maximum number ("
         << r.maxDampingSimulations << ")\n\n";
  } else {
    file << "Normalized objective is smaller than the specified bound " << bound << "\n\n";
  }
}

void OptimizationRun::runMpe() {
  OptimizationSettings& s = OptimizationSettings::instance();
  ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  SchemeBudget budget{s.maxIterations, s.maxSimulations};
  std::int32_t reason = SchemeBudget::kContinue;
  double previous = std::numeric_limits<double>::quiet_NaN();
  for (std::int32_t pass = 1;; ++pass) {
    s.simulationCount = 0;
    s.gradientCount = 0;
    s.maxIterations = std::min(budget.maxGradients - budget.gradientTotal, reduction.mpeFrequency);
    s.maxSimulations = budget.maxSimulations - budget.simulationTotal;
    m_problem.applyHistoryMatchingControls("control");
    prepareMpe();
    optimize();
    reason = budget.afterPass(s.gradientCount, s.simulationCount);
    if (pass > 1 && previous == reduction.lastOptimalObjective) {
      reason = SchemeBudget::kNoProgress;
      break;
    }
    if (reason != SchemeBudget::kContinue) break;
    previous = reduction.lastOptimalObjective;
  }
  LogChannel& out = Logger::instance().channel(0);
  out << "-- MPE finished:" << "\n";
  if (reason == SchemeBudget::kNoProgress) {
    out << "Finished with inability to reduce objective function beyond " << reduction.lastOptimalObjective
        << " value\n";
  } else if (reason == SchemeBudget::kGradientBudget) {
    out << "Total number of gradient evaluations " << budget.gradientTotal << " reached the maximum number ("
        << budget.maxGradients << ")\n";
  } else if (reason == SchemeBudget::kSimulationBudget) {
    out << "Total number of objective function evaluations " << budget.simulationTotal
        << " reached the maximum number (" << budget.maxSimulations << ")\n";
  } else {
    out << "The last pass could not simulate its starting point\n";
  }
  out << std::flush;
}

void OptimizationRun::prepareMpe() {
  const OptimizationSettings& s = OptimizationSettings::instance();
  ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  // Checked before the simulation is spent.
  if (reduction.mpeScheme != "GRAD" && reduction.mpeScheme != "GRAD_SPATIAL")
    fatal("Error: unknown method " + reduction.mpeScheme + " for multiscale control space reduction!\n\n", 1);
  Objectives objectives(m_simulator, m_problem, s.objectiveNames, s.constraintNames);
  const auto n = static_cast<std::size_t>(std::max(m_problem.numControlValues, 0));
  std::vector<double> g(n, 0.0);
  // Its convergence does not matter: the gradient is taken where the run ended.
  m_problem.simulate();
  if (reduction.dataPca) {
    std::vector<double> values;
    objectives.evaluateObjectives(values);
  }
  {
    const std::unique_ptr<GradientEvaluator> evaluator =
        m_evaluatorFactory ? m_evaluatorFactory(objectives)
                           : std::make_unique<GradientEvaluator>(m_simulator, &objectives, m_problem, "WITH_AD");
    evaluator->evaluate(g, false);
  }
  g.resize(n);
  applyMpeCutoffs(g, reduction.mpePositiveCut, reduction.mpeNegativeCut);
  if (reduction.mpeScheme == "GRAD")
    reduction.buildMpeMapByGradient(static_cast<std::int32_t>(n), g.data());
  else
    reduction.buildMpeMapBySpatialGradient(g);
  reduction.setControlNames("mpe");
}

void OptimizationRun::applyMpeCutoffs(std::vector<double>& g, double positiveCut, double negativeCut) {
  if (g.empty()) return;
  const double gmin = *std::min_element(g.begin(), g.end());
  const double gmax = *std::max_element(g.begin(), g.end());
  for (double& gi : g) {
    if (gi > 0.0 && gmax * positiveCut > gi) gi = 0.0;
    if (gi < 0.0 && gmin * negativeCut > std::abs(gi)) gi = 0.0;
  }
}

}  // namespace kova
