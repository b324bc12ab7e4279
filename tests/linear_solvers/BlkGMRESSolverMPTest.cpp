// Block GMRES: converges to the dense solution, reports non-convergence as
// a failure, and the preconditioner choice table's exits.
#include "linear_solvers/BlkGMRESSolverMP.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "AdSystem.hpp"
#include "BlockTree.hpp"
#include "DenseBlock.hpp"
#include "common/Statistics.hpp"
#include "linear_solvers/BlockSolverSettings.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using test::BlockAdSystem;
using test::BlockTree;
using test::DenseBlock;
using test::WellSpec;

TEST(BlkGMRESSolverMP, WithoutPreconditionerReachesTheDenseSolution) {
  const test::AdSystem sys(30, 6);
  DenseBlock A(sys.n, sys.jacobian, WRAPPER_BLOCK);
  BlkGMRESSolverMP solver(3, 0, 1e-12, 200, 12, BlockSolverSettings{});
  ASSERT_EQ(solver.setup(A), 0);
  ASSERT_NE(solver.preconditioner(), nullptr);
  MV_Vector_double b(sys.values.data(), sys.n), x(sys.n);
  for (int i = 0; i < sys.n; ++i) x[i] = 99.0;  // the solve starts from 0 whatever x holds
  ASSERT_TRUE(solver.solve(b, x).ok());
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
    BlkGMRESSolverMP solver(3, 0, c.tolerance, c.maxIterations, 10, BlockSolverSettings{});
    ASSERT_EQ(solver.setup(A), 0);
    MV_Vector_double b(sys.values.data(), sys.n), x(sys.n);
    if (c.poison != 0.0) b[7] = c.poison;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(solver.solve(b, x).ok());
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
  const BlockSolverSettings data;
  struct Case {
    int kind;
    int status;
    const char* message;
  };
  const Case cases[] = {{10, 1, "Wrong preconditioner choice for BlockGMRESSolver"},
                        {-1, 1, "Wrong preconditioner choice for BlockGMRESSolver"},
                        {9, 255, "only valid with coupled geomechanics"},
                        {2, 1, "CPR preconditioner needs the run statistics"}};
  for (const Case& c : cases) {
    BlkGMRESSolverMP solver(c.kind + 3, c.kind, 1e-6, 10, 5, data, c.kind == 2 ? nullptr : &Statistics::instance());
    KOVA_EXPECT_EXIT(solver.setup(wrapper), c.status, c.message);
  }
  DenseBlock cells(2, {2.0, 1.0, 1.0, 3.0}, SUBRRJ);
  BlkGMRESSolverMP solver(3, 0, 1e-6, 10, 5, data);
  EXPECT_DEATH(solver.setup(cells), "A->getMatType\\(\\) == WRAPPER_BLOCK");
}

// The strongest check: block GMRES with every preconditioner choice (block
// ILU(0) and ILU(1); CPR with AMG or SAMG first stage and ILU(0) or ILU(1)
// second stage), on a grid with wells along X and Y and a single-cell well,
// with local secondary unknowns and partly explicit cells, gives the Newton
// update of the direct CSR solve; a second Newton iteration with unchanged
// structure as well.
TEST(BlkGMRESSolverMP, EveryPreconditionerChoiceGivesTheDirectUpdate) {
  const std::vector<int> status = {0, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  const std::vector<int> implicit = {2, 2, 1, 2, 2, 2, 1, 2, 2, 2, 2, 1};
  const BlockAdSystem s(4, 3, 2, 3, status, implicit,
                        {WellSpec{2, {4, 5, 6}}, WellSpec{1, {9}}, WellSpec{3, {2, 10, 6}}});
  const std::vector<double> expected = test::csrUpdate(s.residual, s.rows);
  for (int kind : {1, 4, 2, 3, 5, 6}) {
    SCOPED_TRACE(kind);
    BlockTree t(s);
    BlkGMRESSolverMP solver(kind + 3, kind, 1e-13, 300, 40, BlockSolverSettings{}, &Statistics::instance());
    for (const SetupFlags& flags : {SetupFlags{7}, SetupFlags{0}}) {
      const std::vector<double> r = t.prepare();
      ASSERT_EQ(solver.setup(*t.top, flags), 0);
      MV_Vector_double b(r.data(), static_cast<int>(r.size())), x(static_cast<int>(r.size()));
      ASSERT_TRUE(solver.solve(b, x).ok());
      EXPECT_LT(solver.iterations(), 25);
      EXPECT_LT(test::maxDifference(t.recover(x.data()), expected), 1e-9);
    }
  }
}

// "GMRES_CPRCNF" asks the CPR for first stage 4, which it rejects.
TEST(BlkGMRESSolverMPDeathTest, CprWithFirstStageFourEndsTheRun) {
  const BlockAdSystem s(3, 2, 2, 2, std::vector<int>(6, 0), {}, {WellSpec{1, {4}}});
  BlockTree t(s);
  t.prepare();
  BlkGMRESSolverMP solver(11, 8, 1e-8, 50, 10, BlockSolverSettings{}, &Statistics::instance());
  KOVA_EXPECT_EXIT(solver.setup(*t.top, {7}), 1, "Illegal first-stage preconditioner choice in TrueIMPESPre");
}

}  // namespace
}  // namespace kova
