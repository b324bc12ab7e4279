/*
 * Runs the multiphase flash on mock fluids whose equilibrium is known in advance or can be reached
 * by a second route. A solver test hands the address of a local fluid to the solver, then passes
 * feed, phase order, starting K-values and result buffers; answers come back in those buffers, in
 * the iteration counts and in the return code. Compositions and mock coefficients are stored at i
 * + nc * phase index and fractions by phase index, whereas K-values follow the order array, one
 * row for each phase after the reference order[0]. The final test calls the free helper functions
 * without a solver.
 */
#include "fluids/flash/MultiphaseFlashSolver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fluids/flash/MockFugacities.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using test::MockFugacities;

TEST(MultiphaseFlashSolverTest, IdealBinaryFlashNeedsOneSubstitutionAndNoNewtonStep) {
  // Gas 0, oil 1; K = phi_oil / phi_gas = (2, 0.5): V = 0.5 for z = (0.5, 0.5).
  MockFugacities fluid(2, {0.5, 2.0, 1.0, 1.0});
  MultiphaseFlashSolver solver(2, 2, {0, 1, 2});
  solver.setFugacityModel(&fluid);
  const std::vector<double> z = {0.5, 0.5};
  const int order[] = {1, 0};
  // The start is wrong on purpose. The mock's coefficients ignore composition, so the first update
  // already gives K = 1.0 / 0.5 = 2 and 1.0 / 2.0 = 0.5, which leaves Newton nothing to do.
  std::vector<double> K = {1.4, 0.8}, x(4, 0.0), nu(2, 0.0);
  // Neither count can be -1 after a flash, so the checks below also show that the solver wrote
  // them.
  int ss = -1, nw = -1;
  ASSERT_EQ(solver.flash(2, 100.0, 350.0, z.data(), order, K.data(), x.data(), nu.data(), ss, nw, true, 1e-6, 1e-10,
                         true, 100),
            0);
  EXPECT_EQ(ss, 1);
  EXPECT_EQ(nw, 0);
  EXPECT_NEAR(nu[0], 0.5, 1e-7);
  EXPECT_NEAR(nu[1], 0.5, 1e-7);
  EXPECT_NEAR(K[0], 2.0, 1e-12);
  EXPECT_NEAR(K[1], 0.5, 1e-12);
  EXPECT_NEAR(x[0], 2.0 / 3.0, 1e-7);  // gas C1: z K / (1 + V (K - 1))
  EXPECT_NEAR(x[2], 1.0 / 3.0, 1e-7);  // oil C1
  EXPECT_DOUBLE_EQ(fluid.m_p, 100.0);
  EXPECT_DOUBLE_EQ(fluid.m_T, 350.0);
}

TEST(MultiphaseFlashSolverTest, IdealThreePhaseFlashReturnsTheSplitItWasMadeFrom) {
  // Phases by index water 0, gas 1, oil 2, order oil, gas, water. phi_ji =
  // c_i / x_ji makes every phase's fugacity c_i p, so the equilibrium is the
  // chosen split.
  const int nc = 4;
  const std::vector<std::vector<double>> xs = {
      {0.02, 0.08, 0.7, 0.2}, {0.6, 0.25, 0.1, 0.05}, {0.1, 0.2, 0.3, 0.4}};
  const std::vector<double> nuTrue = {0.35, 0.2, 0.45};
  const std::vector<double> c = {1.3, 0.7, 2.1, 0.4};
  std::vector<double> phi, z(nc, 0.0);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < nc; ++i) {
      // Pushing phase by phase gives the i + nc * j layout the mock reads. For water's first
      // component phi = 1.3 / 0.02 = 65, hence f = 65 * 0.02 * 80 = 104 = 1.3 * 80, the same as in
      // the other two phases.
      phi.push_back(c[i] / xs[j][i]);
      z[i] += nuTrue[j] * xs[j][i];
    }
  MockFugacities fluid(nc, phi);
  MultiphaseFlashSolver solver(nc, 3, {1, 2, 3});
  solver.setFugacityModel(&fluid);
  const int order[] = {2, 1, 0};
  std::vector<double> K(2 * nc), x(3 * nc, 0.0), nu(3, 0.0);
  for (int i = 0; i < nc; ++i) {
    // Row 0 belongs to order[1] (gas) and row 1 to order[2] (water), both relative to oil. The
    // factors 1.2 and 0.9 move the start off the answer: the first gas value is 7.2 where the
    // split has 0.6 / 0.1 = 6.
    K[i] = 1.2 * xs[1][i] / xs[2][i];
    K[nc + i] = 0.9 * xs[0][i] / xs[2][i];
  }
  int ss = -1, nw = -1;
  ASSERT_EQ(solver.flash(3, 80.0, 320.0, z.data(), order, K.data(), x.data(), nu.data(), ss, nw, true, 1e-9, 1e-9,
                         false, 100),
            0);
  EXPECT_EQ(ss, 1);
  EXPECT_EQ(nw, 0);
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(nu[j], nuTrue[j], 1e-9) << j;
    for (int i = 0; i < nc; ++i) EXPECT_NEAR(x[i + nc * j], xs[j][i], 1e-9) << j << " " << i;
  }
}

