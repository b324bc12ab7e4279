// A small black-oil deck with a water injector and a producer, read from deck
// text and run through the simulator with the CSR system and SuperLU; the
// rates and fluid-in-place tables are checked where they are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/OutputSettings.hpp"
#include "common/TestHelpers.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "input/Keywords.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "linear_solvers/BlockLinearSystem.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "model/ModelAssembly.hpp"
#include "output/OutputFiles.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "formulations/ReservoirView.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/AIMController.hpp"
#include "simulator/MassRecordingBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/ThreeCellDeck.hpp"
#include "wells/Well.hpp"

namespace kova {
namespace {

// Three unequal, anisotropic cells along X, undersaturated oil with mobile
// water; P1 produces at a bottom-hole pressure of 150 bar from cell 1.
// Surface densities: oil 800, water 1000, gas 1 (components gas, oil, water).
const std::string kDeck = test::kThreeCellReservoir + R"(LINEAR
SUPERLU /
/
OUTPUT
ASCII REPORT RUN1 /
WELSPECS
P1 G 1 1 1000 /
/
COMPDAT
P1 1 1 1 1 /
/
WCONPROD
P1 OPEN BHP * * * * * 150 /
/
TSTEP
2 3 /
END
)";

// The same reservoir over two segments: P1 alone for 2 days, then P2 joins
// in cell 3 (a new well at the region switch) and P1 turns to an oil rate
// of 20 (BHP limit 100).
std::string twoSegmentDeck() {
  std::string deck = kDeck;
  const std::string last = "TSTEP\n2 3 /\nEND\n";
  deck.replace(deck.find(last), last.size(),
               "TSTEP\n2 /\n"
               "WELSPECS\nP2 G 3 1 * /\n/\nCOMPDAT\nP2 3 1 1 1 /\n/\n"
               "WCONPROD\nP1 OPEN ORAT 20 * * * * 100 /\nP2 OPEN BHP * * * * * 140 /\n/\n"
               "TSTEP\n3 /\nEND\n");
  return deck;
}

// The reservoir with a water injector in cell 3 next to the producer; its
// control line is given (open or shut) and no WELLSTRE names its stream.
std::string injectorDeck(const std::string& control) {
  std::string deck = kDeck;
  const std::string last = "TSTEP\n2 3 /\nEND\n";
  deck.replace(deck.find(last), last.size(),
               "WELSPECS\nI1 G 3 1 * /\n/\nCOMPDAT\nI1 3 1 1 1 /\n/\nWCONINJE\n" + control + "\n/\n" + last);
  return deck;
}

using test::WellFlowRecordingBlock;

std::string fileText(const std::string& name) {
  std::ifstream in(name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Reads the deck, assembles the model and runs it with the console captured
// into log, with the simulator's own blocks or those of factory.
int runDeck(const std::string& deck, std::unique_ptr<Simulator>& simulator, std::string& log,
            Simulator::BlockFactory factory = {}) {
  std::string setup;
  simulator = test::prepareDeck(deck, setup, std::move(factory));
  const int result = test::runCaptured(*simulator, log);
  log = setup + log;
  return result;
}

class BlackOilDeckRunTest : public test::DeckRunTest {
 protected:
  // Runs the deck with the recording block; the log of the run is kept in log.
  int runRecorded(const std::string& deck) {
    return runDeck(deck, simulator, log,
                   [this](int) { return std::make_unique<WellFlowRecordingBlock>(totals, flows, times); });
  }
  std::vector<std::vector<double>> totals, flows;
  std::vector<double> times;
  std::string log;
};

// The numbers of a table row (TS, Day, Newton, then the columns).
std::vector<double> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

TEST_F(BlackOilDeckRunTest, RunsToItsEndAndWritesRatesAndFluidInPlaceAtTheReportTimes) {
  std::string log;
  const int result = runDeck(kDeck, simulator, log);
  ASSERT_EQ(result, 1) << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 5.0);
  // Step lines and Newton residual lines of the log.
  EXPECT_NE(log.find("%% T =     0.500, DT =   0.500"), std::string::npos) << log;
  EXPECT_NE(log.find("%% T =     2.000, DT =   0.500"), std::string::npos) << log;
  EXPECT_NE(log.find("%% T =     5.000, DT =   1.000"), std::string::npos) << log;
  EXPECT_NE(log.find("# 1, TR("), std::string::npos) << log;

  const std::string base = Logger::instance().baseName();
  const std::vector<std::string> rates = lines(fileText(base + ".rates.txt"));
  const std::vector<std::string> fips = lines(fileText(base + ".FIPS.txt"));
  ASSERT_EQ(rates.size(), 7u);  // header, initial row, one row per step
  ASSERT_EQ(fips.size(), 7u);
  EXPECT_EQ(numbers(rates[0]).size(), 0u);
  for (const char* column : {"TS", "Day", "Newton", "P1:BHP", "P1:GPR", "P1:OPR", "P1:WPR"})
    EXPECT_NE(rates[0].find(column), std::string::npos) << column;
  for (const char* column : {"TS", "Day", "Newton", "R1:MOL1", "R1:MOL2", "R1:MOL3", "R1:ENRG_F"})
    EXPECT_NE(fips[0].find(column), std::string::npos) << column;
  const std::vector<double> days{0.0, 0.5, 1.5, 2.0, 4.0, 5.0};
  for (std::size_t k = 1; k < 7; ++k) {
    const std::vector<double> r = numbers(rates[k]), f = numbers(fips[k]);
    ASSERT_EQ(r.size(), 7u) << rates[k];
    ASSERT_EQ(f.size(), 7u) << fips[k];
    EXPECT_EQ(r[0], static_cast<double>(k - 1));
    EXPECT_DOUBLE_EQ(r[1], days[k - 1]);
    EXPECT_DOUBLE_EQ(f[1], days[k - 1]);
    EXPECT_DOUBLE_EQ(r[3], 150.0);  // on its BHP control
  }
  // Mass balance of every step: the fall of each component's amount equals
  // the step length times the well's surface rate times the surface density.
  const double density[3] = {1.0, 800.0, 1000.0};  // gas, oil, water
  for (std::size_t k = 2; k < 7; ++k) {
    const std::vector<double> r = numbers(rates[k]), before = numbers(fips[k - 1]), after = numbers(fips[k]);
    const double dt = r[1] - numbers(rates[k - 1])[1];
    for (std::size_t c = 0; c < 3; ++c) {
      const double produced = dt * r[4 + c] * density[c];
      EXPECT_GT(produced, 0.0);
      // The table prints 7 digits of the amounts and 6 of the rates.
      const double printed = 1e-6 * (before[3 + c] + after[3 + c]) + 1e-5 * produced;
      EXPECT_NEAR(before[3 + c] - after[3 + c], produced, printed) << "step " << k - 1 << " component " << c;
    }
  }
  // State dumps at the start and at the two report times.
  const std::string vars = fileText(base + ".vars.txt");
  std::vector<std::string> times;
  for (const std::string& line : lines(vars))
    if (line.rfind("Time = ", 0) == 0) times.push_back(line);
  EXPECT_EQ(times, (std::vector<std::string>{"Time = 0", "Time = 2", "Time = 5"}));
}

TEST_F(BlackOilDeckRunTest, WellDeclaredAtARegionSwitchJoinsTheRun) {
  SimulationData& d = SimulationData::instance();
  std::string log;
  const int result = runDeck(twoSegmentDeck(), simulator, log);
  ASSERT_EQ(result, 1) << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 5.0);
  EXPECT_EQ(d.currentRegion, 1);
  EXPECT_NE(log.find("New Input Region Encountered"), std::string::npos);
  // The block holds both wells, in name order, and its facilities run those
  // objects; P1 runs on its new oil rate.
  const auto& wells = blockWells();
  ASSERT_EQ(wells.size(), 2u);
  EXPECT_EQ(wells[0]->name, "P1");
  EXPECT_EQ(wells[1]->name, "P2");
  auto& block = dynamic_cast<FlowTransportBlock&>(*simulator->blocks().front());
  ASSERT_EQ(block.facilities().wells().size(), 2u);
  for (std::size_t w = 0; w < 2; ++w) EXPECT_EQ(block.facilities().wells()[w].get(), wells[w].get()) << w;
  EXPECT_EQ(wells[0]->currentControl().kind, ControlORAT);
  EXPECT_DOUBLE_EQ(wells[0]->currentControl().target.value(), 20.0);
  EXPECT_DOUBLE_EQ(wells[0]->currentControl().bhpLimit.value(), 100.0);
  EXPECT_DOUBLE_EQ(wells[1]->currentControl().bhpLimit.value(), 140.0);

  // After the switch both wells produce, and the fluid in place falls by
  // what they produce together.
  const std::string base = Logger::instance().baseName();
  const std::vector<std::string> rates = lines(fileText(base + ".rates.txt"));
  const std::vector<std::string> fips = lines(fileText(base + ".FIPS.txt"));
  ASSERT_GE(rates.size(), 3u);
  ASSERT_EQ(rates.size(), fips.size());
  const std::vector<double> lastRow = numbers(rates.back()), previous = numbers(rates[rates.size() - 2]);
  ASSERT_EQ(lastRow.size(), 3u + 2u * 4u) << rates.back();
  EXPECT_DOUBLE_EQ(lastRow[1], 5.0);
  // P1 at a BHP of 150 bar up to the switch at day 2, at an oil rate of 20
  // after it (above its BHP limit).
  for (std::size_t k = 1; k < rates.size(); ++k) {
    const std::vector<double> row = numbers(rates[k]);
    ASSERT_GE(row.size(), 7u) << rates[k];  // P2's columns join at the switch
    if (row[1] <= 0.0) continue;
    if (row[1] <= 2.0) {
      EXPECT_DOUBLE_EQ(row[3], 150.0) << rates[k];
    } else {
      EXPECT_GT(row[3], 100.0) << rates[k];
      EXPECT_NEAR(row[5], 20.0, 1e-4) << rates[k];
    }
  }
  const double dt = lastRow[1] - previous[1];
  const std::vector<double> before = numbers(fips[fips.size() - 2]), after = numbers(fips.back());
  const double density[3] = {1.0, 800.0, 1000.0};
  for (std::size_t c = 0; c < 3; ++c) {
    // Columns: P1 BHP, GPR, OPR, WPR, then P2's.
    const double produced = dt * (lastRow[4 + c] + lastRow[8 + c]) * density[c];
    EXPECT_GT(lastRow[8 + c], 0.0) << c << "\n" << rates.back();
    const double printed = 1e-6 * (before[3 + c] + after[3 + c]) + 1e-5 * produced;
    EXPECT_NEAR(before[3 + c] - after[3 + c], produced, printed) << c;
  }
}

TEST_F(BlackOilDeckRunTest, WaterInjectorWithoutStreamInjectsWaterAndEveryStepBalances) {
  const int result = runRecorded(injectorDeck("I1 WATER OPEN RATE 40 * 260 /"));
  ASSERT_EQ(result, 1) << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 5.0);
  ASSERT_EQ(blockWells().size(), 2u);
  const Well& injector = *blockWells()[0];
  ASSERT_EQ(injector.name, "I1");
  ASSERT_FALSE(injector.isProducer());
  // The stream is the water component alone (components gas, oil, water).
  EXPECT_EQ(injector.currentControl().composition, (std::vector<double>{0.0, 0.0, 1.0}));
  // On its rate control (40 m3/day of water), not pinned at the BHP limit.
  EXPECT_EQ(injector.currentControl().kind, ControlWRAT) << log;
  EXPECT_NEAR(injector.wellPhaseRates[static_cast<std::size_t>(waterPhaseIndex)].value(), -40.0, 1e-6);
  EXPECT_LT(injector.bhpValueAD().value(), 260.0);
  // The reported rate is what enters the cell: 40 m3/day at 1000 kg/m3 of
  // water component, and (to the flash's floor on fractions) nothing else.
  const double water = injector.perforationComponentRates[2].value();
  EXPECT_NEAR(water, -40.0 * 1000.0, 1e-6 * 40.0 * 1000.0);
  for (std::size_t c = 0; c < 2; ++c)
    EXPECT_LT(std::abs(injector.perforationComponentRates[c].value()), 1e-9 * std::abs(water)) << c;

