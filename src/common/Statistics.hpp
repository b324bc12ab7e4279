#pragma once
// Process-wide record of what the simulations have done: converged and wasted
// time steps, Newton and linear iterations, CFL numbers, the largest residuals
// of the last Newton iteration with their locations, flash and tabulation
// counters, and the registry of named timers. The simulator, the nonlinear
// solver, the convergence checks and the phase-equilibrium code write the
// members directly; this class owns the resets and the printed progress lines.
#include <cstdint>

#include "common/Timer.hpp"

namespace kova {

// The zeroable part of the record (everything except the timer registry).
struct StatisticsCounters {
  double stepCfl = 0.0;                  // largest CFL number of the last Newton solve
  double cflSum = 0.0;                   // step CFL summed over all Newton solves
  double transportResidual = 0.0;        // largest mass-balance residual of the last iteration
  double fugacityResidual = 0.0;         // largest fugacity residual
  double furtherResidual = 0.0;          // a further residual maximum (not printed)
  double wellResidual = 0.0;             // largest well residual
  double equilibriumResidual = 0.0;      // largest equilibrium-reaction residual
  double phaseConstraintResidual = 0.0;  // not printed
  double solidResidual = 0.0;            // not printed
  std::int32_t stepsPerformed = 0;       // converged steps (also the current step number)
  std::int32_t stepsWasted = 0;          // failed (repeated) steps
  std::int32_t sequentialIterations = 0;
  std::int32_t newtonIteration = 0;      // Newton iterations of the current solve
  std::int32_t totalNewtonIterations = 0;
  std::int32_t wastedNewtonIterations = 0;
  std::int32_t lastLinearIterations = 0;
  std::int32_t stepLinearIterations = 0;
  std::int32_t totalLinearIterations = 0;
  std::int32_t wastedLinearIterations = 0;
  std::int32_t transportLocation[2] = {0, 0};        // cell, component
  std::int32_t fugacityLocation[2] = {0, 0};         // cell, component
  std::int32_t wellLocation[2] = {0, 0};             // well, equation
  std::int32_t phaseConstraintLocation[2] = {0, 0};  // cell, phase (not printed)
  std::int32_t equilibriumLocation[2] = {0, 0};      // cell, reaction
  std::int32_t solidLocation[2] = {0, 0};            // cell, solid (not printed)
  // Flash iterations: successive substitution counts 0.7, Newton 1.
  double equilibriumIterations = 0.0;
  // Tabulated phase-stability acceleration (CSAT).
  std::int32_t csatTieSimplexes = 0;
  std::int32_t csatSupportingPoints = 0;
  std::int32_t csatComputedPhaseStatuses = 0;
  std::int32_t csatPreciseChecks = 0;
  std::int32_t csatTieLines = 0;
  std::int32_t csatOutOfBounds = 0;
  std::int32_t diffAmgSupportingPoints = 0;
  std::int32_t diffAmgPoints = 0;
  std::int32_t phaseChanges = 0;
  // Phase-equilibrium counters printed in the totals line.
  std::int32_t flashCounterA = 0;
  std::int32_t flashCounterB = 0;
  // Stability-test by-pass.
  std::int32_t usingPreviousK = 0;
  std::int32_t bypassedTotalStability = 0;
  std::int32_t totalStability = 0;
  std::int32_t bypassCounterA = 0;  // not printed
  std::int32_t bypassCounterB = 0;  // not printed
};

class Statistics : public StatisticsCounters {
 public:
  // The process-wide record; the first call also captures the timer frequency.
  static Statistics& instance();
  // A record of its own (a simulator of its own, tests); also captures the
  // timer frequency.
  Statistics();

  // Zeroes counters, sums and residual maxima.
  void reset();
  // Empties the timer registry, drops the total counter and resets.
  void clear();
  void resetSequentialIterations() { sequentialIterations = 0; }
  // Zeroes the Newton and linear iteration counts of the current solve and
  // logs a separator line at level 2.
  void resetIteration();

  // Line after each Newton iteration (level 2); withEquilibrium adds the
  // equilibrium-reaction residual.
  void printIteration(bool withEquilibrium);
  // Line after each Newton solve; stepLength and stepStart come from the
  // simulator's clock (days).
  void printStep(double stepLength, double stepStart);
  void printSequentialStep();
  void printSummary();
  // Totals line; bypass and isCSAT are the fluid block's switches that add the
  // by-pass and CSAT counters.
  void printTotals(bool bypass, bool isCSAT);

  void registerTimer(TimerTicks& counter, const char* name) { m_timers.registerTimer(counter, name); }
  // The counter registered under name; logs a warning at level 2 and returns
  // nullptr when there is none.
  TimerTicks* getTimer(const char* name);
  // Makes counter the total-simulation-time counter and zeroes it.
  void setTotalTimer(TimerTicks& counter);
  TimerTicks* totalTimer() const { return m_totalTimer; }
  const TimerRegistry& timers() const { return m_timers; }
  // Timing report: every registered timer with its share of the total.
  void printTimers();

 private:
  TimerRegistry m_timers;
  TimerTicks* m_totalTimer = nullptr;
};

// Integer share in percent, s * 100 / total rounded half up. A total of zero
// or a share outside the int range gives 0 (nothing meaningful to report).
int percentShare(double seconds, double total);

}  // namespace kova
