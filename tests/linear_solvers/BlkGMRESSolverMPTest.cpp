// Block GMRES: converges to the dense solution, reports non-convergence as
// a failure, and the preconditioner choice table's exits.
#include "linear_solvers/BlkGMRESSolverMP.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "AdSystem.hpp"
#include "DenseBlock.hpp"
#include "input/SimulationData.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using test::DenseBlock;

TEST(BlkGMRESSolverMP, WithoutPreconditionerReachesTheDenseSolution) {
  const test::AdSystem sys(30, 6);
  DenseBlock A(sys.n, sys.jacobian, WRAPPER_BLOCK);
  BlkGMRESSolverMP solver(3, 0, 1e-12, 200, 12, SimulationData::instance());
  ASSERT_EQ(solver.setup(A), 0);
  ASSERT_NE(solver.preconditioner(), nullptr);
  MV_Vector_double b(sys.values.data(), sys.n), x(sys.n);
  for (int i = 0; i < sys.n; ++i) x[i] = 99.0;  // the solve starts from 0 whatever x holds
  ASSERT_EQ(solver.solve(b, x), 0);
  EXPECT_GT(solver.iterations(), 12);  // more than one restart cycle
  EXPECT_LT(solver.iterations(), 200);
  EXPECT_LT(solver.achievedResidual(), 1e-12);
  std::vector<double> expected = sys.values;
  test::denseSolve(sys.jacobian, sys.n, expected, 1, false);
  EXPECT_LT(test::relativeDifference(std::vector<double>(x.data(), x.data() + sys.n), expected), 1e-10);
}

// Not reaching the tolerance within the iteration limit, or a right-hand
// side that is not finite, is a failed solve with the warning.
TEST(BlkGMRESSolverMP, NonConvergenceIsAFailure) {
  const test::AdSystem sys(30, 6);
  DenseBlock A(sys.n, sys.jacobian, WRAPPER_BLOCK);
  struct Case {
    const char* name;
    double tolerance;
    int maxIterations;
    double poison;
  };
  const Case cases[] = {{"limit", 1e-12, 4, 0.0},
                        {"tolerance 0", 0.0, 40, 0.0},
                        {"NaN right-hand side", 1e-6, 40, std::numeric_limits<double>::quiet_NaN()},
                        {"infinite right-hand side", 1e-6, 40, std::numeric_limits<double>::infinity()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlkGMRESSolverMP solver(3, 0, c.tolerance, c.maxIterations, 10, SimulationData::instance());
    ASSERT_EQ(solver.setup(A), 0);
    MV_Vector_double b(sys.values.data(), sys.n), x(sys.n);
    if (c.poison != 0.0) b[7] = c.poison;
    testing::internal::CaptureStdout();
    EXPECT_EQ(solver.solve(b, x), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "\nWARNING: GMRES not converged, please increase value for the number of iterations before "
                  "restarting!\n"),
              std::string::npos);
    EXPECT_EQ(solver.iterations(), c.maxIterations);
    EXPECT_FALSE(solver.achievedResidual() <= c.tolerance);
  }
}

TEST(BlkGMRESSolverMPDeathTest, PreconditionerChoiceAndMatrixType) {
  DenseBlock wrapper(2, {2.0, 1.0, 1.0, 3.0}, WRAPPER_BLOCK);
  const SimulationData& data = SimulationData::instance();
  struct Case {
    int kind;
    int status;
    const char* message;
  };
  const Case cases[] = {{8, 0, "Illegal first-stage preconditioner choice in TrueIMPESPre"},
                        {10, 0, "Wrong preconditioner choice for BlockGMRESSolver"},
                        {-1, 0, "Wrong preconditioner choice for BlockGMRESSolver"},
                        {7, 1, "not available in this build"}};
  for (const Case& c : cases) {
    BlkGMRESSolverMP solver(c.kind + 3, c.kind, 1e-6, 10, 5, data);
    KOVA_EXPECT_EXIT(solver.setup(wrapper), c.status, c.message);
  }
  DenseBlock cells(2, {2.0, 1.0, 1.0, 3.0}, SUBRRJ);
  BlkGMRESSolverMP solver(3, 0, 1e-6, 10, 5, data);
  EXPECT_DEATH(solver.setup(cells), "A->getMatType\\(\\) == WRAPPER_BLOCK");
}

}  // namespace
}  // namespace kova
