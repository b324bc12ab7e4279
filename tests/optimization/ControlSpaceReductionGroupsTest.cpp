// Groups of controls: the multiscale buckets of the sorted gradient entries,
// the same-class neighbourhoods of GRAD_SPATIAL, the gradient classes, the
// MPE map file and the coarse blocks of ordinary upscaling.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/InputConnection.hpp"
#include "input/SimulationData.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/ObjectivesTestDeck.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "support/DeathTest.hpp"
#include "support/RunStateReset.hpp"

namespace kova {
namespace {

using Groups = std::vector<std::vector<std::int32_t>>;
using Ints = std::vector<std::int32_t>;

// The log lines of one call.
template <class F>
std::string logged(F call) {
  testing::internal::CaptureStdout();
  call();
  return testing::internal::GetCapturedStdout();
}

class ControlGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetRunState();
    OptimizationSettings::instance().reset();
    ControlSpaceReduction::instance().reset();
    Logger::instance().setConsoleVerbosity(2);
  }
  void TearDown() override {
    ControlSpaceReduction::instance().reset();
    OptimizationSettings::instance().reset();
    test::resetRunState();
  }
  test::ScratchFolder folder;
};

// Buckets fill from the largest magnitudes towards zero, each sign apart; a
// final bucket below half a capacity joins its neighbour, at exactly half it
// stays; UNIF raises the capacities to the largest magnitude.
TEST_F(ControlGroupsTest, GradientBucketsFollowTheSignSplitCapacitiesAndMerges) {
  struct Case {
    const char* name;
    std::vector<double> g;
    std::int32_t dimension;
    const char* binning;
    Groups groups;
    Ints groupOf;
    std::int32_t count;
  };
  const std::vector<Case> cases = {
      {"D=1: every non-zero entry, in index order", {0.0, 2.0, -1.0, 0.0, 3.0}, 1, "NONUNIF", {{1, 2, 4}}, {-1, 0, 0, -1, 0}, 1},
      {"all positive, last bucket merged", {1.0, 2.0, 3.0, 4.0}, 2, "NONUNIF", {{3}, {2, 1, 0}}, {1, 1, 1, 0}, 2},
      {"one negative among positives", {-1.0, 2.0, 3.0, 5.0}, 2, "NONUNIF", {{0}, {3, 2, 1}}, {0, 1, 1, 1}, 2},
      {"last bucket at exactly half a capacity stays", {3.0, 1.0}, 2, "NONUNIF", {{0}, {1}}, {0, 1}, 2},
      {"last bucket below half a capacity merged", {3.5, 0.5}, 2, "NONUNIF", {{0, 1}}, {0, 0}, 1},
      {"UNIF: capacities raised to the largest magnitude",
       {-4.0, -1.0, 1.0, 2.0, 6.0}, 5, "UNIF", {{0, 1}, {4}, {3, 2}}, {0, 0, 2, 2, 1}, 3},
      {"D=-1 is the full space", {-2.0, 3.0, 1.0}, -1, "NONUNIF", {{0}, {1}, {2}}, {0, 1, 2}, 3},
      {"all zero: no group", {0.0, 0.0, 0.0, 0.0}, 3, "NONUNIF", {}, {-1, -1, -1, -1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlSpaceReduction& r = ControlSpaceReduction::instance();
    r.mpeMaxSize = c.dimension;
    r.mpeType = c.binning;
    const std::string log =
        logged([&] { r.buildMpeMapByGradient(static_cast<std::int32_t>(c.g.size()), c.g.data()); });
    EXPECT_EQ(r.groups, c.groups);
    EXPECT_EQ(r.groupOfControl, c.groupOf);
    EXPECT_NE(log.find("reduced from " + std::to_string(c.g.size()) + " to " + std::to_string(c.count) +
                       " dimensions."),
              std::string::npos)
        << log;
    std::size_t members = 0;
    for (const auto& g : c.groups) members += g.size();
    const bool zeros = members < c.g.size();
    EXPECT_EQ(log.find(std::to_string(c.g.size() - members) + " zero component(s) removed") != std::string::npos,
              zeros)
        << log;
  }
}

TEST_F(ControlGroupsTest, InvalidDimensionOrBinningEndsTheRun) {
  const std::vector<double> g = {1.0, -1.0};
  ControlSpaceReduction& r = ControlSpaceReduction::instance();
  r.mpeMaxSize = 0;
  KOVA_EXPECT_EXIT(r.buildMpeMapByGradient(2, g.data()), 1,
                   "Error: dimension 0 chosen for the new control space is not valid!");
  r.mpeMaxSize = -2;
  KOVA_EXPECT_EXIT(r.buildMpeMapByGradient(2, g.data()), 1, "Error: dimension -2 chosen");
  r.mpeMaxSize = 2;
  r.mpeType = "LOG";
  KOVA_EXPECT_EXIT(r.buildMpeMapByGradient(2, g.data()), 1,
                   "Error: unknown method LOG for multiscale control space reduction!");
}

// Classes 1..3 for positive values, -1..-3 for the others, on the scale of
// the extreme entries; the extremes themselves are 3 and -3.
TEST_F(ControlGroupsTest, GradientClassesRunOnALogScaleToTheExtremes) {
  struct Case {
    double g, gmax, gmin;
    std::int32_t cls;
  };
  for (const Case& c : std::vector<Case>{{10.0, 10.0, -4.0, 3},
                                        {0.1, 10.0, -4.0, 1},
                                        {2.0, 10.0, -4.0, 2},   // 3 ln 3 / ln 11 = 1.37
                                        {-4.0, 10.0, -4.0, -3},
                                        {-0.5, 10.0, -4.0, -1},  // 3 ln 1.5 / ln 5 = 0.76
                                        {-2.0, 10.0, -4.0, -3}}) {  // 3 ln 3 / ln 5 = 2.05
    SCOPED_TRACE(c.g);
    EXPECT_EQ(mpeGradientClass(c.g, c.gmax, c.gmin), c.cls);
  }
}

// The map file holds the group of every control, -1 for the zero entries;
// GRAD_MPE writes the summed gradient of each group.
TEST_F(ControlGroupsTest, MapFileShowsTheGroupOfEveryControl) {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.runBaseName = folder.file("RUN");
  s.setOutputFlag(OutputFlag::MpeHist, true);
  s.setOutputFlag(OutputFlag::GradMpe, true);
  ControlSpaceReduction& r = ControlSpaceReduction::instance();
  r.mpeMaxSize = 2;
  const std::vector<double> g = {-1.0, 0.0, 2.0, 3.0, 0.0, 5.0};
  logged([&] { r.buildMpeMapByGradient(6, g.data()); });
  EXPECT_EQ(test::readFile(folder.file("RUN.opt.mpe_map.dat")), "0\n-1\n1\n1\n-1\n1\n");
  // The dump of the gradient map's tag "mpe", which the map file replaces.
  EXPECT_EQ(test::readFile(folder.file("RUN.opt.mpe_grad.dat")),
            "-1.0000000000000000e+00\n1.0000000000000000e+01\n");
  EXPECT_FALSE(std::filesystem::exists(folder.file("RUN.opt.grad_mpe.dat")));
}

// GRAD_SPATIAL on a chain of cells: alternating signs give one group per
// control; equal positive entries grow one group along the chain; a zero
// entry cuts the chain, and a control whose two neighbours hold groups of its
// class joins the first and merges the second into it.
class SpatialGroupsTest : public test::ObjectivesDeckTest {
 protected:
  void SetUp() override {
    test::ObjectivesDeckTest::SetUp();
    ControlSpaceReduction::instance().reset();
    Logger::instance().setConsoleVerbosity(2);
  }
  void TearDown() override {
    ControlSpaceReduction::instance().reset();
    test::ObjectivesDeckTest::TearDown();
  }
  // Controls 0..n-1 on cells 0..n-1 of a chain; control i's cells are its
  // own, then its left and right neighbours.
  void makeChain(OptimizationProblem& problem, std::int32_t n, const Ints& order) {
    problem.controls.clear();
    problem.cellControlIndex.assign(static_cast<std::size_t>(n), -1);
    for (std::int32_t k = 0; k < n; ++k) {
      OptimizationControl c;
      c.category = 1;
      c.kind = kControlPERM;
      c.values = {1.0};
      const std::int32_t cell = order[static_cast<std::size_t>(k)];
      c.cells = {cell};
      if (cell > 0) c.cells.push_back(cell - 1);
      if (cell + 1 < n) c.cells.push_back(cell + 1);
      problem.cellControlIndex[static_cast<std::size_t>(cell)] = k;
      problem.controls.push_back(c);
    }
    problem.numControlValues = n;
  }
};

TEST_F(SpatialGroupsTest, NeighboursOfOneClassShareAGroup) {
  addControl(kControlWBHP, "P1", 10.0, 90.0);  // replaced by the property controls below
  OptimizationProblem problem(*simulator, SimulationData::instance());
  ControlSpaceReduction& r = ControlSpaceReduction::instance();
  r.setProblem(problem);
  struct Case {
    const char* name;
    Ints order;  // the cell of each control
    std::vector<double> g;
    Groups groups;
    Ints groupOf;
    Ints classes;
  };
  const std::vector<Case> cases = {
      {"alternating signs", {0, 1, 2, 3}, {1.0, -1.0, 1.0, -1.0}, {{0}, {1}, {2}, {3}}, {0, 1, 2, 3}, {3, -3, 3, -3}},
      {"uniform positive", {0, 1, 2, 3}, {2.0, 2.0, 2.0, 2.0}, {{0, 1, 2, 3}}, {0, 0, 0, 0}, {3}},
      {"a zero entry cuts the chain", {0, 1, 2, 3}, {2.0, 0.0, 2.0, 2.0}, {{0}, {2, 3}}, {0, -1, 1, 1}, {3}},
      // Controls on cells 0, 2, 1: the last one links the groups of both sides.
      {"a bridge merges two groups", {0, 2, 1}, {2.0, 2.0, 2.0}, {{0, 2, 1}}, {0, 0, 0}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeChain(problem, static_cast<std::int32_t>(c.g.size()), c.order);
    logged([&] { r.buildMpeMapBySpatialGradient(c.g); });
    EXPECT_EQ(r.groups, c.groups);
    EXPECT_EQ(r.groupOfControl, c.groupOf);
    if (c.classes.size() == 1) {
      for (const std::int32_t k : r.mpeGroupClasses) EXPECT_EQ(k, c.classes[0]);
    } else {
      EXPECT_EQ(r.mpeGroupClasses, c.classes);
    }
  }
}

// Coarse blocks of bx x by x bz cells, the last block of a row taking the
// remainder; inactive cells and cells without a control join no block, and
// a block left empty makes no group.
TEST_F(SpatialGroupsTest, OrdinaryUpscalingBlocksTakeTheRemainderAtTheEnd) {
  addControl(kControlWBHP, "P1", 10.0, 90.0);  // replaced by the property controls below
  OptimizationProblem problem(*simulator, SimulationData::instance());
  ControlSpaceReduction& r = ControlSpaceReduction::instance();
  r.setProblem(problem);
  OptimizationSettings::instance().controlKind = kControlPERM;
  GridData& grid = SimulationData::instance().grid;
  {
    SCOPED_TRACE("nx = 10, bx = 4");
    grid.nx = 10;
    grid.ny = 1;
    grid.nz = 1;
    grid.cellMap.resize(10);
    for (std::int32_t i = 0; i < 10; ++i) grid.cellMap[static_cast<std::size_t>(i)] = i;
    problem.numControlValues = 10;
    problem.cellControlIndex = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};  // controls numbered backwards
    r.ordupBlock = {4, 1, 1};
    const std::string log = logged([&] { r.applyOrdinaryUpscaling(); });
    EXPECT_EQ(r.groups, (Groups{{9, 8, 7, 6}, {5, 4, 3, 2}, {1, 0}}));
    EXPECT_EQ(r.groupOfControl, (Ints{2, 2, 1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_NE(log.find("After Ordinary Upscaling (ORDUP) number of blocks has been reduced from 10 to 3."),
              std::string::npos)
        << log;
    r.ordupBlock = {20, 5, 3};
    logged([&] { r.applyOrdinaryUpscaling(); });
    EXPECT_EQ(r.groups.size(), 1u) << "a block larger than the grid";
  }
  {
    SCOPED_TRACE("3 x 2 x 2 with 2 x 2 x 1 blocks, an inactive cell and a cell without control");
    grid.nx = 3;
    grid.ny = 2;
    grid.nz = 2;
    // Deck cell 2 (i = 2, j = 0, k = 0) inactive; the others active in order.
    grid.cellMap = {0, 1, -1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    problem.numControlValues = 10;
    problem.cellControlIndex = {0, 1, 2, 3, -1, 4, 5, 6, 7, 8, 9};  // active cell 4 (deck 5) has no control
    r.ordupBlock = {2, 2, 1};
    logged([&] { r.applyOrdinaryUpscaling(); });
    // Blocks in order (kx fastest): layer 0 {x 0-1}, {x 2}; layer 1 likewise.
    // The block of column x = 2 in layer 0 holds only the inactive cell and
    // the cell without control: no group.
    EXPECT_EQ(r.groups, (Groups{{0, 1, 2, 3}, {4, 5, 7, 8}, {6, 9}}));
    EXPECT_EQ(r.groupOfControl, (Ints{0, 0, 0, 0, 1, 1, 2, 1, 1, 2}));
  }
}

// A 3 x 2 x 2 grid (every cell active, deck order) with hand-made
// connections: axis neighbours give X, Y or Z, cells two apart or differing
// in two coordinates give N.
class TranGroupsTest : public SpatialGroupsTest {
 protected:
  void makeGrid() {
    SimulationData& d = SimulationData::instance();
    d.grid.nx = 3;
    d.grid.ny = 2;
    d.grid.nz = 2;
    d.grid.cellMap.resize(12);
    d.activeCells.resize(12);
    for (std::int32_t c = 0; c < 12; ++c) {
      d.grid.cellMap[static_cast<std::size_t>(c)] = c;
      d.activeCells[static_cast<std::size_t>(c)] = c;
    }
    d.grid.conns.clear();
    for (const auto& [a, b] : std::vector<std::pair<std::int32_t, std::int32_t>>{
             {0, 1}, {0, 3}, {0, 6}, {0, 2}, {0, 4}, {1, 7}}) {
      InputConnection c;
      c.ncells = 2;
      c.cells = {a, b};
      d.grid.conns.push_back(c);
    }
  }
};

TEST_F(TranGroupsTest, ConnectionDirectionsAndUnknownConnection) {
  addControl(kControlWBHP, "P1", 10.0, 90.0);
  OptimizationProblem problem(*simulator, SimulationData::instance());
  makeGrid();
  ControlSpaceReduction& r = ControlSpaceReduction::instance();
  const std::vector<std::string> expected = {"X", "Y", "Z", "N", "N", "Z"};
  for (std::int32_t c = 0; c < 6; ++c) EXPECT_EQ(r.connectionDirection(c), expected[static_cast<std::size_t>(c)]) << c;
  KOVA_EXPECT_EXIT(r.connectionDirection(6), 1, "Error: connection 6 does not exist!");
}

// TRAN controls on connections X (0), Z (2), N (3) and Z (5) with 2 x 2 x 2
// blocks: the N control is a group of its own; the first block collects the
// other three and HVTRAN splits them into the horizontal and the vertical
// ones, each control pointing at its new group.
TEST_F(TranGroupsTest, ConnectionGroupsOfTheBlocksSplitIntoHorizontalAndVertical) {
  addControl(kControlWBHP, "P1", 10.0, 90.0);
  OptimizationProblem problem(*simulator, SimulationData::instance());
  makeGrid();
  OptimizationSettings::instance().controlKind = kControlTRAN;
  problem.controls.clear();
  for (const std::int32_t v : {0, 2, 3, 5}) {
    OptimizationControl c;
    c.category = 1;
    c.kind = kControlTRAN;
    c.values = {1.0};
    c.connectionIndex = v;
    problem.controls.push_back(c);
  }
  problem.numControlValues = 4;
  ControlSpaceReduction& r = ControlSpaceReduction::instance();
  r.setProblem(problem);
  r.ordupBlock = {2, 2, 2};
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "HVTRAN" : "plain");
    r.ordupKey = split ? "HVTRAN" : "";
    logged([&] { r.applyOrdinaryUpscaling(); });
    ASSERT_EQ(r.groups, (Groups{{0, 1, 3, 4, 6, 7, 9, 10}, {2, 5, 8, 11}})) << "blocks of active cells";
    const std::string log = logged([&] { r.buildTranMapAfterOrdup(); });
    if (split) {
      EXPECT_EQ(r.groups, (Groups{{2}, {0}, {1, 3}}));
      EXPECT_EQ(r.groupOfControl, (Ints{1, 2, 0, 2}));
      EXPECT_NE(log.find("Discovered: 3 neighboring (1 XY and 2 Z) and 1 no-neighboring connections."),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(r.groups, (Groups{{2}, {0, 1, 3}}));
      EXPECT_EQ(r.groupOfControl, (Ints{1, 1, 0, 1}));
      EXPECT_NE(log.find("Discovered: 3 neighboring and 1 no-neighboring connections."), std::string::npos) << log;
    }
    EXPECT_NE(log.find("reduced from 4 to " + std::to_string(r.groups.size()) + " dimensions."), std::string::npos);
  }
}

}  // namespace
}  // namespace kova
