#include <gtest/gtest.h>

#include <string>

#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "common/Timer.hpp"
#include "platform/Ticks.hpp"

#include "TestHelpers.hpp"

namespace kova {
namespace {

using TimerTest = test::StatisticsFixture;

TEST_F(TimerTest, StartStopPairsAccumulateElapsedTicks) {
  TimerTicks counter = 0;
  const TimerTicks before = platform::performanceCounter();
  startTimer(counter);
  EXPECT_LT(counter, 0);  // meaningless while running
  stopTimer(counter);
  const TimerTicks after = platform::performanceCounter();
  EXPECT_GE(counter, 0);
  EXPECT_LE(counter, after - before);
  const TimerTicks first = counter;
  startTimer(counter);
  stopTimer(counter);
  EXPECT_GE(counter, first);
}

TEST_F(TimerTest, NestedTimersAndSwitchLoseNoTime) {
  TimerTicks outer = 0;
  TimerTicks inner = 0;
  TimerTicks a = 0;
  TimerTicks b = 0;
  startTimer(outer);
  startTimer(inner);
  startTimer(a);
  switchTimer(a, b);  // one clock reading ends a and starts b
  stopTimer(b);
  stopTimer(inner);
  stopTimer(outer);
  EXPECT_GE(a, 0);
  EXPECT_GE(b, 0);
  EXPECT_LE(a + b, inner);
  EXPECT_LE(inner, outer);
}

TEST_F(TimerTest, SecondsUseTheCapturedFrequency) {
  captureTimerFrequency();
  EXPECT_DOUBLE_EQ(timerFrequency(), static_cast<double>(platform::performanceFrequency()));
  EXPECT_DOUBLE_EQ(timerSeconds(static_cast<TimerTicks>(timerFrequency() * 2.5)), 2.5);
}

TEST_F(TimerTest, RegisteringAKnownNameRebindsItInPlace) {
  Statistics& stats = Statistics::instance();
  TimerTicks a = 5;
  TimerTicks b = 7;
  TimerTicks other = 9;
  stats.registerTimer(a, "A");
  stats.registerTimer(b, "B");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  stats.registerTimer(other, "A");
  EXPECT_EQ(other, 0);
  ASSERT_EQ(stats.timers().entries().size(), 2U);
  EXPECT_STREQ(stats.timers().entries()[0].name, "A");
  EXPECT_STREQ(stats.timers().entries()[1].name, "B");
  EXPECT_EQ(stats.getTimer("A"), &other);
  EXPECT_EQ(stats.getTimer("B"), &b);
}

TEST_F(TimerTest, UnknownNameGivesNoTimerAndAWarning) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(Statistics::instance().getTimer("nope"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: NULL is returned in Statistics::getTimer()!\n");
}

TEST_F(TimerTest, NoTotalTimerPrintsNothing) {
  TimerTicks a = 0;
  Statistics::instance().registerTimer(a, "A");
  testing::internal::CaptureStdout();
  Statistics::instance().printTimers();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(TimerTest, TimingReportListsSharesOfTheTotal) {
  Statistics& stats = Statistics::instance();
  const double f = timerFrequency();
  TimerTicks total = 0;
  TimerTicks third = 0;
  TimerTicks tiny = 0;
  stats.setTotalTimer(total);
  stats.registerTimer(third, "Initialization");
  stats.registerTimer(tiny, "  AMG prec. setup");
  total = static_cast<TimerTicks>(3.0 * f);
  third = static_cast<TimerTicks>(1.0 * f);
  tiny = static_cast<TimerTicks>(0.012 * f);  // 0.4 % of the total
  testing::internal::CaptureStdout();
  stats.printTimers();
  const std::string dashes = "----------------------------------------------\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            dashes + " Total simulation time:            3 seconds\n" + dashes +
                "  Initialization       :          1 [ 33%]\n"
                "    AMG prec. setup    :      0.012 [  0%]\n" +
                dashes);
}

TEST_F(TimerTest, ClearDropsRegistryAndTotal) {
  TimerTicks total = 0;
  TimerTicks a = 0;
  Statistics& stats = Statistics::instance();
  stats.setTotalTimer(total);
  stats.registerTimer(a, "A");
  stats.reset();  // keeps the timers
  EXPECT_EQ(stats.timers().entries().size(), 1U);
  stats.clear();
  EXPECT_TRUE(stats.timers().entries().empty());
  EXPECT_EQ(stats.totalTimer(), nullptr);
}

}  // namespace
}  // namespace kova
