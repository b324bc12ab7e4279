#include "linear_solvers/BlockCSRMatrix.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kova {
namespace {

// Items 0..3 on a chain with an extra link 0–3; neighbours ascending per item.
TEST(BlockCSRMatrix, StructureOrdersNeighboursAroundTheDiagonalAndSubMatricesShareBlocks) {
  const std::vector<int> starts = {0, 2, 4, 6, 8};
  const std::vector<int> entries = {1, 3, 0, 2, 1, 3, 0, 2};
  BlockCSRMatrix M;
  std::vector<int> slots;
  buildBlockStructure(M, slots, starts, entries, 4, 2);
  EXPECT_EQ(M.rows(), 4);
  EXPECT_EQ(M.count(), 12);
  EXPECT_EQ(M.rowStarts(), (std::vector<int>{0, 3, 6, 9, 12}));
  EXPECT_EQ(M.columns(), (std::vector<int>{0, 1, 3, 0, 1, 2, 1, 2, 3, 0, 2, 3}));
  // Diagonals, then graph entries c -> position.
  EXPECT_EQ(slots, (std::vector<int>{0, 4, 7, 11, 1, 2, 3, 5, 6, 8, 9, 10}));
  M.allocateBlocks();
  for (int k = 0; k < M.count(); ++k) M.block(k)[0] = 10.0 * k;
  // Rows {1, 3}: row 1 keeps (1, 1) and (1, 3); row 3 keeps (3, 3) only... and (3, 1)? not a neighbour.
  BlockCSRMatrix part;
  const std::vector<int> rows = {1, 3};
  part.extractPart(M, rows, nullptr, nullptr);
  EXPECT_FALSE(part.owns());
  EXPECT_EQ(part.blockSize(), 2);
  EXPECT_EQ(part.rowStarts(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(part.columns(), (std::vector<int>{0, 1}));
  EXPECT_EQ(part.blocks()[0], M.block(4));  // shared, not copied
  EXPECT_EQ(part.blocks()[1][0], 110.0);
}

}  // namespace
}  // namespace kova
