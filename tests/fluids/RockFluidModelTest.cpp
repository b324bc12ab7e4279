// Rock-fluid model: two- and three-phase relative permeabilities (Stone I and
// II), capillary pressures and J-function coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fluids/RockFluidModel.hpp"
#include "input/FluidData.hpp"
#include "input/GridData.hpp"
#include "input/GridGeometryInput.hpp"
#include "support/ADCheck.hpp"
#include "support/DeathTest.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

constexpr PhaseIndexSet kBlackOil{0, 1, 2};  // gas, oil, water
constexpr PhaseIndexSet kWaterOil{-1, 1, 0};
constexpr PhaseIndexSet kGasOil{0, 1, -1};

// Water-oil rows: connate water 0.2, krocw 0.8, residual oil 0.2. Gas-oil
// rows (capillary pressure already negated, as the SGOF reader stores it):
// residual oil 0.3. Unequal intervals and distinct values in every column.
FluidData tables() {
  FluidData f;
  f.waterOilTable.fromKeywordRows({0.2, 0.0, 0.8, 0.5,  //
                                   0.4, 0.1, 0.4, 0.3,  //
                                   0.6, 0.3, 0.1, 0.1,  //
                                   0.8, 0.6, 0.0, 0.0});
  f.gasOilTable.fromKeywordRows({0.0, 0.0, 0.9, 0.0,   //
                                 0.2, 0.05, 0.5, -0.2,  //
                                 0.5, 0.3, 0.1, -0.6,   //
                                 0.7, 0.6, 0.0, -1.0});
  return f;
}

struct Model {
  FluidData fluid = tables();
  GridData grid;
  GridGeometryInput geometry;
  std::vector<std::int32_t> activeCells;
  RockFluidModel make(PhaseIndexSet phases) { return RockFluidModel(fluid, grid, geometry, phases, activeCells); }
};

TEST(RockFluidModelTest, TablesAndSwitchesAreCopied) {
  Model m;
  ASSERT_EQ(m.fluid.waterOilTable.connateSat, 0.2);
  ASSERT_EQ(m.fluid.waterOilTable.krEnd, 0.8);
  ASSERT_DOUBLE_EQ(m.fluid.waterOilTable.residualSat, 0.2);
  ASSERT_DOUBLE_EQ(m.fluid.gasOilTable.residualSat, 0.3);
  m.fluid.stoneOne = false;
  const RockFluidModel r = m.make(kBlackOil);
  m.fluid.waterOilTable.kr1[1] = 42.0;  // the model keeps its own copy
  EXPECT_EQ(r.waterOilTable().kr1[1], 0.1);
  EXPECT_FALSE(r.stoneI());
  EXPECT_FALSE(r.jfunc());
  const RockFluidModel copy = r;
  EXPECT_EQ(copy.gasOilTable().pc, r.gasOilTable().pc);
  EXPECT_FALSE(copy.stoneI());
}

TEST(RockFluidModelTest, TwoPhaseRunsReadTheirTableDirectly) {
  Model m;
  {
    const RockFluidModel r = m.make(kWaterOil);
    const std::vector<double> s{0.3, 0.7};
    std::vector<double> kr{-1.0, -1.0};
    r.computeRelativePermeabilities<double>(s, kr);
    EXPECT_NEAR(kr[0], 0.05, 1e-15);  // water: halfway between 0 and 0.1
    EXPECT_NEAR(kr[1], 0.6, 1e-15);   // oil: halfway between 0.8 and 0.4
    std::vector<ADScalar> sa{ADScalar(0.3, 0), ADScalar(0.7, 1)}, pc{-7.0, -7.0};
    r.computeCapillaryPressures(sa, pc);
    EXPECT_NEAR(pc[0].value(), 0.4, 1e-15);
    EXPECT_EQ(pc[1].value(), 0.0);
    EXPECT_TRUE(pc[1].isConstant());
  }
  {
    const RockFluidModel r = m.make(kGasOil);
    const std::vector<double> s{0.35, 0.65};
    std::vector<double> kr{-1.0, -1.0}, pc{-7.0, -7.0};
    r.computeRelativePermeabilities<double>(s, kr);
    r.computeCapillaryPressures<double>(s, pc);
    EXPECT_NEAR(kr[0], 0.175, 1e-15);
    EXPECT_NEAR(kr[1], 0.3, 1e-15);
    EXPECT_NEAR(pc[0], -0.4, 1e-15);  // gas pressure = p + SGOF value
    EXPECT_EQ(pc[1], 0.0);
  }
}

