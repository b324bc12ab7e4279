// The per-cell block on AD residuals of small grids: local elimination of the
// secondary unknowns, elimination of explicit unknowns, solve of the reduced
// system and recovery give the same update as a direct solve of the full
// Jacobian; compressed rows and products agree with each other; singular
// local blocks are reported after every item was processed.
#include "linear_solvers/SubRRBlk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "AdSystem.hpp"
#include "BlockAdSystem.hpp"
#include "BlockReference.hpp"
#include "common/Logger.hpp"

namespace kova {
namespace {

using test::BlockAdSystem;

struct Pipeline {
  test::WorkspaceFixture fx;
  SubRRBlk block;
  explicit Pipeline(const BlockAdSystem& s)
      : fx(s.residual, s.rows, s.cells * s.P, s.V, s.P),
        block(s.cells, s.P, s.V, &s.implicitCounts, nullptr, s.graphStarts, s.graphEntries, 0, 0, 0, &s.level,
              fx.ws) {
    block.updateSizes();
  }
  // Reduced matrix as dense row-major values.
  std::vector<double> reducedDense() {
    CompressedRowMatrix m;
    block.toCompressedRows(m, true);
    EXPECT_EQ(m.rowStarts[m.rows], block.nonZeroCount());
    return test::dense(m);
  }
  // Full pipeline with a dense solve of the reduced system.
  void solve(int expectedAssemble = 1, int expectedReduce = 1) {
    ASSERT_EQ(block.assemble(*fx.ws.fill.residual), expectedAssemble);
    ASSERT_EQ(block.reduce(), expectedReduce);
    const int n = block.nRows();
    std::vector<double> rhs(static_cast<std::size_t>(n));
    block.gatherRhs(rhs.data());
    test::denseSolve(reducedDense(), n, rhs, 1, false);
    block.scatterSolution(rhs.data());
    block.recoverExplicit();
    block.recoverSecondary();
  }
};

struct Case {
  const char* name;
  int nx, ny, P, V;
  std::vector<int> status;
  std::vector<int> implicit;
};

class SubRRBlkSolve : public ::testing::TestWithParam<Case> {};

TEST_P(SubRRBlkSolve, RecoveredUpdateEqualsDirectSolveOfTheFullJacobian) {
  const Case& c = GetParam();
  const BlockAdSystem s(c.nx, c.ny, c.P, c.V, c.status, c.implicit);
  Pipeline p(s);
  int reduced = 0;
  for (int R : s.implicitCounts) reduced += R;
  EXPECT_EQ(p.block.nRows(), reduced);
  p.solve();
  const std::vector<double> expected = test::csrUpdate(s.residual, s.rows);
  EXPECT_LT(test::maxDifference(p.fx.solution, expected), 1e-11);
}

TEST_P(SubRRBlkSolve, ProductAndCompressedRowsAgree) {
  const Case& c = GetParam();
  const BlockAdSystem s(c.nx, c.ny, c.P, c.V, c.status, c.implicit);
  Pipeline p(s);
  ASSERT_EQ(p.block.assemble(s.residual), 1);
  ASSERT_EQ(p.block.reduce(), 1);
  const int n = p.block.nRows();
  const std::vector<double> a = p.reducedDense();
  MV_Vector_double x(n), y(n);
  for (int i = 0; i < n; ++i) {
    x[i] = 0.5 + 0.31 * i - 0.02 * i * i;
    y[i] = 1.0 + i;  // multiplyAdd adds
  }
  p.block.multiplyAdd(x, y);
  for (int r = 0; r < n; ++r) {
    double expected = 1.0 + r;
    for (int k = 0; k < n; ++k) expected += a[static_cast<std::size_t>(r * n + k)] * x[k];
    EXPECT_NEAR(y[r], expected, 1e-12 * (1.0 + std::fabs(expected))) << "row " << r;
  }
}

// The derivatives of a system's rows by the cells' variables moved out of
// the rows into sums held beside them (as a reservoir's flux sums are): row k
// of a cell is equation V - 1 - k, and with secondary rows the last row
// takes no sums (its derivatives stay in the row). keptInRow(cell, n, j)
// leaves the derivative of a cell's rows by variable j of cell n in the rows
// (the sums take the rest), as a row may hold some neighbour columns itself.
// reversed: the slots lie in the sums last first (CellRowSums::positions).
using KeptInRow = std::function<bool(int, int, int)>;
struct RowsAndSums {
  BlockAdSystem system;
  std::vector<std::uint32_t> rowStarts;
  std::vector<std::int32_t> slotCells;
  std::vector<double> sums;
  std::vector<std::int32_t> equationOfRow;
  std::vector<std::uint32_t> positions;
  CellRowSums view;

