// Input region switching and splitting: what a region switch takes over, how
// wells change at the switch, active-cell changes with and without the active
// window, and the split of a region at an economic-limit event.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "DeckTestSupport.hpp"
#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"
#include "wells/Well.hpp"
#include "wells/WellControl.hpp"
#include "KovaTestPaths.hpp"

namespace kova {
namespace {

// Three segments on a 3x1x1 grid (tests/data/deck_well_three_segments*.txt):
// P1 in cell 1, I1 in cell 3. Segment 1 changes P1's control and declares P2
// in cell 2; segment 2 shuts I1 and deactivates cell 2.
std::string threeSegmentDeck(bool window) {
  return std::string(KOVA_TEST_DATA_DIR) +
         (window ? "/deck_well_three_segments_window.txt" : "/deck_well_three_segments.txt");
}

class RegionSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override { SimulationData::resetForTests(); }
  void TearDown() override {
    SimulationData::resetForTests();
    Logger::instance().resetForTests();
  }
  static SimulationData& data() { return SimulationData::instance(); }

  // Reads the deck and builds the data as the simulator set-up does.
  static void start(const std::string& deckPath) {
    SimulationData& d = data();
    {
      Keywords reader(deckPath.c_str(), d.inputRegions);
      reader.parse();
    }
    d.setup();
    d.processGrid();
    d.createWells();
    // The simulator gives every well its first control before stepping.
    for (auto& w : d.wells) w->setControl(w->controls.front(), false);
  }
  static Well& well(const std::string& name) {
    for (auto& w : data().wells)
      if (w->name == name) return *w;
    ADD_FAILURE() << "no well " << name;
    return *data().wells.front();
  }
};

TEST_F(RegionSwitchTest, ThreeSegmentsWithoutActiveWindow) {
  start(threeSegmentDeck(false));
  SimulationData& d = data();
  ASSERT_EQ(d.inputRegions.size(), 3u);
  ASSERT_EQ(d.wells.size(), 2u);
  EXPECT_EQ(d.wells[0]->name, "I1");
  EXPECT_EQ(well("P1").controls.front().kind, ControlBHP);
  EXPECT_EQ(well("P1").controls.front().otherKind, ControlWRAT);
  EXPECT_EQ(well("I1").controls.front().kind, ControlWRAT);

  // Segment 1: P1 keeps its object and takes the new control; P2 joins.
  Well* p1 = &well("P1");
  EXPECT_FALSE(d.nextInputRegion());
  EXPECT_EQ(d.currentRegion, 1);
  EXPECT_EQ(&well("P1"), p1);
  ASSERT_EQ(p1->controls.size(), 3u);
  EXPECT_EQ(p1->controls[0].kind, ControlORAT);
  EXPECT_DOUBLE_EQ(p1->controls[0].target.value(), 100.0);
  EXPECT_DOUBLE_EQ(p1->controls[0].bhpLimit.value(), 90.0);
  EXPECT_EQ(p1->currentControl().kind, ControlORAT);
  EXPECT_TRUE(d.wellsChanged);
  ASSERT_EQ(d.wells.size(), 3u);
  EXPECT_EQ(d.wells[2]->name, "P2");
  EXPECT_EQ(d.wells[2]->cells, (std::vector<int32_t>{1}));
  EXPECT_EQ(d.solverControl.timeSteps, (std::vector<double>{10, 10}));
  EXPECT_DOUBLE_EQ(d.solverControl.duration, 20.0);
  EXPECT_EQ(d.solverControl.implicitScheme, 4);
  EXPECT_DOUBLE_EQ(d.wellModel.wellSpecs.at("P1").oilRate, 100.0);

  // Segment 2: I1 shut; ACTNUM changed but no active window: grid unchanged.
  EXPECT_FALSE(d.nextInputRegion());
  EXPECT_EQ(well("I1").controlKind(), ControlNone);
  EXPECT_EQ(well("I1").controls.size(), 1u);
  d.updateActiveCells();
  EXPECT_FALSE(d.activeCellsChanged);
  EXPECT_EQ(d.grid.nb, 3);
  EXPECT_EQ(d.solverControl.timeSteps, (std::vector<double>{10}));
}

TEST_F(RegionSwitchTest, ActnumChangeWithActiveWindowRebuildsGridAndWells) {
  start(threeSegmentDeck(true));
  SimulationData& d = data();
  ASSERT_EQ(d.grid.nb, 3);
  d.nextInputRegion();
  d.updateActiveCells();
  EXPECT_FALSE(d.activeCellsChanged);  // the region gives no ACTNUM
  d.nextInputRegion();
  d.updateActiveCells();
  EXPECT_TRUE(d.activeCellsChanged);
  EXPECT_EQ(d.grid.nb, 2);
  EXPECT_EQ(d.grid.cellMap, (std::vector<int32_t>{0, -1, 1}));
  EXPECT_EQ(d.activeCells, (std::vector<int32_t>{0, 2}));
  // Every per-cell array compressed once, from full-grid length.
  EXPECT_EQ(d.grid.volume.size(), 2u);
  EXPECT_EQ(d.grid.poro.size(), 2u);
  EXPECT_EQ(d.grid.depth, (std::vector<double>{1000.0, 1000.0}));
  EXPECT_EQ(well("P1").cells, (std::vector<int32_t>{0}));
  EXPECT_EQ(well("I1").cells, (std::vector<int32_t>{1}));
  EXPECT_TRUE(well("P2").cells.empty());  // its cell is inactive now
  EXPECT_EQ(well("I1").controlKind(), ControlNone);
}

TEST_F(RegionSwitchTest, WellsRebuiltForNewCompletionsClosedControlsAndKindChanges) {
  // The grid of the three-segment deck with a schedule of its own.
  std::ifstream file(threeSegmentDeck(false));
  std::stringstream text;
  text << file.rdbuf();
  const std::string grid = text.str().substr(0, text.str().find("WELSPECS"));
  const std::string deck = grid +
                           "WELSPECS\nP1 G 1 1 1000 /\n/\nCOMPDAT\nP1 1 1 1 1 /\n/\n"
                           "WCONPROD\nP1 SHUT BHP * * * * * 80 /\n/\nTSTEP\n10 /\n"
                           "COMPDAT\nP1 2 1 1 1 /\n/\nTSTEP\n10 /\n"
                           "WCONPROD\nP1 OPEN BHP * 50 * * * 80 /\n/\nTSTEP\n10 /\n"
                           "WCONINJE\nP1 WATER OPEN RATE 500 * 250 /\n/\nTSTEP\n10 /\n";
  SimulationData& d = data();
  {
    Keywords reader(Keywords::DeckText{deck, "deck.txt"}, d.inputRegions);
    reader.parse();
  }
  d.setup();
  d.processGrid();
  d.createWells();
  for (auto& w : d.wells) w->setControl(w->controls.front(), false);
  ASSERT_EQ(d.wells.size(), 1u);
  EXPECT_EQ(well("P1").controlKind(), ControlNone);

  // A perforation added in a later segment: the well is rebuilt with it.
  d.nextInputRegion();
  EXPECT_TRUE(d.wellsChanged);
  EXPECT_EQ(well("P1").cells, (std::vector<int32_t>{0, 1}));
  // New controls for a well whose first record is closed: rebuilt, so the
  // new object has no current control until the simulator gives it one.
  d.nextInputRegion();
  EXPECT_TRUE(d.wellsChanged);
  EXPECT_EQ(well("P1").controlKind(), ControlBHP);
  EXPECT_FALSE(well("P1").hasCurrentControl());
  well("P1").setControl(well("P1").controls.front(), false);
  // Producer turned injector: rebuilt as an injector.
  d.nextInputRegion();
  EXPECT_TRUE(d.wellsChanged);
  EXPECT_FALSE(well("P1").isProducer());
  EXPECT_EQ(well("P1").controlKind(), ControlWRAT);
  EXPECT_EQ(well("P1").cells.size(), 2u);
}

TEST_F(RegionSwitchTest, RunControlGroupsComeOverOnlyWhenGiven) {
  SimulationData& d = data();
  d.inputRegions.push_back(std::make_unique<InputRegionData>());
  d.inputRegions.push_back(std::make_unique<InputRegionData>());
  d.inputRegions.push_back(std::make_unique<InputRegionData>());
  d.solverControl.outputPrefix = "RUN";
  d.solverControl.outputFormat = 1;
  d.solverControl.eps_well = 7.0;
  SolverControl& r1 = d.inputRegions[1]->solverControl;
  r1.nonlinearGiven = true;
  r1.eps_RHS = 1e-3;
  r1.maxNewtonIterations = 17;
  r1.dp_max = 55.0;
  r1.ds_max = 0.3;
  r1.dx_max = 0.4;
  r1.outputGiven = true;
  r1.outputFormat = 1;
  r1.outputPrefix = "RUN";
  r1.reportFrequency = 3;
  r1.implicitGiven = true;
  r1.implicitScheme = 0;
  r1.tuningGiven = true;
  r1.dtMax = 5.0;
  EXPECT_FALSE(d.nextInputRegion());  // same format and prefix
  EXPECT_EQ(d.solverControl.reportFrequency, 3);
  EXPECT_EQ(d.solverControl.maxNewtonIterations, 17);
  EXPECT_DOUBLE_EQ(d.solverControl.eps_well, 1e-3);  // facility follows NONLINEAR
  EXPECT_DOUBLE_EQ(d.solverControl.wellDpMax, 55.0);
  EXPECT_DOUBLE_EQ(d.solverControl.wellDxMax, 0.4);
  EXPECT_EQ(d.solverControl.implicitScheme, 0);
  EXPECT_DOUBLE_EQ(d.solverControl.dtMax, 5.0);

  SolverControl& r2 = d.inputRegions[2]->solverControl;
  r2.nonlinearGiven = true;
  r2.eps_RHS = 1e-2;
  r2.facilityGiven = true;
  r2.eps_well = 1e-6;  // FACILITY wins over the NONLINEAR-derived value
  r2.outputGiven = true;
  r2.outputFormat = 1;
  r2.outputPrefix = "OTHER";
  EXPECT_TRUE(d.nextInputRegion());
  EXPECT_EQ(d.solverControl.outputPrefix, "OTHER");
  EXPECT_DOUBLE_EQ(d.solverControl.eps_well, 1e-6);
  EXPECT_DOUBLE_EQ(d.solverControl.eps_RHS, 1e-2);
  EXPECT_EQ(d.solverControl.implicitScheme, 4);
  EXPECT_DOUBLE_EQ(d.solverControl.dtMax, 5.0);  // no TUNING: kept
}

TEST_F(RegionSwitchTest, SplitAtEconomicLimitEvent) {
  const struct {
    double t;
    bool split;
    std::vector<double> a, b;
  } cases[] = {
      {125.0, true, {10, 10, 5}, {5, 10, 10}},
      {120.0, true, {10, 10}, {10, 10, 10}},
      {120.0 + 1e-9, true, {10, 10}, {10, 10, 10}},  // no sliver step
      {100.0, false, {}, {}},
      {150.0, false, {}, {}},
  };
  for (const auto& c : cases) {
    SimulationData::resetForTests();
    SimulationData& d = data();
    for (int r = 0; r < 3; ++r) d.inputRegions.push_back(std::make_unique<InputRegionData>());
    d.inputRegions[0]->solverControl.duration = 100.0;
    d.inputRegions[1]->solverControl.timeSteps = {10, 10, 10, 10, 10};
    d.inputRegions[1]->solverControl.duration = 50.0;
    d.currentRegion = 1;
    d.solverControl.timeSteps = {10, 10, 10, 10, 10};
    d.solverControl.duration = 50.0;
    d.grid.nx = 4;
    d.grid.nb = 4;
    WellSpecification w;
    w.name = "P1";
    w.controlsGiven = true;
    w.completionsGiven = true;
    w.injectionComposition = {1.0};
    w.minOilRate = 3.0;
    d.wellModel.wellSpecs["P1"] = w;

    EXPECT_EQ(d.splitInputRegion(c.t), c.split) << c.t;
    if (!c.split) {
      EXPECT_EQ(d.inputRegions.size(), 3u);
      EXPECT_EQ(d.solverControl.timeSteps.size(), 5u);
      continue;
    }
    ASSERT_EQ(d.inputRegions.size(), 4u);
    const double tp = c.t - 100.0;
    EXPECT_EQ(d.solverControl.timeSteps, c.a) << c.t;
    EXPECT_DOUBLE_EQ(d.solverControl.duration, tp);
    EXPECT_EQ(d.inputRegions[1]->solverControl.timeSteps, c.a);
    EXPECT_DOUBLE_EQ(d.inputRegions[1]->solverControl.duration, tp);
    const InputRegionData& inserted = *d.inputRegions[2];
    ASSERT_EQ(inserted.solverControl.timeSteps.size(), c.b.size()) << c.t;
    for (std::size_t i = 0; i < c.b.size(); ++i) EXPECT_NEAR(inserted.solverControl.timeSteps[i], c.b[i], 1e-8);
    EXPECT_DOUBLE_EQ(inserted.solverControl.duration, 50.0 - tp);
    EXPECT_EQ(inserted.grid.nb, 4);
    const WellSpecification& carried = inserted.wellModel.wellSpecs.at("P1");
    EXPECT_FALSE(carried.controlsGiven);
    EXPECT_FALSE(carried.completionsGiven);
    EXPECT_TRUE(carried.injectionComposition.empty());
    EXPECT_DOUBLE_EQ(carried.minOilRate, 3.0);
  }
}

TEST(RegionSwitchDeathTest, AdvancingPastTheLastRegionEndsTheRun) {
  KOVA_EXPECT_EXIT(
      {
        SimulationData::resetForTests();
        SimulationData::instance().inputRegions.push_back(std::make_unique<InputRegionData>());
        SimulationData::instance().nextInputRegion();
      },
      1, "Inconsistency in timestep treatment. Exit...");
}

}  // namespace
}  // namespace kova
