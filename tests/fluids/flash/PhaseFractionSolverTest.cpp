#include "fluids/flash/PhaseFractionSolver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "support/DeathTest.hpp"

namespace kova {
namespace {

// A split made up front: phase compositions x (by order position, each
// summing to 1) and fractions; z = sum nu_k x_k and K = x_k / x_ref, so the
// solver must give the fractions back.
struct Split {
  std::vector<std::vector<double>> x;  // by order position
  std::vector<double> nu;              // by order position
};

struct Problem {
  std::vector<double> z, K;
};

Problem makeProblem(const Split& s) {
  const std::size_t nc = s.x[0].size();
  Problem p;
  p.z.assign(nc, 0.0);
  for (std::size_t k = 0; k < s.x.size(); ++k)
    for (std::size_t i = 0; i < nc; ++i) p.z[i] += s.nu[k] * s.x[k][i];
  for (std::size_t k = 1; k < s.x.size(); ++k)
    for (std::size_t i = 0; i < nc; ++i) p.K.push_back(s.x[k][i] / s.x[0][i]);
  return p;
}

TEST(PhaseFractionSolverTest, BinaryWithSymmetricKValuesSplitsInHalves) {
  // K = (2, 0.5), z = (0.5, 0.5): V = z1/(1-K2) + z2/(1-K1) = 0.5.
  const std::vector<double> K = {2.0, 0.5}, z = {0.5, 0.5};
  const int order[] = {0, 1};
  PhaseFractionSolver solver(2);
  std::vector<double> nu(2, 0.0);
  ASSERT_TRUE(solver.solve(2, order, 2, K.data(), z.data(), nu.data(), 1e-12));
  EXPECT_NEAR(nu[1], 0.5, 1e-10);
  EXPECT_NEAR(nu[0], 0.5, 1e-10);
  std::vector<double> start = {0.9, 0.1};
  ASSERT_TRUE(solver.solveFromStart(2, order, 2, K.data(), z.data(), start.data(), 0.0));
  EXPECT_NEAR(start[1], 0.5, 1e-10);
  EXPECT_NEAR(start[0], 0.5, 1e-10);
}

TEST(PhaseFractionSolverTest, RoundTripsRecoverTheFractions) {
  struct Case {
    const char* name;
    std::vector<int> order;  // phase index by order position
    Split split;
  };
  const std::vector<Case> cases = {
      {"two phases", {1, 0}, {{{0.15, 0.25, 0.6}, {0.7, 0.2, 0.1}}, {0.35, 0.65}}},
      {"three phases", {2, 1, 0},
       {{{0.1, 0.2, 0.3, 0.4}, {0.6, 0.25, 0.1, 0.05}, {0.02, 0.08, 0.7, 0.2}}, {0.45, 0.2, 0.35}}},
      {"three phases, reversed order", {0, 2, 1},
       {{{0.05, 0.15, 0.5, 0.3}, {0.55, 0.3, 0.05, 0.1}, {0.3, 0.05, 0.25, 0.4}}, {0.25, 0.6, 0.15}}},
      // The third phase exists as a composition but takes no share.
      {"three phases, one at zero", {2, 1, 0},
       {{{0.1, 0.2, 0.3, 0.4}, {0.6, 0.25, 0.1, 0.05}, {0.02, 0.08, 0.7, 0.2}}, {0.7, 0.3, 0.0}}},
      // Three and five components: other counts than the four above.
      {"three phases, three components", {2, 1, 0},
       {{{0.2, 0.3, 0.5}, {0.65, 0.25, 0.1}, {0.05, 0.15, 0.8}}, {0.3, 0.25, 0.45}}},
      {"three phases, five components", {1, 2, 0},
       {{{0.1, 0.15, 0.2, 0.25, 0.3}, {0.5, 0.2, 0.15, 0.1, 0.05}, {0.02, 0.03, 0.05, 0.3, 0.6}}, {0.4, 0.35, 0.25}}},
  };
  for (const Case& c : cases) {
    const Problem p = makeProblem(c.split);
    const int np = static_cast<int>(c.order.size());
    const int nc = static_cast<int>(p.z.size());
    PhaseFractionSolver solver(np);
    std::vector<double> nu(static_cast<std::size_t>(np), -1.0);
    ASSERT_TRUE(solver.solve(np, c.order.data(), nc, p.K.data(), p.z.data(), nu.data(), 1e-11)) << c.name;
    for (int k = 0; k < np; ++k) EXPECT_NEAR(nu[c.order[k]], c.split.nu[k], 1e-10) << c.name << " bisection " << k;
    std::vector<double> start(static_cast<std::size_t>(np), 1.0 / np);
    ASSERT_TRUE(solver.solveFromStart(np, c.order.data(), nc, p.K.data(), p.z.data(), start.data(), 0.0)) << c.name;
    for (int k = 0; k < np; ++k) EXPECT_NEAR(start[c.order[k]], c.split.nu[k], 1e-10) << c.name << " Newton " << k;
  }
}

TEST(PhaseFractionSolverTest, PhaseWithOptimumAtZeroIsDroppedAndReportedExactlyZero) {
  // Two phases at equilibrium and a third whose K-values give
  // sum_i x_ref,i K3_i = 0.62 < 1: its gradient stays positive, so the
  // minimum lies on the face nu3 = 0.
  const std::vector<double> xRef = {0.1, 0.2, 0.3, 0.4}, xGas = {0.6, 0.25, 0.1, 0.05};
  std::vector<double> z(4), K(8);
  for (int i = 0; i < 4; ++i) {
    z[i] = 0.55 * xRef[i] + 0.45 * xGas[i];
    K[i] = xGas[i] / xRef[i];
  }
  const std::vector<double> k3 = {0.2, 0.5, 1.0, 0.95};  // sum x_ref K3 = 0.02+0.1+0.3+0.38 = 0.8
  for (int i = 0; i < 4; ++i) K[4 + i] = k3[i];
  const int order[] = {2, 1, 0};
  PhaseFractionSolver solver(3);
  std::vector<double> nu = {0.3, 0.3, 0.4};  // by phase index: water, gas, oil
  ASSERT_TRUE(solver.solveFromStart(3, order, 4, K.data(), z.data(), nu.data(), 0.0));
  EXPECT_EQ(nu[0], 0.0);
  EXPECT_NEAR(nu[1], 0.45, 1e-10);
  EXPECT_NEAR(nu[2], 0.55, 1e-10);
}

TEST(PhaseFractionSolverTest, SingularVertexMatrixFailsTheSolve) {
  const int order[] = {0, 1};
  const std::vector<double> z = {0.4, 0.6};
  PhaseFractionSolver solver(3);
  std::vector<double> nu(3, 0.0);
  // A K-value of exactly 1 makes the one-component vertex matrix zero.
  const std::vector<double> unitK = {1.0, 0.5};
  EXPECT_FALSE(solver.solve(2, order, 2, unitK.data(), z.data(), nu.data(), 1e-10));
  // Two components with the same K-values in both phases: a singular 2x2.
  const int order3[] = {2, 1, 0};
  const std::vector<double> z3 = {0.3, 0.3, 0.4};
  const std::vector<double> K3 = {2.0, 2.0, 0.5, 0.3, 0.3, 1.5};
  EXPECT_FALSE(solver.solve(3, order3, 3, K3.data(), z3.data(), nu.data(), 1e-10));
}

TEST(PhaseFractionSolverTest, BoundsComeFromTheFeasibleVertices) {
  // Two phases relative to a reference, three components: the feasible
  // region {t_i > 0} has the vertices where two of the t_i vanish.
  const std::vector<double> K = {3.0, 0.5, 0.2, 0.4, 2.5, 0.1};
  PhaseFractionSolver solver(3);
  ASSERT_TRUE(solver.prepareNuBounds(3, 3, K.data()));
  EXPECT_EQ(solver.combinations(), (std::vector<int>{1, 0, 1, 1, 1, 2, 2, 0, 1, 2, 0, 2, 2, 1, 2}));
  std::vector<double> vars(2, 0.0), bounds(4, 0.0);
  bool first = true;
  solver.getNuBounds(3, 3, 2, K.data(), vars.data(), first, bounds.data());
  ASSERT_FALSE(first);
  // Every vertex of the walk solves two t = 0 equations; check the box by
  // brute force over the three pairs.
  double lo0 = 1e300, hi0 = -1e300, lo1 = 1e300, hi1 = -1e300;
  const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (const auto& pr : pairs) {
    const double a = K[pr[0]] - 1, b = K[pr[0] + 3] - 1, c = K[pr[1]] - 1, d = K[pr[1] + 3] - 1;
    const double det = a * d - b * c;
    const double v0 = (-d + b) / det, v1 = (-a + c) / det;
    const int f = 3 - pr[0] - pr[1];
    if (!((K[f] - 1) * v0 + (K[f + 3] - 1) * v1 > -1.0)) continue;
    lo0 = std::min(lo0, v0), hi0 = std::max(hi0, v0), lo1 = std::min(lo1, v1), hi1 = std::max(hi1, v1);
  }
  EXPECT_NEAR(bounds[0], lo0, 1e-12);
  EXPECT_NEAR(bounds[1], hi0, 1e-12);
  EXPECT_NEAR(bounds[2], lo1, 1e-12);
  EXPECT_NEAR(bounds[3], hi1, 1e-12);
}

TEST(PhaseFractionSolverTest, ThreePhaseCombinationLimitIsThirtyOneComponents) {
  auto kValues = [](int nc) {
    std::vector<double> K(static_cast<std::size_t>(2 * nc));
    for (int i = 0; i < nc; ++i) {
      K[static_cast<std::size_t>(i)] = 0.3 + 0.17 * i;
      K[static_cast<std::size_t>(nc + i)] = 2.9 - 0.07 * i + 0.003 * i * i;
    }
    return K;
  };
  PhaseFractionSolver solver(3);
  const std::vector<double> K31 = kValues(31);
  ASSERT_TRUE(solver.prepareNuBounds(3, 31, K31.data()));
  EXPECT_EQ(solver.combinations().size(), static_cast<std::size_t>(31 * 2 + 465 * 3));
  const std::vector<double> K32 = kValues(32);
  KOVA_EXPECT_EXIT(solver.prepareNuBounds(3, 32, K32.data()), 1, "MultiPhase Flash Failure \\(getNuBounds\\)");
}

TEST(PhaseFractionSolverTest, DenseSolveTestsEveryPivot) {
  std::vector<double> A = {2.0, 1.0, 1.0, 3.0}, b = {3.0, 5.0}, x(2);
  ASSERT_EQ(solveDenseNoPivot(A.data(), b.data(), x.data(), 2), 0);
  EXPECT_NEAR(x[0], 0.8, 1e-14);
  EXPECT_NEAR(x[1], 1.4, 1e-14);
  std::vector<double> lastZero = {1.0, 2.0, 2.0, 4.0}, b2 = {1.0, 2.0};
  EXPECT_EQ(solveDenseNoPivot(lastZero.data(), b2.data(), x.data(), 2), 1);
  std::vector<double> tiny = {1e-70, 1.0, 1.0, 1.0}, b3 = {1.0, 2.0};
  EXPECT_EQ(solveDenseNoPivot(tiny.data(), b3.data(), x.data(), 2), 1);
}

}  // namespace
}  // namespace kova
