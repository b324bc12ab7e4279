// Tie-simplex tables on a fluid whose tie-triangles are known in closed form
// and collapse at a known pressure.
#include "fluids/csat/TieSimplexBuilder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/Statistics.hpp"
#include "common/TestHelpers.hpp"
#include "fluids/csat/ThreePhaseTestFluid.hpp"

namespace kova {
namespace {

using test::ThreePhaseTestFluid;

std::vector<double> grid(int n, double lo, double hi) {
  std::vector<double> g(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) g[static_cast<std::size_t>(i)] = n > 1 ? lo + i * (hi - lo) / (n - 1) : lo;
  return g;
}

// A composition near the point every triangle of the test fluid shrinks to.
const std::vector<double> kFeed = {0.407, 0.147, 0.446};

struct Builder {
  StatisticsCounters statistics;
  ThreePhaseTestFluid fluid;
  // SSI and EOS tolerances, gas 1, oil 2, water 0, MFLASH.
  CsatRunContext run{statistics, 1e-6, 1e-10, 1, 2, 0, 6};
  std::unique_ptr<TieSimplexBuilder> make(std::vector<double> P, std::vector<double> T, int N = 5) {
    return std::make_unique<TieSimplexBuilder>(3, 3, &fluid, std::move(P), std::move(T), N, run);
  }
  std::vector<double> exact(double p, double T) const {
    std::vector<double> x(9, 0.0);
    EXPECT_TRUE(fluid.triangle(p, T, x)) << p << " " << T;
    return x;
  }
};

void expectSame(std::span<const double> a, std::span<const double> b, double tol, const std::string& where) {
  ASSERT_EQ(a.size(), b.size()) << where;
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], tol) << where << " entry " << k;
}