  // In-place change of every component equals the net well flow of each step.
  ASSERT_EQ(totals.size(), times.size());
  ASSERT_GE(totals.size(), 4u);
  for (std::size_t k = 1; k < totals.size(); ++k) {
    const double dt = times[k] - times[k - 1];
    for (std::size_t c = 0; c < 3; ++c) {
      const double change = totals[k][c] - totals[k - 1][c];
      const double net = -flows[k][c] * dt;
      EXPECT_NEAR(change, net, 1e-6 * std::max(std::abs(net), 1e-6 * totals[k][c]))
          << "step " << k << " component " << c;
    }
  }
}

// A report time a few nanodays after another gives a step so short that its
// cells' residuals at the start state, the wells' flow over the step, lie
// far below the Newton tolerance relative to the cells' mass. The step still
// makes a Newton iteration and takes in what its wells moved (it used to be
// accepted with the state unchanged, losing that fluid); the deck run's
// mass-balance check looks at it like at every step.
TEST_F(BlackOilDeckRunTest, AStepFarShorterThanTheToleranceStillMovesItsWellsFluid) {
  std::string deck = injectorDeck("I1 WATER OPEN RATE 40 * 260 /");
  deck.replace(deck.find("TSTEP\n2 3 /"), 12, "TSTEP\n0.5 4e-9 0.5 /");
  ASSERT_EQ(runRecorded(deck), 1) << log;
  ASSERT_EQ(times.size(), 4u);  // the initial state and three steps
  EXPECT_NEAR(times[2] - times[1], 4e-9, 1e-15);
  // The short step's water: 40 m3/day at 1000 kg/m3 injected, and the
  // producer's outflow, in place to 1e-6 of that flow and the round-off of
  // the amounts in place.
  const double dt = times[2] - times[1];
  const double injected = 40.0 * 1000.0 * dt;
  EXPECT_GT(flows[2][2] * dt, -injected * (1.0 + 1e-6));
  for (std::size_t c = 0; c < 3; ++c) {
    const double net = -flows[2][c] * dt;
    EXPECT_NE(totals[2][c], totals[1][c]) << c;
    EXPECT_NEAR(totals[2][c] - totals[1][c], net, 1e-6 * injected + 1e-12 * totals[1][c]) << c;
  }
}

