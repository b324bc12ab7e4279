#include "common/Statistics.hpp"

#include <cmath>
#include <iomanip>
#include <string>

#include "common/Logger.hpp"

namespace kova {

namespace {
const std::string kLine90(90, '-');
const char* const kSummaryDashes = "-----------------------------------------\n";
const char* const kTimerDashes = "----------------------------------------------\n";

LogChannel& currentChannel() {
  Logger& log = Logger::instance();
  return log.channel(log.fileMessageLevel(), log.consoleMessageLevel());
}
}  // namespace

int percentShare(double seconds, double total) {
  const double share = seconds * 100.0 / total + 0.5;
  if (!std::isfinite(share) || share >= 2147483647.0 || share <= -2147483648.0) return 0;
  return static_cast<int>(share);
}

Statistics::Statistics() { captureTimerFrequency(); }

Statistics& Statistics::instance() {
  static Statistics statistics;
  return statistics;
}

void Statistics::reset() { static_cast<StatisticsCounters&>(*this) = StatisticsCounters{}; }

void Statistics::clear() {
  m_timers.clear();
  m_totalTimer = nullptr;
  reset();
}

void Statistics::resetIteration() {
  newtonIteration = 0;
  lastLinearIterations = 0;
  stepLinearIterations = 0;
  Logger::instance().channel(2) << kLine90 << std::endl;
}

void Statistics::printIteration(bool withEquilibrium) {
  LogChannel& ch = Logger::instance().channel(2);
  ch.setFloatFormat(LogChannel::FloatFormat::Scientific, 4);
  ch << "#" << std::setw(2) << newtonIteration;
  ch << ", TR(" << std::setw(4) << transportLocation[0] << ", " << transportLocation[1] << ") = " << std::setw(10)
     << transportResidual;
  ch << ", FG(" << std::setw(4) << fugacityLocation[0] << ", " << fugacityLocation[1] << ") = " << std::setw(10)
     << fugacityResidual;
  ch << ", W(" << std::setw(2) << wellLocation[0] << ", " << std::setw(4) << wellLocation[1] << ") = "
     << std::setw(10) << wellResidual;
  if (withEquilibrium) {
    ch << ", ER(" << std::setw(2) << equilibriumLocation[0] << ", " << std::setw(4) << equilibriumLocation[1]
       << ") = " << std::setw(10) << equilibriumResidual;
  }
  ch << " " << std::setw(3) << lastLinearIterations << std::endl;
  ch.setFloatFormat(LogChannel::FloatFormat::Fixed, 6);
}

void Statistics::printStep(double stepLength, double stepStart) {
  Logger& log = Logger::instance();
  log.channel(1).setFloatFormat(LogChannel::FloatFormat::Fixed, 3);
  log.channel(2) << kLine90 << std::endl;
  LogChannel& ch = log.channel(1);
  ch << "%% T = " << std::setw(9) << (stepStart + stepLength) << ", DT = " << std::setw(7) << stepLength
     << ", NI = " << std::setw(3) << newtonIteration << ", LI = " << std::setw(5) << stepLinearIterations
     << ", CFL = " << std::setw(5) << stepCfl << std::endl;
}

void Statistics::printSequentialStep() {
  Logger& log = Logger::instance();
  LogChannel& ch = log.channel(1);
  ch.setFloatFormat(LogChannel::FloatFormat::Fixed, 3);
  ch << "SEQUENTIAL METHOD\n";
  ch << "  SEQ SI = " << std::setw(5) << sequentialIterations << ", SEQ NI = " << std::setw(5) << newtonIteration
     << ", SEQ LI = " << std::setw(5) << stepLinearIterations << std::endl;
  log.channel(2) << kLine90 << std::endl;
}

void Statistics::printSummary() {
  LogChannel& ch = currentChannel();
  ch << "\n" << kSummaryDashes << "               Statistics\n" << kSummaryDashes;
  ch << "Number of timesteps performed  : " << std::setw(7) << stepsPerformed << "\n";
  ch << "Total Newton iterations        : " << std::setw(7) << totalNewtonIterations << "\n";
  ch << "Total linear solver iterations : " << std::setw(7) << totalLinearIterations << "\n";
  ch << "Number of timesteps wasted     : " << std::setw(7) << stepsWasted << "\n";
  ch << "Wasted Newton iterations       : " << std::setw(7) << wastedNewtonIterations << "\n";
  ch << "Wasted linear solver iterations: " << std::setw(7) << wastedLinearIterations << "\n";
  ch << kSummaryDashes;
  const double averageCfl = cflSum / static_cast<double>(stepsPerformed);
  ch << "MaxCFL averaged by timesteps = " << std::setprecision(3) << std::setw(9) << averageCfl << "\n";
  ch << kSummaryDashes << "\n";
}

void Statistics::printTotals(bool bypass, bool isCSAT) {
  LogChannel& ch = currentChannel();
  ch.setFloatFormat(LogChannel::FloatFormat::Fixed, 1);
  const double seconds = m_totalTimer != nullptr ? timerSeconds(*m_totalTimer) : 0.0;
  ch << "Totals: " << seconds << ", " << stepsPerformed << "(" << stepsWasted << "), " << totalNewtonIterations
     << "(" << wastedNewtonIterations << "), " << totalLinearIterations << "(" << wastedLinearIterations << "), "
     << equilibriumIterations << ", " << flashCounterA << ", " << flashCounterB << std::endl;
  if (bypass) {
    ch << "\n\nstatistics for by-pass:" << "\nNumber of using previous K: " << usingPreviousK
       << "\nNumber of total stability: " << totalStability
       << "\nNumber of bypassed total stability: " << bypassedTotalStability << "\n\n";
  }
  if (isCSAT) {
    ch << "\n\nNumber of CSAT Tie-Lines: " << csatTieLines << "\nNumber of CSAT Tie-Simplexes: " << csatTieSimplexes
       << "\nNumber of CSAT Supporting pts: " << csatSupportingPoints
       << "\nNumber of CSAT Computed Phase Statuses: " << csatComputedPhaseStatuses
       << "\nNumber of CSAT Precise Checks: " << csatPreciseChecks << "\nNumber of Phase Change: " << phaseChanges
       << "\nNumber of CSAT Out of Bounds: " << csatOutOfBounds
       << "\nNumber of diff amg. supp. pts: " << diffAmgSupportingPoints
       << "\nNumber of diff amg. PT: " << diffAmgPoints << "\n";
  }
  ch << "\n";
}

TimerTicks* Statistics::getTimer(const char* name) {
  TimerTicks* counter = m_timers.find(name);
  if (counter == nullptr) Logger::instance().channel(2) << "WARNING: NULL is returned in Statistics::getTimer()!\n";
  return counter;
}

void Statistics::setTotalTimer(TimerTicks& counter) {
  m_totalTimer = &counter;
  counter = 0;
}

void Statistics::printTimers() {
  if (m_totalTimer == nullptr) return;
  const double total = timerSeconds(*m_totalTimer);
  LogChannel& ch = currentChannel();
  ch << kTimerDashes;
  ch << " Total simulation time: " << std::setprecision(4) << std::setw(12) << total << " seconds\n";
  ch << kTimerDashes;
  for (const TimerRegistry::Entry& entry : m_timers.entries()) {
    const double seconds = timerSeconds(*entry.counter);
    ch << "  " << std::left << std::setw(20) << entry.name << std::right << " : " << std::setw(10) << seconds
       << " [" << std::setw(3) << percentShare(seconds, total) << "%]" << std::endl;
  }
  ch << kTimerDashes;
}

}  // namespace kova
