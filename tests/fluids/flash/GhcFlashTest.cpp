// The GHC and M flashes: the phase status of the supplied fractions, the
// counters of successful calls only, the feed shift, and the M flash's work
// vectors and hooks.
#include "fluids/flash/GhcFlash.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/Statistics.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// Each row runs through both flash classes. The expected statuses follow one rule: add 2^j for
// every phase j that is present and subtract 1. Phases 0 and 2 give 1 + 4 - 1 = 4, phase 1 alone
// gives 1, all three give 6, and none gives -1, which goes with the failing result.
TEST(GhcFlashTest, StatusFromTheSuppliedFractions) {
  struct Case {
    const char* name;
    std::vector<double> nu;
    std::int32_t mode;
    std::int32_t result, status;
    std::vector<double> fractions;  // expected
    std::int32_t flashes, reflashes;
  };
  // Scale expected on the kept fractions: one over one minus the dropped amount. Here 0.3 + 0.7 is
  // already 1, so dividing by their own sum would leave 0.3 as it was, and the difference of 5e-13
  // is well beyond the 4 ULP that EXPECT_DOUBLE_EQ allows.
  const double r = 1.0 / (1.0 - 5e-13);
  const Case cases[] = {
      {"tiny middle fraction dropped", {0.3, 5e-13, 0.7}, 0, 0, 4, {0.3 * r, 0.0, 0.7 * r}, 1, 0},
      {"re-flash counted apart", {0.3, 5e-13, 0.7}, 99, 0, 4, {0.3 * r, 0.0, 0.7 * r}, 0, 1},
      {"one phase", {0.0, 1.0, 0.0}, 98, 0, 1, {0.0, 1.0, 0.0}, 1, 0},
      {"all three", {0.2, 0.3, 0.5}, 0, 0, 6, {0.2, 0.3, 0.5}, 1, 0},
      {"no phase left", {0.0, 0.0, 0.0}, 0, -1, -1, {0.0, 0.0, 0.0}, 0, 0},
      {"negative fractions count as none", {-0.1, 5e-13, -2.0}, 99, -1, -1, {0.0, 0.0, 0.0}, 0, 0},
  };
  for (const bool useM : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (useM ? " (MFLASH)" : " (GHCFLASH)"));
      StatisticsCounters stats;
      std::unique_ptr<GhcFlash> flash = useM ? std::make_unique<MFlash>(4, 3, nullptr, 0, nullptr, stats)
                                             : std::make_unique<GhcFlash>(4, 3, nullptr, nullptr, stats);
      const std::vector<ADScalar> z = {ADScalar(1.0), ADScalar(0.0), ADScalar(0.0), ADScalar(0.0)};
      std::vector<double> nu = c.nu, x(12, 0.25);
      // Sentinels: status must be overwritten, even with -1 on failure, while refP, iterations and
      // the compositions must come back as they went in.
      std::int32_t status = 77;
      double refP = 3.0, iterations = 4.0;
      double K[8] = {};
      EXPECT_EQ(flash->flashAD(100.0, 350.0, z.data(), 1e-4, 1e-6, nu, x, status, refP, K, iterations, c.mode),
                c.result);
      EXPECT_EQ(status, c.status);
      for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(nu[j], c.fractions[j]) << j;
      EXPECT_EQ(stats.flashCounterA, c.flashes);
      EXPECT_EQ(stats.flashCounterB, c.reflashes);
      EXPECT_EQ(x, std::vector<double>(12, 0.25));
      EXPECT_EQ(refP, 3.0);
      EXPECT_EQ(iterations, 4.0);
      // The feed shift of these flashes is 5e-6.
      EXPECT_DOUBLE_EQ(flash->normalisedFeed()[0], (1.0 + 5e-6) / (1.0 + 2e-5));
      // Four shifts add 4 * 5e-6 = 2e-5 to a feed that sums to 1, so a zero component ends
      // slightly above zero.
      EXPECT_DOUBLE_EQ(flash->normalisedFeed()[3], 5e-6 / (1.0 + 2e-5));
      // flashStatus answers the status that flashAD writes.
      std::vector<double> again = c.nu;
      std::int32_t other = 77;
      // Called after the counters were compared, since it works on the same statistics object.
      EXPECT_EQ(flash->flashStatus(100.0, 350.0, z.data(), 1e-4, 1e-6, again, x, other, refP, nullptr, iterations,
                                   c.mode),
                c.status);
      EXPECT_EQ(other, c.status);
    }
  }
}

TEST(GhcFlashTest, PlainFlashLabellingAndTheMFlashWorkVectors) {
  StatisticsCounters stats;
  MFlash flash(3, 2, nullptr, 0, nullptr, stats);
  EXPECT_EQ(flash.propertyModelIndex(), 0);
  EXPECT_EQ(flash.eosModelIndex(), -1);
  std::vector<double> nu = {0.4, 0.6}, x(6, 0.1);
  std::int32_t status = 2;
  double refP = 0.0, iterations = 0.0;
  EXPECT_EQ(flash.flash(1.0, 300.0, {0.2, 0.3, 0.5}, 1e-4, 1e-6, nu, x, status, refP, nullptr, iterations, 0), 0);
  EXPECT_EQ(nu, (std::vector<double>{0.4, 0.6}));
  EXPECT_EQ(status, 2);
  EXPECT_EQ(flash.isLiquid(300.0, {0.2, 0.3, 0.5}), -1);
  EXPECT_EQ(flash.isLiquidAt(1.0, 300.0, {0.2, 0.3, 0.5}), -1);
  const std::vector<ADScalar> z = {ADScalar(0.2), ADScalar(0.3), ADScalar(0.5)};
  EXPECT_EQ(flash.isLiquidAD(1.0, 300.0, z.data()), -1);
  // Repeated calls must leave the work vectors at two phases by five entries (three components
  // plus two), and the final count of 5 shows that the plain flash and the labelling calls above
  // were not counted.
  for (int call = 0; call < 5; ++call)
    flash.flashAD(1.0, 300.0, z.data(), 1e-4, 1e-6, nu, x, status, refP, nullptr, iterations, 0);
  EXPECT_EQ(flash.phaseValuesA(), std::vector<double>(2, 0.0));
  EXPECT_EQ(flash.phaseDerivativesB(), std::vector<double>(2 * 5, 0.0));
  EXPECT_EQ(stats.flashCounterA, 5);
}

}  // namespace
}  // namespace kova
