// The K-value flash: table stability of absent phases, the two solve stages
// (the second on the pair of present phases), the counters, and a
// two-phase split of constant K-values against Rachford-Rice.
#include "fluids/flash/KValueFlash.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/Statistics.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// Three phases: water 0, gas 1, oil 2 (order oil, gas, water); three
// components.
constexpr KValueFlashPhases kThreePhase{1, 2, 0};
// Both tables are ratios to the oil composition, x_gas = K_gas * x_oil and x_water = K_water *
// x_oil, so oil itself has the value 1.
const std::vector<double> kGasK = {3.0, 1.2, 0.1};
const std::vector<double> kWaterK = {0.1, 0.5, 3.0};

// The gas block comes first, then water, which follows the solve order with oil left out and not
// the phase indices: water's values start at K[3] although water is phase 0.
std::vector<double> kValues(const std::vector<double>& waterK) {
  std::vector<double> k = kGasK;
  k.insert(k.end(), waterK.begin(), waterK.end());
  return k;
}

// Rows: water, gas, oil.
std::vector<double> compositions() { return {0.1, 0.2, 0.7, 0.6, 0.3, 0.1, 0.2, 0.3, 0.5}; }

std::vector<ADScalar> feed(const std::vector<double>& z) {
  std::vector<ADScalar> out;
  for (const double v : z) out.emplace_back(v);
  return out;
}

// A phase-fraction solver that answers from a script and records its calls.
class ScriptedSolver : public MultiphaseFlashSolver {
 public:
  // An empty nu leaves the caller's fractions as they are, so a script can report success or
  // failure without changing which phases look present.
  struct Answer {
    bool ok;
    std::vector<double> nu;  // written when not empty
  };
  struct Call {
    int np;
    std::vector<int> order;
    std::vector<double> K;
    bool bounded;
  };
  ScriptedSolver(std::vector<Answer> script) : MultiphaseFlashSolver(3, 3, {1, 2, 3}), m_script(std::move(script)) {}
  bool phaseFractions(int np, const double*, const int* order, double, int, const double* K, double* nu, double*,
                      bool bounded) override {
    // Copies what the raw pointers refer to, so that the record does not depend on the caller's
    // buffers. Of K it keeps three entries: the gas block of a three-phase call, or the whole K of
    // a pair.
    calls.push_back({np, std::vector<int>(order, order + np), std::vector<double>(K, K + 3), bounded});
    // The call is already recorded, so its answer sits at size - 1. A call beyond the script makes
    // at() throw, which fails the test.
    const Answer& a = m_script.at(calls.size() - 1);
    for (std::size_t j = 0; j < a.nu.size(); ++j) nu[j] = a.nu[j];
    return a.ok;
  }
  std::vector<Call> calls;

 private:
  std::vector<Answer> m_script;
};

struct FlashRun {
  std::int32_t result = 0;
  std::int32_t status = 0;
  std::vector<double> nu;
  std::vector<double> x = compositions();
};

// With status 5 (gas and oil, 2 + 4 - 1) known on entry, the call tests the absent water against
// the oil by its K-values and leaves the fractions of the present phases alone.
TEST(KValueFlashTest, TableStabilityAddsAnAppearingPhaseWithoutASolve) {
  struct Case {
    const char* name;
    std::vector<double> waterK;
    std::int32_t mode;
    std::int32_t statusIn;
    std::int32_t status;   // expected
    bool waterAppears;
    std::int32_t flashes, reflashes;
  };
  // x_oil . K_w = 0.02 + 0.15 + 1.5 = 1.67 > 1 with the first K_w; 0.67 with the second.
  const Case cases[] = {
      {"water appears", kWaterK, 0, 5, 6, true, 1, 0},
      {"water stays out", {0.1, 0.5, 1.0}, 0, 5, 5, false, 1, 0},
      {"mode 98 still an ordinary call", kWaterK, 98, 5, 6, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatisticsCounters stats;
    KValueFlash flash(3, 3, nullptr, stats, kThreePhase);
    std::vector<double> K = kValues(c.waterK);
    const std::vector<ADScalar> z = feed({0.3, 0.3, 0.4});
    FlashRun r;
    r.nu = {0.0, 0.4, 0.6};
    r.status = c.statusIn;
    double refP = 7.0, iterations = -3.0;
    r.result = flash.flashAD(100.0, 350.0, z.data(), 1e-8, 1e-10, r.nu, r.x, r.status, refP, K.data(), iterations,
                             c.mode);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.status, c.status);
    // No solve: the present fractions are the caller's.
    EXPECT_DOUBLE_EQ(r.nu[1], 0.4);
    EXPECT_DOUBLE_EQ(r.nu[2], 0.6);
    // An appearing phase starts at 1e-6 and the others are not rescaled, so the fractions then sum
    // to 1.000001.
    EXPECT_DOUBLE_EQ(r.nu[0], c.waterAppears ? 1e-6 : 0.0);
    const std::vector<double> x0 = compositions();
    for (int i = 0; i < 3; ++i) {
      // The new water row is the trial x_oil * K_w divided by its sum; its last component is 0.5 *
      // 3.0 / 1.67 = 0.898. When water stays out, its old row is kept.
      const double expected = c.waterAppears ? x0[6 + i] * K[3 + i] / 1.67 : x0[i];
      EXPECT_NEAR(r.x[i], expected, 1e-15) << i;
      EXPECT_EQ(r.x[3 + i], x0[3 + i]);
      EXPECT_EQ(r.x[6 + i], x0[6 + i]);
    }
    EXPECT_EQ(stats.flashCounterA, c.flashes);
    EXPECT_EQ(stats.flashCounterB, c.reflashes);
    EXPECT_EQ(refP, 7.0);  // neither written
    EXPECT_EQ(iterations, -3.0);
  }
}

