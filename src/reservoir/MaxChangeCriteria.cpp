/*
 * Tracks the largest signed changes of a Newton update and tests them against limits. While
 * enabled, reset starts a round, the accumulate calls raise the maxima and the sum of old
 * pressures, and check compares and logs without altering them.
 */
#include "reservoir/MaxChangeCriteria.hpp"

#include <cmath>
#include <ostream>

#include "common/Logger.hpp"

namespace kova {

void MaxChangeCriteria::setLimits(double dp, double ds, double dx) {
  if (dp > 1e-12) {
    dpLimit = dp;
    dsLimit = ds;
    dxLimit = dx;
    enabled = true;
  } else {
    enabled = false;
  }
}

void MaxChangeCriteria::reset() {
  if (!enabled) return;
  updateCount = 0;
  pressureSum = 0.0;
  maxDp = maxDS = maxDx = maxDz = maxDV = 0.0;
}

void MaxChangeCriteria::accumulateValue(double newValue, double oldValue, std::int32_t item) {
  if (!enabled) return;
  ++updateCount;
  pressureSum += oldValue;
  record(newValue - oldValue, maxDp, dpCell, item);
}

bool MaxChangeCriteria::check() const {
  if (!enabled || updateCount <= 0) return true;
  LogChannel& log = Logger::instance().channel(2);
  log.setFloatFormat(LogChannel::FloatFormat::Scientific, 6);
  bool ok = true;
  const auto report = [&](const char* what, double change, std::int32_t where) {
    log << "Change in " << what << " = " << change << " at " << where << std::endl;
    ok = false;
  };
  // The limit scales with the mean old pressure: with dpLimit 0.1 and two items at 100 and 300 the
  // bound is 0.1 * 400 / 2 = 20, so -25 is reported.
  if (std::abs(maxDp) > dpLimit * pressureSum / updateCount) report("p", maxDp, dpCell);
  if (std::abs(maxDS) > dsLimit) report("S", maxDS, dSCell);
  if (std::abs(maxDV) > dsLimit) report("V", maxDV, dVCell);
  if (std::abs(maxDx) > dxLimit) report("x", maxDx, dxCell);
  if (std::abs(maxDz) > dxLimit) report("z", maxDz, dzCell);
  log.setFloatFormat(LogChannel::FloatFormat::Fixed, 6);
  return ok;
}

}  // namespace kova
