// A black-oil deck on a 6 x 5 x 2 grid run with GMRES and the CPR (AMG
// pressure stage): the stage keeps its hierarchy within and across steps,
// builds a new one for the new pattern after a well shuts and another joins
// mid-run, and every step still balances its mass (the deck-run check) and
// meets the direct solver's rates.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "linear_solvers/AMGPre.hpp"
#include "linear_solvers/BlkGMRESSolverMP.hpp"
#include "linear_solvers/BlockLinearSystem.hpp"
#include "linear_solvers/TrueIMPESPre.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/NewtonSolver.hpp"
#include "support/DeckRun.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/ThreeCellDeck.hpp"
#include "wells/Well.hpp"

namespace kova {
namespace {

constexpr int kNx = 6, kNy = 5, kNz = 2, kCells = kNx * kNy * kNz;

// One value per cell, each its own: base + step · (cell index mod 7) + the
// layer's offset.
std::string perCell(double base, double step, double layerOffset) {
  std::ostringstream s;
  for (int k = 0; k < kNz; ++k)
    for (int c = 0; c < kNx * kNy; ++c) s << base + step * ((c + 3 * k) % 7) + layerOffset * k << "\n";
  s << "/\n";
  return s.str();
}

// Anisotropic permeability (X > Y > Z) and unequal cells; P1 produces from
// both layers of column (1, 1) (along Z), P2 from the top of (6, 5), I1
// injects water into the bottom of (3, 4). The solver line is given. After
// the first 3 days P2 shuts and P3 joins in the bottom of (5, 2); the run
// ends at day 8.
std::string deck(const std::string& solver) {
  std::ostringstream d;
  d << "MODEL\nNATURAL BLACKOIL ISOTHERMAL /\nDIMENS\n" << kNx << " " << kNy << " " << kNz << " /\n"
    << "DX\n" << perCell(90.0, 4.0, 0.0) << "DY\n" << perCell(70.0, 3.0, 0.0) << "DZ\n" << perCell(6.0, 0.5, 1.5)
    << "PERMX\n" << perCell(180.0, 35.0, 40.0) << "PERMY\n" << perCell(90.0, 20.0, 25.0) << "PERMZ\n"
    << perCell(12.0, 3.0, 2.0) << "PORO\n" << perCell(0.18, 0.01, 0.02) << "DEPTH\n"
    << perCell(1000.0, 0.3, 7.0) << test::kThreeCellFluids << test::kThreeCellState << "LINEAR\n"
    << solver << " /\n/\nOUTPUT\nASCII REPORT CPRKEEP /\n"
    << "WELSPECS\nP1 G 1 1 1000 /\nP2 G 6 5 1000 /\nI1 G 3 4 1000 /\n/\n"
    << "COMPDAT\nP1 1 1 1 2 /\nP2 6 5 1 1 /\nI1 3 4 2 2 /\n/\n"
    << "WCONPROD\nP1 OPEN ORAT 60 * * * * 120 /\nP2 OPEN ORAT 40 * * * * 120 /\n/\n"
    << "WCONINJE\nI1 WATER OPEN RATE 90 * 260 /\n/\n"
    << "TSTEP\n1 2 /\nWELSPECS\nP3 G 5 2 1000 /\n/\nCOMPDAT\nP3 5 2 2 2 /\n/\n"
    << "WCONPROD\nP2 SHUT ORAT 40 * * * * 120 /\nP3 OPEN ORAT 30 * * * * 120 /\n/\nTSTEP\n2 3 /\nEND\n";
  return d.str();
}

// The CPR of the block's linear system (null with another solver).
TrueIMPESPre* cprOf(FlowTransportBlock& block) {
  auto* system = dynamic_cast<BlockLinearSystem*>(block.newton().linearSystem());
  auto* gmres = system != nullptr ? dynamic_cast<BlkGMRESSolverMP*>(&system->iterativeSolver()) : nullptr;
  return gmres != nullptr ? dynamic_cast<TrueIMPESPre*>(gmres->preconditioner()) : nullptr;
}

// At every accepted step: the time, P1's oil rate, the step's Newton
// iterations, the stage's builds and refreshes so far, and the pressure
// matrix's non-zeros.
struct StepRecord {
  double time = 0.0;
  double oilRate = 0.0;
  int newtonIterations = 0;
  int builds = 0;
  int refreshes = 0;
  int nonZeros = 0;
};

class StageProbeBlock : public FlowTransportBlock {
 public:
  explicit StageProbeBlock(std::vector<StepRecord>& records)
      : FlowTransportBlock(test::processRunObjects()), m_records(records) {}
  void timeAdvanced(double t) override {
    FlowTransportBlock::timeAdvanced(t);
    StepRecord r;
    r.time = t;
    r.newtonIterations = Statistics::instance().newtonIteration;
    const Well& p1 = *wells()[0];
    for (std::int32_t i = 0; i < p1.numPerforations(); ++i)
      r.oilRate += p1.perforationComponentRates[static_cast<std::size_t>(i * p1.componentRateWidth + 1)].value();
    if (TrueIMPESPre* cpr = cprOf(*this)) {
      if (const auto* stage = dynamic_cast<const AMGPre*>(&cpr->firstStage())) {
        r.builds = stage->hierarchyBuilds();
        r.refreshes = stage->hierarchyRefreshes();
      }
      r.nonZeros = cpr->pressureMatrix().nonZeros;
    }
    m_records.push_back(r);
  }