TEST_F(BlackOilDeckRunTest, ShutInjectorStaysShutAndTheRunReachesItsEnd) {
  const int result = runRecorded(injectorDeck("I1 WATER SHUT RATE 40 * 260 /"));
  ASSERT_EQ(result, 1) << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 5.0);
  EXPECT_EQ(log.find("Time step is too small"), std::string::npos) << log;
  EXPECT_EQ(Statistics::instance().stepsWasted, 0) << log;
  ASSERT_EQ(blockWells().size(), 2u);
  const Well& injector = *blockWells()[0];
  ASSERT_EQ(injector.name, "I1");
  EXPECT_TRUE(injector.currentControl().isShut());
  for (const tanglo::ADScalar& q : injector.perforationComponentRates) EXPECT_EQ(q.value(), 0.0);
  // Only the producer moves fluid, and every step balances.
  for (std::size_t k = 1; k < totals.size(); ++k) {
    const double dt = times[k] - times[k - 1];
    for (std::size_t c = 0; c < 3; ++c) {
      const double net = -flows[k][c] * dt;
      EXPECT_LT(net, 0.0);
      EXPECT_NEAR(totals[k][c] - totals[k - 1][c], net, 1e-6 * std::abs(net)) << "step " << k << " component " << c;
    }
  }
}

