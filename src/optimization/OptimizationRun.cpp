#include "optimization/OptimizationRun.hpp"

#include <algorithm>
#include <fstream>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"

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
  return m_forwardRunFailed ? 1 : 0;
}

void OptimizationRun::makeHistory() { notAvailable("The history mode (MAKEHIST, MAKENOISE)"); }

void OptimizationRun::makeSamples() { notAvailable("The samples mode (MAKESMPL)"); }

void OptimizationRun::runOptimization() { notAvailable("The optimization mode (OPTDIMS)"); }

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
  if (ControlSpaceReduction::instance().multiscale) notAvailable("The multiscale parameter estimation (MPE)");
  s.noFunctionals = s.objectiveNames.empty() && s.constraintNames.empty();
  if (m_problem.simulate() == 0) {
    Logger::instance().channel(0) << "Simulation failed to converge. Exiting consistency check...\n";
    m_forwardRunFailed = true;
    return;
  }
  // The objectives, the gradient evaluator and the consistency tests are not
  // part of this build: the forward run and its results are what this mode gives.
  Logger::instance().channel(0) << "Gradient checks are not available in this build\n";
}

}  // namespace kova
