#include "fluids/flash/StabilityTest.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fluids/flash/MockFugacities.hpp"
#include "input/EosData.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using test::MockFugacities;

EosData criticalData() {
  EosData eos(2);
  eos.pc = {46.0, 21.1};
  eos.tc = {190.6, 617.7};
  eos.acentric = {0.008, 0.49};
  return eos;
}

// Labelling that records its calls and answers 1 (liquid-like).
struct Labels {
  int calls = 0;
  StabilityTest::Labelling function() {
    return [this](double, double, std::span<const ADScalar>) {
      ++calls;
      return 1;
    };
  }
};

// With fugacity coefficients that do not depend on composition, trial as
// phase 0 and feed as phase 1, the stationary point is Y_i = x_i K_i with
// K = phi_1 / phi_0 whatever the start: tpd = -ln(sum x_i K_i), the
// bubble-point criterion.
TEST(StabilityTestTest, IdealMixturesGiveTheBubblePointCriterion) {
  const EosData eos = criticalData();
  struct Case {
    const char* name;
    std::vector<double> phi;  // phase 0 then phase 1
    std::vector<double> z;
    std::int32_t statusIn;
    std::int32_t statusOut;
    bool decided;  // a stationary point decided (reference pressure p)
    bool labelled;
  };
  const std::vector<Case> cases = {
      {"unstable from one phase", {0.5, 2.0, 1.0, 1.0}, {0.5, 0.5}, 0, 2, true, false},
      {"unstable from a liquid", {0.5, 2.0, 1.0, 1.0}, {0.5, 0.5}, 1, 2, true, false},
      // sum z K = 0.2 + 0.45 = 0.65: a stationary point with tpd = 0.43.
      {"stable, non-trivial", {0.5, 2.0, 1.0, 1.0}, {0.1, 0.9}, 0, 1, true, false},
      // Equal coefficients: the trial falls onto the feed.
      {"trivial from one phase", {1.3, 0.7, 1.3, 0.7}, {0.3, 0.7}, 0, 0, false, false},
      {"trivial from a liquid", {1.3, 0.7, 1.3, 0.7}, {0.3, 0.7}, 1, 1, false, true},
  };
  for (const Case& c : cases) {
    MockFugacities fluid(2, c.phi);
    Labels labels;
    StabilityTest test(2, fluid, eos, labels.function());
    const std::vector<ADScalar> feed = {ADScalar(c.z[0], 0), ADScalar(c.z[1], 1)};
    std::int32_t status = c.statusIn;
    double referencePressure = 0.0, iterations = -1.0;
    std::vector<double> K = {1.7, 0.6};
    test.testStability(120.0, 330.0, feed.data(), status, referencePressure, K.data(), iterations, {});
    EXPECT_EQ(status, c.statusOut) << c.name;
    EXPECT_EQ(labels.calls, c.labelled ? 1 : 0) << c.name;
    EXPECT_DOUBLE_EQ(referencePressure, c.decided ? 120.0 : -50.0) << c.name;
    EXPECT_DOUBLE_EQ(fluid.m_p, 120.0);
    if (c.decided) {
      const double sum = c.z[0] * c.phi[2] / c.phi[0] + c.z[1] * c.phi[3] / c.phi[1];
      EXPECT_NEAR(test.lastTpd(), -std::log(sum), 1e-8) << c.name;
      EXPECT_GT(iterations, 0.0) << c.name;
      // The K-values are the stationary point's: Y/x (first attempt from a
      // liquid, second from one phase) or x/Y.
      const bool ratioYx = c.statusIn != 0 || c.statusOut == 1;
      for (int i = 0; i < 2; ++i) {
        const double k = c.phi[2 + i] / c.phi[i];
        EXPECT_NEAR(K[i], ratioYx ? k : 1.0 / k, 1e-6) << c.name << " " << i;
      }
    }
  }
}