 private:
  std::vector<StepRecord>& m_records;
};

class CprHierarchyDeckRunTest : public test::DeckRunTest {
 protected:
  std::vector<StepRecord> run(const std::string& solver) {
    std::vector<StepRecord> records;
    std::string log;
    simulator = test::prepareDeck(deck(solver), log,
                                  [&records](int) { return std::make_unique<StageProbeBlock>(records); });
    EXPECT_EQ(test::runCaptured(*simulator, log), 1) << log;
    EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 8.0);
    return records;
  }
};

// P2 shuts and P3 joins at day 3 (a new pressure pattern, in the linear
// system of the new schedule segment).
TEST_F(CprHierarchyDeckRunTest, KeptAcrossStepsBuiltWhenWellsChangeWithTheDirectSolversRates) {
  const std::vector<StepRecord> direct = run("SUPERLU");
  reset();
  const std::vector<StepRecord> cpr = run("GMRES_CPR0");
  EXPECT_EQ(Statistics::instance().stepsWasted, 0);
  ASSERT_GE(cpr.size(), 4u);
  ASSERT_EQ(cpr.size(), direct.size());
  // Every Newton iteration sets the stage up once: a build at a segment's
  // first (a new segment's system starts its own stage, counting from 0),
  // refreshes at the others unless the kept hierarchy degraded. Record 0 is
  // the start, before any solve.
  EXPECT_DOUBLE_EQ(cpr[0].time, 0.0);
  EXPECT_EQ(cpr[0].builds + cpr[0].refreshes, 0);
  int refreshes = 0;
  int totalBuilds = 0;
  bool wellsChanged = false;
  for (std::size_t k = 1; k < cpr.size(); ++k) {
    SCOPED_TRACE(k);
    const StepRecord &before = cpr[k - 1], &now = cpr[k];
    const bool newStage = now.builds + now.refreshes < before.builds + before.refreshes;
    const int builds = newStage ? now.builds : now.builds - before.builds;
    const int refreshed = newStage ? now.refreshes : now.refreshes - before.refreshes;
    if (newStage || k == 1) EXPECT_GE(builds, 1);
    EXPECT_EQ(builds + refreshed, now.newtonIterations);
    refreshes += refreshed;
    totalBuilds += builds;
    if (before.time < 3.0 + 1e-9 && now.time > 3.0 + 1e-9) {
      wellsChanged = true;
      EXPECT_GT(now.nonZeros, before.nonZeros);  // P3's row and couplings
    }
  }
  EXPECT_TRUE(wellsChanged);
  EXPECT_GT(refreshes, 0);
  EXPECT_LT(totalBuilds, static_cast<int>(cpr.size()) - 1);  // fewer builds than steps
  for (std::size_t k = 0; k < cpr.size(); ++k) {
    EXPECT_DOUBLE_EQ(cpr[k].time, direct[k].time) << k;
    EXPECT_NEAR(cpr[k].oilRate, direct[k].oilRate, 1e-6 * std::abs(direct[k].oilRate)) << k;
  }
}

}  // namespace
}  // namespace kova
