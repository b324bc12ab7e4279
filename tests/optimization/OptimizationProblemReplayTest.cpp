// Replaying the stored steps of a forward run: every step put back from the
// results file (latest first, then in order, so that the input region moves
// back and forth) assembles a residual within the Newton tolerance with each
// well on the control it had; the seeded controls show up as derivatives of
// the residual that equal finite differences of the control values; cleared
// seeds leave no derivative behind.
#include <gtest/gtest.h>

#include <algorithm>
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

// Each load of a stored state starts from the initial state: put back from
// the copy the first load of the input region kept, or set up again at every
// load, the replayed steps (latest first, then in order, so that the input
// region moves back and forth) assemble the same residual and Jacobian and
// leave the same unknowns and statuses, bit for bit.
TEST_F(OptimizationProblemReplayTest, LoadsFromTheKeptInitialStateReplayAsLoadsThatSetItUpAgain) {
  struct Replayed {
    std::vector<tanglo::ADScalar> residual;
    std::vector<double> normalisers;
    std::vector<std::vector<tanglo::ADScalar>> levels;
    std::vector<std::vector<int>> statuses;
  };
  std::vector<std::int32_t> order;
  for (std::int32_t k = n - 1; k >= 0; --k) order.push_back(k);
  for (std::int32_t k = 0; k < n; ++k) order.push_back(k);
  const auto replay = [&](bool reuse) {
    block->reuseInitialState = reuse;
    std::vector<Replayed> out;
    for (const std::int32_t k : order) {
      Replayed r;
      const tanglo::ADVector& residual = problem->restoreTimeStep(k);
      r.residual.assign(residual.begin(), residual.end());
      r.normalisers = block->newton().normalisers();
      for (const tanglo::ADLevel& level : block->unknowns.levels) {
        r.levels.emplace_back(level.values.begin(), level.values.end());
        r.statuses.emplace_back(level.statuses.data(), level.statuses.data() + level.statuses.size());
      }
      problem->clearControlSeeds();
      out.push_back(std::move(r));
    }
    return out;
  };
  const std::vector<Replayed> fresh = replay(false);
  const std::vector<Replayed> kept = replay(true);
  ASSERT_EQ(kept.size(), fresh.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE("replay " + std::to_string(i) + ", time step " + std::to_string(order[i]));
    expectSameAD(kept[i].residual, fresh[i].residual, "residual");
    EXPECT_EQ(kept[i].normalisers, fresh[i].normalisers);
    ASSERT_EQ(kept[i].levels.size(), fresh[i].levels.size());
    for (std::size_t l = 0; l < fresh[i].levels.size(); ++l)
      expectSameAD(kept[i].levels[l], fresh[i].levels[l], "level " + std::to_string(l));
    EXPECT_EQ(kept[i].statuses, fresh[i].statuses);
  }
  // The replays moved the state: the residuals differ from step to step.
  EXPECT_NE(kept.front().residual.front().value(), kept[order.size() / 2].residual.front().value());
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