// Three-phase oil relative permeability at (sw, so, sg) by hand.
struct ThreePhaseCase {
  const char* name;
  bool stoneI;
  double sw, so, sg;
  double krw, krg, kro;
};

TEST(RockFluidModelTest, ThreePhaseOilAgainstHandValues) {
  // At sw = 0.3, sg = 0.3: krw 0.05, krow 0.6, krg 0.05 + 0.25/3, krog 0.5 - 0.4/3.
  const double krg = 0.05 + 0.25 / 3.0, krog = 0.5 - 0.4 / 3.0;
  // Stone I: the residual oil to gas is 0.3 - Swc = 0.1 (the gas-oil table's
  // liquid residual holds connate water), alpha = 1 - 0.3/0.7 = 4/7,
  // Som = (4/7) 0.2 + (3/7) 0.1 = 1.1/7, D = 1/(0.8 - 1.1/7) = 7/4.5.
  const double stoneI = (1.7 / 4.5) * 0.6 * krog / ((1.0 - 2.1 / 4.5) * (1.0 - 0.7 / 4.5) * 0.8);
  // Stone II: 0.8 ((0.6/0.8 + 0.05)(krog/0.8 + krg) - 0.05 - krg).
  const double stoneII = 0.8 * ((0.75 + 0.05) * (krog / 0.8 + krg) - 0.05 - krg);
  const ThreePhaseCase cases[] = {
      {"no gas: krow", true, 0.3, 0.7 - 1e-13, 1e-13, 0.05, 0.25e-13, 0.6},
      {"no gas: krow (Stone II)", false, 0.3, 0.7 - 1e-13, 1e-13, 0.05, 0.25e-13, 0.6},
      {"below connate water: krog", true, 0.15, 0.75, 0.1, 0.0, 0.025, 0.7},
      {"Stone I", true, 0.3, 0.4, 0.3, 0.05, krg, stoneI},
      {"Stone II", false, 0.3, 0.4, 0.3, 0.05, krg, stoneII},
      // At connate water Sw* = 0 and Stone I reduces to So* krow krog / ((1 - Sg*) krocw):
      // alpha = 5/7, Som = 1.2/7, D = 7/4.4.
      {"Stone I at connate water", true, 0.2, 0.6, 0.2, 0.0, 0.05,
       (3.0 / 4.4) * 0.8 * 0.5 / ((1.0 - 1.4 / 4.4) * 0.8)},
      // alpha = 1 - 0.01/0.7, Som = 0.2 - 0.1 x 0.01/0.7 = 0.19857 > So = 0.195: no oil flow.
      {"Stone I below the moving residual oil", true, 0.795, 0.195, 0.01, 0.3 + 0.3 * 0.975, 0.0025, 0.0},
      // krow 0.05, krog 0.5 - 0.4/6: Stone II is negative and clipped to 0.
      {"Stone II clipped at 0", false, 0.7, 0.05, 0.25, 0.45, 0.05 + 0.25 / 6.0, 0.0},
  };
  EXPECT_NEAR(stoneII, 0.232, 1e-12);
  for (const ThreePhaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    m.fluid.stoneOne = c.stoneI;
    const RockFluidModel r = m.make(kBlackOil);
    const std::vector<double> s{c.sg, c.so, c.sw};
    std::vector<double> kr(3, -1.0);
    r.computeRelativePermeabilities<double>(s, kr);
    EXPECT_NEAR(kr[2], c.krw, 1e-14);
    EXPECT_NEAR(kr[0], c.krg, 1e-14);
    EXPECT_NEAR(kr[1], c.kro, 1e-14);
    // The AD form gives the same values with either law.
    const std::vector<ADScalar> sa{ADScalar(c.sg, 0), ADScalar(c.so, 1), ADScalar(c.sw, 2)};
    std::vector<ADScalar> kra(3);
    r.computeRelativePermeabilitiesAD(sa, kra);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(kra[p].value(), kr[p]) << p;
  }
}

