#include <cmath>
#include <gtest/gtest.h>

#include <type_traits>

#include "support/ADCheck.hpp"
#include "support/DeathTest.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tables/PVTPhase.hpp"

namespace kova {
namespace {

TEST(PVTPhaseTest, TableLoaderRowsAndKinds) {
  PVTPhase t;
  EXPECT_EQ(t.tableKind(), PVTPhase::kNoTable);
  EXPECT_EQ(t.rows(), 0);
  t.setTable({1, 2, 3, 4, 5, 6, 7}, "PVDG");
  EXPECT_EQ(t.tableKind(), PVTPhase::kDeadTable);
  EXPECT_EQ(t.rows(), 2);
  EXPECT_EQ(t.column(PVTPhase::kPressure), (std::vector<double>{1, 4}));
  EXPECT_EQ(t.column(PVTPhase::kVolumeFactor), (std::vector<double>{2, 5}));
  EXPECT_EQ(t.column(PVTPhase::kViscosity), (std::vector<double>{3, 6}));
  t.setTable({10, 100, 1.2, 0.5, 20, 200, 1.3, 0.6, 9}, "PVTO");
  EXPECT_EQ(t.tableKind(), PVTPhase::kLiveTable);
  EXPECT_EQ(t.rows(), 2);
  EXPECT_EQ(t.column(PVTPhase::kRatio), (std::vector<double>{10, 20}));
  EXPECT_EQ(t.column(PVTPhase::kPressure), (std::vector<double>{100, 200}));
  t.setTable({1, 2}, "NOTATABLE");
  EXPECT_EQ(t.rows(), 2);
  t.setTable({250, 1.02, 4e-5, 0.5, 0}, "PVTW");
  EXPECT_EQ(t.tableKind(), PVTPhase::kWaterTable);
  EXPECT_EQ(t.rows(), 1);
  EXPECT_DOUBLE_EQ(t.pressureReference(), 250);
  EXPECT_DOUBLE_EQ(t.compressibility(), 4e-5);
  EXPECT_DOUBLE_EQ(t.viscosityReference(), 0.5);
  t.setTable({1}, "PVTW");  // short record: no read past its end
  EXPECT_DOUBLE_EQ(t.pressureReference(), 1);
  EXPECT_DOUBLE_EQ(t.compressibility(), 0);
}

// Every keyword row lands in the columns of its meaning (0 pressure, 1 ratio,
// 2 viscosity, 3 volume factor). Each slot holds a value of its own, and each
// table is loaded over a live-oil table of another size, so a swapped column,
// a constant written into a column or a ratio left over from the earlier table
// fails.
TEST(PVTPhaseTest, EveryColumnOfEachKeywordRow) {
  struct Case {
    const char* keyword;
    std::vector<double> values;
    int kind;
    std::vector<double> pressure, ratio, viscosity, volumeFactor;
  };
  const Case cases[] = {
      {"PVTW", {210, 1.03, 4.5e-5, 0.47, 1.2e-4}, PVTPhase::kWaterTable, {210}, {0}, {0.47}, {1.03}},
      // The seventh value is not a whole row and is ignored.
      {"PVDO", {100, 1.31, 2.1, 200, 1.27, 2.4, 7}, PVTPhase::kDeadTable, {100, 200}, {0, 0}, {2.1, 2.4},
       {1.31, 1.27}},
      {"PVDG", {50, 0.021, 0.013, 150, 0.0072, 0.017}, PVTPhase::kDeadTable, {50, 150}, {0, 0}, {0.013, 0.017},
       {0.021, 0.0072}},
      // Ratio first, then pressure.
      {"PVTO", {20, 100, 1.12, 0.9, 45, 200, 1.19, 0.7}, PVTPhase::kLiveTable, {100, 200}, {20, 45}, {0.9, 0.7},
       {1.12, 1.19}},
      // Pressure first, then ratio.
      {"PVTG", {60, 3.1e-4, 0.019, 0.0141, 120, 5.2e-4, 0.0098, 0.0162}, PVTPhase::kLiveTable, {60, 120},
       {3.1e-4, 5.2e-4}, {0.0141, 0.0162}, {0.019, 0.0098}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    PVTPhase t;
    t.setTable({5, 80, 1.5, 3.3, 6, 90, 1.6, 3.4, 7, 95, 1.7, 3.5}, "PVTO");
    t.setTable(c.values, c.keyword);
    EXPECT_EQ(t.tableKind(), c.kind);
    EXPECT_EQ(t.rows(), static_cast<int>(c.pressure.size()));
    EXPECT_EQ(t.column(PVTPhase::kPressure), c.pressure);
    EXPECT_EQ(t.column(PVTPhase::kRatio), c.ratio);
    EXPECT_EQ(t.column(PVTPhase::kViscosity), c.viscosity);
    EXPECT_EQ(t.column(PVTPhase::kVolumeFactor), c.volumeFactor);
    EXPECT_EQ(t.resampledRows(), 0);
    for (int col = 4; col < PVTPhase::kColumns; ++col) EXPECT_TRUE(t.column(col).empty()) << col;
  }
  // PVTW also sets the five constants of the water phase, one per value.
  PVTPhase w;
  w.setTable({210, 1.03, 4.5e-5, 0.47, 1.2e-4}, "PVTW");
  EXPECT_DOUBLE_EQ(w.pressureReference(), 210);
  EXPECT_DOUBLE_EQ(w.referenceVolumeFactor(), 1.03);
  EXPECT_DOUBLE_EQ(w.compressibility(), 4.5e-5);
  EXPECT_DOUBLE_EQ(w.viscosityReference(), 0.47);
  EXPECT_DOUBLE_EQ(w.viscosibility(), 1.2e-4);
}

TEST(PVTPhaseTest, NamedSettingsAndCopy) {
  PVTPhase t;
  t.setProperty("SurfaceDensity", 800);
  t.setProperty("LinearDensity", 3);
  t.setProperty("HeatConstant", 4);
  t.setProperty("surfacedensity", 1);  // names are case-sensitive
  EXPECT_DOUBLE_EQ(t.surfaceDensity(), 800);
  EXPECT_DOUBLE_EQ(t.linearDensity(), 3);
  EXPECT_DOUBLE_EQ(t.heatConstant(), 4);
  t.setTable({1, 2, 3}, "PVDO");
  PVTPhase u(5);
  EXPECT_EQ(u.rows(), 5);
  u = t;
  u.setTable({4, 5, 6, 7, 8, 9}, "PVDO");
  EXPECT_EQ(t.rows(), 1);
  EXPECT_DOUBLE_EQ(u.surfaceDensity(), 800);
  t = t;
  EXPECT_EQ(t.rows(), 1);
  EXPECT_DOUBLE_EQ(t.saturationPressure(1.0), -1.0);
}

using tanglo::ADScalar;

// Pressures 100, 200, 400 (unequal intervals) against 1, 3, 4.
const std::vector<double> kX{100.0, 200.0, 400.0};
const std::vector<double> kY{1.0, 3.0, 4.0};

TEST(PVTPhaseTest, InterpolationAgainstHandValues) {
  struct Case {
    const char* name;
    double x;
    int limit;
    double y, slope;  // slope 0: a constant (empty gradient)
  };
  const Case cases[] = {
      {"below, no limit", 50.0, -1, 1.0, 0.0},
      {"first node, no limit: k = -1, a constant", 100.0, -1, 1.0, 0.0},
      {"inside first interval", 150.0, -1, 2.0, 0.02},
      {"interior node uses the left interval", 200.0, -1, 3.0, 0.02},
      {"inside last interval", 300.0, -1, 3.5, 0.005},
      {"last node, no limit", 400.0, -1, 4.0, 0.0},
      {"above, no limit", 500.0, -1, 4.0, 0.0},
      {"below, limit: line through rows 0 and 1", 50.0, 3, 0.0, 0.02},
      {"first node, limit", 100.0, 3, 1.0, 0.02},
      {"last node, limit", 400.0, 3, 4.0, 0.005},
      {"above, limit: last segment extended", 500.0, 3, 4.5, 0.005},
      {"limit 2: only rows 0 and 1 count", 300.0, 2, 5.0, 0.02},
      {"limit beyond the table is the table", 500.0, 7, 4.5, 0.005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double y = -1.0;
    PVTPhase::interpolate(kX, kY, c.x, y, c.limit);
    EXPECT_NEAR(y, c.y, 1e-14);
    ADScalar r(-1.0, 8);
    PVTPhase::interpolateAD(kX, kY, ADScalar(c.x, 2), r, c.limit);
    EXPECT_EQ(r.value(), y);
    if (c.slope == 0.0) {
      EXPECT_TRUE(r.isConstant());
    } else {
      EXPECT_NEAR(r.derivative(2), c.slope, 1e-15);
    }
  }
}

TEST(PVTPhaseTest, InterpolationDerivativesMatchCentralDifferences) {
  for (int limit : {-1, 3}) {
    for (double x : {60.0, 130.0, 270.0, 460.0}) {
      if (limit < 0 && (x < 100.0 || x > 400.0)) continue;  // constants there
      const auto f = [limit]<class T>(const std::vector<T>& in) -> T {
        T out(0.0);
        PVTPhase::interpolateAt(kX, kY, in[0], out, limit);
        return out;
      };
      SCOPED_TRACE(testing::Message() << "x " << x << " limit " << limit);
      test::expectMatchesCentralDifferences(f, {x});
    }
  }
}

// The AD interpolation scales every block of the argument's gradient (an
// argument that differentiates by two cells' unknowns), also when it writes
// the result over its own argument.
TEST(PVTPhaseTest, InterpolationScalesEveryGradientBlockAlsoInPlace) {
  ADScalar x(150.0, 2);
  x += ADScalar(0.0, 9) * -3.0;
  ADScalar r(7.0, 40);
  PVTPhase::interpolateAD(kX, kY, x, r, -1);
  EXPECT_DOUBLE_EQ(r.value(), 2.0);
  ASSERT_EQ(r.gradient().size(), 2u);
  EXPECT_DOUBLE_EQ(r.derivative(2), 0.02);
  EXPECT_DOUBLE_EQ(r.derivative(9), -0.06);
  EXPECT_EQ(r.derivative(40), 0.0);
  PVTPhase::interpolateAD(kX, kY, x, x, -1);
  EXPECT_EQ(x.value(), r.value());
  EXPECT_EQ(x.derivative(2), r.derivative(2));
  EXPECT_EQ(x.derivative(9), r.derivative(9));
}

// A search hint (the interval of an earlier call) is taken only when x lies
// in that interval: nodes, ends, a stale or impossible hint and a NaN give the
// result of the search without a hint, and the hint becomes the interval used.
TEST(PVTPhaseTest, SearchHintsGiveTheUnhintedResultAndFollowTheArgument) {
  const struct {
    const char* name;
    double x;
    int hint, limit;
    int after;  // the hint the call leaves
  } cases[] = {
      {"inside the hinted interval", 150.0, 0, -1, 0},
      {"on the hinted interval's right node", 200.0, 0, -1, 0},
      {"on the hinted interval's left node: the interval before", 200.0, 1, -1, 0},
      {"stale hint", 350.0, 0, -1, 1},
      {"last node with the last interval hinted", 400.0, 1, -1, 2},
      {"first node", 100.0, 0, -1, -1},
      {"below the table, limit", 50.0, 1, 3, -1},
      {"above the table, limit", 500.0, 0, 3, 2},
      {"hint past the table", 150.0, 7, -1, 0},
      {"negative hint", 250.0, -1, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double plain = -1.0, hinted = -2.0;
    PVTPhase::interpolate(kX, kY, c.x, plain, c.limit);
    int hint = c.hint;
    PVTPhase::interpolateAt(kX, kY, c.x, hinted, c.limit, hint);
    EXPECT_EQ(hinted, plain);
    EXPECT_EQ(hint, c.after);
    ADScalar a(-1.0, 5), b(-2.0, 6);
    PVTPhase::interpolateAD(kX, kY, ADScalar(c.x, 3), a, c.limit);
    hint = c.hint;
    PVTPhase::interpolateAt(kX, kY, ADScalar(c.x, 3), b, c.limit, hint);
    EXPECT_EQ(b.value(), a.value());
    EXPECT_EQ(b.derivative(3), a.derivative(3));
    EXPECT_EQ(b.gradient().size(), a.gradient().size());
  }
  double y = 0.0;
  int hint = 0;
  PVTPhase::interpolateAt(kX, kY, std::nan(""), y, -1, hint);
  EXPECT_EQ(hint, -1);
}

TEST(PVTPhaseDeathTest, InterpolationFailuresEndTheRun) {
  double y = 0.0;
  KOVA_EXPECT_EXIT(PVTPhase::interpolate(kX, {1.0, 2.0}, 150.0, y, -1), 255,
                   "Interpolation is failed\nArrays has different size\nFor programmers - see PVTPhase");
  KOVA_EXPECT_EXIT(PVTPhase::interpolate({}, {}, 150.0, y, -1), 255, "Interpolation is failed");
  KOVA_EXPECT_EXIT(PVTPhase::interpolate({100.0}, {1.0}, 150.0, y, 1), 255, "Interpolation is failed");
  PVTPhase::interpolate({100.0}, {1.5}, 150.0, y, -1);  // one row without a limit: constant
  EXPECT_EQ(y, 1.5);
  PVTPhase one;
  one.setTable({100, 1.2, 1.0}, "PVDO");
  KOVA_EXPECT_EXIT(one.resampleTable(std::vector<double>{100.0, 200.0}, {}), 1,
                   "PVDO keyword: a pressure table needs at least 2 rows, 1 given");
}

TEST(PVTPhaseTest, WaterTableResamplesByItsLaw) {
  PVTPhase w;
  w.setTable({200, 1.02, 4e-5, 0.5, 0}, "PVTW");
  w.resampleTable(std::vector<double>{200.0, 300.0}, {});
  ASSERT_EQ(w.resampledRows(), 2);
  EXPECT_EQ(w.column(4), (std::vector<double>{200.0, 300.0}));
  EXPECT_EQ(w.column(7)[0], 1.02);
  EXPECT_EQ(w.column(6)[0], 0.5);
  EXPECT_DOUBLE_EQ(w.column(7)[1], 1.02 / 1.004008);  // X = 0.004
  EXPECT_DOUBLE_EQ(w.column(6)[1], 0.5);
  EXPECT_EQ(w.column(5), (std::vector<double>{0.0, 0.0}));
  // Viscosibility 1e-3: Y = -0.1 at 300 bar.
  w.setTable({200, 1.02, 4e-5, 0.5, 1e-3}, "PVTW");
  w.resampleTable(std::vector<double>{300.0}, {});
  EXPECT_DOUBLE_EQ(w.column(6)[0], 0.5 / (1.0 - 0.1 + 0.005));
}

TEST(PVTPhaseTest, PressureTablesResampleWithLinearEnds) {
  PVTPhase o;
  o.setTable({100, 1.2, 1.0, 200, 1.1, 1.2, 300, 1.05, 1.5}, "PVDO");
  o.resampleTable(std::vector<double>{50.0, 150.0, 300.0, 350.0}, {});
  const std::vector<double> b{1.25, 1.15, 1.05, 1.025}, mu{0.9, 1.1, 1.5, 1.65};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(o.column(7)[i], b[i], 1e-14) << i;
    EXPECT_NEAR(o.column(6)[i], mu[i], 1e-14) << i;
    EXPECT_EQ(o.column(5)[i], 0.0) << i;
  }
  // A wet-gas table is kind 2 and resampled by interpolation, ratio included.
  PVTPhase g;
  g.setTable({60, 3e-4, 0.02, 0.014, 120, 5e-4, 0.01, 0.016}, "PVTG");
  EXPECT_EQ(g.tableKind(), PVTPhase::kLiveTable);
  g.resampleTable(std::vector<double>{90.0, 150.0}, {});
  EXPECT_NEAR(g.column(5)[0], 4e-4, 1e-18);
  EXPECT_NEAR(g.column(7)[0], 0.015, 1e-16);
  EXPECT_NEAR(g.column(6)[1], 0.017, 1e-16);
  EXPECT_NEAR(g.column(5)[1], 6e-4, 1e-18);
  // Saturation pressure: the resampled pressure at a ratio.
  PVTPhase live;
  live.setTable({20, 100, 1.12, 0.9, 45, 200, 1.19, 0.7}, "PVTO");
  EXPECT_EQ(live.saturationPressure(30.0), -1.0);  // not resampled yet
  live.resampleTable(std::vector<double>{100.0, 150.0, 200.0}, {});
  EXPECT_NEAR(live.saturationPressure(32.5), 150.0, 1e-12);
  EXPECT_NEAR(live.saturationPressure(38.75), 175.0, 1e-12);
}

// A gas table extended beyond its last row (the pressure grid reaches the
// oil table's last pressure) keeps a positive volume factor: 1 / Bg goes on
// along its last segment, where a line through Bg would cross zero (here at
// about 648 bar). Inside the table the rows are interpolated as before.
TEST(PVTPhaseTest, GasVolumeFactorStaysPositiveBeyondTheTable) {
  PVTPhase g;
  g.setTable({1.0, 0.9358, 0.008, 62.0, 0.0168, 0.0096, 124.0, 0.0084, 0.0112, 248.0, 0.0042, 0.014, 372.0, 0.0029,
              0.0189},
             "PVDG");
  const std::vector<double> p{186.0, 372.0, 500.0, 700.0};
  g.resampleTable(p, {});
  const double b248 = 1.0 / 0.0042, b372 = 1.0 / 0.0029, slope = (b372 - b248) / 124.0;
  const std::vector<double> expected{0.0063, 0.0029, 1.0 / (b372 + slope * 128.0), 1.0 / (b372 + slope * 328.0)};
  for (std::size_t i = 0; i < p.size(); ++i) {
    SCOPED_TRACE(p[i]);
    EXPECT_NEAR(g.column(7)[i], expected[i], 1e-15);
    EXPECT_GT(g.column(7)[i], 0.0);
  }
  EXPECT_NEAR(g.column(6)[3], 0.0189 + 0.0049 / 124.0 * 328.0, 1e-15);  // viscosity: linear, as before
  // The same for a wet-gas table.
  PVTPhase wet;
  wet.setTable({100, 0.0, 0.010, 0.014, 200, 0.0, 0.005, 0.018}, "PVTG");
  wet.resampleTable(std::vector<double>{400.0}, {});
  EXPECT_NEAR(wet.column(7)[0], 1.0 / 400.0, 1e-15);  // 1 / Bg: 100, 200, ... 400
}

// A resampled volume factor or viscosity that is not positive stops the set-up
// with the keyword and the pressure.
TEST(PVTPhaseDeathTest, NonPositiveExtendedValuesStopTheSetUp) {
  PVTPhase o;
  o.setTable({100, 1.2, 1.0, 200, 1.1, 0.5}, "PVDO");  // viscosity 0 at 300 bar
  KOVA_EXPECT_EXIT(o.resampleTable(std::vector<double>{100.0, 350.0}, {}), 1,
                   "PVDO table: the viscosity at 350 bar is -0.25, not positive");
  PVTPhase live;
  live.setTable({20, 100, 0.2, 0.9, 45, 200, 1.19, 0.7}, "PVTO");  // Bo 0 near 80 bar
  KOVA_EXPECT_EXIT(live.resampleTable(std::vector<double>{50.0, 200.0}, {}), 1,
                   "PVTO table: the formation volume factor at 50 bar is -0.295, not positive");
}

// Three components and phases; the oil table is phase 1, the gas phase 0.
class PVTPhasePropertiesTest : public ::testing::Test {
 protected:
  PVTPhasePropertiesTest() {
    setCellPropertyLayout(CellPropertyLayout::instance(), 3, 3, 1, 0, 0, 0, 0, 0);
    layout = CellPropertyLayout::instance();
    CellPropertyLayout::reset();
    oil.setTable({100, 1.2, 1.0, 200, 1.1, 1.2, 300, 1.05, 1.5}, "PVDO");
    oil.setProperty("SurfaceDensity", 800.0);
    oil.setProperty("LinearDensity", 50.0);
    oil.setProperty("MolarWeight", 0.2);
    oil.setProperty("TemperatureReference", 288.0);
    oil.setProperty("HeatConstant", 2.5);
    oil.resampleTable(std::vector<double>{100.0, 200.0, 300.0}, {});
    oil.setGasPhase(0);
  }
  // The oil phase's own component sits at XCP + 1 x nc + 1.
  int ownFraction() const { return layout.XCP + 1 * 3 + 1; }
  std::vector<ADScalar> row(double p, double T, double x) const {
    std::vector<ADScalar> r(static_cast<std::size_t>(layout.propertyCount), ADScalar(0.0));
    r[layout.PRES] = ADScalar(p, 0);
    r[layout.TEMP] = ADScalar(T, 1);
    r[ownFraction()] = ADScalar(x, 6);
    return r;
  }
  CellPropertyLayout layout;
  PVTPhase oil;
};

TEST_F(PVTPhasePropertiesTest, DensityViscosityAndEnthalpyAgainstHandValues) {
  std::vector<ADScalar> r = row(150.0, 350.0, 0.8);
  oil.computeDensitiesAD(r, layout, 1, {}, {});
  const double rho = (0.2 * 50.0 + 800.0) / 1.15 / 0.2;
  EXPECT_NEAR(r[layout.DENSITY + 1].value(), rho, 1e-9);
  EXPECT_NEAR(r[layout.MASS_DENSITY + 1].value(), rho * 0.2, 1e-10);
  // d rho / d x = -50 / B / Mw; d rho / dp = -rho / B x dB/dp (dB/dp = -1e-3).
  EXPECT_NEAR(r[layout.DENSITY + 1].derivative(6), -50.0 / 1.15 / 0.2, 1e-9);
  EXPECT_NEAR(r[layout.DENSITY + 1].derivative(0), rho / 1.15 * 1e-3, 1e-9);
  EXPECT_EQ(r[layout.DENSITY + 0].value(), 0.0);  // other phases untouched
  double cellRho = 0.0;
  EXPECT_NEAR(oil.computeCellDensity(r, layout, 1, cellRho), rho, 1e-9);
  EXPECT_EQ(cellRho, oil.computeCellDensity(r, layout, 1, cellRho));

  ADScalar mu;
  oil.computeViscosityAD(r, layout, 1, mu, 0);
  double cellMu = 0.0;
  oil.computeCellViscosity(r, layout, 1, cellMu);
  EXPECT_NEAR(mu.value(), 1.1, 1e-14);
  EXPECT_EQ(cellMu, mu.value());
  EXPECT_NEAR(mu.derivative(0), 0.002, 1e-15);

  oil.computeEnthalpyAD(r, layout, 1);
  EXPECT_DOUBLE_EQ(r[layout.ENTHALPY + 1].value(), (350.0 - 288.0) * 2.5);
  EXPECT_DOUBLE_EQ(r[layout.ENTHALPY + 1].derivative(1), 2.5);
}

TEST_F(PVTPhasePropertiesTest, DensityAndViscosityDerivativesMatchCentralDifferences) {
  // Inputs p and x; values through the value forms, AD through the AD forms.
  const auto props = [this]<class T>(const std::vector<T>& in) -> std::vector<T> {
    if constexpr (std::is_same_v<T, double>) {
      const std::vector<ADScalar> r = row(in[0], 300.0, in[1]);
      double rho = 0.0, mu = 0.0;
      oil.computeCellDensity(r, layout, 1, rho);
      oil.computeCellViscosity(r, layout, 1, mu);
      return {rho, rho * 0.2, mu};
    } else {
      std::vector<ADScalar> r = row(0.0, 300.0, 0.0);
      r[layout.PRES] = in[0];
      r[ownFraction()] = in[1];
      ADScalar mu;
      oil.computeDensitiesAD(r, layout, 1, {}, {});
      oil.computeViscosityAD(r, layout, 1, mu, 0);
      return {r[layout.DENSITY + 1], r[layout.MASS_DENSITY + 1], mu};
    }
  };
  for (double p : {130.0, 240.0}) {
    SCOPED_TRACE(p);
    test::ADCheckOptions options;
    options.valueTolerance = 1e-13;
    test::expectMatchesCentralDifferences(props, {p, 0.35}, options);
  }
}

TEST_F(PVTPhasePropertiesTest, FugacityLikeRatios) {
  // Oil phase: f_c = 1e-20 / (x_c + 1e-20); gas phase: the gas component gets
  // (1 + 1e-20) / (x + 1e-20).
  const std::vector<ADScalar> x{ADScalar(0.0, 0), ADScalar(1.0, 1), ADScalar(0.25, 2)};
  std::vector<ADScalar> f(3);
  EXPECT_EQ(oil.computeFugacitiesAD(x, ADScalar(150.0), ADScalar(300.0), 1, f, {}), 0);
  EXPECT_EQ(f[0].value(), 1.0);
  EXPECT_NEAR(f[1].value(), 1e-20, 1e-35);
  EXPECT_NEAR(f[2].value(), 4e-20, 1e-35);
  const std::vector<ADScalar> y{ADScalar(1.0, 0), ADScalar(0.0, 1), ADScalar(0.5, 2)};
  oil.computeFugacitiesAD(y, ADScalar(150.0), ADScalar(300.0), 0, f, {});
  EXPECT_EQ(f[0].value(), 1.0);
  EXPECT_DOUBLE_EQ(f[0].derivative(0), -1.0);
  EXPECT_EQ(f[1].value(), 1.0);
  EXPECT_NEAR(f[2].value(), 2e-20, 1e-35);
  // The density evaluation hands the phase composition on when asked.
  std::vector<ADScalar> r = row(150.0, 350.0, 0.5);
  std::vector<ADScalar> g(3, ADScalar(-1.0));
  oil.computeDensitiesAD(r, layout, 1, g, {});
  EXPECT_EQ(g[0].value(), 1.0);  // x_(oil, gas) = 0 in the row
  EXPECT_NEAR(g[1].value(), 2e-20, 1e-35);
  EXPECT_NEAR(g[1].derivative(6), -4e-20, 1e-34);
}

}  // namespace
}  // namespace kova
