// The time loop on scripted blocks: step lengths, report landing, growth,
// cuts, region switches and the minimum-step stop.
#include "simulator/Simulator.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"
#include "simulator/FakeBlocks.hpp"
#include "support/DeathTest.hpp"
#include "support/ProcessRunObjects.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

using test::ScriptedBlock;
using test::StepScript;

class SimulatorLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulationData::resetForTests();
    SimulationClock::instance().reset();
    Statistics::instance().clear();
    data().fluid.nc = 2;
    data().fluid.np = 2;
    data().solverControl.output.outputFormat = OutputFormat::Ascii;
    Logger::instance().setConsoleVerbosity(0);
    data().grid.volume = {100.0};  // one cell for the grid processing of the run's start
    data().grid.poro = {0.2};
  }
  void TearDown() override {
    simulator.reset();
    SimulationData::resetForTests();
    SimulationClock::instance().reset();
    Statistics::instance().clear();
    CellPropertyLayout::reset();
    Logger::instance().setConsoleVerbosity(1);
  }
  static SimulationData& data() { return SimulationData::instance(); }
  // Region 0 gets these report steps; further regions are appended as given.
  void region0(std::vector<double> steps) {
    SegmentSteps& s = data().solverControl.segment;
    s.timeSteps = steps;
    s.duration = 0.0;
    for (double d : steps) s.duration += d;
    data().inputRegions.push_back(std::make_unique<InputRegionData>());
    data().inputRegions.back()->solverControl.segment = s;
  }
  InputRegionData& addRegion(std::vector<double> steps) {
    data().inputRegions.push_back(std::make_unique<InputRegionData>());
    SegmentSteps& s = data().inputRegions.back()->solverControl.segment;
    s.timeSteps = steps;
    for (double d : steps) s.duration += d;
    return *data().inputRegions.back();
  }
  int run(double firstDt) {
    SimulationClock::instance().dt = firstDt;
    simulator = std::make_unique<Simulator>(test::processRunObjects(data()), [this](int) { return std::make_unique<ScriptedBlock>(script); });
    return simulator->run();
  }

  StepScript script;
  std::unique_ptr<Simulator> simulator;
};

TEST_F(SimulatorLoopTest, StepsGrowLandOnReportTimesAndCarryTheWantedLength) {
  region0({4.0, 6.0});
  ASSERT_EQ(run(1.0), 1);
  // 1, 2; 4 would pass t = 4: shortened to 1 (wanted/shortened = 4); then 4
  // from the report time; 8 would pass t = 10: shortened to 2.
  EXPECT_EQ(script.attempts, (std::vector<double>{1.0, 2.0, 1.0, 4.0, 2.0}));
  EXPECT_EQ(script.times, (std::vector<double>{0.0, 1.0, 3.0, 4.0, 8.0}));
  // Initial output (region index 0), then at the two report times.
  EXPECT_EQ(script.writes, (std::vector<int>{0, 3, 5}));
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 10.0);
  EXPECT_EQ(Statistics::instance().stepsPerformed, 5);
  EXPECT_EQ(Statistics::instance().stepsWasted, 0);
}