// The deck with another LINEAR record ("" drops the keyword: the default
// solver) run to its end; the rate and fluid-in-place rows and the linear
// iterations of the run.
struct SolverRun {
  std::vector<std::vector<double>> rates, fips;
  int linearIterations = 0;
  std::string log;
};

SolverRun runWithSolver(const std::string& solver) {
  std::string deck = kDeck;
  const std::string linear = "LINEAR\nSUPERLU /\n/\n";
  deck.replace(deck.find(linear), linear.size(), solver.empty() ? "" : "LINEAR\n" + solver + " /\n/\n");
  std::unique_ptr<Simulator> simulator;
  SolverRun run;
  const int result = runDeck(deck, simulator, run.log);
  simulator.reset();
  EXPECT_EQ(result, 1) << solver << "\n" << run.log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 5.0) << solver;
  const std::string base = Logger::instance().baseName();
  for (const std::string& line : lines(fileText(base + ".rates.txt"))) run.rates.push_back(numbers(line));
  for (const std::string& line : lines(fileText(base + ".FIPS.txt"))) run.fips.push_back(numbers(line));
  run.linearIterations = Statistics::instance().totalLinearIterations;
  return run;
}

// The block system with GMRES and the CPR (the default) or block ILU(0)
// preconditioner gives the rates of the direct solver, and the fluid in place
// falls by what the well produces.
TEST_F(BlackOilDeckRunTest, BlockSystemSolversGiveTheDirectSolversRatesAndCloseTheMassBalance) {
  const SolverRun direct = runWithSolver("SUPERLU");
  reset();
  ASSERT_EQ(direct.rates.size(), 7u);
  const double density[3] = {1.0, 800.0, 1000.0};  // gas, oil, water
  for (const char* solver : {"", "GMRES_BILU0"}) {
    const SolverRun run = runWithSolver(solver);
    reset();
    SCOPED_TRACE(*solver == 0 ? "default solver" : solver);
    RecordProperty(*solver == 0 ? "GMRES_CPR0_linear_iterations" : "GMRES_BILU0_linear_iterations",
                   run.linearIterations);
    std::printf("%s: %d linear iterations (direct solver: %d)\n", *solver == 0 ? "GMRES_CPR0" : solver,
                run.linearIterations, direct.linearIterations);
    EXPECT_GT(run.linearIterations, 0);
    EXPECT_NE(run.log.find("Block Linear System is selected!"), std::string::npos) << run.log;
    ASSERT_EQ(run.rates.size(), direct.rates.size());
    ASSERT_EQ(run.fips.size(), 7u);
    for (std::size_t k = 1; k < 7; ++k) {
      ASSERT_EQ(run.rates[k].size(), 7u);
      EXPECT_DOUBLE_EQ(run.rates[k][1], direct.rates[k][1]);
      EXPECT_DOUBLE_EQ(run.rates[k][3], 150.0);
      for (std::size_t c = 4; c < 7; ++c)
        EXPECT_NEAR(run.rates[k][c], direct.rates[k][c], 1e-4 * std::abs(direct.rates[k][c]) + 1e-9)
            << "row " << k << " column " << c;
    }
    for (std::size_t k = 2; k < 7; ++k) {
      const std::vector<double>&r = run.rates[k], &before = run.fips[k - 1], &after = run.fips[k];
      const double dt = r[1] - run.rates[k - 1][1];
      for (std::size_t c = 0; c < 3; ++c) {
        const double produced = dt * r[4 + c] * density[c];
        EXPECT_GT(produced, 0.0);
        const double printed = 1e-6 * (before[3 + c] + after[3 + c]) + 1e-5 * produced;
        EXPECT_NEAR(before[3 + c] - after[3 + c], produced, printed) << "step " << k - 1 << " component " << c;
      }
    }
  }
}

