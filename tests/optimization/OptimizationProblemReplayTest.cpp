// Replaying the stored steps of a forward run: every step put back from the
// results file (latest first, then in order, so that the input region moves
// back and forth) assembles a residual within the Newton tolerance with each
// well on the control it had; the seeded controls show up as derivatives of
// the residual that equal finite differences of the control values; cleared
// seeds leave no derivative behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/DeadOilTestFluid.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/ProductionControlDeck.hpp"
#include "optimization/ReplayResiduals.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeckRun.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/RunStateReset.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tanglo/DerivativeVector.hpp"
#include "wells/Facilities.hpp"
#include "wells/Well.hpp"

namespace kova {
namespace {

// Three unequal, anisotropic cells along X. I1 injects water into cell 1 on
// a rate (30, then 45; BHP limit 300), P1 produces from cell 3 on BHP (80,
// then 70). Report steps of 0.5 and 3 days in the first control step, 10
// days in the second (the run may cut them into more time steps). Wells in
// name order: I1, P1.
const std::string kReplayDeck = test::kDeadOilThreeCellGrid + test::deadOilFluid("250") + R"(WELSPECS
I1 IG 1 1 1000 /
P1 PG 3 1 1000 /
/
COMPDAT
I1 1 1 1 1 OPEN /
P1 3 1 1 1 OPEN /
/
WELLSTRE
I1 1 0 /
/
WCONINJE
I1 WATER OPEN RATE 30 * 300 /
/
WCONPROD
P1 OPEN BHP * * * * * 80 /
/
TSTEP
0.5 3 /
COMPDAT
I1 1 1 1 1 OPEN /
P1 3 1 1 1 OPEN /
/
WCONINJE
I1 WATER OPEN RATE 45 * 300 /
/
WCONPROD
P1 OPEN BHP * * * * * 70 /
/
TSTEP
10 /
END
)";

class OptimizationProblemReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetRunState();
    OptimizationSettings::instance().reset();
    Logger::instance().setConsoleVerbosity(0);
    Logger::instance().setFileVerbosity(0);
    SimulationData& d = SimulationData::instance();
    Keywords reader(Keywords::DeckText{kReplayDeck, "replay.txt"}, d);
    reader.parse();
    ModelAssembly(d).setup();
    OptimizationSettings& s = OptimizationSettings::instance();
    s.optimizationType = 1;
    test::addControlEntry(kControlWWIR, "I1", -100.0, -1.0);
    test::addControlEntry(kControlWBHP, "P1", 20.0, 200.0);
    simulator = std::make_unique<Simulator>(test::processRunObjects());
    // Mass balance on every accepted step, and Newton's last residual of
    // each step: what the replay must assemble again.
    simulator->setStepObserver([this, balance = test::MassBalanceCheck{}](const Simulator& sim, bool initial) mutable {
      balance(sim, initial);
      if (initial) return;
      const auto* b = dynamic_cast<const FlowTransportBlock*>(sim.blocks().front().get());
      ASSERT_NE(b, nullptr);
      const tanglo::ADVector& r = const_cast<FlowTransportBlock*>(b)->newton().residual();
      forward.push_back(test::residualValues(r));
    });
    problem = std::make_unique<OptimizationProblem>(*simulator, d);
    Logger::instance().setBaseName(folder.file("REPLAY"));
    s.varsFileName = Logger::instance().baseName() + ".vars.h5";
    ASSERT_EQ(problem->simulate(), 1);
    n = problem->numTimeSteps;
    ASSERT_GE(n, 3);
    ASSERT_EQ(forward.size(), static_cast<std::size_t>(n));
    EXPECT_NEAR(problem->stateTimes.back(), 13.5, 1e-9);
    // Both control steps have time steps, in order.
    const auto& regions = problem->timeStepControlSteps;
    ASSERT_EQ(regions.front(), 0);
    ASSERT_EQ(regions.back(), 1);
    ASSERT_TRUE(std::is_sorted(regions.begin(), regions.end()));
    ASSERT_EQ(problem->controls.size(), 2u);
    // Injection rates are negative.
    EXPECT_EQ(problem->controls[0].values, (std::vector<double>{-30.0, -45.0}));
    EXPECT_EQ(problem->controls[1].values, (std::vector<double>{80.0, 70.0}));
    block = &problem->flowBlock();
    ASSERT_EQ(wells().size(), 2u);
    ASSERT_EQ(wells()[0]->name, "I1");
    ASSERT_EQ(wells()[1]->name, "P1");
  }
  void TearDown() override {
    problem.reset();
    simulator.reset();
    OptimizationSettings::instance().reset();
    test::resetRunState();
  }
  const std::vector<std::shared_ptr<Well>>& wells() { return block->facilities().wells(); }

  test::ScratchFolder folder;
  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<OptimizationProblem> problem;
  FlowTransportBlock* block = nullptr;
  std::int32_t n = 0;
  std::vector<std::vector<double>> forward;  // Newton's last residual of every step
};

