#include <gtest/gtest.h>

#include <string>

#include "common/Logger.hpp"
#include "common/Statistics.hpp"

#include "TestHelpers.hpp"

namespace kova {
namespace {

const std::string kLine90 = std::string(90, '-') + "\n";

class StatisticsTest : public test::StatisticsFixture {
 protected:
  // What a simulator does around one Newton solve of nIterations iterations
  // with linear solves of linearPerIteration iterations each.
  static void newtonSolve(int nIterations, int linearPerIteration, double cfl) {
    Statistics& s = Statistics::instance();
    s.resetIteration();
    for (int i = 0; i < nIterations; ++i) {
      ++s.newtonIteration;
      s.lastLinearIterations = linearPerIteration;
      s.stepLinearIterations += linearPerIteration;
    }
    s.stepCfl = cfl;
    s.cflSum += cfl;
  }
  static void convergedStep() {
    Statistics& s = Statistics::instance();
    ++s.stepsPerformed;
    s.totalNewtonIterations += s.newtonIteration;
    s.totalLinearIterations += s.stepLinearIterations;
  }
  static void failedStep() {
    Statistics& s = Statistics::instance();
    ++s.stepsWasted;
    s.wastedNewtonIterations += s.newtonIteration;
    s.wastedLinearIterations += s.stepLinearIterations;
  }
};

TEST_F(StatisticsTest, IterationLineWithAndWithoutEquilibrium) {
  Statistics& s = Statistics::instance();
  s.newtonIteration = 2;
  s.transportLocation[0] = 12;
  s.transportLocation[1] = 1;
  s.transportResidual = 1.5e-3;
  s.fugacityLocation[0] = 3;
  s.fugacityResidual = 2e-7;
  s.wellLocation[0] = 1;
  s.wellLocation[1] = 2;
  s.wellResidual = 3.25e-4;
  s.equilibriumLocation[0] = 4;
  s.equilibriumLocation[1] = 0;
  s.equilibriumResidual = 1e-9;
  s.lastLinearIterations = 15;
  testing::internal::CaptureStdout();
  s.printIteration(false);
  s.printIteration(true);
  std::cout << 0.5 << "\n";  // fixed, precision 6 afterwards
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "# 2, TR(  12, 1) = 1.5000e-03, FG(   3, 0) = 2.0000e-07, W( 1,    2) = 3.2500e-04  15\n"
            "# 2, TR(  12, 1) = 1.5000e-03, FG(   3, 0) = 2.0000e-07, W( 1,    2) = 3.2500e-04, "
            "ER( 4,    0) = 1.0000e-09  15\n"
            "0.500000\n");
}

TEST_F(StatisticsTest, ScriptedRunPrintsStepLinesSummaryAndTotals) {
  Statistics& s = Statistics::instance();
  testing::internal::CaptureStdout();
  double time = 0.0;
  // Ten converged steps of 3 Newton iterations, one failed step of 8 between.
  for (int step = 0; step < 10; ++step) {
    if (step == 4) {
      newtonSolve(8, 5, 0.9);
      failedStep();
    }
    newtonSolve(3, 5, 0.5);
    if (step < 2) s.printStep(1.5, time);
    convergedStep();
    time += 1.5;
  }
  const std::string steps = testing::internal::GetCapturedStdout();
  std::string expected;
  for (int i = 0; i < 2; ++i) {
    expected += kLine90 + kLine90;  // resetIteration, then printStep
    expected += i == 0 ? "%% T =     1.500, DT =   1.500, NI =   3, LI =    15, CFL = 0.500\n"
                       : "%% T =     3.000, DT =   1.500, NI =   3, LI =    15, CFL = 0.500\n";
  }
  EXPECT_EQ(steps.substr(0, expected.size()), expected);

  Logger::instance().channel(1).setFloatFormat(LogChannel::FloatFormat::General, 6);
  testing::internal::CaptureStdout();
  s.printSummary();
  s.printTotals(false, false);
  const std::string dashes = "-----------------------------------------\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n" + dashes + "               Statistics\n" + dashes +
                "Number of timesteps performed  :      10\n"
                "Total Newton iterations        :      30\n"
                "Total linear solver iterations :     150\n"
                "Number of timesteps wasted     :       1\n"
                "Wasted Newton iterations       :       8\n"
                "Wasted linear solver iterations:      40\n" +
                dashes + "MaxCFL averaged by timesteps =      0.59\n" + dashes + "\n" +
                "Totals: 0.0, 10(1), 30(8), 150(40), 0.0, 0, 0\n\n");
}

