// A failed Newton solve reaches the time-step loop as a value: the block's
// step report names the kind of failure, and the loop logs its description
// before it cuts the step. The failures are forced through the Newton
// solver's test hooks on a three-cell deck run: a linear solve that reports
// its iteration limit, a Newton loop whose residual never passes the test
// (iteration limit), and one whose residual stalls (stationary limit). Each
// is forced on the first attempt only, so the run cuts once and goes on.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/Statistics.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "support/DeckRun.hpp"
#include "support/ThreeCellDeck.hpp"

namespace kova {
namespace {

const std::string kDeck = test::threeCellWaterflood("2");

// A block whose Newton solver runs the given hooks.
class HookedBlock : public FlowTransportBlock {
 public:
  explicit HookedBlock(NewtonTestHooks hooks) : FlowTransportBlock(kova::test::processRunObjects()), m_hooks(std::move(hooks)) {}
  void setup(int index) override {
    FlowTransportBlock::setup(index);
    newton().setTestHooks(m_hooks);
  }

 private:
  NewtonTestHooks m_hooks;
};

class StepFailureRunTest : public test::DeckRunTest {
 protected:
  std::string run(NewtonTestHooks hooks) {
    std::string setup, log;
    simulator = test::prepareDeck(kDeck, setup, [&](int) { return std::make_unique<HookedBlock>(hooks); });
    EXPECT_EQ(test::runCaptured(*simulator, log), 1) << setup << log;
    return log;
  }
};

TEST_F(StepFailureRunTest, TheTimeStepLoopLogsTheFailureItCuts) {
  struct Case {
    const char* name;
    StepFailure::Kind kind;
    const char* description;  // the start of the logged line
  };
  const Case cases[] = {
      {"linear solve at its iteration limit", StepFailure::Kind::LinearSolve,
       "Step failed at Newton iteration 1: linear solve failed (iteration limit reached after "},
      {"residual never converges", StepFailure::Kind::NotConverged,
       "Step failed at Newton iteration 12: conservation residual not converged in cell "},
      {"residual stalls", StepFailure::Kind::Stationary,
       "Step failed at Newton iteration 3: conservation residual stationary in cell "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Only the first attempt fails: the forcing stops at the first test of
    // the retry, which starts with the iteration counter at 0 again.
    auto forcing = std::make_shared<bool>(true);
    auto tests = std::make_shared<int>(0);
    NewtonTestHooks hooks;
    if (c.kind == StepFailure::Kind::LinearSolve) {
      hooks.linearSolve = [forcing](LinearSolveResult& r) {
        if (!*forcing) return;
        *forcing = false;
        r.status = LinearSolveResult::Status::MaxIterations;
      };
    } else {
      const int code = c.kind == StepFailure::Kind::NotConverged ? NOT_CONVERGED : STATIONARY;
      hooks.convergenceTest = [forcing, tests, code](ConvergenceResult& r) {
        if (!*forcing) return;
        // The retry's first test follows the failed attempt's last one.
        if (++*tests > 1 && Statistics::instance().newtonIteration == 0) {
          *forcing = false;
          return;
        }
        r.code = code;
      };
    }
    const std::string log = run(hooks);
    const std::size_t described = log.find(c.description);
    ASSERT_NE(described, std::string::npos) << log;
    const std::size_t cut = log.find("Not converged! Cut time step = ", described);
    ASSERT_NE(cut, std::string::npos) << log;
    // The description is the line right before the cut's message.
    EXPECT_EQ(log.find("Step failed", described + 1), std::string::npos) << log;
    EXPECT_EQ(log.find('\n', described), log.rfind('\n', cut - 2)) << log;
    EXPECT_EQ(Statistics::instance().stepsWasted, 1);
  }
}

}  // namespace
}  // namespace kova
