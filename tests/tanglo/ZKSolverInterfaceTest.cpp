#include "tanglo/ZKSolverInterface.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kova {
namespace {

TEST(ZKSolverInterface, SolvesTheNewtonSystemOfAnADResidual) {
  // r0 = x0² + x1, r1 = 3 x0 − x1 at x = (2, 5): J = [[4, 1], [3, -1]].
  tanglo::ADVector r(2, 2);
  const tanglo::ADScalar x0(2.0, 0), x1(5.0, 1);
  r[0] = x0 * x0 + x1;
  r[1] = 3.0 * x0 - x1;
  ZKSolverInterface zk(2);
  double dx[2];
  ASSERT_TRUE(zk.solveProblem(r, dx));
  // J dx = (9, 1): dx = (10/7, 23/7).
  EXPECT_NEAR(dx[0], 10.0 / 7.0, 1e-14);
  EXPECT_NEAR(dx[1], 23.0 / 7.0, 1e-14);
}

// A zero last pivot (r1 = 2 r0): by default the solve goes on to a step that
// is not a number; with the last pivot tested it fails as a zero first
// pivot always does.
TEST(ZKSolverInterface, LastPivotTestedOnRequest) {
  tanglo::ADVector r(2, 2);
  const tanglo::ADScalar x0(1.0, 0), x1(2.0, 1);
  r[0] = x0 + x1;
  r[1] = 2.0 * x0 + 2.0 * x1 + 1.0;
  double dx[2] = {0.0, 0.0};
  ZKSolverInterface plain(2);
  ASSERT_TRUE(plain.solveProblem(r, dx));
  EXPECT_FALSE(std::isfinite(dx[1]));
  ZKSolverInterface tested(2, true);
  EXPECT_FALSE(tested.solveProblem(r, dx));
  tanglo::ADVector first(2, 2);
  first[0] = x1;
  first[1] = x0;
  EXPECT_FALSE(plain.solveProblem(first, dx));
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// Regular systems whose elimination without row exchanges fails: a zero
// first pivot (r0 = x1, r1 = x0 + 2 x1, r2 = 3 x0 - x2: the solve fails), and
// a tiny one (1e-20 x0 + x1, x0 + x1: the solve returns x0 = 0 where it is 1).
// With row exchanges both give the solution; a singular system still fails.
TEST(ZKSolverInterface, RowExchangesOnAZeroOrTinyPivot) {
  const tanglo::ADScalar x0(1.0, 0), x1(2.0, 1), x2(4.0, 2);
  {
    tanglo::ADVector r(3, 3);
    r[0] = x1;
    r[1] = x0 + 2.0 * x1;
    r[2] = 3.0 * x0 - x2;
    double dx[3] = {0.0, 0.0, 0.0};
    ZKSolverInterface plain(3, true);
    EXPECT_FALSE(plain.solveProblem(r, dx));
    ZKSolverInterface exchanging(3, true, true);
    ASSERT_TRUE(exchanging.solveProblem(r, dx));
    // J = [[0, 1, 0], [1, 2, 0], [3, 0, -1]], rhs (2, 5, -1): dx = (1, 2, 4).
    EXPECT_NEAR(dx[0], 1.0, 1e-14);
    EXPECT_NEAR(dx[1], 2.0, 1e-14);
    EXPECT_NEAR(dx[2], 4.0, 1e-14);
    tanglo::ADVector singular(3, 3);
    singular[0] = x1;
    singular[1] = 2.0 * x1;
    singular[2] = x2;
    EXPECT_FALSE(exchanging.solveProblem(singular, dx));
  }
  {
    // rhs (1e-20 + 1, 2): dx = (1, 1) to rounding.
    tanglo::ADVector r(2, 2);
    const tanglo::ADScalar y0(1.0, 0), y1(1.0, 1);
    r[0] = 1e-20 * y0 + y1;
    r[1] = y0 + y1;
    double dx[2] = {0.0, 0.0};
    ZKSolverInterface plain(2, true);
    ASSERT_TRUE(plain.solveProblem(r, dx));
    EXPECT_NEAR(dx[0], 0.0, 1e-14);
    ZKSolverInterface exchanging(2, true, true);
    ASSERT_TRUE(exchanging.solveProblem(r, dx));
    EXPECT_NEAR(dx[0], 1.0, 1e-14);
    EXPECT_NEAR(dx[1], 1.0, 1e-14);
  }
}

}  // namespace
}  // namespace kova