TEST_F(SimulatorLoopTest, FirstStepIsClampedAndTheBlocksBoundTheGrowth) {
  region0({20.0});
  data().solverControl.tuning.dtMin = 0.5;
  data().solverControl.tuning.dtMax = 6.0;
  script.factorCap = 1.5;
  ASSERT_EQ(run(0.0), 1);
  // 0 becomes the minimum; growth 1.5 per step up to the maximum 6; the last
  // step lands on t = 20.
  const std::vector<double> expected{0.5, 0.75, 1.125, 1.6875, 2.53125, 3.796875, 5.6953125, 3.9140625};
  ASSERT_EQ(script.attempts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(script.attempts[i], expected[i], 1e-12) << i;
}

TEST_F(SimulatorLoopTest, FailedStepsAreCutAndCountedAsWasted) {
  region0({10.0});
  script.outcomes = {false, false, true, true};
  Logger::instance().setConsoleVerbosity(0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(run(4.0), 1);
  const std::string log = testing::internal::GetCapturedStdout();
  // 4 fails, 2 fails, 1 converges; growth by the factor 2 from there.
  ASSERT_GE(script.attempts.size(), 5u);
  EXPECT_EQ(std::vector<double>(script.attempts.begin(), script.attempts.begin() + 5),
            (std::vector<double>{4.0, 2.0, 1.0, 2.0, 4.0}));
  EXPECT_EQ(script.times[2], 0.0);  // the clock does not move on a failure
  EXPECT_NE(log.find("Not converged! Cut time step = 2"), std::string::npos) << log;
  EXPECT_NE(log.find("Not converged! Cut time step = 1"), std::string::npos) << log;
  EXPECT_EQ(Statistics::instance().stepsWasted, 2);
}

// The cut divides by the TUNING growth-and-cut factor, not by 2, and the
// steps after it grow by that factor.
TEST_F(SimulatorLoopTest, FailedStepsAreCutByTheTuningFactor) {
  region0({10.0});
  data().solverControl.tuning.dtFactor = 3.0;
  script.outcomes = {false, false, true, true};
  testing::internal::CaptureStdout();
  ASSERT_EQ(run(4.0), 1);
  const std::string log = testing::internal::GetCapturedStdout();
  const std::vector<double> expected{4.0, 4.0 / 3.0, 4.0 / 9.0, 4.0 / 3.0, 4.0};
  ASSERT_GE(script.attempts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(script.attempts[i], expected[i], 1e-12) << i;
  EXPECT_NE(log.find("Not converged! Cut time step = 1.33333"), std::string::npos) << log;
  EXPECT_EQ(Statistics::instance().stepsWasted, 2);
}

TEST_F(SimulatorLoopTest, TerminationStopsAfterTheAllowedNumberOfMinimumSteps) {
  region0({10.0});
  data().solverControl.termination.terminationValue = 0.3;
  data().solverControl.termination.terminationLimit = 2;
  script.outcomes = {false, false, false, false, false};
  Logger::instance().setConsoleVerbosity(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(run(1.0), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  // 1 and 0.5 fail above the minimum; 0.25 is the first below it (count 1)
  // and fails; the cut to 0.125 reaches the limit before its attempt.
  EXPECT_EQ(script.attempts, (std::vector<double>{1.0, 0.5, 0.25}));
  EXPECT_NE(log.find("Reached 1/2 times minimum tolerable time step dT = 0.25"), std::string::npos) << log;
  EXPECT_NE(log.find("Reached 2/2 times minimum tolerable time step dT = 0.125"), std::string::npos) << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 0.0);
}

TEST_F(SimulatorLoopTest, ZeroTerminationMinimumNeverStops) {
  region0({1.0});
  script.outcomes = {false, false, false, false, false, false};
  EXPECT_EQ(run(1.0), 1);
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 1.0);
  EXPECT_EQ(data().solverControl.termination.terminationCount, 0);
}

TEST_F(SimulatorLoopTest, CutBelowTheSmallestStepEndsTheRun) {
  region0({1.0});
  data().solverControl.tuning.dtMin = 1e-12;
  script.outcomes = {false};
  KOVA_EXPECT_EXIT(run(1.5e-10), 1, "Time step is too small");
}

// Outcomes of attempts: `stalled` steps that each fail twice and are
// accepted at a quarter of the step they started from, then `normal` steps
// accepted at once, `repeat` times over; converged after the script.
std::deque<bool> stallScript(int stalled, int normal, int repeat) {
  std::deque<bool> outcomes;
  for (int r = 0; r < repeat; ++r) {
    for (int k = 0; k < stalled; ++k) outcomes.insert(outcomes.end(), {false, false, true});
    for (int k = 0; k < normal; ++k) outcomes.push_back(true);
  }
  return outcomes;
}

// Outcomes of `steps` steps that each fail once and are accepted at half
// the step they started from.
std::deque<bool> cutOnceScript(int steps) {
  std::deque<bool> outcomes;
  for (int k = 0; k < steps; ++k) outcomes.insert(outcomes.end(), {false, true});
  return outcomes;
}

// A run whose accepted steps all need cuts below the smallest step (tables
// that make every longer step fail) stops after 50 of them in a row, naming
// the count, the day and the smallest step, instead of creeping to its end.
TEST_F(SimulatorLoopTest, StepsAcceptedOnlyBelowTheSmallestStepStopTheRun) {
  region0({100.0});
  data().solverControl.tuning.dtMin = 1.0;
  // 1 fails, 0.5 fails, 0.25 is accepted; the next step grows back to 1.
  script.outcomes = stallScript(60, 0, 1);
  KOVA_EXPECT_EXIT(run(1.0), 1,
                   "The run makes no progress: 50 steps in a row, up to day 12\\.5, were accepted only after cuts "
                   "below the smallest step 1 \\(TUNING\\), the last 0\\.25 days long\\. The run stops");
}

// Runs with cut steps that still progress run to their end: fewer than 50
// accepted steps in a row below the smallest step, the count restarted by a
// step accepted at the smallest step or above, cut steps that stay at or
// above the smallest step, and steps shorter than the smallest step only
// because the report times are that close.
TEST_F(SimulatorLoopTest, RunsWithCutStepsThatProgressAreNotStopped) {
  const struct {
    const char* name;
    std::deque<bool> outcomes;
    double smallest;
    std::vector<double> reports;
    double end;
  } cases[] = {
      {"49 below the smallest step", stallScript(49, 0, 1), 1.0, {30.0}, 30.0},
      {"the count restarts", stallScript(49, 1, 3), 1.0, {60.0}, 60.0},
      {"cut to the smallest step", cutOnceScript(60), 0.5, {40.0}, 40.0},
      {"close report times", {}, 1.0, std::vector<double>(60, 0.25), 15.0},
  };
  for (const auto& c : cases) {
    SetUp();
    region0(c.reports);
    data().solverControl.tuning.dtMin = c.smallest;
    script = StepScript{};
    script.outcomes = c.outcomes;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(1.0), 1) << c.name;
    testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(SimulationClock::instance().time, c.end) << c.name;
    TearDown();
  }
}

TEST_F(SimulatorLoopTest, RegionSwitchStartsWithTheTuningStartStep) {
  region0({2.0});
  InputRegionData& second = addRegion({10.0});
  second.solverControl.tuning.dtRegionStart = 0.5;
  second.solverControl.tuningGiven = true;
  Logger::instance().setConsoleVerbosity(2);
  testing::internal::CaptureStdout();
  ASSERT_EQ(run(1.0), 1);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("\nNew Input Region Encountered\n----------------------------\n"), std::string::npos);
  EXPECT_EQ(script.regionSwitches, 1);
  EXPECT_EQ(data().currentRegion, 1);
  // Region 0: 1, then 2 shortened to 1. Region 1 starts with 0.5 and grows.
  EXPECT_EQ(script.attempts, (std::vector<double>{1.0, 1.0, 0.5, 1.0, 2.0, 4.0, 2.5}));
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 12.0);
  EXPECT_DOUBLE_EQ(SimulationClock::instance().regionTime, 10.0);
}