// The trial comes from the oil when oil is present, and otherwise from the present gas or water.
// It is x_source * K_target / K_source with K = 1 for oil: water from gas gives 0.1 * 3.0 / 0.1 =
// 3 for the last component.
TEST(KValueFlashTest, SourcePhaseOfTheTrialComposition) {
  StatisticsCounters stats;
  KValueFlash flash(3, 3, nullptr, stats, kThreePhase);
  const std::vector<double> K = kValues(kWaterK);
  const std::vector<double> x = compositions();
  std::vector<double> trial;
  double sum = 0.0;
  struct Case {
    const char* name;
    std::int32_t phase;
    std::vector<double> nu;
    std::vector<double> trial;  // expected
  };
  const Case cases[] = {
      {"gas from oil", 1, {0.5, 0.0, 0.5}, {0.2 * 3.0, 0.3 * 1.2, 0.5 * 0.1}},
      {"water from oil", 0, {0.0, 0.5, 0.5}, {0.2 * 0.1, 0.3 * 0.5, 0.5 * 3.0}},
      {"oil from gas", 2, {0.5, 0.5, 0.0}, {0.6 / 3.0, 0.3 / 1.2, 0.1 / 0.1}},
      {"oil from water", 2, {1.0, 0.0, 0.0}, {0.1 / 0.1, 0.2 / 0.5, 0.7 / 3.0}},
      {"water from gas", 0, {0.0, 1.0, 0.0}, {0.6 * 0.1 / 3.0, 0.3 * 0.5 / 1.2, 0.1 * 3.0 / 0.1}},
      {"gas from water", 1, {1.0, 0.0, 0.0}, {0.1 * 3.0 / 0.1, 0.2 * 1.2 / 0.5, 0.7 * 0.1 / 3.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool stable = flash.isStableAgainstPhase(c.phase, c.nu, K.data(), x, trial, sum);
    double expectedSum = 0.0;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(trial[i], c.trial[i], 1e-14) << i;
      expectedSum += c.trial[i];
    }
    EXPECT_NEAR(sum, expectedSum, 1e-14);
    // All six sums exceed 1, the closest being gas from oil with 0.6 + 0.36 + 0.05 = 1.01, so the
    // stable answers are checked after the loop.
    EXPECT_EQ(stable, !(expectedSum > 1.0));
  }
  // No phase to derive oil from: stable; a NaN sum is stable too.
  EXPECT_TRUE(flash.isStableAgainstPhase(2, {0.0, 0.0, 0.0}, K.data(), x, trial, sum));
  const std::vector<double> nanK = {NAN, NAN, NAN, NAN, NAN, NAN};
  EXPECT_TRUE(flash.isStableAgainstPhase(0, {0.0, 0.5, 0.5}, nanK.data(), x, trial, sum));
  // Index 5 is none of the three phases; the call is expected to end the process with exit code 1
  // and this message.
  KOVA_EXPECT_EXIT(flash.isStableAgainstPhase(5, {0.0, 0.5, 0.0}, K.data(), x, trial, sum), 1,
                   "Bug in Kvalues stability");
}

// Stage 1 solves for all three phases with bounds and, if that fails, once more without. When such
// a retry leaves exactly two phases, stage 2 solves that pair, again without bounds. The scripts
// supply the outcome of each call and so fix the path taken: two failures in stage 1, or one in
// stage 2, end with result and status -1.
TEST(KValueFlashTest, StagesAndThePairOfPresentPhases) {
  using Answer = ScriptedSolver::Answer;
  struct Case {
    const char* name;
    std::int32_t mode;
    std::vector<Answer> script;
    std::int32_t result, status;
    // The first phase of the pair is the reference: its row is the denominator of the K-values, so
    // {2, 1} divides gas by oil.
    std::vector<int> pair;  // stage-2 order; empty: no stage 2
    int numerator, denominator;  // rows of the stage-2 K-values
  };
  const Case cases[] = {
      {"bounded solve succeeds: no stage 2", 99, {{true, {0.0, 0.5, 0.5}}}, 0, 5, {}, 0, 0},
      {"gas and oil after the retry", 99, {{false, {}}, {true, {0.0, 0.5, 0.5}}, {true, {0.0, 0.4, 0.6}}}, 0, 5,
       {2, 1}, 1, 2},
      {"gas and water", 99, {{false, {}}, {true, {0.5, 0.5, 0.0}}, {true, {}}}, 0, 2, {0, 1}, 1, 0},
      {"oil and water", 99, {{false, {}}, {true, {0.5, 0.0, 0.5}}, {true, {}}}, 0, 4, {2, 0}, 0, 2},
      {"all three after the retry", 99, {{false, {}}, {true, {0.2, 0.3, 0.5}}}, 0, 6, {}, 0, 0},
      {"one phase after the retry", 99, {{false, {}}, {true, {0.0, 1.0, 0.0}}}, 0, 1, {}, 0, 0},
      {"unknown status on an ordinary call", 0, {{false, {}}, {true, {0.0, 0.5, 0.5}}, {true, {}}}, 0, 5, {2, 1}, 1,
       2},
      {"stage 1 fails twice", 99, {{false, {}}, {false, {}}}, -1, -1, {}, 0, 0},
      {"stage 2 fails", 99, {{false, {}}, {true, {0.0, 0.5, 0.5}}, {false, {}}}, -1, -1, {2, 1}, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatisticsCounters stats;
    KValueFlash flash(3, 3, nullptr, stats, kThreePhase);
    auto scripted = std::make_unique<ScriptedSolver>(c.script);
    // Taken before the move, because the flash owns the solver afterwards; moving the unique_ptr
    // does not relocate the object, so the record stays readable while the flash keeps it.
    ScriptedSolver& solver = *scripted;
    flash.setSolver(std::move(scripted));
    std::vector<double> K = kValues(kWaterK);
    const std::vector<ADScalar> z = feed({0.3, 0.3, 0.4});
    FlashRun r;
    r.nu = {0.0, 0.4, 0.6};
    // The ordinary call reaches the solver with status -1, phases unknown; the mode 99 rows come
    // in with status 5 and are solved all the same.
    r.status = c.mode == 0 ? -1 : 5;
    double refP = 0.0, iterations = 0.0;
    r.result = flash.flashAD(100.0, 350.0, z.data(), 1e-8, 1e-10, r.nu, r.x, r.status, refP, K.data(), iterations,
                             c.mode);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.status, c.status);
    const std::size_t expectedCalls = c.script.size();
    ASSERT_EQ(solver.calls.size(), expectedCalls);
    EXPECT_TRUE(solver.calls[0].bounded);
    EXPECT_EQ(solver.calls[0].order, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(solver.calls[0].K, std::vector<double>(K.begin(), K.begin() + 3));
    if (expectedCalls >= 2) EXPECT_FALSE(solver.calls[1].bounded);
    if (!c.pair.empty()) {
      const ScriptedSolver::Call& pair = solver.calls[2];
      EXPECT_EQ(pair.np, 2);
      EXPECT_EQ(pair.order, c.pair);
      EXPECT_FALSE(pair.bounded);
      const std::vector<double> x0 = compositions();
      // The pair's K-values come from the caller's compositions, not from the tables: gas over oil
      // gives 0.6 / 0.2 = 3, 0.3 / 0.3 = 1 and 0.1 / 0.5 = 0.2, where the gas table has 3.0, 1.2
      // and 0.1.
      for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(pair.K[i], x0[c.numerator * 3 + i] / x0[c.denominator * 3 + i]) << i;
    }
    if (c.status == 1) {  // a lone gas phase holds the normalised feed
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.x[i], 0.0);
        EXPECT_DOUBLE_EQ(r.x[3 + i], flash.feed()[i]);
        EXPECT_EQ(r.x[6 + i], 0.0);
      }
    }
    // Failed solves are counted as well, mode 0 as a flash and mode 99 as a re-flash.
    EXPECT_EQ(stats.flashCounterA, c.mode == 0 ? 1 : 0);
    EXPECT_EQ(stats.flashCounterB, c.mode == 0 ? 0 : 1);
  }
}