// Every stored step, latest first and then in order (the input region moves
// back to the first and forward again): the residual at the stored state is
// within the Newton tolerance, every well runs the control of its stored
// record, and the clock holds the step's start and length.
TEST_F(OptimizationProblemReplayTest, EveryReplayedStepHasAConvergedResidualAndTheStoredControls) {
  std::vector<std::int32_t> order;
  for (std::int32_t k = n - 1; k >= 0; --k) order.push_back(k);
  for (std::int32_t k = 0; k < n; ++k) order.push_back(k);
  for (const std::int32_t k : order) {
    SCOPED_TRACE("time step " + std::to_string(k));
    const tanglo::ADVector& r = problem->restoreTimeStep(k);
    const std::vector<double>& norms = block->newton().normalisers();
    ASSERT_EQ(norms.size(), r.size());
    ASSERT_GT(r.size(), 6u);
    const std::vector<double>& newton = forward.at(static_cast<std::size_t>(k));
    ASSERT_EQ(newton.size(), r.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (norms[i] > 1e-6) EXPECT_LT(std::abs(r[i].value() / norms[i]), 1e-4) << "row " << i;
      EXPECT_NEAR(r[i].value(), newton[i], 1e-10 * std::max(1.0, norms[i])) << "row " << i;
    }
    EXPECT_EQ(SimulationData::instance().currentRegion, problem->timeStepControlSteps[static_cast<std::size_t>(k)]);
    EXPECT_DOUBLE_EQ(simulator->clock().time, problem->stateTimes[static_cast<std::size_t>(k)]);
    EXPECT_DOUBLE_EQ(simulator->clock().dt, problem->timeStepSizes[static_cast<std::size_t>(k)]);
    const auto& stored = problem->storedStates[static_cast<std::size_t>(k) + 1];
    for (std::size_t w = 0; w < wells().size(); ++w)
      EXPECT_EQ(wells()[w]->state().activeControl, stored[w].vIntData.at(2)) << wells()[w]->name;
    // The region's values: I1's rate and P1's BHP of the step's control step.
    const std::size_t region = static_cast<std::size_t>(problem->timeStepControlSteps[static_cast<std::size_t>(k)]);
    EXPECT_NEAR(wells()[0]->currentControl().target.value(), problem->controls[0].values[region], 1e-12);
    EXPECT_EQ(wells()[1]->currentControl().kind, ControlBHP);
    EXPECT_NEAR(wells()[1]->currentControl().bhpLimit.value(), problem->controls[1].values[region], 1e-12);
    problem->clearControlSeeds();
  }
}

