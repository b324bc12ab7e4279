// Set-up of the simulation data from region 0: the example Cartesian deck with
// hand-computed two-point transmissibilities, deck connections, the geometry
// errors, multiplier derivatives and the gamma component reordering.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DeckTestSupport.hpp"
#include "KovaTestPaths.hpp"
#include "input/InputRegionData.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "support/DistinctGrid.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

constexpr double kDarcy = 0.00852671467191601;

class SetupGridTest : public ::testing::Test {
 protected:
  void SetUp() override { SimulationData::resetForTests(); }
  void TearDown() override {
    SimulationData::resetForTests();
    resetPhaseIndices();
    CellPropertyLayout::reset();
    Logger::instance().resetForTests();
  }
};

using SetupGridDeathTest = SetupGridTest;
using testing::readAndSetUp;
using testing::setUpFromText;

TEST_F(SetupGridTest, ExampleDeckGivesThreeRegionsVolumesAndTransmissibilities) {
  SimulationData& sim = readAndSetUp(KOVA_SOURCE_DIR "/examples/grid_10x10x3.txt");
  ASSERT_EQ(sim.inputRegions.size(), 3u);
  EXPECT_EQ(sim.inputRegions[0]->solverControl.segment.timeSteps.size(), 10u);
  EXPECT_DOUBLE_EQ(sim.inputRegions[1]->solverControl.segment.duration, 120.0);
  EXPECT_EQ(sim.inputRegions[1]->solverControl.tuning.dtMax, 60.0);
  EXPECT_EQ(sim.inputRegions[2]->solverControl.nonlinear.eps_RHS, 1e-5);
  EXPECT_EQ(sim.solverControl.output.outputPrefix, "GRID_CASE");
  EXPECT_TRUE(sim.grid.initByEquil);

  const GridData& g = sim.grid;
  ASSERT_EQ(g.nb, 300);
  ASSERT_EQ(g.nconns, 3 * (10 * 9 + 10 * 9) + 100 * 2);
  ASSERT_EQ(g.conns.size(), 740u);
  ASSERT_EQ(g.volume.size(), 300u);
  EXPECT_DOUBLE_EQ(g.volume[123], 100.0 * 100.0 * 10.0);
  EXPECT_EQ(g.cellMap.size(), 300u);

  // x connection 0: cells 0 and 1, dx = dy = 100, dz = 10, k = 100.
  const InputConnection& x0 = g.conns[0];
  EXPECT_EQ(x0.cells, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(x0.direction, 0);
  EXPECT_NEAR(x0.coefficients[0].value(), -8.526714671916, 1e-10);
  EXPECT_NEAR(x0.coefficients[1].value(), 8.526714671916, 1e-10);
  EXPECT_DOUBLE_EQ(x0.area, 1000.0);
  EXPECT_DOUBLE_EQ(x0.geomCoefficients[0].value(), -10.0);  // -A / d
  // x connection in the middle layer: MULTX 0.5 doubles both half resistances.
  const InputConnection& xMid = g.conns[90];
  EXPECT_EQ(xMid.cells, (std::vector<std::int32_t>{100, 101}));
  EXPECT_NEAR(xMid.coefficients[1].value(), 8.526714671916 / 2, 1e-10);
  // y connection 0: cells 0 and 10 (PERMY copied from PERMX).
  const InputConnection& y0 = g.conns[270];
  EXPECT_EQ(y0.cells, (std::vector<std::int32_t>{0, 10}));
  EXPECT_EQ(y0.direction, 1);
  EXPECT_NEAR(y0.coefficients[1].value(), 8.526714671916, 1e-10);
  // z connection of cell 55: area 100 x 100, dz = 10, kz = 10.
  const InputConnection& z = g.conns[540 + 55];
  EXPECT_EQ(z.cells, (std::vector<std::int32_t>{55, 155}));
  EXPECT_EQ(z.direction, 2);
  EXPECT_NEAR(z.coefficients[1].value(), kDarcy * 10000.0 / (0.5 + 0.5), 1e-10);
}

TEST_F(SetupGridTest, DeckVolumesAndConnectionsAreKept) {
  SimulationData& sim = readAndSetUp(KOVA_SOURCE_DIR "/tests/data/deck_tran_3x1x1.txt");
  EXPECT_EQ(sim.grid.volume, (std::vector<double>{1000, 2000, 3000}));
  ASSERT_EQ(sim.grid.nconns, 2);
  EXPECT_EQ(sim.grid.conns[1].coefficients[1].value(), 20.0);
  EXPECT_EQ(sim.grid.conns[1].multiplier.value(), 2.0);
}

TEST_F(SetupGridTest, SmallGrids) {
  SimulationData& one = setUpFromText("DIMENS\n1 1 1 /\nDX\n10 /\nDY\n10 /\nDZ\n2 /\nPERMX\n5 /\nPERMY\n5 /\nPERMZ\n5 /\n");
  EXPECT_EQ(one.grid.nconns, 0);
  EXPECT_EQ(one.grid.volume, (std::vector<double>{200.0}));
  SimulationData::resetForTests();
  // One column: only z connections; the impermeable cell cuts its connections.
  SimulationData& col =
      setUpFromText("DIMENS\n1 1 3 /\nDX\n10 /\nDY\n10 /\nDZ\n2 /\nPERMX\n5 /\nPERMY\n5 /\nPERMZ\n5 0 5 /\n");
  ASSERT_EQ(col.grid.nconns, 2);
  EXPECT_EQ(col.grid.conns[0].direction, 2);
  EXPECT_EQ(col.grid.conns[0].coefficients[0].value(), 0.0);
  EXPECT_EQ(col.grid.conns[1].coefficients[1].value(), 0.0);
}

TEST_F(SetupGridTest, DistinctCellsGiveKnownTransmissibilitiesAndMultiplierDerivatives) {
  namespace dg = test::distinct;
  SimulationData& sim = SimulationData::instance();
  Keywords reader(Keywords::DeckText{dg::gridDeck() + "MULTPERM\n2 /\nTSTEP\n1 /\n", "deck.txt"}, sim);
  reader.parse();
  // Seed the permeability multiplier of cell 0 as unknown 5.
  sim.inputRegions[0]->gridGeometry.MULTPERM[0] = tanglo::ADScalar(2.0, 5);
  sim.setup();
  const GridData& g = sim.grid;

  ASSERT_EQ(g.volume.size(), static_cast<std::size_t>(dg::nb));
  for (int c = 0; c < dg::nb; ++c) EXPECT_DOUBLE_EQ(g.volume[c], dg::DX[c] * dg::DY[c] * dg::DZ[c]) << c;

  // Connections in x, then y, then z order, each loop with k outermost.
  std::vector<std::pair<int, int>> pairs;
  for (int k = 0; k < dg::nz; ++k)
    for (int j = 0; j < dg::ny; ++j)
      for (int i = 0; i + 1 < dg::nx; ++i) pairs.emplace_back(dg::cell(i, j, k), dg::cell(i + 1, j, k));
  for (int k = 0; k < dg::nz; ++k)
    for (int j = 0; j + 1 < dg::ny; ++j)
      for (int i = 0; i < dg::nx; ++i) pairs.emplace_back(dg::cell(i, j, k), dg::cell(i, j + 1, k));
  for (int k = 0; k + 1 < dg::nz; ++k)
    for (int j = 0; j < dg::ny; ++j)
      for (int i = 0; i < dg::nx; ++i) pairs.emplace_back(dg::cell(i, j, k), dg::cell(i, j, k + 1));
  ASSERT_EQ(g.nconns, 20);
  ASSERT_EQ(g.conns.size(), pairs.size());
  const double h = 1e-6;
  for (std::size_t n = 0; n < pairs.size(); ++n) {
    const auto [a, b] = pairs[n];
    const InputConnection& rec = g.conns[n];
    ASSERT_EQ(rec.cells, (std::vector<std::int32_t>{a, b})) << n;
    EXPECT_EQ(rec.direction, b - a == 1 ? 0 : b - a == dg::nx ? 1 : 2) << n;
    EXPECT_NEAR(rec.area, dg::faceArea(a, b), 1e-9) << n;
    EXPECT_NEAR(rec.geomCoefficients[0].value(), -dg::faceArea(a, b) / dg::centreDistance(a, b), 1e-9) << n;
    EXPECT_NEAR(rec.geomCoefficients[1].value(), dg::faceArea(a, b) / dg::centreDistance(a, b), 1e-9) << n;
    const double t = dg::transmissibility(a, b, 2.0, 2.0);
    EXPECT_NEAR(rec.coefficients[1].value(), t, 1e-12 * t) << n;
    EXPECT_NEAR(rec.coefficients[0].value(), -t, 1e-12 * t) << n;
    EXPECT_DOUBLE_EQ(rec.multiplier.value(), 1.0);
    // Only cell 0's three connections depend on its multiplier.
    const double fd = a == 0 ? (dg::transmissibility(a, b, 2.0 + h, 2.0) - dg::transmissibility(a, b, 2.0 - h, 2.0)) /
                                   (2 * h)
                             : 0.0;
    EXPECT_NEAR(rec.coefficients[1].derivative(5), fd, 1e-6 * std::abs(fd)) << n;
    EXPECT_NEAR(rec.coefficients[0].derivative(5), -fd, 1e-6 * std::abs(fd)) << n;
  }
}

TEST_F(SetupGridDeathTest, GeometryErrors) {
  const struct {
    const char* deck;
    const char* message;
  } cases[] = {
      {"DIMENS\n3 1 1 /\nVOLUME\n1 /\nDX\n1 /\nDY\n1 /\nDZ\n1 /\n",
       "ERROR! Volumes with transmissibilites cannot be specified at the same time as DX, DY, DZ\n"},
      {"DIMENS\n3 1 1 /\nTPFACONNS\n1 0 1 5.0 /\n", "ERROR! Volume is not defined\n"},
      {"DIMENS\n3 1 1 /\n", "ERROR! Either TRANX,TRANY,TRANZ,VOLUME or DX,DY,DZ,PERMX,PERMY,PERMZ must be specified\n"},
      {"DIMENS\n3 1 1 /\nPERMX\n1 /\n", "ERROR! PERMY is not defined\n"},
      {"DIMENS\n3 1 1 /\nDX\n1 /\nDY\n1 /\nDZ\n1 /\nPERMX\n1 /\nPERMY\n1 /\n", "ERROR! PERMZ is not defined\n"},
  };
  for (const auto& c : cases) KOVA_EXPECT_EXIT(setUpFromText(c.deck), 1, c.message);
}

// A grid with no cell left to simulate stops at set-up instead of running
// empty steps: every cell switched off, no porosity, no cell size. One live
// cell among three is enough to go on.
TEST_F(SetupGridDeathTest, NoActiveCellStopsAtSetUp) {
  const std::string geometry = "DIMENS\n3 1 1 /\nDY\n10 /\nDZ\n2 /\nPERMX\n5 /\nPERMY\n6 /\nPERMZ\n7 /\n";
  const struct {
    const char* keywords;
  } cases[] = {
      {"DX\n10 20 30 /\nPORO\n0.2 0.25 0.3 /\nACTNUM\n0 0 0 /\n"},
      {"DX\n10 20 30 /\nPORO\n0 0 0 /\n"},
      {"DX\n0 0 0 /\nPORO\n0.2 0.25 0.3 /\n"},
      {"DX\n10 20 30 /\nPORO\n0.2 0 0.3 /\nACTNUM\n0 1 0 /\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keywords);
    KOVA_EXPECT_EXIT(setUpFromText(geometry + c.keywords).processGrid(), 1,
                     "No active cell: all 3 cells of the grid are switched off by ACTNUM or have a pore volume "
                     "\\(PORO times cell volume\\) below the smallest pore volume 1e-10. Exit...\n");
  }
  SimulationData& one = setUpFromText(geometry + "DX\n10 20 30 /\nPORO\n0 0.25 0 /\nACTNUM\n1 1 0 /\n");
  one.processGrid();
  EXPECT_EQ(one.grid.nb, 1);
  EXPECT_EQ(one.activeCells, (std::vector<std::int32_t>{1}));
}

TEST_F(SetupGridTest, VolumeWithDxIsKeptUnderAReactionModel) {
  SimulationData& sim = SimulationData::instance();
  Keywords reader(Keywords::DeckText{"DIMENS\n2 1 1 /\nVOLUME\n5 6 /\nDX\n1 /\nDY\n1 /\nDZ\n1 /\nTSTEP\n1 /\n",
                                     "deck.txt"},
                 sim);
  reader.parse();
  sim.inputRegions[0]->reactions.reactionModelType = 1;
  sim.setup();
  EXPECT_EQ(sim.grid.volume, (std::vector<double>{5, 6}));
}

// ---- gamma component reordering --------------------------------------------------------

struct ReorderCase {
  const char* name;
  std::vector<double> acentric;
  std::vector<std::string> expectedOrder;
};

class SetupReorderTest : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(SetupReorderTest, SmallestGoesNextToLastAndLargestLast) {
  const ReorderCase& c = GetParam();
  SimulationData::resetForTests();
  SimulationData& sim = SimulationData::instance();
  const int nc = static_cast<int>(c.acentric.size());
  sim.fluid.nc = nc;
  sim.fluid.eos = EosData(nc);
  sim.fluid.eos.acentric = c.acentric;
  sim.fluid.compNames.clear();
  for (int i = 0; i < nc; ++i) sim.fluid.compNames.push_back(std::string(1, static_cast<char>('A' + i)));
  sim.solverControl.model.formulation = FormulationType::Gamma;
  sim.grid.nb = 2;
  sim.grid.zi.clear();
  for (int i = 0; i < nc; ++i) sim.grid.zi.insert(sim.grid.zi.end(), 2, 0.1 * (i + 1));
  WellSpecification well;
  for (int i = 0; i < nc; ++i) well.injectionComposition.push_back(i);
  sim.wellModel.wellSpecs["INJ"] = well;
  // Region 0 keeps the input order.
  sim.inputRegions.push_back(std::make_unique<InputRegionData>());
  sim.inputRegions.front()->grid = sim.grid;

  SimulationData::reorderComponents(sim, sim.fluid, sim.solverControl, sim.wellModel);
  EXPECT_EQ(sim.fluid.compNames, c.expectedOrder) << c.name;
  // zi and the injected composition follow the names.
  for (int p = 0; p < nc; ++p) {
    const int original = c.expectedOrder[static_cast<std::size_t>(p)][0] - 'A';
    EXPECT_DOUBLE_EQ(sim.grid.zi[static_cast<std::size_t>(p) * 2 + 1], 0.1 * (original + 1)) << c.name;
    EXPECT_EQ(sim.wellModel.wellSpecs.at("INJ").injectionComposition[static_cast<std::size_t>(p)], original);
  }
  // Taking the full grid again from region 0 (change of active cells) gives
  // the compositions in the reordered order, not region 0's.
  const std::vector<double> reordered = sim.grid.zi;
  sim.grid.zi.assign(reordered.size(), -1.0);
  sim.copyGridFromFirstRegion();
  EXPECT_EQ(sim.grid.zi, reordered) << c.name;
  SimulationData::resetForTests();
}

INSTANTIATE_TEST_SUITE_P(
    Orders, SetupReorderTest,
    ::testing::Values(ReorderCase{"firstSmallest", {0.02, 0.5, 0.1, 0.9}, {"B", "C", "A", "D"}},
                      ReorderCase{"alreadyInPlace", {0.3, 0.01, 0.4}, {"A", "B", "C"}},
                      // 0.05 counts as 0.005 for the first component.
                      ReorderCase{"firstCountsATenth", {0.05, 0.01, 0.3, 0.6}, {"B", "C", "A", "D"}},
                      // Largest not last: both end in place (positions recomputed after each move).
                      ReorderCase{"largestInside", {0.3, 0.9, 0.01, 0.5}, {"A", "D", "C", "B"}},
                      ReorderCase{"largestFirst", {0.9, 0.01, 0.3, 0.5}, {"C", "D", "B", "A"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupGridDeathTest, OtherFormulationsKeepTheOrderAndGammaNeedsTwoComponents) {
  SimulationData& sim = SimulationData::instance();
  sim.fluid.nc = 2;
  sim.fluid.compNames = {"A", "B"};
  sim.fluid.eos = EosData(2);
  sim.fluid.eos.acentric = {0.9, 0.1};
  sim.solverControl.model.formulation = FormulationType::Molar;
  SimulationData::reorderComponents(sim, sim.fluid, sim.solverControl, sim.wellModel);
  EXPECT_EQ(sim.fluid.compNames, (std::vector<std::string>{"A", "B"}));
  sim.solverControl.model.formulation = FormulationType::Gamma;
  sim.fluid.nc = 1;
  KOVA_EXPECT_EXIT(SimulationData::reorderComponents(sim, sim.fluid, sim.solverControl, sim.wellModel), 1,
                   "GAMMA formulation needs at least two components");
}

TEST_F(SetupGridTest, EffectiveThermalConductivityWeighsRockAndPhases) {
  // Two cells, two phases (gas 0, oil 1, no water); three entries per cell
  // with the saturations at positions 1 and 2.
  SimulationData& sim = SimulationData::instance();
  gasPhaseIndex = 0;
  oilPhaseIndex = 1;
  waterPhaseIndex = -1;
  sim.phases = currentPhaseIndices();
  sim.fluid.np = 2;
  GridData& g = sim.grid;
  g.nb = 2;
  g.poro = {0.2, 0.5};
  g.thcrock = {3.0, 2.0};
  g.thcgas = {0.1, 0.2};
  g.thcoil = {1.0, 0.6};
  g.thcwater = {7.0, 7.0};  // no water phase: not used
  CellPropertyLayout& layout = CellPropertyLayout::instance();
  layout.propertyCount = 3;
  layout.SAT = 1;
  tanglo::ADVector props(6, 6);
  const double values[] = {100.0, 0.3, 0.7, 200.0, 0.6, 0.4};
  for (std::size_t i = 0; i < 6; ++i) props[i] = values[i];

  sim.updateThermalConductivity(props, CellPropertyLayout::instance());
  ASSERT_EQ(g.effectiveThermalConductivity.size(), 2u);
  // 0.8*3 + 0.2*(0.1*0.3 + 1.0*0.7) and 0.5*2 + 0.5*(0.2*0.6 + 0.6*0.4).
  EXPECT_DOUBLE_EQ(g.effectiveThermalConductivity[0], 2.4 + 0.2 * 0.73);
  EXPECT_DOUBLE_EQ(g.effectiveThermalConductivity[1], 1.0 + 0.5 * 0.36);

  // Without rock conductivities nothing changes.
  g.thcrock.clear();
  g.effectiveThermalConductivity = {-1.0, -1.0};
  sim.updateThermalConductivity(props, CellPropertyLayout::instance());
  EXPECT_EQ(g.effectiveThermalConductivity, (std::vector<double>{-1.0, -1.0}));
}

TEST_F(SetupGridDeathTest, FluidModelTableCheck) {
  SimulationData& sim = SimulationData::instance();
  // Black oil: neither flag, nothing checked.
  sim.selectFluidModel();
  // GHC with default properties needs the oil viscosity table.
  sim.solverControl.model.fluidType = FluidType::GhcFlash;
  sim.solverControl.model.multiphaseFlash = true;
  KOVA_EXPECT_EXIT(sim.selectFluidModel(), 1,
                   "GHC Fluid is chosen\n(.|\n)*Correlation-based viscosity was chosen; but the table was not "
                   "provided. Exit...");
  sim.fluid.viscosity.oilAxis = {1.0};
  sim.fluid.correlations.arrays[6] = {1.0, 2.0, 3.0};
  sim.selectFluidModel();  // both tables present
  // Gamma fluid with PROPERTIESDVE codes 0 and 2 only: nothing fails.
  sim.solverControl.model.fluidType = FluidType::GammaFlash;
  gasPhaseIndex = 0;
  oilPhaseIndex = 1;
  sim.fluid.propertyModels = {{0, 2, 0}, {2, 0, 2}};
  sim.selectFluidModel();
  sim.fluid.propertyModels = {{1, 0, 0}, {0, 0, 0}};
  KOVA_EXPECT_EXIT(sim.selectFluidModel(), 1,
                   "Correlation-based density was chosen; but the table for gas was not provided. Exit...");
  // The flash fluids have no model for method code 2: refused per phase and
  // property (three-phase numbering water 0, gas 1, oil 2).
  sim.solverControl.model.fluidType = FluidType::MFlash;
  waterPhaseIndex = 0;
  gasPhaseIndex = 1;
  oilPhaseIndex = 2;
  sim.fluid.auxTables.first = {300.0};
  sim.fluid.propertyModels = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}};
  sim.selectFluidModel();
  sim.fluid.propertyModels = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}};
  KOVA_EXPECT_EXIT(sim.selectFluidModel(), 1,
                   "PROPERTIESDVE keyword: method 2 for the viscosity of the oil phase is not available with this "
                   "fluid model");
  sim.fluid.propertyModels = {{0, 0, 2}, {1, 0, 0}, {0, 0, 0}};
  KOVA_EXPECT_EXIT(sim.selectFluidModel(), 1, "method 2 for the enthalpy of the water phase");
  sim.fluid.propertyModels = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}};

  // Coefficient arrays and viscosity rows shorter than the component count
  // (it grew after the keyword): refused, naming the keyword and the count.
  sim.fluid.nc = 3;
  sim.fluid.correlations.arrays[6] = {1.0, 2.0, 3.0};
  sim.fluid.correlations.arrays[2] = {1e-4, 2e-4};
  KOVA_EXPECT_EXIT(sim.selectFluidModel(), 1,
                   "MOLDENCMG keyword: 2 values per coefficient for 3 components; expected 6 values in all");
  sim.fluid.correlations.arrays[2] = {1e-4, 2e-4, 3e-4};
  sim.fluid.viscosity.oilRows = {{1.0, 2.0, 3.0}, {1.0, 2.0}};
  KOVA_EXPECT_EXIT(sim.selectFluidModel(), 1,
                   "OILVISC keyword: row 2 holds 2 viscosities for 3 components; expected 4 values per row");
  sim.fluid.viscosity.oilRows = {{1.0, 2.0, 3.0}, {1.0, 2.0, 3.0}};
  sim.fluid.viscosity.gasRows = {{1.0}};
  KOVA_EXPECT_EXIT(sim.selectFluidModel(), 1, "GASVISC keyword: row 1 holds 1 viscosities for 3 components");
  sim.fluid.viscosity.gasRows.clear();
  sim.selectFluidModel();
}

}  // namespace
}  // namespace kova
