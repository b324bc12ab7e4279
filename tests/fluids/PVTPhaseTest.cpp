#include <gtest/gtest.h>

#include "fluids/PVTPhase.hpp"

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