TEST(KValueFlashTest, SplitsAndBalancesWithTheSolver) {
  // Two phases (gas 0, oil 1), constant K = (2.5, 0.8, 0.1), z = (0.5, 0.3,
  // 0.2): Rachford-Rice gives V = 0.5368070111, 0.5368058376 for the feed
  // shifted by 1e-6.
  {
    StatisticsCounters stats;
    KValueFlash flash(3, 2, nullptr, stats, KValueFlashPhases{0, 1, -1});
    EXPECT_EQ(flash.phaseOrder(), (std::vector<std::int32_t>{1, 0}));
    std::vector<double> K = {2.5, 0.8, 0.1};
    const std::vector<ADScalar> z = feed({0.5, 0.3, 0.2});
    std::vector<double> nu = {0.0, 0.0}, x(6, 0.0);
    // Status 2 (1 + 2 - 1) already names both phases, and this ordinary call does run the solver,
    // from fractions of zero.
    std::int32_t status = 2;
    double refP = 0.0, iterations = 0.0;
    ASSERT_EQ(flash.flashAD(100.0, 350.0, z.data(), 1e-8, 1e-10, nu, x, status, refP, K.data(), iterations, 0), 0);
    EXPECT_EQ(status, 2);
    // The tight tolerance tells the shifted feed from the plain one, whose answer lies 1.2e-6
    // away; the looser check below spans that distance.
    EXPECT_NEAR(nu[0], 0.5368058376, 1e-8);
    EXPECT_NEAR(nu[0], 0.5368070111, 2e-6);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(x[i], K[i] * x[3 + i], 1e-12);
      EXPECT_NEAR(nu[0] * x[i] + nu[1] * x[3 + i], flash.feed()[i], 1e-9);
    }
  }
  // Three phases, re-flash: the bounded solve from the given fractions
  // balances every component.
  {
    StatisticsCounters stats;
    KValueFlash flash(3, 3, nullptr, stats, kThreePhase);
    std::vector<double> K = kValues(kWaterK);
    const std::vector<ADScalar> z = feed({0.3, 0.3, 0.4});
    std::vector<double> nu = {0.2, 0.3, 0.5}, x = compositions();
    std::int32_t status = 6;
    double refP = 0.0, iterations = 0.0;
    ASSERT_EQ(flash.flashAD(100.0, 350.0, z.data(), 1e-8, 1e-10, nu, x, status, refP, K.data(), iterations, 99), 0);
    EXPECT_EQ(stats.flashCounterB, 1);
    EXPECT_EQ(stats.flashCounterA, 0);
    // Which phases survive is left open, as long as the fractions sum to 1 and the balance holds.
    EXPECT_GE(status, 0);
    EXPECT_NEAR(nu[0] + nu[1] + nu[2], 1.0, 1e-12);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(nu[0] * x[i] + nu[1] * x[3 + i] + nu[2] * x[6 + i], flash.feed()[i], 1e-9) << i;
  }
}