TEST(TieSimplexBuilderTest, GeometryOfTieSimplexes) {
  // The corners of the unit simplex: an equilateral triangle of side sqrt 2.
  const std::vector<double> unit = {0, 0, 1, 0, 1, 0, 1, 0, 0};
  EXPECT_NEAR(TieSimplexBuilder::simplexArea(unit.data(), 3), std::sqrt(3.0) / 2.0, 1e-15);
  EXPECT_DOUBLE_EQ(TieSimplexBuilder::dotDifference(unit.data(), unit.data() + 3, unit.data() + 6, 3), 1.0);
  // Two equal vertices, and three collinear ones, have no area.
  const std::vector<double> twice = {0.2, 0.3, 0.5, 0.2, 0.3, 0.5, 0.6, 0.3, 0.1};
  EXPECT_EQ(TieSimplexBuilder::simplexArea(twice.data(), 3), 0.0);
  const std::vector<double> line = {0.1, 0.2, 0.7, 0.3, 0.2, 0.5, 0.5, 0.2, 0.3};
  EXPECT_NEAR(TieSimplexBuilder::simplexArea(line.data(), 3), 0.0, 1e-9);
  // Edges (0.3, -0.3, 0) and (0, -0.2, 0.2): Gram determinant 0.18 0.08 - 0.06^2.
  const std::vector<double> edges = {0.2, 0.3, 0.5, 0.5, 0.0, 0.5, 0.2, 0.1, 0.7};
  EXPECT_NEAR(TieSimplexBuilder::simplexArea(edges.data(), 3), 0.5 * std::sqrt(0.0108), 1e-15);

  // K relative to the first phase of the order, blocks by order position.
  const std::vector<double> x = {0.1, 0.4, 0.5, 0.6, 0.3, 0.1, 0.2, 0.2, 0.6};
  std::vector<double> K;
  const int order[] = {2, 0, 1};
  TieSimplexBuilder::simplexKValues(x.data(), 3, 3, order, K);
  ASSERT_EQ(K.size(), 6u);
  const std::vector<double> expected = {0.5, 2.0, 0.5 / 0.6, 3.0, 1.5, 0.1 / 0.6};
  for (std::size_t k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(K[k], expected[k]) << k;
}

TEST(TieSimplexBuilderTest, TableHoldsTheAnalyticTrianglesAndTheirCollapsePressure) {
  // Pc(T) = 150 + 0.2 (T - 300): 150 bar at 300 K, 160 bar at 350 K. The
  // grid 40 .. 240 bar has two nodes above the collapse at both temperatures.
  Builder f;
  auto b = f.make(grid(6, 40, 240), {300.0, 350.0});
  ASSERT_TRUE(b->addTieSimplexTable(kFeed));
  ASSERT_EQ(b->tableCount(), 1u);
  TieLineTable& t = b->table(0);
  EXPECT_EQ(t.keyStride(), 5);
  EXPECT_TRUE(t.hasThreePhaseExtension());
  const std::vector<double>& P = b->pressures();
  for (int it = 0; it < 2; ++it) {
    const double T = b->temperatures()[static_cast<std::size_t>(it)];
    const double pcExact = 150.0 + 0.2 * (T - 300.0);
    // Nodes below the collapse hold the triangle of the fluid there.
    for (int ip = 0; ip < 3; ++ip)
      expectSame(t.composition(ip, it), f.exact(P[static_cast<std::size_t>(ip)], T), 1e-7,
                 "node " + std::to_string(ip) + "," + std::to_string(it));
    // The collapse lies between 120 and 160 bar: the bisection stops where
    // the triangle's area first falls between 0.001 and 0.05, below the
    // pressure where it vanishes, and keeps that triangle at the node.
    const int rc = t.criticalRow[static_cast<std::size_t>(it)];
    const double pc = t.criticalPressure[static_cast<std::size_t>(it)];
    EXPECT_EQ(rc, 3) << it;
    EXPECT_GT(pc, P[2]);
    EXPECT_LT(pc, pcExact);
    const std::vector<double> atPc = f.exact(pc, T);
    const double area = TieSimplexBuilder::simplexArea(atPc.data(), 3);
    EXPECT_GE(area, TieSimplexBuilder::kCollapsedArea) << it;
    EXPECT_LE(area, TieSimplexBuilder::kThreePhaseArea) << it;
    expectSame(t.composition(rc, it), atPc, 1e-7, "near-collapse node " + std::to_string(it));
  }
  // Above the collapse the first temperature copies the node below, later
  // temperatures their left neighbour.
  expectSame(t.composition(4, 0), t.composition(3, 0), 0.0, "copy below");
  expectSame(t.composition(5, 0), t.composition(4, 0), 0.0, "copy below");
  expectSame(t.composition(4, 1), t.composition(4, 0), 0.0, "copy left");
  expectSame(t.composition(5, 1), t.composition(5, 0), 0.0, "copy left");
}

TEST(TieSimplexBuilderTest, WithoutCollapseEveryNodeIsThreePhaseAndNoPressureIsStored) {
  Builder f;
  f.fluid.pcGas = f.fluid.pcOil = 1000.0;
  auto b = f.make(grid(4, 30, 180), {310.0, 330.0, 370.0});
  ASSERT_TRUE(b->addTieSimplexTable(kFeed));
  const TieLineTable& t = b->table(0);
  for (int it = 0; it < 3; ++it) {
    EXPECT_EQ(t.criticalPressure[static_cast<std::size_t>(it)], -1.0);
    EXPECT_EQ(t.criticalRow[static_cast<std::size_t>(it)], -1);
    for (int ip = 0; ip < 4; ++ip)
      expectSame(t.composition(ip, it),
                 f.exact(b->pressures()[static_cast<std::size_t>(ip)], b->temperatures()[static_cast<std::size_t>(it)]),
                 1e-7, "node");
  }
}

TEST(TieSimplexBuilderTest, NoThreePhaseSplitAtTheFirstNodeDiscardsTheTable) {
  // Every K is 1 on the whole grid: no split anywhere.
  Builder f;
  f.fluid.pcGas = f.fluid.pcOil = 10.0;
  f.fluid.pcSlope = 0.0;
  auto b = f.make(grid(3, 50, 150), {320.0});
  bool added = true;
  const std::string out = test::captureConsole([&] { added = b->addTieSimplexTable(kFeed); });
  EXPECT_FALSE(added);
  EXPECT_EQ(b->tableCount(), 0u);
  const auto first = out.find("CSAT: Problems in initial K-values computations\n");
  const auto second = out.find("CSAT: Problems with Tie-Simplex computations\n");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
  // A failing fugacity evaluation fails the table the same way.
  Builder g;
  g.fluid.failAfter = 0;
  auto c = g.make(grid(3, 50, 150), {320.0});
  test::captureConsole([&] { added = c->addTieSimplexTable(kFeed); });
  EXPECT_FALSE(added);
  EXPECT_EQ(c->tableCount(), 0u);
}

TEST(TieSimplexBuilderTest, InitialSplitFallsBackToTheFixedTemperatureAndTrialComposition) {
  // Collapse below the first grid pressure at every temperature but 340 K:
  // Pc(T) = 100 + 10 (T - 330) reaches 200 bar at 340 K and stays below
  // 60 bar at 326 K.
  Builder f;
  f.fluid.T0 = 330.0;
  f.fluid.pcGas = f.fluid.pcOil = 100.0;
  f.fluid.pcSlope = 10.0;
  auto b = f.make({60.0, 90.0}, {326.0});
  ASSERT_TRUE(b->initialSplit(0, 0, kFeed));
  // K from the split at 340 K.
  const std::vector<double> at340 = f.exact(60.0, 340.0);
  std::vector<double> K;
  const int order[] = {0, 1, 2};
  TieSimplexBuilder::simplexKValues(at340.data(), 3, 3, order, K);
  expectSame(b->kValues(), K, 1e-8, "K at 340 K");
}

}  // namespace
}  // namespace kova
