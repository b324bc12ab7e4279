#pragma once
// Record of where a forward run stands in time. Each simulator advances its
// own clock after each converged step; the run statistics, the writers and
// the restart records read it.
#include <cstdint>

namespace kova {

struct SimulationClock {
  double time = 0.0;             // simulation time at the start of the current step [days]
  double dt = 0.0;               // current time-step length [days]
  double dtMultiplier = 0.0;     // largest growth factor allowed for the next step
  double regionTime = 0.0;       // time elapsed in the current input region [days]
  double timeSinceReport = 0.0;  // time since the last report time of the region [days]
  int32_t reportIndex = 0;       // report times of the current region already passed

  // The program's own clock, created on first use (the optimization layer
  // builds its simulator on it). Defined here so every library that reads
  // the clock can do so without linking the simulator.
  static SimulationClock& instance() {
    static SimulationClock clock;
    return clock;
  }
  // Back to time 0 (for tests and a fresh run).
  void reset() { *this = SimulationClock{}; }
};

// The report position kept with a restart record: the report index and the
// region time of the clock when the record was written.
struct ReportPosition {
  int32_t reportIndex = 0;
  double regionTime = 0.0;
};

}  // namespace kova