TEST(StabilityTestTest, FailedFugacitiesOrNoIterationsMakeTheAttemptTrivial) {
  const EosData eos = criticalData();
  const std::vector<ADScalar> feed = {0.5, 0.5};
  // The trial's evaluation fails (failAfter 0), the feed's (1), or no
  // iteration is allowed (-1).
  for (const int failAfter : {0, 1, -1}) {
    const bool failing = failAfter >= 0;
    for (const std::int32_t statusIn : {0, 2}) {
      MockFugacities fluid(2, {0.5, 2.0, 1.0, 1.0});  // unstable when evaluated
      fluid.failAfter = failAfter;
      Labels labels;
      StabilityTest test(2, fluid, eos, labels.function());
      StabilitySettings settings;
      settings.kReuseWindow = 30.0;
      if (!failing) settings.eosMaxIterations = 0;
      std::int32_t status = statusIn;
      double referencePressure = 0.0, iterations = -1.0;
      std::vector<double> K = {1.7, 0.6};
      test.testStability(120.0, 330.0, feed.data(), status, referencePressure, K.data(), iterations, settings);
      EXPECT_EQ(status, statusIn == 0 ? 0 : 1) << failAfter;
      EXPECT_DOUBLE_EQ(referencePressure, -30.0);
      EXPECT_DOUBLE_EQ(iterations, 0.0);
      EXPECT_EQ(test.lastTpd(), 0.0);
      // The second attempt started from Wilson K-values.
      std::vector<double> wilson(2);
      test.wilsonKValues(120.0, 330.0, wilson.data());
      EXPECT_DOUBLE_EQ(K[0], wilson[0]);
      EXPECT_DOUBLE_EQ(K[1], wilson[1]);
    }
  }
  // The search codes themselves.
  MockFugacities fluid(2, {0.5, 2.0, 1.0, 1.0});
  fluid.failAfter = 0;
  Labels labels;
  StabilityTest test(2, fluid, eos, labels.function());
  double tpd = 7.0;
  std::int32_t it = -1;
  EXPECT_EQ(test.successiveSubstitution(120.0, 330.0, 1e-4, 100, tpd, it), -1);
  EXPECT_EQ(tpd, 0.0);
  EXPECT_EQ(test.newtonStationaryPoint(120.0, 330.0, 1e-4, 100, tpd, it), -1);
}

TEST(StabilityTestTest, WilsonKAtTheCriticalTemperatureIsTheCriticalPressureRatio) {
  const EosData eos = criticalData();
  MockFugacities fluid(2, {1.0, 1.0, 1.0, 1.0});
  Labels labels;
  StabilityTest test(2, fluid, eos, labels.function());
  std::vector<double> K(2);
  test.wilsonKValues(50.0, 190.6, K.data());
  EXPECT_DOUBLE_EQ(K[0], 46.0 / 50.0);
  EXPECT_NEAR(K[1], 21.1 / 50.0 * std::exp(5.37 * 1.49 * (1.0 - 617.7 / 190.6)), 1e-15);
}

// A trial phase whose coefficients depend on its composition: a loose
// substitution leaves the stationary point to Newton, which must land where
// a substitution run to the end does.
TEST(StabilityTestTest, NewtonFindsTheStationaryPointOfTheSubstitution) {
  EosData eos(3);
  eos.pc = {46.0, 42.5, 21.1};
  eos.tc = {190.6, 369.8, 617.7};
  eos.acentric = {0.008, 0.152, 0.49};
  const std::vector<double> phi = {0.45, 1.1, 3.2, 1.0, 1.0, 1.0};
  const std::vector<double> a = {0.6, -0.3, 0.8, 0.0, 0.0, 0.0};
  const std::vector<ADScalar> feed = {0.45, 0.35, 0.2};
  auto run = [&](double ssiTolerance, double& iterations, std::vector<double>& K) {
    MockFugacities fluid(3, phi, a);
    Labels labels;
    StabilityTest test(3, fluid, eos, labels.function());
    StabilitySettings settings;
    settings.ssiTolerance = ssiTolerance;
    settings.eosTolerance = 1e-12;
    settings.eosMaxIterations = 500;
    std::int32_t status = 1;
    double referencePressure = 0.0;
    K = {2.0, 0.9, 0.3};
    test.testStability(60.0, 300.0, feed.data(), status, referencePressure, K.data(), iterations, settings);
    EXPECT_EQ(status, 2);
    return test.lastTpd();
  };
  double loose = 0.0, tight = 0.0;
  std::vector<double> kLoose, kTight;
  const double tpdLoose = run(1e-1, loose, kLoose);
  const double tpdTight = run(1e-13, tight, kTight);
  EXPECT_LT(tpdLoose, -1e-3);
  EXPECT_NEAR(tpdLoose, tpdTight, 1e-10);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(kLoose[i], kTight[i], 1e-9);
  // Substitutions count 0.7 each, Newton iterations whole: the loose run
  // took Newton iterations, the tight one none.
  EXPECT_GT(std::fmod(loose * 10.0, 7.0), 0.5);
  EXPECT_NEAR(std::fmod(tight * 10.0 + 1e-9, 7.0), 0.0, 1e-6);
}

TEST(StabilityTestTest, TrialConvergenceSkipsTracesAndFailsOnNaN) {
  const std::vector<ADScalar> U = {5e-9, 1.0}, Y = {2e-9, 1.00005};
  EXPECT_TRUE(trialConverged(U.data(), Y.data(), 2, 1e-4));
  EXPECT_FALSE(trialConverged(U.data(), Y.data(), 2, 1e-6));
  const std::vector<ADScalar> bad = {std::nan(""), 1.0};
  EXPECT_FALSE(trialConverged(bad.data(), Y.data(), 2, 1.0));
}

}  // namespace
}  // namespace kova
