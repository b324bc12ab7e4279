// Controls of the optimization problem: grouping of values, the control
// vector, and the set-up of well-target controls from a deck's wells.
#include "optimization/OptimizationProblem.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "input/WellSpecification.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/ProductionControlDeck.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "wells/Well.hpp"
#include "wells/WellState.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/RunStateReset.hpp"

namespace kova {
namespace {

OptimizationControl controlWithValues(int n) {
  OptimizationControl c;
  for (int k = 0; k < n; ++k) {
    c.values.push_back(10.0 * (k + 1));
    c.valueSteps.push_back({k});
    c.upperBounds.push_back(100.0 + k);
  }
  c.lowerBounds = {1.0};  // shorter than the values: its last entry repeats
  return c;
}

TEST(OptimizationControlTest, GroupingTakesConsecutiveValuesAndAveragesValuesAndBounds) {
  OptimizationControl c = controlWithValues(5);
  EXPECT_EQ(c.groupControlSteps(2), 2);
  EXPECT_EQ(c.valueSteps, (std::vector<std::vector<std::int32_t>>{{0, 1, 2}, {3, 4}}));
  EXPECT_EQ(c.values, (std::vector<double>{20.0, 45.0}));
  EXPECT_EQ(c.upperBounds, (std::vector<double>{101.0, 103.5}));
  EXPECT_EQ(c.lowerBounds, (std::vector<double>{1.0, 1.0}));

  OptimizationControl few = controlWithValues(2);
  EXPECT_EQ(few.groupControlSteps(5), 2);
  EXPECT_EQ(few.valueSteps, (std::vector<std::vector<std::int32_t>>{{0}, {1}}));
  EXPECT_EQ(few.values, (std::vector<double>{10.0, 20.0}));
}

TEST(OptimizationControlTest, ClearEmptiesValuesWithTheirBoundsAndStepRangesFollowSplitRegions) {
  OptimizationControl c = controlWithValues(2);
  c.collectStepRanges({{0, 1}, {2}});
  EXPECT_EQ(c.valueSteps, (std::vector<std::vector<std::int32_t>>{{0, 1}, {2}}));
  c.clear();
  EXPECT_TRUE(c.values.empty());
  EXPECT_TRUE(c.valueSteps.empty());
  EXPECT_TRUE(c.upperBounds.empty());
  EXPECT_TRUE(c.lowerBounds.empty());
}

class OptimizationProblemSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { test::loadProductionControlDeck(); }
  void TearDown() override {
    OptimizationSettings::instance().reset();
    test::resetRunState();
  }
  static void addEntry(std::int32_t kind, const std::string& well, double lower, double upper) {
    test::addControlEntry(kind, well, lower, upper);
  }
  Simulator simulator{test::processRunObjects()};
};

TEST_F(OptimizationProblemSetupTest, GroupNameSelectsQualifyingWellsAndZeroTargetsGetNoValue) {
  addEntry(kControlWOPR, "PG", 1.0, 40.0);
  addEntry(kControlWWIR, "I1", -90.0, -5.0);
  OptimizationProblem problem(simulator, SimulationData::instance());

  EXPECT_EQ(problem.numControlSteps, 2);
  EXPECT_EQ(problem.controlStepEndTimes, (std::vector<double>{5.0, 12.0}));
  EXPECT_EQ(problem.wellNames, (std::vector<std::string>{"I1", "P1", "P2", "P3"}));
  EXPECT_EQ(problem.wellTypes, (std::vector<std::int32_t>{1, -1, -1, -1}));
  // P3's only perforation is shut: no control. P2 has no value in step 1.
  ASSERT_EQ(problem.controls.size(), 3u);
  const OptimizationControl &p1 = problem.controls[0], &p2 = problem.controls[1], &i1 = problem.controls[2];
  EXPECT_EQ(p1.name, "WOPR:P1");
  EXPECT_EQ(p1.wellIndex, 1);
  EXPECT_EQ(p1.values, (std::vector<double>{10.0, 11.0}));
  EXPECT_EQ(p1.valueSteps, (std::vector<std::vector<std::int32_t>>{{0}, {1}}));
  EXPECT_EQ(p1.lowerBounds, (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(p1.upperBounds, (std::vector<double>{40.0, 40.0}));
  EXPECT_EQ(p2.name, "WOPR:P2");
  EXPECT_EQ(p2.values, (std::vector<double>{12.0}));
  // The injector's record is only in the first region's keywords: its
  // completions are not given again, so the second step has no value.
  EXPECT_EQ(i1.name, "WWIR:I1");
  EXPECT_EQ(i1.kind, kControlWWIR);
  EXPECT_EQ(i1.values.size(), 1u);
  EXPECT_EQ(i1.activeThroughStep, (std::vector<bool>{true, true}));
  EXPECT_EQ(i1.activeInStep, (std::vector<bool>{false, false}));

  EXPECT_EQ(problem.numControlValues, 4);
  std::vector<double> u;
  problem.getControls(u, false);
  ASSERT_EQ(u.size(), 4u);
  EXPECT_EQ(u[0], 10.0);
  EXPECT_EQ(u[1], 11.0);
  EXPECT_EQ(u[2], 12.0);
  EXPECT_EQ(problem.findControlIndex(1, 0), 1);
  EXPECT_EQ(problem.findControlIndex(0, 1), 2);
  EXPECT_EQ(problem.findControlIndex(1, 1), -1);
  // A repeated set-up after a reset (as the multilevel and samples modes do)
  // finds the controls by name and gives every value one bound pair again.
  problem.reset();
  problem.setupControls(2);
  EXPECT_EQ(problem.controls.size(), 3u);
  EXPECT_EQ(problem.controls[0].values, (std::vector<double>{10.0, 11.0}));
  EXPECT_EQ(problem.controls[0].upperBounds, (std::vector<double>{40.0, 40.0}));
  EXPECT_EQ(problem.controls[0].lowerBounds, (std::vector<double>{1.0, 1.0}));
  problem.setControls({20.0, 21.0, 22.0, 23.0});
  EXPECT_EQ(problem.controls[1].values, (std::vector<double>{22.0}));
  EXPECT_EQ(problem.controls[2].values.front(), 23.0);
  // Every forward run writes HDF5 results at every time step, fully implicit.
  for (const auto& region : SimulationData::instance().inputRegions) {
    EXPECT_EQ(region->solverControl.output.outputFormat, OutputFormat::Hdf5);
    EXPECT_EQ(region->solverControl.output.reportFrequency, ReportFrequency::Time);
  }
}

// The integration weights of the stored states sum to the simulated span in
// every time parameterization: right-point step lengths (DISCRETE), left-point
// step lengths (CONTINUOUS), or the report step's length on the time step
// that ends it and nothing on the others (DISCRETE_TSTEPS).
TEST_F(OptimizationProblemSetupTest, TimeStepWeightsSumToTheSimulatedSpan) {
  test::ScratchFolder folder;
  for (const char* method : {"DISCRETE", "CONTINUOUS", "DISCRETE_TSTEPS"}) {
    SCOPED_TRACE(method);
    TearDown();
    SetUp();
    addEntry(kControlWOPR, "PG", 1.0, 40.0);
    OptimizationSettings& s = OptimizationSettings::instance();
    s.gradientMethod = method;
    s.noFunctionals = true;
    Simulator run{test::processRunObjects()};
    test::checkMassBalance(run);
    OptimizationProblem problem(run, SimulationData::instance());
    Logger::instance().setBaseName(folder.file("WEIGHTS"));
    s.varsFileName = Logger::instance().baseName() + ".vars.h5";
    ASSERT_EQ(problem.simulate(), 1);
    const std::size_t n = static_cast<std::size_t>(problem.numTimeSteps);
    ASSERT_GT(n, 2u);  // more time steps than report steps
    ASSERT_EQ(problem.timeStepWeights.size(), n + 1);
    EXPECT_DOUBLE_EQ(problem.stateTimes.back(), 12.0);
    double sum = 0.0;
    for (const double w : problem.timeStepWeights) sum += w;
    EXPECT_NEAR(sum, 12.0, 1e-12);
    if (std::string(method) == "DISCRETE_TSTEPS") {
      std::vector<double> weighted;
      for (const double w : problem.timeStepWeights)
        if (w != 0.0) weighted.push_back(w);
      EXPECT_EQ(weighted, (std::vector<double>{5.0, 7.0}));
    } else if (std::string(method) == "CONTINUOUS") {
      EXPECT_EQ(problem.timeStepWeights.back(), 0.0);
      EXPECT_DOUBLE_EQ(problem.timeStepWeights.front(), problem.timeStepSizes.front());
    } else {
      EXPECT_EQ(problem.timeStepWeights.front(), 0.0);
      EXPECT_DOUBLE_EQ(problem.timeStepWeights.back(), problem.timeStepSizes.back());
    }
  }
}

// The stored well states are the run's own: after every accepted step the
// observer keeps each well's rates and pressures, and the states read back
// from the results file hold the same numbers at the same times. The
// targets show through: P1 produces 10 then 11 oil, I1 injects 30 water.
TEST_F(OptimizationProblemSetupTest, StoredStatesHoldTheRunsWellRatesOfEveryStep) {
  test::ScratchFolder folder;
  addEntry(kControlWOPR, "PG", 1.0, 40.0);
  OptimizationSettings& s = OptimizationSettings::instance();
  s.noFunctionals = true;
  Simulator run{test::processRunObjects()};
  struct Seen {
    double time;
    std::vector<std::vector<double>> rates, pressures;
  };
  std::vector<Seen> seen;
  test::MassBalanceCheck balance;
  run.setStepObserver([&](const Simulator& sim, bool initial) {
    balance(sim, initial);
    if (initial) seen.clear();
    auto* block = dynamic_cast<FlowTransportBlock*>(sim.blocks().front().get());
    ASSERT_NE(block, nullptr);
    Seen now{sim.clock().time, {}, {}};
    for (const auto& well : block->wells()) {
      now.rates.push_back(well->state().vPhaseRatesAtSC);
      now.pressures.push_back(well->state().vPressures);
    }
    seen.push_back(std::move(now));
  });
  OptimizationProblem problem(run, SimulationData::instance());
  Logger::instance().setBaseName(folder.file("STATES"));
  s.varsFileName = Logger::instance().baseName() + ".vars.h5";
  ASSERT_EQ(problem.simulate(), 1);

  const std::size_t n = static_cast<std::size_t>(problem.numTimeSteps);
  ASSERT_GT(n, 2u);
  ASSERT_EQ(problem.storedStates.size(), n + 1);
  ASSERT_EQ(seen.size(), n + 1);
  const std::size_t oil = static_cast<std::size_t>(SimulationData::instance().phases.oil);
  const std::size_t water = static_cast<std::size_t>(SimulationData::instance().phases.water);
  for (std::size_t k = 1; k <= n; ++k) {
    SCOPED_TRACE("stored state " + std::to_string(k));
    EXPECT_EQ(problem.stateTimes[k], seen[k].time);
    ASSERT_EQ(problem.storedStates[k].size(), 4u);  // I1 P1 P2 P3, name order
    for (std::size_t w = 0; w < 4; ++w) {
      const WellState& stored = problem.storedStates[k][w];
      if (stored.vPressures.empty()) continue;  // closed well
      ASSERT_EQ(stored.vPhaseRatesAtSC.size(), seen[k].rates[w].size());
      for (std::size_t p = 0; p < stored.vPhaseRatesAtSC.size(); ++p)
        EXPECT_DOUBLE_EQ(stored.vPhaseRatesAtSC[p], seen[k].rates[w][p]) << "well " << w << " phase " << p;
      EXPECT_DOUBLE_EQ(stored.vPressures[0], seen[k].pressures[w][0]) << "well " << w;
    }
    const std::int32_t region = problem.timeStepControlSteps[k - 1];
    const WellState& p1 = problem.storedStates[k][1];
    ASSERT_GT(p1.vPhaseRatesAtSC.size(), oil);
    // The targets hold to the Newton tolerance of the well equations.
    EXPECT_NEAR(p1.vPhaseRatesAtSC[oil], region == 0 ? 10.0 : 11.0, 1e-4);
    EXPECT_EQ(p1.vIntData.at(0), -1);
    const WellState& i1 = problem.storedStates[k][0];
    ASSERT_FALSE(i1.vPhaseRatesAtSC.empty());
    EXPECT_NEAR(i1.vPhaseRatesAtSC.at(water), -30.0, 1e-4);
    EXPECT_EQ(i1.vIntData.at(0), 1);
  }
  EXPECT_TRUE(problem.storedStates[n][3].vPressures.empty());  // P3 is shut
  // A new run starts from empty per-step data.
  problem.clearStoredSteps();
  EXPECT_TRUE(problem.storedStates.empty());
}

TEST_F(OptimizationProblemSetupTest, SetupErrorsEndTheRun) {
  struct Case {
    std::int32_t type, kind;
    const char* well;
    const char* message;
  };
  for (const Case& c : {Case{1, kControlPERM, "", "Error: PERM controls can be used in History Matching only!"},
                        Case{1, kControlWGPR, "*", "Error: no control parameter has been defined\\."},
                        // a group selects well targets, never well indices
                        Case{1, kControlCWIN, "PG", "Error: no control parameter has been defined\\."},
                        Case{2, kControlWBHP, "*", "Error: WBHP controls cannot be used in History Matching!"},
                        // injection rates are negative: positive bounds would clamp the injector shut
                        Case{1, kControlWWIR, "I1",
                             "Error: WWIR:I1: the bounds 0 and 1 of an injection rate must be negative \\(injection "
                             "rates are negative, production positive\\): give them as -1 0"}}) {
    OptimizationSettings::instance().reset();
    addEntry(c.kind, c.well, 0.0, 1.0);
    OptimizationSettings::instance().optimizationType = c.type;
    KOVA_EXPECT_EXIT(OptimizationProblem(simulator, SimulationData::instance()), 1, c.message);
  }
}

// Well-index controls: one per open perforation in an active cell of every
// well whose completions the region gives, named by the perforation's
// position in the well's list (closed perforations counted), optionally
// limited to a range of positions. A perforation without a given index
// starts from the one the wells compute.
TEST_F(OptimizationProblemSetupTest, WellIndexControlsTakeOpenPerforationsByPosition) {
  // P1 in the first region: its own perforation, a shut one, and one with a
  // given index.
  auto& p1 = SimulationData::instance().inputRegions.front()->wellModel.wellSpecs.at("P1");
  ASSERT_EQ(p1.perforations.size(), 1u);
  PerforationSpec shut = p1.perforations[0], given = p1.perforations[0];
  shut.cellIndex = 2;
  shut.status = -1;
  given.cellIndex = 3;
  given.wellIndex = 4.5;
  p1.perforations.push_back(shut);
  p1.perforations.push_back(given);
  const double computed = SimulationData::instance().computeWellIndex(p1.perforations[0]);
  ASSERT_GT(computed, 0.0);

  struct Case {
    const char* well;
    std::int32_t lo, hi;
    std::vector<std::string> names;
    std::int32_t values;
  };
  for (const Case& c : {Case{"P1", -1, -1, {"CWIN:P1:0", "CWIN:P1:2"}, 3},
                        Case{"*", 1, 2, {"CWIN:P1:2"}, 1},
                        Case{"*", -1, -1, {"CWIN:I1:0", "CWIN:P1:0", "CWIN:P1:2", "CWIN:P2:0"}, 6}}) {
    SCOPED_TRACE(std::string(c.well) + " " + std::to_string(c.lo) + ":" + std::to_string(c.hi));
    OptimizationSettings::instance().reset();
    addEntry(kControlCWIN, c.well, 0.5, 50.0);
    OptimizationSettings::instance().controlFirstIndex.back() = c.lo;
    OptimizationSettings::instance().controlLastIndex.back() = c.hi;
    OptimizationProblem problem(simulator, SimulationData::instance());
    std::vector<std::string> names;
    for (const OptimizationControl& control : problem.controls) names.push_back(control.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(problem.numControlValues, c.values);
    for (const OptimizationControl& control : problem.controls) {
      EXPECT_EQ(control.kind, kControlCWIN);
      EXPECT_EQ(control.category, 0);
      EXPECT_EQ(control.lowerBounds, std::vector<double>(control.values.size(), 0.5));
      EXPECT_EQ(control.upperBounds, std::vector<double>(control.values.size(), 50.0));
      if (control.name == "CWIN:P1:2") {
        EXPECT_EQ(control.wellIndex, 1);
        EXPECT_EQ(control.perforationIndex, 2);
        EXPECT_EQ(control.values, (std::vector<double>{4.5}));  // the second region gives one perforation
        EXPECT_EQ(control.valueSteps, (std::vector<std::vector<std::int32_t>>{{0}}));
      } else if (control.name == "CWIN:P1:0") {
        EXPECT_EQ(control.perforationIndex, 0);
        EXPECT_EQ(control.valueSteps, (std::vector<std::vector<std::int32_t>>{{0}, {1}}));
        EXPECT_DOUBLE_EQ(control.values.front(), computed);
      }
    }
  }
}

// Well-index values reach the deck: each goes into its perforation in the
// region of its step (a zero as the zero shift), and a region that gives no
// completions of its own keeps the value of the region before instead of
// falling back to the deck's index. The run shows it: with P1's index
// nearly zero in the second region and I1's in both, P1 produces nothing in
// the second region and I1 injects nothing at all.
TEST_F(OptimizationProblemSetupTest, WellIndexControlsApplyToTheDeckAndTheRun) {
  test::ScratchFolder folder;
  addEntry(kControlCWIN, "P1", 0.0, 50.0);
  addEntry(kControlCWIN, "I1", 0.0, 50.0);
  OptimizationSettings& s = OptimizationSettings::instance();
  Simulator run{test::processRunObjects()};
  test::checkMassBalance(run);
  OptimizationProblem problem(run, SimulationData::instance());
  ASSERT_EQ(problem.controls.size(), 2u);
  ASSERT_EQ(problem.controls[0].name, "CWIN:P1:0");
  ASSERT_EQ(problem.controls[1].name, "CWIN:I1:0");
  ASSERT_EQ(problem.numControlValues, 3);  // I1's completions are given in the first region only
  problem.setControls({2.5, 0.0, 0.0});
  problem.applyControls();

  const SimulationData& d = SimulationData::instance();
  const auto index = [&](std::size_t region, const char* well) {
    return d.inputRegions[region]->wellModel.wellSpecs.at(well).perforations.at(0).wellIndex;
  };
  EXPECT_EQ(index(0, "P1"), 2.5);
  EXPECT_EQ(index(1, "P1"), s.zeroControlValue);
  EXPECT_EQ(index(0, "I1"), s.zeroControlValue);
  EXPECT_EQ(index(1, "I1"), s.zeroControlValue);
  EXPECT_TRUE(d.inputRegions[1]->wellModel.wellSpecs.at("I1").completionsGiven);
  EXPECT_EQ(d.wellModel.wellSpecs.at("P1").perforations.at(0).wellIndex, 2.5);  // the run starts from region 0
  EXPECT_EQ(d.currentRegion, 0);

  Logger::instance().setBaseName(folder.file("CWIN"));
  s.varsFileName = Logger::instance().baseName() + ".vars.h5";
  ASSERT_EQ(problem.simulate(), 1);
  const std::size_t oil = static_cast<std::size_t>(d.phases.oil);
  const std::size_t water = static_cast<std::size_t>(d.phases.water);
  bool sawFirst = false, sawSecond = false;
  for (std::size_t k = 1; k < problem.storedStates.size(); ++k) {
    SCOPED_TRACE("stored state " + std::to_string(k));
    const std::int32_t region = problem.timeStepControlSteps[k - 1];
    const WellState& p1 = problem.storedStates[k].at(1);
    const WellState& i1 = problem.storedStates[k].at(0);
    if (!i1.vPhaseRatesAtSC.empty()) {
      EXPECT_LT(std::abs(i1.vPhaseRatesAtSC.at(water)), 1e-3);
    }
    if (region == 0) {
      sawFirst = true;
      ASSERT_FALSE(p1.vPhaseRatesAtSC.empty());
      EXPECT_GT(p1.vPhaseRatesAtSC.at(oil), 1.0);
    } else {
      sawSecond = true;
      if (!p1.vPhaseRatesAtSC.empty()) {
        EXPECT_LT(p1.vPhaseRatesAtSC.at(oil), 1e-3);
      }
    }
  }
  EXPECT_TRUE(sawFirst);
  EXPECT_TRUE(sawSecond);
}

// A well-target value reaches the regions after its own that give no well
// keywords: the record carried into such a region takes the control's value,
// on every application, instead of the deck's target; the run injects and
// produces at the new values there.
TEST_F(OptimizationProblemSetupTest, WellTargetsCarryIntoRegionsWithoutWellKeywords) {
  test::ScratchFolder folder;
  test::resetRunState();
  SimulationData& d = SimulationData::instance();
  // The fixture's deck with its second region's well keywords left out.
  std::string deck = test::kProductionControlDeck;
  deck.erase(deck.find("TSTEP\n5 /\n") + 10);
  deck += "TSTEP\n7 /\nEND\n";
  Keywords reader(Keywords::DeckText{deck, "carry.txt"}, d);
  reader.parse();
  ModelAssembly(d).setup();
  addEntry(kControlWWIR, "I1", -90.0, -1.0);
  addEntry(kControlWOPR, "P1", 1.0, 40.0);
  Simulator run{test::processRunObjects()};
  OptimizationProblem problem(run, d);
  ASSERT_EQ(d.inputRegions.size(), 2u);
  ASSERT_EQ(problem.numControlValues, 2);  // the second region gives no completions: no values there
  ASSERT_EQ(problem.controls[0].name, "WWIR:I1");
  ASSERT_EQ(problem.controls[1].name, "WOPR:P1");
  const auto record = [&](std::size_t region, const char* well) -> const WellSpecification& {
    return d.inputRegions[region]->wellModel.wellSpecs.at(well);
  };
  // The records keep injection rates negative, and so do their controls.
  ASSERT_EQ(problem.controls[0].values, (std::vector<double>{-30.0}));
  for (const auto& [rate, oil] : {std::pair{-45.0, 7.0}, std::pair{-52.0, 6.5}}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    problem.setControls({rate, oil});
    problem.applyControls();
    for (std::size_t region : {0u, 1u}) {
      EXPECT_EQ(record(region, "I1").injectionRate, rate);
      EXPECT_EQ(record(region, "P1").oilRate, oil);
      EXPECT_TRUE(record(region, "I1").controlsGiven);
      EXPECT_TRUE(record(region, "P1").controlsGiven);
    }
    EXPECT_FALSE(record(1, "P1").completionsGiven);
  }

  Logger::instance().setBaseName(folder.file("CARRY"));
  OptimizationSettings::instance().varsFileName = Logger::instance().baseName() + ".vars.h5";
  ASSERT_EQ(problem.simulate(), 1);
  const std::size_t water = static_cast<std::size_t>(d.phases.water);
  const std::size_t oilPhase = static_cast<std::size_t>(d.phases.oil);
  bool sawSecond = false;
  for (std::size_t k = 1; k < problem.storedStates.size(); ++k) {
    if (problem.timeStepControlSteps[k - 1] != 1) continue;
    sawSecond = true;
    const WellState& i1 = problem.storedStates[k].at(0);
    const WellState& p1 = problem.storedStates[k].at(1);
    ASSERT_FALSE(i1.vPhaseRatesAtSC.empty());
    ASSERT_FALSE(p1.vPhaseRatesAtSC.empty());
    EXPECT_NEAR(std::abs(i1.vPhaseRatesAtSC.at(water)), 52.0, 1e-5 * 52.0);
    EXPECT_NEAR(std::abs(p1.vPhaseRatesAtSC.at(oilPhase)), 6.5, 1e-5 * 6.5);
  }
  EXPECT_TRUE(sawSecond);
}

// A region whose deck gives the well's controls keeps its own target when
// no value covers it.
TEST_F(OptimizationProblemSetupTest, WellTargetsLeaveARegionsOwnDeckTargets) {
  OptimizationSettings& s = OptimizationSettings::instance();
  addEntry(kControlWOPR, "P1", 1.0, 40.0);
  s.controlLastSteps.back() = 0;  // no value covers the second region
  OptimizationProblem problem(simulator, SimulationData::instance());
  ASSERT_EQ(problem.controls.size(), 1u);
  ASSERT_EQ(problem.controls[0].values, (std::vector<double>{10.0}));
  problem.setControls({20.0});
  problem.applyControls();
  problem.applyControls();
  const auto& regions = SimulationData::instance().inputRegions;
  EXPECT_EQ(regions[0]->wellModel.wellSpecs.at("P1").oilRate, 20.0);
  EXPECT_EQ(regions[1]->wellModel.wellSpecs.at("P1").oilRate, 11.0);
}

// The observed history of a step: per well of the step's table (name
// order) its control word and quantities, a well without an entry marked
// "IGNORED" with zeros; a dead-oil deck takes water rate, oil rate and BHP
// (HISTORY columns 3, 2, 4), any other fluid all four. Saturations go to
// position active cell + phase x cells, -1 where nothing was observed, and
// a step without saturation entries keeps an empty list.
TEST_F(OptimizationProblemSetupTest, HistoryGatheringFillsEveryWellOfEachStep) {
  addEntry(kControlWOPR, "PG", 1.0, 40.0);
  OptimizationProblem problem(simulator, SimulationData::instance());
  OptimizationSettings& s = OptimizationSettings::instance();
  const auto addRates = [&](const std::string& key, const std::string& word, std::vector<double> rates,
                            std::vector<double> deviations) {
    s.historyRateNames.push_back(key);
    s.historyControls.push_back(word);
    s.historyRates.push_back(std::move(rates));
    s.historyRateStd.push_back(std::move(deviations));
  };
  addRates("I1@0", "WRAT", {1, 2, 3, 4}, {0.1, 0.2, 0.3, 0.4});
  addRates("P1@0", "ORAT", {5, 6, 7, 8}, {0.5, 0.6, 0.7, 0.8});
  addRates("P3@0", "BHP", {9, 10, 11, 12}, {0.9, 1.0, 1.1, 1.2});
  addRates("P2@1", "LRAT", {13, 14, 15, 16}, {1.3, 1.4, 1.5, 1.6});
  const auto addSaturations = [&](const std::string& key, std::vector<std::int32_t> cells,
                                  std::vector<double> values, std::vector<double> deviations) {
    s.historySatNames.push_back(key);
    s.historySatCells.push_back(std::move(cells));
    s.historySatValues.push_back(std::move(values));
    s.historySatStd.push_back(std::move(deviations));
  };
  addSaturations("WATER@1", {0, 3}, {0.3, 0.6}, {0.01, 0.02});
  addSaturations("OIL@1", {2}, {0.5}, {0.03});
  s.saturationHistory = true;

  problem.gatherHistory(0);
  problem.gatherHistory(1);
  EXPECT_EQ(s.quantitiesPerWell, 3);
  using Words = std::vector<std::string>;
  EXPECT_EQ(problem.historyControlWords,
            (std::vector<Words>{{"WRAT", "ORAT", "IGNORED", "BHP"}, {"IGNORED", "IGNORED", "LRAT", "IGNORED"}}));
  EXPECT_EQ(problem.historyValues[0], (std::vector<double>{3, 2, 4, 7, 6, 8, 0, 0, 0, 11, 10, 12}));
  EXPECT_EQ(problem.historyStd[0], (std::vector<double>{0.3, 0.2, 0.4, 0.7, 0.6, 0.8, 0, 0, 0, 1.1, 1.0, 1.2}));
  EXPECT_EQ(problem.historyValues[1], (std::vector<double>{0, 0, 0, 0, 0, 0, 15, 14, 16, 0, 0, 0}));

  EXPECT_TRUE(problem.satHistoryValues[0].empty());
  EXPECT_TRUE(s.satHistoryPresent);
  const SimulationData& d = SimulationData::instance();
  const std::size_t cells = 4, water = static_cast<std::size_t>(d.phases.water),
                    oil = static_cast<std::size_t>(d.phases.oil);
  std::vector<double> values(2 * cells, -1.0), deviations(2 * cells, 0.0);
  values[water * cells + 0] = 0.3;
  values[water * cells + 3] = 0.6;
  values[oil * cells + 2] = 0.5;
  deviations[water * cells + 0] = 0.01;
  deviations[water * cells + 3] = 0.02;
  deviations[oil * cells + 2] = 0.03;
  EXPECT_EQ(problem.satHistoryValues[1], values);
  EXPECT_EQ(problem.satHistoryStd[1], deviations);

  // Another fluid model takes all four quantities in the file's order.
  SimulationData::instance().solverControl.model.fluidType = FluidType::BlackOil;
  s.quantitiesPerWell = 4;
  problem.historyValues[0].clear();
  problem.gatherHistory(0);
  EXPECT_EQ(std::vector<double>(problem.historyValues[0].begin(), problem.historyValues[0].begin() + 4),
            (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(problem.historyValues[0].size(), 16u);
}

TEST_F(OptimizationProblemSetupTest, InconsistentSaturationHistoryEndsTheRun) {
  addEntry(kControlWOPR, "PG", 1.0, 40.0);
  OptimizationProblem problem(simulator, SimulationData::instance());
  OptimizationSettings& s = OptimizationSettings::instance();
  const SimulationData& d = SimulationData::instance();
  // The first phase of the model's order present, the second missing; then a
  // cell beyond the grid.
  const std::string first = d.phases.water == 0 ? "WATER" : "OIL";
  s.historySatNames = {first + "@0"};
  s.historySatCells = {{1}};
  s.historySatValues = {{0.4}};
  s.historySatStd = {{0.0}};
  KOVA_EXPECT_EXIT(problem.gatherHistory(0), 1, "SAT history inconsistent with number of phases!\ni_reg = 0");
  s.historySatNames = {"WATER@0", "OIL@0"};
  s.historySatCells = {{1}, {4}};
  s.historySatValues = {{0.4}, {0.5}};
  s.historySatStd = {{0.0}, {0.0}};
  KOVA_EXPECT_EXIT(problem.gatherHistory(0), 1, "SAT history shouldn't be empty for i_reg = 0");
}

}  // namespace
}  // namespace kova
