// Reactive deck runs. A single cell (no wells, no connections): CO2 and water
// with three aqueous ions and calcite, one kinetic mineral reaction, the salt
// model on: every element is conserved over every step, far from
// equilibrium the calcite falls at the rate law's constant rate, near it the
// ion activity product reaches K, porosity follows the dissolved calcite. The
// initial state takes the solids from INITMINCONC and the ions from ZI; the
// reaction terms run from the first evaluation of the cells (the salt stores
// exist before any flash); their time is a timer of the run statistics; a
// deck without ZI stops with a message instead of reading past the
// composition array. The reactive CO2 example (wells, an equilibrium
// reaction) closes every element's balance through the perforations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/Statistics.hpp"
#include "common/Timer.hpp"
#include "input/InputConnection.hpp"
#include "input/ReactionData.hpp"
#include "input/SimulationData.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "formulations/FormulationTestSupport.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/FDJacobianCheck.hpp"
#include "input/ReactionModel.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Facilities.hpp"
#include "wells/Well.hpp"
#include "KovaTestPaths.hpp"
#include "common/TestHelpers.hpp"

namespace kova {
namespace {

std::size_t at(std::int32_t k) { return static_cast<std::size_t>(k); }

// Components CO2, H2O, H+, Ca++, HCO3-; calcite + CO2 + H2O -> Ca++ +
// 2 HCO3- (element columns in that order, calcite last), log10 K = -1,
// k = 1e-7 mol/(m2 s), area 88: far from equilibrium at the start.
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
0 0 0 1 0 1
1 0 0 0 1 1
2 1 0 0 3 3
0 2 1 0 1 0 /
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
0 MINDISSPREC -1 1e-7 0 0 0 0 -1 /
KINETICRATECUTOFF
6*1e-12 /
REACTION_STOICHIOMETRIC_COEFF
0 0 0 0 0   -1 -1 0 1 2 -1 /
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
2*0.5 /
END
)";

void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// One accepted state of the cell.
struct BatchState {
  double time = 0.0;
  std::vector<double> elements;  // moles of each element, fluid and solids
  double solid = 0.0;            // SOLIDS (moles per bulk volume)
  double rate = 0.0;             // KINETIC entry
  double poreVolume = 0.0;
  double oilSaturation = 0.0;
  double pressure = 0.0;
  std::vector<double> wellOutflow;     // per element, the wells' net rate (production positive)
  std::vector<double> wellThroughput;  // per element, the perforation rates without sign
};

class ReactiveBatchCellRun : public test::DeckRunTest {
 protected:
  // Runs the deck to its end recording every accepted state.
  void runDeck(const std::string& deck) {
    std::string log;
    simulator = test::prepareDeck(deck, log);
    simulator->setStepObserver([this](const Simulator& s, bool) { record(s); });
    ASSERT_EQ(simulator->run(), 1) << log;
  }