TEST_F(SimulatorLoopTest, StepEndingWithinTheToleranceOfAReportTimeReachesIt) {
  region0({1.0, 1.0});
  SimulationClock::instance().dt = 1.0;
  simulator = std::make_unique<Simulator>(test::processRunObjects(data()), [this](int) { return std::make_unique<ScriptedBlock>(script); });
  simulator->initialize();
  SimulationClock::instance().timeSinceReport = 1.0 - 5e-11;
  double dt = 0.3;
  simulator->limitTimeStep(dt);
  EXPECT_EQ(SimulationClock::instance().reportIndex, 1);
  EXPECT_DOUBLE_EQ(SimulationClock::instance().timeSinceReport, 0.0);
  EXPECT_DOUBLE_EQ(dt, 0.3);
}

TEST_F(SimulatorLoopTest, SequentialStepFailsAfterTheIterationLimitAndIsCut) {
  region0({1.0});
  data().sequentialBlockKinds = {0, 0};
  data().solverControl.sequential.maxSeqIterations = 4;
  // Two blocks, four iterations each attempt: changes stay at the tolerance
  // (not below it) in the first attempt, then fall below it.
  script.changes = {0.001, 0.0, 0.001, 0.0, 0.001, 0.0, 0.001, 0.0};
  Logger::instance().setConsoleVerbosity(1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(run(1.0), 1);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Max number of SEQ-global iterations reached!"), std::string::npos) << log;
  EXPECT_NE(log.find("SEQ-global iterations performed = 1"), std::string::npos) << log;
  EXPECT_EQ(Statistics::instance().stepsWasted, 1);
  // A block's solver starts a step only in the first SEQ-global iteration:
  // both blocks at 1 (failed after 4 iterations), at the cut 0.5, then twice
  // more at 0.5 to reach t = 1.
  EXPECT_EQ(script.attempts, (std::vector<double>{1.0, 1.0, 0.5, 0.5, 0.5, 0.5}));
  EXPECT_TRUE(script.changes.empty());
}

TEST_F(SimulatorLoopTest, SequentialRetryKeepsTheStateOfTheStepStart) {
  region0({1.0});
  data().sequentialBlockKinds = {0, 0};
  script.withState = true;
  // Block 0 fails the first attempt (raising its unknown to 11); the retry
  // and every later step converge.
  script.outcomes = {false};
  ASSERT_EQ(run(1.0), 1);
  // The retry's snapshot is still the state at the start of the step, not
  // the one the failed attempt left behind, and the retry puts every block
  // back to it (this fake solver restores nothing itself).
  // Starts: block 0 (failed), block 0 and block 1 (retry at 0.5), then block
  // 0 and block 1 of the second step, which start from the state the
  // converged retry left: block 0's raise by the failed attempt is gone.
  EXPECT_EQ(script.startValues, (std::vector<double>{10.0, 10.0, 10.0, 10.0, 10.0}));
}

TEST_F(SimulatorLoopTest, BlockKindsThatCannotRunEndTheRun) {
  region0({1.0});
  const struct {
    std::int32_t kind;
    const char* message;
  } cases[] = {
      // A GEOMECHANICS block first has no flow block to take pressures from.
      {1, "the GEOMECHANICS block needs a FLOW_TRANSPORT block before it"},
      {7, "Other types are not support yet"},
  };
  for (const auto& c : cases) {
    data().sequentialBlockKinds = {c.kind};
    KOVA_EXPECT_EXIT(Simulator(test::processRunObjects(data())).initialize(), 255, c.message);
  }
}

TEST_F(SimulatorLoopTest, SequentialBlocksRefuseOtherFormulationsAndThermalRuns) {
  region0({1.0});
  const struct {
    std::vector<std::int32_t> kinds;
    FormulationType formulation;
    bool thermal;
    const char* message;
  } cases[] = {
      {{2, 3}, FormulationType::Natural, false,
       "Only DeadOil Formulation currently allowed for FLOW or TRANSPORT sequential schemeKOVA exit"},
      {{3, 2}, FormulationType::Molar, false,
       "Only DeadOil Formulation currently allowed for FLOW or TRANSPORT sequential schemeKOVA exit"},
      {{2, 3}, FormulationType::DeadOil, true, "The FLOW block of the sequential scheme .SEQ. cannot run a thermal"},
      {{3, 2}, FormulationType::DeadOil, true,
       "The TRANSPORT block of the sequential scheme .SEQ. cannot run a thermal"},
      {{2, 3}, FormulationType::TotalVelocity, true,
       "The FLOW block of the sequential scheme .SEQ. cannot run a thermal"},
  };
  for (const auto& c : cases) {
    data().sequentialBlockKinds = c.kinds;
    data().solverControl.model.formulation = c.formulation;
    data().solverControl.model.thermal = c.thermal;
    KOVA_EXPECT_EXIT(Simulator(test::processRunObjects(data())).initialize(), 255, c.message);
  }
}

// The adjoint rebuilds the run as one block: the first block of a sequential
// run (the flow step alone) is refused instead of being solved as the model.
TEST_F(SimulatorLoopTest, AdjointBlocksOfASequentialRunAreRefused) {
  region0({1.0});
  data().sequentialBlockKinds = {2, 3};
  data().solverControl.model.formulation = FormulationType::DeadOil;
  KOVA_EXPECT_EXIT(Simulator(test::processRunObjects(data())).resetBlocks(0), 255,
                   "Derivatives and adjoint gradients need the coupled FLOW_TRANSPORT block; this deck runs the "
                   "sequential scheme \\(SEQ\\) with FLOW as its first block");
}

}  // namespace
}  // namespace kova
