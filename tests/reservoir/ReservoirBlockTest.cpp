// Reservoir block: set-up (connection check, gravity terms, flash states),
// initial state with EQUIL, pseudo-well cells, cell properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "reservoir/ReservoirFixture.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using test::ReservoirFixture;

std::string captureLevel2(const std::function<void()>& f) {
  Logger::instance().setConsoleVerbosity(2);
  testing::internal::CaptureStdout();
  f();
  const std::string out = testing::internal::GetCapturedStdout();
  Logger::instance().setConsoleVerbosity(1);
  return out;
}

TEST(ReservoirBlockTest, ConnectionCheckWarnsOnRepeatsAndReportsStencils) {
  ReservoirFixture f(test::line(3));
  const std::string out = captureLevel2([&] { f.build(false); });
  // Three cells in a row: rows of 1, 2, 1 neighbours.
  EXPECT_EQ(f.block->maxStencil(), 3);
  EXPECT_DOUBLE_EQ(f.block->averageStencil(), 4.0 / 3.0 + 1.0);
  EXPECT_NE(out.find("****** Maximum stencil = 3, average stencil = 2.33333"), std::string::npos) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos);
  ASSERT_NE(f.block->itemGraph(), nullptr);
  EXPECT_EQ(f.block->itemGraph()->m_rowStart, (std::vector<std::int32_t>{0, 1, 3, 4}));

  // The same pair again, in the same and in the opposite order: one warning
  // each, naming the cells as the repeating record lists them.
  f.grid().conns.push_back(InputConnection::twoPoint(1, 0, -1.0, 1.0));
  f.grid().conns.push_back(InputConnection::twoPoint(1, 2, -1.0, 1.0));
  const std::string repeated = captureLevel2([&] { f.block->setup(); });
  EXPECT_NE(repeated.find("WARNING: Repeated fluxes between cells 1 and 0\n"), std::string::npos) << repeated;
  EXPECT_NE(repeated.find("WARNING: Repeated fluxes between cells 1 and 2\n"), std::string::npos) << repeated;
  EXPECT_EQ(f.block->numExtraItems(), 4);
  EXPECT_EQ(f.block->connectionList().size(), 4u);  // the repeated records keep their fluxes
  EXPECT_EQ(f.block->maxStencil(), 3);
}

TEST(ReservoirBlockTest, StencilsTheKernelsCannotHoldAreRefusedAtSetup) {
  ReservoirFixture f(test::line(3));
  f.build(false);
  // A nonlinear two-point stencil of 9 cells (the kernels hold 8).
  InputConnection wide;
  wide.resizeLists(NTPFA_B, 9, 9 + 2 + 2, 4 + 2);
  for (int i = 0; i < 9; ++i) wide.cells[static_cast<std::size_t>(i)] = i % 3;
  wide.cells[9] = 1;
  wide.cells[10] = 1;
  wide.cells[11] = 2;
  wide.cells[12] = 3;
  f.grid().conns.push_back(wide);
  KOVA_EXPECT_EXIT(f.block->setup(), 1, "Connection 2 \\(kind 2, 9 stencil cells\\): a stencil of this kind holds at most 8");
  f.grid().conns.pop_back();
  f.grid().conns.push_back(InputConnection::twoPoint(1, 3, -1.0, 1.0));
  KOVA_EXPECT_EXIT(f.block->setup(), 1, "Connection 2 joins cell 3, outside the 3 cells of the reservoir");
}