  void record(const Simulator& s) {
    auto* block = dynamic_cast<FlowTransportBlock*>(s.blocks().front().get());
    ASSERT_NE(block, nullptr);
    const CellPropertyLayout& l = s.layout();
    const ReactionData& rx = s.data().reactions;
    const auto nE = static_cast<std::size_t>(rx.nElems);
    ASSERT_EQ(rx.elementComposition.size(), nE * static_cast<std::size_t>(l.numComponents + l.ns));
    // The molar formulation's amounts: PV x total molar density x overall
    // fraction, what its balance rows hold (the phase-based sum agrees to
    // the flash's tolerance only).
    std::vector<double> species(at(l.numComponents), 0.0);
    for (std::int32_t cell = 0; cell < block->reservoir().numItems(); ++cell) {
      const CellRow r = block->reservoir().row(cell);
      for (std::int32_t c = 0; c < l.numComponents; ++c)
        species[at(c)] += r[at(l.PV)].value() * r[at(l.DENSITY_TOT)].value() * r[at(l.ZC + c)].value();
    }
    const CellRow row = block->reservoir().row(0);
    BatchState state;
    state.time = s.clock().time;
    state.elements.assign(nE, 0.0);
    state.wellOutflow.assign(nE, 0.0);
    state.wellThroughput.assign(nE, 0.0);
    for (std::size_t e = 0; e < nE; ++e) {
      for (std::int32_t c = 0; c < l.numComponents; ++c)
        state.elements[e] += rx.elementComposition[e + at(c) * nE] * species[at(c)];
      for (std::int32_t cell = 0; cell < block->reservoir().numItems(); ++cell) {
        const double V = s.data().grid.volume.at(at(cell));
        for (std::int32_t m = 0; m < l.ns; ++m)
          state.elements[e] += rx.elementComposition[e + at(l.numComponents + m) * nE] *
                               block->reservoir().row(cell)[at(l.SOLIDS + m)].value() * V;
      }
    }
    for (const auto& well : block->facilities().wells()) {
      if (!Facilities::isOpen(*well)) continue;
      const auto width = at(well->componentRateWidth);
      for (std::size_t i = 0; i < at(well->numPerforations()); ++i)
        for (std::int32_t c = 0; c < l.numComponents && at(c) < width; ++c) {
          const double q = well->perforationComponentRates[i * width + at(c)].value();
          for (std::size_t e = 0; e < nE; ++e) {
            state.wellOutflow[e] += rx.elementComposition[e + at(c) * nE] * q;
            state.wellThroughput[e] += rx.elementComposition[e + at(c) * nE] * std::abs(q);
          }
        }
    }
    state.solid = row[at(l.SOLIDS)].value();
    state.rate = row[at(l.KINETIC)].value();
    state.poreVolume = row[at(l.PV)].value();
    state.oilSaturation = row[at(l.SAT + s.data().phases.oil)].value();
    state.pressure = row[at(l.PRES)].value();
    states.push_back(state);
  }

  // Every element (Ca, C, O, H) closes its balance over every step: the
  // change in place (fluid and solids) plus the step times the wells' net
  // outflow at its end is within tolerance of the step's well throughput
  // plus the amount in place.
  void expectElementsConserved(double tolerance) const {
    ASSERT_GE(states.size(), 2u);
    for (std::size_t k = 1; k < states.size(); ++k) {
      const double dt = states[k].time - states[k - 1].time;
      for (std::size_t e = 0; e < states[k].elements.size(); ++e) {
        const double error = states[k].elements[e] - states[k - 1].elements[e] + dt * states[k].wellOutflow[e];
        const double allowed = tolerance * (dt * states[k].wellThroughput[e] + states[k - 1].elements[e]);
        EXPECT_LE(std::abs(error), allowed) << "element " << e << ", step " << k << " (t = " << states[k].time << ")";
      }
    }
  }

