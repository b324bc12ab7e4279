// Deck runs of standard wells whose perforations take fluid back or whose
// controlled phase does not flow: a producer on an oil target completed in
// two layers that do not communicate, after a sharp drop of its target; the
// same well shut; a producer on a water target before water flows; an
// injector whose target its BHP limit cannot reach. Every accepted step is
// recorded (component amounts in place, every perforation's component rates,
// every well's BHP and control) and balances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "simulator/MassRecordingBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeckRun.hpp"
#include "support/ThreeCellDeck.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/StdWell.hpp"

namespace kova {
namespace {

std::size_t at(std::int32_t k) { return static_cast<std::size_t>(k); }

// One accepted state: its time, the cells' pressures and, per well, the BHP,
// the active control kind and the component rates of every perforation
// (production positive).
struct WellRecord {
  double bhp = 0.0;
  std::int32_t kind = ControlNone;
  std::vector<std::vector<double>> perforations;  // [perforation][component]
  std::vector<double> phaseRates;                 // at standard conditions
  std::vector<double> net() const {
    std::vector<double> sum(perforations.empty() ? 0 : perforations.front().size(), 0.0);
    for (const std::vector<double>& q : perforations)
      for (std::size_t c = 0; c < q.size(); ++c) sum[c] += q[c];
    return sum;
  }
};
struct StateRecord {
  double time = 0.0;
  std::vector<double> pressures;
  std::vector<WellRecord> wells;
};

class WellRecordingBlock : public test::MassRecordingBlock {
 public:
  WellRecordingBlock(std::vector<std::vector<double>>& totals, std::vector<StateRecord>& states)
      : MassRecordingBlock(totals), m_states(states) {}
  void timeAdvanced(double t) override {
    MassRecordingBlock::timeAdvanced(t);
    const CellPropertyLayout& l = CellPropertyLayout::instance();
    StateRecord s;
    s.time = t;
    for (std::int32_t cell = 0; cell < reservoir().numItems(); ++cell)
      s.pressures.push_back(reservoir().row(cell)[at(l.PRES)].value());
    for (const auto& well : wells()) {
      WellRecord w;
      w.bhp = well->bhpValueAD().value();
      w.kind = well->currentControl().kind;
      for (std::int32_t i = 0; i < well->numPerforations(); ++i) {
        std::vector<double> q;
        for (std::int32_t c = 0; c < l.numComponents; ++c)
          q.push_back(well->perforationComponentRates[at(i * well->componentRateWidth + c)].value());
        w.perforations.push_back(q);
      }
      for (std::int32_t p = 0; p < l.numPhases; ++p) w.phaseRates.push_back(well->wellPhaseRates[at(p)].value());
      s.wells.push_back(w);
    }
    m_states.push_back(s);
  }

 private:
  std::vector<StateRecord>& m_states;
};

// The fluids, rock and saturation tables of the decks below: undersaturated
// oil (bubble point about 87 bar at RS 50), water immobile below a saturation
// of 0.3 (at 0.2 in place). Components and phases: gas 0, oil 1, water 2.
constexpr const char* kFluids = R"(ROCK
200 4.5e-5 /
SCOND
1.01325 288.7 9.80665e-5 /
DENSITY
800 1000 0.9 /
SWOF
0.2 0.00 0.90 0
0.3 0.00 0.60 0
0.5 0.15 0.35 0
0.8 0.50 0.05 0
1.0 1.00 0.00 0 /
SGOF
0.0 0.0 0.90 0
0.3 0.1 0.40 0
0.6 0.4 0.10 0
0.8 0.9 0.00 0 /
PVTW
200 1.02 4.5e-5 0.5 0 /
PVTO
20 50 1.10 1.00
60 100 1.20 0.80
60 200 1.18 0.85
60 300 1.16 0.90 /
PVDG
50 0.020 0.012
100 0.010 0.014
200 0.005 0.018
300 0.004 0.020 /
SWAT
0.2 /
SGAS
0 /
RS
50 /
)";

// Two layers of 2 x 1 cells without vertical permeability, the upper one
// depleted to 150 bar, the lower one at 230 bar; P1 in column 2 completed
// in both. schedule: the well records and time steps.
std::string twoLayerDeck(const std::string& schedule) {
  return std::string(R"(MODEL
NATURAL BLACKOIL ISOTHERMAL /
DIMENS
2 1 2 /
DX
1000 700 1000 700 /
DY
4*900 /
DZ
6 6 9 9 /
PERMX
220 260 140 120 /
PERMY
180 200 110 95 /
PERMZ
4*0 /
PORO
0.22 0.21 0.19 0.18 /
DEPTH
2000 2000.5 2007.5 2008 /
)") + kFluids +
         R"(PRESSURE
150 150 230 230 /
OUTPUT
ASCII REPORT XFLOW /
WELSPECS
P1 G 2 1 2000 /
/
COMPDAT
P1 2 1 1 2 OPEN * * 0.2 /
/
)" + schedule +
         "END\n";
}

