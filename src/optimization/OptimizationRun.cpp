#include "optimization/OptimizationRun.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/GradientEvaluator.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"
#include "simulator/SimulationBlock.hpp"
#include "simulator/Simulator.hpp"

namespace kova {

namespace {

[[noreturn]] void notAvailable(const std::string& mode) { fatal(mode + " is not available in this build\n", 1); }

}  // namespace

int OptimizationRun::runMode() {
  const OptimizationSettings& s = OptimizationSettings::instance();
  if (s.makeHistory) {
    makeHistory();
  } else if (s.makeSamples) {
    makeSamples();
  } else if (s.maxIterations != 0) {
    runOptimization();
  } else {
    checkConsistency();
  }
  return m_forwardRunFailed || m_consistencyFailed ? 1 : 0;
}

std::string OptimizationRun::runName(const OptimizationSettings& s) {
  // The name needs the first objective: without one there is nothing to optimize.
  if (s.objectiveNames.empty()) fatal("Error: an optimization needs an objective function (OPTFUNC)!\n", 1);
  return "_" + s.objectiveNames.front().substr(0, 4) + "_with_" + s.optimizer + (s.multilevel ? "_ML_" : "_") +
         s.gradientMethod;
}

std::vector<std::int32_t> OptimizationRun::multilevelSteps(std::int32_t numControlSteps) {
  // Levels of 1, 2, 4, ... control steps; the last one, the first power of
  // two not below the count, uses all of them. Formed in integers, so that a
  // power of two never gets a rounded-up extra level.
  std::vector<std::int32_t> levels;
  const std::int32_t n = std::max<std::int32_t>(numControlSteps, 1);
  for (std::int64_t d = 1;; d *= 2) {
    levels.push_back(static_cast<std::int32_t>(std::min<std::int64_t>(d, n)));
    if (d >= n) break;
  }
  return levels;
}

void OptimizationRun::runOptimization() {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.print();
  setOutputFiles(runName(s));
  if (s.multilevel) {
    // The problem was built without controls: each level sets up its grouping
    // of the schedule, optimizes and clears the controls again.
    for (const std::int32_t steps : multilevelSteps(m_problem.numControlSteps)) {
      m_problem.setupControls(steps);
      optimize();
      m_problem.reset();
    }
  } else if (Regularization::instance().damping) {
    runDamping(0);
  } else if (ControlSpaceReduction::instance().multiscale && s.optimizer.find("GRAD_") == std::string::npos) {
    runMpe();
  } else if (Regularization::instance().dataWeighing) {
    runDataWeighing();
  } else {
    optimize();
  }
}

void OptimizationRun::setOutputFiles(const std::string& runName) {
  OptimizationSettings& s = OptimizationSettings::instance();
  Logger& logger = Logger::instance();
  // Every region carries the name too, so that a region switch keeps the
  // files of the run.
  m_data.solverControl.output.outputPrefix += runName;
  for (auto& region : m_data.inputRegions) region->solverControl.output.outputPrefix += runName;
  logger.setBaseName(m_data.solverControl.output.outputPrefix);
  const std::string base = logger.baseName();
  if (s.outputFlag(OutputFlag::RunLog)) {
    logger.openLog(base + ".sim.log", true, m_data.logFolder);
  } else {
    logger.setFileVerbosity(0);
    logger.openLog("", true, m_data.logFolder);
  }
  s.controlsFileName = base + ".opt.pars";
  s.varsFileName = base + ".vars.h5";
  s.printFileName = base + ".opt.prnt";
  s.runBaseName = base;
  if (s.outputFlag(OutputFlag::ObjHist)) std::ofstream(base + ".obj_hist.dat", std::ios::trunc);
  if (s.outputFlag(OutputFlag::ObjHistPh)) std::ofstream(base + ".obj_hist_ph.dat", std::ios::trunc);
}

void OptimizationRun::checkConsistency() {
  OptimizationSettings& s = OptimizationSettings::instance();
  if (s.checkGradient) s.checkKind = std::min(s.checkKind, s.maxSimulations);
  LogChannel& out = Logger::instance().channel(0);
  out << "\nConsistency check started..." << "\n" << std::string(41, '-') << "\n";
  s.print();
  setOutputFiles("_gradient_with_" + s.gradientMethod);
  if (ControlSpaceReduction::instance().multiscale) prepareMpe();
  s.noFunctionals = s.objectiveNames.empty() && s.constraintNames.empty();
  if (m_problem.simulate() == 0) {
    Logger::instance().channel(0) << "Simulation failed to converge. Exiting consistency check...\n";
    m_forwardRunFailed = true;
    return;
  }
  const std::vector<std::string> none;
  auto makeEvaluator = [&](Objectives& objectives) {
    return m_evaluatorFactory ? m_evaluatorFactory(objectives)
                              : std::make_unique<GradientEvaluator>(m_simulator, &objectives, m_problem,
                                                                    s.gradientMethod);
  };
  if (s.noFunctionals) {
    // The derivative norms come from replaying the steps on the coupled
    // block; the two blocks of the sequential scheme have none to replay.
    const auto& blocks = m_simulator.blocks();
    if (blocks.size() != 1 || blocks[0]->kind != SimulationBlock::FLOW_TRANSPORT) {
      Logger::instance().channel(0) << "The derivative-norm check needs the coupled FLOW_TRANSPORT block; the "
                                       "sequential scheme (SEQ) of this deck has none: check skipped.\n";
      return;
    }
    Objectives objectives(m_simulator, m_problem, none, none);
    s.checkPerturbationMin = s.checkPerturbationMax = 0.0;
    makeEvaluator(objectives)->checkDerivativeNorms();
    return;
  }
  Objectives objectives(m_simulator, m_problem, s.objectiveNames, s.constraintNames);
  const std::unique_ptr<GradientEvaluator> evaluator = makeEvaluator(objectives);
  if (s.optimizationType == 1) objectives.initializeConstraintSlacks();
  std::vector<double> reduced;
  m_problem.getControls(reduced, true);
  std::vector<double> gradient(static_cast<std::size_t>(objectives.gradientRows) * reduced.size(), 0.0);
  if (!s.checkGradient) {
    if (s.outputFlag(OutputFlag::Grad)) evaluator->evaluate(gradient, true);
    if (s.outputFlag(OutputFlag::ObjDetails)) {
      std::vector<double> values;
      objectives.evaluateObjectives(values);
    }
    return;
  }
  if (s.checkKind == 0) {
    std::vector<double> values;
    objectives.evaluateObjectives(values);
    if (s.hasConstraints) objectives.evaluateConstraints(values);
    // A failed derivative test makes the run's status non-zero.
    if (!evaluator->checkDerivativeNorms()) m_consistencyFailed = true;
    return;
  }
  // A gradient that could not be computed has nothing to be checked against.
  if (evaluator->evaluate(gradient, true) == 0) {
    Logger::instance().channel(0) << "Error: the gradient could not be computed.\nCONSISTENCY TEST FAILED\n";
    m_consistencyFailed = true;
    return;
  }
  if (s.checkPerturbationMin == 0.0) return;
  const bool passed = s.checkKind == 1 ? evaluator->checkDirectionalDerivative(gradient)
                                       : evaluator->checkComponentwise(gradient);
  // The reports are written; a failed test makes the run's status non-zero.
  if (!passed) m_consistencyFailed = true;
}

}  // namespace kova