  std::vector<BatchState> states;
};

// Far from equilibrium (IAP/K about 1e-5) the rate law gives k A S_o, and
// implicit Euler moves the calcite by that rate times PV dt / V exactly;
// every element is conserved.
TEST_F(ReactiveBatchCellRun, FarFromEquilibriumTheMineralFallsAtTheConstantRateConservingEveryElement) {
  runDeck(kDeck);
  ASSERT_EQ(states.size(), 3u);
  expectElementsConserved(1e-8);
  const double k = 1e-7 * 86400.0 / 1000.0;  // KINRXNDATA word 4, per day
  const double area = 88.0;
  const double V = 10.0 * 12.0 * 5.0;
  for (std::size_t n = 1; n < states.size(); ++n) {
    const BatchState& now = states[n];
    const double dt = now.time - states[n - 1].time;
    ASSERT_DOUBLE_EQ(dt, 0.5);
    const double expected = k * area * now.oilSaturation;
    EXPECT_NEAR(now.rate, expected, 1e-4 * expected) << "step " << n;
    EXPECT_NEAR((states[n - 1].solid - now.solid) * V / (now.poreVolume * dt), expected, 1e-4 * expected)
        << "step " << n;
  }
  EXPECT_LT(states.back().solid, 0.137);
}

// A rate constant 1e4 times larger: the cell reaches equilibrium, where the
// rate law's factor 1 - IAP/K vanishes; the elements stay conserved on the
// way there.
TEST_F(ReactiveBatchCellRun, NearEquilibriumTheIonActivityProductTendsToK) {
  std::string deck = kDeck;
  replaceOnce(deck, "0 MINDISSPREC -1 1e-7", "0 MINDISSPREC -1 1e-3");
  replaceOnce(deck, "TSTEP\n2*0.5 /", "TSTEP\n2*0.5 4*1 2*5 /");
  runDeck(deck);
  ASSERT_NEAR(states.back().time, 15.0, 1e-9);  // the sum of the step lengths
  expectElementsConserved(1e-8);
  const double kAS = 1e-3 * 86400.0 / 1000.0 * 88.0;
  const auto distance = [&](const BatchState& s) { return s.rate / (kAS * s.oilSaturation); };  // 1 - IAP/K
  EXPECT_GT(distance(states[1]), 0.0);
  for (std::size_t n = 2; n < states.size(); ++n)
    EXPECT_LE(std::abs(distance(states[n])), std::abs(distance(states[n - 1])) + 1e-9) << "step " << n;
  EXPECT_LT(std::abs(distance(states.back())), 1e-6);
  EXPECT_LT(states.back().solid, states.front().solid);
}

// Porosity from the solids (RXNPARAMS switch 3): the first evaluation takes
// the reference solid volume, so the pore volume is the rock law's; as the
// calcite dissolves the pore volume grows by its molar volume times the moles
// gone, and the permeability follows phi^3 / (1 - phi)^2 of the deck's.
TEST_F(ReactiveBatchCellRun, PorosityFromSolidsStartsAtTheRockPoreVolumeAndFollowsTheDissolvedCalcite) {
  std::string deck = kDeck;
  replaceOnce(deck, "RXNPARAMS\n0 1 0 1", "RXNPARAMS\n0 1 1 1");
  runDeck(deck);
  ASSERT_TRUE(simulator->data().reactions.porosityFromSolids);
  ASSERT_EQ(states.size(), 3u);
  expectElementsConserved(1e-8);
  const double V = 600.0;
  EXPECT_NEAR(states[0].poreVolume, 0.25 * V, 1e-12 * V);  // ROCK at its reference pressure
  const double molarVolume = simulator->data().reactions.mineralMolarVolumes.at(0);
  ASSERT_GT(molarVolume, 0.0);
  for (std::size_t n = 1; n < states.size(); ++n) {
    const double dissolved = (states[0].solid - states[n].solid) * V;
    ASSERT_GT(dissolved, 0.0);
    // The rock law (ROCK 100 bar, 1e-5 1/bar) at the cell's pressure, plus
    // the volume the calcite left.
    const double rock = 0.25 * V * (1.0 + 1e-5 * (states[n].pressure - 100.0));
    EXPECT_NEAR(states[n].poreVolume - rock, molarVolume * dissolved, 1e-6 * molarVolume * dissolved)
        << "step " << n;
  }
}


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
  // COMPONENTTABLE: the gas (phase 0) holds CO2 and water only, the oil
  // every species; the tables the run builds keep it.
  const std::vector<std::vector<bool>> phasesOfComponents{
      {true, true}, {true, true}, {false, true}, {false, true}, {false, true}};
  EXPECT_EQ(data.phaseStatus.componentPhases, phasesOfComponents);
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

// The batch deck on 2 x 2 x 2 cells of unequal sizes, permeabilities,
// porosities, calcite and pressures (so fluid flows between them), a
// y-multiplier below 1 in some cells, porosity from the solids on.
struct EightCellGrid {
  static constexpr int n = 8;
  double dx[n] = {10, 14, 11, 13, 9, 15, 12, 16};
  double dy[n] = {12, 9, 13, 8, 11, 10, 14, 7};
  double dz[n] = {5, 4, 6, 5, 4, 6, 5, 7};
  double perm[3][n] = {{100, 150, 80, 120, 90, 200, 60, 110},
                       {70, 60, 90, 50, 40, 85, 75, 65},
                       {10, 12, 8, 15, 9, 11, 14, 7}};
  double multy[n] = {1, 0.5, 0.8, 1, 0.9, 0.6, 1, 0.7};
  double poro[n] = {0.25, 0.22, 0.28, 0.2, 0.26, 0.24, 0.21, 0.27};
  double pressure[n] = {100, 103, 98, 101, 102, 99, 104, 97};
  double calcite[n] = {0.137, 0.12, 0.15, 0.1, 0.13, 0.14, 0.11, 0.16};

