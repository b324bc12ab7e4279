#pragma once
// Tick-counter timers and the registry of named timers.
//
// A timer is a plain 64-bit tick counter owned by whoever measures. Starting
// subtracts the current performance-counter reading and stopping adds it, so
// after a stop the counter holds the accumulated ticks of every start-stop
// pair since it was zeroed (between a start and a stop it is meaningless).
#include <cstdint>
#include <vector>

namespace kova {

using TimerTicks = std::int64_t;

// counter := counter - now
void startTimer(TimerTicks& counter);
// counter := counter + now
void stopTimer(TimerTicks& counter);
// One reading of the clock is added to running and subtracted from next, so
// time passes from one timer to the other without a gap.
void switchTimer(TimerTicks& running, TimerTicks& next);
// Reads the performance-counter frequency (ticks per second).
void captureTimerFrequency();
// Frequency captured last (the platform's frequency if never captured).
double timerFrequency();
// The counter converted to seconds with the captured frequency.
double timerSeconds(TimerTicks counter);

// Ordered list of (counter, name). Names are C strings that must outlive the
// registry (callers pass string literals); counters must stay alive while
// registered.
class TimerRegistry {
 public:
  struct Entry {
    TimerTicks* counter;
    const char* name;
  };

  // Rebinds an entry of the same name to this counter, or appends one; the
  // counter is zeroed either way.
  void registerTimer(TimerTicks& counter, const char* name);
  // The counter registered under name, or nullptr.
  TimerTicks* find(const char* name) const;
  void clear() { m_entries.clear(); }
  const std::vector<Entry>& entries() const { return m_entries; }

 private:
  std::vector<Entry> m_entries;
};

}  // namespace kova
