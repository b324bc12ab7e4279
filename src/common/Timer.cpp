#include "common/Timer.hpp"

#include <cstring>

#include "platform/Ticks.hpp"

namespace kova {

namespace {
double& frequencyStore() {
  static double frequency = static_cast<double>(platform::performanceFrequency());
  return frequency;
}
}  // namespace

void startTimer(TimerTicks& counter) { counter -= platform::performanceCounter(); }

void stopTimer(TimerTicks& counter) { counter += platform::performanceCounter(); }

void switchTimer(TimerTicks& running, TimerTicks& next) {
  const TimerTicks now = platform::performanceCounter();
  running += now;
  next -= now;
}

void captureTimerFrequency() { frequencyStore() = static_cast<double>(platform::performanceFrequency()); }

double timerFrequency() { return frequencyStore(); }

double timerSeconds(TimerTicks counter) { return static_cast<double>(counter) / frequencyStore(); }

void TimerRegistry::registerTimer(TimerTicks& counter, const char* name) {
  for (Entry& entry : m_entries) {
    if (std::strcmp(entry.name, name) == 0) {
      entry.counter = &counter;
      counter = 0;
      return;
    }
  }
  m_entries.push_back(Entry{&counter, name});
  counter = 0;
}

TimerTicks* TimerRegistry::find(const char* name) const {
  for (const Entry& entry : m_entries) {
    if (std::strcmp(entry.name, name) == 0) return entry.counter;
  }
  return nullptr;
}

}  // namespace kova