  static std::string list(const double (&v)[n]) {
    std::string out;
    for (const double x : v) out += std::to_string(x) + " ";
    return out + "/";
  }
  std::string deck() const {
    std::string d = kDeck;
    replaceOnce(d, "DIMENS\n1 1 1 /", "DIMENS\n2 2 2 /");
    replaceOnce(d, "DX\n10 /", "DX\n" + list(dx));
    replaceOnce(d, "DY\n12 /", "DY\n" + list(dy));
    replaceOnce(d, "DZ\n5 /", "DZ\n" + list(dz));
    replaceOnce(d, "PERMX\n100 /", "PERMX\n" + list(perm[0]));
    replaceOnce(d, "PERMY\n80 /", "PERMY\n" + list(perm[1]));
    replaceOnce(d, "PERMZ\n10 /", "PERMZ\n" + list(perm[2]) + "\nMULTY\n" + list(multy));
    replaceOnce(d, "PORO\n0.25 /", "PORO\n" + list(poro));
    replaceOnce(d, "DEPTH\n1000 /", "DEPTH\n4*1000 4*1005 /");
    replaceOnce(d, "PRESSURE\n100 /", "PRESSURE\n" + list(pressure));
    replaceOnce(d, "INITMINCONC\n0.137 /", "INITMINCONC\n" + list(calcite));
    replaceOnce(d, "RXNPARAMS\n0 1 0 1", "RXNPARAMS\n0 1 1 1");
    return d;
  }
  // Kozeny-Carman: phi^3 / (1 - phi)^2.
  static double kozenyCarman(double phi) { return phi * phi * phi / ((1.0 - phi) * (1.0 - phi)); }
  // The two-point coefficient of the face between a and b along d, with the
  // cells' permeabilities scaled by their porosities' Kozeny-Carman factor
  // over that of the initial porosity (ROCK 100 bar, 1e-5 1/bar).
  double transmissibility(int d, int a, int b, double phiA, double phiB) const {
    const double* size[3] = {dx, dy, dz};
    const int s = d == 0 ? 1 : 0, t = d == 2 ? 1 : 2;
    const double area = 0.25 * (size[s][a] + size[s][b]) * (size[t][a] + size[t][b]);
    const auto conductance = [&](int c, double phi) {
      const double phi0 = poro[c] * (1.0 + 1e-5 * (pressure[c] - 100.0));
      const double k = perm[d][c] * (phi < 0.0 ? 1.0 : kozenyCarman(phi) / kozenyCarman(phi0));
      return k * (d == 1 ? multy[c] : 1.0);
    };
    return 0.00852671467191601 * area /
           (0.5 * size[d][a] / conductance(a, phiA) + 0.5 * size[d][b] / conductance(b, phiB));
  }
  double volume(int c) const { return dx[c] * dy[c] * dz[c]; }
};

// Porosity from the solids on a grid with flow: at every accepted step each
// connection's coefficient is the two-point transmissibility of the
// permeabilities phi^3 / (1 - phi)^2 gives both cells (phi from their pore
// volumes), to round-off; the grid's coefficients stay the deck's, and a
// second run of the same simulator repeats the first.
TEST_F(ReactiveBatchCellRun, PermeabilityFromSolidsReachesTheFluxCoefficientsAndEachRunStartsFromTheDeck) {
  const EightCellGrid grid;
  std::string log;
  simulator = test::prepareDeck(grid.deck(), log);
  const std::vector<InputConnection> deckConnections = simulator->data().grid.conns;
  ASSERT_EQ(deckConnections.size(), 12u);
  for (const InputConnection& c : deckConnections)
    ASSERT_NEAR(c.coefficients[1].value(), grid.transmissibility(c.direction, c.cells[0], c.cells[1], -1, -1),
                1e-12 * c.coefficients[1].value());
  double largestChange = 0.0;
  int checkedSteps = 0;
  simulator->setStepObserver([&](const Simulator& s, bool) {
    auto* block = dynamic_cast<FlowTransportBlock*>(s.blocks().front().get());
    ASSERT_NE(block, nullptr);
    const CellPropertyLayout& l = s.layout();
    const std::span<const InputConnection> used = block->reservoir().connections();
    ASSERT_EQ(used.size(), 12u);
    for (const InputConnection& c : used) {
      const int a = c.cells[0], b = c.cells[1];
      const double phiA = block->reservoir().row(a)[at(l.PV)].value() / grid.volume(a);
      const double phiB = block->reservoir().row(b)[at(l.PV)].value() / grid.volume(b);
      const double expected = grid.transmissibility(c.direction, a, b, phiA, phiB);
      EXPECT_NEAR(c.coefficients[1].value(), expected, 1e-12 * expected) << "cells " << a << ", " << b;
      EXPECT_NEAR(c.coefficients[0].value(), -expected, 1e-12 * expected) << "cells " << a << ", " << b;
      largestChange = std::max(largestChange, std::abs(expected / grid.transmissibility(c.direction, a, b, -1, -1) - 1));
    }
    ++checkedSteps;
    record(s);
  });
  const auto finalState = [&] {
    auto* block = dynamic_cast<FlowTransportBlock*>(simulator->blocks().front().get());
    const CellPropertyLayout& l = simulator->layout();
    std::vector<double> values;
    for (int c = 0; c < EightCellGrid::n; ++c)
      for (const std::int32_t k : {l.PRES, l.ZC, l.ZC + 3, l.SOLIDS, l.PV})
        values.push_back(block->reservoir().row(c)[at(k)].value());
    return values;
  };
  ASSERT_EQ(simulator->run(), 1) << log;
  // The initial state and the two steps; every element conserved.
  EXPECT_EQ(checkedSteps, 3);
  expectElementsConserved(1e-8);
  // The calcite dissolved enough to move the permeabilities well above
  // round-off.
  EXPECT_GT(largestChange, 1e-6);
  const std::vector<double> first = finalState();
  for (std::size_t k = 0; k < deckConnections.size(); ++k)
    EXPECT_EQ(simulator->data().grid.conns[k].coefficients[1].value(), deckConnections[k].coefficients[1].value());
  states.clear();
  ASSERT_EQ(simulator->run(), 1) << log;
  EXPECT_EQ(checkedSteps, 6);
  expectElementsConserved(1e-8);
  const std::vector<double> second = finalState();
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], second[i]) << "entry " << i;
}

