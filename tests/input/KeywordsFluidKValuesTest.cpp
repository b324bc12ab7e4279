// Deck reader: K-value tables (KVTABLIM, GASLIQKV, LIQLIQKV) and the file
// the K-value generator writes for them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeckTestSupport.hpp"
#include "input/PhaseIndices.hpp"
#include "KovaTestPaths.hpp"

namespace kova {
namespace {

using testing::readDeck;
using testing::readRegion;

TEST(KeywordsFluidKValuesTest, AxesFromLimits) {
  auto r = readRegion("KVTABLIM\n3 1 100 300 350 400 /\n");
  EXPECT_EQ(r->fluid.kValues.pressureGrid, (std::vector<double>{100, 200, 300}));
  EXPECT_EQ(r->fluid.kValues.temperatureGrid, (std::vector<double>{350}));  // tMax unused
  EXPECT_TRUE(r->fluid.kvTabLimGiven);
  r = readRegion("KVTABLIM\n1 2 100 300 350 400 99 /\n");
  EXPECT_EQ(r->fluid.kValues.pressureGrid, (std::vector<double>{100}));
  EXPECT_EQ(r->fluid.kValues.temperatureGrid, (std::vector<double>{350, 400}));
}

TEST(KeywordsFluidKValuesTest, TwoPhaseValueOrderAndClamps) {
  // nc = 2, nT = 1, nP = 2: value (c*nT + t)*nP + p.
  auto r = readRegion("WOSYS\nKVTABLIM\n2 1 100 200 350 350 /\nGASLIQKV\n1 2 0 1e60 /\n");
  const KValueTables& kv = r->fluid.kValues;
  ASSERT_EQ(kv.gasLiquidKv.size(), 2u);
  EXPECT_EQ(kv.gasLiquidKv[0][0], (std::vector<double>{1, 1e-50}));
  EXPECT_EQ(kv.gasLiquidKv[1][0], (std::vector<double>{2, 1e50}));
  EXPECT_EQ(kv.liquidLiquidKv[1][0], (std::vector<double>{-1, -1}));
  // Two phases: the combined table is a copy of the gas-liquid values.
  EXPECT_EQ(kv.kvTable, kv.gasLiquidKv);

  // Three temperatures, two pressures: component blocks of nT rows of nP values.
  r = readRegion("WOSYS\nKVTABLIM\n2 3 1 2 300 500 /\nGASLIQKV\n1 2 3 4 5 6  7 8 9 10 11 12 /\n");
  const auto& g = r->fluid.kValues.gasLiquidKv;
  EXPECT_EQ(g[0][0], (std::vector<double>{1, 7}));
  EXPECT_EQ(g[1][0], (std::vector<double>{2, 8}));
  EXPECT_EQ(g[0][2], (std::vector<double>{5, 11}));
  EXPECT_EQ(g[1][2], (std::vector<double>{6, 12}));

  // LIQLIQKV clamps to [1e-6, 1e6] and changes nothing in a two-phase table.
  r = readRegion("WOSYS\nKVTABLIM\n1 1 1 1 1 1 /\nGASLIQKV\n3 4 /\nLIQLIQKV\n1e7 0 /\n");
  EXPECT_EQ(r->fluid.kValues.liquidLiquidKv[0][0], (std::vector<double>{1e6, 1e-6}));
  EXPECT_EQ(r->fluid.kValues.kvTable[0][0], (std::vector<double>{3, 4}));
}

TEST(KeywordsFluidKValuesTest, LiquidLiquidBeforeGasLiquidIsReplaced) {
  auto r = readRegion("WOSYS\nKVTABLIM\n1 1 1 1 1 1 /\nLIQLIQKV\n3 4 /\n");
  EXPECT_EQ(r->fluid.kValues.liquidLiquidKv[0][0], (std::vector<double>{3, 4}));
  EXPECT_TRUE(r->fluid.kValues.kvTable.empty());  // stored, not combined
  r = readRegion("WOSYS\nKVTABLIM\n1 1 1 1 1 1 /\nLIQLIQKV\n3 4 /\nGASLIQKV\n5 6 /\n");
  EXPECT_EQ(r->fluid.kValues.liquidLiquidKv[0][0], (std::vector<double>{-1, -1}));
}

TEST(KeywordsFluidKValuesTest, ThreePhaseDefaultsAroundTheGasLiquidOrder) {
  auto r = readRegion("COMPS\nC1 C10 WATER /\nKVTABLIM\n1 1 100 100 350 350 /\nGASLIQKV\n5 0.1 0.5 /\n");
  const std::vector<double>& row = r->fluid.kValues.kvTable[0][0];
  ASSERT_EQ(row.size(), 6u);
  const double a = (1.0 - 0.999) / 2;
  const double b = 0.999 / 2;
  const double u = a / b;
  const double h = a * 0.5 / b;
  EXPECT_DOUBLE_EQ(row[0], 5);
  EXPECT_DOUBLE_EQ(row[1], 0.1);
  EXPECT_DOUBLE_EQ(row[3], u - h);  // C1 has the largest K
  EXPECT_DOUBLE_EQ(row[4], u + h);  // C10 the smallest
  // Water last, liquid-liquid not given: derived from the markers.
  EXPECT_DOUBLE_EQ(row[5], 999.0);
  EXPECT_DOUBLE_EQ(row[2], 0.5 * 999.0);

  // Given liquid-liquid values are kept; water pair from them; K >= 1 branch
  // of a not-given water entry needs a non-water last component.
  r = readRegion(
      "COMPS\nC1 C10 WATER /\nKVTABLIM\n1 1 100 100 350 350 /\nGASLIQKV\n5 0.1 0.5 /\nLIQLIQKV\n0.2 0.3 4 /\n");
  const std::vector<double>& given = r->fluid.kValues.kvTable[0][0];
  EXPECT_DOUBLE_EQ(given[3], 0.2);
  EXPECT_DOUBLE_EQ(given[4], 0.3);
  EXPECT_DOUBLE_EQ(given[2], 0.5 / 4);
  EXPECT_DOUBLE_EQ(given[5], 0.25);

  r = readRegion("COMPS\nC1 C10 C20 /\nKVTABLIM\n1 1 100 100 350 350 /\nGASLIQKV\n5 0.1 2 /\nLIQLIQKV\n0.2 0.3 1 /\n");
  EXPECT_DOUBLE_EQ(r->fluid.kValues.kvTable[0][0][5], 0.0);  // exactly 1 becomes 0
  r = readRegion("COMPS\nC1 C10 C20 /\nKVTABLIM\n1 1 100 100 350 350 /\nGASLIQKV\n5 0.1 2 /\n");
  EXPECT_DOUBLE_EQ(r->fluid.kValues.kvTable[0][0][2], 999.0 * 0.99);
}

TEST(KeywordsFluidKValuesTest, GeneratedFileIsReadBack) {
  const std::string deck = std::string("MODEL\nNATURAL KVALUE ISOTHERMAL 2 2 /\nINCLUDE\n") +
                           "deck_fluid_kvals_generated.txt\nTSTEP\n1 /\n";
  ::testing::internal::CaptureStdout();
  const auto regions = readDeck(deck, std::string(KOVA_TEST_DATA_DIR) + "/deck.txt");
  const std::string out = ::testing::internal::GetCapturedStdout();
  resetPhaseIndices();
  EXPECT_EQ(out.find("Keyword not found"), std::string::npos) << out;
  const KValueTables& kv = regions.front()->fluid.kValues;
  EXPECT_EQ(kv.pressureGrid, (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(kv.temperatureGrid, (std::vector<double>{300, 400}));
  // Component 1, temperature 1, pressure 2.
  EXPECT_DOUBLE_EQ(kv.gasLiquidKv[2][1][1], 0.26);
  EXPECT_DOUBLE_EQ(kv.gasLiquidKv[0][0][0], 3.1);
  EXPECT_DOUBLE_EQ(kv.liquidLiquidKv[1][0][1], 0.012);
  EXPECT_EQ(kv.kvTable[2][1], (std::vector<double>{1.6, 0.26}));
}

TEST(KeywordsFluidKValuesDeathTest, Errors) {
  const std::string lim = "KVTABLIM\n1 1 100 100 350 350 /\n";
  KOVA_EXPECT_EXIT(readRegion("KVTABLIM\n3 1 100 300 350 /\n"), 1, "KVTABLIM is specified incorrectly. Exit...");
  KOVA_EXPECT_EXIT(readRegion("GASLIQKV\n1 2 3 /\n"), 1, "KVTABLIM is not specified. Exit...");
  KOVA_EXPECT_EXIT(readRegion("LIQLIQKV\n1 2 3 /\n"), 1, "KVTABLIM is not specified. Exit...");
  KOVA_EXPECT_EXIT(readRegion(lim + "GASLIQKV\n1 2 /\n"), 1, "GASLIQKV is specified incorrectly. Exit...");
  KOVA_EXPECT_EXIT(readRegion(lim + "GASLIQKV\n1 2 3 /\nLIQLIQKV\n1 /\n"), 1,
                   "LIQLIQKV is specified incorrectly. Exit...");
  // Zero or negative axis lengths are refused at the keyword.
  KOVA_EXPECT_EXIT(readRegion("KVTABLIM\n0 1 100 300 350 400 /\n"), 1,
                   "KVTABLIM keyword: the numbers of pressures and temperatures must be between 1 and");
  KOVA_EXPECT_EXIT(readRegion("KVTABLIM\n2 -3 100 300 350 400 /\n"), 1, "KVTABLIM keyword: the numbers of");
  // Three phases need every component named.
  const char* names = "Processing kvalues failed. For 3-phase simulation, components names have to specified";
  KOVA_EXPECT_EXIT(readRegion("MODEL\nNATURAL KVALUE ISOTHERMAL 3 3 /\n" + lim + "GASLIQKV\n1 2 3 /\n"), 1, names);
  // After TSTEP the new region has nc = 4 but only the three default names.
  KOVA_EXPECT_EXIT(readDeck("MODEL\nNATURAL KVALUE ISOTHERMAL 4 3 /\nCOMPS\nA B C D /\nTSTEP\n1 /\n" + lim +
                            "GASLIQKV\n4*1 /\nTSTEP\n1 /\n"),
                   1, std::string("GASLIQKV keyword: 3 component names for 4 components. ") + names);
  KOVA_EXPECT_EXIT(readRegion("MODEL\nNATURAL KVALUE ISOTHERMAL 1 3 /\nCOMPS\nA /\n" + lim + "GASLIQKV\n1 /\n"), 1,
                   "three-phase K-value tables need at least two components");
  // A new KVTABLIM between the two tables: shapes differ, refused.
  KOVA_EXPECT_EXIT(readRegion(lim + "GASLIQKV\n1 2 3 /\nKVTABLIM\n2 1 100 200 350 350 /\nLIQLIQKV\n6*1 /\n"), 1,
                   "LIQLIQKV keyword: the gas-liquid and liquid-liquid K-value tables have different sizes");
}

}  // namespace
}  // namespace kova