// Two-phase ternary with a composition-dependent liquid: a loose
// substitution hands over to Newton, whose answer must agree with a
// substitution run to the end.
TEST(MultiphaseFlashSolverTest, NewtonFinishesWhatSubstitutionStartedAndAgreesWithIt) {
  const int nc = 3;
  const std::vector<double> phi = {0.45, 1.1, 3.2, 1.0, 1.0, 1.0};
  // Only phase 1, the reference, has non-zero coefficients, so its fugacities shift with each new
  // composition and a single substitution no longer lands on the answer.
  const std::vector<double> a = {0.0, 0.0, 0.0, 0.6, -0.3, 0.8};
  const std::vector<double> z = {0.45, 0.35, 0.2};
  const int order[] = {1, 0};
  // Builds a new fluid and solver and resets K, x and nu on each call, so the second run cannot
  // profit from the first one's result.
  auto run = [&](double ssTolerance, int& ss, int& nw, std::vector<double>& x, std::vector<double>& nu) {
    MockFugacities fluid(nc, phi, a);
    MultiphaseFlashSolver solver(nc, 2, {0, 1, 2});
    solver.setFugacityModel(&fluid);
    std::vector<double> K = {2.0, 1.0, 0.3};
    x.assign(2 * nc, 0.0);
    nu.assign(2, 0.0);
    return solver.flash(2, 50.0, 300.0, z.data(), order, K.data(), x.data(), nu.data(), ss, nw, true, ssTolerance,
                        1e-12, false, 1000);
  };
  int ss1 = 0, nw1 = 0, ss2 = 0, nw2 = 0;
  std::vector<double> x1, nu1, x2, nu2;
  ASSERT_EQ(run(1e-2, ss1, nw1, x1, nu1), 0);
  ASSERT_EQ(run(1e-13, ss2, nw2, x2, nu2), 0);
  // At least one Newton step proves that the loose run did not meet the final tolerance by
  // substitution alone; otherwise the comparison below would say nothing about Newton.
  EXPECT_GE(nw1, 1);
  EXPECT_LE(nw1, 6);  // quadratic convergence
  EXPECT_GT(ss2, ss1);
  for (int j = 0; j < 2; ++j) EXPECT_NEAR(nu1[j], nu2[j], 1e-9);
  for (int k = 0; k < 2 * nc; ++k) EXPECT_NEAR(x1[k], x2[k], 1e-9);
  // Material balance and normalised phases.
  for (int i = 0; i < nc; ++i) EXPECT_NEAR(nu1[0] * x1[i] + nu1[1] * x1[i + nc], z[i], 1e-11);
  EXPECT_NEAR(nu1[0] + nu1[1], 1.0, 1e-14);
  EXPECT_NEAR(x1[0] + x1[1] + x1[2], 1.0, 1e-11);
  EXPECT_NEAR(x1[3] + x1[4] + x1[5], 1.0, 1e-11);
}

