// A single reactive cell (no wells, no connections): CO2 and water with three
// aqueous ions and calcite, one kinetic mineral reaction, the salt model on.
// The initial state takes the solids from INITMINCONC and the ions from ZI;
// the reaction terms run from the first evaluation of the cells (the salt
// stores exist before any flash); their time is a timer of the run
// statistics; a deck without ZI stops with a message instead of reading past
// the composition array.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Statistics.hpp"
#include "common/Timer.hpp"
#include "input/ReactionData.hpp"
#include "input/SimulationData.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

std::size_t at(std::int32_t k) { return static_cast<std::size_t>(k); }

// Components CO2, H2O, H+, Ca++, HCO3-; calcite + H+ -> Ca++ + HCO3-.
const char* const kDeck = R"(MODEL
MOLAR COMPOSITIONAL ISOTHERMAL 2 2 3 1 /
DIMENS
1 1 1 /
DX
10 /
DY
12 /
DZ
5 /
PERMX
100 /
PERMY
80 /
PERMZ
10 /
PORO
0.25 /
DEPTH
1000 /
PRESSURE
100 /
ZI
0.01 0.98 1.8e-9 1.8e-4 3.6e-4 /
TEMP
323.15 /
RXNMODEL
GENERAL
/
NELEMENTS
4
/
ELEMS
CA C O H /
COMPELEMMATRIX
1 0 1 0 0 0
1 0 0 1 1 0
3 0 0 3 2 1
0 1 0 1 0 2 /
IONMOLARWEIGHT
1.008 40.078 61.017 /
IONCHARGE
1 2 -1 /
IONELECTROLYTESIZE
9.0 6.0 4.0 /
IONINITMOLALITY
1e-7 0.01 0.02 /
MINERALS
CALCITE /
MINMOLWEIGHT
100.087 /
MINMOLVOLUME
36.934 /
INITMINCONC
0.137 /
MINSPECAREA
88 /
NKINETICS
1
/
NEQUILIBRIUM
0
/
KINRXNDATA
0 MINDISSPREC 1.85 1e-6 0 0 0 0 -1 /
KINETICRATECUTOFF
6*1e-12 /
REACTION_STOICHIOMETRIC_COEFF
0 0 0 0 0   0  0 -1 1 1 -1 /
COMPONENTTABLE
1 1 0 0 0
1 1 1 1 1 /
MODELRXNINBLOCK
1 /
LOGXCPTABLE
0 0 1 1 1 /
RXNPARAMS
0 1 0 1 1e-10 1 0.01 0.001 0
/
COMPS
CO2 H2O H+ CA++ HCO3- /
EOS
PR 1e-8 1e-4 100 1e-5 /
TCRIT
304.2 647.3 /
PCRIT
73.76 220.89 /
ACF
0.225 0.344 /
MW
44.01 18.015 /
ZCRIT
0.274 0.229 /
BIC
0.0 /
SSHIFT
2*0 /
SCOND
1.01325 288.15 9.80665e-5 /
COREY
2 2 0 0.1 1 20 /
ROCK
100 1e-5 /
TUNING
0.001 10 /
TSTEP
1 /
END
)";

class ReactiveBatchCellRun : public test::DeckRunTest {};

TEST_F(ReactiveBatchCellRun, InitialStateHoldsTheDecksSolidsAndIonsAndTimesTheReactionTerms) {
  std::string log;
  simulator = test::prepareDeck(kDeck, log);
  const SimulationData& data = simulator->data();
  ASSERT_EQ(data.reactions.reactionModelType, 1);
  ASSERT_TRUE(data.reactions.saltModelEnabled());
  ASSERT_EQ(data.reactions.mineralInitialAmounts, std::vector<double>{0.137});
  simulator->startRun();
  auto* block = dynamic_cast<FlowTransportBlock*>(simulator->blocks().front().get());
  ASSERT_NE(block, nullptr);
  const CellPropertyLayout& l = simulator->layout();
  ASSERT_EQ(l.numComponents, 5);
  ASSERT_EQ(l.ns, 1);
  ASSERT_EQ(l.nkr, 1);
  const CellRow row = block->reservoir().row(0);
  EXPECT_EQ(row[at(l.SOLIDS)].value(), 0.137);
  const double ions[] = {1.8e-9, 1.8e-4, 3.6e-4};
  for (std::int32_t k = 2; k < 5; ++k) EXPECT_EQ(row[at(l.ZC + k)].value(), ions[k - 2]) << "component " << k;
  EXPECT_NEAR(row[at(l.ZC)].value(), 0.01, 1e-15);
  // Both phases present, the ions in the aqueous (oil) phase.
  const std::int32_t oil = simulator->data().phases.oil;
  ASSERT_GT(row[at(l.NU + oil)].value(), 0.5);
  ASSERT_LT(row[at(l.NU + oil)].value(), 1.0);
  for (std::int32_t k = 2; k < 5; ++k)
    EXPECT_GT(row[at(l.XCP + oil * l.numComponents + k)].value(), 0.5 * ions[k - 2]) << "component " << k;
  // The salt stores exist from the first evaluation of the cell on.
  EXPECT_EQ(data.reactions.saltRates().size(), 1u);
  EXPECT_EQ(data.reactions.saltDissolutionFractions().size(), 5u);
  // The kinetic rate is finite and the reaction terms' time is registered.
  EXPECT_TRUE(std::isfinite(row[at(l.KINETIC)].value()));
  const TimerTicks* timer = simulator->statistics().timers().find("Reaction terms");
  ASSERT_NE(timer, nullptr);
  EXPECT_GT(*timer, 0);
}

TEST_F(ReactiveBatchCellRun, DeckWithoutInitialCompositionStopsWithAMessage) {
  std::string deck = kDeck;
  const std::size_t zi = deck.find("ZI\n");
  deck.erase(zi, deck.find("TEMP\n") - zi);
  KOVA_EXPECT_EXIT(
      {
        std::string log;
        auto run = test::prepareDeck(deck, log);
        run->startRun();
      },
      1, "overall composition \\(ZI\\) of each of the 1 cells: 5 components need 5 values, the deck gives 0");
}

}  // namespace
}  // namespace kova