// The cell rows of a reactive formulation with the calcite present and
// dissolving (species or phase balances with the kinetic source, the solid
// balance, the formulation's local rows) against central differences in the
// unknowns of the cell's status (those `chosen` accepts; all without it), at
// a state away from the step's start so that the accumulation terms count.
// With reflash each evaluation flashes the cell again from its unknowns, as
// a Newton update of the molar classes does; the natural classes' unknowns
// are the phase state itself.
// The name of an unknown's property for the reports.
std::string propertyName(const CellPropertyLayout& l, std::int32_t k) {
  const std::int32_t nc = l.numComponents, np = l.numPhases;
  const auto in = [k](std::int32_t first, std::int32_t count) { return k >= first && k < first + count; };
  if (k == l.PRES) return "p";
  if (in(l.ZC, nc)) return "z" + std::to_string(k - l.ZC);
  if (in(l.XCP, nc * np)) return "x" + std::to_string((k - l.XCP) / nc) + "," + std::to_string((k - l.XCP) % nc);
  if (in(l.COMP_AUX, nc)) return "ln x" + std::to_string(k - l.COMP_AUX);
  if (in(l.SAT, np)) return "S" + std::to_string(k - l.SAT);
  if (in(l.NU, np)) return "nu" + std::to_string(k - l.NU);
  if (in(l.SOLIDS, l.ns)) return "solid" + std::to_string(k - l.SOLIDS);
  return "property " + std::to_string(k);
}

struct RowCheck {
  // Each evaluation flashes the cell again from its unknowns, as a Newton
  // update of the molar classes does.
  bool reflash = false;
  // The first fraction unknown of each phase closes the phase's fractions
  // (1 - the others): the natural class with the CO2_SEQ model normalises
  // them (values only) in its closure, so a step in one fraction alone would
  // measure that normalisation, not the rows.
  bool closeFractions = false;
  // The equilibrium-reaction transform of the rows follows the assembly, as
  // in a Newton iteration.
  bool transform = false;
  // Unknowns (property positions) to check; all without it.
  std::function<bool(std::int32_t)> chosen;
};