// The geometric coefficients weigh only heat conduction (more equations than
// components) and diffusion: a block set up for a run with neither frees
// their lists and leaves every other part of the records as it was; a run
// with either keeps them.
TEST(ReservoirBlockTest, SetupReleasesGeometricCoefficientsOnlyWhenNothingReadsThem) {
  struct Case {
    const char* name;
    bool diffusion;
    bool thermal;
    bool released;
  };
  for (const Case& k : {Case{"isothermal, no diffusion", false, false, true}, Case{"diffusion", true, false, false},
                        Case{"thermal: a conduction equation", false, true, false}}) {
    SCOPED_TRACE(k.name);
    ReservoirFixture f(test::line(3));
    f.control.diffuseOn = k.diffusion;
    f.simulation.solverControl.model.thermal = k.thermal;
    std::vector<InputConnection>& conns = f.grid().conns;
    ASSERT_EQ(conns.size(), 2u);
    for (std::size_t i = 0; i < conns.size(); ++i) {
      conns[i].geomCoefficients = {tanglo::ADScalar(-0.25 - static_cast<double>(i)), tanglo::ADScalar(0.75 + static_cast<double>(i))};
      conns[i].multiplier = 0.5 + static_cast<double>(i);
      conns[i].multiplier.seed(3);
      conns[i].area = 7.0 + static_cast<double>(i);
    }
    const std::vector<InputConnection> before = conns;
    f.build(false);
    ASSERT_EQ(f.layout().unknownsPerCell > f.layout().numComponents, k.thermal);
    for (std::size_t i = 0; i < conns.size(); ++i) {
      SCOPED_TRACE(i);
      const InputConnection& c = conns[i];
      EXPECT_EQ(c.cells, before[i].cells);
      ASSERT_EQ(c.coefficients.size(), 2u);
      for (std::size_t j = 0; j < 2; ++j) EXPECT_EQ(c.coefficients[j].value(), before[i].coefficients[j].value());
      EXPECT_EQ(c.multiplier.value(), 0.5 + static_cast<double>(i));
      EXPECT_EQ(c.multiplier.derivative(3), 1.0);
      EXPECT_EQ(c.area, 7.0 + static_cast<double>(i));
      EXPECT_EQ(c.direction, before[i].direction);
      if (k.released) {
        EXPECT_TRUE(c.geomCoefficients.empty());
        EXPECT_EQ(c.geomCoefficients.capacity(), 0u);
      } else {
        ASSERT_EQ(c.geomCoefficients.size(), 2u);
        EXPECT_EQ(c.geomCoefficients[0].value(), -0.25 - static_cast<double>(i));
        EXPECT_EQ(c.geomCoefficients[1].value(), 0.75 + static_cast<double>(i));
      }
    }
    EXPECT_EQ(f.block->connectionList().size(), 2u);
  }
}

TEST(ReservoirBlockTest, GravityTermsFollowTheDepthDifference) {
  ReservoirFixture column(test::verticalColumn());
  column.build(false);
  const double g = 0.0000980665;
  ASSERT_EQ(column.block->gravityTerms().size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const double T = column.tiny.transmissibility(k, k + 1);
    const double dz = column.tiny.depth[static_cast<std::size_t>(k + 1)] - column.tiny.depth[static_cast<std::size_t>(k)];
    EXPECT_NEAR(column.block->gravityTerms()[static_cast<std::size_t>(k)].value(), -g * T * dz, 1e-12 * T) << k;
  }
  // Side by side, but the centres of cells of unequal thickness lie at unequal depths.
  ReservoirFixture pair(test::twoCellPair());
  pair.build(false);
  const double dz = pair.tiny.depth[1] - pair.tiny.depth[0];
  ASSERT_NE(dz, 0.0);
  EXPECT_NEAR(pair.block->gravityTerms()[0].value(), -g * pair.tiny.transmissibility(0, 1) * dz, 1e-15);
}

TEST(ReservoirBlockTest, SetupBindsTheGridAndARebuildKeepsTheFlashStates) {
  ReservoirFixture f(test::verticalColumn());
  f.build(false);
  EXPECT_EQ(f.block->numItems(), 3);
  EXPECT_DOUBLE_EQ(f.block->totalBulkVolume(), 80.0 * 60 * 6 + 95.0 * 75 * 11 + 70.0 * 50 * 8.5);
  ASSERT_EQ(f.block->flashStates().size(), 3u);
  EXPECT_EQ(f.block->flashStates()[0].m_refPressure, 50.0);  // +kReuseWindow
  EXPECT_EQ(f.block->porosityModel().compressibility(), 2e-5);
  EXPECT_EQ(f.block->porosityModel().referencePressure(), 150.0);
  // Phase presence from the formulation's status lists; the last status has none.
  EXPECT_TRUE(f.block->phasePresent(0, 0));
  EXPECT_FALSE(f.block->phasePresent(0, 1));
  EXPECT_TRUE(f.block->phasePresent(2, 1));
  EXPECT_FALSE(f.block->phasePresent(3, 0));
  EXPECT_FALSE(f.block->phasePresent(-1, 0));

  f.block->initializeState();
  EXPECT_FALSE(f.block->flashStates()[2].m_fresh);
  f.block->setup();
  EXPECT_FALSE(f.block->flashStates()[2].m_fresh);
}

