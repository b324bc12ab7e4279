// A live-oil line drawn below its bubble point and then repressurized by
// water injection, so the free gas that came out of solution dissolves
// again: the run passes both transitions with few cut steps, closes every
// component's mass balance on every accepted step, and no accepted state
// holds oil with more gas than saturated oil at its pressure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "fluids/BlackOilPVTPhase.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/MassRecordingBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeckRun.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Well.hpp"

namespace kova {
namespace {

// Eight unequal cells along X; the producer at cell 1 draws the pressure from
// 250 bar to 40 bar (bubble point 200 bar) for 300 days, then it is shut in
// and water injected at cell 8 (80 m3/day) raises the pressure above the
// bubble point again within 150 days; last the producer opens again at 150
// bar under the water flood for 350 days. Components gas, oil, water.
constexpr const char* kPvto = R"(PVTO
10 20 1.06 1.60
40 80 1.12 1.20
75 150 1.19 0.90
105 200 1.25 0.75
130 250 1.30 0.65
130 300 1.29 0.68
130 400 1.27 0.74 /
)";

std::string deck() {
  return std::string(R"(MODEL
NATURAL BLACKOIL ISOTHERMAL /
DIMENS
8 1 1 /
DX
60 45 70 50 55 40 65 48 /
DY
8*50 /
DZ
8*10 /
PERMX
150 220 180 260 120 200 240 170 /
PERMY
8*100 /
PERMZ
8*15 /
PORO
0.21 0.19 0.23 0.2 0.22 0.18 0.24 0.2 /
DEPTH
8*2000 /
ROCK
250 5e-5 /
DENSITY
820 1020 0.9 /
SWOF
0.2 0.0 0.9 0.0
0.4 0.05 0.45 0.0
0.6 0.2 0.12 0.0
0.8 0.5 0.0 0.0
1.0 1.0 0.0 0.0 /
SGOF
0.0 0.0 0.9 0.0
0.05 0.0 0.75 0.0
0.2 0.08 0.35 0.0
0.4 0.3 0.1 0.0
0.6 0.6 0.02 0.0
0.8 0.9 0.0 0.0 /
PVTW
250 1.02 4.5e-5 0.45 0 /
)") + kPvto + R"(PVDG
20 0.055 0.0120
80 0.0140 0.0135
150 0.0075 0.0160
200 0.0058 0.0180
250 0.0047 0.0200
400 0.0031 0.0260 /
PRESSURE
250 /
SWAT
0.2 /
SGAS
0 /
RS
105 /
TEMP
350 /
LINEAR
SUPERLU /
/
OUTPUT
ASCII REPORT REDISSOLVE /
WELSPECS
PROD G 1 1 2000 /
INJ G 8 1 2000 /
/
COMPDAT
PROD 1 1 1 1 OPEN * * 0.2 /
INJ 8 1 1 1 OPEN * * 0.2 /
/
WCONPROD
PROD OPEN BHP * * * * * 40 /
/
WCONINJE
INJ WATER SHUT RATE 0 * 600 /
/
TUNING
0.1 50 /
TSTEP
6*50 /
WCONPROD
PROD SHUT BHP * * * * * 40 /
/
WCONINJE
INJ WATER OPEN RATE 80 * 600 /
/
TSTEP
3*50 /
WCONPROD
PROD OPEN BHP * * * * * 150 /
/
TSTEP
7*50 /
END
)";
}

// Per accepted state: the component amounts, the net well flow of the step,
// the time, and the largest ratio of the oil's gas fraction to the saturated
// fraction at the cell pressure over the cells without free gas, with the
// number of cells that hold free gas.
struct Records {
  std::vector<std::vector<double>> totals, flows;
  std::vector<double> times, oversaturation;
  std::vector<int> freeGasCells;
  std::vector<double> minPressure, maxPressure;
};

class RedissolveRecordingBlock : public test::WellFlowRecordingBlock {
 public:
  RedissolveRecordingBlock(Records& records, const BlackOilPVTPhase& oil)
      : WellFlowRecordingBlock(records.totals, records.flows, records.times), m_records(records), m_oil(oil) {}
  void timeAdvanced(double t) override {
    WellFlowRecordingBlock::timeAdvanced(t);
    const CellPropertyLayout& l = CellPropertyLayout::instance();
    const std::int32_t gas = gasPhaseIndex, oil = oilPhaseIndex;
    double worst = 0.0, pMin = 1e300, pMax = -1e300;
    int freeGas = 0;
    for (std::int32_t cell = 0; cell < reservoir().numItems(); ++cell) {
      const CellRow r = reservoir().row(cell);
      const auto at = [&](std::int32_t k) { return r[static_cast<std::size_t>(k)].value(); };
      const double p = at(l.PRES);
      pMin = std::min(pMin, p);
      pMax = std::max(pMax, p);
      if (at(l.SAT + gas) > 0.0) {
        ++freeGas;
        continue;
      }
      double saturated = 0.0;
      m_oil.saturatedComposition(p, gas, saturated);
      worst = std::max(worst, at(l.XCP + oil * l.numComponents + gas) / saturated);
    }
    m_records.oversaturation.push_back(worst);
    m_records.freeGasCells.push_back(freeGas);
    m_records.minPressure.push_back(pMin);
    m_records.maxPressure.push_back(pMax);
  }