class WellCrossflowRunTest : public test::DeckRunTest {
 protected:
  int run(const std::string& deck) {
    std::string setup;
    simulator = test::prepareDeck(deck, setup, [this](int) { return std::make_unique<WellRecordingBlock>(totals, states); });
    const int result = test::runCaptured(*simulator, log);
    log = setup + log;
    return result;
  }
  // The fall of every component's amount over each accepted step equals the
  // step length times the net rate of all perforations.
  void expectEveryStepBalances() const {
    ASSERT_EQ(totals.size(), states.size());
    ASSERT_GE(totals.size(), 3u);
    for (std::size_t k = 1; k < totals.size(); ++k) {
      const double dt = states[k].time - states[k - 1].time;
      for (std::size_t c = 0; c < totals[k].size(); ++c) {
        double net = 0.0, gross = 0.0;
        for (const WellRecord& w : states[k].wells)
          for (const std::vector<double>& q : w.perforations) net += q[c], gross += std::abs(q[c]);
        EXPECT_NEAR(totals[k - 1][c] - totals[k][c], net * dt, 1e-6 * gross * dt + 1e-9 * totals[k][c])
            << "step " << k << " component " << c;
      }
    }
  }
  std::vector<std::vector<double>> totals;
  std::vector<StateRecord> states;
  std::string log;
};

// After its target drops 15 times, the producer's BHP rises above the
// depleted layer's pressure and that perforation takes fluid back: it
// injects the wellbore mixture (the fluid the lower layer brings in, no
// connate water of its own cell), so every net component rate of the well
// stays a production, the oil rate meets the target and the run goes on
// without a cut.
TEST_F(WellCrossflowRunTest, ProducerTakingFluidBackAfterARateDropInjectsTheWellboreMixture) {
  const int result = run(twoLayerDeck(R"(WCONPROD
P1 OPEN ORAT 600 * * * * 50 /
/
TUNING
0.1 5 /
TSTEP
2 /
WCONPROD
P1 OPEN ORAT 40 * * * * 50 /
/
TSTEP
2*5 /
)"));
  ASSERT_EQ(result, 1) << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 12.0);
  EXPECT_EQ(Statistics::instance().stepsWasted, 0) << log;
  EXPECT_EQ(log.find("controlled phase disappeared"), std::string::npos) << log;
  expectEveryStepBalances();

  bool tookBack = false;
  for (std::size_t k = 1; k < states.size(); ++k) {
    const StateRecord& s = states[k];
    ASSERT_EQ(s.wells.size(), 1u);
    const WellRecord& w = s.wells[0];
    ASSERT_EQ(w.perforations.size(), 2u);
    EXPECT_EQ(w.kind, ControlORAT) << s.time;
    const double target = s.time <= 2.0 ? 600.0 : 40.0;
    EXPECT_NEAR(w.phaseRates[1], target, 1e-6 * target) << s.time;
    for (std::size_t c = 0; c < 3; ++c) EXPECT_GE(w.net()[c], 0.0) << s.time << " component " << c;
    for (std::size_t p = 0; p < 3; ++p) EXPECT_GE(w.phaseRates[p], 0.0) << s.time << " phase " << p;
    const std::vector<double>& upper = w.perforations[0];
    const std::vector<double>& lower = w.perforations[1];
    if (upper[1] >= 0.0) continue;
    tookBack = true;
    // The upper perforation returns the lower one's mixture, component by component.
    const double back = upper[0] + upper[1] + upper[2], in = lower[0] + lower[1] + lower[2];
    ASSERT_LT(back, 0.0);
    ASSERT_GT(in, 0.0);
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(upper[c] / back, lower[c] / in, 1e-9) << s.time << " component " << c;
    EXPECT_GT(w.bhp, s.pressures[1]) << s.time;
  }
  EXPECT_TRUE(tookBack);
  // The lower layer feeds the upper one through the well.
  EXPECT_GT(states.back().pressures[1], states[1].pressures[1]);
}