TEST(ReservoirBlockTest, CellPropertiesSetPoreVolumeAndUnitCapillaryCoefficients) {
  ReservoirFixture f(test::verticalColumn());
  f.build();
  const CellPropertyLayout& l = f.layout();
  for (std::int32_t c = 0; c < 3; ++c) {
    const auto i = static_cast<std::size_t>(c);
    const double p = f.value(c, l.PRES);
    const double v0 = f.grid().poro[i] * f.grid().volume[i];
    EXPECT_NEAR(f.value(c, l.PV), v0 * (1.0 + 2e-5 * (p - 150.0)), 1e-9 * v0) << c;
    // dPV/dp through the numbering: PRES of cell c is variable 2c.
    EXPECT_NEAR(f.block->row(c)[static_cast<std::size_t>(l.PV)].derivative(2 * i), v0 * 2e-5, 1e-12 * v0);
    EXPECT_EQ(f.value(c, l.PC_COEF), 1.0);
    EXPECT_EQ(f.value(c, l.PC_COEF + 1), 1.0);
    EXPECT_TRUE(f.block->row(c)[static_cast<std::size_t>(l.PC_COEF)].isConstant());
    EXPECT_GT(f.value(c, l.MOBILITY), 0.0);  // the fluid model's mobilities
  }
}

// The test formulation, counting the porosity updates the block asks for.
struct PorosityCountingFormulation : test::TwoComponentFormulation {
  using TwoComponentFormulation::TwoComponentFormulation;
  void updatePorosityFromSolids(CellState, std::int32_t cell) override { cells.push_back(cell); }
  std::vector<std::int32_t> cells;
};

TEST(ReservoirBlockTest, PorosityFromSolidsPreparesKozenyCarmanAndUpdatesEveryCell) {
  test::BasicReservoirFixture<PorosityCountingFormulation> f(2, test::line(3), {1.0, 0.6, 0.2}, {151.0, 163.0, 177.0});
  GridGeometryInput geometry;
  geometry.PERMX = {90.0, 210.0, 150.0, 330.0};  // the full grid: active cells 0, 1, 3
  geometry.PERMY = {40.0, 65.0, 70.0, 85.0};
  geometry.PERMZ = {4.0, 7.5, 9.0, 11.0};
  const std::vector<std::int32_t> active = {0, 1, 3};
  ReactionData reactions;
  reactions.porosityFromSolids = true;
  f.reactions = &reactions;
  f.geometry = &geometry;
  f.activeCells = active;
  f.build();
  ASSERT_EQ(reactions.solidVolumes.size(), 3u);
  for (std::size_t c = 0; c < 3; ++c) {
    const double v0 = f.grid().poro[c] * f.grid().volume[c];
    const double pv0 = v0 * (1.0 + 2e-5 * (f.grid().pressure[c] - 150.0));  // at the input pressure
    EXPECT_NEAR(reactions.solidVolumes[c].value(), pv0, 1e-9 * pv0) << c;
    EXPECT_TRUE(reactions.solidVolumes[c].isConstant());
    EXPECT_EQ(reactions.referenceSolidVolumes[c], -32600.0);
    const double phi0 = pv0 / f.grid().volume[c];
    const double k = (1.0 - phi0) * (1.0 - phi0) / (phi0 * phi0 * phi0);
    const std::size_t full = static_cast<std::size_t>(active[c]);
    EXPECT_NEAR(reactions.referencePermeabilityFactors[0][c], k * geometry.PERMX[full], 1e-9) << c;
    EXPECT_NEAR(reactions.referencePermeabilityFactors[1][c], k * geometry.PERMY[full], 1e-9) << c;
    EXPECT_NEAR(reactions.referencePermeabilityFactors[2][c], k * geometry.PERMZ[full], 1e-9) << c;
  }
  // Every evaluated cell asks the formulation for its porosity update.
  f.formulation->cells.clear();
  f.block->computeAllCellProperties();
  EXPECT_EQ(f.formulation->cells, (std::vector<std::int32_t>{0, 1, 2}));

  // Without the switch nothing of the reaction data is touched or called.
  test::BasicReservoirFixture<PorosityCountingFormulation> g(2, test::line(3), {1.0, 0.6, 0.2}, {151.0, 163.0, 177.0});
  ReactionData untouched;
  g.reactions = &untouched;
  g.geometry = &geometry;
  g.build();
  EXPECT_TRUE(untouched.solidVolumes.empty());
  EXPECT_TRUE(untouched.referenceSolidVolumes.empty());
  EXPECT_TRUE(untouched.referencePermeabilityFactors[0].empty());
  EXPECT_TRUE(g.formulation->cells.empty());
}