// A well whose only completion is shut owns no rows: the run ignores it. It
// is declared first, so the well after it keeps the rows the system has (the
// shut well used to push the later wells' rows past the end of the system,
// and the convergence check read a row past the end of the residual for it).
TEST_F(BlackOilDeckRunTest, WellWithOnlyShutCompletionsOwnsNoRowsAndTheRunEnds) {
  std::string deck = kDeck;
  deck.replace(deck.find("P1 G 1 1 1000 /\n"), 16, "A9 G 3 1 1000 /\nP1 G 1 1 1000 /\n");
  deck.replace(deck.find("P1 1 1 1 1 /\n"), 13, "A9 3 1 1 1 SHUT /\nP1 1 1 1 1 /\n");
  deck.replace(deck.find("P1 OPEN BHP"), 11, "A9 OPEN BHP * * * * * 120 /\nP1 OPEN BHP");
  for (const char* solver : {"SUPERLU", "GMRES_CPR0"}) {
    SCOPED_TRACE(solver);
    reset();
    totals.clear();
    flows.clear();
    times.clear();
    std::string run = deck;
    run.replace(run.find("LINEAR\nSUPERLU /"), 16, std::string("LINEAR\n") + solver + " /");
    ASSERT_EQ(runRecorded(run), 1) << log;
    EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 5.0);
    ASSERT_EQ(blockWells().size(), 2u);
    ASSERT_EQ(blockWells()[0]->name, "A9");
    EXPECT_TRUE(blockWells()[0]->cells().empty());
    // P1 still produces, and every component's amount falls by what it took.
    ASSERT_GE(totals.size(), 2u);
    for (std::size_t k = 1; k < totals.size(); ++k)
      for (std::size_t m = 0; m < totals[k].size(); ++m) {
        const double change = totals[k][m] - totals[k - 1][m];
        const double net = -flows[k][m] * (times[k] - times[k - 1]);
        EXPECT_LT(change, 0.0) << k << " " << m;
        EXPECT_NEAR(change, net, 1e-6 * std::max(std::abs(net), 1e-6 * totals[k][m])) << k << " " << m;
      }
  }
}

