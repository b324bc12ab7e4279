// Equation blocks: placement in the global vector, connection rows, statuses
// and the compressed-row graph.
#include <gtest/gtest.h>

#include <vector>

#include "reservoir/CsrGraph.hpp"
#include "reservoir/EquationBlock.hpp"

namespace kova {
namespace {

using I = std::vector<std::int32_t>;

// A block with chosen counts and strides.
class SizedBlock : public CoupledEquationBlock {
 public:
  SizedBlock(std::int32_t items, std::int32_t extra, std::int32_t unknowns, std::int32_t values,
             std::int32_t extraUnknowns, const I& cells = {})
      : CoupledEquationBlock(items, extra, cells) {
    // The base constructor receives only the counts and the cells, so the strides are set here,
    // before a test calls setOffset(), whose advance of the running total depends on them.
    m_unknownsPerItem = unknowns;
    m_valuesPerItem = values;
    m_unknownsPerExtraItem = extraUnknowns;
  }
  std::int32_t updateVariables(std::span<const double>) override { return 0; }
};

TEST(EquationBlockTest, BlocksLieOneAfterAnotherInOrderOfPlacement) {
  // Sizes 10 (5 items x 2 values), 0 (no items) and 5 (1 item x 3 + 2 connections x 1).
  SizedBlock reservoir(5, 0, 1, 2, 0), empty(0, 0, 3, 3, 0), well(1, 2, 2, 3, 1);
  std::int32_t total = 0;
  // setOffset() returns the running total as the block's start, then advances the total by the
  // block's size: 0, 10, 10, 15. A block of size zero therefore shares its offset with the block
  // placed after it.
  EXPECT_EQ(reservoir.setOffset(total), 0);
  EXPECT_EQ(empty.setOffset(total), 10);
  EXPECT_EQ(well.setOffset(total), 10);
  EXPECT_EQ(total, 15);
  EXPECT_EQ(reservoir.offset(), 0);
  EXPECT_EQ(empty.offset(), 10);
  EXPECT_EQ(well.offset(), 10);
  EXPECT_EQ(reservoir.size(), 10);
  EXPECT_EQ(reservoir.primarySize(), 5);  // unknowns per item, not the stride
  EXPECT_EQ(well.size(), 5);
  // 1 item x 2 unknowns + 2 connections x 1 unknown = 4, while size() counts 3 values for the item
  // and gives 5.
  EXPECT_EQ(well.primarySize(), 4);
  EXPECT_EQ(well.connectionRowCount(), 2);
}

TEST(EquationBlockTest, ConnectionsWithoutUnknownsGiveNoRows) {
  SizedBlock none(4, 0, 2, 2, 0), noUnknowns(4, 3, 2, 3, 0);
  // Starting at 7, the first block takes 4 x 2 = 8 entries, so the second begins at 15. Its 4 x 3
  // = 12 entries end at 27, because three connections with zero unknowns each add nothing.
  std::int32_t total = 7;
  none.setOffset(total);
  noUnknowns.setOffset(total);
  EXPECT_EQ(none.connectionRowCount(), 0);
  EXPECT_EQ(noUnknowns.connectionRowCount(), 0);
  EXPECT_EQ(noUnknowns.size(), 12);
  EXPECT_EQ(noUnknowns.offset(), 15);
  EXPECT_EQ(total, 27);
  EXPECT_EQ(none.offset(), 7);
  // Before setOffset() runs the offset is -1, which cannot be mistaken for a block placed at 0.
  SizedBlock unplaced(1, 0, 1, 1, 0);
  EXPECT_EQ(unplaced.offset(), -1);
}

TEST(EquationBlockTest, CoupledBlockOwnsZeroStatusesAndCopiesItsCells) {
  I cells = {4, 9, 2};
  SizedBlock block(3, 2, 2, 2, 1, cells);
  cells[0] = 99;  // the block holds a copy
  EXPECT_EQ(I(block.cells().begin(), block.cells().end()), (I{4, 9, 2}));
  EXPECT_EQ(block.numCells(), 3);
  EXPECT_EQ(I(block.itemStatus().begin(), block.itemStatus().end()), (I{0, 0, 0}));

  // Statuses saved before a step come back after a failed one.
  block.setStatuses(I{3, 1, 2}, I{5, 6});
  // The receiving vectors are sized beforehand to the block's 3 items and 2 connections.
  I items(3), extra(2);
  block.getStatuses(items, extra);
  EXPECT_EQ(items, (I{3, 1, 2}));
  EXPECT_EQ(extra, (I{5, 6}));

  SizedBlock noItems(0, 0, 1, 1, 0);
  EXPECT_TRUE(noItems.itemStatus().empty());
  EXPECT_EQ(noItems.itemGraph(), nullptr);
}

TEST(EquationBlockTest, InitBindsStateFormulationMapAndFirstPositions) {
  SizedBlock block(2, 1, 1, 1, 1);
  tanglo::ADLevelSet state;
  tanglo::StateSnapshot old;
  const I map = {2, 0, 1};
  // 17 and 4 differ from each other and from the counts 2 and 1, so exchanged arguments would
  // show.
  block.init(17, 4, &state, &old, nullptr, map);
  EXPECT_EQ(block.firstItem(), 17);
  EXPECT_EQ(block.firstExtraItem(), 4);
}

TEST(CsrGraphTest, BuildsRowsFromOrderedPairs) {
  struct Case {
    std::int32_t n;
    PairSet pairs;
    I starts, columns;
  };
  // Row i covers the columns from starts[i] up to, not including, starts[i + 1], hence n + 1
  // starts. In the first case rows 0 to 3 hold 2, 0, 1 and 0 columns, giving 0, 2, 2, 3, 3. The
  // order in which pairs are written does not matter, and the last case shows that columns may
  // exceed n.
  const std::vector<Case> cases = {
      {4, {{2, 0}, {0, 2}, {0, 1}}, {0, 2, 2, 3, 3}, {1, 2, 0}},
      {3, {}, {0, 0, 0, 0}, {}},
      {3, {{2, 1}, {2, 0}}, {0, 0, 0, 2}, {0, 1}},
      {2, {{0, 5}, {1, 7}}, {0, 1, 2}, {5, 7}},
  };
  for (const Case& c : cases) {
    CsrGraph g;
    g.buildFromPairs(c.n, c.pairs);
    EXPECT_EQ(g.m_rowStart, c.starts) << "n " << c.n;
    EXPECT_EQ(g.m_columns, c.columns) << "n " << c.n;
    EXPECT_EQ(g.rowCount(), c.n);
  }
  CsrGraph g;
  g.buildFromPairs(4, {{0, 1}, {0, 2}, {2, 0}});
  EXPECT_EQ(I(g.row(0).begin(), g.row(0).end()), (I{1, 2}));
  EXPECT_TRUE(g.row(1).empty());
  // A rebuild drops the old contents.
  g.allocate(1, 0);
  // One row without entries still needs two starts.
  EXPECT_EQ(g.m_rowStart, (I{0, 0}));
  EXPECT_TRUE(g.m_columns.empty());
}

}  // namespace
}  // namespace kova
