#include "optimization/OptimizationSettings.hpp"

#include <iomanip>
#include <sstream>
#include <string>

#include "common/Logger.hpp"
#include "common/Statistics.hpp"

namespace kova {

OptimizationSettings& OptimizationSettings::instance() {
  static OptimizationSettings settings;
  return settings;
}

void OptimizationSettings::reset() { *this = OptimizationSettings(); }

void OptimizationSettings::print() const {
  Logger& log = Logger::instance();
  const std::string equals(66, '=');
  log.channel(1) << "Optimizer                   = " << optimizer << std::endl;
  log.channel(2) << "Perturbation used in tests  = " << checkPerturbationMin << std::endl;
  log.channel(2) << "Gradient evaluation with    = " << gradientMethod << std::endl;
  log.channel(1) << "Linear solver for adjoints  = " << adjointSolver << std::endl;
  log.channel(1) << equals << std::endl;
  for (std::size_t i = 0; i < objectiveNames.size(); ++i) {
    LogChannel& ch = log.channel(1);
    ch << std::left << std::setfill(' ') << std::setw(38) << "Objective name " << " = " << objectiveNames[i]
       << std::endl;
    const std::size_t terms = i < termQuantities.size() ? termQuantities[i].size() : 0;
    const bool hasDiscounts = i < termDiscounts.size();
    for (std::size_t t = 0; t < terms; ++t) {
      ch << std::left << std::setw(8) << termQuantities[i][t];
      ch << std::setw(12) << (termInjection[i][t] ? " injection " : " production ");
      ch << std::setw(18) << (" price @ " + termLocations[i][t]);
      ch << std::right << std::setw(5) << " = ";
      ch << std::left << std::setw(10) << termWeights[i][t];
      if (hasDiscounts && t < termDiscounts[i].size() && termDiscounts[i][t] != 0.0) {
        ch << " discount " << termDiscounts[i][t];
      }
      ch << std::right << std::endl;
    }
  }
  if (!constraintNames.empty()) {
    LogChannel& ch = log.channel(1);
    ch << std::string(66, '-') << std::endl;
    for (const std::string& name : constraintNames) {
      ch << std::left << std::setw(38) << "Constraint name " << std::right << " = " << name << std::endl;
    }
  }
  log.channel(2) << "Objective Scaling Factor    = " << objectiveScaling << std::endl;
  log.channel(1) << std::right << equals << "\n" << std::endl;
}

void OptimizationSettings::printGradientTimings() const {
  struct Line {
    const char* label;
    TimerTicks ticks;
  };
  const Line lines[] = {{"  Initialize: ", initializeGradientTimer},
                        {"  Assemble Jacobian: ", assembleJacobianTimer},
                        {"  Setup adjoint system: ", setupAdjointTimer},
                        {"  Solve adjoint system: ", solveAdjointTimer},
                        {"  Assemble gradient: ", assembleGradientTimer}};
  double total = 0.0;
  for (const Line& line : lines) total += timerSeconds(line.ticks);
  const char* const dashes = "---------------------------------------------------\n";
  std::ostringstream text;
  text << std::fixed << std::setprecision(4);
  text << dashes << " Gradient computation time: " << total << " seconds\n" << dashes;
  for (const Line& line : lines) {
    const double seconds = timerSeconds(line.ticks);
    text << std::right << std::setw(24) << line.label << std::left << std::setw(15) << seconds << "[" << std::right
         << std::setw(3) << percentShare(seconds, total) << "%]\n";
  }
  text << dashes;
  Logger::instance().channel(1) << text.str() << std::endl;
}

}  // namespace kova