// The seeds take the numbers after the block's unknowns in control order;
// each control's derivatives of every residual row equal forward
// differences of its value (the control rows are linear in it); the
// activity bits mark the step's control step; cleared seeds leave no
// derivative in a new assembly.
TEST_F(OptimizationProblemReplayTest, SeedsAreControlDerivativesEqualToDifferencesAndClearLeavesNone) {
  for (const std::int32_t k : {n - 1, 0}) {
    SCOPED_TRACE("time step " + std::to_string(k));
    const tanglo::ADVector& replayed = problem->restoreTimeStep(k);
    const std::vector<double> base = test::residualValues(replayed);
    std::vector<tanglo::ADScalar> rows(replayed.begin(), replayed.end());
    const std::uint64_t first = block->unknowns.numberOfVariables();
    const std::size_t region = static_cast<std::size_t>(problem->timeStepControlSteps[static_cast<std::size_t>(k)]);
    for (std::size_t c = 0; c < problem->controls.size(); ++c) {
      const OptimizationControl& control = problem->controls[c];
      SCOPED_TRACE(control.name);
      ASSERT_TRUE(control.seeded);
      ASSERT_EQ(control.adIndex, static_cast<std::int64_t>(first + c));
      ASSERT_NE(control.seedTarget, nullptr);
      EXPECT_EQ(control.seedTarget->value(), control.values[region]);
      EXPECT_TRUE(control.activeInStep.at(region));
      EXPECT_TRUE(control.activeThroughStep.at(region));
      const double eps = 1e-6;
      const double h = problem->perturbControl(static_cast<std::int32_t>(c), eps);
      EXPECT_DOUBLE_EQ(h, eps * std::max(1.0, control.values[region]));
      EXPECT_EQ(control.seedTarget->value(), control.values[region]);
      const tanglo::ADVector& moved = block->newton().residual();
      double largest = 0.0;
      for (std::size_t i = 0; i < moved.size(); ++i) {
        const double fd = (moved[i].value() - base[i]) / h;
        const double ad = rows[i].derivative(static_cast<std::uint64_t>(control.adIndex));
        largest = std::max(largest, std::abs(ad));
        EXPECT_NEAR(ad, fd, 1e-5 * std::max(1.0, std::abs(ad))) << "row " << i;
      }
      // Each control drives its well's control row with unit weight (before scaling).
      EXPECT_GT(largest, 1e-3);
    }
    // An index past the list moves nothing.
    EXPECT_EQ(problem->perturbControl(7, 1e-6), 1.0);
    EXPECT_EQ(test::residualValues(block->newton().residual()), base);
    EXPECT_GT(test::largestControlDerivative(block->linearize(simulator->clock().dt), first), 0.0);

    problem->clearControlSeeds();
    for (const OptimizationControl& control : problem->controls) {
      EXPECT_EQ(control.seedTarget, nullptr);
      EXPECT_EQ(control.adIndex, -1);
    }
    const tanglo::ADVector& cleared = block->linearize(simulator->clock().dt);
    EXPECT_EQ(test::largestControlDerivative(cleared, first), 0.0);
    EXPECT_EQ(test::residualValues(cleared), base);
  }
}

// Values and gradients of two AD lists equal bit for bit.
void expectSameAD(const std::vector<tanglo::ADScalar>& got, const std::vector<tanglo::ADScalar>& want,
                  const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].value(), want[i].value()) << what << " entry " << i;
    const tanglo::DerivativeVector& g = got[i].gradient();
    const tanglo::DerivativeVector& w = want[i].gradient();
    ASSERT_EQ(g.size(), w.size()) << what << " entry " << i;
    for (std::size_t e = 0; e < g.size(); ++e) {
      ASSERT_EQ(g[e].block, w[e].block) << what << " entry " << i;
      for (std::size_t slot = 0; slot < 4; ++slot)
        ASSERT_EQ(g[e].slots.p_data[slot], w[e].slots.p_data[slot]) << what << " entry " << i;
    }
  }
}

// What one replayed step leaves: the residual, the normalisers, the unknowns
// and statuses of every level and the step start.
struct Replayed {
  std::vector<tanglo::ADScalar> residual;
  std::vector<double> normalisers;
  std::vector<std::vector<tanglo::ADScalar>> levels;
  std::vector<std::vector<int>> statuses;
  std::vector<std::vector<double>> startValues;
  std::vector<std::vector<int>> startStatuses;
};

