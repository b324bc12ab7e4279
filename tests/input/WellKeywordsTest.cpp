// Well keywords of the deck reader: WELSPECS, COMPDAT, WCONPROD, WCONINJE,
// WECON, WECONINJ, and the refusals of bad rows.
#include <gtest/gtest.h>

#include <string>

#include "DeckTestSupport.hpp"
#include "input/SimulationData.hpp"

namespace kova {
namespace {

using testing::readDeck;
using testing::readRegion;

const std::string kGrid = "DIMENS\n5 5 3 /\n";
const std::string kTwoWells = kGrid + "WELSPECS\nP1 G 2 3 1000 /\nI1 G 1 1 * /\n/\n";

const WellSpecification& wellOf(const InputRegionData& region, const std::string& name) {
  return region.wellModel.wellSpecs.at(name);
}

TEST(WellKeywordsTest, WelspecsDeclaresAndResetsWells) {
  auto region = readRegion(kGrid +
                           "WELSPECS\nP1 G1 2 3 1000 /\nI1 G2 1 1 * 4* NO /\nH1 G 1 1 1* 3* STOP /\n/\n"
                           "COMPDAT\nP1 2 3 1 1 /\n/\n"
                           "WELSPECS\nP1 G3 4 5 * /\n/\n");
  const WellSpecification& p1 = wellOf(*region, "P1");
  EXPECT_EQ(p1.groupName, "G3");
  EXPECT_EQ(p1.headLocation, (std::vector<int32_t>{4, 5}));
  EXPECT_DOUBLE_EQ(p1.refDepth, -1.0);  // "*" keeps "not given"
  EXPECT_TRUE(p1.perforations.empty());  // redefined from scratch
  EXPECT_TRUE(p1.crossflow);
  EXPECT_EQ(p1.shutInAction, 0);
  const WellSpecification& i1 = wellOf(*region, "I1");
  EXPECT_FALSE(i1.crossflow);
  EXPECT_EQ(wellOf(*region, "H1").shutInAction, 2);
}

TEST(WellKeywordsTest, CompdatExpandsLayersAndOverwritesSameCell) {
  auto region = readRegion(kTwoWells +
                           "COMPDAT\nP1 2 3 1 3 /\n/\n"
                           "COMPDAT\nP1 2 3 2 2 SHUT 1* 50 0.2 1* -2.5 1* X /\nP1 2 3 3 1 /\n/\n");
  const WellSpecification& p1 = wellOf(*region, "P1");
  ASSERT_EQ(p1.perforations.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    const PerforationSpec& p = p1.perforations[static_cast<std::size_t>(k)];
    EXPECT_EQ(p.cellIndex, 1 + 5 * (2 + 5 * k));
    EXPECT_EQ(p.cell[2], k + 1);
  }
  const PerforationSpec& first = p1.perforations[0];
  EXPECT_DOUBLE_EQ(first.diameter, 0.3048);
  EXPECT_DOUBLE_EQ(first.skin, 0.0);
  EXPECT_DOUBLE_EQ(first.wellIndex, -1.0);
  EXPECT_DOUBLE_EQ(first.kh, -1.0);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.direction, 2);
  EXPECT_EQ(first.segment, 0);
  const PerforationSpec& shut = p1.perforations[1];
  EXPECT_EQ(shut.status, -1);
  EXPECT_DOUBLE_EQ(shut.wellIndex, 50.0);
  EXPECT_DOUBLE_EQ(shut.diameter, 0.2);
  EXPECT_DOUBLE_EQ(shut.skin, -2.5);  // stimulated completion accepted
  EXPECT_EQ(shut.direction, 0);
  EXPECT_TRUE(p1.completionsGiven);  // also set by the K1 > K2 row
}

TEST(WellKeywordsTest, CompdatSegmentNumbersAndIncrement) {
  auto region = readRegion(kTwoWells + "COMPDAT\nP1 2 3 1 3 OPEN 1* 1* 1* 1* 1* 1* Z 2 1 /\nI1 1 1 1 2 /\n/\n");
  const auto& perfs = wellOf(*region, "P1").perforations;
  ASSERT_EQ(perfs.size(), 3u);
  EXPECT_EQ(perfs[0].segment, 1);
  EXPECT_EQ(perfs[1].segment, 2);
  EXPECT_EQ(perfs[2].segment, 3);
  for (const auto& p : wellOf(*region, "I1").perforations) EXPECT_EQ(p.segment, 0);
}

TEST(WellKeywordsTest, WconprodAndWconinjeRecords) {
  auto region = readRegion(kTwoWells +
                           "WCONPROD\nP1 OPEN ORAT 100 * * * * * /\n/\n"
                           "WCONINJE\nI1 WATER OPEN RATE 500 * 250 /\n/\n");
  const WellSpecification& p1 = wellOf(*region, "P1");
  EXPECT_EQ(p1.control, 2);
  EXPECT_DOUBLE_EQ(p1.oilRate, 100.0);
  EXPECT_DOUBLE_EQ(p1.waterRate, 0.0);
  EXPECT_DOUBLE_EQ(p1.targetBhp, 100.0);
  EXPECT_EQ(p1.wellType, -1);
  EXPECT_TRUE(p1.controlsGiven);
  const WellSpecification& i1 = wellOf(*region, "I1");
  EXPECT_EQ(i1.control, 3);
  EXPECT_DOUBLE_EQ(i1.injectionRate, -500.0);
  EXPECT_DOUBLE_EQ(i1.targetBhp, 250.0);
  EXPECT_DOUBLE_EQ(i1.injectionTemperature, -1.0);
  EXPECT_EQ(i1.injectedFluid, 0);
  EXPECT_EQ(i1.wellType, 1);
}

TEST(WellKeywordsTest, ControlWordsAndResets) {
  const struct {
    const char* row;
    int control;
    int fluid;
    double bhp;
    double temperature;
  } cases[] = {
      {"I1 STEAM-GAS OPEN RATE 10 * * /", 1, 2, 6895.0, -1.0},
      {"I1 OIL OPEN RATE 10 * 300 400 /", 2, 3, 300.0, 400.0},
      {"I1 GAS SHUT BHP * * * /", -1, 1, 6895.0, -1.0},
  };
  for (const auto& c : cases) {
    auto region = readRegion(kTwoWells + "WCONINJE\n" + c.row + "\n/\n");
    const WellSpecification& i1 = wellOf(*region, "I1");
    EXPECT_EQ(i1.control, c.control) << c.row;
    EXPECT_EQ(i1.injectedFluid, c.fluid) << c.row;
    EXPECT_DOUBLE_EQ(i1.targetBhp, c.bhp) << c.row;
    EXPECT_DOUBLE_EQ(i1.injectionTemperature, c.temperature) << c.row;
  }
  // A shut producer has no control whatever the control word; a second row
  // resets the rates of the first.
  auto region = readRegion(kTwoWells +
                           "WCONPROD\nP1 OPEN WRAT 1 2 3 4 5 6 /\nP1 SHUT LRAT * * * 7 * * /\n/\n");
  const WellSpecification& p1 = wellOf(*region, "P1");
  EXPECT_EQ(p1.control, -1);
  EXPECT_EQ(p1.status, -1);
  EXPECT_DOUBLE_EQ(p1.oilRate, 0.0);
  EXPECT_DOUBLE_EQ(p1.liquidRate, 7.0);
  EXPECT_DOUBLE_EQ(p1.targetBhp, 100.0);
}

TEST(WellKeywordsTest, EconomicLimitsKeepValuesAcrossSegments) {
  const auto regions = readDeck(kTwoWells +
                                "WECON\nP1 10 * 0.95 * * /\n/\n"
                                "WECONINJ\nI1 5 /\n/\n"
                                "TSTEP\n1 /\n"
                                "WECON\nP1 * 20 * 300 * /\nI1 * * * * * /\n/\n"
                                "TSTEP\n1 /\n");
  ASSERT_EQ(regions.size(), 2u);
  const WellSpecification& first = wellOf(*regions[0], "P1");
  EXPECT_DOUBLE_EQ(first.minOilRate, 10.0);
  EXPECT_DOUBLE_EQ(first.maxWaterCut, 0.95);
  EXPECT_DOUBLE_EQ(first.minGasRate, -1e308);
  EXPECT_DOUBLE_EQ(first.maxWaterRate, 1e308);
  EXPECT_TRUE(first.economicLimitsGiven);
  const WellSpecification& later = wellOf(*regions[1], "P1");
  EXPECT_DOUBLE_EQ(later.minOilRate, 10.0);
  EXPECT_DOUBLE_EQ(later.minGasRate, 20.0);
  EXPECT_DOUBLE_EQ(later.maxWaterRate, 300.0);
  EXPECT_DOUBLE_EQ(later.maxWaterCut, 0.95);
  EXPECT_DOUBLE_EQ(wellOf(*regions[1], "I1").minGasRate, 5.0);  // WECON "*" keeps the WECONINJ value
}

// ---- refusals -------------------------------------------------------------------------

TEST(WellKeywordsDeathTest, BadRowsEndTheRunWithStatusOne) {
  const struct {
    std::string keywords;
    const char* message;
  } cases[] = {
      {kTwoWells + "COMPDAT\nP9 2 3 1 1 /\n/\n", "COMPDAT keyword: Well P9 has not been specified in WELSPECS"},
      {kTwoWells + "COMPDAT\nP1 6 3 1 1 /\n/\n", "I = 6 lies outside the grid.*COMPDAT keyword: I for well P1"},
      {kTwoWells + "COMPDAT\nP1 2 0 1 1 /\n/\n", "COMPDAT keyword: J for well P1 is specified incorrectly"},
      {kTwoWells + "COMPDAT\nP1 2 3 1 4 /\n/\n", "COMPDAT keyword: K2 for well P1"},
      {kTwoWells + "COMPDAT\nP1 2 3 1 1 OPEN 1* -5 /\n/\n", "Parameter is negative.*COMPDAT keyword: WI for well P1"},
      {kTwoWells + "COMPDAT\nP1 2 3 1 1 OPEN 1* 1* 1* 1* 1* 1* * /\n/\n", "You should not enter \\*"},
      {kGrid + "WELSPECS\nP1 G * 1 1000 /\n/\n",
       "No default value is available.*WELSPECS keyword: Well P1 I location is specified incorrectly"},
      {kGrid + "WELSPECS\nP1 G 1 9 1000 /\n/\n", "Well P1 J location is specified incorrectly"},
      {kTwoWells + "WCONPROD\nP1 OPEN ORAT 1 2 3 4 5 /\n/\n",
       "WCONPROD keyword: At least 9 parameters have to be specified for this keyword. You have specified 8"},
      {kTwoWells + "WCONPROD\nP1 OPEN XRAT 1 2 3 4 5 6 /\n/\n", "You should not enter XRAT but one of the following:"},
      {kTwoWells + "WCONINJE\nI1 STEAM_GAS OPEN RATE 1 * 1 /\n/\n", "\tSTEAM-GAS"},
      {kTwoWells + "WCONINJE\nI1 WATER OPEN RATE 1 * 1 * /\n/\n",
       "No default value is available.*WCONINJE keyword: Injection temperature for well I1"},
      {kTwoWells + "WECON\nP1 1 2 3 4 /\n/\n", "WECON keyword: At least 6 parameters"},
      {kTwoWells + "WECONINJ\nI1 abc /\n/\n",
       "Conversion to Numerical type error.*WECONINJ keyword: Minimum injection rate for well I1"},
  };
  for (const auto& c : cases) KOVA_EXPECT_EXIT(readRegion(c.keywords), 1, c.message);
}

// A completion typed with no well bore (diameter 0, however written) stops
// the reader at its row; "*" keeps the default diameter and a negative one is
// refused as before.
TEST(WellKeywordsDeathTest, CompletionWithoutDiameterIsRefusedAtItsRow) {
  // kTwoWells ends on line 6; COMPDAT is line 7, its rows follow.
  const struct {
    const char* rows;
    const char* message;
  } cases[] = {
      {"P1 2 3 1 1 OPEN 1* 1* 0 /\n",
       "Diameter 0 is not greater than 0\nCOMPDAT keyword: Diameter for well P1 is specified incorrectly. Exit... "
       "\\(deck.txt:8, keyword COMPDAT\\)\n"},
      {"P1 2 3 1 1 /\nI1 1 1 1 3 OPEN 1* 25 0.0e0 /\n",
       "Diameter 0.0E0 is not greater than 0\nCOMPDAT keyword: Diameter for well I1 is specified incorrectly. "
       "Exit... \\(deck.txt:9, keyword COMPDAT\\)\n"},
      {"P1 2 3 1 1 /\nP1 2 3 2 2 /\nI1 1 1 2 2 OPEN 1* 1* -0 /\n",
       "Diameter -0 is not greater than 0\nCOMPDAT keyword: Diameter for well I1 .*\\(deck.txt:10, keyword COMPDAT\\)"},
      {"P1 2 3 1 1 OPEN 1* 1* -0.2 /\n", "Parameter is negative\nCOMPDAT keyword: Diameter for well P1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    KOVA_EXPECT_EXIT(readRegion(kTwoWells + "COMPDAT\n" + c.rows + "/\n"), 1, c.message);
  }
  auto region = readRegion(kTwoWells + "COMPDAT\nP1 2 3 1 1 OPEN 1* 1* * /\nI1 1 1 1 1 OPEN 1* 1* 1e-3 /\n/\n");
  EXPECT_DOUBLE_EQ(wellOf(*region, "P1").perforations.at(0).diameter, 0.3048);
  EXPECT_DOUBLE_EQ(wellOf(*region, "I1").perforations.at(0).diameter, 1e-3);
}

}  // namespace
}  // namespace kova
