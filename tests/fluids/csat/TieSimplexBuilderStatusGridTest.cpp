// Phase-fraction grids and lazily filled status tables of tie-simplex nodes,
// on the three-phase test fluid with closed-form tie-triangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "common/Statistics.hpp"
#include "common/TestHelpers.hpp"
#include "fluids/csat/ThreePhaseTestFluid.hpp"
#include "fluids/csat/TieSimplexBuilder.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using test::ThreePhaseTestFluid;
using tanglo::ADScalar;

const std::vector<double> kFeed = {0.407, 0.147, 0.446};

struct Grid {
  StatisticsCounters statistics;
  ThreePhaseTestFluid fluid;
  CsatRunContext run{statistics, 1e-6, 1e-10, 1, 2, 0, 6};
  std::unique_ptr<TieSimplexBuilder> builder;
  explicit Grid(int N) {
    builder = std::make_unique<TieSimplexBuilder>(3, 3, &fluid, std::vector<double>{20.0, 60.0},
                                                  std::vector<double>{300.0}, N, run);
    EXPECT_TRUE(builder->addTieSimplexTable(kFeed));
  }
  TieLineTable& table() { return builder->table(0); }
};

// (nu1, nu2) of composition e_k in the plane of the triangle x: the corners
// of the region where every component stays positive.
std::array<double, 2> pureComponentPoint(std::span<const double> x, int k) {
  // z - x0 = nu1 (x1 - x0) + nu2 (x2 - x0), exact in the first two components.
  const double a11 = x[3] - x[0], a12 = x[6] - x[0], a21 = x[4] - x[1], a22 = x[7] - x[1];
  const double r1 = (k == 0 ? 1.0 : 0.0) - x[0], r2 = (k == 1 ? 1.0 : 0.0) - x[1];
  const double d = a11 * a22 - a12 * a21;
  return {(r1 * a22 - a12 * r2) / d, (a11 * r2 - r1 * a21) / d};
}

TEST(TieSimplexStatusGridTest, GridSpansTheRegionOfPositiveCompositions) {
  // N = 3: outer samples at the smallest nu2 (pulled in by a relative
  // 1e-15/3), the middle and just below the largest; each inner range is the
  // region's cross-section at that nu2.
  Grid g(3);
  TieLineTable& t = g.table();
  EXPECT_FALSE(t.boundsDefined(0, 0));
  ASSERT_TRUE(g.builder->defineNuBounds(0, 0, t));
  EXPECT_TRUE(t.boundsDefined(0, 0));
  const NuBounds& b = t.nuBounds(0, 0);
  const auto x = t.composition(0, 0);
  std::array<std::array<double, 2>, 3> corners{};
  for (int k = 0; k < 3; ++k) corners[static_cast<std::size_t>(k)] = pureComponentPoint(x, k);
  double lo = 1e300, hi = -1e300;
  for (const auto& c : corners) {
    lo = std::min(lo, c[1]);
    hi = std::max(hi, c[1]);
  }
  // (The flash's vertices sum to 1 within its tolerance: 1e-8 agreement.)
  EXPECT_NEAR(b.outerStart, lo, 1e-8);
  EXPECT_NEAR(b.outerStart + b.outerStep, 0.5 * (lo + hi), 1e-8);
  EXPECT_NEAR(b.outerEnd, hi, 1e-8);
  // Cross-sections: the nu1 of the region's edges at each outer sample.
  for (int i = 0; i < 3; ++i) {
    const double nu2 = b.outerStart + i * b.outerStep;
    double lo1 = 1e300, hi1 = -1e300;
    for (int e = 0; e < 3; ++e) {
      const auto& p = corners[static_cast<std::size_t>(e)];
      const auto& q = corners[static_cast<std::size_t>((e + 1) % 3)];
      const double s = (nu2 - p[1]) / (q[1] - p[1]);
      if (!(s >= -1e-6 && s <= 1 + 1e-6)) continue;
      const double nu1 = p[0] + s * (q[0] - p[0]);
      lo1 = std::min(lo1, nu1);
      hi1 = std::max(hi1, nu1);
    }
    EXPECT_NEAR(b.innerStart[static_cast<std::size_t>(i)], lo1, 1e-8) << i;
    EXPECT_NEAR(b.innerEnd[static_cast<std::size_t>(i)], hi1, 1e-8) << i;
  }
  // The middle sample has a proper range; its statuses are not there yet.
  EXPECT_FALSE(b.degenerate[1]);
  IntMap& map = t.statusMap(0, 0);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(map.count(1 + 3 * j), 0u);
  // A degenerate outer sample (the region's corner) has all its statuses -1
  // from the start.
  for (int i = 0; i < 3; ++i) {
    if (!b.degenerate[static_cast<std::size_t>(i)]) continue;
    for (int j = 0; j < 3; ++j) EXPECT_EQ(map.at(i + 3 * j), -1) << i << " " << j;
  }
}