// At connate water the two-phase gas-oil system is the three-phase one:
// Stone I gives krog there, the value the model takes just below connate
// water, up to the gas saturation where krog reaches 0 (no jump of kr_o as
// water crosses Swc, wherever the gas-oil table still lets oil flow).
TEST(RockFluidModelTest, StoneIMeetsKrogAtConnateWater) {
  Model m;
  ASSERT_TRUE(m.fluid.stoneOne);
  ASSERT_DOUBLE_EQ(m.fluid.gasOilTable.residualSat, 0.3);  // liquid 0.3 = Swc 0.2 + residual oil 0.1
  const RockFluidModel r = m.make(kBlackOil);
  const double swc = 0.2;
  // krog at each gas saturation, from the gas-oil rows.
  const struct {
    double sg, krog;
  } cases[] = {{0.1, 0.7}, {0.35, 0.3}, {0.6, 0.05}, {0.69, 0.005}};
  for (const auto& c : cases) {
    SCOPED_TRACE("Sg = " + std::to_string(c.sg));
    for (const double sw : {swc - 1e-9, swc, swc + 1e-9}) {
      std::vector<double> kr(3, -1.0);
      r.computeRelativePermeabilities<double>(std::vector<double>{c.sg, 1.0 - c.sg - sw, sw}, kr);
      EXPECT_NEAR(kr[1], c.krog, 1e-7) << "Sw = " << sw;
    }
  }
}

struct DerivativeCase {
  const char* name;
  PhaseIndexSet phases;
  bool stoneI;
  std::vector<double> s;  // per phase, in phase order
};

TEST(RockFluidModelTest, DerivativesMatchCentralDifferences) {
  const DerivativeCase cases[] = {
      {"water-oil", kWaterOil, true, {0.47, 0.53}},
      {"gas-oil", kGasOil, true, {0.33, 0.67}},
      {"Stone I", kBlackOil, true, {0.3, 0.4, 0.3}},
      {"Stone I, more water", kBlackOil, true, {0.13, 0.35, 0.52}},
      {"Stone II", kBlackOil, false, {0.3, 0.4, 0.3}},
      {"Stone II, more water", kBlackOil, false, {0.13, 0.35, 0.52}},
      {"krog branch", kBlackOil, false, {0.25, 0.6, 0.15}},
  };
  for (const DerivativeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Model m;
    m.fluid.stoneOne = c.stoneI;
    const RockFluidModel r = m.make(c.phases);
    const auto both = [&r]<class T>(const std::vector<T>& s) -> std::vector<T> {
      std::vector<T> out(2 * s.size(), T(-5.0));
      r.computeRelativePermeabilities<T>(s, std::span<T>(out.data(), s.size()));
      r.computeCapillaryPressures<T>(s, std::span<T>(out.data() + s.size(), s.size()));
      return out;
    };
    test::expectMatchesCentralDifferences(both, c.s);
  }
  // Without gas (S_g below 1e-12, held there: the branch switches at 1e-12)
  // oil takes krow, whose derivative is with respect to S_w only.
  Model m;
  const RockFluidModel r = m.make(kBlackOil);
  const auto noGas = [&r]<class T>(const std::vector<T>& x) -> std::vector<T> {
    const std::vector<T> s{T(1e-13), x[1], x[0]};
    std::vector<T> kr(3);
    r.computeRelativePermeabilities<T>(s, kr);
    return kr;
  };
  test::expectMatchesCentralDifferences(noGas, {0.45, 0.55});
}

TEST(RockFluidModelTest, StoneIWithABoundTaken) {
  // A gas-oil table without a kr2 = 0 row (residual oil 0) and oil mobile at
  // its end, and a gas saturation above the cap (saturations of a trial
  // state need not sum to 1): Sg* = cap D.
  Model m;
  m.fluid.gasOilTable = SaturationTable();
  m.fluid.gasOilTable.fromKeywordRows({0.0, 0.0, 0.9, 0.0, 0.5, 0.3, 0.2, 0.0, 1.0, 0.6, 0.1, 0.0});
  ASSERT_EQ(m.fluid.gasOilTable.residualSat, 0.0);
  const RockFluidModel r = m.make(kBlackOil);
  // alpha = 1 - S_g / 0.8, Som = 0.2 alpha = -0.0525, D = 1 / (1 - Som - 0.2).
  const double sg = 1.01, so = 0.2, sw = 0.3;
  const double som = 0.2 * (1.0 - sg / 0.8), d = 1.0 / (1.0 - som - 0.2);
  const double expected =
      (so - som) * d * 0.6 * 0.1 / ((1.0 - 0.999999999998 * d) * (1.0 - (sw - 0.2) * d) * 0.8);
  std::vector<double> kr(3);
  r.computeRelativePermeabilities<double>(std::vector<double>{sg, so, sw}, kr);
  EXPECT_NEAR(kr[1], expected, 1e-13);
  const auto oil = [&r]<class T>(const std::vector<T>& s) -> T {
    std::vector<T> out(3);
    r.computeRelativePermeabilities<T>(s, out);
    return out[1];
  };
  test::expectMatchesCentralDifferences(oil, {sg, so, sw});
}