TEST(KValueFlashTest, PlainFlashAndLabellingDoNothing) {
  StatisticsCounters stats;
  KValueFlash flash(3, 3, nullptr, stats, kThreePhase);
  std::vector<double> nu = {0.1, 0.2, 0.7}, x = compositions();
  std::int32_t status = 6;
  double refP = 1.0, iterations = 2.0;
  const std::vector<double> K = kValues(kWaterK);
  EXPECT_EQ(flash.flash(100.0, 350.0, {0.3, 0.3, 0.4}, 1e-8, 1e-10, nu, x, status, refP, nullptr, iterations, 0), 0);
  const std::vector<ADScalar> z = feed({0.3, 0.3, 0.4});
  // Answers 0 and not the status 6 passed in; both calls accept null K-values.
  EXPECT_EQ(flash.flashStatus(100.0, 350.0, z.data(), 1e-8, 1e-10, nu, x, status, refP, nullptr, iterations, 0), 0);
  EXPECT_EQ(nu, (std::vector<double>{0.1, 0.2, 0.7}));
  EXPECT_EQ(x, compositions());
  EXPECT_EQ(status, 6);
  EXPECT_EQ(flash.isLiquidAD(100.0, 350.0, z.data()), -1);
  EXPECT_EQ(flash.isLiquid(350.0, {0.3, 0.3, 0.4}), -1);
  EXPECT_EQ(stats.flashCounterA + stats.flashCounterB, 0);
  EXPECT_EQ(flash.eosData(), nullptr);
  EXPECT_EQ(flash.eosModelIndex(), -1);
  EXPECT_EQ(flash.propertyModelIndex(), -1);
}

}  // namespace
}  // namespace kova
