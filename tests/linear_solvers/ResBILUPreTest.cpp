// Block ILU of the reservoir block on AD residuals: on a chain of cells the
// reduced matrix is block-tridiagonal, so one application is the exact
// reduced solve and the recovered update equals the direct solve of the full
// Jacobian, with local secondary unknowns and partly explicit cells (blocks
// of varying size).
#include "linear_solvers/ResBILUPre.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "BlockAdSystem.hpp"
#include "BlockReference.hpp"
#include "linear_solvers/BlockSolverSettings.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using test::BlockAdSystem;

// Assemble, reduce, precondition the reduced right-hand side, recover.
std::vector<double> update(const BlockAdSystem& s, test::WorkspaceFixture& fx, SubRRBlk& block, LinearSolver& pre,
                           const SetupFlags& flags, bool refreshHere) {
  std::fill(fx.ws.fill.derivativeCursors.begin(), fx.ws.fill.derivativeCursors.end(), 0);
  EXPECT_EQ(block.assemble(s.residual), 1);
  EXPECT_EQ(block.reduce(), 1);
  if (refreshHere) {
    block.updateCompactLayout();
    block.updateCompactValues();
  }
  EXPECT_EQ(pre.setup(block, flags), 0);
  const int n = block.nRows();
  MV_Vector_double rhs(n), x;
  block.gatherRhs(rhs.data());
  EXPECT_TRUE(pre.solve(rhs, x).ok());
  EXPECT_EQ(x.size(), n);
  block.scatterSolution(x.data());
  block.recoverExplicit();
  block.recoverSecondary();
  return fx.solution;
}

TEST(ResBILUPre, ExactOnAChainOfCellsAtEachLevelAndSetUp) {
  const BlockAdSystem s(6, 1, 2, 3, {0, 1, 0, 1, 1, 0}, {2, 1, 2, 2, 1, 2});
  const std::vector<double> expected = test::csrUpdate(s.residual, s.rows);
  for (int level : {0, 1}) {
    for (bool refresh : {true, false}) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", refresh " << refresh);
      test::WorkspaceFixture fx(s.residual, s.rows, s.cells * s.P, s.V, s.P);
      SubRRBlk block(s.cells, s.P, s.V, &s.implicitCounts, nullptr, s.graphStarts, s.graphEntries, 0, 0, 0, &s.level,
                     fx.ws);
      block.updateSizes();
      ASSERT_EQ(block.nRows(), 10);
      ResBILUPre pre(BlockSolverSettings{}, level, refresh);
      EXPECT_LT(test::maxDifference(update(s, fx, block, pre, {7}, !refresh), expected), 1e-11);
      // A second Newton iteration with an unchanged structure: the values are
      // refreshed (the level-0 factorization overwrote the last ones).
      std::fill(fx.solution.begin(), fx.solution.end(), 0.0);
      EXPECT_LT(test::maxDifference(update(s, fx, block, pre, {0}, !refresh), expected), 1e-11);
    }
  }
}

TEST(ResBILUPreDeathTest, NeedsTheReservoirBlock) {
  const BlockAdSystem s(2, 1, 1, 1, {0, 0});
  test::WorkspaceFixture fx(s.residual, s.rows, s.cells * s.P, s.V, s.P);
  SubRRBlk block(s.cells, s.P, s.V, &s.implicitCounts, nullptr, s.graphStarts, s.graphEntries, 0, 0, 0, &s.level,
                 fx.ws);
  class Other : public MatrixBlock {
   public:
    Other() : MatrixBlock(1, 1, SYSFFJ) {}
    void multiplyAdd(const MV_Vector_double&, MV_Vector_double&) override {}
  } other;
  ResBILUPre pre(BlockSolverSettings{}, 0, true);
  EXPECT_DEATH(pre.setup(other, {7}), "A->getMatType\\(\\) == SUBRRJ");
  BlockJacobiPre jacobi(0, "");
  EXPECT_DEATH(jacobi.setup(other), "A->getMatType\\(\\) == SUBRRJ");
}

// With more than one part, the partition is read from the settings' file.
TEST(ResBILUPreDeathTest, ReadsThePartitionFileOfTheSettings) {
  const BlockAdSystem s(4, 1, 1, 1, {0, 0, 0, 0});
  test::WorkspaceFixture fx(s.residual, s.rows, s.cells * s.P, s.V, s.P);
  SubRRBlk block(s.cells, s.P, s.V, &s.implicitCounts, nullptr, s.graphStarts, s.graphEntries, 0, 0, 0, &s.level,
                 fx.ws);
  block.updateSizes();
  ASSERT_EQ(block.assemble(s.residual), 1);
  ASSERT_EQ(block.reduce(), 1);
  ResBILUPre pre(BlockSolverSettings{"no-such-folder/cells.part"}, 0, true, 2);
  KOVA_EXPECT_EXIT(pre.setup(block, {7}), 255,
                   "Cannot open no-such-folder/cells.part for reading the solver partition data!");
}

}  // namespace
}  // namespace kova