TEST(TieSimplexStatusGridTest, SampleStatusesFollowTheTriangleAndAreKeptUnderTheirKeys) {
  Grid g(5);
  TieLineTable& t = g.table();
  ASSERT_TRUE(g.builder->defineNuBounds(0, 0, t));
  const NuBounds& b = t.nuBounds(0, 0);
  const auto x = t.composition(0, 0);
  struct Case {
    int i, j;
    std::array<int, 3> sign;  // signs of nu0, nu1, nu2 (0: on the region's border)
    int status;
  };
  // Inside the triangle all three phases; beyond the gas-oil edge gas and
  // oil (status 5); beyond the oil corner oil alone (3); on the border of
  // the region a component vanishes and the sample has no status.
  const Case cases[] = {
      {1, 2, {1, 1, 1}, 6},  {2, 1, {1, 1, 1}, 6},   {2, 3, {-1, 1, 1}, 5},
      {3, 1, {-1, -1, 1}, 3}, {3, 2, {-1, -1, 1}, 3}, {2, 0, {0, 0, 0}, -1},
  };
  int computed = 0;
  for (const Case& c : cases) {
    const double nu2 = b.outerStart + c.i * b.outerStep;
    const double nu1 = b.innerStart[static_cast<std::size_t>(c.i)] + c.j * b.innerStep[static_cast<std::size_t>(c.i)];
    const std::array<double, 3> nu = {1.0 - nu1 - nu2, nu1, nu2};
    for (int k = 0; k < 3 && c.sign[0] != 0; ++k)
      EXPECT_EQ(nu[static_cast<std::size_t>(k)] > 0 ? 1 : -1, c.sign[static_cast<std::size_t>(k)]) << c.i << c.j;
    EXPECT_EQ(g.builder->statusAtSample(0, 0, 0, c.i, c.j, false), c.status) << c.i << " " << c.j;
    EXPECT_EQ(t.statusMap(0, 0).at(c.i + 5 * c.j), c.status);
    if (c.status >= 0) ++computed;
  }
  EXPECT_EQ(g.statistics.csatSupportingPoints, computed);
  // Clamped into the band, a border sample gets the status of the point a
  // hundredth of a step inside (where the three-phase flash of the mixture
  // converges).
  {
    const int i = 1;
    const double nu2 = b.outerStart + i * b.outerStep;
    const double nu1 = b.innerStart[i] + 0.01 * b.innerStep[i];
    std::vector<ADScalar> inside(3);
    ASSERT_TRUE(g.builder->sampleComposition(nu2, nu1, x.data(), inside.data(), false));
    const double zInside[3] = {inside[0].value(), inside[1].value(), inside[2].value()};
    const int expected = g.builder->phaseStatusNear(20.0, 300.0, zInside, x.data());
    ASSERT_GE(expected, 0);
    EXPECT_EQ(g.builder->statusAtSample(0, 0, 0, i, 0, true), expected);
    EXPECT_EQ(g.statistics.csatSupportingPoints, computed + 1);
  }
  // The composition of a sample is the mixture of the vertices.
  std::vector<ADScalar> z(3);
  ASSERT_TRUE(g.builder->sampleComposition(0.25, 0.5, x.data(), z.data(), false));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(z[i].value(), 0.25 * x[i] + 0.5 * x[i + 3] + 0.25 * x[i + 6], 1e-15);
  // A key is computed once: asking again is a fault of the caller.
  KOVA_EXPECT_EXIT(g.builder->statusAtSample(0, 0, 0, 2, 1, false), 1,
                   "CSAT Problem \\(CRITICAL\\): non unique key in status table");
}

TEST(TieSimplexStatusGridTest, SampleCompositionsOutsideTheBandAreRefusedOrClamped) {
  Grid g(3);
  const std::vector<double> x = {0.2, 0.3, 0.5, 0.6, 0.3, 0.1, 0.1, 0.1, 0.8};
  std::vector<ADScalar> z(3);
  // At the vertices the composition is the vertex; 1e-9 itself is inside.
  ASSERT_TRUE(g.builder->sampleComposition(0.0, 1.0, x.data(), z.data(), false));
  EXPECT_DOUBLE_EQ(z[0].value(), 0.6);
  const std::vector<double> tiny = {1e-9, 0.5, 0.5 - 1e-9, 1e-9, 0.5, 0.5 - 1e-9, 1e-9, 0.5, 0.5 - 1e-9};
  EXPECT_TRUE(g.builder->sampleComposition(0.3, 0.3, tiny.data(), z.data(), false));
  // z = -x0 + 2 x2 = (0, -0.1, 1.1): two values below the band, one above.
  const double nu2 = 2.0, nu1 = 0.0;
  EXPECT_FALSE(g.builder->sampleComposition(nu2, nu1, x.data(), z.data(), false));
  ASSERT_TRUE(g.builder->sampleComposition(nu2, nu1, x.data(), z.data(), true));
  double sum = 0.0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(z[i].value(), 0.99e-9) << i;  // clamped, then scaled by 1/(1 + 1e-9)
    EXPECT_LE(z[i].value(), 0.999999999) << i;
    sum += z[i].value();
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);  // the sum before clamping
}

TEST(TieSimplexStatusGridTest, NodeWithoutBoundsAnswersNoStatusInsteadOfEndingTheRun) {
  // A tie-simplex whose vertices coincide: every K is 1, the phase-fraction
  // solver cannot prepare bounds; the node gets -1 at every sample.
  Grid g(4);
  TieLineTable& t = g.table();
  auto x = t.composition(1, 0);
  for (int j = 1; j < 3; ++j)
    for (int i = 0; i < 3; ++i) x[static_cast<std::size_t>(i + 3 * j)] = x[static_cast<std::size_t>(i)];
  bool defined = true;
  test::captureConsole([&] { defined = g.builder->defineNuBounds(0, 1, t); });
  EXPECT_FALSE(defined);
  EXPECT_TRUE(t.boundsDefined(1, 0));
  IntMap& map = t.statusMap(1, 0);
  EXPECT_EQ(map.size(), 16u);
  for (const auto& [key, status] : map) EXPECT_EQ(status, -1) << key;
  // The other node is untouched.
  EXPECT_FALSE(t.boundsDefined(0, 0));
}

}  // namespace
}  // namespace kova