TEST(RockFluidModelDeathTest, UnusableTablesAreRefused) {
  Model m;
  m.fluid.gasOilTable = SaturationTable();
  KOVA_EXPECT_EXIT(m.make(kBlackOil), 1, "needs a gas-oil saturation table, but none was given \\(SGOF or COREY\\)");
  m.make(kWaterOil);  // a water-oil run does not need it
  Model one;
  one.fluid.waterOilTable.fromKeywordRows({0.2, 0.0, 0.8, 0.5});
  KOVA_EXPECT_EXIT(one.make(kWaterOil), 1, "SWOF or COREY keyword: a saturation table needs at least 2 rows, 1 given");
  Model noKrocw;
  noKrocw.fluid.waterOilTable = SaturationTable();
  noKrocw.fluid.waterOilTable.fromKeywordRows({0.2, 0.01, 0.8, 0.5, 0.8, 0.6, 0.0, 0.0});
  ASSERT_EQ(noKrocw.fluid.waterOilTable.krEnd, 0.0);
  KOVA_EXPECT_EXIT(noKrocw.make(kBlackOil), 1, "oil relative permeability at connate water");
  noKrocw.make(kWaterOil);  // two phases: no Stone law, no division by krocw
  KOVA_EXPECT_EXIT(m.make((PhaseIndexSet{-1, 0, -1})), 1, "need an oil phase and a gas or a water phase");
}

// J-function on three cells with distinct volumes, porosities, permeabilities
// and tensions. Layout: PV at 3, PC_COEF of gas, oil, water at 4, 5, 6.
class JFunctionTest : public ::testing::Test {
 protected:
  JFunctionTest() {
    m.fluid.jfuncGiven = true;
    m.fluid.jfuncPhase = "BOTH";
    m.fluid.jfuncWaterOil = {1.0, 2.0, 3.0};
    m.fluid.jfuncGasOil = {4.0, 5.0, 6.0};
    m.grid.nb = 3;
    m.grid.volume = {10.0, 20.0, 40.0};
    m.geometry.PERMX = {100.0, 50.0, 10.0};
    m.geometry.PERMY = {300.0, 150.0, 30.0};
    m.geometry.PERMZ = {7.0, 8.0, 9.0};
    layout.PV = 3;
    layout.PC_COEF = 4;
  }
  // PC_COEF of gas, oil, water after evaluating cell c with pore volume pv.
  std::vector<double> coefficients(const RockFluidModel& r, int cell, double pv) {
    std::vector<ADScalar> props(8, ADScalar(-9.0, 7));  // gradients that must go
    props[3] = pv;
    r.computeJFunctionCoefficients(props, layout, cell);
    for (int p : {4, 6})
      if (props[p].value() != -9.0) {
        EXPECT_TRUE(props[p].isConstant()) << p;
      }
    return {props[4].value(), props[5].value(), props[6].value()};
  }
  Model m;
  CellPropertyLayout layout;
};