// A shut well produces nothing at the surface, but its layers cross-flow
// through it: the well's net rate is 0, the upper (depleted) layer takes the
// lower layer's fluid, and the BHP reported is the one that balances them,
// between the two layers' pressures.
TEST_F(WellCrossflowRunTest, ShutWellPassesFluidBetweenItsLayersAtTheBalancingBhp) {
  const int result = run(twoLayerDeck(R"(WCONPROD
P1 SHUT ORAT 600 * * * * 50 /
/
TSTEP
2 3 5 /
)"));
  ASSERT_EQ(result, 1) << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 10.0);
  expectEveryStepBalances();
  for (std::size_t k = 1; k < states.size(); ++k) {
    const StateRecord& s = states[k];
    const WellRecord& w = s.wells[0];
    EXPECT_EQ(w.kind, ControlNone);
    const std::vector<double>& upper = w.perforations[0];
    const std::vector<double>& lower = w.perforations[1];
    const double in = lower[0] + lower[1] + lower[2];
    EXPECT_GT(in, 1.0) << s.time;
    for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(w.net()[c], 0.0, 1e-6 * in) << s.time << " component " << c;
    // Gas and oil go back; the immobile connate water neither leaves nor enters.
    EXPECT_LT(upper[0], 0.0) << s.time;
    EXPECT_LT(upper[1], 0.0) << s.time;
    EXPECT_EQ(upper[2], 0.0) << s.time;
    EXPECT_EQ(lower[2], 0.0) << s.time;
    EXPECT_GT(w.bhp, s.pressures[1]) << s.time;
    EXPECT_LT(w.bhp, s.pressures[3]) << s.time;
  }
  // The layers move toward each other.
  EXPECT_GT(states.back().pressures[1], states[1].pressures[1]);
  EXPECT_LT(states.back().pressures[3], states[1].pressures[3]);
}

// P1 cannot reach its oil target within its BHP limit. At a limit of 200 bar
// the depleted upper layer (150 bar) would take back more than the lower
// one (230 bar) brings in: the producer would be fed from the surface, so no
// control can hold it and it stands shut, closed, with nothing flowing and
// each layer at its pressure. At 160 bar the lower layer brings in more
// than the upper one takes back: the well holds its BHP limit and every
// component's net rate is a production.
TEST_F(WellCrossflowRunTest, ProducerThatWouldTakeBackMoreThanItBringsInAtItsLimitStandsClosed) {
  struct Case {
    double limit;
    std::int32_t kind;
  };
  for (const Case& c : {Case{200.0, ControlNone}, Case{160.0, ControlBHP}}) {
    SCOPED_TRACE(c.limit);
    simulator.reset();
    reset();
    totals.clear();
    states.clear();
    const int result = run(twoLayerDeck("WCONPROD\nP1 OPEN ORAT 5000 * * * * " + std::to_string(c.limit) + R"( /
/
TUNING
0.1 5 /
TSTEP
1 2 4 /
)"));
    ASSERT_EQ(result, 1) << log;
    EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 7.0);
    EXPECT_EQ(Statistics::instance().stepsWasted, 0) << log;
    expectEveryStepBalances();
    for (std::size_t k = 1; k < states.size(); ++k) {
      const StateRecord& s = states[k];
      const WellRecord& w = s.wells[0];
      ASSERT_EQ(w.kind, c.kind) << s.time << "\n" << log;
      if (c.kind == ControlNone) {
        for (const std::vector<double>& q : w.perforations)
          for (std::size_t comp = 0; comp < q.size(); ++comp) EXPECT_EQ(q[comp], 0.0) << s.time;
        for (double q : w.phaseRates) EXPECT_EQ(q, 0.0) << s.time;
        // The layers exchange nothing through the well (each only settles
        // its own small gravity imbalance): each stays at its pressure.
        for (std::size_t cell = 0; cell < s.pressures.size(); ++cell)
          EXPECT_NEAR(s.pressures[cell], states[0].pressures[cell], 0.1) << s.time << " cell " << cell;
        continue;
      }
      EXPECT_NEAR(w.bhp, c.limit, 1e-9) << s.time;
      EXPECT_LT(w.perforations[0][1], 0.0) << s.time;  // the upper layer takes oil back
      for (std::size_t comp = 0; comp < 2; ++comp) EXPECT_GT(w.net()[comp], 0.0) << s.time << " component " << comp;
      EXPECT_GT(w.phaseRates[1], 0.0) << s.time;
      EXPECT_LT(w.phaseRates[1], 5000.0) << s.time;
    }
  }
}

