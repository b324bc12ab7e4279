#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kova
