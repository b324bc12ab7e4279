// The block faces of the solvers: the matrix block header, the forwarding
// between the two set-up overloads, and SuperLU used as a block solver.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "AdSystem.hpp"
#include "DenseBlock.hpp"
#include "linear_solvers/LinearSolver.hpp"
#include "linear_solvers/MatrixBlock.hpp"
#include "linear_solvers/SuperLUSolver.hpp"

namespace kova {
namespace {

TEST(MatrixBlock, PrintHeaderNamesTheTypeAndSizes) {
  test::DenseBlock b(3, std::vector<double>(9, 1.0));
  std::ostringstream out;
  b.print(out);
  EXPECT_EQ(out.str(), std::string(34, '-') + "\n* SubRRBlk: nRows = 3, nCols = 3");
  EXPECT_EQ(matTypeName(WRAPPER_BLOCK), "BlockMatrixWrapper");
  EXPECT_EQ(blockKindName(2), "GEOMECHANICS");
  EXPECT_EQ(matTypeName(10), "");
}

// Overrides only one set-up overload each; both are reached through either.
struct Counting : LinearSolver {
  int calls = 0;
  int setup(MatrixBlock&) override { return ++calls; }
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override { return appliedResult(); }
};

TEST(LinearSolverBase, SetupOverloadsForwardToEachOther) {
  test::DenseBlock b(1, {1.0});
  Counting c;
  LinearSolver& base = c;
  EXPECT_EQ(base.setup(b, SetupFlags{2}), 1);  // flagged -> plain
  struct FlaggedBase : LinearSolver {
    int setup(MatrixBlock&, const SetupFlags& flags) override { return 100 + flags[0]; }
    LinearSolveResult solve(const MV_Vector_double&, MV_Vector_double&) override { return appliedResult(); }
  } flagged;
  EXPECT_EQ(static_cast<LinearSolver&>(flagged).LinearSolver::setup(b), 107);  // plain -> flagged {7}
}

TEST(SuperLUSolverBlockFace, SolvesABlockAndReportsNoIterations) {
  const test::AdSystem sys(18, 5);
  test::DenseBlock block(sys.n, sys.jacobian);
  SuperLUSolver solver;
  LinearSolver& face = solver;
  ASSERT_EQ(face.setup(block), 0);
  MV_Vector_double b(sys.values.data(), sys.n), x;
  ASSERT_TRUE(face.solve(b, x).ok());
  EXPECT_EQ(face.iterations(), 0);
  EXPECT_EQ(solver.memoryUsage(), 0.0);
  std::vector<double> expected = sys.values;
  test::denseSolve(sys.jacobian, sys.n, expected, 1, false);
  EXPECT_LT(test::relativeDifference(std::vector<double>(x.data(), x.data() + x.size()), expected), 1e-10);
  // A second set-up after a solve starts a new cycle on the new values.
  std::vector<double> doubled = sys.jacobian;
  for (double& v : doubled) v *= 2.0;
  test::DenseBlock twice(sys.n, doubled);
  ASSERT_EQ(face.setup(twice), 0);
  ASSERT_TRUE(face.solve(b, x).ok());
  for (int i = 0; i < sys.n; ++i) EXPECT_NEAR(x[i], 0.5 * expected[static_cast<std::size_t>(i)], 1e-12);
  // A singular block fails its set-up (the factorization), and its solve
  // fails with the reason instead of returning the right-hand side.
  test::DenseBlock zero(2, {1.0, 2.0, 2.0, 4.0});
  ASSERT_EQ(face.setup(zero), -1);
  MV_Vector_double b2(2), x2;
  b2[0] = 1.0;
  b2[1] = 1.0;
  EXPECT_EQ(face.solve(b2, x2).status, LinearSolveResult::Status::Breakdown);
}

}  // namespace
}  // namespace kova