// Records, at every accepted step, whether the reservoir holds a trust region.
class TrustRegionProbeBlock : public FlowTransportBlock {
 public:
  explicit TrustRegionProbeBlock(std::vector<bool>& present)
      : FlowTransportBlock(kova::test::processRunObjects()), m_present(present) {}
  void timeAdvanced(double t) override {
    FlowTransportBlock::timeAdvanced(t);
    m_present.push_back(reservoir().view().trustRegion != nullptr);
  }

 private:
  std::vector<bool>& m_present;
};

// NONLINEAR TRUSTREGION gives the reservoir its trust region (the cells lie
// at different depths, so the gravity-driven connections feed it) and, with
// the tight convergence of these runs, the solution of the Appleyard update.
TEST_F(BlackOilDeckRunTest, TrustRegionUpdateReachesTheReservoirAndConvergesToTheSameRates) {
  const SolverRun plain = runWithSolver("SUPERLU");
  reset();
  std::string deck = kDeck;
  deck.replace(deck.find("OUTPUT\n"), 7, "NONLINEAR\nTRUSTREGION /\nOUTPUT\n");
  std::vector<bool> present;
  ASSERT_EQ(runDeck(deck, simulator, log, [&](int) { return std::make_unique<TrustRegionProbeBlock>(present); }), 1)
      << log;
  EXPECT_EQ(SimulationData::instance().solverControl.nonlinear.nonlinearUpdate, NonlinearUpdate::TrustRegion);
  ASSERT_FALSE(present.empty());
  for (const bool p : present) EXPECT_TRUE(p);
  std::vector<std::vector<double>> rates;
  for (const std::string& line : lines(fileText(Logger::instance().baseName() + ".rates.txt")))
    rates.push_back(numbers(line));
  ASSERT_EQ(rates.size(), plain.rates.size());
  for (std::size_t k = 1; k < rates.size(); ++k)
    for (std::size_t c = 3; c < 7; ++c)
      EXPECT_NEAR(rates[k][c], plain.rates[k][c], 1e-6 * std::abs(plain.rates[k][c]) + 1e-9) << k << " " << c;
}

// Records, beside the amounts and well flows of every converged step, the
// cells' implicit levels and what the block system's reservoir block made of
// them: its implicit counts and its reduced row count.
class ImplicitLevelRecordingBlock : public WellFlowRecordingBlock {
 public:
  struct Record {
    std::vector<int> levels, counts;
    int reducedRows = -1;
  };
  ImplicitLevelRecordingBlock(std::vector<std::vector<double>>& totals, std::vector<std::vector<double>>& flows,
                              std::vector<double>& times, std::vector<Record>& records)
      : WellFlowRecordingBlock(totals, flows, times), m_records(records) {}
  void timeAdvanced(double t) override {
    WellFlowRecordingBlock::timeAdvanced(t);
    Record r;
    r.levels.assign(aim().levels().begin(), aim().levels().end());
    if (auto* block = dynamic_cast<BlockLinearSystem*>(newton().linearSystem()))
      if (const SubRRBlk* reservoir = block->reservoirBlock()) {
        r.counts = reservoir->implicitCounts();
        r.reducedRows = reservoir->nRows();
      }
    m_records.push_back(std::move(r));
  }

