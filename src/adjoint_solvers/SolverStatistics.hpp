#pragma once
// Named timers of the adjoint solver library: its solvers time their phases
// (set-up, factorization, solve) under names and the holder prints a timing
// report after each transposed solve.
//
//   const int id = statistics.registerTimer("Schur setup");
//   statistics.start(id); ...; statistics.stop(id);
//   statistics.printTimingReport();
//
// The object is owned by whoever builds the library's solvers and handed to
// them by reference. Registering a name already known gives that timer back
// (its total keeps growing), so repeated gradients do not add timers. Ids
// count from 1; an unknown id ends the run (status 1).
#include <cstdint>
#include <string>
#include <vector>

#include "common/Timer.hpp"

namespace kova {

class SolverStatistics {
 public:
  int registerTimer(const std::string& name);
  void start(int id);
  void stop(int id);
  // Accumulated seconds of a timer (between its start and stop meaningless).
  double seconds(int id) const;
  std::size_t timerCount() const { return timerNames.size(); }
  // The report, one line per timer in registration order, to the log at
  // level 3.
  void printTimingReport() const;

  std::vector<std::string> timerNames;
  std::vector<TimerTicks> timerTimes;
  std::vector<std::int64_t> timerIds;

 private:
  std::size_t findID_(int id) const;
};

}  // namespace kova
