// Deck reader, thermal group: per-component correlation coefficients and the
// reference temperature.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeckTestSupport.hpp"
#include "input/PhaseIndices.hpp"

namespace kova {
namespace {

using testing::captureDeckOutput;
using testing::readRegion;

TEST(KeywordsThermalTest, EveryArrayKeywordFillsItsArray) {
  auto r = readRegion(
      "ENTHA\n1 /\nENTHB\n2 /\nENTHC\n3 /\nENTHD\n4 /\nENTHE\n5 /\nENTHF\n6 /\nHVR\n7 /\nEV\n8 /\n"
      "CPG1\n9 /\nCPG2\n10 /\nCPG3\n11 /\nCPG4\n12 /\nCPL1\n13 /\nCPL2\n14 /\nCPL3\n15 /\nCPL4\n16 /\n"
      "HVAPR\n17 /\nTB\n-18 /\n");  // negative coefficients are accepted
  const EosData& e = r->fluid.eos;
  const std::vector<const std::vector<double>*> arrays = {
      &e.enthA, &e.enthB, &e.enthC, &e.enthD, &e.enthE, &e.enthF, &e.hvr,  &e.ev,    &e.cpg1,
      &e.cpg2,  &e.cpg3,  &e.cpg4,  &e.cpl1,  &e.cpl2,  &e.cpl3,  &e.cpl4, &e.hvapr, &e.tb};
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const double expected = i + 1 == arrays.size() ? -18.0 : static_cast<double>(i + 1);
    EXPECT_EQ(*arrays[i], std::vector<double>(3, expected)) << "array " << i;
  }
  EXPECT_EQ(e.nc, 3);
}

TEST(KeywordsThermalTest, OneValueGivesNcCopiesAndMoreValuesAreRefused) {
  resetPhaseIndices();
  auto r = readRegion("MODEL\nNATURAL KVALUE THERMAL 4 2 /\nENTHA\n2.5 /\n");
  resetPhaseIndices();
  EXPECT_EQ(r->fluid.eos.enthA, std::vector<double>(4, 2.5));
  EXPECT_EQ(r->fluid.eos.nc, 4);

  // More values than components: refused before the record is expanded.
  KOVA_EXPECT_EXIT(readRegion("CPG1\n1 2 3 4 5 /\n"), 1,
                   "Keyword CPG1 in file deck.txt: the record gives 5 values, more than the 3 it can take");
}

TEST(KeywordsThermalTest, RepeatedKeywordReplacesTheArray) {
  std::unique_ptr<InputRegionData> r;
  const std::string out = captureDeckOutput("HVR\n1 2 3 /\nHVR\n7 /\n", &r);
  // The second record stands for every component; no stale tail of the first.
  EXPECT_EQ(r->fluid.eos.hvr, std::vector<double>(3, 7.0));
  EXPECT_NE(out.find("Warning: HVR keyword given again"), std::string::npos) << out;
}

TEST(KeywordsThermalTest, ReferenceTemperature) {
  EXPECT_DOUBLE_EQ(readRegion("TEMR\n300.5\n")->fluid.temr, 300.5);
  EXPECT_DOUBLE_EQ(readRegion("TEMR\n-- comment line\n0\n")->fluid.temr, 0.0);  // zero passes
  EXPECT_DOUBLE_EQ(readRegion("STONEII\n")->fluid.temr, 273.15);  // default
  // A trailing "/" after the number is harmless.
  auto r = readRegion("TEMR\n290 /\nTB\n350 /\n");
  EXPECT_DOUBLE_EQ(r->fluid.temr, 290);
  EXPECT_EQ(r->fluid.eos.tb, std::vector<double>(3, 350.0));
}

TEST(KeywordsThermalDeathTest, Errors) {
  KOVA_EXPECT_EXIT(readRegion("TEMR\n-1\n"), 1, "TEMR must be more than zero. Exit...");
  KOVA_EXPECT_EXIT(readRegion("TEMR\nwarm\n"), 1, "TEMR keyword: the reference temperature is missing");
  KOVA_EXPECT_EXIT(readRegion("ENTHB\n1 2 /\n"), 1,
                   "Number of elements for the current keyword must be either 1 or 3. Exit...");
  KOVA_EXPECT_EXIT(readRegion("TB\n/\n"), 1, "must be either 1 or 3");
}

}  // namespace
}  // namespace kova
