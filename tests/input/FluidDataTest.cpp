#include <gtest/gtest.h>

#include "input/FluidData.hpp"

namespace kova {
namespace {

TEST(FluidDataTest, Defaults) {
  FluidData f;
  EXPECT_EQ(f.nc, 3);
  EXPECT_EQ(f.np, 3);
  EXPECT_DOUBLE_EQ(f.grav, 0.0000980665);
  EXPECT_DOUBLE_EQ(f.pres_sc, 1.0);
  EXPECT_DOUBLE_EQ(f.temp_sc, 288.0);
  EXPECT_DOUBLE_EQ(f.temr, 273.15);
  EXPECT_EQ(f.compNames, (std::vector<std::string>{"GAS", "OIL", "WATER"}));
  EXPECT_EQ(f.corey, (std::vector<double>{0, 0, 0, 0, 1, 11, 0, 0, 0, 0, 1, 11}));
  EXPECT_EQ(f.csatValues, (std::vector<double>{0, 0, 0, 1, 0, 0, 0.02, 0.02, 1, 20, 10, 0, 0.1}));
  EXPECT_TRUE(f.stoneOne);
  EXPECT_FALSE(f.bypass || f.rvFlash || f.isCSAT || f.kvTabLimGiven || f.kvGenerated || f.jfuncGiven);
  EXPECT_EQ(f.jfuncPhase, "BOTH");
  EXPECT_EQ(f.jfuncDirection, "XY");
  EXPECT_DOUBLE_EQ(f.jfuncExponent1, 0.5);
  EXPECT_DOUBLE_EQ(f.eosSsiTolerance, 0.0001);
  EXPECT_DOUBLE_EQ(f.eosTolerance, 1e-6);
  EXPECT_EQ(f.eosMaxIterations, 100);
  EXPECT_DOUBLE_EQ(f.eosMinTpd, 0.00001);
  EXPECT_DOUBLE_EQ(f.oilTable.surfaceDensity(), 600.0);
  EXPECT_DOUBLE_EQ(f.gasTable.surfaceDensity(), 999.014);
  EXPECT_DOUBLE_EQ(f.waterTable.surfaceDensity(), 1.0);
  EXPECT_DOUBLE_EQ(f.waterTable.molarWeight(), 1.0);
  EXPECT_EQ(f.waterTable.tableKind(), PVTPhase::kNoTable);
  EXPECT_EQ(f.propertyModels, (std::vector<std::vector<int>>(3, std::vector<int>(3, -1))));
  for (bool b : f.pvtGiven) EXPECT_FALSE(b);
  EXPECT_EQ(f.eos.type, EosData::kUnset);
  EXPECT_EQ(f.eos.nc, 0);
}

FluidData threeComponentFluid() {
  FluidData f;
  f.compNames = {"A", "B", "C"};
  f.eos = EosData(3);
  f.eos.tc = {1, 2, 3};
  f.phaseComponentTable = {1, 2, 3, 4, 5, 6};  // 2 phases x 3 components
  f.np = 2;
  f.kValues.gasLiquidKv = {{{0.1, 0.2, 0.3}}};
  f.kValues.liquidLiquidKv = {{{1, 2, 3}}};
  f.kValues.kvTable = {{{0.1, 0.2, 0.3, 1, 2, 3}}};
  f.viscosity.gasRows = {{7, 8, 9}};
  f.correlations.arrays[2] = {10, 20, 30};
  f.correlations.arrays[6] = {40, 50, 60};
  return f;
}

TEST(FluidDataTest, SwapComponents) {
  FluidData f = threeComponentFluid();
  f.swapComponents(0, 2);
  EXPECT_EQ(f.compNames, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(f.eos.tc, (std::vector<double>{3, 2, 1}));
  EXPECT_EQ(f.phaseComponentTable, (std::vector<double>{3, 2, 1, 6, 5, 4}));
  EXPECT_EQ(f.kValues.gasLiquidKv[0][0], (std::vector<double>{0.3, 0.2, 0.1}));
  // The combined table follows the component order in its gas-liquid and in
  // its liquid-liquid part, like the two tables it is built from.
  EXPECT_EQ(f.kValues.liquidLiquidKv[0][0], (std::vector<double>{3, 2, 1}));
  EXPECT_EQ(f.kValues.kvTable[0][0], (std::vector<double>{0.3, 0.2, 0.1, 3, 2, 1}));
  EXPECT_EQ(f.viscosity.gasRows[0], (std::vector<double>{9, 8, 7}));
  EXPECT_EQ(f.correlations.arrays[2], (std::vector<double>{30, 20, 10}));
  EXPECT_EQ(f.correlations.arrays[6], (std::vector<double>{60, 50, 40}));
  FluidData g = threeComponentFluid();
  g.swapComponents(1, 1);
  EXPECT_EQ(g.compNames, threeComponentFluid().compNames);
  EXPECT_EQ(g.phaseComponentTable, threeComponentFluid().phaseComponentTable);
}

TEST(FluidDataTest, CopyIsIndependent) {
  FluidData a = threeComponentFluid();
  a.oilTable.setTable({100, 1.1, 2.0, 200, 1.0, 2.5}, "PVDO");
  a.gasOilTable.resize(3);
  FluidData b;
  b = a;
  b.oilTable.setProperty("SurfaceDensity", 800.0);
  b.oilTable.setTable({1, 1, 1}, "PVDO");
  b.eos.tc[0] = 77;
  b.gasOilTable.sat[0] = 0.5;
  b.kValues.kvTable[0][0][0] = -9;
  EXPECT_DOUBLE_EQ(a.oilTable.surfaceDensity(), 600.0);
  EXPECT_EQ(a.oilTable.rows(), 2);
  EXPECT_EQ(a.eos.tc[0], 1.0);
  EXPECT_EQ(a.gasOilTable.sat[0], 0.0);
  EXPECT_DOUBLE_EQ(a.kValues.kvTable[0][0][0], 0.1);
  a = a;
  EXPECT_EQ(a.oilTable.rows(), 2);
}

}  // namespace
}  // namespace kova
