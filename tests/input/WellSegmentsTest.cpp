// Multisegment wells (WELSEGS) and the further well keywords: WELLSTRE,
// WINJTEMP, HEATER, PWELLS, PSEUDOWELLS, WELL_RATES_AT.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "DeckTestSupport.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"

namespace kova {
namespace {

using testing::captureDeckOutput;
using testing::readRegion;
using Pairs = std::vector<std::pair<int32_t, int32_t>>;

const std::string kWell =
    "DIMENS\n2 2 3 /\nDEPTH\n1000 /\n"
    "WELSPECS\nW1 G 1 1 * /\n/\n"
    "COMPDAT\nW1 1 1 1 3 OPEN 1* 1* 1* 1* 1* 1* Z 3 1 /\n/\n";

const WellSpecification& w1(const InputRegionData& region) { return region.wellModel.wellSpecs.at("W1"); }

TEST(WellSegmentsTest, EmptyTablesGiveOneSegmentAtTheFirstPerforation) {
  std::unique_ptr<InputRegionData> region;
  const std::string out = captureDeckOutput(
      "DIMENS\n2 2 3 /\nDEPTH\n1000 /\nWELSPECS\nW1 G 1 1 * /\n/\nCOMPDAT\nW1 1 1 1 1 /\n/\n"
      "WELSEGS\nW1 4* HFA DF NOACCU /\n/\n/\n",
      &region);
  const WellSpecification& w = w1(*region);
  EXPECT_TRUE(w.isMultisegment);
  ASSERT_EQ(w.segments.size(), 1u);
  EXPECT_DOUBLE_EQ(w.segments[0].length, 0.001);
  EXPECT_DOUBLE_EQ(w.segments[0].depth, 1000.0);
  EXPECT_DOUBLE_EQ(w.segments[0].diameter, 0.004);
  EXPECT_DOUBLE_EQ(w.segments[0].surroundingTemperature, 273.15);
  EXPECT_DOUBLE_EQ(w.segments[0].inclination, M_PI / 2);
  EXPECT_EQ(w.segmentConnections, (Pairs{{-1, 0}}));
  EXPECT_EQ(w.pressureTerms, 1);
  EXPECT_EQ(w.frictionTerm, 1);
  EXPECT_EQ(w.segmentFlowModel, 1);
  EXPECT_EQ(w.segmentAccumulation, 0);
  EXPECT_NE(out.find("-- Well W1 has 1 nodes and 1 connections"), std::string::npos) << out;
}

TEST(WellSegmentsTest, SegmentTableDepthsInclinationsAndDefaultChain) {
  auto region = readRegion(kWell +
                           "WELSEGS\nW1 /\n"
                           "1 2 10 990 10 0.1 0.001 /\n"
                           "3 5 10 1000 10 0.1 0.001 ANNULUS 0.2 300 5 /\n"
                           "6 6 10 * 0 * * /\n"
                           "/\n/\n");
  const WellSpecification& w = w1(*region);
  ASSERT_EQ(w.segments.size(), 6u);
  EXPECT_DOUBLE_EQ(w.segments[2].depth, 1000.0);
  EXPECT_DOUBLE_EQ(w.segments[3].depth, 1010.0);
  EXPECT_DOUBLE_EQ(w.segments[4].depth, 1020.0);
  EXPECT_EQ(w.segments[2].flowPath, 1);
  EXPECT_DOUBLE_EQ(w.segments[2].outerDiameter, 0.2);
  EXPECT_DOUBLE_EQ(w.segments[2].surroundingTemperature, 300.0);
  EXPECT_DOUBLE_EQ(w.segments[2].inclination, 0.0);  // vertical
  EXPECT_DOUBLE_EQ(w.segments[5].inclination, M_PI / 2);  // horizontal
  EXPECT_DOUBLE_EQ(w.segments[5].depth, 1000.0);  // "*" keeps the previous row
  EXPECT_EQ(w.segments[5].flowPath, 0);  // optional values reset per row
  EXPECT_EQ(w.segmentConnections, (Pairs{{-1, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}));
}

TEST(WellSegmentsTest, ConnectionRows) {
  const struct {
    const char* rows;
    Pairs expected;
  } cases[] = {
      {"1 5 /\n", {{0, 4}}},
      {"1 5 1 /\n", {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
      {"0 1 /\n", {{-1, 0}}},
      {"5 1 -1 /\n", {{4, 3}, {3, 2}, {2, 1}, {1, 0}}},
      {"3 1 /\n", {{2, 0}}},
      {"0 1 /\n* 3 /\n", {{-1, 0}, {-1, 2}}},
      // Steps near the integer limits point away from the end node: no pair.
      {"5 1 2147483647 /\n", {}},
      {"0 5 -2147483647 /\n", {}},
  };
  for (const auto& c : cases) {
    auto region = readRegion(kWell + "WELSEGS\nW1 /\n1 5 10 1000 10 0.1 0 /\n/\n" + c.rows + "/\n");
    EXPECT_EQ(w1(*region).segmentConnections, c.expected) << c.rows;
  }
}

TEST(WellSegmentsDeathTest, BadSegmentDataIsRefused) {
  const struct {
    std::string keywords;
    const char* message;
  } cases[] = {
      {"DIMENS\n1 1 1 /\nWELSPECS\nW1 G 1 1 * /\n/\nWELSEGS\nW1 /\n/\n/\n",
       "WELSEGS: Keyword should be specified after COMPDAT keyword for well W1 . Exit"},
      {kWell + "WELSEGS\nW1 /\n1 4 10 1000 10 0.1 0 /\n/\n/\n",
       "WELSEGS: Segment number for perforation 1 1 3 is greater than total number of segments"},
      {kWell + "WELSEGS\nW1 /\n1 5 10 1000 10 0.1 0 TUBE /\n/\n/\n",
       "You should not enter TUBE but one of the following\n\tTUBING\n\tANNULUS\n"
       "Problems in WELLSEGS keyword for well W1: Segments not properly defined"},
      {kWell + "WELSEGS\nW1 /\n1 * 10 1000 10 0.1 0 /\n/\n/\n", "No default value is available"},
      {kWell + "WELSEGS\nW1 /\n4 9 10 1000 10 0.1 0 /\n1 5 10 1000 10 0.1 0 /\n/\n/\n",
       "Segments not properly defined"},
      // Equal nodes without a step would loop forever; nodes outside the well.
      {kWell + "WELSEGS\nW1 /\n1 5 10 1000 10 0.1 0 /\n/\n2 2 /\n/\n", "Connections not properly defined"},
      {kWell + "WELSEGS\nW1 /\n1 5 10 1000 10 0.1 0 /\n/\n1 7 /\n/\n", "Connections not properly defined"},
      {kWell + "WELSEGS\nW1 4* HX /\n/\n/\n", "You should not enter HX but one of the following\n\tH\n"},
      // Without a segment table the well has one segment; the perforations'
      // segments 3 to 5 do not exist.
      {kWell + "WELSEGS\nW1 /\n/\n/\n",
       "WELSEGS: Segment number for perforation 1 1 1 is greater than total number of segments. Exit"},
      // N = 0 leaves no segment for any perforation.
      {kWell + "WELSEGS\nW1 /\n1 0 10 1000 10 0.1 0 /\n/\n/\n",
       "WELSEGS: Segment number for perforation 1 1 1 is greater than total number of segments"},
      {"DIMENS\n1 1 1 /\nWELSPECS\nW1 G 1 1 * /\n/\nCOMPDAT\nW1 1 1 1 1 7* Z 0 /\n/\nWELSEGS\nW1 /\n/\n/\n",
       "WELSEGS: Segment number for perforation 1 1 1 is not specified. Exit"},
  };
  for (const auto& c : cases) KOVA_EXPECT_EXIT(readRegion(c.keywords), 1, c.message);
}

// Every segment needs a cross-section: a diameter above 0, and for an
// annulus an outer diameter above the inner one. The message names the
// segments, the well, the value and the row's line.
TEST(WellSegmentsDeathTest, ZeroCrossSectionIsRefused) {
  const struct {
    std::string rows;
    const char* message;
  } cases[] = {
      {"1 2 10 990 10 0.1 0 /\n3 5 10 1000 10 0 0 /\n",
       "WELSEGS keyword: segments 3 to 5 of well W1 has no cross-section: diameter 0 is not greater than 0\\. "
       "Exit.*deck.txt:14, keyword WELSEGS"},
      {"1 4 10 990 10 0.1 0 /\n5 5 10 1000 10 0.0 0 ANNULUS 0.2 /\n",
       "WELSEGS keyword: segment 5 of well W1 has no cross-section: diameter 0 is not greater than 0"},
      {"1 2 10 990 10 0.1 0 /\n3 5 10 1000 10 0.1 0 ANNULUS 0.1 /\n",
       "WELSEGS keyword: segments 3 to 5 of well W1 has no cross-section: the annulus outer diameter 0.1 is not "
       "greater than the diameter 0.1\\. Exit.*deck.txt:14"},
      // No outer diameter given: 0 for an annulus.
      {"1 5 10 990 10 0.1 0 ANNULUS /\n",
       "segments 1 to 5 of well W1 has no cross-section: the annulus outer diameter 0 is not greater than the "
       "diameter 0.1"},
      {"1 5 10 990 10 0.1 0 ANNULUS 0.05 /\n", "the annulus outer diameter 0.05 is not greater than the diameter 0.1"},
      {"1 5 10 990 10 0 0 /\n", "segments 1 to 5 of well W1 has no cross-section.*deck.txt:13"},
      // Segment 4 is in no row.
      {"1 3 10 990 10 0.1 0 /\n5 5 10 1000 10 0.1 0 /\n",
       "WELSEGS keyword: segment 4 of well W1 is given by no row of the segment table, so it has no cross-section"},
  };
  for (const auto& c : cases) KOVA_EXPECT_EXIT(readRegion(kWell + "WELSEGS\nW1 /\n" + c.rows + "/\n/\n"), 1, c.message);
  // A tubing ignores the outer diameter; an annulus with room is accepted.
  auto region = readRegion(kWell + "WELSEGS\nW1 /\n1 2 10 990 10 0.1 0 TUBING 0.05 /\n"
                                   "3 5 10 1000 10 0.1 0 ANNULUS 0.1000001 /\n/\n/\n");
  ASSERT_EQ(w1(*region).segments.size(), 5u);
  EXPECT_DOUBLE_EQ(w1(*region).segments[0].outerDiameter, 0.05);
  EXPECT_DOUBLE_EQ(w1(*region).segments[4].outerDiameter, 0.1000001);
}

TEST(WellSegmentsTest, StreamKeywords) {
  auto region = readRegion(
      "DIMENS\n1 1 1 /\nWELSPECS\nW1 G 1 1 * /\nW2 G 1 1 * /\n/\n"
      "WELLSTRE\nW1 0.1 0.2 0.7 /\n/\n"
      "HEATER\nW2 5 400 /\n/\n"
      "WINJTEMP\nW1 * * * * /\nW2 0.5 450 * 200 /\n/\n"
      "WELL_RATES_AT\nrc\n");
  const WellSpecification& a = region->wellModel.wellSpecs.at("W1");
  EXPECT_EQ(a.injectionComposition, (std::vector<double>{0.1, 0.2, 0.7}));
  EXPECT_DOUBLE_EQ(a.streamTemperature, -300.0);
  EXPECT_DOUBLE_EQ(a.streamPressure, -1.0);
  EXPECT_DOUBLE_EQ(a.streamQuality, -1.0);
  EXPECT_DOUBLE_EQ(a.streamEnthalpy, -1.0);
  EXPECT_TRUE(a.thermalStreamGiven);
  const WellSpecification& b = region->wellModel.wellSpecs.at("W2");
  EXPECT_TRUE(b.heater);  // WINJTEMP keeps the heater
  EXPECT_DOUBLE_EQ(b.heatTransferCoefficient, 5.0);
  EXPECT_DOUBLE_EQ(b.heaterSetPoint, 400.0);
  EXPECT_DOUBLE_EQ(b.streamQuality, 0.5);
  EXPECT_DOUBLE_EQ(b.streamTemperature, 450.0);
  EXPECT_DOUBLE_EQ(b.streamEnthalpy, 200.0);
  EXPECT_FALSE(region->wellModel.wellRateUseSTC);
}

TEST(WellSegmentsTest, PseudoWells) {
  resetPhaseIndices();
  auto region = readRegion(
      "DIMENS\n3 2 3 /\n"
      "PWELLS\n1 1 1 0.1 10 5  3 2 3 0.2 20 6  9 /\n"
      "PSEUDOWELLS\n2 1 1 3 200 350 GAS 0.5 0.3 0.2 /\n/\n");
  const auto& pw = region->wellModel.pwells;
  ASSERT_EQ(pw.size(), 2u);  // the 13th number is ignored
  EXPECT_EQ(pw[0].cell, 0);
  EXPECT_EQ(pw[1].cell, 2 + 3 * (1 + 2 * 2));
  EXPECT_DOUBLE_EQ(pw[1].length, 20.0);
  EXPECT_DOUBLE_EQ(pw[1].coupling, 6.0);
  const auto& specs = region->wellModel.pseudoWellSpecs;
  ASSERT_EQ(specs.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(specs[static_cast<std::size_t>(k)].cellIndex, 1 + 6 * k);
    EXPECT_DOUBLE_EQ(specs[static_cast<std::size_t>(k)].pressure, 200.0);
    EXPECT_EQ(specs[static_cast<std::size_t>(k)].phase, -1);  // before MODEL
    EXPECT_EQ(specs[static_cast<std::size_t>(k)].composition, (std::vector<double>{0.5, 0.3, 0.2}));
  }
}

TEST(WellSegmentsDeathTest, BadStreamAndPseudoWellRowsAreRefused) {
  const std::string head = "DIMENS\n2 2 2 /\nWELSPECS\nW1 G 1 1 * /\n/\n";
  const struct {
    std::string keywords;
    const char* message;
  } cases[] = {
      {head + "WELLSTRE\nW1 0.1 * 0.7 /\n/\n",
       "No default value is available.*WELLSTRE keyword: Z_inj W1 is specified incorrectly"},
      {head + "WELLSTRE\nW1 0.1 0.9 /\n/\n", "WELLSTRE keyword: At least 4 parameters"},
      {head + "WELL_RATES_AT\nRESERVOIR\n",
       "You should not enter RESERVOIR but one of the following\n\tSTC or STANDARD_CONDITIONS\n"},
      {head + "PWELLS\n1 3 1 0.1 10 5 /\n", "J = 3 lies outside the grid.*PWELLS keyword: J of pseudo well 1"},
      {head + "PSEUDOWELLS\n1 1 1 3 200 350 GAS 1 0 0 /\n/\n", "PSEUDOWELLS keyword: K2 is specified incorrectly"},
      {head + "PSEUDOWELLS\n1 1 1 1 * 350 GAS 1 0 0 /\n/\n", "PSEUDOWELLS keyword: BHP is specified incorrectly"},
      {head + "PSEUDOWELLS\n1 1 1 1 200 350 AIR 1 0 0 /\n/\n", "You should not enter AIR"},
      // Seven leading words and nc = 3 composition values: a row one word
      // short would end inside the composition.
      {head + "PSEUDOWELLS\n1 1 1 1 200 350 GAS 1 0 /\n/\n",
       "PSEUDOWELLS keyword: At least 10 parameters have to be specified"},
  };
  for (const auto& c : cases) KOVA_EXPECT_EXIT(readRegion(c.keywords), 1, c.message);
}

}  // namespace
}  // namespace kova