 private:
  std::vector<Record>& m_records;
};

struct ImplicitRun {
  std::vector<std::vector<double>> totals, flows;
  std::vector<double> times;
  std::vector<ImplicitLevelRecordingBlock::Record> records;
};

// The injector deck under an IMPLICIT scheme with a LINEAR record ("": the
// default solver).
ImplicitRun runImplicit(const std::string& scheme, const std::string& solver) {
  std::string deck = injectorDeck("I1 WATER OPEN RATE 40 * 260 /");
  const std::string linear = "LINEAR\nSUPERLU /\n/\n";
  deck.replace(deck.find(linear), linear.size(),
               "IMPLICIT\n" + scheme + " /\n" + (solver.empty() ? "" : "LINEAR\n" + solver + " /\n/\n"));
  ImplicitRun run;
  std::unique_ptr<Simulator> simulator;
  std::string log;
  const int result = runDeck(deck, simulator, log, [&run](int) {
    return std::make_unique<ImplicitLevelRecordingBlock>(run.totals, run.flows, run.times, run.records);
  });
  simulator.reset();
  EXPECT_EQ(result, 1) << scheme << " " << solver << "\n" << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 5.0) << scheme << " " << solver;
  return run;
}

// Under AIM (the cell without a well stays at pressure level: its CFL number
// is far below the limit) and IMPES (every cell at pressure level), the block
// system receives the controller's levels as its implicit counts, eliminates
// the explicit unknowns and gives the direct solver's full-system states to
// the solver tolerance; every step balances the wells' flow.
TEST_F(BlackOilDeckRunTest, ImplicitLevelsReachTheBlockSystemWhichMatchesTheDirectSolver) {
  const int P = 3;  // pressure, two saturations
  const struct {
    const char* scheme;
    std::vector<int> levels;
  } cases[] = {{"AIM * 0.5", {P, 1, P}}, {"IMPES", {1, 1, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    const ImplicitRun direct = runImplicit(c.scheme, "SUPERLU");
    reset();
    const ImplicitRun block = runImplicit(c.scheme, "");
    reset();
    ASSERT_GE(block.records.size(), 4u);
    ASSERT_EQ(block.times, direct.times);
    // AIM runs its first step fully implicit (no CFL numbers yet) and
    // assigns the levels from the second step on.
    bool reduced = false;
    for (std::size_t k = 0; k < block.records.size(); ++k) {
      const ImplicitLevelRecordingBlock::Record& r = block.records[k];
      ASSERT_EQ(r.levels.size(), 3u);
      EXPECT_EQ(r.counts, r.levels) << "step " << k;
      int sum = 0;
      for (int l : r.levels) sum += l;
      // Record 0 is the initial state, before the first assembly.
      if (k > 0) {
        EXPECT_EQ(r.reducedRows, sum) << "step " << k;
      }
      EXPECT_EQ(direct.records[k].levels, r.levels) << "step " << k;
      reduced = reduced || r.levels == c.levels;
    }
    EXPECT_TRUE(reduced);
    EXPECT_EQ(block.records.back().levels, c.levels);
    for (std::size_t k = 0; k < block.totals.size(); ++k)
      for (std::size_t m = 0; m < 3; ++m)
        EXPECT_NEAR(block.totals[k][m], direct.totals[k][m], 1e-6 * direct.totals[k][m]) << k << " " << m;
    for (std::size_t k = 1; k < block.totals.size(); ++k) {
      const double dt = block.times[k] - block.times[k - 1];
      for (std::size_t m = 0; m < 3; ++m) {
        const double net = -block.flows[k][m] * dt;
        EXPECT_NEAR(block.flows[k][m], direct.flows[k][m], 1e-5 * std::abs(direct.flows[k][m]) + 1e-9) << k;
        EXPECT_NEAR(block.totals[k][m] - block.totals[k - 1][m], net, 1e-6 * std::max(std::abs(net), 1e-6 * block.totals[k][m]))
            << "step " << k << " component " << m;
      }
    }
  }
}

using BlackOilDeckRunDeathTest = BlackOilDeckRunTest;

// A forward run refuses, while its deck is read, the solvers that cannot
// solve its systems: the TRANSPOSE solvers (the adjoint's) and GMRES_CPRCNF,
// whose first stage does not exist. Each used to start the run, fail every
// step or stop with status 0.
TEST_F(BlackOilDeckRunDeathTest, AForwardRunRefusesSolversThatCannotSolveItsSystems) {
  const struct {
    const char* solver;
    const char* message;
  } cases[] = {
      {"SUPERLU_TRANSPOSE", "LINEAR keyword: linear solver 'SUPERLU_TRANSPOSE' solves the transposed system"},
      {"PARDISO_TRANSPOSE", "LINEAR keyword: linear solver 'PARDISO_TRANSPOSE' solves the transposed system"},
      {"GMRES_CPRCNF", "LINEAR keyword: linear solver 'GMRES_CPRCNF' asks the CPR preconditioner for a condensed "
                       "nested-factorization first stage: Illegal first-stage preconditioner choice"},
  };
  for (const auto& c : cases) {
    std::string deck = kDeck;
    deck.replace(deck.find("LINEAR\nSUPERLU /"), 16, std::string("LINEAR\n") + c.solver + " /");
    KOVA_EXPECT_EXIT(
        {
          Keywords reader(Keywords::DeckText{deck, "deck.txt"}, SimulationData::instance());
          reader.parse();
        },
        1, c.message);
  }
  // The same solver in a later segment's LINEAR record.
  std::string deck = kDeck;
  deck.replace(deck.find("TSTEP\n2 3 /"), 12, "TSTEP\n2 /\nLINEAR\nSUPERLU_TRANSPOSE /\n/\nTSTEP\n3 /");
  KOVA_EXPECT_EXIT(
      {
        Keywords reader(Keywords::DeckText{deck, "deck.txt"}, SimulationData::instance());
        reader.parse();
      },
      1, "linear solver 'SUPERLU_TRANSPOSE' solves the transposed system");
}

// A flow-transport block whose records of output 2 and later cannot be
// written.
class FailingWriteBlock : public FlowTransportBlock {
 public:
  FailingWriteBlock() : FlowTransportBlock(kova::test::processRunObjects()) {}
  int writeOutput(int32_t n) override {
    const int result = FlowTransportBlock::writeOutput(n);
    return n >= 2 ? -1 : result;
  }
};

// Results that cannot be written stop the run with a message naming them and
// status 1 (the status of the write used to be dropped and the run went on
// to report success): a failed write of a report's records, and result files
// that cannot be created.
TEST_F(BlackOilDeckRunDeathTest, AResultWriteThatFailsStopsTheRun) {
  KOVA_EXPECT_EXIT(
      {
        std::string setup;
        std::unique_ptr<Simulator> s =
            test::prepareDeck(kDeck, setup, [](int) { return std::make_unique<FailingWriteBlock>(); });
        test::consoleToStderr();
        s->run();
      },
      1, "The results of output 3 could not be written to RUN1\\.\\* \\(time 2\\.0+\\): the run stops");
  // The OUTPUT prefix is read in upper case.
  const struct {
    const char* format;
    const char* message;
  } cases[] = {
      {"ASCII", "Could not create file: NO_SUCH_FOLDER/RUN1\\.rates\\.txt \\(time 0\\.0+\\): the run stops"},
      {"HDF5", "File NO_SUCH_FOLDER/RUN1\\.vars\\.h5 cannot be created"},
  };
  for (const auto& c : cases) {
    std::string deck = kDeck;
    deck.replace(deck.find("ASCII REPORT RUN1"), 17, std::string(c.format) + " REPORT \"no_such_folder/RUN1\"");
    KOVA_EXPECT_EXIT(
        {
          std::string setup;
          std::unique_ptr<Simulator> s = test::prepareDeck(deck, setup);
          test::consoleToStderr();
          s->run();
        },
        1, c.message)
        << c.format;
  }
}

}  // namespace
}  // namespace kova
