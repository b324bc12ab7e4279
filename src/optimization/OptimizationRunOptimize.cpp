// One optimization of a run mode: the choice of the optimizer by its name,
// the interior-point driver and the report of an optimal solution.
#include <IpIpoptApplication.hpp>

#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/IpoptDriver.hpp"
#include "optimization/NLPsolver.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationRun.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova {

namespace {

enum class Optimizer { Ipopt, Snopt, Nlopt, Gradient };

// The settings' optimizer word (already upper-cased) names the driver.
Optimizer optimizerNamed(const std::string& name) {
  if (name == "IPOPT") return Optimizer::Ipopt;
  if (name == "SNOPT") return Optimizer::Snopt;
  if (name.find("NLOPT") != std::string::npos) return Optimizer::Nlopt;
  if (name.find("GRAD_") != std::string::npos) return Optimizer::Gradient;
  fatal("Error: Unknown optimizer " + name + ". Use SNOPT, IPOPT, NLOPT or GRAD_.\n\n", 1);
}

const std::string kRule(72, '=');

}  // namespace

void OptimizationRun::optimize() {
  // The name is checked before the objectives are built, so that a wrong
  // word ends the run before any set-up work.
  const Optimizer optimizer = optimizerNamed(OptimizationSettings::instance().optimizer);
  const OptimizationSettings& s = OptimizationSettings::instance();
  Objectives objectives(m_simulator, m_problem, s.objectiveNames, s.constraintNames);
  switch (optimizer) {
    case Optimizer::Ipopt: optimizeWithIpopt(objectives); break;
    case Optimizer::Snopt: optimizeWithSnopt(objectives); break;
    case Optimizer::Nlopt: optimizeWithNlopt(objectives); break;
    case Optimizer::Gradient: optimizeWithGradient(objectives); break;
  }
}

void OptimizationRun::optimizeWithIpopt(Objectives& objectives) {
  Logger::instance().channel(0) << "\n" << kRule << "\n" << "       Optimizing using IPOPT ...  \n" << kRule << "\n";
  const Ipopt::SmartPtr<Ipopt::TNLP> problem = new NLPsolver(m_simulator, objectives, m_problem);
  const IpoptOutcome outcome = solveWithIpopt(problem);
  // The run modes compare the final values of successive optimizer runs.
  ControlSpaceReduction::instance().lastOptimalObjective = outcome.objective;
}

void OptimizationRun::reportOptimalSolution(const std::string& label, const std::vector<double>& bestControls,
                                            double bestValue) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  if (s.optimizationType == 1 && s.outputFlag(OutputFlag::Sched)) {
    m_problem.applySolution(bestControls);
    m_problem.writeSchedule("--Optimal solution\n------------------\n");
  }
  LogChannel& out = Logger::instance().channel(0);
  out << "\n" << kRule << "\n" << label;
  out.setFloatFormat(LogChannel::FloatFormat::Scientific, 16);
  out << bestValue << "\n" << kRule << "\n";
}

}  // namespace kova