TEST(MultiphaseFlashSolverTest, FailuresAreReportedByTheirCodes) {
  const std::vector<double> phi = {0.5, 2.0, 1.0, 1.0};
  const std::vector<double> z = {0.5, 0.5};
  const int order[] = {1, 0};
  struct Case {
    const char* name;
    int maxIterations;
    int failAfter;             // fugacity calls that succeed (-1: all)
    std::vector<double> K;     // start
    int expected;
  };
  // The cases share one return code, so the name printed on a mismatch is what tells them apart.
  const std::vector<Case> cases = {
      {"no iterations allowed", 0, -1, {1.4, 0.8}, -2},
      {"fugacity failure", 100, 1, {1.4, 0.8}, -2},
      {"all K-values one: no bracket", 100, -1, {1.0, 1.0}, -2},
      {"one iteration is not enough", 1, -1, {1.4, 0.8}, -2},
  };
  for (const Case& c : cases) {
    // The mock counts its calls over its whole life and compares that count with failAfter, so
    // each case needs its own fluid. With failAfter = 1 the first call succeeds and the second
    // returns -1.
    MockFugacities fluid(2, phi);
    fluid.failAfter = c.failAfter;
    MultiphaseFlashSolver solver(2, 2, {0, 1, 2});
    solver.setFugacityModel(&fluid);
    std::vector<double> K = c.K, x(4, 0.0), nu(2, 0.0);
    int ss = 0, nw = 0;
    EXPECT_EQ(solver.flash(2, 100.0, 350.0, z.data(), order, K.data(), x.data(), nu.data(), ss, nw, true, 1e-6,
                           1e-10, false, c.maxIterations),
              c.expected)
        << c.name;
  }
  // Stage codes directly.
  MockFugacities fluid(2, phi);
  MultiphaseFlashSolver solver(2, 2, {0, 1, 2});
  solver.setFugacityModel(&fluid);
  std::vector<double> K = {1.4, 0.8}, x(4, 0.0), nu(2, 0.0);
  int it = -1;
  // A limit of 0 reports 1, the stage's own code for running out of iterations, where flash
  // reports -2. A negative limit, tried next, returns 0 instead and so does not count as a
  // failure.
  EXPECT_EQ(solver.successiveSubstitution(2, 100.0, 350.0, z.data(), order, K.data(), 1e-6, 0, false, x.data(),
                                          nu.data(), it, 2),
            1);
  EXPECT_EQ(it, 0);
  EXPECT_EQ(solver.successiveSubstitution(2, 100.0, 350.0, z.data(), order, K.data(), 1e-6, -1, false, x.data(),
                                          nu.data(), it, 2),
            0);
  // With K = 1 each term z (K - 1) is zero whatever the phase fraction, so the balance cannot
  // single out a split.
  const std::vector<double> K1 = {1.0, 1.0};
  EXPECT_FALSE(solver.phaseFractions(2, z.data(), order, 1e-4, 100, K1.data(), nu.data(), x.data(), false));
}

TEST(MultiphaseFlashSolverTest, NewtonReportsCoincidingPhases) {
  MockFugacities fluid(2, {0.5, 2.0, 1.0, 1.0});
  MultiphaseFlashSolver solver(2, 2, {0, 1, 2});
  solver.setFugacityModel(&fluid);
  const std::vector<double> z = {0.3, 0.7};
  const int order[] = {1, 0};
  // Both phases at the feed composition (a trivial split).
  std::vector<double> x = {0.3, 0.7, 0.3 + 1e-4, 0.7 - 1e-4}, nu = {0.4, 0.6};
  int it = -1;
  // The -1 differs from the 1 of an exhausted limit, and the caller's fractions and compositions
  // must come back as they went in.
  EXPECT_EQ(solver.newton(2, 100.0, 350.0, z.data(), order, 1e-10, 50, x.data(), nu.data(), it), -1);
  EXPECT_EQ(it, 0);
  EXPECT_DOUBLE_EQ(nu[0], 0.4);
  EXPECT_DOUBLE_EQ(x[2], 0.3 + 1e-4);
  // Newton with no iterations allowed: 1; a negative limit copies out.
  std::vector<double> xs = {0.6, 0.4, 0.2, 0.8}, nus = {0.3, 0.7};
  EXPECT_EQ(solver.newton(2, 100.0, 350.0, z.data(), order, 1e-10, 0, xs.data(), nus.data(), it), 1);
  // Here 0 does not mean converged: the first component's fugacity is 0.5 * 0.6 * 100 = 30 in
  // phase 0 but 1.0 * 0.2 * 100 = 20 in phase 1.
  EXPECT_EQ(solver.newton(2, 100.0, 350.0, z.data(), order, 1e-10, -1, xs.data(), nus.data(), it), 0);
  EXPECT_DOUBLE_EQ(nus[1], 0.7);
}

TEST(MultiphaseFlashSolverTest, ThreePhaseSolverFlashesTwoPhasesWithTheirOwnSystem) {
  // A solver built for three phases (layout of three phases) asked for two:
  // only order[0], order[1] and the first nc K-values take part and the
  // fraction of the third phase is left alone.
  const int nc = 3;
  // The ternary of the Newton test moved up by one phase index; phase 0 gets coefficients of its
  // own but is not in the order.
  const std::vector<double> phi = {9.0, 9.0, 9.0, 0.45, 1.1, 3.2, 1.0, 1.0, 1.0};
  const std::vector<double> a = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.6, -0.3, 0.8};
  MockFugacities fluid(nc, phi, a);
  MultiphaseFlashSolver solver(nc, 3, {1, 2, 3});
  solver.setFugacityModel(&fluid);
  const std::vector<double> z = {0.45, 0.35, 0.2};
  const int order[] = {2, 1};
  // (A K-value of exactly 1 would make a vertex matrix singular.)
  std::vector<double> K = {2.0, 0.9, 0.3}, x(3 * nc, -7.0), nu = {-5.0, 0.0, 0.0};
  int ss = 0, nw = 0;
  ASSERT_EQ(solver.flash(2, 50.0, 300.0, z.data(), order, K.data(), x.data(), nu.data(), ss, nw, true, 1e-2, 1e-12,
                         true, 200),
            0);
  EXPECT_GE(nw, 1);
  // The values -5 and -7 are impossible as results, so finding them unchanged shows that the flash
  // did not write to these entries of the absent phase.
  EXPECT_EQ(nu[0], -5.0);
  EXPECT_EQ(x[0], -7.0);
  for (int i = 0; i < nc; ++i) EXPECT_NEAR(nu[1] * x[i + nc] + nu[2] * x[i + 2 * nc], z[i], 1e-11);
  EXPECT_NEAR(nu[1] + nu[2], 1.0, 1e-14);
}

