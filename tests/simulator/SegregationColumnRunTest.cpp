// A closed column of ten cells starting from water 0.4, gas 0.2 and oil 0.4
// in every cell: gravity separates the phases, and the oil left between the
// gas cap and the water meets connate water near the top, where three-phase
// oil relative permeability (Stone I) must join the gas-oil table's krog. The
// run reaches its end with few cut steps, closes every component's mass
// balance on every accepted step (no wells: the amounts stay), and ends
// segregated: gas on top, water at the bottom.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "input/PhaseIndices.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/MassRecordingBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeckRun.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

// The deck of bench/decks/segregation_column.txt without its water trickle
// well, with SuperLU. Cells 5 m thick from 2002.5 m down; components gas, oil,
// water.
constexpr const char* kDeck = R"(MODEL
NATURAL BLACKOIL ISOTHERMAL /
DIMENS
1 1 10 /
DX
10*30 /
DY
10*30 /
DZ
10*5 /
PERMX
10*300 /
PERMY
10*300 /
PERMZ
10*200 /
PORO
0.25 /
DEPTH
2002.5 2007.5 2012.5 2017.5 2022.5 2027.5 2032.5 2037.5 2042.5 2047.5 /
ROCK
200 4e-5 /
SCOND
1.01325 288.7 9.80665e-5 /
DENSITY
800 1030 0.95 /
-- Sw krw krow Pc
SWOF
0.15 0.0 1.0 0.0
0.3 0.03 0.6 0.0
0.5 0.15 0.22 0.0
0.7 0.4 0.04 0.0
0.85 0.7 0.0 0.0
1.0 1.0 0.0 0.0 /
-- Sg krg krog Pc (measured at connate water: oil stops at a liquid
-- saturation of 0.3, connate water 0.15 and residual oil 0.15)
SGOF
0.0 0.0 1.0 0.0
0.05 0.0 0.8 0.0
0.2 0.1 0.4 0.0
0.4 0.35 0.12 0.0
0.6 0.65 0.02 0.0
0.7 0.8 0.0 0.0
0.85 1.0 0.0 0.0 /
PVTW
200 1.03 4.5e-5 0.4 0 /
-- Rs P Bo viscosity
PVTO
20 50 1.10 1.30
60 120 1.18 1.00
100 200 1.26 0.80
140 280 1.34 0.66
140 350 1.32 0.70 /
PVDG
50 0.0230 0.0130
120 0.0095 0.0150
200 0.0060 0.0180
280 0.0044 0.0210
350 0.0036 0.0240 /
PRESSURE
200 /
SWAT
0.4 /
SGAS
0.2 /
TEMP
350 /
LINEAR
SUPERLU /
/
OUTPUT
ASCII REPORT SEGREGATION /
TUNING
0.1 30 /
TSTEP
20*50 /
END
)";

// Records the component amounts of every accepted state and the saturations
// of the last one.
class SegregationRecordingBlock : public test::MassRecordingBlock {
 public:
  SegregationRecordingBlock(std::vector<std::vector<double>>& totals, std::vector<std::vector<double>>& saturations)
      : MassRecordingBlock(totals), m_saturations(saturations) {}
  void timeAdvanced(double t) override {
    MassRecordingBlock::timeAdvanced(t);
    const CellPropertyLayout& l = CellPropertyLayout::instance();
    m_saturations.clear();
    for (std::int32_t cell = 0; cell < reservoir().numItems(); ++cell) {
      const CellRow r = reservoir().row(cell);
      std::vector<double> s;
      for (std::int32_t p = 0; p < l.numPhases; ++p) s.push_back(r[static_cast<std::size_t>(l.SAT + p)].value());
      m_saturations.push_back(s);
    }
  }

 private:
  std::vector<std::vector<double>>& m_saturations;
};

class SegregationColumnRunTest : public test::DeckRunTest {};

TEST_F(SegregationColumnRunTest, PhasesSeparateWithFewCutSteps) {
  std::vector<std::vector<double>> totals, saturations;
  std::string log;
  simulator = test::prepareDeck(kDeck, log, [&](int) {
    return std::make_unique<SegregationRecordingBlock>(totals, saturations);
  });
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 1000.0);
  ASSERT_GE(totals.size(), 20u);
  for (std::size_t k = 1; k < totals.size(); ++k)
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(totals[k][c], totals[0][c], 1e-9 * totals[0][c]) << "step " << k << ", component " << c;
  // Segregated: a gas cap on top, water at the bottom (saturations of the
  // first and last cell).
  ASSERT_EQ(saturations.size(), 10u);
  const auto gas = static_cast<std::size_t>(gasPhaseIndex), water = static_cast<std::size_t>(waterPhaseIndex);
  EXPECT_GT(saturations.front()[gas], 0.6);
  EXPECT_LT(saturations.front()[water], 0.2);
  EXPECT_GT(saturations.back()[water], 0.8);
  EXPECT_LE(saturations.back()[gas], 0.05);  // immobile below the critical 0.05
  EXPECT_LE(Statistics::instance().stepsWasted, 2) << log;
}

}  // namespace
}  // namespace kova
