// Replaying stored steps of a deck run: the flow-transport block captures
// its state at the end of every accepted step (unknowns, start of the step,
// the wells' records and controls, implicit levels); after the run each
// record is loaded back and linearized. The residual and its Jacobian must
// repeat Newton's last assembly of that step bit for bit, and the
// linearization must switch nothing (controls, statuses, implicit levels)
// and log nothing, where Newton's own control selection would switch.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "input/SimulationData.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "support/DeckRun.hpp"
#include "support/ThreeCellDeck.hpp"
#include "tanglo/DerivativeVector.hpp"
#include "wells/Facilities.hpp"
#include "wells/Well.hpp"

namespace kova {
namespace {

// Three unequal, anisotropic cells along X: P1 produces from cell 1 on ORAT
// 150 (BHP limit 100); I1 injects water into cell 3 on a rate of 120 (BHP
// limit 260). Report times after 0.5, 3, 5 and 7 days, so that the steps
// have lengths of their own.
const std::string kDeck = test::threeCellWaterflood("0.5 3 5 7");

// One accepted step: the block's record captured before the end-of-step
// bookkeeping, Newton's last residual (values and gradients) and
// normalisers, and the step length.
struct StoredStep {
  FlowTransportRecord record;
  std::vector<tanglo::ADScalar> residual;
  std::vector<double> normalisers;
  double dt = 0.0;
};

class RecordingBlock : public FlowTransportBlock {
 public:
  explicit RecordingBlock(std::vector<StoredStep>& steps) : FlowTransportBlock(kova::test::processRunObjects()), m_steps(steps) {}
  void timeAdvanced(double t) override {
    // Before the wells save their end-of-step records: the saved records are
    // still those the step started from.
    StoredStep s;
    s.record = captureState();
    const tanglo::ADVector& r = newton().residual();
    for (std::size_t i = 0; i < r.size(); ++i) s.residual.push_back(r[i]);
    s.normalisers = newton().normalisers();
    s.dt = SimulationClock::instance().dt;
    m_steps.push_back(std::move(s));
    FlowTransportBlock::timeAdvanced(t);
  }

 private:
  std::vector<StoredStep>& m_steps;
};

// Values and gradients equal bit for bit (same blocks, same slots).
void expectSameLinearization(const tanglo::ADVector& got, const StoredStep& want, const std::vector<double>& norms,
                             const std::string& where) {
  ASSERT_EQ(got.size(), want.residual.size()) << where;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].value(), want.residual[i].value()) << where << " row " << i;
    const tanglo::DerivativeVector& g = got[i].gradient();
    const tanglo::DerivativeVector& w = want.residual[i].gradient();
    ASSERT_EQ(g.size(), w.size()) << where << " row " << i;
    for (std::size_t e = 0; e < g.size(); ++e) {
      ASSERT_EQ(g[e].block, w[e].block) << where << " row " << i;
      for (std::size_t s = 0; s < 4; ++s)
        ASSERT_EQ(g[e].slots.p_data[s], w[e].slots.p_data[s]) << where << " row " << i << " block " << g[e].block;
    }
  }
  EXPECT_EQ(norms, want.normalisers) << where;
}

class StateReplayRunTest : public test::DeckRunTest {
 protected:
  void run() {
    std::string setup;
    simulator = test::prepareDeck(kDeck, setup, [this](int) { return std::make_unique<RecordingBlock>(steps); });
    ASSERT_EQ(test::runCaptured(*simulator, log), 1) << setup << log;
    block = dynamic_cast<FlowTransportBlock*>(simulator->blocks().front().get());
    ASSERT_NE(block, nullptr);
  }
  const Well& well(const std::string& name) const {
    for (const auto& w : block->facilities().wells())
      if (w->name == name) return *w;
    ADD_FAILURE() << "no well " << name;
    return *block->facilities().wells().front();
  }

  std::vector<StoredStep> steps;
  FlowTransportBlock* block = nullptr;
  std::string log;
};