// Replays the steps of `order` in turn and keeps what each leaves.
std::vector<Replayed> replaySteps(OptimizationProblem& problem, FlowTransportBlock& block,
                                  const std::vector<std::int32_t>& order) {
  std::vector<Replayed> out;
  for (const std::int32_t k : order) {
    Replayed r;
    const tanglo::ADVector& residual = problem.restoreTimeStep(k);
    r.residual.assign(residual.begin(), residual.end());
    r.normalisers = block.newton().normalisers();
    for (const tanglo::ADLevel& level : block.unknowns.levels) {
      r.levels.emplace_back(level.values.begin(), level.values.end());
      r.statuses.emplace_back(level.statuses.data(), level.statuses.data() + level.statuses.size());
    }
    for (std::size_t l = 0; l < block.unknowns.levels.size(); ++l) {
      const tanglo::LevelSnapshot& start = block.stepStart.at(l);
      const std::size_t cells = static_cast<std::size_t>(start.cells);
      const std::size_t values = cells * static_cast<std::size_t>(start.unknowns);
      // Of a cell row, the property entries (the level's rows may be wider:
      // the entries past the properties are work space no state defines).
      const std::size_t width = static_cast<std::size_t>(start.unknowns);
      const std::size_t kept =
          l == 0 ? std::min(width, static_cast<std::size_t>(CellPropertyLayout::instance().propertyCount)) : width;
      std::vector<double> startValues;
      for (std::size_t e = 0; e < values; ++e)
        if (e % width < kept) startValues.push_back(start.values.p_data[e]);
      r.startValues.push_back(std::move(startValues));
      r.startStatuses.emplace_back(start.statuses.p_data, start.statuses.p_data + cells);
    }
    problem.clearControlSeeds();
    out.push_back(std::move(r));
  }
  return out;
}

// Two replays of the same steps left the same, bit for bit (withStart: the
// step start too).
void expectSameReplays(const std::vector<Replayed>& got, const std::vector<Replayed>& want,
                       const std::vector<std::int32_t>& order, bool withStart) {
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(got.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE("replay " + std::to_string(i) + ", time step " + std::to_string(order[i]));
    expectSameAD(got[i].residual, want[i].residual, "residual");
    EXPECT_EQ(got[i].normalisers, want[i].normalisers);
    ASSERT_EQ(got[i].levels.size(), want[i].levels.size());
    for (std::size_t l = 0; l < want[i].levels.size(); ++l)
      expectSameAD(got[i].levels[l], want[i].levels[l], "level " + std::to_string(l));
    EXPECT_EQ(got[i].statuses, want[i].statuses);
    if (!withStart) continue;
    ASSERT_EQ(got[i].startValues.size(), want[i].startValues.size());
    for (std::size_t l = 0; l < want[i].startValues.size(); ++l) {
      ASSERT_EQ(got[i].startValues[l].size(), want[i].startValues[l].size());
      for (std::size_t e = 0; e < want[i].startValues[l].size(); ++e)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i].startValues[l][e]),
                  std::bit_cast<std::uint64_t>(want[i].startValues[l][e]))
            << "step start of level " << l << ", entry " << e;
    }
    EXPECT_EQ(got[i].startStatuses, want[i].startStatuses);
  }
  // The replays moved the state: the residuals and step starts differ from
  // step to step.
  EXPECT_NE(got.front().residual.front().value(), got[order.size() / 2].residual.front().value());
  if (withStart) EXPECT_NE(got.front().startValues, got[order.size() / 2].startValues);
}

// Each load of a stored state starts from the initial state: put back from
// the copy the first load of the input region kept, or set up again at every
// load, the replayed steps (latest first, then in order, so that the input
// region moves back and forth) assemble the same residual and Jacobian and
// leave the same unknowns and statuses, bit for bit.
TEST_F(OptimizationProblemReplayTest, LoadsFromTheKeptInitialStateReplayAsLoadsThatSetItUpAgain) {
  std::vector<std::int32_t> order;
  for (std::int32_t k = n - 1; k >= 0; --k) order.push_back(k);
  for (std::int32_t k = 0; k < n; ++k) order.push_back(k);
  problem->reuseStepStart = false;
  block->reuseInitialState = false;
  const std::vector<Replayed> fresh = replaySteps(*problem, *block, order);
  block->reuseInitialState = true;
  expectSameReplays(replaySteps(*problem, *block, order), fresh, order, false);
}

