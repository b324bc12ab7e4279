#include "fluids/PhaseFlash.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/Statistics.hpp"
#include "input/EosData.hpp"

namespace kova {
namespace {

// Two components with Tc = (300, 500) K and Vc = (1, 3): an equal mixture has
// Tpc = (0.5*1*300 + 0.5*3*500) / (0.5*1 + 0.5*3) = 450 K.
EosData twoComponentData() {
  EosData eos(2);
  eos.tc = {300.0, 500.0};
  eos.vc = {1.0, 3.0};
  return eos;
}

TEST(PhaseLabellingFlashTest, LabelsByVolumeWeightedPseudoCriticalTemperature) {
  const EosData eos = twoComponentData();
  StatisticsCounters stats;
  PhaseLabellingFlash flash(2, 2, nullptr, 3, &eos, stats);
  const std::vector<double> z = {0.5, 0.5};
  const std::vector<tanglo::ADScalar> zAd = {tanglo::ADScalar(0.5, 0), tanglo::ADScalar(0.5, 1)};
  struct Case {
    double T;
    std::int32_t expected;
  };
  for (const Case c : {Case{449.0, 1}, Case{450.0, 0}, Case{451.0, 0}}) {
    SCOPED_TRACE(c.T);
    EXPECT_EQ(flash.isLiquid(c.T, z), c.expected);
    EXPECT_EQ(flash.isLiquidAt(1e6, c.T, z), c.expected);  // pressure not read
    EXPECT_EQ(flash.isLiquidAD(1.0, c.T, zAd.data()), c.expected);
  }
  // The composition is used as given: (1, 0) labels by component 0 alone.
  EXPECT_EQ(flash.isLiquid(299.0, {1.0, 0.0}), 1);
  EXPECT_EQ(flash.isLiquid(301.0, {1.0, 0.0}), 0);
  // A zero weight sum has no pseudo-critical temperature: vapour-like.
  EXPECT_EQ(flash.isLiquid(10.0, {0.0, 0.0}), 0);
  EXPECT_EQ(flash.eosModelIndex(), 3);
  EXPECT_EQ(flash.propertyModelIndex(), -1);
}

TEST(PhaseLabellingFlashTest, FlashesNothingAndCountsNothing) {
  const EosData eos = twoComponentData();
  StatisticsCounters stats;
  PhaseLabellingFlash flash(2, 2, nullptr, 3, &eos, stats);
  std::vector<double> nu = {0.25, 0.75}, x = {1, 2, 3, 4};
  std::int32_t status = 7;
  double ref = 12.0, iterations = 5.0;
  double k[2] = {1.5, 2.5};
  const std::vector<tanglo::ADScalar> zAd = {0.5, 0.5};
  EXPECT_EQ(flash.flash(100, 300, {0.5, 0.5}, 1e-4, 1e-6, nu, x, status, ref, k, iterations, 1), -1);
  EXPECT_EQ(flash.flashAD(100, 300, zAd.data(), 1e-4, 1e-6, nu, x, status, ref, k, iterations, 1), -1);
  EXPECT_EQ(flash.flashStatus(100, 300, zAd.data(), 1e-4, 1e-6, nu, x, status, ref, k, iterations, 1), -1);
  EXPECT_EQ(nu, (std::vector<double>{0.25, 0.75}));
  EXPECT_EQ(x, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(status, 7);
  EXPECT_EQ(ref, 12.0);
  EXPECT_EQ(iterations, 5.0);
  EXPECT_EQ(stats.flashCounterA + stats.flashCounterB, 0);
}

// A flash that only counts its calls, as the table-driven flashes do.
class CountingFlash : public PhaseFlash {
 public:
  explicit CountingFlash(StatisticsCounters& stats) : PhaseFlash(3, 2, nullptr, -1, -1, nullptr, stats) {}
  std::int32_t flashAD(double, double, const tanglo::ADScalar*, double, double, std::vector<double>&,
                       std::vector<double>&, std::int32_t&, double&, double*, double&, std::int32_t mode) override {
    countCall(mode);
    return 0;
  }
  std::int32_t flashStatus(double, double, const tanglo::ADScalar*, double, double, std::vector<double>&,
                           std::vector<double>&, std::int32_t& status, double&, double*, double&,
                           std::int32_t) override {
    return status;
  }
  std::int32_t isLiquid(double, const std::vector<double>&) const override { return -1; }
  std::int32_t isLiquidAt(double, double, const std::vector<double>&) const override { return -1; }
  std::int32_t isLiquidAD(double, double, const tanglo::ADScalar*) const override { return -1; }
};

TEST(PhaseFlashTest, CountsFlashesBelowMode99AndReflashesFrom99) {
  StatisticsCounters stats;
  CountingFlash flash(stats);
  std::vector<double> nu, x;
  std::int32_t status = 0;
  double ref = 0.0, iterations = 0.0;
  const std::vector<tanglo::ADScalar> z = {0.2, 0.3, 0.5};
  for (std::int32_t mode : {0, 1, 98, 99, 100})
    flash.flashAD(1, 1, z.data(), 0, 0, nu, x, status, ref, nullptr, iterations, mode);
  EXPECT_EQ(stats.flashCounterA, 3);
  EXPECT_EQ(stats.flashCounterB, 2);
}

TEST(PhaseFlashTest, BaseOperationsDoNothing) {
  StatisticsCounters stats;
  CountingFlash flash(stats);
  std::vector<double> nu = {0.1, 0.9}, x = {0.5, 0.5};
  std::int32_t status = 2;
  double ref = 3.0, iterations = 4.0;
  double k[3] = {1, 2, 3};
  EXPECT_EQ(flash.flash(50, 300, {0.2, 0.3, 0.5}, 1e-4, 1e-6, nu, x, status, ref, k, iterations, 99), 0);
  EXPECT_EQ(nu, (std::vector<double>{0.1, 0.9}));
  EXPECT_EQ(x, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(status, 2);
  EXPECT_EQ(ref, 3.0);
  EXPECT_EQ(iterations, 4.0);
  EXPECT_EQ(k[0], 1.0);
  EXPECT_EQ(stats.flashCounterB, 0);  // the plain base flash counts nothing
  EXPECT_FALSE(flash.spareQuery());
  EXPECT_EQ(flash.isLiquidAD(1, 1, nullptr), -1);
}

TEST(FeedNormalisationTest, ShiftsEveryFractionAndKeepsTheSum) {
  const std::vector<double> z = {1.0, 0.0, 0.0, 0.0};
  const std::vector<tanglo::ADScalar> zAd = {tanglo::ADScalar(1.0, 0), 0.0, 0.0, 0.0};
  for (const double shift : {1e-6, 5e-6}) {
    SCOPED_TRACE(shift);
    std::vector<double> out(4), outAd(4);
    normaliseFeed(z.data(), shift, out);
    normaliseFeed(zAd.data(), shift, outAd);
    const double d = 1.0 + 4.0 * shift;
    EXPECT_DOUBLE_EQ(out[0], (1.0 + shift) / d);
    for (int i = 1; i < 4; ++i) EXPECT_DOUBLE_EQ(out[i], shift / d);
    EXPECT_NEAR(out[0] + out[1] + out[2] + out[3], 1.0, 1e-15);
    EXPECT_EQ(out, outAd);
  }
  // Only the flash's own components are normalised (n from the output).
  std::vector<double> two(2);
  normaliseFeed(std::vector<double>{0.25, 0.75, 9.0}.data(), 1e-6, two);
  EXPECT_DOUBLE_EQ(two[0], (0.25 + 1e-6) / (1.0 + 2e-6));
  EXPECT_DOUBLE_EQ(two[1], (0.75 + 1e-6) / (1.0 + 2e-6));
}

}  // namespace
}  // namespace kova
