// The block tree of a grid with wells, as 2 × 2 (reservoir, facilities) and
// 3 × 3 (one block of items as geomechanics) grids: compressed rows equal the
// AD Jacobian, products equal the dense product, and the eliminations and
// recovery through the tree give the direct solve's update, also with local
// secondary unknowns in perforated cells and explicit unknowns.
#include "linear_solvers/BlockMatrixWrapper.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "AdSystem.hpp"
#include "BlockAdSystem.hpp"
#include "BlockReference.hpp"
#include "support/DeathTest.hpp"
#include "linear_solvers/SubCOOBlk.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "linear_solvers/SysMatwrapper_GenWell.hpp"

namespace kova {
namespace {

using test::BlockAdSystem;
using test::WellSpec;

// Mechanics items come after the wells in the AD numbering, so only the last
// well may stand in for them.
// The tree the block system and the well handlers build: every well in the
// facility wrapper, or, with mechanicsWell >= 0, that well's items as the
// geomechanics block of a 3 × 3 grid.
struct Tree {
  const BlockAdSystem& s;
  // Declared before top so that it is destroyed after it: the blocks are built on fx.ws, which
  // itself points at the solution and work vectors inside fx.
  test::WorkspaceFixture fx;
  std::unique_ptr<BlockMatrixWrapper> top;
  // The same block that setBlock places at (0, 0), kept here with its concrete type; Tree itself
  // never deletes it.
  SubRRBlk* reservoir = nullptr;

