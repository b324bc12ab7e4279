// Deck reader, phase tables and densities: values no fluid can have stop the
// reading at the keyword, naming the row (or item), the value and the line
// that holds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeckTestSupport.hpp"
#include "input/PhaseIndices.hpp"

namespace kova {
namespace {

using testing::readRegion;

class PvtKeywordValuesTest : public ::testing::Test {
 protected:
  void SetUp() override { resetPhaseIndices(); }
  void TearDown() override { resetPhaseIndices(); }
};
using PvtKeywordValuesDeathTest = PvtKeywordValuesTest;

// Each deck starts with a comment line, so the keyword is on line 2 and row r
// of a one-row-per-line table on line 2 + r.
TEST_F(PvtKeywordValuesDeathTest, ImpossibleTableValuesStopWithRowValueAndLine) {
  const struct {
    const char* deck;
    const char* message;
  } cases[] = {
      // Water: volume factor, viscosity, compressibility (Bw rising with p).
      {"PVTW\n200 0 4e-5 0.5 0 /\n", "PVTW keyword, the formation volume factor \\(item 2\\) is 0, not positive. "
                                     "Exit\\.\\.\\. \\(deck\\.txt:3, keyword PVTW\\)"},
      {"PVTW\n200 1.02 4e-5 0 0 /\n", "PVTW keyword, the viscosity \\(item 4\\) is 0, not positive.*deck\\.txt:3,"},
      {"PVTW\n200 1.02\n-4e-5 0.5 0 /\n",
       "PVTW keyword, the compressibility \\(item 3\\) is -4e-05: a negative compressibility makes the water volume "
       "factor rise with pressure.*deck\\.txt:4, keyword PVTW"},
      // Dead oil: zero values, repeated pressure, Bo rising with pressure.
      {"PVDO\n100 1.05 2.0\n200 0 2.1\n300 1.03 2.2 /\n",
       "PVDO keyword, row 2: the formation volume factor is 0, not positive.*deck\\.txt:4, keyword PVDO"},
      {"PVDO\n100 1.05 2.0\n200 1.04 2.1\n300 1.03 0 /\n",
       "PVDO keyword, row 3: the viscosity is 0, not positive.*deck\\.txt:5,"},
      {"PVDO\n100 1.05 2.0\n100 1.04 2.1 /\n",
       "PVDO keyword, row 2: the pressure 100 bar does not exceed the 100 bar of row 1 \\(table pressures must "
       "increase.*deck\\.txt:4,"},
      {"PVDO\n100 1.05 2.0\n200 1.04 2.1\n300 1.06 2.2 /\n",
       "PVDO keyword, row 3: the formation volume factor rises with pressure, from 1.04 at 200 bar \\(row 2\\) to "
       "1.06 at 300 bar: a negative compressibility.*deck\\.txt:5, keyword PVDO"},
      // Dry and wet gas: Bg rising with pressure, zero viscosity.
      {"PVDG\n50 0.02 0.012\n100 0.025 0.014 /\n",
       "PVDG keyword, row 2: the formation volume factor rises with pressure, from 0.02 at 50 bar.*deck\\.txt:4,"},
      {"PVTG\n50 0 0.02 0.012\n100 0 0.01 -0.014 /\n",
       "PVTG keyword, row 2: the viscosity is -0.014, not positive.*deck\\.txt:4, keyword PVTG"},
      // Live oil: Bo rising with pressure at one dissolved ratio (an
      // undersaturated branch), a zero volume factor on the saturated curve.
      {"PVTO\n20 50 1.10 1.00\n60 100 1.20 0.80\n60 150 1.18 0.85\n60 200 1.19 0.90 /\n",
       "PVTO keyword, row 4: at the dissolved gas-oil ratio 60 \\(undersaturated oil\\) the formation volume factor "
       "rises with pressure, from 1.18 at 150 bar \\(row 3\\) to 1.19 at 200 bar.*deck\\.txt:6, keyword PVTO"},
      {"PVTO\n20 50 0 1.00\n60 100 1.20 0.80 /\n",
       "PVTO keyword, row 1: the formation volume factor is 0, not positive.*deck\\.txt:3,"},
      // Densities: surface densities positive, linear densities not negative.
      {"DENSITY\n800 0 1 /\n",
       "DENSITY keyword: the water surface density \\(item 2\\) is 0; it must be positive. Exit\\.\\.\\. "
       "\\(deck\\.txt:3, keyword DENSITY\\)"},
      {"DENSITY\n-800 1000 1 /\n",
       "DENSITY keyword: the oil surface density \\(item 1\\) is -800; it must be positive"},
      {"DENSITY\n800 1000\n1 0 -0.5 /\n",
       "DENSITY keyword: the gas linear density \\(item 5\\) is -0.5; it must be zero or positive.*deck\\.txt:4,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    KOVA_EXPECT_EXIT(readRegion(std::string("-- table under test\n") + c.deck), 1, c.message);
  }
}

// Sound tables pass: live oil whose Bo rises along the saturated curve (Rs
// rising with pressure) and falls on its undersaturated branch, gas whose Bg
// falls, water with a compressibility of 0, densities with linear terms of 0.
TEST_F(PvtKeywordValuesTest, SoundTablesAreKeptWithTheirSource) {
  auto r = readRegion(
      "-- sound tables\n"
      "PVTO\n20 50 1.10 1.00\n60 100 1.20 0.80\n60 150 1.18 0.85\n90 180 1.25 0.70\n90 250 1.22 0.75 /\n"
      "PVDG\n50 0.02 0.012\n100 0.01 0.014 /\n"
      "PVTW\n200 1.02 0 0.5 -1e-3 /\n"
      "DENSITY\n800 1000 0.9 0 0 0 /\n");
  const FluidData& f = r->fluid;
  EXPECT_EQ(f.oilTable.rows(), 5);
  EXPECT_EQ(f.oilTable.column(PVTPhase::kVolumeFactor), (std::vector<double>{1.10, 1.20, 1.18, 1.25, 1.22}));
  EXPECT_EQ(f.oilTable.source(), "deck.txt:2");
  EXPECT_EQ(f.gasTable.source(), "deck.txt:8");
  EXPECT_EQ(f.waterTable.source(), "deck.txt:11");
  EXPECT_DOUBLE_EQ(f.waterTable.compressibility(), 0.0);
  EXPECT_DOUBLE_EQ(f.gasTable.surfaceDensity(), 0.9);
}

}  // namespace
}  // namespace kova