  explicit RowsAndSums(const Case& c, const KeptInRow& keptInRow = nullptr, bool reversed = false)
      : system(c.nx, c.ny, c.P, c.V, c.status, c.implicit) {
    BlockAdSystem& s = system;
    const auto V = static_cast<std::size_t>(s.V);
    for (std::size_t k = 0; k < V; ++k)
      equationOfRow.push_back(k + 1 == V && s.V > s.P ? -1 : static_cast<std::int32_t>(V - 1 - k));
    for (int cell = 0; cell < s.cells; ++cell) {
      rowStarts.push_back(static_cast<std::uint32_t>(slotCells.size()));
      std::vector<int> cells = s.neighbours(cell);
      cells.push_back(cell);
      std::sort(cells.begin(), cells.end());
      slotCells.insert(slotCells.end(), cells.begin(), cells.end());
    }
    rowStarts.push_back(static_cast<std::uint32_t>(slotCells.size()));
    sums.assign(slotCells.size() * V * V, 0.0);
    if (reversed)
      for (std::size_t slot = slotCells.size(); slot-- > 0;) positions.push_back(static_cast<std::uint32_t>(slot));
    const auto position = [&](std::uint32_t slot) { return positions.empty() ? slot : positions[slot]; };
    for (int cell = 0; cell < s.cells; ++cell)
      for (std::size_t k = 0; k < V; ++k) {
        const std::int32_t e = equationOfRow[k];
        if (e < 0) continue;
        tanglo::ADScalar& row = s.residual[static_cast<std::size_t>(cell) * V + k];
        for (std::uint32_t slot = rowStarts[static_cast<std::size_t>(cell)];
             slot < rowStarts[static_cast<std::size_t>(cell) + 1]; ++slot) {
          const int n = slotCells[slot];
          double* x = sums.data() + (static_cast<std::size_t>(position(slot)) * V + static_cast<std::size_t>(e)) * V;
          for (int j = 0; j < s.active(n); ++j) {
            if (keptInRow && keptInRow(cell, n, j)) continue;
            const std::uint64_t v = s.level.firstVariable[static_cast<std::size_t>(n)] + static_cast<std::uint64_t>(j);
            x[j] = row.derivative(v);
            row -= tanglo::ADScalar(0.0, v) * x[j];
          }
        }
      }
    view.rowStarts = rowStarts;
    view.slotCells = slotCells;
    view.sums = sums;
    view.equations = s.V;
    view.width = s.V;
    view.equationOfRow = equationOfRow;
    view.pattern = 1;
    view.pending = true;
    view.positions = positions;
  }
};

// Rows that keep some of their neighbours' columns: the odd cells' rows
// keep the first and the last column of every neighbour (columns that may
// share a derivative block with the cell's own variables), cell 0's rows
// the whole of its last neighbour; the even cells' rows hold their own
// cell only and take every neighbour column from the sums.
const KeptInRow kEdgeColumnsOfOddCells = [](int cell, int n, int j) {
  if (n == cell) return false;
  if (cell == 0) return n == 3 || n == 2;
  return cell % 2 == 1 && (j == 0 || j == 3);
};

TEST_P(SubRRBlkSolve, SumsHeldBesideTheRowsFillTheBlocksOfTheWholeRows) {
  const Case& c = GetParam();
  const BlockAdSystem whole(c.nx, c.ny, c.P, c.V, c.status, c.implicit);
  Pipeline reference(whole);
  ASSERT_EQ(reference.block.assemble(whole.residual), 1);
  std::vector<double> expected(reference.block.valueCount());
  reference.block.saveValues(expected.data());

  struct Split {
    const char* name;
    KeptInRow keptInRow;
    bool reversed;
  };
  for (const Split& how : {Split{"every neighbour column in the sums", nullptr, false},
                           Split{"edge columns of the odd cells in the rows", kEdgeColumnsOfOddCells, false},
                           Split{"slots stored last first", kEdgeColumnsOfOddCells, true}}) {
    SCOPED_TRACE(how.name);
    RowsAndSums split(c, how.keptInRow, how.reversed);
    // The rows alone lack the moved derivatives: a cell's rows keep none of
    // its neighbours' but those kept.
    EXPECT_EQ(split.system.residual[0].derivative(split.system.level.firstVariable[1]), 0.0);
    EXPECT_NE(whole.residual[0].derivative(whole.level.firstVariable[1]), 0.0);
    if (how.keptInRow) {
      // Cell 1's first row keeps its first neighbour's first column.
      const int n = split.system.neighbours(1).front();
      const std::uint64_t v = split.system.level.firstVariable[static_cast<std::size_t>(n)];
      const std::size_t row = static_cast<std::size_t>(c.V);
      EXPECT_NE(whole.residual[row].derivative(v), 0.0);
      EXPECT_EQ(split.system.residual[row].derivative(v), whole.residual[row].derivative(v));
    }
    Pipeline deferred(split.system);
    ASSERT_TRUE(deferred.block.attachRowSums(&split.view));
    ASSERT_EQ(deferred.block.assemble(split.system.residual), 1);
    std::vector<double> values(deferred.block.valueCount());
    deferred.block.saveValues(values.data());
    EXPECT_EQ(values, expected);
    // Taken once: the sums are zero and no longer pending, and the next
    // assembly reads the rows alone.
    EXPECT_FALSE(split.view.pending);
    EXPECT_TRUE(std::all_of(split.sums.begin(), split.sums.end(), [](double x) { return x == 0.0; }));
    deferred.block.assemble(split.system.residual);  // (a secondary block of the rows alone is singular)
    deferred.block.saveValues(values.data());
    EXPECT_NE(values, expected);
  }
}

TEST(SubRRBlk, RefusesRowSumsThatDoNotFitItsCells) {
  const Case c{"SecondaryUnknowns", 3, 3, 2, 4, {0, 2, 1, 0, 2, 2, 1, 0, 1}, {}};
  struct Misfit {
    const char* name;
    std::function<void(RowsAndSums&)> change;
  };
  const Misfit misfits[] = {
      {"a slot of a cell that is no neighbour (cell 0 and cell 8)",
       [](RowsAndSums& r) { r.slotCells[r.rowStarts[1] - 1] = 8; }},
      {"one cell fewer", [](RowsAndSums& r) { r.view.rowStarts = std::span(r.rowStarts).first(r.rowStarts.size() - 1); }},
      {"a row map of another row count",
       [](RowsAndSums& r) { r.view.equationOfRow = std::span(r.equationOfRow).first(3); }},
      {"no width", [](RowsAndSums& r) { r.view.width = 0; }},
  };
  std::uint64_t pattern = 10;
  for (const Misfit& m : misfits) {
    SCOPED_TRACE(m.name);
    RowsAndSums split(c);
    m.change(split);
    split.view.pattern = ++pattern;
    Pipeline p(split.system);
    EXPECT_FALSE(p.block.attachRowSums(&split.view));
    // Nothing attached: the assembly reads the rows alone (their secondary
    // blocks are singular without the sums) and leaves the sums.
    EXPECT_EQ(p.block.assemble(split.system.residual), LinearSystem::kLocalEliminationFailed);
    EXPECT_TRUE(split.view.pending);
  }
  // The unchanged sums fit; null withdraws them.
  RowsAndSums split(c);
  Pipeline p(split.system);
  EXPECT_TRUE(p.block.attachRowSums(&split.view));
  EXPECT_TRUE(p.block.attachRowSums(nullptr));
  EXPECT_EQ(p.block.assemble(split.system.residual), LinearSystem::kLocalEliminationFailed);
  EXPECT_TRUE(split.view.pending);
}

INSTANTIATE_TEST_SUITE_P(
    Grids, SubRRBlkSolve,
    ::testing::Values(
        // Plain blocks: every cell has exactly the primary unknowns.
        Case{"NoElimination", 3, 2, 2, 2, {0, 0, 0, 0, 0, 0}, {}},
        // Local secondary unknowns of several sizes; rows beyond a cell's unknowns have no equation.
        Case{"SecondaryUnknowns", 3, 3, 2, 4, {0, 2, 1, 0, 2, 2, 1, 0, 1}, {}},
        // Explicit unknowns: cells 1, 4 and 6 partly explicit (cell 4 with secondary unknowns, not condensed).
        Case{"ExplicitUnknowns", 4, 2, 3, 4, {1, 0, 0, 1, 1, 0, 1, 0}, {3, 1, 3, 3, 2, 3, 1, 3}},
        // Every cell explicit beyond the pressure-like first unknown.
        Case{"AllButOneExplicit", 2, 3, 3, 3, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SubRRBlk, ImplicitFlagsChooseTheImplicitUnknowns) {
  // Cells 1, 2 and 4 keep the flagged unknowns implicit (not the first ones);
  // cell 4 also has a local secondary unknown.
  BlockAdSystem s(3, 2, 3, 4, {0, 0, 1, 0, 1, 0}, {3, 1, 2, 3, 2, 3});
  s.implicitFlags = {1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1};
  s.build();
  test::WorkspaceFixture fx(s.residual, s.rows, s.cells * s.P, s.V, s.P);
  SubRRBlk block(s.cells, s.P, s.V, &s.implicitCounts, &s.implicitFlags, s.graphStarts, s.graphEntries, 0, 0, 0,
                 &s.level, fx.ws);
  block.updateSizes();
  ASSERT_EQ(block.assemble(s.residual), 1);
  EXPECT_EQ(block.columnOrder(1, 0), 2);
  EXPECT_EQ(block.columnOrder(4, 1), 2);
  EXPECT_EQ(block.columnOrder(4, 3), 3);
  ASSERT_EQ(block.reduce(), 1);
  const int n = block.nRows();
  std::vector<double> rhs(static_cast<std::size_t>(n));
  block.gatherRhs(rhs.data());
  CompressedRowMatrix m;
  block.toCompressedRows(m, true);
  test::denseSolve(test::dense(m), n, rhs, 1, false);
  block.scatterSolution(rhs.data());
  block.recoverExplicit();
  block.recoverSecondary();
  EXPECT_LT(test::maxDifference(fx.solution, test::csrUpdate(s.residual, s.rows)), 1e-11);
}

TEST(SubRRBlk, CompressedRowsOfPlainBlocksAreTheADJacobian) {
  const BlockAdSystem s(3, 2, 2, 2, {0, 0, 0, 0, 0, 0});
  Pipeline p(s);
  ASSERT_EQ(p.block.assemble(s.residual), 1);
  const std::vector<double> a = p.reducedDense();
  std::vector<double> values(static_cast<std::size_t>(s.rows));
  std::vector<double> jac(static_cast<std::size_t>(s.rows * s.rows), 0.0);
  tanglo::copyToDense(s.residual, values.data(), jac.data(), static_cast<std::size_t>(s.rows),
                      static_cast<std::size_t>(s.rows));
  EXPECT_EQ(test::maxDifference(a, jac), 0.0);
  // The right-hand side is the residual itself, packed by reduce.
  ASSERT_EQ(p.block.reduce(), 1);
  std::vector<double> rhs(static_cast<std::size_t>(s.rows));
  p.block.gatherRhs(rhs.data());
  EXPECT_EQ(rhs, values);
}

TEST(SubRRBlk, SingularSecondaryBlockFailsAssemblyAfterEveryItem) {
  BlockAdSystem s(3, 1, 2, 3, {1, 0, 1});
  // Cell 0's secondary equation no longer depends on its secondary unknown.
  const tanglo::ADScalar x0 = s.x(0, 0);
  s.residual[2] = 3.0 * x0;
  test::WorkspaceFixture fx(s.residual, s.rows, s.cells * s.P, s.V, s.P);
  SubRRBlk block(s.cells, s.P, s.V, nullptr, nullptr, s.graphStarts, s.graphEntries, 0, 0, 0, &s.level, fx.ws);
  block.updateSizes();
  Logger::instance().resetForTests();
  Logger::instance().setConsoleVerbosity(3);
  Logger::instance().pushMessageLevels(2, 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(block.assemble(s.residual), 16);
  const std::string out = testing::internal::GetCapturedStdout();
  Logger::instance().popMessageLevels();
  Logger::instance().resetForTests();
  EXPECT_NE(out.find("Problem in shur for block 0"), std::string::npos) << out;
  // Cell 2 after the failing cell was still eliminated: its secondary
  // right-hand side holds D⁻¹ e, not the residual value.
  const double e = s.residual[static_cast<std::size_t>(2 * s.V + 2)].value();
  const double d = s.residual[static_cast<std::size_t>(2 * s.V + 2)].derivative(
      s.level.firstVariable[2] + 2);
  EXPECT_NEAR(fx.solution[static_cast<std::size_t>(2 * s.V + 2)], e / d, 1e-14 * std::fabs(e / d));
}

TEST(SubRRBlk, SingularExplicitBlockFailsReductionAfterEveryItem) {
  BlockAdSystem s(3, 1, 2, 2, {0, 0, 0}, {1, 2, 1});
  // Cell 0's explicit equation depends only on its implicit unknown.
  const tanglo::ADScalar x0 = s.x(0, 0);
  s.residual[1] = 2.0 * x0;
  test::WorkspaceFixture fx(s.residual, s.rows, s.cells * s.P, s.V, s.P);
  SubRRBlk block(s.cells, s.P, s.V, &s.implicitCounts, nullptr, s.graphStarts, s.graphEntries, 0, 0, 0, &s.level,
                 fx.ws);
  block.updateSizes();
  ASSERT_EQ(block.assemble(s.residual), 1);
  const double a01 = block.diagonalBlock(2)[2];  // cell 2: (0, 1) before reduction
  testing::internal::CaptureStdout();
  EXPECT_EQ(block.reduce(), 1024);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Breakdown in reduceImplicitLevel() cell : 0\n"), std::string::npos) << out;
  // Cell 2 was reduced: its B block now holds B D⁻¹.
  const double d = s.residual[5].derivative(s.level.firstVariable[2] + 1);
  EXPECT_NEAR(block.diagonalBlock(2)[2], a01 / d, 1e-14);
}

TEST(SubRRBlk, CompactValuesHoldTheImplicitParts) {
  const BlockAdSystem s(3, 1, 3, 3, {0, 0, 0}, {3, 2, 1});
  Pipeline p(s);
  ASSERT_EQ(p.block.assemble(s.residual), 1);
  ASSERT_EQ(p.block.reduce(), 1);
  p.block.updateCompactLayout();
  p.block.updateCompactValues();
  BlockCSRMatrix& m = p.block.compactStorage();
  ASSERT_EQ(m.rows(), 3);
  ASSERT_EQ(m.count(), 3 + 4);
  EXPECT_EQ(m.reducedRowStarts(), &p.block.reducedRowStarts());
  EXPECT_EQ(m.rowSizes(), &p.block.implicitCounts());
  // Row 1: neighbour 0, diagonal 1, neighbour 2.
  EXPECT_EQ(m.columns()[static_cast<std::size_t>(m.rowStarts()[1])], 0);
  EXPECT_EQ(m.columns()[static_cast<std::size_t>(m.rowStarts()[1] + 1)], 1);
  const std::vector<double> a = p.reducedDense();  // 6 × 6 reduced rows
  const int n = p.block.nRows();
  // Diagonal of cell 1 (2 × 2, rows 3..4) and its coupling to cell 2 (2 × 1, column 5).
  const double* d1 = m.block(p.block.compactSlotMap()[1]);
  const double* c12 = m.block(p.block.compactSlotMap()[3 + 2]);  // graph entry 2: (1, 2)
  for (int r = 0; r < 2; ++r) {
    for (int k = 0; k < 2; ++k) EXPECT_EQ(d1[r + 2 * k], a[static_cast<std::size_t>((3 + r) * n + 3 + k)]);
    EXPECT_EQ(c12[r], a[static_cast<std::size_t>((3 + r) * n + 5)]);
  }
}

TEST(SubRRBlk, ItemListedAsItsOwnNeighbourHasOneDiagonalBlockInTheCompactRows) {
  // Item graphs of the wells list each item as its own neighbour: 0-{0}, 1-{0, 1, 2}, 2-{1}.
  BlockSystemWorkspace workspace;
  SubRRBlk block(3, 2, 2, nullptr, nullptr, {0, 1, 4, 5}, {0, 0, 1, 2, 1}, 0, 0, 0, nullptr, workspace);
  EXPECT_EQ(block.nConns(), 3);
  EXPECT_EQ(block.graphStarts(), (std::vector<int>{0, 0, 2, 3}));
  EXPECT_EQ(block.graphEntries(), (std::vector<int>{0, 2, 1}));
  block.updateCompactLayout();
  const BlockCSRMatrix& m = block.compactStorage();
  ASSERT_EQ(m.rows(), 3);
  EXPECT_EQ(m.count(), 3 + 3);
  for (std::size_t row = 0; row < 3; ++row) {
    int diagonals = 0;
    for (int p = m.rowStarts()[row]; p < m.rowStarts()[row + 1]; ++p)
      diagonals += m.columns()[static_cast<std::size_t>(p)] == static_cast<int>(row);
    EXPECT_EQ(diagonals, 1) << row;
  }
}

TEST(SubRRBlk, PrintAndTripletsShowFullBlocks) {
  const BlockAdSystem s(2, 1, 2, 3, {1, 0}, {2, 1});
  Pipeline p(s);
  ASSERT_EQ(p.block.assemble(s.residual), 1);
  std::ostringstream printed;
  p.block.print(printed);
  const std::string text = printed.str();
  EXPECT_EQ(text.rfind(std::string(34, '-') + "\n* SubRRBlk: nRows = 3, nCols = 3, nCells = 2, topBlock = 0\n"
                       "  nConns = 2, nPrimary = 2, nEquations = 3\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\n% Diagonal 1: Active = 2, Implicit = 1\n"), std::string::npos);
  EXPECT_NE(text.find("\n% Off-diagonal (1, 0)\n"), std::string::npos);
  EXPECT_NE(text.find("\n% Diagonal secondary 0\n"), std::string::npos);
  EXPECT_EQ(text.find("\n% Diagonal secondary 1\n"), std::string::npos);
  std::ostringstream triplets;
  triplets << std::setprecision(17);
  p.block.writeTriplets(triplets, 10, 20, false);
  std::istringstream in(triplets.str());
  int rows = 0, lastRow = 0, lastCol = 0;
  double value = 0.0;
  int r = 0, c = 0;
  while (in >> r >> c >> value) {
    ++rows;
    lastRow = r;
    lastCol = c;
  }
  EXPECT_EQ(rows, 2 * 4 + 2 * 4);  // full 2 × 2 blocks whatever the implicit counts
  EXPECT_EQ(lastRow, 10 + 2 + 1);  // item 1's off-diagonal block, row 1
  EXPECT_EQ(lastCol, 20 + 0 + 1);  // towards item 0, column 1
  EXPECT_EQ(value, p.block.offDiagonalBlock(1)[1 + 2]);
}

}  // namespace
}  // namespace kova
