// The EOS flash: its phase order, the two modes and the counters, the split
// of the fifth comparative solution project oil through the flash object,
// and the multiphase variant's feed.
#include <gtest/gtest.h>

#include <vector>

#include "common/Statistics.hpp"
#include "fluids/CompositionalFixture.hpp"
#include "fluids/CompositionalPhaseModel.hpp"
#include "fluids/flash/EosFlash.hpp"
#include "fluids/flash/FugacityModel.hpp"
#include "input/EosData.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// The component data of the one-cell fixture, with the critical volumes
// from ZCRIT.
EosData spe5Fluid() {
  const test::OneCellCompositional f;
  EosData eos(6);
  eos.update(f.fluid.eos);
  eos.setEosConstants();
  return eos;
}

const std::vector<double> kFeed = {0.5, 0.03, 0.07, 0.2, 0.15, 0.05};

struct Spe5Flash {
  EosData eos = spe5Fluid();
  CompositionalPhaseModel model{eos, 0};
  CubicEosFugacities fugacities{eos, model};
  StatisticsCounters statistics;
  EosFlash flash{6, 2, nullptr, 3, &eos, statistics, settings(), &fugacities};
  static EosFlashSettings settings() {
    EosFlashSettings s;
    s.phases = FlashPhaseLayout{0, 1, 2};
    return s;
  }
};

TEST(EosFlashTest, PhaseOrderPutsTheOilFirst) {
  EosData eos = spe5Fluid();
  CompositionalPhaseModel model{eos, 0};
  CubicEosFugacities fugacities{eos, model};
  StatisticsCounters statistics;
  struct Case {
    std::int32_t np;
    FlashPhaseLayout phases;
    std::vector<std::int32_t> order;
  };
  for (const Case& c : {Case{3, {1, 2, 3}, {2, 1, 0}}, Case{2, {0, 1, 2}, {1, 0}}, Case{2, {1, 0, 2}, {0, 1}}}) {
    EosFlashSettings s;
    s.phases = c.phases;
    EosFlash flash(6, c.np, nullptr, c.np + 1, &eos, statistics, s, &fugacities);
    EXPECT_EQ(flash.phaseOrder(), c.order);
  }
}

// Stability (mode 0) below the bubble point gives two phases and start
// K-values; the split (mode 1) from them gives the known answer at 1500
// psia and hands the K-values back. Every call of either mode is counted;
// another mode does nothing and answers -1.
TEST(EosFlashTest, StabilityThenSplitOfTheSpe5Oil) {
  Spe5Flash f;
  const double p = 103.421, T = 344.26;
  std::vector<ADScalar> z(kFeed.begin(), kFeed.end());
  std::vector<double> nu(2, 0.0), x(12, 0.0), K(6, 0.0);
  f.flash.stabilityTest().wilsonKValues(p, T, K.data());
  std::int32_t status = 1;
  double reference = 0.0, iterations = -1.0;
  ASSERT_EQ(f.flash.flashAD(p, T, z.data(), 1e-8, 1e-12, nu, x, status, reference, K.data(), iterations, 0), 0);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(reference, p);
  EXPECT_GT(iterations, 0.0);
  EXPECT_EQ(f.statistics.flashCounterA, 1);
  std::int32_t untouched = 7;
  ASSERT_EQ(f.flash.flashAD(p, T, z.data(), 1e-8, 1e-12, nu, x, untouched, reference, K.data(), iterations, 1), 0);
  EXPECT_EQ(untouched, 7);
  EXPECT_EQ(f.statistics.flashCounterA, 2);
  EXPECT_EQ(f.flash.stabilityCalls(), 1);
  EXPECT_EQ(f.flash.splitCalls(), 1);
  EXPECT_NEAR(nu[0], 0.216572, 1e-5);
  EXPECT_NEAR(x[0 + 6], 0.368370, 1e-5);
  EXPECT_NEAR(x[0], 0.976158, 1e-5);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(K[i], x[i] / x[i + 6], 1e-6 * K[i]) << i;
  EXPECT_GE(iterations, 1.0);
  // The split feed is normalised with the shift 1e-6.
  EXPECT_NEAR(f.flash.splitFeed()[0], (0.5 + 1e-6) / (1 + 6e-6), 1e-16);
  double w = -1.0;
  EXPECT_EQ(f.flash.flashAD(p, T, z.data(), 1e-8, 1e-12, nu, x, status, reference, K.data(), w, 2), -1);
  EXPECT_EQ(w, 0.0);
  EXPECT_EQ(f.statistics.flashCounterA, 2);
  EXPECT_EQ(f.flash.flashStatus(p, T, z.data(), 1e-8, 1e-12, nu, x, status, reference, K.data(), w, 0), 0);
}

// The plain-vector split of the multiphase variant normalises the flashing
// components and takes every further component from this feed, never from
// an earlier call.
TEST(EosFlashTest, MultiphaseFlashCopiesEveryFeedComponent) {
  EosData eos = spe5Fluid();
  CompositionalPhaseModel model{eos, 0};
  CubicEosFugacities fugacities{eos, model};
  StatisticsCounters statistics;
  MultiphaseEosFlash flash(6, 7, 2, nullptr, 3, &eos, statistics, Spe5Flash::settings(), &fugacities);
  ASSERT_EQ(flash.runComponents(), 7);
  std::vector<double> nu(2, 0.0), x(14, 0.0), K(6, 2.0);
  std::int32_t status = 2;
  double reference = 0.0, iterations = 0.0;
  for (const double extra : {0.25, 0.125}) {
    std::vector<double> z = {0.5, 0.03, 0.07, 0.2, 0.15, 0.05, extra};
    flash.flash(103.421, 344.26, z, 1e-4, 1e-8, nu, x, status, reference, K.data(), iterations, 1);
    EXPECT_EQ(flash.splitFeed()[6], extra);
    EXPECT_NEAR(flash.splitFeed()[1], (0.03 + 1e-6) / (1 + 6e-6), 1e-16);
  }
  std::vector<ADScalar> zAD = {0.5, 0.03, 0.07, 0.2, 0.15, 0.05, 0.5};
  flash.flashAD(103.421, 344.26, zAD.data(), 1e-4, 1e-8, nu, x, status, reference, K.data(), iterations, 1);
  EXPECT_EQ(flash.splitFeed()[1], 0.03);  // as given
  EXPECT_EQ(flash.splitFeed()[6], 0.5);
}

}  // namespace
}  // namespace kova
