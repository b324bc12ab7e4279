// Closed reservoirs set up by EQUIL and run without wells: a box of
// undersaturated oil over connate water, and a column with a gas cap, an oil
// zone and a water zone. Set up hydrostatically each phase on its own density,
// they start at rest: the first step moves no pressure by more than 1e-3 bar,
// and every accepted step keeps each component's amount.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/Statistics.hpp"
#include "input/SimulationData.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/MassRecordingBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeckRun.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

// Live oil (Rs up to 165 at 372 bar), dry gas and water; no capillary
// pressure, water immobile at its connate saturation 0.12.
constexpr const char* kFluid = R"(
DENSITY
786.5 1037.8 0.97 /
SWOF
0.12 0.0000 1.0000 0.0
0.30 0.0200 0.5000 0.0
0.50 0.1000 0.1500 0.0
0.70 0.3000 0.0200 0.0
0.88 0.6000 0.0000 0.0
1.00 1.0000 0.0000 0.0 /
SGOF
0.00 0.0000 1.0000 0.0
0.10 0.0200 0.7000 0.0
0.30 0.1500 0.2500 0.0
0.50 0.4000 0.0500 0.0
0.70 0.7000 0.0000 0.0
0.88 1.0000 0.0000 0.0 /
PVTW
277 1.038 4.67e-5 0.318 0 /
PVTO
1.16 1.0 1.062 1.040
32.0 62.0 1.150 0.975
66.0 124.0 1.207 0.910
113.0 248.0 1.295 0.830
165.0 372.0 1.435 0.695 /
PVDG
1.0 0.9358 0.0080
62.0 0.0168 0.0096
124.0 0.0084 0.0112
248.0 0.0042 0.0140
372.0 0.0029 0.0189 /
)";

// A closed deck of kFluid run without wells for 60 days: grid is DIMENS to
// ROCK, state the initial state from EQUIL to RS.
std::string closedDeck(const std::string& grid, const std::string& state) {
  return "MODEL\nNATURAL BLACKOIL ISOTHERMAL /\n" + grid + kFluid + state +
         "TEMP\n350 /\nOUTPUT\nNO /\nTSTEP\n10 20 30 /\nEND\n";
}

// 4 x 3 x 6 cells, layers 4, 6, 5, 8, 3 and 7 m thick, permeabilities
// varying by layer; oil with Rs 113 (bubble point 248 bar) at 330 bar over
// connate water, datum in the third layer.
std::string boxDeck() {
  return closedDeck(R"(DIMENS
4 3 6 /
DX
72*80 /
DY
72*60 /
DZ
12*4 12*6 12*5 12*8 12*3 12*7 /
PERMX
12*300 12*120 12*250 12*80 12*400 12*150 /
PERMY
-999 /
PERMZ
12*30 12*12 12*25 12*8 12*40 12*15 /
PORO
0.25 /
DEPTH
12*2502 12*2507 12*2512.5 12*2519 12*2524.5 12*2529.5 /
ROCK
277 4.5e-5 /
)",
                    R"(
EQUIL
2512 330 /
SWAT
0.12 /
SGAS
0 /
RS
113 /
)");
}

// 24 cells of 5 m from 2400: a gas cap (Sg 0.88) down to 2430, oil with Rs
// 100 (bubble point 214 bar) down to 2480, water below; datum 2455 at 240 bar.
std::string gasCapDeck() {
  return closedDeck(R"(DIMENS
1 1 24 /
DX
24*50 /
DY
24*40 /
DZ
24*5 /
PERMX
24*200 /
PERMY
-999 /
PERMZ
24*50 /
PORO
0.22 /
DEPTH
2402.5 2407.5 2412.5 2417.5 2422.5 2427.5 2432.5 2437.5 2442.5 2447.5 2452.5 2457.5
2462.5 2467.5 2472.5 2477.5 2482.5 2487.5 2492.5 2497.5 2502.5 2507.5 2512.5 2517.5 /
ROCK
240 4.5e-5 /
)",
                    R"(
EQUIL
2455 240 /
SWAT
16*0.12 8*1.0 /
SGAS
6*0.88 18*0 /
RS
24*100 /
)");
}

// Records, with the component amounts, the pressure of every cell at every
// accepted state (the initial one first).
class PressureRecordingBlock : public test::MassRecordingBlock {
 public:
  PressureRecordingBlock(std::vector<std::vector<double>>& totals, std::vector<std::vector<double>>& pressures)
      : MassRecordingBlock(totals), m_pressures(pressures) {}
  void timeAdvanced(double t) override {
    MassRecordingBlock::timeAdvanced(t);
    const std::int32_t pres = CellPropertyLayout::instance().PRES;
    std::vector<double> p;
    for (std::int32_t cell = 0; cell < reservoir().numItems(); ++cell)
      p.push_back(reservoir().row(cell)[static_cast<std::size_t>(pres)].value());
    m_pressures.push_back(p);
  }

 private:
  std::vector<std::vector<double>>& m_pressures;
};

class EquilibrationDeckRunTest : public test::DeckRunTest {
 protected:
  int run(const std::string& deck) {
    std::string setup;
    simulator = test::prepareDeck(deck, setup, [this](int) {
      return std::make_unique<PressureRecordingBlock>(totals, pressures);
    });
    const int result = test::runCaptured(*simulator, log);
    log = setup + log;
    return result;
  }
  std::vector<std::vector<double>> totals, pressures;
  std::string log;
};

TEST_F(EquilibrationDeckRunTest, ClosedReservoirsStartAtRest) {
  const struct {
    const char* name;
    std::string deck;
    std::size_t cells;
  } cases[] = {{"box of oil over connate water", boxDeck(), 72}, {"gas cap, oil and water column", gasCapDeck(), 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    totals.clear();
    pressures.clear();
    const int result = run(c.deck);
    ASSERT_EQ(result, 1) << log;
    const StatisticsCounters& s = Statistics::instance();
    std::printf("[ %s ] steps %d, cuts %d, Newton %d\n", c.name, s.stepsPerformed, s.stepsWasted,
                s.totalNewtonIterations);
    ASSERT_GE(pressures.size(), 3u);
    ASSERT_EQ(pressures[0].size(), c.cells);
    double firstStep = 0.0;
    for (std::size_t i = 0; i < c.cells; ++i)
      firstStep = std::max(firstStep, std::abs(pressures[1][i] - pressures[0][i]));
    std::printf("[ %s ] largest pressure change of step 1: %.3e bar\n", c.name, firstStep);
    EXPECT_LT(firstStep, 1e-3);
    EXPECT_EQ(s.stepsWasted, 0);
    // Nothing enters or leaves: every accepted state holds the initial amounts.
    ASSERT_EQ(totals.size(), pressures.size());
    for (std::size_t k = 1; k < totals.size(); ++k)
      for (std::size_t comp = 0; comp < totals[0].size(); ++comp)
        EXPECT_NEAR(totals[k][comp], totals[0][comp], 1e-9 * totals[0][comp]) << "state " << k << " component " << comp;
    simulator.reset();
    reset();
  }
}

}  // namespace
}  // namespace kova