TEST(ReservoirBlockTest, MobilitiesOnlyForFullyImplicitCellsUntilRefreshed) {
  ReservoirFixture f(test::verticalColumn(), {0.9, 0.5, 0.3});
  f.build();
  const CellPropertyLayout& l = f.layout();
  const std::vector<double> before = {f.value(0, l.MOBILITY), f.value(1, l.MOBILITY), f.value(2, l.MOBILITY)};
  for (std::int32_t c = 0; c < 3; ++c) f.block->row(c)[static_cast<std::size_t>(l.MOBILITY)] = -1.0;
  // Cell 1 below full implicitness (2 unknowns per cell).
  const std::vector<std::int32_t> levels = {2, 1, 2};
  f.block->computeAllCellProperties(levels);
  EXPECT_EQ(f.value(0, l.MOBILITY), before[0]);
  EXPECT_EQ(f.value(1, l.MOBILITY), -1.0);
  EXPECT_EQ(f.value(2, l.MOBILITY), before[2]);
  f.block->row(0)[static_cast<std::size_t>(l.MOBILITY)] = -1.0;
  f.block->refreshCellsBelowFullImplicit(levels);
  EXPECT_EQ(f.value(1, l.MOBILITY), before[1]);
  EXPECT_EQ(f.value(0, l.MOBILITY), -1.0);  // full cells are left to the range evaluation
}

TEST(ReservoirBlockTest, EquilGivesTheHydrostaticProfile) {
  // Water only; the datum at the top of the column, p_datum 200 bar.
  ReservoirFixture f(test::verticalColumn(), {1.0, 1.0, 1.0}, {200.0, 200.0, 200.0});
  f.grid().initByEquil = true;
  f.grid().depth_in = 2000.0;
  f.build();
  const CellPropertyLayout& l = f.layout();
  const double g = 0.0000980665;
  // rho(p) = 1000 (1 + 1e-4 (p - 100)) at the cell's own pressure.
  const auto rho = [&](std::int32_t c) { return 1000.0 * (1.0 + 1e-4 * (f.value(c, l.PRES) - 100.0)); };
  const auto depth = [&](std::int32_t c) { return f.tiny.depth[static_cast<std::size_t>(c)]; };
  // The cell nearest the datum: the datum pressure plus its own head.
  EXPECT_NEAR(f.value(0, l.PRES), 200.0 + g * rho(0) * (depth(0) - 2000.0), 1e-9);
  for (std::int32_t c = 0; c < 2; ++c) {
    // Between neighbours the head of the flux: the mean density of the two.
    EXPECT_NEAR(f.value(c + 1, l.PRES) - f.value(c, l.PRES), g * 0.5 * (rho(c) + rho(c + 1)) * (depth(c + 1) - depth(c)),
                1e-9)
        << c;
    EXPECT_NEAR(f.value(c, l.MASS_DENSITY), rho(c), 1e-9) << c;  // the properties of the final pressure
  }
  for (std::int32_t c = 0; c < 3; ++c) EXPECT_EQ(f.statuses[static_cast<std::size_t>(c)], 0) << c;  // water only
  // 100 m below the datum with a density of 1000: 9.80665 bar more.
  ReservoirFixture deep(test::verticalColumn(), {1.0, 1.0, 1.0}, {200.0, 200.0, 200.0});
  deep.grid().initByEquil = true;
  deep.grid().depth_in = deep.tiny.depth[1] - 100.0;
  deep.build(false);
  deep.formulation->compressibility[0] = 0.0;
  deep.block->initializeState();
  EXPECT_NEAR(deep.value(1, l.PRES), 200.0 + 9.80665, 1e-9);
  EXPECT_NEAR(deep.value(0, l.PRES), 200.0 + g * 1000.0 * (deep.tiny.depth[0] - deep.grid().depth_in), 1e-9);
}

