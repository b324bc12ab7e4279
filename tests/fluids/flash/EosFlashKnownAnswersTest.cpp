// Known answers of the stability test and the Newton flash with the
// Peng-Robinson equation of state: the oil of the fifth comparative solution
// project (C1 C3 C6 C10 C15 C20) at 160 F = 344.26 K.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fluids/flash/MultiphaseFlashSolver.hpp"
#include "fluids/flash/Spe5Fixture.hpp"
#include "fluids/flash/StabilityTest.hpp"
#include "formulations/AllocationCounter.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

constexpr int kGas = test::kSpe5Gas;
constexpr int kOil = test::kSpe5Oil;
constexpr double kTemperature = test::kSpe5Temperature;
const std::vector<double>& kFeed = test::kSpe5Feed;

struct Spe5 : test::EosFluid {
  Spe5() : test::EosFluid(test::spe5Fluid()) {}
};

TEST(EosFlashKnownAnswersTest, Spe5OilBubblesBetween157And157Point5Bar) {
  Spe5 f;
  ASSERT_EQ(f.eos.tc.size(), 6u);
  ASSERT_NEAR(f.eos.pc[0], 46.04, 0.01);
  ASSERT_DOUBLE_EQ(f.eos.bic[5 * 6 + 1], 0.005);
  const std::vector<ADScalar> feed(kFeed.begin(), kFeed.end());
  struct Case {
    double p;
    std::int32_t status;
    double tpd;  // checked when unstable
  };
  for (const Case& c : {Case{157.5, 1, 0.0}, Case{157.0, 2, -7.9e-4}, Case{140.0, 2, 0.0}, Case{200.0, 1, 0.0}}) {
    std::int32_t labelled = 0;
    StabilityTest test(6, f.fugacities, f.eos, [&](double, double, std::span<const ADScalar>) {
      ++labelled;
      return 1;
    });
    std::vector<double> K(6);
    test.wilsonKValues(c.p, kTemperature, K.data());
    std::int32_t status = 1;  // the oil alone
    double referencePressure = 0.0, iterations = 0.0;
    test.testStability(c.p, kTemperature, feed.data(), status, referencePressure, K.data(), iterations, {});
    EXPECT_EQ(status, c.status) << c.p;
    // Both ways a stationary point decides: a negative tpd splits, a
    // positive one (the vapour-like trial above the bubble point) keeps the
    // oil.
    EXPECT_DOUBLE_EQ(referencePressure, c.p);
    EXPECT_EQ(labelled, 0);
    if (c.status == 2) {
      EXPECT_LT(test.lastTpd(), -1e-5) << c.p;
      if (c.tpd != 0.0) {
        EXPECT_NEAR(test.lastTpd(), c.tpd, 0.05e-4) << c.p;
      }
    } else {
      EXPECT_GT(test.lastTpd(), 1e-5) << c.p;
    }
  }
}

// The status bisected between the two pressures above lands on the
// bubble point of the oil, 157.256 bar (2280.8 psia), once the trivial band
// |tpd| <= minTPD is narrowed (with the default 1e-5 the split ends about
// 0.003 bar below the bubble point).
TEST(EosFlashKnownAnswersTest, Spe5OilBubblePointFromTheStatus) {
  Spe5 f;
  const std::vector<ADScalar> feed(kFeed.begin(), kFeed.end());
  StabilityTest test(6, f.fugacities, f.eos, [](double, double, std::span<const ADScalar>) { return 1; });
  auto splits = [&](double p) {
    std::vector<double> K(6);
    test.wilsonKValues(p, kTemperature, K.data());
    std::int32_t status = 1;
    double referencePressure = 0.0, iterations = 0.0;
    StabilitySettings settings;
    settings.minTPD = 1e-12;
    settings.ssiTolerance = 1e-10;
    settings.eosTolerance = 1e-12;
    settings.eosMaxIterations = 2000;
    test.testStability(p, kTemperature, feed.data(), status, referencePressure, K.data(), iterations, settings);
    return status == 2;
  };
  double lo = 157.0, hi = 157.5;
  ASSERT_TRUE(splits(lo));
  ASSERT_FALSE(splits(hi));
  for (int it = 0; it < 30; ++it) {
    const double mid = 0.5 * (lo + hi);
    (splits(mid) ? lo : hi) = mid;
  }
  EXPECT_NEAR(lo, 157.256, 1e-3);
}

TEST(EosFlashKnownAnswersTest, Spe5OilSplitsAt1500Psia) {
  Spe5 f;
  const double p = 103.421;
  MultiphaseFlashSolver solver(6, 2, {kGas, kOil, 2});
  solver.setFugacityModel(&f.fugacities);
  std::vector<double> K(6);
  f.model.computeKValues(p, kTemperature, K);
  const int order[] = {kOil, kGas};
  std::vector<double> x(12, 0.0), nu(2, 0.0);
  int ss = 0, nw = 0;
  ASSERT_EQ(solver.flash(2, p, kTemperature, kFeed.data(), order, K.data(), x.data(), nu.data(), ss, nw, true, 1e-4,
                         1e-10, true, 100),
            0);
  EXPECT_GE(nw, 1);
  EXPECT_NEAR(nu[kGas], 0.216572, 1e-5);
  EXPECT_NEAR(x[0 + 6 * kOil], 0.368370, 1e-5);
  EXPECT_NEAR(x[0 + 6 * kGas], 0.976158, 1e-5);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(nu[kGas] * x[i] + nu[kOil] * x[i + 6], kFeed[static_cast<std::size_t>(i)], 1e-10) << i;
    EXPECT_NEAR(K[static_cast<std::size_t>(i)], x[i] / x[i + 6], 1e-12) << i;
  }
  // Compressibility factors of the two phases at the split.
  f.eos.setConditions(p, kTemperature);
  const std::vector<double> xOil(x.begin() + 6, x.end()), xGas(x.begin(), x.begin() + 6);
  ASSERT_EQ(f.model.solveEos(xOil, p, true), 0);
  EXPECT_NEAR(f.model.compressibility().value(), 0.70028, 1e-5);
  ASSERT_EQ(f.model.solveEos(xGas, p, false), 0);
  EXPECT_NEAR(f.model.compressibility().value(), 0.88727, 1e-5);
}