void expectReactiveRowsMatch(Simulator& simulator, const RowCheck& check) {
  const bool reflash = check.reflash;
  const std::function<bool(std::int32_t)>& chosen = check.chosen;
  simulator.startRun();
  auto* block = dynamic_cast<FlowTransportBlock*>(simulator.blocks().front().get());
  ASSERT_NE(block, nullptr);
  block->captureStepStart();
  const CellPropertyLayout& l = simulator.layout();
  ReservoirBlock& reservoir = block->reservoir();
  std::vector<std::int32_t> statuses(1, -1);
  std::vector<std::int32_t> extra;
  reservoir.getStatuses(statuses, extra);
  // Both phases present.
  ASSERT_EQ(block->formulation().statusPhases(statuses[0]).size(), 2u);
  std::vector<std::int32_t> unknowns;
  for (const std::int32_t k : test::statusUnknowns(block->formulation(), statuses[0]))
    if (!chosen || chosen(k)) unknowns.push_back(k);
  // The fractions of each phase (as unknowns: XCP, or COMP_AUX for a
  // logarithm in the oil) and the one that closes them.
  const std::int32_t nc = l.numComponents, oil = simulator.data().phases.oil;
  const auto phaseOf = [&](std::int32_t k) {
    if (k >= l.XCP && k < l.XCP + nc * l.numPhases) return (k - l.XCP) / nc;
    return k >= l.COMP_AUX && k < l.COMP_AUX + nc ? oil : -1;
  };
  // The largest fraction of each phase closes it (a trace one would be a
  // small difference of large numbers).
  std::vector<std::int32_t> closing(at(l.numPhases), -1);
  if (check.closeFractions) {
    for (const std::int32_t k : unknowns) {
      const std::int32_t p = phaseOf(k);
      if (p < 0 || k < l.XCP || k >= l.XCP + nc * l.numPhases) continue;
      std::int32_t& c = closing[at(p)];
      if (c < 0 || reservoir.row(0)[at(k)].value() > reservoir.row(0)[at(c)].value()) c = k;
    }
    std::erase_if(unknowns, [&](std::int32_t k) { return std::find(closing.begin(), closing.end(), k) != closing.end(); });
  }
  ASSERT_FALSE(unknowns.empty());
  ASSERT_TRUE(std::find(unknowns.begin(), unknowns.end(), l.SOLIDS) != unknowns.end());
  test::FDJacobianOptions options;
  std::vector<double> x0;
  for (std::size_t i = 0; i < unknowns.size(); ++i) {
    const std::int32_t k = unknowns[i];
    double x = reservoir.row(0)[at(k)].value();
    // Pressure up, the solid down, the others by -2, 0 and +2 %; a vanishing
    // fraction (ions in the gas) becomes a small positive one, where the
    // clamp at 0 does not cut a central difference in half.
    x = k == l.PRES ? x + 0.7 : k == l.SOLIDS ? 0.9 * x : x * (1.0 + 0.02 * (static_cast<double>(i % 3) - 1.0));
    if (k >= l.XCP && k < l.XCP + nc * l.numPhases && x < 1e-12) x = 1e-10 * static_cast<double>(i + 1);
    x0.push_back(x);
    options.variables.push_back(7000 + i);
    options.unknownNames.push_back(propertyName(l, k));
  }
  ReactionModel::layout().timeFactor = 0.5;
  std::vector<double> scales(at(l.updateStride), 0.0);
  bool transform = check.transform;
  const auto rows = [&](const std::vector<tanglo::ADScalar>& x) {
    for (std::size_t i = 0; i < unknowns.size(); ++i) reservoir.row(0)[at(unknowns[i])] = x[i];
    for (std::int32_t p = 0; p < l.numPhases; ++p) {
      if (closing[at(p)] < 0) continue;
      tanglo::ADScalar rest(1.0);
      for (std::size_t i = 0; i < unknowns.size(); ++i)
        if (phaseOf(unknowns[i]) == p) rest -= unknowns[i] >= l.XCP && unknowns[i] < l.XCP + nc * l.numPhases ? x[i] : exp(x[i]);
      reservoir.row(0)[at(closing[at(p)])] = rest;
    }
    if (reflash) {
      // The closure of the status first: the flash reads the fractions it
      // gives (logarithmic unknowns included).
      block->formulation().computeClosure(reservoir.row(0), statuses[0]);
      reservoir.refreshPhaseStates();
    }
    reservoir.computeAllCellProperties();
    std::vector<tanglo::ADScalar> r(at(l.updateStride));
    reservoir.assembleCellTerms(r, scales);
    if (transform) reservoir.applyReactionTransform(r, scales);
    return r;
  };
  options.stepFloor = 1e-9;
  options.relativeStep = 1e-5;
  options.relativeTolerance = 1e-5;
  std::vector<tanglo::ADScalar> seeded;
  for (std::size_t i = 0; i < x0.size(); ++i) seeded.emplace_back(x0[i], options.variables[i]);
  const std::vector<tanglo::ADScalar> r = rows(seeded);
  // A balance row is a small difference of large accumulation terms, a
  // fraction-sum row one of terms near 1: each rounds like its terms.
  for (const double y : scales) options.rowScales.push_back(std::max(std::abs(y), 1.0));
  // The calcite dissolves.
  ASSERT_GT(reservoir.row(0)[at(l.KINETIC)].value(), 0.0);
  if (check.transform) {
    // The transform changes the rows (the equilibrium relation takes one).
    transform = false;
    const std::vector<tanglo::ADScalar> plain = rows(seeded);
    transform = true;
    std::size_t changed = 0;
    for (std::size_t k = 0; k < r.size(); ++k) changed += std::abs(r[k].value() - plain[k].value()) > 1e-9 ? 1 : 0;
    EXPECT_GE(changed, 1u);
    rows(seeded);
  }
  // With porosity from the solids the first balance row reads the calcite.
  if (simulator.data().reactions.porosityFromSolids) {
    const auto solid = std::find(unknowns.begin(), unknowns.end(), l.SOLIDS) - unknowns.begin();
    EXPECT_NE(r[0].derivative(options.variables[static_cast<std::size_t>(solid)]), 0.0);
  }
  test::expectJacobianMatches(rows, x0, options);
}

