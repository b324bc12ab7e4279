#include "adjoint_solvers/SolverStatistics.hpp"

#include <iomanip>
#include <sstream>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

int SolverStatistics::registerTimer(const std::string& name) {
  for (std::size_t i = 0; i < timerNames.size(); ++i)
    if (timerNames[i] == name) return static_cast<int>(timerIds[i]);
  timerNames.push_back(name);
  timerTimes.push_back(0);
  timerIds.push_back(static_cast<std::int64_t>(timerNames.size()));
  return static_cast<int>(timerIds.back());
}

std::size_t SolverStatistics::findID_(int id) const {
  for (std::size_t i = 0; i < timerIds.size(); ++i)
    if (timerIds[i] == id) return i;
  fatal("SolverStatistics::findID_(" + std::to_string(id) + "), find failed\n", 1);
}

void SolverStatistics::start(int id) { startTimer(timerTimes[findID_(id)]); }

void SolverStatistics::stop(int id) { stopTimer(timerTimes[findID_(id)]); }

double SolverStatistics::seconds(int id) const { return timerSeconds(timerTimes[findID_(id)]); }

void SolverStatistics::printTimingReport() const {
  std::ostringstream out;
  out << std::fixed << std::setprecision(2);
  const std::string rule(63, '@');
  out << rule << "\n@@@@@@@@@@@@@@@@@@@@@@@@ Timing report @@@@@@@@@@@@@@@@@@@@@@@@\n" << rule << "\n";
  for (std::size_t i = 0; i < timerNames.size(); ++i)
    out << std::setw(25) << timerNames[i] << std::setw(14) << timerSeconds(timerTimes[i]) << " secs\n";
  out << rule << "\n";
  Logger::instance().channel(3) << out.str();
}

}  // namespace kova