  // Builds bottom-up: diagonal reservoir block, empty facility and coupling wrappers, then one
  // diagonal block and two couplings per well. sys is held by reference and its status level,
  // counts and graphs by address, so it must outlive the tree.
  Tree(const BlockAdSystem& sys, int mechanicsWell = -1)
      : s(sys), fx(sys.residual, sys.rows, primaryRows(sys), sys.V, sys.P) {
    const int n = mechanicsWell >= 0 ? 3 : 2;
    top = std::make_unique<BlockMatrixWrapper>(n, false);
    reservoir = new SubRRBlk(s.cells, s.P, s.V, &s.implicitCounts, nullptr, s.graphStarts, s.graphEntries, 0, 0, 0,
                             &s.level, fx.ws);
    auto* ff = new SysFFJwrapper();
    auto* rf = new SysRFJwrapper(*reservoir);
    auto* fr = new SysFRJwrapper(*reservoir);
    top->setBlock(0, 0, reservoir);
    top->setBlock(1, 1, ff);
    top->setBlock(0, 1, rf);
    top->setBlock(1, 0, fr);
    top->setKindAtPosition(0, RESERVOIR);
    top->setKindAtPosition(1, FACILITIES);
    for (int w = 0; w < static_cast<int>(s.wells.size()); ++w) {
      const WellSpec& spec = s.wells[static_cast<std::size_t>(w)];
      const int first = s.wellFirstItem[static_cast<std::size_t>(w)];
      // P is passed for both unknown counts, so well items have no secondary unknowns, unlike
      // cells with V > P. The three offsets locate the well by item, by residual row and by packed
      // primary row; item 9 with P = 2 starts at packed row 18.
      auto* well = new SubRRBlk(spec.items, s.P, s.P, nullptr, nullptr, s.wellGraphStarts(w), s.wellGraphEntries(w),
                                first, static_cast<std::size_t>(s.wellFirstRow[static_cast<std::size_t>(w)]),
                                static_cast<std::size_t>(first * s.P), &s.level, fx.ws);
      const int perforations = static_cast<int>(spec.perforatedCells.size());
      // Every perforation connects to the well's item 0, so the item list is all zeros and only
      // the cell list varies.
      const std::vector<int> items(static_cast<std::size_t>(perforations), 0);
      // Row and column lists swap between the two couplings, as do the row and column blocks:
      // toWell has cell rows and well columns, fromWell the reverse.
      auto* toWell = new SubCOOBlk(perforations, spec.perforatedCells, items, *reservoir, *well);
      auto* fromWell = new SubCOOBlk(perforations, items, spec.perforatedCells, *well, *reservoir);
      if (w == mechanicsWell) {
        top->setBlock(2, 2, well);
        top->setBlock(0, 2, toWell);
        top->setBlock(2, 0, fromWell);
        top->setKindAtPosition(2, GEOMECHANICS);
      } else {
        ff->addSubMatrix(well);
        rf->addSubMatrix(toWell);
        fr->addSubMatrix(fromWell);
      }
    }
    // Has to follow the loop, since the wrappers' sizes depend on the wells added there.
    top->updateSizes();
  }
  // Static because the constructor calls it while initializing fx. It counts P rows for each cell
  // and well item: 9 cells and the 6 items of threeWells() with P = 2 give 30.
  static int primaryRows(const BlockAdSystem& sys) {
    int items = sys.cells;
    for (const WellSpec& w : sys.wells) items += w.items;
    return items * sys.P;
  }
  // Also checks that the announced sizes agree with the rows written, and test::dense checks that
  // the columns ascend, so each caller tests the structure as well as the values.
  std::vector<double> reducedDense() {
    CompressedRowMatrix m;
    top->toCompressedRows(m, true);
    EXPECT_EQ(m.rows, top->nRows());
    EXPECT_EQ(m.rowStarts[m.rows], top->nonZeroCount());
    return test::dense(m);
  }
  // The order is fixed: the matrix and right-hand side are reduced before they are read, and the
  // recoveries need the reduced solution scattered first. The full update ends up in fx.solution.
  // A failed ASSERT leaves only this function, so the calling test still runs its comparison.
  void solve() {
    ASSERT_EQ(top->assemble(s.residual), 1);
    ASSERT_EQ(top->reduce(), 1);
    const int n = top->nRows();
    std::vector<double> rhs(static_cast<std::size_t>(n));
    top->gatherRhs(rhs.data());
    // Solves in place: rhs holds the reduced right-hand side before the call and the reduced
    // solution after it.
    test::denseSolve(reducedDense(), n, rhs, 1, false);
    top->scatterSolution(rhs.data());
    top->recoverExplicit();
    top->recoverSecondary();
  }
};

// Wells along a row, a column and a single cell; perforations deliberately
// listed out of cell order.
std::vector<WellSpec> threeWells() {
  // The first number is the item count, the list the perforated cells. That makes 6 items and 6
  // perforations; cells 0, 3 and 8 stay without a well, and no cell belongs to two wells.
  return {WellSpec{2, {4, 1, 7}}, WellSpec{1, {5}}, WellSpec{3, {6, 2}}};
}

TEST(BlockMatrixWrapper, CompressedRowsAndProductEqualTheADJacobian) {
  for (int mechanics : {-1, 2}) {
    SCOPED_TRACE(mechanics < 0 ? "2 x 2 grid" : "3 x 3 grid");
    // With P = V and no implicit counts there is nothing to eliminate, so the matrix can be
    // compared right after assemble, without reduce. It has (9 + 6) · 2 = 30 rows.
    const BlockAdSystem s(3, 3, 2, 2, std::vector<int>(9, 0), {}, threeWells());
    Tree t(s, mechanics);
    ASSERT_EQ(t.top->assemble(s.residual), 1);
    ASSERT_EQ(t.top->nRows(), s.rows);
    // With plain blocks, reduced rows, AD variables and residual rows coincide,
    // except that the mechanics items come last in the reduced numbering.
    std::vector<int> perm(static_cast<std::size_t>(s.rows));
    int next = 0;
    // w = -1 stands for the cells, which come first. perm[i] is the AD row, and equally the AD
    // variable, behind reduced row i; the mechanics well is skipped here and appended below.
    for (int w = -1; w < static_cast<int>(s.wells.size()); ++w) {
      if (w >= 0 && w == mechanics) continue;
      const int first = w < 0 ? 0 : s.wellFirstRow[static_cast<std::size_t>(w)];
      const int count = w < 0 ? s.cells * s.P : s.wells[static_cast<std::size_t>(w)].items * s.P;
      for (int r = 0; r < count; ++r) perm[static_cast<std::size_t>(next++)] = first + r;
    }
    if (mechanics >= 0)
      for (int r = 0; r < s.wells[static_cast<std::size_t>(mechanics)].items * s.P; ++r)
        perm[static_cast<std::size_t>(next++)] = s.wellFirstRow[static_cast<std::size_t>(mechanics)] + r;
    std::vector<double> values(static_cast<std::size_t>(s.rows));
    std::vector<double> jac(static_cast<std::size_t>(s.rows * s.rows), 0.0);
    tanglo::copyToDense(s.residual, values.data(), jac.data(), static_cast<std::size_t>(s.rows),
                        static_cast<std::size_t>(s.rows));
    const std::vector<double> a = t.reducedDense();
    const std::size_t n = static_cast<std::size_t>(s.rows);
    // Assembly only copies derivatives in this setup, so equality is exact. Counting the
    // mismatches gives one failure message rather than up to 900.
    int mismatches = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j)
        mismatches += a[i * n + j] != jac[static_cast<std::size_t>(perm[i]) * n + static_cast<std::size_t>(perm[j])];
    EXPECT_EQ(mismatches, 0);
    MV_Vector_double x(s.rows), y(s.rows);
    for (int i = 0; i < s.rows; ++i) {
      x[i] = std::cos(0.7 * i) + 0.2;
      // A nonzero start value shows that multiplyAdd adds to y; an implementation that overwrote y
      // would fail for every row but the first.
      y[i] = 0.5 * i;
    }
    t.top->multiplyAdd(x, y);
    for (std::size_t i = 0; i < n; ++i) {
      double expected = 0.5 * static_cast<double>(i);
      for (std::size_t j = 0; j < n; ++j) expected += a[i * n + j] * x[static_cast<int>(j)];
      // The block product may sum in another order than the dense loop, so rounding is allowed
      // for, relative for large values and absolute near zero.
      EXPECT_NEAR(y[static_cast<int>(i)], expected, 1e-12 * (1.0 + std::fabs(expected)));
    }
  }
}

// One parameter set for the 3 × 3 cell grid. status and implicit have one entry per cell, and an
// empty implicit list leaves all cells fully implicit. With P = 3, an implicit count of 1 leaves
// one of the cell's primary unknowns in the reduced system and two to recoverExplicit.
struct Case {
  const char* name;
  int P, V;
  std::vector<int> status;
  std::vector<int> implicit;
  int mechanics;
};

class WrapperSolve : public ::testing::TestWithParam<Case> {};

TEST_P(WrapperSolve, RecoveredUpdateEqualsDirectSolve) {
  const Case& c = GetParam();
  const BlockAdSystem s(3, 3, c.P, c.V, c.status, c.implicit, threeWells());
  Tree t(s, c.mechanics);
  t.solve();
  // The reference solves all s.rows equations at once, with no elimination, so it covers the
  // secondary and explicit unknowns too.
  const std::vector<double> expected = test::csrUpdate(s.residual, s.rows);
  // maxDifference returns 1e300 for vectors of different length, so a wrong size fails here as
  // well.
  EXPECT_LT(test::maxDifference(t.fx.solution, expected), 1e-11);
}

INSTANTIATE_TEST_SUITE_P(
    Grids, WrapperSolve,
    ::testing::Values(
        // Perforated cells 1, 2, 4, 6 carry local secondary unknowns: the
        // couplings fold them into the well rows and the cell rows.
        Case{"SecondaryUnknownsInPerforatedCells", 2, 4, {0, 2, 1, 0, 2, 0, 1, 0, 0}, {}, -1},
        Case{"SecondaryUnknownsWithMechanics", 2, 4, {0, 2, 1, 0, 2, 0, 1, 0, 0}, {}, 2},
        // Perforated cells 4 and 7 partly explicit: the couplings are reduced too.
        Case{"ExplicitPerforatedCells", 3, 4, {0, 1, 0, 0, 1, 0, 1, 0, 0}, {3, 3, 3, 2, 1, 3, 3, 2, 3}, -1},
        Case{"ExplicitWithMechanics", 3, 4, {0, 1, 0, 0, 1, 0, 1, 0, 0}, {3, 3, 3, 2, 1, 3, 3, 2, 3}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A facility wrapper without wells must still act as a valid 0 × 0 block, and a lookup of a kind
// that sits at no position must give nullptr.
TEST(BlockMatrixWrapper, EmptyFacilitiesAndAbsentKinds) {
  const BlockAdSystem s(2, 2, 2, 2, std::vector<int>(4, 0));
  Tree t(s);
  auto* ff = dynamic_cast<SysFFJwrapper*>(t.top->getDiagonalBlock(FACILITIES));
  ASSERT_NE(ff, nullptr);
  EXPECT_EQ(ff->nRows(), 0);
  CompressedRowMatrix m;
  ff->toCompressedRows(m, true);
  // Compressed rows hold one start more than there are rows, so an empty matrix still has the
  // single start 0.
  ASSERT_EQ(m.rowStarts.size(), 1);
  EXPECT_EQ(m.rowStarts[0], 0);
  EXPECT_EQ(t.top->getBlock(GEOMECHANICS, RESERVOIR), nullptr);
  EXPECT_EQ(t.top->getBlock(RESERVOIR, 3), nullptr);
  EXPECT_EQ(t.top->getDiagonalBlock(RESERVOIR), t.reservoir);
  // Without wells the solve is the reservoir's alone.
  t.solve();
  EXPECT_LT(test::maxDifference(t.fx.solution, test::csrUpdate(s.residual, s.rows)), 1e-11);
}

// The view lists the kinds in another order than the tree, which shows that its positions and
// offsets follow the selection and not the source grid.
TEST(BlockMatrixWrapper, SelectBlocksViewsASubsetAndNeedsReferenceMode) {
  const BlockAdSystem s(3, 3, 2, 2, std::vector<int>(9, 0), {}, threeWells());
  Tree t(s, 2);
  BlockMatrixWrapper view(2, true);
  view.selectBlocks(*t.top, {GEOMECHANICS, RESERVOIR});
  EXPECT_EQ(view.getDiagonalAt(0), t.top->getDiagonalBlock(GEOMECHANICS));
  EXPECT_EQ(view.getBlock(RESERVOIR, GEOMECHANICS), t.top->getBlock(RESERVOIR, GEOMECHANICS));
  // 9 cells with P = 2 give 18 rows and the 3 items of the last well give 6, 24 together.
  // Geomechanics comes first in the view, so the reservoir starts at row 6.
  EXPECT_EQ(view.nRows(), s.cells * s.P + 3 * s.P);
  EXPECT_EQ(view.blockOffset(1), 3 * s.P);
  EXPECT_EQ(view.positionOfKind(FACILITIES), -1);
  BlockMatrixWrapper owning(2, false);
  // A wrapper built with false is not in reference mode, so selecting another matrix's blocks into
  // it ends the run with this message.
  KOVA_EXPECT_EXIT(owning.selectBlocks(*t.top, {RESERVOIR, FACILITIES}), 1, "BlockMatrix must be in reference mode!");
}

TEST(BlockMatrixWrapper, TripletsAndPrintNameEveryPart) {
  const BlockAdSystem s(2, 1, 2, 2, {0, 0}, {}, {WellSpec{1, {1}}});
  Tree t(s);
  ASSERT_EQ(t.top->assemble(s.residual), 1);
  std::ostringstream text;
  // One digit before the point and 16 after it make 17 significant digits, enough to read a double
  // back unchanged. The exact comparison with the binary values below relies on this.
  text << std::scientific << std::setprecision(16);
  t.top->writeTriplets(text, 0, 0, false);
  std::ostringstream binary;
  t.top->writeTriplets(binary, 0, 0, true);
  // Same triplets in both forms: reservoir 2 diagonal + 2 off-diagonal blocks,
  // well 1 diagonal block, two single-entry couplings; 4 values each.
  std::istringstream in(text.str());
  const std::string bin = binary.str();
  // A binary record is two 4-byte integers and an 8-byte double without padding, 16 bytes, so 7
  // blocks of 4 values take 448 bytes.
  ASSERT_EQ(bin.size(), 7u * 4u * 16u);
  int count = 0, r = 0, c = 0;
  double v = 0.0;
  while (in >> r >> c >> v) {
    std::int32_t br = 0, bc = 0;
    double bv = 0.0;
    // memcpy rather than a pointer cast, because a position inside a string's buffer need not be
    // aligned for an int or a double.
    std::memcpy(&br, bin.data() + count * 16, 4);
    std::memcpy(&bc, bin.data() + count * 16 + 4, 4);
    std::memcpy(&bv, bin.data() + count * 16 + 8, 8);
    EXPECT_EQ(br, r);
    EXPECT_EQ(bc, c);
    EXPECT_EQ(bv, v);
    ++count;
  }
  // The loop ends at the first token it cannot parse, so the count is needed to prove that the
  // whole text was compared.
  EXPECT_EQ(count, 28);
  std::ostringstream printed;
  t.top->print(printed);
  const std::string p = printed.str();
  // Searches for fragments only, so their order and the printed values are left open. The 6 rows
  // are 2 cells and 1 well item with 2 unknowns each.
  for (const char* part :
       {"* BlockMatrixWrapper: nRows = 6, nCols = 6\nDiagonal blocks:\n", "\n% [0,0] RESERVOIR part <SubRRBlk>\n",
        "\n% [1,1] FACILITIES part <SysFFJwrapper>\n", "* SysFFJwrapper: nRows = 2, nCols = 2, nSubMatrices = 1\n",
        "\nOff-diagonal blocks:\n", "\n% [0,1] RESERVOIR-FACILITIES part <SysRFJwrapper>\n",
        "\n% [1,0] FACILITIES-RESERVOIR part <SysFRJwrapper>\n", "\n% Submatrix 0\n",
        "* SubCOOBlk: nRows = 4, nCols = 2, nBlocks = 1\n", "\n% Block 0: Row = 1, Col = 0\n"})
    EXPECT_NE(p.find(part), std::string::npos) << part << "\n" << p;
}

TEST(SubCOOBlk, MultiplyChecksTheLengthOnlyWithEntries) {
  const BlockAdSystem s(2, 1, 2, 2, {0, 0}, {}, {WellSpec{1, {1}}});
  Tree t(s);
  ASSERT_EQ(t.top->assemble(s.residual), 1);
  auto* rf = dynamic_cast<SysRFJwrapper*>(t.top->getBlock(RESERVOIR, FACILITIES));
  auto* coupling = dynamic_cast<SubCOOBlk*>(rf->subMatrix(0));
  ASSERT_NE(coupling, nullptr);
  MV_Vector_double x(2);
  x[0] = 1.0;
  x[1] = -2.0;
  const MV_Vector_double& y = coupling->multiply(x);
  ASSERT_EQ(y.size(), 4);
  EXPECT_EQ(y[0], 0.0);  // cell 0 is not perforated
  const double* e = coupling->entry(0);
  // The 2 × 2 entry is stored by columns: e[0], e[1] multiply x[0] and e[2], e[3] multiply x[1].
  // The perforated cell 1 owns rows 2 and 3 of y.
  EXPECT_DOUBLE_EQ(y[2], e[0] - 2.0 * e[2]);
  EXPECT_DOUBLE_EQ(y[3], e[1] - 2.0 * e[3]);
  MV_Vector_double wrong(3);
  // The coupling has 2 columns, so a vector of length 3 trips the assertion in multiply.
  EXPECT_DEATH(coupling->multiply(wrong), "nCols == v.size\\(\\)");
  // With no entries, the same wrong length is accepted and the result still has the 4 rows of the
  // reservoir block. updateSizes is called by hand because this block belongs to no tree.
  SubCOOBlk empty(0, {}, {}, *t.reservoir, *t.reservoir);
  empty.updateSizes();
  EXPECT_EQ(empty.nonZeroCount(), 0);
  EXPECT_EQ(empty.multiply(wrong).size(), 4);
}

}  // namespace
}  // namespace kova