// The calcite, with porosity from the solids: every species row's
// accumulation reads it through the pore volume, the calcite row directly.
TEST_F(ReactiveBatchCellRun, MolarReactiveRowsMatchCentralDifferencesInTheSolid) {
  std::string deck = kDeck;
  replaceOnce(deck, "RXNPARAMS\n0 1 0 1", "RXNPARAMS\n0 1 1 1");
  std::string log;
  simulator = test::prepareDeck(deck, log);
  const std::int32_t solid = simulator->layout().SOLIDS;
  expectReactiveRowsMatch(*simulator, {.reflash = true, .chosen = [&](std::int32_t k) { return k == solid; }});
}

// The batch deck with water as component 0 and CO2 as component 1, the order
// the CO2_SEQ model's activities need (columns of the element matrix and the
// fluid data swapped with them).
std::string waterFirst(std::string deck) {
  replaceOnce(deck, "ZI\n0.01 0.98", "ZI\n0.98 0.01");
  replaceOnce(deck, "1 0 0 0 1 1\n2 1 0 0 3 3\n0 2 1 0 1 0 /", "0 1 0 0 1 1\n1 2 0 0 3 3\n2 0 1 0 1 0 /");
  replaceOnce(deck, "COMPS\nCO2 H2O", "COMPS\nH2O CO2");
  replaceOnce(deck, "TCRIT\n304.2 647.3", "TCRIT\n647.3 304.2");
  replaceOnce(deck, "PCRIT\n73.76 220.89", "PCRIT\n220.89 73.76");
  replaceOnce(deck, "ACF\n0.225 0.344", "ACF\n0.344 0.225");
  replaceOnce(deck, "MW\n44.01 18.015", "MW\n18.015 44.01");
  replaceOnce(deck, "ZCRIT\n0.274 0.229", "ZCRIT\n0.229 0.274");
  return deck;
}

