// The bookkeeping of the damping and MPE schemes: the stop tests after each
// short run, the pass totals against the budgets and the gradient cut-offs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "optimization/OptimizationRun.hpp"
#include "optimization/Regularization.hpp"

namespace kova {
namespace {

class RunSchemesTest : public ::testing::Test {
 protected:
  void SetUp() override { Regularization::instance().reset(); }
  void TearDown() override { Regularization::instance().reset(); }
};

// The budget estimate first, then an undamped factor, then the normalized
// objective against the bound; a NaN objective never continues.
TEST_F(RunSchemesTest, DampingLoopStopsForBudgetUndampedFactorOrBound) {
  Regularization& r = Regularization::instance();
  r.dampingFrequency = 10;
  r.maxDampingSimulations = 40;
  const double bound = 1.0 + 5.0 * std::sqrt(2.0 / 50.0);  // 2
  using S = OptimizationRun::DampingStop;
  struct Case {
    std::int32_t runs, simulations;
    double factor, normalized;
    S::Reason reason;
    std::int32_t estimate;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : std::vector<Case>{{1, 12, 0.5, 3.0, S::Continue, 15},  // ceil(2.5) + 12
                                        {2, 36, 0.5, 3.0, S::Budget, 41},  // ceil(5) + 36 > 40
                                        {2, 35, 0.5, 3.0, S::Continue, 40},
                                        {2, 30, 1.0, 3.0, S::Undamped, 35},
                                        {1, 12, 0.5, 2.0, S::Bound, 15},
                                        {1, 12, 0.5, nan, S::Bound, 15}}) {
    SCOPED_TRACE(c.runs * 100 + c.simulations);
    r.dampingFactor = c.factor;
    r.normalizedObjective = c.normalized;
    const S stop = OptimizationRun::dampingDecision(c.runs, c.simulations, bound);
    EXPECT_EQ(stop.reason, c.reason);
    EXPECT_EQ(stop.estimate, c.estimate);
  }
  // Without measurements the bound is infinite: only the budget or the
  // factor go on.
  r.dampingFactor = 0.5;
  r.normalizedObjective = 1e300;
  EXPECT_EQ(OptimizationRun::dampingDecision(1, 0, 1.0 + 5.0 * std::sqrt(2.0 / 0.0)).reason, S::Bound);
}

// Each pass counts its gradients and simulations less one; a pass whose
// first simulation failed counts nothing and stops the scheme, so the
// totals never shrink and the loop always ends.
TEST_F(RunSchemesTest, PassTotalsNeverShrinkAndAPassWithoutSimulationStops) {
  using B = OptimizationRun::SchemeBudget;
  B budget{10, 20};
  EXPECT_EQ(budget.afterPass(4, 6), B::kContinue);
  EXPECT_EQ(budget.gradientTotal, 3);
  EXPECT_EQ(budget.simulationTotal, 5);
  EXPECT_EQ(budget.afterPass(0, 0), B::kNoSimulation);
  EXPECT_EQ(budget.gradientTotal, 3);
  EXPECT_EQ(budget.simulationTotal, 5);
  EXPECT_EQ(budget.afterPass(8, 9), B::kGradientBudget);
  B simulations{100, 10};
  EXPECT_EQ(simulations.afterPass(2, 11), B::kSimulationBudget);
  EXPECT_EQ(simulations.simulationTotal, 10);
}

// Positive entries below gmax * cut and negative ones below gmin * cut in
// magnitude (a negative cut) are zeroed; the default cuts zero nothing.
TEST_F(RunSchemesTest, CutoffsZeroTheSmallEntriesOfEachSign) {
  std::vector<double> g = {10.0, 0.5, 2.0, -8.0, -1.0, -3.0, 0.0};
  std::vector<double> same = g;
  OptimizationRun::applyMpeCutoffs(same, 0.0, 0.0);
  EXPECT_EQ(same, g);
  OptimizationRun::applyMpeCutoffs(g, 0.1, -0.25);  // positives below 1, negatives below 2 in magnitude
  EXPECT_EQ(g, (std::vector<double>{10.0, 0.0, 2.0, -8.0, 0.0, -3.0, 0.0}));
  std::vector<double> positiveCut = {-8.0, -1.0};
  OptimizationRun::applyMpeCutoffs(positiveCut, 0.0, 0.5);
  EXPECT_EQ(positiveCut, (std::vector<double>{-8.0, -1.0})) << "a positive negative-cut zeroes nothing";
}

}  // namespace
}  // namespace kova