// A warm stability test, split and re-split from the split's K-values (both
// Newton stages, the phase fractions, the value and AD fugacities) allocate
// nothing: their work storage lives in the objects, sized by the component
// count (six and twelve components).
TEST(EosFlashKnownAnswersTest, WarmStabilityAndSplitAllocateNothing) {
  struct Case {
    EosData (*fluid)();
    const std::vector<double>* feed;
    double p;  // two phases
  };
  for (const Case& c : {Case{test::spe5Fluid, &test::kSpe5Feed, 140.0},
                        Case{test::twelveComponentFluid, &test::kTwelveFeed, 150.0}}) {
    test::EosFluid f(c.fluid());
    const int nc = static_cast<int>(c.feed->size());
    SCOPED_TRACE(nc);
    const std::vector<ADScalar> feed(c.feed->begin(), c.feed->end());
    StabilityTest test(nc, f.fugacities, f.eos, [](double, double, std::span<const ADScalar>) { return 1; });
    MultiphaseFlashSolver solver(nc, 2, {kGas, kOil, 2});
    solver.setFugacityModel(&f.fugacities);
    const int order[] = {kOil, kGas};
    std::vector<double> K(c.feed->size()), x(2 * c.feed->size()), nu(2);
    std::int32_t status = 1;
    int ss = 0, nw = 0, splitResult = -9, resplitResult = -9;
    const auto evaluate = [&] {
      test.wilsonKValues(c.p, kTemperature, K.data());
      status = 1;
      double referencePressure = 0.0, iterations = 0.0;
      test.testStability(c.p, kTemperature, feed.data(), status, referencePressure, K.data(), iterations, {});
      splitResult = solver.flash(2, c.p, kTemperature, c.feed->data(), order, K.data(), x.data(), nu.data(), ss, nw,
                                 true, 1e-4, 1e-10, true, 100);
      resplitResult = solver.flash(2, c.p - 1.0, kTemperature, c.feed->data(), order, K.data(), x.data(),
                                   nu.data(), ss, nw, true, 1e-4, 1e-10, false, 100);
    };
    evaluate();
    const long before = test::allocationCount.load();
    evaluate();
    EXPECT_EQ(test::allocationCount.load() - before, 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(splitResult, 0);
    EXPECT_EQ(resplitResult, 0);
    EXPECT_GE(nw, 1);
    EXPECT_GT(nu[kGas], 0.0);
    EXPECT_GT(nu[kOil], 0.0);
  }
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// The twelve-component oil split along a pressure march, each split from the
// K-values of the one before, as a tabulation marching up in pressure and a
// cell re-split 1 bar lower start it: the Newton flash converges (its
// Jacobian is regular, though elimination without row exchanges meets a zero
// pivot at 60 bar and at 150 bar), the fugacities of every
// component agree and the phases balance the feed.
TEST(EosFlashKnownAnswersTest, TwelveComponentOilSplitsAlongAPressureMarch) {
  test::EosFluid f(test::twelveComponentFluid());
  const std::vector<double>& feed = test::kTwelveFeed;
  const std::size_t nc = feed.size();
  ASSERT_EQ(nc, 12u);
  StabilityTest stability(12, f.fugacities, f.eos, [](double, double, std::span<const ADScalar>) { return 1; });
  MultiphaseFlashSolver solver(12, 2, {kGas, kOil, 2});
  solver.setFugacityModel(&f.fugacities);
  const int order[] = {kOil, kGas};
  std::vector<double> K(nc), x(2 * nc), nu(2), fg(nc), fo(nc);
  stability.wilsonKValues(50.0, kTemperature, K.data());
  for (const double p : {50.0, 60.0, 70.0, 80.0, 151.0, 150.0}) {
    SCOPED_TRACE(p);
    int ss = 0, newton = 0;
    ASSERT_EQ(solver.flash(2, p, kTemperature, feed.data(), order, K.data(), x.data(), nu.data(), ss, newton, true,
                           1e-3, 1e-10, true, 100),
              0);
    EXPECT_GT(newton, 0);
    f.fugacities.setConditions(p, kTemperature);
    ASSERT_GE(f.fugacities.fugacityValues({x.data() + nc * kGas, nc}, p, kTemperature, kGas, fg), 0);
    ASSERT_GE(f.fugacities.fugacityValues({x.data() + nc * kOil, nc}, p, kTemperature, kOil, fo), 0);
    for (std::size_t i = 0; i < nc; ++i) {
      EXPECT_NEAR(fg[i] / fo[i], 1.0, 1e-8) << i;
      EXPECT_NEAR(nu[kGas] * x[i + nc * kGas] + nu[kOil] * x[i + nc * kOil], feed[i], 1e-10) << i;
    }
    EXPECT_GT(nu[kGas], 0.05);  // below the bubble point (about 175 bar)
  }
}

}  // namespace
}  // namespace kova