TEST_F(StatisticsTest, SequentialStepLine) {
  Statistics& s = Statistics::instance();
  s.sequentialIterations = 2;
  s.newtonIteration = 7;
  s.stepLinearIterations = 44;
  testing::internal::CaptureStdout();
  s.printSequentialStep();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "SEQUENTIAL METHOD\n  SEQ SI =     2, SEQ NI =     7, SEQ LI =    44\n" + kLine90);
  s.resetSequentialIterations();
  EXPECT_EQ(s.sequentialIterations, 0);
}

TEST_F(StatisticsTest, TotalsWithBypassAndCsatCounters) {
  Statistics& s = Statistics::instance();
  TimerTicks total = 0;
  s.setTotalTimer(total);
  total = static_cast<TimerTicks>(2.25 * timerFrequency());
  s.stepsPerformed = 3;
  s.equilibriumIterations = 12.6;
  s.flashCounterA = 4;
  s.flashCounterB = 5;
  s.usingPreviousK = 1;
  s.totalStability = 2;
  s.bypassedTotalStability = 3;
  s.csatTieLines = 11;
  s.csatTieSimplexes = 12;
  s.csatSupportingPoints = 13;
  s.csatComputedPhaseStatuses = 14;
  s.csatPreciseChecks = 15;
  s.phaseChanges = 16;
  s.csatOutOfBounds = 17;
  s.diffAmgSupportingPoints = 18;
  s.diffAmgPoints = 19;
  testing::internal::CaptureStdout();
  s.printTotals(true, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Totals: 2.2, 3(0), 0(0), 0(0), 12.6, 4, 5\n"
            "\n\nstatistics for by-pass:\nNumber of using previous K: 1\nNumber of total stability: 2"
            "\nNumber of bypassed total stability: 3\n\n"
            "\n\nNumber of CSAT Tie-Lines: 11\nNumber of CSAT Tie-Simplexes: 12\nNumber of CSAT Supporting pts: 13"
            "\nNumber of CSAT Computed Phase Statuses: 14\nNumber of CSAT Precise Checks: 15"
            "\nNumber of Phase Change: 16\nNumber of CSAT Out of Bounds: 17\nNumber of diff amg. supp. pts: 18"
            "\nNumber of diff amg. PT: 19\n"
            "\n");
}

TEST_F(StatisticsTest, SummaryWithoutStepsDoesNotFail) {
  testing::internal::CaptureStdout();
  Statistics::instance().printSummary();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("MaxCFL averaged by timesteps = "), std::string::npos);
}

TEST_F(StatisticsTest, ResetZeroesCountersAndResetIterationLogsASeparator) {
  Statistics& s = Statistics::instance();
  s.stepsPerformed = 4;
  s.cflSum = 2.0;
  s.transportLocation[1] = 3;
  s.newtonIteration = 6;
  s.lastLinearIterations = 2;
  s.stepLinearIterations = 9;
  testing::internal::CaptureStdout();
  s.resetIteration();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kLine90);
  EXPECT_EQ(s.newtonIteration, 0);
  EXPECT_EQ(s.lastLinearIterations, 0);
  EXPECT_EQ(s.stepLinearIterations, 0);
  EXPECT_EQ(s.stepsPerformed, 4);
  s.reset();
  EXPECT_EQ(s.stepsPerformed, 0);
  EXPECT_EQ(s.cflSum, 0.0);
  EXPECT_EQ(s.transportLocation[1], 0);
}

}  // namespace
}  // namespace kova
