// The adjoint library's block Jacobian: connection and neighbour lists, block
// products against a dense reference, the scalar CSR copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BlockSystem.hpp"
#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"

namespace kova {
namespace {

using test::BlockSystem;
using test::CellGraph;

// Four cells: a nonsymmetric graph (0 -> {1, 2}, 1 -> {0, 2}, 2 -> {1}, cell 3
// alone) and extra couplings (2, 0) lower, (0, 1) upper again beside the graph
// pair, (1, 1) a cell coupled to itself.
CellGraph fourCells() { return test::graphOf({{1, 2}, {0, 2}, {1}, {}}, {2, 0, 1}, {0, 1, 1}); }
// A cell's active count is P plus its status, so the counts in the comment hold for P = 2.
const std::vector<int> kStatuses = {2, 1, 1, 2};  // 4, 3, 3, 4 active unknowns

TEST(Jacobian, SplitsConnectionsIntoUpperAndLowerAndSortsEachCellsNeighbours) {
  BlockSystem s(2, fourCells(), kStatuses, test::randomBlocks(1, 4.0));
  const Jacobian& j = *s.jacobian;
  EXPECT_EQ(j.matrixMode, MatrixFormat::NOT_SET);
  EXPECT_EQ(j.n, 8);
  EXPECT_EQ(j.m, 8);
  // The graph gives the pairs (0, 1), (0, 2), (1, 2) above the diagonal and (1, 0), (2, 1) below.
  // The extra couplings add one upper pair, (0, 1), and two lower ones, (2, 0) and (1, 1): a cell
  // coupled to itself counts as lower.
  ASSERT_EQ(j.upperCount, 4);
  ASSERT_EQ(j.lowerCount, 4);
  EXPECT_EQ(std::vector<int>(j.pConnectionsU, j.pConnectionsU + 8), (std::vector<int>{0, 1, 0, 2, 1, 2, 0, 1}));
  EXPECT_EQ(std::vector<int>(j.pConnectionsL, j.pConnectionsL + 8), (std::vector<int>{1, 0, 2, 1, 2, 0, 1, 1}));
  using Lists = std::vector<std::vector<std::int32_t>>;
  EXPECT_EQ(j.neighbourCells, (Lists{{0, 1, 1, 2}, {0, 1, 1, 2}, {0, 1, 2}, {3}}));
  // -1 marks the cell's own diagonal block. Other numbers index the upper blocks when the
  // neighbour's number is larger than the cell's, and the lower blocks otherwise. For cell 1 the
  // self coupling, lower connection 3, stands before the diagonal.
  EXPECT_EQ(j.neighbourConnections, (Lists{{-1, 0, 3, 1}, {0, 3, -1, 2}, {2, 1, -1}, {-1}}));
  // Entries count repeated couplings, 4 + 4 + 3 + 1 = 12; distinct ones count each neighbour cell
  // once, 3 + 3 + 3 + 1 = 10.
  EXPECT_EQ(j.entryCount(), 12);
  EXPECT_EQ(j.distinctEntryCount(), 10);
  // Each neighbour entry reaches the block of its own connection.
  EXPECT_EQ(j.neighbourBlock(1, 1), j.lowerBlock(3));
  EXPECT_EQ(j.neighbourBlock(1, 2), j.diagonalBlock(1));
  EXPECT_EQ(j.neighbourBlock(0, 2), j.upperBlock(3));

  EXPECT_EQ(std::vector<int>(j.pNumberOfActiveVariablesPerCell, j.pNumberOfActiveVariablesPerCell + 4),
            (std::vector<int>{4, 3, 3, 4}));
  EXPECT_EQ(j.activeTotal, 14);
  // Diagonal region of P·N doubles, then the upper, then the lower blocks.
  EXPECT_EQ(j.upperBlock(0) - j.blocks, 28);
  // A block takes P * P = 4 doubles, and four upper blocks and lower block 0 come before this one,
  // so the offset is 28 + 20 = 48.
  EXPECT_EQ(j.lowerBlock(1) - j.blocks, 28 + 4 * 5);
}

TEST(Jacobian, ActiveCountsFollowTheStatusesAndTheArraysGoWithClear) {
  BlockSystem s(2, fourCells(), kStatuses, test::randomBlocks(1, 4.0));
  Jacobian& j = *s.jacobian;
  s.levelSet.levels[0].statuses[1] = 0;
  s.levelSet.levels[0].statuses[3] = 1;
  // The changed statuses reach the counts through this call: cell 1 becomes 2 + 0 = 2 and cell 3
  // becomes 2 + 1 = 3, for a total of 4 + 2 + 3 + 3 = 12.
  j.countActiveUnknowns();
  EXPECT_EQ(std::vector<int>(j.pNumberOfActiveVariablesPerCell, j.pNumberOfActiveVariablesPerCell + 4),
            (std::vector<int>{4, 2, 3, 3}));
  EXPECT_EQ(j.activeTotal, 12);

  // The reference is taken before clear and read again after it, so the class entry has to outlive
  // the arrays it counts.
  AllocationClass& arrays = s.allocator.classWithID_(j.allocatorClass);
  EXPECT_EQ(arrays.name, "Jacobian");
  // Four-byte integers: two cell numbers for each of the 4 upper and 4 lower connections, and one
  // active count per cell, 80 bytes in all.
  EXPECT_EQ(arrays.bytes(), 4.0 * (8 + 8 + 4));
  j.clear();
  EXPECT_EQ(arrays.bytes(), 0.0);
  EXPECT_EQ(j.pConnectionsU, nullptr);
  EXPECT_TRUE(j.neighbourCells.empty());
  EXPECT_TRUE(j.neighbourConnections.empty());
}

TEST(Jacobian, ProductsMatchTheDenseMatrixAndItsTranspose) {
  for (const int p : {1, 2, 3}) {
    SCOPED_TRACE("P = " + std::to_string(p));
    BlockSystem s(p, fourCells(), kStatuses, test::randomBlocks(7u + p, 0.0));
    Jacobian& j = *s.jacobian;
    const std::vector<double> x = test::randomVector(static_cast<std::size_t>(s.rows()), 40u + p);
    std::vector<double> y(x.size(), 99.0);
    j.multiplyNormal(x.data(), y.data());
    EXPECT_LT(test::maxAbsDifference(y, s.dense.times(x)), 1e-14);
    const std::vector<double> yt = s.dense.transposed().times(x);
    // Refilling keeps the result of the first product from hiding a row that the transposed
    // product fails to write.
    std::fill(y.begin(), y.end(), 99.0);
    j.multiplyTransposed(x.data(), y.data());
    EXPECT_LT(test::maxAbsDifference(y, yt), 1e-14);

    // Through the mode: residual b - Aᵀ x in mode 1.
    j.setMatrixMode(1);
    const std::vector<double> b = test::randomVector(x.size(), 50u + p);
    std::vector<double> r(x.size(), 0.0);
    j.residual(r.data(), b.data(), x.data());
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(r[i], b[i] - yt[i], 1e-14);
  }
}

TEST(Jacobian, ScalarCsrCopyHasTheBlockStructureAndTheSameProducts) {
  const int p = 3;
  BlockSystem s(p, fourCells(), kStatuses, test::randomBlocks(21, 0.0));
  Jacobian& j = *s.jacobian;
  CSRMatrixFormat csr;
  const std::string text = test::captureConsoleAt(3, [&] { j.buildPrimaryCSR(csr); });
  // The first number includes repeated couplings, while the nonzeros count each cell pair once: 9
  // values for each of 10 distinct pairs make 90.
  EXPECT_EQ(text,
            "number of all  block matrices = 12\n"
            "number of rows of CSR         = 12\n"
            "nonzeros                      = 90\n");
  EXPECT_EQ(csr.name, "J_pp CSR");
  EXPECT_FALSE(csr.ownsStructure);
  EXPECT_FALSE(csr.ownsValues);
  ASSERT_EQ(csr.n, 12);
  EXPECT_EQ(csr.m, 12);
  // One pattern per coupled pair: cells 0 and 1 have four neighbour entries
  // but three distinct cells (the pair (0, 1) is coupled twice, cell 1 also
  // to itself), cell 2 three, cell 3 (no neighbours) only itself. The direct
  // solvers need each column once per row.
  ASSERT_EQ(csr.nnz, p * p * (3 + 3 + 3 + 1));
  std::vector<int> starts = {0};
  // Each scalar row of a cell has p entries per distinct neighbour, so the starts go 0, 9, ..., 81
  // for the first nine rows and then 84, 87, 90.
  for (const int d : {3, 3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1}) starts.push_back(starts.back() + p * d);
  EXPECT_EQ(std::vector<int>(csr.rowStart, csr.rowStart + 13), starts);
  EXPECT_EQ(csr.rowStart[12], csr.nnz);
  // Scalar row 4 is the middle row of cell 1. Its columns cover cells 0, 1 and 2 once each, in
  // ascending order, although the cell has four neighbour entries.
  EXPECT_EQ(std::vector<int>(csr.columns + starts[4], csr.columns + starts[5]),
            (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(std::vector<int>(csr.columns + starts[11], csr.columns + starts[12]), (std::vector<int>{9, 10, 11}));
  // Building sets up the pattern with zero values; the numbers arrive with copyPrimaryBlocks.
  for (int k = 0; k < csr.nnz; ++k) EXPECT_EQ(csr.values[k], 0.0);

  // Both (0, 1) blocks share one place in the pattern, as do cell 1's diagonal and self coupling.
  // They have to be added there; overwriting would lose a block and break the comparisons with the
  // dense matrix.
  j.copyPrimaryBlocks(csr);
  const std::vector<double> x = test::randomVector(12, 5);
  std::vector<double> y(12, 0.0);
  csr.setMatrixMode(0);
  csr.multiply(x.data(), y.data());
  EXPECT_LT(test::maxAbsDifference(y, s.dense.times(x)), 1e-14);
  csr.setMatrixMode(1);
  csr.multiply(x.data(), y.data());
  EXPECT_LT(test::maxAbsDifference(y, s.dense.transposed().times(x)), 1e-14);

  // The arrays belong to the Jacobian's class.
  EXPECT_EQ(s.allocator.classWithID_(j.allocatorClass).bytes(), 4.0 * (8 + 8 + 4) + 4.0 * (13 + 90) + 8.0 * 90);
}

TEST(Jacobian, BlockCsrCopyListsEachCellsBlocksInNeighbourOrderAndNeverWritesPastItsTarget) {
  const int p = 2;
  BlockSystem s(p, fourCells(), kStatuses, test::randomBlocks(3, 0.0));
  Jacobian& j = *s.jacobian;
  CSRMatrixFormat target;
  // Space for 12 blocks of 4 values and 4 spare ones; -7 marks places not yet written.
  std::vector<double> values(12 * 4 + 4, -7.0);
  target.values = values.data();
  // Here nnz counts blocks, not scalars, and has to match entryCount, repeated couplings included.
  target.nnz = 12;
  EXPECT_EQ(test::captureConsoleAt(3, [&] { j.extractPrimaryToBCSR(target); }), "");
  // Unlike the scalar copy, this one keeps repeated couplings as separate blocks: upper blocks 0
  // and 3 both belong to the pair (0, 1).
  const double* expected[12] = {j.diagonalBlock(0), j.upperBlock(0), j.upperBlock(3), j.upperBlock(1),
                                j.lowerBlock(0),    j.lowerBlock(3), j.diagonalBlock(1), j.upperBlock(2),
                                j.lowerBlock(2),    j.lowerBlock(1), j.diagonalBlock(2), j.diagonalBlock(3)};
  for (int k = 0; k < 12; ++k)
    for (int e = 0; e < 4; ++e) EXPECT_EQ(values[4 * k + e], expected[k][e]) << "block " << k;

  std::fill(values.begin(), values.end(), -7.0);
  // With room for 11 blocks the last one, cell 3's diagonal, is left out and the mismatch is
  // reported. Block 10 is still written in full, up to index 43, and index 44 keeps its -7.
  target.nnz = 11;
  EXPECT_EQ(test::captureConsoleAt(3, [&] { j.extractPrimaryToBCSR(target); }),
            "Jacobian::extractPrimaryToBCSR found index!=A.nonzeros\n");
  EXPECT_EQ(values[4 * 10 + 3], expected[10][3]);
  EXPECT_EQ(values[4 * 11], -7.0);
}

TEST(JacobianDeathTest, ACellOutsideTheGridEndsTheRun) {
  Allocator allocator;
  SolverStatistics statistics;
  const tanglo::ADLevelSet levels = test::levelSetWithStatuses({1, 1});
  // The graph itself is valid, 0 -> {1} and 1 -> {0}. Only the extra coupling names cell 2, while
  // two cells allow just 0 and 1.
  const std::vector<std::int32_t> rows = {0, 1, 2}, neighbours = {1, 0}, to = {2}, from = {0};
  EXPECT_EXIT(
      {
        test::consoleToStderr();
        Jacobian j(SolverContext{allocator, statistics}, 2, levels, 2, rows, neighbours, to, from);
      },
      ::testing::ExitedWithCode(1), "Jacobian: coupling column cell 2 is not one of the 2 cells");
}

}  // namespace
}  // namespace kova