// The four reactive classes (natural and molar unknowns, GENERAL and CO2_SEQ
// models) with the calcite present and porosity from the solids: every cell
// row in every unknown of the two-phase status.
TEST_F(ReactiveBatchCellRun, ReactiveRowsMatchCentralDifferencesInEveryUnknown) {
  const struct {
    const char* name;
    const char* model;
    const char* reactions;
    // RXNPARAMS 1-4: log oil fractions (off when the next is on), log extra
    // species, porosity from solids.
    const char* switches;
    RowCheck check;
    // CO2 + H2O = H+ + HCO3- at equilibrium (log10 K -7.8) beside the
    // kinetic calcite reaction.
    bool equilibrium = false;
  } cases[] = {
      {"MolarVariableRxnFormulationT", "MOLAR", "GENERAL", "0 1 1 1", {.reflash = true}},
      {"MolarVariableRxnFormulation, log extra species", "MOLAR", "CO2_SEQ", "0 1 1 1", {.reflash = true}},
      {"NaturalVariableRxnFormulationT", "NATURAL", "GENERAL", "0 1 1 1", {}},
      {"NaturalVariableRxnFormulation", "NATURAL", "CO2_SEQ", "0 1 1 1", {.closeFractions = true}},
      {"NaturalVariableRxnFormulation, log oil fractions", "NATURAL", "CO2_SEQ", "1 0 1 1", {.closeFractions = true}},
      {"MolarVariableRxnFormulationT, transformed rows", "MOLAR", "GENERAL", "0 1 1 1",
       {.reflash = true, .transform = true}, true},
      {"NaturalVariableRxnFormulationT, transformed rows", "NATURAL", "GENERAL", "0 1 1 1", {.transform = true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string deck = kDeck;
    replaceOnce(deck, "RXNPARAMS\n0 1 0 1", std::string("RXNPARAMS\n") + c.switches);
    replaceOnce(deck, "MOLAR COMPOSITIONAL", std::string(c.model) + " COMPOSITIONAL");
    replaceOnce(deck, "RXNMODEL\nGENERAL", std::string("RXNMODEL\n") + c.reactions);
    if (c.equilibrium) {
      replaceOnce(deck, "NEQUILIBRIUM\n0\n/", "NEQUILIBRIUM\n1\n/\nEQUILRXNDATA\n-7.8 /");
      replaceOnce(deck, "0 0 0 0 0   -1 -1 0 1 2 -1 /", "0 0 0 0 0  -1 -1 1 0 1  0\n0 0 0 0 0   -1 -1 0 1 2 -1 /");
    }
    if (std::string(c.reactions) == "CO2_SEQ") deck = waterFirst(deck);
    std::string log;
    simulator = test::prepareDeck(deck, log);
    ASSERT_EQ(simulator->data().reactions.reactionModelType, std::string(c.reactions) == "CO2_SEQ" ? 2 : 1);
    ASSERT_EQ(simulator->layout().neqr, c.equilibrium ? 1 : 0);
    expectReactiveRowsMatch(*simulator, c.check);
    simulator.reset();
    reset();
  }
}

// The reactive CO2 example: CO2 injected at one end of a line of five cells,
// the producer on bottom-hole pressure at the other, calcite dissolving and
// CO2 + H2O = H+ + HCO3- at equilibrium. Every step closes every element's
// balance through the perforations to 1e-8.
TEST_F(ReactiveBatchCellRun, ReactiveCo2ExampleClosesEveryElementsBalance) {
  // As written, and with porosity and permeability from the solids.
  for (const char* switches : {"0 1 0 1", "0 1 1 1"}) {
    SCOPED_TRACE(switches);
    std::string deck = test::readFile(std::string(KOVA_SOURCE_DIR) + "/examples/reactive_co2/REACTIVE_CO2.txt");
    replaceOnce(deck, "RXNPARAMS\n0 1 0 1", std::string("RXNPARAMS\n") + switches);
    states.clear();
    runDeck(deck);
    const CellPropertyLayout& l = simulator->layout();
    ASSERT_EQ(l.neqr, 1);
    ASSERT_EQ(l.nkr, 1);
    ASSERT_EQ(simulator->data().reactions.porosityFromSolids, switches[4] == '1');
    ASSERT_NEAR(states.back().time, 10.0, 1e-9);
    expectElementsConserved(1e-8);
    // Carbon crosses the perforations, in at the injector and out at the
    // producer.
    double throughput = 0.0;
    for (const BatchState& s : states) throughput += s.wellThroughput[1];
    EXPECT_GT(throughput, 0.0);
    simulator.reset();
    reset();
  }
}

}  // namespace
}  // namespace kova