TEST(ReservoirBlockTest, EquilWithTheBlackOilNaturalFormulationGivesTheWaterProfile) {
  // A water column of the black-oil fluid (oil kept at the saturation floor),
  // datum at the top of the column, p_datum 150 bar (inside the
  // pressure range of the fixture's tables, 50 .. 200 bar).
  test::NaturalBlackOilFixture f(test::verticalColumn(), {1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}, {150.0, 150.0, 150.0});
  f.grid().initByEquil = true;
  f.grid().depth_in = 2000.0;
  f.build();
  const CellPropertyLayout& l = f.layout();
  ASSERT_EQ(f.fluidData.water, 2);
  const double g = 0.0000980665;
  // Water of PVTW (100 bar, Bw 1.02, cw 4e-5), surface density 1000:
  // rho = 1000 / Bw(p), Bw = 1.02 / (1 + x + x^2 / 2), x = cw (p - 100).
  const auto rhoWater = [&](std::int32_t c) {
    const double x = 4e-5 * (f.value(c, l.PRES) - 100.0);
    return 1000.0 * (1.0 + x + 0.5 * x * x) / 1.02;
  };
  const auto depth = [&](std::int32_t c) { return f.tiny.depth[static_cast<std::size_t>(c)]; };
  ASSERT_GT(depth(0), 2000.0);
  EXPECT_NEAR(f.value(0, l.PRES), 150.0 + g * rhoWater(0) * (depth(0) - 2000.0), 1e-7);
  for (std::int32_t c = 0; c < 2; ++c)
    EXPECT_NEAR(f.value(c + 1, l.PRES) - f.value(c, l.PRES),
                g * 0.5 * (rhoWater(c) + rhoWater(c + 1)) * (depth(c + 1) - depth(c)), 1e-7)
        << c;
  for (std::int32_t c = 0; c < 3; ++c) EXPECT_NEAR(f.value(c, l.SAT + 2), 1.0, 1e-9) << c;
}

TEST(ReservoirBlockTest, InitialStateWithoutInputPressuresIsRefused) {
  ReservoirFixture f(test::verticalColumn(), {1.0, 0.4, 0.0}, {210.0, 220.0, 230.0});
  f.build(false);
  EXPECT_EQ(f.grid().pressure.size(), 3u);
  f.grid().pressure.clear();
  KOVA_EXPECT_EXIT(f.block->initializeState(), 1,
                   "The initial state needs a pressure and a temperature for each of the 3 cells .*: the deck "
                   "gives 0 pressures and 3 temperatures");
}

TEST(ReservoirBlockTest, WithoutEquilThePressureStaysTheInputPressure) {
  ReservoirFixture f(test::verticalColumn(), {1.0, 0.4, 0.0}, {210.0, 220.0, 230.0});
  f.build();
  const CellPropertyLayout& l = f.layout();
  EXPECT_EQ(f.value(0, l.PRES), 210.0);
  EXPECT_EQ(f.value(1, l.PRES), 220.0);
  EXPECT_EQ(f.value(2, l.PRES), 230.0);
  EXPECT_EQ(f.statuses, (std::vector<std::int32_t>{0, 2, 1}));
}

TEST(ReservoirBlockTest, PseudoWellCellsAreHeldAndMarkedOnce) {
  ReservoirFixture f(test::verticalColumn(), {1.0, 1.0, 1.0}, {200.0, 200.0, 200.0});
  f.grid().initByEquil = true;
  f.grid().depth_in = 2000.0;
  PseudoWellSpec held;
  held.pressure = 180.0;
  held.temperature = 330.0;
  held.composition = {1.0, 0.0};
  held.cellIndex = 2;
  f.wellModel.pseudoWellSpecs.push_back(held);
  const double others = f.grid().volume[0] + f.grid().volume[1];
  f.build();
  const CellPropertyLayout& l = f.layout();
  // The held cell keeps the record's pressure even with EQUIL.
  EXPECT_EQ(f.value(2, l.PRES), 180.0);
  EXPECT_EQ(f.value(2, l.TEMP), 330.0);
  EXPECT_GT(f.value(1, l.PRES), 200.0);
  EXPECT_DOUBLE_EQ(f.grid().volume[2], others * 1e6);
  // A restart marks again, and so does every further forward run on the same
  // grid data: the volume stays where it is.
  f.block->refreshPhaseStates();
  f.block->initializeState();
  EXPECT_DOUBLE_EQ(f.grid().volume[2], others * 1e6);
  // A record for a cell outside the grid is skipped.
  f.wellModel.pseudoWellSpecs[0].cellIndex = 7;
  std::vector<bool> marked;
  f.block->markPseudoWellCells(marked);
  EXPECT_EQ(marked, (std::vector<bool>{false, false, false}));
}

}  // namespace
}  // namespace kova
