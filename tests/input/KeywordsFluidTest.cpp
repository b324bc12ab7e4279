// Deck reader, fluid group: component data of the equation of state, EOS
// choice, saturation and phase tables, densities, tabulation settings and
// switches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DeckTestSupport.hpp"
#include "input/PhaseIndices.hpp"

namespace kova {
namespace {

using testing::captureDeckOutput;
using testing::readRegion;

// Phase indices are process-wide (set by MODEL); every case starts without them.
class KeywordsFluidTest : public ::testing::Test {
 protected:
  void SetUp() override { resetPhaseIndices(); }
  void TearDown() override { resetPhaseIndices(); }
};
using KeywordsFluidDeathTest = KeywordsFluidTest;

// ---- components and EOS data -----------------------------------------------------

TEST_F(KeywordsFluidTest, ComponentNamesAndArraysExpandToNc) {
  auto r = readRegion(
      "COMPS\nC1 c10 co2 /\n"  // upper-cased by the reader
      "PCRIT\n45.99 /\nTCRIT\n190.6 617.7 304.2 /\nACF\n3*0.1 /\nMW\n16 142 44 /\nCOMPID\n7 /\n");
  const FluidData& f = r->fluid;
  EXPECT_EQ(f.compNames, (std::vector<std::string>{"C1", "C10", "CO2"}));
  EXPECT_EQ(f.eos.names, f.compNames);
  EXPECT_EQ(f.eos.pc, (std::vector<double>{45.99, 45.99, 45.99}));
  EXPECT_EQ(f.eos.tc, (std::vector<double>{190.6, 617.7, 304.2}));
  EXPECT_EQ(f.eos.acentric, (std::vector<double>{0.1, 0.1, 0.1}));
  EXPECT_EQ(f.eos.compId, (std::vector<std::int32_t>{7, 7, 7}));
  EXPECT_EQ(f.eos.nc, 3);

  // With aqueous species COMPS names nc + nAq species; EosData keeps nc.
  r = readRegion("MODEL\nNATURAL COMPOSITIONAL ISOTHERMAL 2 2 1 0 /\nCOMPS\nCO2 H2O NA+ /\n");
  EXPECT_EQ(r->fluid.compNames, (std::vector<std::string>{"CO2", "H2O", "NA+"}));
  EXPECT_EQ(r->fluid.eos.nc, 2);
  resetPhaseIndices();

  // One COMPS word stands for every component.
  EXPECT_EQ(readRegion("COMPS\nX /\n")->fluid.compNames, (std::vector<std::string>{"X", "X", "X"}));
}

TEST_F(KeywordsFluidTest, RepeatedComponentArrayChangesLeadingValuesAndWarns) {
  std::unique_ptr<InputRegionData> r;
  const std::string out = captureDeckOutput("PCRIT\n50 /\nPCRIT\n10 /\n", &r);
  EXPECT_EQ(r->fluid.eos.pc, (std::vector<double>{10, 50, 50}));
  EXPECT_NE(out.find("Warning: PCRIT keyword: 1 values given for an array that already holds 3"), std::string::npos)
      << out;
}

TEST_F(KeywordsFluidDeathTest, ComponentRecordLongerThanNcIsRefused) {
  // More values than components: refused before the record is expanded.
  KOVA_EXPECT_EXIT(readRegion("TCRIT\n1 2 3 4 /\n"), 1,
                   "Keyword TCRIT in file deck.txt: the record gives 4 values, more than the 3 it can take");
  KOVA_EXPECT_EXIT(readRegion("COMPS\n4*C1 /\n"), 1,
                   "Keyword COMPS in file deck.txt: the record gives 4 values, more than the 3 it can take");
  KOVA_EXPECT_EXIT(readRegion("WOSYS\nBIC\n0.1 0.2 /\n"), 1,
                   "Keyword BIC in file deck.txt: the record gives 2 values, more than the 1 it can take");
  KOVA_EXPECT_EXIT(readRegion("ENTHA\n99999999*1 /\n"), 1,
                   "Keyword ENTHA in file deck.txt: the record gives 99999999 values, more than the 3 it can take");
}

TEST_F(KeywordsFluidTest, ZcritGivesCriticalVolumes) {
  // nc = 2 through WOSYS.
  auto r = readRegion("WOSYS\nTCRIT\n300 400 /\nPCRIT\n50 40 /\nZCRIT\n0.3 /\n");
  const EosData& eos = r->fluid.eos;
  ASSERT_EQ(eos.vc.size(), 2u);
  EXPECT_DOUBLE_EQ(eos.vc[0], 0.3 * 0.08314299886 * 300 / 50);
  EXPECT_DOUBLE_EQ(eos.vc[1], 0.3 * 0.08314299886 * 400 / 40);
  EXPECT_EQ(eos.zc, (std::vector<double>{0.3, 0.3}));
  EXPECT_EQ(eos.nc, 2);
}

TEST_F(KeywordsFluidTest, BicFillsTheSymmetricMatrix) {
  auto r = readRegion("BIC\n0.1 0.2 0.3 /\n");
  EXPECT_EQ(r->fluid.eos.bic, (std::vector<double>{0, 0.1, 0.2,  //
                                                   0.1, 0, 0.3,  //
                                                   0.2, 0.3, 0}));
}

TEST_F(KeywordsFluidTest, EosTypeAndTolerances) {
  struct Case {
    const char* record;
    std::int32_t type;
  };
  for (const Case& c : {Case{"RK", 0}, Case{"SRK", 1}, Case{"PR", 2}, Case{"PRE", 4}, Case{"GHCRK", 3},
                        Case{"SRK+", 10}}) {
    EXPECT_EQ(readRegion(std::string("EOS\n") + c.record + " /\n")->fluid.eos.type, c.type) << c.record;
  }
  auto r = readRegion("EOS\nPR * 1e-3 /\n");
  EXPECT_DOUBLE_EQ(r->fluid.eosTolerance, 1e-6);  // "*" keeps the default
  EXPECT_DOUBLE_EQ(r->fluid.eosSsiTolerance, 1e-3);
  r = readRegion("EOS\nSRK 1e-8 1e-5 50 1e-4 ignored /\n");
  EXPECT_DOUBLE_EQ(r->fluid.eosTolerance, 1e-8);
  EXPECT_EQ(r->fluid.eosMaxIterations, 50);
  EXPECT_DOUBLE_EQ(r->fluid.eosMinTpd, 1e-4);
}

TEST_F(KeywordsFluidTest, AlphaLbcInAnyCaseTakesNoRecord) {
  auto r = readRegion("alphaLbc\nMW\n1 2 3 /\n");
  EXPECT_DOUBLE_EQ(r->fluid.eos.alphaLbc, 1.0);
  EXPECT_EQ(r->fluid.eos.mw, (std::vector<double>{1, 2, 3}));
}

// ---- densities and phase tables --------------------------------------------------

TEST_F(KeywordsFluidTest, DensityKeepsValuesNotGiven) {
  auto r = readRegion("DENSITY\n700 1000 1 /\n");
  const FluidData& f = r->fluid;
  EXPECT_DOUBLE_EQ(f.oilTable.surfaceDensity(), 700);
  EXPECT_DOUBLE_EQ(f.waterTable.surfaceDensity(), 1000);
  EXPECT_DOUBLE_EQ(f.gasTable.surfaceDensity(), 1);
  EXPECT_DOUBLE_EQ(f.oilTable.linearDensity(), 0.0);

  r = readRegion("DENSITY\n700 1000 1 0.1 0.2 0.3 /\n");
  EXPECT_DOUBLE_EQ(r->fluid.oilTable.linearDensity(), 0.1);
  EXPECT_DOUBLE_EQ(r->fluid.gasTable.linearDensity(), 0.2);
  EXPECT_DOUBLE_EQ(r->fluid.waterTable.linearDensity(), 0.3);

  r = readRegion("ENTPVT\n300 1 2 /\n");
  EXPECT_DOUBLE_EQ(r->fluid.gasTable.temperatureReference(), 300);
  EXPECT_DOUBLE_EQ(r->fluid.oilTable.heatConstant(), 1);
  EXPECT_DOUBLE_EQ(r->fluid.gasTable.heatConstant(), 2);
  EXPECT_DOUBLE_EQ(r->fluid.waterTable.heatConstant(), 0);  // not given
}

// "*" marks a value not given: it keeps the default or the earlier setting
// instead of writing 0.
TEST_F(KeywordsFluidTest, DefaultMarkerKeepsCurrentValues) {
  const FluidData defaults;
  auto r = readRegion("DENSITY\n* 1000 /\nSCOND\n* 300 /\n");
  EXPECT_DOUBLE_EQ(r->fluid.oilTable.surfaceDensity(), defaults.oilTable.surfaceDensity());
  EXPECT_DOUBLE_EQ(r->fluid.waterTable.surfaceDensity(), 1000);
  EXPECT_DOUBLE_EQ(r->fluid.pres_sc, defaults.pres_sc);
  EXPECT_DOUBLE_EQ(r->fluid.temp_sc, 300);

  r = readRegion("DENSITY\n700 1000 1 /\nDENSITY\n2* 2 /\n");
  EXPECT_DOUBLE_EQ(r->fluid.oilTable.surfaceDensity(), 700);
  EXPECT_DOUBLE_EQ(r->fluid.waterTable.surfaceDensity(), 1000);
  EXPECT_DOUBLE_EQ(r->fluid.gasTable.surfaceDensity(), 2);
}

TEST_F(KeywordsFluidTest, SaturationTablesFromRows) {
  auto r = readRegion(
      "SGOF\n0 0 1 0\n0.5 0.4 0.1 0.5\n0.8 1 0 2 /\n"
      "SWOF\n0.2 0 1 3\n1 1 0 0 /\n");
  const SaturationTable& g = r->fluid.gasOilTable;
  EXPECT_EQ(g.nRows, 3);
  EXPECT_EQ(g.pc, (std::vector<double>{-0.0, -0.5, -2}));  // SGOF capillary pressure is stored negated
  EXPECT_EQ(g.kr1, (std::vector<double>{0, 0.4, 1}));
  const SaturationTable& w = r->fluid.waterOilTable;
  EXPECT_EQ(w.sat, (std::vector<double>{0.2, 1}));
  EXPECT_EQ(w.pc, (std::vector<double>{3, 0}));  // SWOF keeps its sign
}

TEST_F(KeywordsFluidTest, CoreyFollowsThePhaseLayout) {
  // Without a gas phase only the water-oil table is built, from values 1 to 6.
  auto r = readRegion("MODEL\nNATURAL DEADOIL ISOTHERMAL /\nCOREY\n2 3 0.1 0.2 0.8 5 /\n");
  EXPECT_EQ(r->fluid.waterOilTable.nRows, 5);
  EXPECT_DOUBLE_EQ(r->fluid.waterOilTable.exponent1, 2);
  EXPECT_DOUBLE_EQ(r->fluid.waterOilTable.krEnd, 0.8);
  EXPECT_DOUBLE_EQ(r->fluid.waterOilTable.sat.back(), 0.8);  // 1 - residual
  EXPECT_EQ(r->fluid.gasOilTable.nRows, 0);

  // With a gas phase and value 7 = 0 only the gas-oil table.
  r = readRegion("MODEL\nNATURAL BLACKOIL ISOTHERMAL /\nCOREY\n2 2 0 0 1 4 /\n");
  EXPECT_EQ(r->fluid.gasOilTable.nRows, 4);
  EXPECT_EQ(r->fluid.waterOilTable.nRows, 0);

  // Value 7 non-zero: the water-oil table from values 7 to 12 as well.
  r = readRegion("MODEL\nNATURAL BLACKOIL ISOTHERMAL /\nCOREY\n2 2 0 0 1 4 3 1 0.2 0 0.9 6 /\n");
  EXPECT_EQ(r->fluid.gasOilTable.nRows, 4);
  EXPECT_EQ(r->fluid.waterOilTable.nRows, 6);
  EXPECT_DOUBLE_EQ(r->fluid.waterOilTable.exponent1, 3);
  EXPECT_DOUBLE_EQ(r->fluid.waterOilTable.connateSat, 0.2);
  EXPECT_EQ(r->fluid.corey.size(), 12u);
}

TEST_F(KeywordsFluidTest, PvtKeywordsFillThePhaseTables) {
  auto r = readRegion(
      "PVTW\n200 1.02 4e-5 0.5 0 /\n"
      "PVDO\n100 1.2 1.0\n200 1.1 1.2 /\n"
      "PVDG\n100 0.01 0.02 /\n");
  const FluidData& f = r->fluid;
  EXPECT_EQ(f.pvtGiven, (std::array<bool, 4>{false, true, true, true}));
  EXPECT_EQ(f.waterTable.tableKind(), PVTPhase::kWaterTable);
  EXPECT_DOUBLE_EQ(f.waterTable.pressureReference(), 200);
  EXPECT_EQ(f.oilTable.rows(), 2);
  EXPECT_EQ(f.oilTable.column(PVTPhase::kPressure), (std::vector<double>{100, 200}));
  EXPECT_EQ(f.gasTable.tableKind(), PVTPhase::kDeadTable);

  r = readRegion("PVTO\n10 100 1.2 1.0\n20 150 1.3 0.9 /\nPVTG\n100 0.001 0.01 0.02 /\n");
  EXPECT_EQ(r->fluid.oilTable.tableKind(), PVTPhase::kLiveTable);
  EXPECT_EQ(r->fluid.oilTable.column(PVTPhase::kRatio), (std::vector<double>{10, 20}));
  EXPECT_TRUE(r->fluid.pvtGiven[FluidData::kPvtGasSlot]);
}

TEST_F(KeywordsFluidTest, StandardConditionsAndSwitches) {
  auto r = readRegion("SCOND\n1.01325 /\nSTONEII\nGASVISCCMG\nBYPASS\n1 /\n");
  EXPECT_DOUBLE_EQ(r->fluid.pres_sc, 1.01325);
  EXPECT_DOUBLE_EQ(r->fluid.temp_sc, 288.0);  // kept
  EXPECT_FALSE(r->fluid.stoneOne);
  EXPECT_TRUE(r->fluid.gasViscCorrelation);
  EXPECT_TRUE(r->fluid.bypass);

  std::unique_ptr<InputRegionData> region;
  std::string out = captureDeckOutput("BYPASS\n1 /\nBYPASS\n2 /\n", &region);
  EXPECT_TRUE(region->fluid.bypass);  // 2 changes nothing
  out = captureDeckOutput("BYPASS\n1 /\nBYPASS\n0 /\n", &region);
  EXPECT_FALSE(region->fluid.bypass);
  EXPECT_NE(out.find("Bypass is switched off"), std::string::npos);
}

TEST_F(KeywordsFluidTest, WosysMakesATwoComponentSystem) {
  auto r = readRegion("DIMENS\n3 1 1 /\nWOSYS\n");
  EXPECT_EQ(r->fluid.nc, 2);
  EXPECT_EQ(r->fluid.np, 2);
  EXPECT_EQ(r->grid.zi, std::vector<double>(6, 1.0));
}

// ---- property models, viscosities, diffusion ---------------------------------

TEST_F(KeywordsFluidTest, PropertyModelsAreSizedByThePhaseCount) {
  auto r = readRegion("PROPERTIESDVE\n0 1 2 2 1 0 1 1 1 /\n");
  EXPECT_EQ(r->fluid.propertyModels[1], (std::vector<std::int32_t>{2, 1, 0}));
  // Four phases need four rows (three rows by default).
  r = readRegion("MODEL\nNATURAL MFLASH ISOTHERMAL 5 4 /\nPROPERTIESDVE\n12*1 /\n");
  ASSERT_EQ(r->fluid.propertyModels.size(), 4u);
  EXPECT_EQ(r->fluid.propertyModels[3], (std::vector<std::int32_t>{1, 1, 1}));
}

TEST_F(KeywordsFluidTest, ViscosityTablesHoldRowsOfATemperatureAndNcValues) {
  auto r = readRegion("WOSYS\nOILVISC\n300 1 2 350 3 4 /\nWATERVISC\n300 0.5 0.6 /\n");
  const ViscosityTables& v = r->fluid.viscosity;
  EXPECT_EQ(v.oilAxis, (std::vector<double>{300, 350}));
  EXPECT_EQ(v.oilRows, (std::vector<std::vector<double>>{{1, 2}, {3, 4}}));
  EXPECT_EQ(v.waterRows, (std::vector<std::vector<double>>{{0.5, 0.6}}));
  EXPECT_TRUE(v.gasAxis.empty());
}

TEST_F(KeywordsFluidTest, MoldencmgDiffuseAndSimplexes) {
  auto r = readRegion("MOLDENCMG\n1 2 3 4 5 6 /\nDIFFUSE\n1 2 3 4 /\nACSP_SIMPLEXES\n0 1 2 3 /\n");
  const FluidData& f = r->fluid;
  EXPECT_EQ(f.correlations.arrays[6], (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(f.correlations.arrays[2], (std::vector<double>{4, 5, 6}));
  EXPECT_TRUE(r->solverControl.diffuseOn);
  EXPECT_EQ(f.phaseComponentTable, (std::vector<double>{1, 2, 3, 4, 0, 0, 0, 0, 0}));
  // nc - np + 1 = 1: one group per value.
  EXPECT_EQ(f.simplexes, (std::vector<std::vector<std::int32_t>>{{0}, {1}, {2}, {3}}));
  r = readRegion("MODEL\nNATURAL KVALUE ISOTHERMAL 4 2 /\nACSP_SIMPLEXES\n0 1 2 3 4 5 6 /\n");
  EXPECT_EQ(r->fluid.simplexes, (std::vector<std::vector<std::int32_t>>{{0, 1, 2}, {3, 4, 5}}));
}

// ---- J-function -------------------------------------------------------------------

TEST_F(KeywordsFluidTest, JfuncRowsAndExponents) {
  auto r = readRegion("DIMENS\n2 1 1 /\nJFUNC\nBOTH /\n0.5 /\n0.7 0.8 /\n1 2 YZ /\n/\n");
  const FluidData& f = r->fluid;
  EXPECT_TRUE(f.jfuncGiven);
  EXPECT_EQ(f.jfuncPhase, "BOTH");
  EXPECT_EQ(f.jfuncWaterOil, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(f.jfuncGasOil, (std::vector<double>{0.7, 0.8}));
  EXPECT_DOUBLE_EQ(f.jfuncExponent1, 1);
  EXPECT_DOUBLE_EQ(f.jfuncExponent2, 2);
  EXPECT_EQ(f.jfuncDirection, "YZ");

  // XY keeps an earlier direction; a second JFUNC appends.
  r = readRegion("DIMENS\n1 1 1 /\nJFUNC\nWATER /\n0.1 /\n1 1 XZ /\n/\nJFUNC\n1* /\n0.2 /\n0.3 /\n1 1 XY /\n/\n");
  EXPECT_EQ(r->fluid.jfuncDirection, "XZ");
  EXPECT_EQ(r->fluid.jfuncWaterOil, (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(r->fluid.jfuncPhase, "BOTH");
}

// ---- compositional-space tabulation ----------------------------------------------

TEST_F(KeywordsFluidTest, CsatSettings) {
  auto r = readRegion("CSAT\n10 1 200 5 300 400 0.01 0.1 0.2 50 7 3 0.5 /\n");
  const FluidData& f = r->fluid;
  EXPECT_TRUE(f.isCSAT);
  const CsatSettings& s = f.csat;
  EXPECT_EQ(s.nPressures, 10);
  EXPECT_DOUBLE_EQ(s.pMin, 1);
  EXPECT_DOUBLE_EQ(s.pMax, 200);
  EXPECT_EQ(s.nTemperatures, 5);
  EXPECT_DOUBLE_EQ(s.tMax, 400);
  EXPECT_DOUBLE_EQ(s.tolDist, 0.01);
  EXPECT_EQ(s.nSamples, 3);
  EXPECT_EQ(s.nLevels, 0);  // three phases: the integer form
  EXPECT_EQ(s.nRefine, 0);     // two-phase fields untouched

  r = readRegion("WOSYS\nCSAT\n10 1 200 5 300 400 0.01 0.1 0.2 50 7 3 0.5 /\n");
  EXPECT_DOUBLE_EQ(r->fluid.csat.shiftP, 0.0);  // value 2 = 1 is not above value 10 + 1: value 2 - 1
  EXPECT_EQ(r->fluid.csat.nRefine, 7);
  EXPECT_DOUBLE_EQ(r->fluid.csat.octreePrecision, 0.5);
  // The initial temperature of the first cell stands in for values 5 and 6.
  r = readRegion("DIMENS\n1 1 1 /\nTEMP\n350 /\nCSAT\n4 1 100 2 /\n");
  EXPECT_DOUBLE_EQ(r->fluid.csat.tMin, 350);
  EXPECT_DOUBLE_EQ(r->fluid.csat.tMax, 350);
}

TEST_F(KeywordsFluidTest, GenkvalueSetsAxesAndFeed) {
  auto r = readRegion("GENKVALUE\n3 2 100 300 350 400 0.2 0.3 0.5 /\n");
  const FluidData& f = r->fluid;
  EXPECT_EQ(f.kValues.pressureGrid, (std::vector<double>{100, 200, 300}));
  EXPECT_EQ(f.kValues.temperatureGrid, (std::vector<double>{350, 400}));
  EXPECT_TRUE(f.kvGenerated);
  EXPECT_TRUE(f.isCSAT);
  EXPECT_EQ(f.csat.kValues, (std::vector<double>{0.2, 0.3, 0.5}));
  EXPECT_EQ(f.csat.nPressures, 3);
  EXPECT_EQ(f.csat.nTemperatures, 2);
  EXPECT_DOUBLE_EQ(f.csatValues[0], 3);
  EXPECT_DOUBLE_EQ(f.csatValues[3], 2);
  EXPECT_DOUBLE_EQ(f.csatValues[1], 100);
  EXPECT_DOUBLE_EQ(f.csatValues[2], 300);
}

// ---- errors --------------------------------------------------------------------------

TEST_F(KeywordsFluidDeathTest, ComponentAndEosErrors) {
  KOVA_EXPECT_EXIT(readRegion("ZCRIT\n0.3 /\n"), 1, "PCRIT and TCRIT keywords need to specified before ZCRIT. ");
  KOVA_EXPECT_EXIT(readRegion("BIC\n0.1 0.2 /\n"), 1, "BIC is specified incorrectly. You need to identify 3entries.");
  KOVA_EXPECT_EXIT(readRegion("EOS\nVDW /\n"), 1, "EOS type is specified incorrectly. Please use RK, SRK or PR.");
  KOVA_EXPECT_EXIT(readRegion("EOS\nPR -1 /\n"), 1,
                   "Parameter is negative(.|\n)*EOS tolerance is specified incorrectly. Exit...");
  KOVA_EXPECT_EXIT(readRegion("EOS\nPR 1 1 abc /\n"), 1, "EOS maximum iterations number is specified incorrectly");
  KOVA_EXPECT_EXIT(readRegion("EOS\n/\n"), 1, "EOS keyword: At least 1 parameters have to be specified");
  KOVA_EXPECT_EXIT(readRegion("PCRIT\n1 2 /\n"), 1,
                   "Number of elements for the current keyword must be either 1 or 3. Exit...");
  KOVA_EXPECT_EXIT(readRegion("COMPS\nA B /\n"), 1, "must be either 1 or 3");
  // A partial viscosity row is refused, naming the keyword and the counts.
  KOVA_EXPECT_EXIT(readRegion("WOSYS\nOILVISC\n300 1 2 350 3 4 99 /\n"), 1,
                   "OILVISC keyword: 7 values given; each row holds a temperature and 2 viscosities, so the count "
                   "must be a multiple of 3 \\(expected 6 or 9\\).*deck\\.txt");
  KOVA_EXPECT_EXIT(readRegion("GASVISC\n300 1 /\n"), 1,
                   "GASVISC keyword: 2 values given; each row holds a temperature and 3 viscosities, so the count "
                   "must be a multiple of 4 \\(expected 4\\)");
  KOVA_EXPECT_EXIT(readRegion("MOLDENCMG\n1 2 3 4 5 6 7 /\n"), 1,
                   "MOLDENCMG is specified incorrectly. You need to identify 6 entries.");
  // nc grew after PCRIT/TCRIT: no critical volume can be formed for component 4.
  KOVA_EXPECT_EXIT(readRegion("PCRIT\n1 2 3 /\nTCRIT\n1 2 3 /\nMODEL\nNATURAL KVALUE ISOTHERMAL 4 2 /\nZCRIT\n0.3 /\n"),
                   1, "ZCRIT keyword: PCRIT and TCRIT hold fewer than 4 values");
}

TEST_F(KeywordsFluidDeathTest, TableAndSwitchErrors) {
  KOVA_EXPECT_EXIT(readRegion("PROPERTIESDVE\n0 1 2 3 0 0 0 0 0 /\n"), 1,
                   "PROPERTIESDVE keyword: parameters have to be between 0 and 2. Exit...");
  KOVA_EXPECT_EXIT(readRegion("PROPERTIESDVE\n0 1 2 /\n"), 1,
                   "PROPERTIESDVE keyword: At least 9 parameters have to be specified for this keyword. You have "
                   "specified 3 parameters. Exit...");
  KOVA_EXPECT_EXIT(readRegion("BYPASS\n/\n"), 1, "BYPASS keyword: At least 1 parameters");
  KOVA_EXPECT_EXIT(readRegion("COREY\n2 2 0 0 1 1 /\n"), 1, "COREY keyword: a Corey table needs at least 2 rows");
  KOVA_EXPECT_EXIT(readRegion("SWOF\n0.2 0 1 3 /\n"), 1, "SWOF keyword: a saturation table needs at least 2 rows, 1 given");
  KOVA_EXPECT_EXIT(readRegion("SGOF\n0 0 1 0\n0.5 0.4 0.1 0.5\n0.5 1 0 2 /\n"), 1,
                   "SGOF keyword: saturations must increase from row to row; row 3");
  KOVA_EXPECT_EXIT(readRegion("COREY\n2 2 0.5 0.5 1 5 /\n"), 1, "must sum to less than 1");
  KOVA_EXPECT_EXIT(readRegion("COREY\n2 2 0 0 1 2e9 /\n"), 1, "COREY keyword: a Corey table has at most 1000000 rows");
  KOVA_EXPECT_EXIT(readRegion("COREY\n2 -2 0 0 1 5 /\n"), 1, "must be greater than zero");
  // Without an initial temperature values 5 and 6 are -1.
  KOVA_EXPECT_EXIT(readRegion("CSAT\n10 1 200 5 /\n"), 1,
                   "Input data for the current keyword must be greater than zero. Exit...");
  KOVA_EXPECT_EXIT(readRegion("GENKVALUE\n3 2 100 300 350 400 0.5 /\n"), 1, "KVTABLIM is specified incorrectly");
  KOVA_EXPECT_EXIT(readRegion("MODEL\nNATURAL KVALUE ISOTHERMAL 2 3 /\nACSP_SIMPLEXES\n1 2 /\n"), 1,
                   "ACSP_SIMPLEXES keyword: a simplex needs nc - np \\+ 1 >= 1");
  KOVA_EXPECT_EXIT(readRegion("DIFFUSE\n-1 /\n"), 1, "must be greater than zero");
}

// Saturation tables no rock can have: saturations or relative permeabilities
// outside [0, 1], a phase's relative permeability falling as its saturation
// rises, oil's rising. The message names the table, its row and value, and
// the line of that row. The capillary pressure may take any value.
TEST_F(KeywordsFluidDeathTest, ImpossibleSaturationTablesAreRefusedAtTheirRow) {
  const struct {
    const char* keywords;
    const char* message;
  } cases[] = {
      {"SWOF\n0.2 0 1 0\n0.6 0.3 0.2 0\n1.2 1 0 0 /\n",
       "SWOF keyword: row 3 has the water saturation \\(column 1\\) 1.2, outside \\[0, 1\\]. Exit... "
       "\\(deck.txt:4, keyword SWOF\\)"},
      {"SGOF\n-0.1 0 1 0\n0.5 0.4 0.1 0\n0.8 1 0 0 /\n",
       "SGOF keyword: row 1 has the gas saturation \\(column 1\\) -0.1, outside \\[0, 1\\]. Exit... "
       "\\(deck.txt:2, keyword SGOF\\)"},
      {"SWOF\n0.2 0 1 0\n0.6 1.5 0.2 0\n1 1.5 0 0 /\n",
       "SWOF keyword: row 2 has the water relative permeability \\(column 2\\) 1.5, outside \\[0, 1\\]. Exit... "
       "\\(deck.txt:3, keyword SWOF\\)"},
      {"SWOF\n0.2 -0.01 1 0\n0.6 0.3 0.2 0\n1 1 0 0 /\n",
       "SWOF keyword: row 1 has the water relative permeability \\(column 2\\) -0.01, outside"},
      {"SWOF\n0.2 0 1.1 0\n0.6 0.3 0.2 0\n1 1 0 0 /\n",
       "SWOF keyword: row 1 has the oil relative permeability to water \\(krow, column 3\\) 1.1, outside"},
      {"SGOF\n0 0 1 0\n0.5 0.4 -0.2 0\n0.8 1 0 0 /\n",
       "SGOF keyword: row 2 has the oil relative permeability to gas \\(krog, column 3\\) -0.2, outside"},
      {"SWOF\n0.2 0 1 0\n0.5 0.3 0.4 0\n0.8 0.2 0.1 0\n1 1 0 0 /\n",
       "SWOF keyword: the water relative permeability \\(column 2\\) must not fall as the water saturation "
       "rises; row 3 has 0.2 after 0.3. Exit... \\(deck.txt:4, keyword SWOF\\)"},
      {"SGOF\n0 0 1 0\n0.5 0.4 0.1 0\n0.8 1 0.3 0 /\n",
       "SGOF keyword: the oil relative permeability to gas \\(krog, column 3\\) must not rise as the gas "
       "saturation rises; row 3 has 0.3 after 0.1. Exit... \\(deck.txt:4, keyword SGOF\\)"},
      {"SGOF\n0 0 1 0 0.5 0.6 0.1 0 0.8 0.5 0 0 /\n",
       "SGOF keyword: the gas relative permeability \\(column 2\\) must not fall .*row 3 has 0.5 after 0.6"},
      {"COREY\n2 2 0.1 0.2 1.5 5 /\n",
       "COREY keyword: the oil relative permeability at the lowest saturation must not exceed 1, 1.500000 given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keywords);
    KOVA_EXPECT_EXIT(readRegion(c.keywords), 1, c.message);
  }
  // Bounds and flat stretches are allowed, and capillary pressures of any
  // sign and size.
  auto r = readRegion(
      "SWOF\n0 0 1 -50\n0.3 0 1 0\n0.7 0.4 0 1e3\n1 1 0 2e3 /\n"
      "SGOF\n0 0 1 0\n0.5 0.4 0.1 -7\n1 1 0 9e4 /\n");
  EXPECT_EQ(r->fluid.waterOilTable.nRows, 4);
  EXPECT_EQ(r->fluid.gasOilTable.nRows, 3);
  // A generated table may end a round-off above 1; the set-up check passes it.
  for (const char* corey : {"COREY\n8 0.5 0.2 0.2 1 7 /\n", "COREY\n0.3 12 0 0.35 0.8 13 /\n"}) {
    auto c = readRegion(corey);
    c->fluid.waterOilTable.checkRows("SWOF or COREY");
    EXPECT_GE(c->fluid.waterOilTable.nRows, 7) << corey;
  }
}

TEST_F(KeywordsFluidDeathTest, JfuncErrors) {
  const std::string dims = "DIMENS\n2 1 1 /\n";
  struct Case {
    std::string table;
    const char* message;
  };
  const Case cases[] = {
      {"WATER /\n/\n", "Input JFUNC keyword error!"},
      {"WATER GAS /\n0.1 /\n/\n", "The first input of JFUNC keyword should be either WATER, GAS, or BOTH"},
      {"OIL /\n0.1 /\n/\n", "The first input of JFUNC keyword should be either WATER, GAS, or BOTH"},
      {"WATER /\nabc /\n/\n", "Input water-oil J-function scaling parameters error!"},
      {"GAS /\n-1 /\n/\n", "Input gas-oil J-function scaling parameters error!"},
      {"BOTH /\n0.1 /\n/\n", "Input JFUNC keyword error!"},
      {"WATER /\n0.1 /\n1 1 /\n2 2 /\n/\n", "Input JFUNC keyword error!"},
      {"WATER /\n0.1 /\nx 1 /\n/\n", "Input the power of porosity term error!"},
      {"WATER /\n0.1 /\n1 -1 /\n/\n", "Input the power of permeability term error!"},
      // A one-word exponent row has no permeability exponent: refused.
      {"WATER /\n0.1 /\n1 /\n/\n", "Input the power of permeability term error!"},
      {"WATER /\n0.1 /\n1 1 Q /\n/\n", "Input the permeability direction error!"},
      {"WATER /\n0.1 /\n1 1 X Y /\n/\n", "Input JFUNC keywork error!"},
      // The direction is checked before the word count.
      {"WATER /\n0.1 /\n1 1 Q 4 /\n/\n", "Input the permeability direction error!"},
      // An exponent row without any word (only a separator) is refused.
      {"WATER /\n0.1 /\n, /\n/\n", "Input the power of porosity term error!"},
  };
  for (const Case& c : cases) {
    KOVA_EXPECT_EXIT(readRegion(dims + "JFUNC\n" + c.table), 1, c.message) << c.table;
  }
}

}  // namespace
}  // namespace kova
