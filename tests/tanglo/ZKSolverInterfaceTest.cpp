#include "tanglo/ZKSolverInterface.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kova