TEST_F(JFunctionTest, CoefficientsPerCellAndDirection) {
  const RockFluidModel r = m.make(kBlackOil);
  // XY, exponents 0.5: cell 0 phi 0.25, k 200; cell 1 phi 0.4, k 100; cell 2 phi 1.
  const double c0 = 0.5 / std::sqrt(200.0), c1 = std::sqrt(0.4) / 10.0;
  EXPECT_EQ(coefficients(r, 0, 2.5), (std::vector<double>{4.0 * c0, -9.0, 1.0 * c0}));
  EXPECT_EQ(coefficients(r, 1, 8.0), (std::vector<double>{5.0 * c1, -9.0, 2.0 * c1}));
  EXPECT_EQ(coefficients(r, 2, 40.0), (std::vector<double>{0.0, -9.0, 0.0}));

  // Porosity exponent 2, permeability exponent 0.5, cell 1 (phi 0.4).
  m.fluid.jfuncExponent1 = 2.0;
  m.fluid.jfuncExponent2 = 0.5;
  const struct {
    const char* word;
    double k;
  } directions[] = {{"X", 50.0},         {"Y", 150.0},       {"Z", 8.0},           {"XY", 100.0},
                    {"YZ", 158.0 / 2.0}, {"XZ", 58.0 / 2.0}, {"XYZ", 208.0 / 3.0}};
  for (const auto& d : directions) {
    m.fluid.jfuncDirection = d.word;
    m.fluid.jfuncPhase = "WATER";
    const std::vector<double> c = coefficients(m.make(kBlackOil), 1, 8.0);
    EXPECT_NEAR(c[2], 2.0 * 0.16 / std::sqrt(d.k), 1e-15) << d.word;
    EXPECT_EQ(c[0], -9.0) << d.word;  // gas not scaled
  }
  m.fluid.jfuncPhase = "GAS";
  m.fluid.jfuncDirection = "Z";
  const std::vector<double> gasOnly = coefficients(m.make(kBlackOil), 2, 10.0);
  EXPECT_NEAR(gasOnly[0], 6.0 * 0.0625 / 3.0, 1e-15);
  EXPECT_EQ(gasOnly[2], -9.0);
}

// An inactive middle cell of a 3-cell grid: the model's cells 0 and 1 are
// full-grid cells 0 and 2. Permeabilities and tensions are read over the full
// grid at the full-grid number, bulk volumes (compressed with the cells) at
// the cell. A pseudo-well cell appended after the grid has no permeability.
TEST_F(JFunctionTest, ActiveCellsReadTheFullGridArraysThroughTheMap) {
  m.grid.nb = 2;
  m.grid.volume = {10.0, 40.0};
  m.activeCells = {0, 2};
  const RockFluidModel r = m.make(kBlackOil);
  // XY, exponents 0.5: cell 0 phi 0.25, k (100 + 300) / 2; cell 1 phi 0.25, k (10 + 30) / 2.
  const double c0 = 0.5 / std::sqrt(200.0), c1 = 0.5 / std::sqrt(20.0);
  EXPECT_EQ(coefficients(r, 0, 2.5), (std::vector<double>{4.0 * c0, -9.0, 1.0 * c0}));
  EXPECT_EQ(coefficients(r, 1, 10.0), (std::vector<double>{6.0 * c1, -9.0, 3.0 * c1}));

  m.grid.nb = 3;
  m.grid.volume = {10.0, 40.0, 1.0};
  m.activeCells = {0, 2, 3};
  EXPECT_EQ(coefficients(m.make(kBlackOil), 2, 0.5), (std::vector<double>{0.0, -9.0, 0.0}));
  m.activeCells = {0, 2};
  KOVA_EXPECT_EXIT(m.make(kBlackOil), 1, "JFUNC: the active-cell map has 2 entries for 3 cells");
}

TEST_F(JFunctionTest, InputErrorsEndWithStatusOne) {
  m.fluid.jfuncPhase = "OIL";
  KOVA_EXPECT_EXIT(m.make(kBlackOil), 1, "Error in JFUNC flag!");
  m.fluid.jfuncPhase = "BOTH";
  m.geometry.PERMZ.clear();
  KOVA_EXPECT_EXIT(m.make(kBlackOil), 1, "PERMX, PERMY, PERMZ input error!");
  m.geometry.PERMZ = {7.0, 8.0};  // shorter than the grid
  KOVA_EXPECT_EXIT(m.make(kBlackOil), 1, "PERMX, PERMY, PERMZ input error!");
  m.geometry.PERMZ = {7.0, 8.0, 9.0};
  m.fluid.jfuncGasOil = {4.0};
  KOVA_EXPECT_EXIT(m.make(kBlackOil), 1, "JFUNC keyword: 1 gas-oil tensions for 3 cells");
  m.fluid.jfuncGasOil = {4.0, 5.0, 6.0};
  m.fluid.jfuncDirection = "W";
  const RockFluidModel r = m.make(kBlackOil);  // the direction is checked when used
  KOVA_EXPECT_EXIT(coefficients(r, 0, 2.5), 1, "JFUNC keyword permeability direction error!");
}

}  // namespace
}  // namespace kova