// Steps replayed in order take their start from the end the previous replay
// loaded; out of order, backwards, after a step of another input region and
// once a new forward run stored its steps they load it again. Every sequence
// leaves what loading every start gives, bit for bit.
TEST_F(OptimizationProblemReplayTest, InOrderReplaysStartFromTheEndThePreviousReplayLoaded) {
  std::vector<std::int32_t> order;
  for (std::int32_t k = 0; k < n; ++k) order.push_back(k);       // in order, across the region switch
  for (std::int32_t k = n - 1; k >= 0; --k) order.push_back(k);  // latest first: every start loaded
  order.insert(order.end(), {0, 1, n - 1, 1, 2, 3});              // a jump back, in order again
  problem->reuseStepStart = false;
  const std::vector<Replayed> loaded = replaySteps(*problem, *block, order);
  EXPECT_EQ(problem->reusedStepStarts, 0);
  problem->reuseStepStart = true;
  expectSameReplays(replaySteps(*problem, *block, order), loaded, order, true);
  // Reused: a step right after its predecessor within one input region,
  // when that predecessor was itself replayed in order (or is step 0): the
  // first pass but at its region switch, then 0 -> 1 and 2 -> 3 (not 1 -> 2:
  // step 1 came after step n - 1).
  const auto& regions = problem->timeStepControlSteps;
  const auto sameRegion = [&](std::size_t a, std::size_t b) { return regions.at(a) == regions.at(b) ? 1 : 0; };
  const std::int64_t inOrder = (n - 2) + sameRegion(0, 1) + sameRegion(2, 3);
  EXPECT_EQ(problem->reusedStepStarts, inOrder);
  // A new forward run at other producer pressures rewrites the stored
  // states: the end kept by the last replay (the start of step 1) is not used.
  problem->restoreTimeStep(0);
  problem->controls[1].values = {95.0, 60.0};
  ASSERT_EQ(problem->simulate(), 1);
  ASSERT_GE(problem->numTimeSteps, 3);
  block = &problem->flowBlock();  // a forward run builds its blocks anew
  const std::vector<std::int32_t> after{1, 2};
  const std::vector<Replayed> reused = replaySteps(*problem, *block, after);
  EXPECT_EQ(problem->reusedStepStarts, inOrder + 1);  // step 2 only
  problem->reuseStepStart = false;
  const std::vector<Replayed> again = replaySteps(*problem, *block, after);
  for (std::size_t i = 0; i < after.size(); ++i) {
    expectSameAD(reused[i].residual, again[i].residual, "residual after a new run");
    EXPECT_EQ(reused[i].startValues, again[i].startValues);
  }
}

// Time steps before the restart step seed nothing and leave the bits alone.
TEST_F(OptimizationProblemReplayTest, StepsBeforeTheRestartStepSeedNothing) {
  for (OptimizationControl& control : problem->controls) {
    control.activeInStep.assign(2, false);
    control.activeThroughStep.assign(2, true);
  }
  problem->restartTimeStep = n - 1;
  const tanglo::ADVector& r = problem->restoreTimeStep(0);
  EXPECT_EQ(test::largestControlDerivative(r, block->unknowns.numberOfVariables()), 0.0);
  for (const OptimizationControl& control : problem->controls) {
    EXPECT_FALSE(control.seeded);
    EXPECT_EQ(control.adIndex, -1);
    EXPECT_EQ(control.activeInStep, (std::vector<bool>{false, false}));
    EXPECT_EQ(control.activeThroughStep, (std::vector<bool>{true, true}));
  }
  problem->restoreTimeStep(n - 1);
  for (const OptimizationControl& control : problem->controls) {
    EXPECT_TRUE(control.seeded);
    EXPECT_EQ(control.activeInStep, (std::vector<bool>{false, true}));
    EXPECT_EQ(control.activeThroughStep, (std::vector<bool>{true, true}));
  }
  problem->clearControlSeeds();
}

}  // namespace
}  // namespace kova