// Three cells along X, water immobile at its saturation in place: P1 holds a
// water target that no water can meet. The flash's floor on the fractions
// leaves a trace of water in the produced stream; it must not be taken for a
// rate (its BHP derivative is nothing), so the well goes to its BHP limit and
// the run ends without a cut and with every cell pressure sound.
TEST_F(WellCrossflowRunTest, WaterTargetBeforeWaterFlowsGoesToTheBhpLimit) {
  const std::string deck = test::kThreeCellGrid + kFluids + R"(PRESSURE
180 /
OUTPUT
ASCII REPORT WRAT /
WELSPECS
P1 G 1 1 1000 /
/
COMPDAT
P1 1 1 1 1 /
/
WCONPROD
P1 OPEN WRAT * 10 * * * 150 /
/
TSTEP
2 3 /
END
)";
  const int result = run(deck);
  ASSERT_EQ(result, 1) << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 5.0);
  EXPECT_EQ(Statistics::instance().stepsWasted, 0) << log;
  expectEveryStepBalances();
  for (std::size_t k = 1; k < states.size(); ++k) {
    const StateRecord& s = states[k];
    for (double p : s.pressures) {
      EXPECT_GT(p, 100.0) << s.time;
      EXPECT_LT(p, 181.0) << s.time;
    }
    const WellRecord& w = s.wells[0];
    EXPECT_EQ(w.phaseRates[2], 0.0) << s.time;
    EXPECT_GT(w.phaseRates[1], 0.0) << s.time;
    EXPECT_NEAR(w.bhp, 150.0, 1e-6) << s.time;
  }
}

// A water injector whose target its 260-bar limit cannot hold for long (the
// producer takes 2 sm3/day; mobile water at 0.3): on every accepted step the
// injector's BHP keeps its limit, whether it injects (rate or BHP control)
// or stands shut.
TEST_F(WellCrossflowRunTest, InjectorBhpKeepsItsLimitOnEveryAcceptedStep) {
  const std::string deck = test::kThreeCellReservoir + R"(OUTPUT
ASCII REPORT INJ /
WELSPECS
P1 G 1 1 1000 /
I1 G 3 1 * /
/
COMPDAT
P1 1 1 1 1 /
I1 3 1 1 1 /
/
WCONPROD
P1 OPEN ORAT 2 * * * * 150 /
/
WCONINJE
I1 WATER OPEN RATE 100 * 260 /
/
TSTEP
4*5 /
END
)";
  const int result = run(deck);
  ASSERT_EQ(result, 1) << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 20.0);
  expectEveryStepBalances();
  ASSERT_EQ(blockWells()[0]->name, "I1");
  bool reachedLimit = false;
  for (std::size_t k = 1; k < states.size(); ++k) {
    const WellRecord& injector = states[k].wells[0];
    EXPECT_LT(injector.bhp, 260.0 + 1e-6) << states[k].time;
    reachedLimit = reachedLimit || injector.bhp > 259.0;
    // Injecting, or shut with nothing leaving the well.
    for (std::size_t c = 0; c < 3; ++c) EXPECT_LE(injector.net()[c], 1e-6) << states[k].time;
  }
  EXPECT_TRUE(reachedLimit);
}

}  // namespace
}  // namespace kova