TEST(MultiphaseFlashSolverTest, ClampedNormalisationAndTieTriangleArea) {
  // 1.3 is cut to 1.0 before the sum is taken, so the divisor is 0.2 + 1.0 + 0.4 = 1.6 and not
  // 1.9.
  std::vector<ADScalar> row = {ADScalar(0.2, 0), ADScalar(1.3, 1), ADScalar(0.4, 2)};
  normalizeWithClamp(1e-300, 1.0, 1e-300, 1.0, row.data(), 3);
  EXPECT_DOUBLE_EQ(row[0].value(), 0.2 / 1.6);
  EXPECT_DOUBLE_EQ(row[1].value(), 1.0 / 1.6);
  EXPECT_DOUBLE_EQ(row[2].value(), 0.4 / 1.6);
  // Scaling the whole AD number would have turned this derivative into 1 / 1.6 = 0.625; only the
  // value may change.
  EXPECT_DOUBLE_EQ(row[1].derivative(1), 1.0);  // gradients untouched
  // Comparisons with NaN are false, so a NaN does not count as out of range: it stays visible to
  // the caller and triggers no rescaling.
  std::vector<ADScalar> inside = {0.2, 0.3, std::numeric_limits<double>::quiet_NaN()};
  normalizeWithClamp(1e-300, 1.0, 1e-300, 1.0, inside.data(), 3);
  EXPECT_DOUBLE_EQ(inside[0].value(), 0.2);  // nothing replaced: no rescaling
  EXPECT_TRUE(std::isnan(inside[2].value()));
  std::vector<ADScalar> negative = {-0.1, 0.5, 0.5};
  normalizeWithClamp(1e-300, 1.0, 1e-300, 1.0, negative.data(), 3);
  // The negative entry becomes 1e-300, which vanishes in the sum, so the result is 0.5; keeping
  // -0.1 in the sum would give 0.5 / 0.9.
  EXPECT_DOUBLE_EQ(negative[1].value(), 0.5 / (1.0 + 1e-300));

  const std::vector<ADScalar> corners = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  const int order3[] = {0, 1, 2};
  // The corners are unit vectors, so the triangle has sides of length sqrt(2) and an area of
  // sqrt(3) / 4 * 2 = sqrt(3) / 2.
  EXPECT_NEAR(phaseSeparation(corners.data(), 3, order3, 3), std::sqrt(3.0) / 2.0, 1e-15);
  const int order2[] = {2, 0};
  // Two phases use another measure: the rows differ by 1 in two components, which adds up to 2,
  // with no square root taken.
  EXPECT_DOUBLE_EQ(phaseSeparation(corners.data(), 3, order2, 2), 2.0);
  // Four phases must give the large constant without a look at a fourth order entry, since order3
  // holds three.
  EXPECT_DOUBLE_EQ(phaseSeparation(corners.data(), 3, order3, 4), 1e10);

  // Two components per phase: the first differs by 5e-5 between the phases, which lies between the
  // two tolerances tried. The second differs by more than half of its larger value but is tiny,
  // and must not block convergence.
  const std::vector<ADScalar> f = {1.0, 5e-9, 1.00005, 2e-9};
  const int pair[] = {0, 1};
  EXPECT_TRUE(fugacitiesConverged(2, 2, pair, f.data(), 1e-4));
  EXPECT_FALSE(fugacitiesConverged(2, 2, pair, f.data(), 1e-6));
  const std::vector<ADScalar> fNaN = {1.0, std::numeric_limits<double>::quiet_NaN()};
  // Even a tolerance as wide as 1.0 must not let a NaN pass as converged; a test that only looked
  // for differences above the limit would miss it.
  EXPECT_FALSE(fugacitiesConverged(2, 1, pair, fNaN.data(), 1.0));
}

}  // namespace
}  // namespace kova
