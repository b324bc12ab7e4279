// Property controls of history matching: one permeability value per cell
// (PERM) or one transmissibility multiplier per connection (TRAN), built
// from the OPTPARS entries, written into the deck, and switched between the
// "property" and "control" representations without changing the run's
// transmissibilities or the deck's anisotropy.
#include "optimization/OptimizationProblem.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/DeadOilTestFluid.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/RunStateReset.hpp"

namespace kova {
namespace {

// 2 x 2 x 2 cells of unequal sizes; every cell has its own PERMX, PERMY,
// PERMZ (ratios differing cell by cell) and permeability value.
const std::vector<double> kPermX = {100, 210, 330, 440, 150, 260, 370, 480};
const std::vector<double> kPermY = {50, 70, 90, 110, 30, 20, 40, 60};
const std::vector<double> kPermZ = {10, 3, 7, 13, 5, 17, 11, 2};
const std::vector<double> kMultPerm = {1.0, 1.5, 0.5, 2.0, 1.25, 0.75, 3.0, 0.25};

std::string list(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += std::to_string(x) + " ";
  return s + "/\n";
}

const std::string kFluid = std::string(R"(PORO
0.2 /
DEPTH
8*1000 /
)") + test::deadOilFluid("150") + R"(TSTEP
5 /
TSTEP
7 /
END
)";

std::string permeabilityDeck(const std::vector<double>& px, const std::vector<double>& py,
                             const std::vector<double>& pz, const std::vector<double>& mult,
                             const std::string& extra = "") {
  return "MODEL\nNATURAL DEADOIL ISOTHERMAL /\nDIMENS\n2 2 2 /\nDX\n10 12 14 16 11 13 15 17 /\n"
         "DY\n9 8 7 6 5 4 3 2 /\nDZ\n5 6 7 8 4 3 2 1 /\nPERMX\n" +
         list(px) + "PERMY\n" + list(py) + "PERMZ\n" + list(pz) + "MULTPERM\n" + list(mult) + extra + kFluid;
}

// 2 x 2 x 1 cells with deck volumes, transmissibilities and multipliers.
std::string transmissibilityDeck() {
  return "MODEL\nNATURAL DEADOIL ISOTHERMAL /\nDIMENS\n2 2 1 /\nVOLUME\n1000 1100 1200 1300 /\n"
         "MULTX\n2 3 1 1 /\nTRANX\n10 1 20 1 /\nMULTY\n0.5 0.25 1 1 /\nTRANY\n30 40 1 1 /\n" +
         std::string(kFluid).replace(std::string(kFluid).find("8*1000"), 6, "4*1000");
}

void loadDeck(const std::string& text) {
  test::resetRunState();
  SimulationData& d = SimulationData::instance();
  Logger::instance().setConsoleVerbosity(0);
  Logger::instance().setFileVerbosity(0);
  Keywords reader(Keywords::DeckText{text, "deck.txt"}, d);
  reader.parse();
  ModelAssembly(d).setup();
}

void addEntry(std::int32_t kind, std::int32_t lo, std::int32_t hi, double lower, double upper) {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.optimizationType = 2;
  s.controlTypes.push_back(kind);
  s.controlWells.push_back("*");
  s.controlFirstIndex.push_back(lo);
  s.controlLastIndex.push_back(hi);
  s.controlLowerBounds.push_back(lower);
  s.controlUpperBounds.push_back(upper);
  s.controlFirstSteps.push_back(0);
  s.controlLastSteps.push_back(kLastControlStep);
}

// The x, y, z transmissibilities of every connection (second coefficient).
std::vector<double> transmissibilities() {
  std::vector<double> t;
  for (const InputConnection& c : SimulationData::instance().grid.conns) t.push_back(c.coefficients.at(1).value());
  return t;
}

void expectSame(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t k = 0; k < actual.size(); ++k) EXPECT_NEAR(actual[k], expected[k], 1e-12 * expected[k]) << k;
}

class PropertyControlsTest : public ::testing::Test {
 protected:
  void SetUp() override { OptimizationSettings::instance().reset(); }
  void TearDown() override {
    OptimizationSettings::instance().reset();
    ControlSpaceReduction::instance().reset();
    Regularization::instance().reset();
    test::resetRunState();
  }
  Simulator simulator{test::processRunObjects()};
};

// One PERM control per cell that a connection touches, in connection order
// (first cell, then second), named by the deck cell; its cells are the cell
// and its neighbours; its value is the cell's permeability value; bounds
// below the smallest lower bound are raised to it; a range of deck cells
// limits the controls. One group: one value per control.
TEST_F(PropertyControlsTest, PermeabilityControlsFollowTheConnectionsAndTakeTheCellsPermeabilityValue) {
  loadDeck(permeabilityDeck(kPermX, kPermY, kPermZ, kMultPerm));
  addEntry(kControlPERM, -1, -1, 0.0, 50.0);
  OptimizationProblem problem(simulator, SimulationData::instance());
  ASSERT_EQ(problem.numControlSteps, 2);
  ASSERT_EQ(problem.controls.size(), 8u);
  ASSERT_EQ(problem.numControlValues, 8);
  for (std::size_t c = 0; c < 8; ++c) {
    const OptimizationControl& k = problem.controls[c];
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.name, "PERM:" + std::to_string(c));
    EXPECT_EQ(k.category, 1);
    EXPECT_EQ(k.kind, kControlPERM);
    EXPECT_EQ(k.cells.front(), static_cast<std::int32_t>(c));
    EXPECT_EQ(k.cells.size(), 4u);  // every cell of a 2x2x2 grid has three neighbours
    ASSERT_EQ(k.values.size(), 1u);
    EXPECT_DOUBLE_EQ(k.values[0], kMultPerm[c]);
    EXPECT_EQ(k.valueSteps[0], (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(k.lowerBounds, std::vector<double>{1e-8});
    EXPECT_EQ(k.upperBounds, std::vector<double>{50.0});
    EXPECT_EQ(problem.cellControlIndex[c], static_cast<std::int32_t>(c));
  }
  EXPECT_EQ(problem.controls[0].cells, (std::vector<std::int32_t>{0, 1, 2, 4}));
  EXPECT_EQ(problem.propertyControlItems, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));

  // A repeated set-up (multilevel, samples) finds the controls by name and
  // enters them again, own cell first, with one bound pair.
  problem.reset();
  problem.setupControls(1);
  ASSERT_EQ(problem.controls.size(), 8u);
  EXPECT_EQ(problem.controls[0].cells, (std::vector<std::int32_t>{0, 1, 2, 4}));
  EXPECT_EQ(problem.controls[7].values, std::vector<double>{kMultPerm[7]});
  EXPECT_EQ(problem.controls[7].lowerBounds.size(), 1u);
  EXPECT_EQ(problem.propertyControlItems, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(problem.cellControlIndex[6], 6);

  // Deck cells 2..5 only: cell 2 joins 3 (x), 0 (y) and 6 (z).
  problem.controls.clear();
  OptimizationSettings::instance().controlFirstIndex[0] = 2;
  OptimizationSettings::instance().controlLastIndex[0] = 5;
  OptimizationSettings::instance().controlLowerBounds[0] = 0.1;
  problem.reset();
  problem.setupControls(1);
  ASSERT_EQ(problem.controls.size(), 4u);
  EXPECT_EQ(problem.controls[0].name, "PERM:2");
  EXPECT_EQ(problem.controls[0].cells, (std::vector<std::int32_t>{2, 3, 0, 6}));
  EXPECT_EQ(problem.controls[0].lowerBounds, std::vector<double>{0.1});
  EXPECT_EQ(problem.cellControlIndex, (std::vector<std::int32_t>{-1, -1, 0, 1, 2, 3, -1, -1}));
}

// Control values reach the run: the transmissibilities equal those of a deck
// whose PERMX, PERMY and PERMZ carry the same per-cell factors, in every
// direction, and the deck's arrays (so its anisotropy) are left alone.
TEST_F(PropertyControlsTest, AppliedPermeabilityValuesScaleEveryDirectionByTheCellsFactor) {
  const std::vector<double> factors = {2.0, 0.5, 3.0, 1.5, 0.8, 4.0, 0.3, 1.2};
  std::vector<double> px = kPermX, py = kPermY, pz = kPermZ;
  for (std::size_t c = 0; c < 8; ++c) {
    px[c] *= factors[c];
    py[c] *= factors[c];
    pz[c] *= factors[c];
  }
  loadDeck(permeabilityDeck(px, py, pz, std::vector<double>(8, 1.0)));
  const std::vector<double> expected = transmissibilities();
  ASSERT_EQ(expected.size(), 12u);  // 4 connections along each of x, y, z

  loadDeck(permeabilityDeck(kPermX, kPermY, kPermZ, std::vector<double>(8, 1.0)));
  const std::vector<double> before = transmissibilities();
  addEntry(kControlPERM, -1, -1, 0.0, 50.0);
  OptimizationProblem problem(simulator, SimulationData::instance());
  problem.setControls(factors);
  problem.applyControls();
  const SimulationData& d = SimulationData::instance();
  expectSame(transmissibilities(), expected);
  for (std::size_t k = 0; k < 12; ++k) EXPECT_NE(transmissibilities()[k], before[k]) << k;
  EXPECT_EQ(d.inputRegions.front()->gridGeometry.PERMY, kPermY);
  EXPECT_EQ(d.gridGeometry.PERMZ, kPermZ);
  EXPECT_EQ(d.inputRegions.front()->gridGeometry.MULTPERM.at(5).value(), 4.0);
  EXPECT_EQ(d.currentRegion, 0);

  // A zero value is written as the zero shift.
  std::vector<double> zero = factors;
  zero[3] = 0.0;
  problem.setControls(zero);
  problem.applyControls();
  EXPECT_EQ(d.gridGeometry.MULTPERM.at(3).value(), OptimizationSettings::instance().zeroControlValue);
}

// "property" makes the control the cell's x-permeability: PERMX becomes 1
// and PERMY, PERMZ their ratios to PERMX. "control" folds the value back
// into all three arrays by one factor. Neither changes a transmissibility,
// and a control changed after either scales every direction alike.
TEST_F(PropertyControlsTest, RepresentationSwitchesKeepTransmissibilitiesAndAnisotropy) {
  const std::vector<double> factors = {2.0, 0.5, 3.0, 1.5, 0.8, 4.0, 0.3, 1.2};
  std::vector<double> px = kPermX, py = kPermY, pz = kPermZ;
  for (std::size_t c = 0; c < 8; ++c) {
    px[c] *= kMultPerm[c] * factors[c];
    py[c] *= kMultPerm[c] * factors[c];
    pz[c] *= kMultPerm[c] * factors[c];
  }
  loadDeck(permeabilityDeck(px, py, pz, std::vector<double>(8, 1.0)));
  const std::vector<double> scaled = transmissibilities();

  loadDeck(permeabilityDeck(kPermX, kPermY, kPermZ, kMultPerm));
  const std::vector<double> base = transmissibilities();
  addEntry(kControlPERM, -1, -1, 0.0, 1e6);
  OptimizationSettings::instance().regularizationActive = true;  // the property representation
  OptimizationProblem problem(simulator, SimulationData::instance());
  const SimulationData& d = SimulationData::instance();
  for (const GridGeometryInput* geo : {&d.gridGeometry, &std::as_const(d.inputRegions.front()->gridGeometry)})
    for (std::size_t c = 0; c < 8; ++c) {
      SCOPED_TRACE("cell " + std::to_string(c));
      EXPECT_DOUBLE_EQ(geo->PERMX[c], 1.0);
      EXPECT_DOUBLE_EQ(geo->PERMY[c], kPermY[c] / kPermX[c]);
      EXPECT_DOUBLE_EQ(geo->PERMZ[c], kPermZ[c] / kPermX[c]);
      EXPECT_DOUBLE_EQ(geo->MULTPERM[c].value(), kPermX[c] * kMultPerm[c]);
      EXPECT_DOUBLE_EQ(problem.controls[c].values[0], kPermX[c] * kMultPerm[c]);
    }
  problem.applyControls();
  expectSame(transmissibilities(), base);

  std::vector<double> u;
  problem.getControls(u, false);
  for (std::size_t c = 0; c < 8; ++c) u[c] *= factors[c];
  problem.applySolution(u);
  expectSame(transmissibilities(), scaled);

  problem.applyHistoryMatchingControls("control");
  for (std::size_t c = 0; c < 8; ++c) {
    SCOPED_TRACE("cell " + std::to_string(c));
    EXPECT_EQ(problem.controls[c].values[0], 1.0);
    EXPECT_NEAR(d.inputRegions.front()->gridGeometry.PERMX[c], px[c], 1e-12 * px[c]);
    EXPECT_NEAR(d.inputRegions.front()->gridGeometry.PERMY[c], py[c], 1e-12 * py[c]);
    EXPECT_NEAR(d.gridGeometry.PERMZ[c], pz[c], 1e-12 * pz[c]);
    EXPECT_EQ(d.inputRegions.front()->gridGeometry.MULTPERM[c].value(), 1.0);
  }
  problem.applyControls();
  expectSame(transmissibilities(), scaled);
}

// TRAN controls: one per connection whose two deck cells lie in the range,
// named by the connection, valued by its multiplier; applied values become
// the multipliers of those connections only, in the run and in the deck.
TEST_F(PropertyControlsTest, TransmissibilityControlsDriveTheNamedConnections) {
  loadDeck(transmissibilityDeck());
  const SimulationData& d = SimulationData::instance();
  ASSERT_EQ(d.grid.conns.size(), 4u);  // x: (0,1) (2,3); y: (0,2) (1,3)
  addEntry(kControlTRAN, 1, 3, -1.0, 10.0);
  OptimizationProblem problem(simulator, SimulationData::instance());
  ASSERT_EQ(problem.controls.size(), 2u);
  const OptimizationControl& first = problem.controls[0];
  const OptimizationControl& second = problem.controls[1];
  EXPECT_EQ(first.name, "TRAN:1");
  EXPECT_EQ(first.connectionIndex, 1);
  EXPECT_EQ(first.cells, (std::vector<std::int32_t>{2, 3}));
  EXPECT_EQ(first.values, std::vector<double>{1.0});
  EXPECT_EQ(first.lowerBounds, std::vector<double>{1e-8});
  EXPECT_EQ(second.name, "TRAN:3");
  EXPECT_EQ(second.values, std::vector<double>{0.25});
  EXPECT_EQ(problem.propertyControlItems, (std::vector<std::int32_t>{1, 3}));

  problem.setControls({7.0, 0.0});
  problem.applyControls();
  const std::vector<double> expected = {2.0, 7.0, 0.5, OptimizationSettings::instance().zeroControlValue};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(d.grid.conns[k].multiplier.value(), expected[k]) << k;
    EXPECT_DOUBLE_EQ(d.inputRegions.front()->grid.conns[k].multiplier.value(), expected[k]) << k;
  }
  const std::vector<double> t = {10.0, 20.0, 30.0, 40.0};
  expectSame(transmissibilities(), t);

  // "property": the multiplier carries the transmissibility, the coefficients 1.
  problem.applyHistoryMatchingControls("property");
  EXPECT_DOUBLE_EQ(problem.controls[0].values[0], 140.0);
  EXPECT_DOUBLE_EQ(d.grid.conns[1].multiplier.value(), 140.0);
  EXPECT_DOUBLE_EQ(d.inputRegions.front()->grid.conns[1].coefficients[1].value(), 1.0);
  EXPECT_DOUBLE_EQ(d.grid.conns[2].coefficients[1].value(), 30.0);  // not a control
  problem.applyHistoryMatchingControls("control");
  EXPECT_DOUBLE_EQ(problem.controls[0].values[0], 1.0);
  EXPECT_DOUBLE_EQ(d.grid.conns[1].coefficients[1].value(), 140.0);
  EXPECT_DOUBLE_EQ(d.grid.conns[1].multiplier.value(), 1.0);
}

// FAULTS with fault grouping: each TRAN control carries the name of the
// fault its connection crosses, the reduction forms one group per fault, and
// connection-wise samples fill one row per control.
TEST_F(PropertyControlsTest, TransmissibilityControlsCarryTheirFaultAndGroupByIt) {
  loadDeck(transmissibilityDeck());
  OptimizationSettings& s = OptimizationSettings::instance();
  // F1: X faces of column i = 1 -> (0,1) (2,3); F2: Y face of cell 1 -> (0,2).
  s.faultNames = {"F1", "F2"};
  s.faultBoxes = {{1, 1, 1, 2, 1, 1}, {1, 1, 1, 1, 1, 1}};
  s.faultFaces = {0, 1};
  ControlSpaceReduction& reduction = ControlSpaceReduction::instance();
  reduction.faultGrouping = true;
  addEntry(kControlTRAN, -1, -1, 0.0, 10.0);
  OptimizationProblem problem(simulator, SimulationData::instance());
  ASSERT_EQ(problem.controls.size(), 4u);
  std::vector<std::string> faults;
  for (const OptimizationControl& c : problem.controls) faults.push_back(c.faultName);
  EXPECT_EQ(faults, (std::vector<std::string>{"F1", "F1", "F2", ""}));

  reduction.setProblem(problem);
  const std::string out = test::captureConsoleAt(0, [&reduction] { reduction.filterFaultTran(); });
  EXPECT_EQ(out, "After FAULT TRAN filtering control space has been reduced from 4 to 2 dimensions.\n");
  EXPECT_EQ(reduction.newControlNames, (std::vector<std::string>{"F1", "F2"}));
  EXPECT_EQ(reduction.groups, (std::vector<std::vector<std::int32_t>>{{0, 1}, {2}}));
  EXPECT_EQ(reduction.groupOfControl, (std::vector<std::int32_t>{0, 0, 1, -1}));

  // Samples of the four connections, given in another order, cells swapped.
  test::ScratchFolder scratch;
  const std::string root = scratch.path().filename().string() + "/t_";
  test::writeFile(scratch.file("t_1.dat"), "TPFACONNS 4\n3 1 4.0\n0 1 1.0\n2 0 3.0\n2 3 2.0\n");
  Regularization& regularization = Regularization::instance();
  regularization.setProblem(problem);
  std::vector<double> X;
  regularization.loadTranSamples(1, root, X);
  EXPECT_EQ(X, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
  regularization.reset();
}

// Cell-wise samples fill one row per PERM control with the value of the
// control's deck cell, in both file forms.
TEST_F(PropertyControlsTest, CellSamplesFollowTheControlsDeckCells) {
  loadDeck(permeabilityDeck(kPermX, kPermY, kPermZ, kMultPerm));
  addEntry(kControlPERM, -1, -1, 0.0, 50.0);
  OptimizationProblem problem(simulator, SimulationData::instance());
  ASSERT_EQ(problem.controls.size(), 8u);
  std::vector<double> cells;
  for (const std::int32_t item : problem.propertyControlItems) cells.push_back(item);
  test::ScratchFolder scratch;
  const std::string folder = scratch.path().filename().string();
  test::writeFile(scratch.file("p_1.dat"), "0 10 20 30 40 50 60 70\n");
  test::writeFile(scratch.file("p_2.dat"), "1 11 21 31 41 51 61 71\n");
  test::writeFile(scratch.file("all.txt"), "0 1\n10 11\n20 21\n30 31\n40 41\n50 51\n60 61\n70 71\n");
  Regularization& regularization = Regularization::instance();
  regularization.setProblem(problem);
  std::vector<double> expected;
  for (const double c : cells) expected.push_back(10.0 * c);
  for (const double c : cells) expected.push_back(10.0 * c + 1.0);
  std::vector<double> X;
  regularization.loadPermSamples(2, folder + "/p_", X);
  EXPECT_EQ(X, expected);
  X.clear();
  regularization.loadPermSamples(2, folder + "/all.txt", X);
  EXPECT_EQ(X, expected);
}

TEST_F(PropertyControlsTest, BadPropertyControlInputEndsTheRun) {
  struct Case {
    bool tranDeck;
    std::vector<std::int32_t> kinds;
    std::int32_t type;
    const char* extra;
    const char* message;
  };
  const Case cases[] = {
      {true, {kControlPERM}, 2, "", "Error: input data specified for TRAN controls while PERM controls are in use!"},
      {false, {kControlTRAN}, 2, "", "Error: PERM field cannot be used for as TRAN controls are chosen!"},
      {false, {kControlPERM}, 1, "", "Error: PERM controls can be used in History Matching only!"},
      {false, {kControlPERM, kControlTRAN}, 2, "", "Error: PERM and TRAN controls cannot be used together!"},
      {false, {11}, 2, "", "Error: wrong type of control!"},
      {false, {kControlPERM}, 2, "MULTZ\n8*0.5 /\n", "Error: PERM controls cannot be used with MULTX, MULTY or MULTZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    OptimizationSettings::instance().reset();
    loadDeck(c.tranDeck ? transmissibilityDeck() : permeabilityDeck(kPermX, kPermY, kPermZ, kMultPerm, c.extra));
    for (std::int32_t kind : c.kinds) addEntry(kind, -1, -1, 0.0, 1.0);
    OptimizationSettings::instance().optimizationType = c.type;
    KOVA_EXPECT_EXIT(OptimizationProblem(simulator, SimulationData::instance()), 1, c.message);
  }
  OptimizationSettings::instance().reset();
  loadDeck(permeabilityDeck(kPermX, kPermY, kPermZ, kMultPerm));
  addEntry(kControlPERM, -1, -1, 0.0, 1.0);
  OptimizationProblem problem(simulator, SimulationData::instance());
  KOVA_EXPECT_EXIT(problem.applyHistoryMatchingControls("upscaled"), 1, "Error: no existing type of target is defined.");
  OptimizationSettings::instance().controlKind = kNoGridControl;
  KOVA_EXPECT_EXIT(problem.applyHistoryMatchingControls("control"), 1, "Error: no existing type of HM is defined.");
}

}  // namespace
}  // namespace kova