 private:
  Records& m_records;
  const BlackOilPVTPhase& m_oil;
};

// The deck's live oil on the pressure grid the black-oil model builds from
// its tables (20 to 400 bar in steps of 10 bar), gas 0, oil 1, water 2.
BlackOilPVTPhase deckOil() {
  PVTPhase table;
  table.setTable({10, 20, 1.06, 1.60, 40, 80, 1.12, 1.20, 75, 150, 1.19, 0.90, 105, 200, 1.25, 0.75,
                  130, 250, 1.30, 0.65, 130, 300, 1.29, 0.68, 130, 400, 1.27, 0.74},
                 "PVTO");
  std::vector<double> grid;
  for (int i = 0; i <= 38; ++i) grid.push_back(20.0 + 10.0 * i);
  BlackOilPVTPhase oil(table, 0, 1, 3);
  oil.resampleTable(grid, std::vector<double>{0.9, 820.0, 1020.0});
  return oil;
}

class RedissolvingGasRunTest : public test::DeckRunTest {};

TEST_F(RedissolvingGasRunTest, GasComesOutAndDissolvesAgainWithoutOversaturatedOil) {
  ASSERT_NE(deck().find(kPvto), std::string::npos);
  const BlackOilPVTPhase oil = deckOil();
  Records records;
  std::string log;
  simulator = test::prepareDeck(deck(), log,
                                [&](int) { return std::make_unique<RedissolveRecordingBlock>(records, oil); });
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 800.0);
  const std::size_t n = records.times.size();
  ASSERT_GE(n, 20u);

  // Both transitions happen: free gas during the depletion (the line below
  // 200 bar), none left once the water has raised every cell above 250 bar
  // at the end of the shut-in.
  const auto at = [&](double t) {
    return static_cast<std::size_t>(std::find(records.times.begin(), records.times.end(), t) - records.times.begin());
  };
  ASSERT_LT(at(300.0), n);
  ASSERT_LT(at(450.0), n);
  EXPECT_GE(records.freeGasCells[at(300.0)], 4);
  EXPECT_LT(records.minPressure[at(300.0)], 150.0);
  EXPECT_EQ(records.freeGasCells[at(450.0)], 0);
  EXPECT_GT(records.minPressure[at(450.0)], 250.0);

  // No accepted state holds oil with more gas than it can dissolve (to the
  // Newton tolerance), and every component's mass balance closes on every
  // accepted step.
  for (std::size_t k = 0; k < n; ++k)
    EXPECT_LE(records.oversaturation[k], 1.0 + 1e-6) << "step " << k << " at t = " << records.times[k];
  ASSERT_EQ(records.totals.size(), n);  // the initial state first
  EXPECT_EQ(records.times.front(), 0.0);
  for (std::size_t k = 1; k < n; ++k) {
    const double dt = records.times[k] - records.times[k - 1];
    for (std::size_t c = 0; c < 3; ++c) {
      const double change = records.totals[k][c] - records.totals[k - 1][c];
      const double net = -records.flows[k][c] * dt;
      EXPECT_NEAR(change, net, 1e-6 * std::abs(net) + 1e-9 * records.totals[k][c])
          << "step " << k << " at t = " << records.times[k] << ", component " << c;
    }
  }
  // Few cut steps over both transitions. The cuts left come where the
  // injector reaches its 600 bar limit against the closed line: the first
  // updates overshoot the cell pressures past the limit and shut it, and a
  // step is not accepted with the injector shut while its cell stands
  // below the limit.
  EXPECT_LE(Statistics::instance().stepsWasted, 6) << log;
}

}  // namespace
}  // namespace kova