// Every step after the first, loaded back after the run (latest first, so
// that each load starts from another state): the residual and Jacobian of
// Newton's last assembly, bit for bit, twice in a row; statuses, controls and
// implicit levels as the record has them; not a line logged by the
// linearization. (The first step started from the wells' set-up state, of
// which the wells keep no saved record.)
TEST_F(StateReplayRunTest, LinearizeAtALoadedRecordRepeatsNewtonsLastAssembly) {
  run();
  ASSERT_GE(steps.size(), 4u) << log;
  EXPECT_DOUBLE_EQ(steps[0].dt, 0.5);
  EXPECT_NE(steps[1].dt, steps.back().dt);
  // The steps moved the state: pressures differ from step to step.
  EXPECT_NE(steps[1].record.unknowns[0].values[0], steps.back().record.unknowns[0].values[0]);
  for (std::size_t n = steps.size(); n-- > 1;) {
    const StoredStep& s = steps[n];
    const std::string where = "step " + std::to_string(n);
    block->loadState(s.record);
    Logger::instance().setConsoleVerbosity(4);
    testing::internal::CaptureStdout();
    const tanglo::ADVector& r = block->linearize(s.dt);
    const std::string logged = testing::internal::GetCapturedStdout();
    Logger::instance().setConsoleVerbosity(2);
    EXPECT_EQ(logged, "") << where;
    expectSameLinearization(r, s, block->newton().normalisers(), where);
    expectSameLinearization(block->linearize(s.dt), s, block->newton().normalisers(), where + " again");

    for (std::size_t l = 0; l < s.record.unknowns.size(); ++l) {
      const auto& saved = s.record.unknowns[l].statuses;
      EXPECT_EQ(block->statuses[l], std::vector<int>(saved.p_data, saved.p_data + saved.size()))
          << where << " level " << l;
    }
    const std::vector<std::int32_t> levels(block->implicitLevels().begin(), block->implicitLevels().end());
    EXPECT_EQ(levels, s.record.implicitLevels) << where;
    const auto& wells = block->facilities().wells();
    ASSERT_EQ(wells.size(), s.record.wells.size());
    for (std::size_t w = 0; w < wells.size(); ++w)
      EXPECT_EQ(wells[w]->state().activeControl, s.record.wells[w].vIntData.at(2)) << where << " well " << wells[w]->name;
  }
}

// P1's record asks for 20000 m3/day of oil, far beyond what its BHP limit of
// 100 bar lets it produce. Linearizing there keeps the rate control (and its
// row holds the impossible target); Newton's control selection, run on the
// same state, switches P1 away from it.
TEST_F(StateReplayRunTest, LinearizeSwitchesNoControlWhereControlSelectionWould) {
  run();
  ASSERT_GE(steps.size(), 2u) << log;
  FlowTransportRecord record = steps[1].record;
  std::size_t p1 = 0;
  while (p1 < block->facilities().wells().size() && block->facilities().wells()[p1]->name != "P1") ++p1;
  ASSERT_LT(p1, record.wells.size());
  WellState& state = record.wells[p1];
  const WellControl& active = state.controls.at(static_cast<std::size_t>(state.vIntData.at(2)));
  ASSERT_EQ(active.kind, ControlORAT);
  EXPECT_DOUBLE_EQ(active.rateValue().value(), 150.0);
  EXPECT_DOUBLE_EQ(active.bhpValue().value(), 100.0);
  state.controls[static_cast<std::size_t>(state.vIntData[2])].target = 20000.0;

  block->loadState(record);
  block->linearize(steps[1].dt);
  EXPECT_EQ(well("P1").currentControl().kind, ControlORAT);
  EXPECT_DOUBLE_EQ(well("P1").currentControl().rateValue().value(), 20000.0);
  block->linearize(steps[1].dt);
  EXPECT_EQ(well("P1").currentControl().kind, ControlORAT);

  block->selectWellControls();
  EXPECT_NE(well("P1").currentControl().kind, ControlORAT);
}

}  // namespace
}  // namespace kova
