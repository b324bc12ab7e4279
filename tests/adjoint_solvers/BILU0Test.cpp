// Block ILU(0) of the adjoint library: mode 1 is exactly the transpose of
// mode 0, exact inverse where ILU(0) drops nothing, singular blocks fail.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "BlockSystem.hpp"
#include "adjoint_solvers/BILU0.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"

namespace kova {
namespace {

using test::BlockSystem;
using test::CellGraph;
using test::DenseMatrix;

// A 3 × 2 grid with five-point couplings (cells 0 1 2 / 3 4 5): eliminating
// cell 0 fills (1, 3), which ILU(0) drops.
CellGraph grid3x2() { return test::graphOf({{1, 3}, {0, 2, 4}, {1, 5}, {0, 4}, {1, 3, 5}, {2, 4}}); }

using test::appliedMatrix;
using test::prepare;

// One ILU object serves both modes: its action in mode 0 is copied into a dense matrix before the
// second prepare factorizes it again for mode 1.
TEST(BILU0, TransposedModeAppliesExactlyTheTransposeOfTheNormalMode) {
  for (const int p : {1, 2, 3}) {
    SCOPED_TRACE("P = " + std::to_string(p));
    CellGraph g = grid3x2();
    g.fromCells = {5, 1, 3};  // a well coupling beside a graph pair, and 5 -> 0
    g.toCells = {0, 2, 1};
    BlockSystem s(p, g, {2, 1, 2, 2, 1, 2}, test::randomBlocks(11u * p, 3.0));
    BILU0 ilu(s.context(), *s.jacobian);
    prepare(s, ilu, 0);
    const DenseMatrix m0 = appliedMatrix(ilu, s.rows());
    prepare(s, ilu, 1);
    const DenseMatrix m1 = appliedMatrix(ilu, s.rows());
    double scale = 0.0;
    for (const double v : m0.a) scale = std::max(scale, std::fabs(v));
    for (int i = 0; i < s.rows(); ++i)
      for (int j = 0; j < s.rows(); ++j) EXPECT_NEAR(m1(i, j), m0(j, i), 1e-14 * scale) << i << "," << j;
    // <y, M0 x> = <M1 y, x> on random vectors, and ILU(0) is not exact here.
    const std::vector<double> x = test::randomVector(static_cast<std::size_t>(s.rows()), 3);
    // The second seed matters: with y equal to x the two products would agree even if m1 were m0
    // untransposed.
    const std::vector<double> y = test::randomVector(static_cast<std::size_t>(s.rows()), 4);
    EXPECT_NEAR(test::dot(y, m0.times(x)), test::dot(m1.times(y), x), 1e-13 * scale);
    if (p > 1) {
      // Here x is the right-hand side. A gap to the exact solution shows that the transpose check
      // did not pass merely because both modes are exact inverses.
      const std::vector<double> exact = test::denseSolve(s.dense, x);
      EXPECT_GT(test::maxAbsDifference(m0.times(x), exact), 1e-6) << "fill was dropped";
    }
  }
}

// The graph must have four cells, since the test gives each case the same four statuses.
struct ExactCase {
  const char* name;
  CellGraph graph;
};

TEST(BILU0, IsTheExactInverseWhereNoFillIsDropped) {
  // Pivot cell k changes block (i, j), with i and j above k, when (i, k) and (k, j) are both
  // present. In the tridiagonal case pivot 1 meets (2, 1) and (1, 2) and updates (2, 2), which is
  // stored, so nothing is dropped.
  const std::vector<ExactCase> cases = {
      {"block diagonal", test::graphOf({{}, {}, {}, {}})},
      {"block lower triangular, a pair coupled twice", test::graphOf({{}, {0}, {0, 1}, {2}}, {2, 3}, {0, 3})},
      {"block upper triangular", test::graphOf({{1, 3}, {2}, {3}, {}})},
      {"block tridiagonal", test::graphOf({{1}, {0, 2}, {1, 3}, {2}})},
      {"three coupled cells and one alone", test::graphOf({{1, 2}, {0, 2}, {1}, {}}, {2, 0, 1}, {0, 1, 1})},
  };
  for (const ExactCase& c : cases) {
    for (const int p : {2, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", P = " + std::to_string(p));
      BlockSystem s(p, c.graph, {2, 1, 1, 2}, test::randomBlocks(5u + p, 2.5));
      BILU0 ilu(s.context(), *s.jacobian);
      const std::vector<double> b = test::randomVector(static_cast<std::size_t>(s.rows()), 9);
      for (const int mode : {0, 1}) {
        prepare(s, ilu, mode);
        std::vector<double> x(b.size(), 0.0);
        // The cast serves solve's non-const parameter. b is read again below and in the second
        // mode, so the comparison relies on solve leaving it unchanged.
        ASSERT_TRUE(ilu.solve(x.data(), const_cast<double*>(b.data())));
        const std::vector<double> exact = test::denseSolve(mode == 0 ? s.dense : s.dense.transposed(), b);
        EXPECT_LT(test::maxAbsDifference(x, exact), 1e-12) << "mode " << mode;
      }
    }
  }
}

// Diagonal blocks (2 × 2, column by column) of a block-diagonal system.
void diagonalBlocks(BlockSystem& s, const std::vector<std::vector<double>>& blocks) {
  for (std::size_t c = 0; c < blocks.size(); ++c) {
    std::copy(blocks[c].begin(), blocks[c].end(), s.jacobian->diagonalBlock(static_cast<std::int32_t>(c)));
    // Entry (i, k) sits at i + 2k, so {1e20, 3, 2e20, 5} has the first row (1e20, 2e20).
    // Assignment replaces the values the constructor summed up and keeps the dense reference equal
    // to the Jacobian.
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 2; ++k) s.dense(2 * static_cast<int>(c) + i, 2 * static_cast<int>(c) + k) = blocks[c][i + 2 * k];
  }
}

TEST(BILU0, BadlyScaledRegularBlocksInvertAndTheSolveIsExact) {
  BlockSystem s(2, test::graphOf({{}, {}, {}}), {1, 1, 1}, test::randomBlocks(1, 0.0));
  // Entries of order 1e-17; rows near 1e20 beside rows of order one (in the
  // first and in the second equation); columns stored column by column.
  const std::vector<std::vector<double>> blocks = {
      {3e-17, 1e-17, -2e-17, 5e-17}, {1e20, 3.0, 2e20, 5.0}, {4.0, 7e19, -1.0, 2e20}};
  diagonalBlocks(s, blocks);
  // The inverse, block by block: [[a, b], [c, d]]⁻¹ = [[d, -b], [-c, a]] / (ad - bc).
  DenseMatrix inverse(6, 6);
  for (int c = 0; c < 3; ++c) {
    // Column order puts the lower left entry second. The first block gives det = 3e-17 · 5e-17 +
    // 2e-17 · 1e-17 = 1.7e-33: regular, though a fixed absolute pivot threshold could take it for
    // singular.
    const double a = blocks[c][0], cc = blocks[c][1], b = blocks[c][2], d = blocks[c][3];
    const double det = a * d - b * cc;
    inverse(2 * c, 2 * c) = d / det;
    inverse(2 * c, 2 * c + 1) = -b / det;
    inverse(2 * c + 1, 2 * c) = -cc / det;
    inverse(2 * c + 1, 2 * c + 1) = a / det;
  }
  BILU0 ilu(s.context(), *s.jacobian);
  for (const int mode : {0, 1}) {
    prepare(s, ilu, mode);
    const DenseMatrix applied = appliedMatrix(ilu, 6);
    const DenseMatrix expected = mode == 0 ? inverse : inverse.transposed();
    // The tolerance is relative to each entry because the second block's inverse holds -5e-20
    // beside 2, and one absolute bound would hide errors in the small entries. Between different
    // cells the expected value and the tolerance are both zero, so those entries must be exactly
    // zero.
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(applied(i, j), expected(i, j), 1e-13 * std::fabs(expected(i, j)))
            << "mode " << mode << " (" << i << "," << j << ")";
  }
}

TEST(BILU0, ASingularOrNaNDiagonalBlockFailsTheFactorizationAndEverySolveAfterIt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rank one block cancels without rounding: 1 · 4 - 2 · 2 = 0. NaN is not equal to zero, so a
  // plain test for a zero pivot would let the last block through.
  const struct {
    std::vector<double> block;
    const char* what;
  } cases[] = {{{1.0, 2.0, 2.0, 4.0}, "rank one"}, {{0.0, 0.0, 0.0, 0.0}, "zero"}, {{nan, 1.0, 2.0, 3.0}, "NaN"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cell 2 is coupled to cell 0 only from the left: its block is singular
    // as assembled and stays so.
    BlockSystem s(2, test::graphOf({{}, {0}, {0}}), {1, 1, 1}, test::randomBlocks(2, 3.0));
    std::copy(c.block.begin(), c.block.end(), s.jacobian->diagonalBlock(2));
    BILU0 ilu(s.context(), *s.jacobian);
    // The steps of prepare are written out because prepare asserts that factorize succeeds.
    s.jacobian->setMatrixMode(1);
    ilu.initialize(*s.jacobian, 1);
    bool ok = true;
    const std::string text = test::captureConsoleAt(3, [&] { ok = ilu.factorize(); });
    EXPECT_NE(text.find("error in BILU0! A_2,2 block matrix is singular\n"), std::string::npos) << text;
    EXPECT_FALSE(ok);
    // The value 5 marks x: a refused solve must return false and leave the caller's vector
    // untouched.
    std::vector<double> x(6, 5.0), b(6, 1.0);
    EXPECT_FALSE(ilu.solve(x.data(), b.data()));
    EXPECT_EQ(x, std::vector<double>(6, 5.0));
  }
}

TEST(BILU0, WithoutAModeItNeitherFactorizesNorSolves) {
  BlockSystem s(2, test::graphOf({{1}, {0}}), {1, 1}, test::randomBlocks(2, 3.0));
  BILU0 ilu(s.context(), *s.jacobian);
  // setMatrixMode is left out on purpose of the case: initialize runs, and both later calls must
  // report the unset mode.
  ilu.initialize(*s.jacobian, 1);
  bool ok = true;
  EXPECT_EQ(test::captureConsoleAt(3, [&] { ok = ilu.factorize(); }),
            "BILU0::factorize, pBILU0->matrixMode = NOT_SET\n");
  EXPECT_FALSE(ok);
  std::vector<double> x(4, 5.0), b(4, 1.0);
  EXPECT_EQ(test::captureConsoleAt(3, [&] { ok = ilu.solve(x.data(), b.data()); }),
            "BILU0::solve, pBILU0->matrixMode = NOT_SET\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(x, std::vector<double>(4, 5.0));
}

TEST(BILU0, MemoryIsItsClassAndClearReleasesIt) {
  BlockSystem s(3, grid3x2(), {2, 1, 2, 2, 1, 2}, test::randomBlocks(2, 3.0));
  BILU0 ilu(s.context(), *s.jacobian);
  // Neither initialize nor factorize has run, so the memory counted below is already held after
  // construction.
  EXPECT_TRUE(ilu.allocated);
  EXPECT_EQ(ilu.pattern.name, "BILU0 matrix");
  // Six diagonal blocks plus the directed neighbours, 2 + 3 + 2 + 2 + 3 + 2 = 14.
  EXPECT_EQ(ilu.pattern.nnz, 6 + 14);
  // Ints: 7 row starts, 20 columns, 20 entry slots, 6 diagonal positions,
  // 6 row markers, 6 pivots; doubles: 20 blocks, P·C, 2·P·P.
  const double bytes = 4.0 * (7 + 20 + 20 + 6 + 6 + 6) + 8.0 * (20 * 9 + 18 + 18);
  EXPECT_EQ(ilu.memory(), bytes);
  std::ostringstream line;
  // Default stream formatting keeps six significant digits, so these 1988 bytes read 0.0018959 and
  // printMemory must match that precision.
  line << "                BILU0: " << bytes / 1024.0 / 1024.0 << " MB\n";
  EXPECT_EQ(test::captureConsoleAt(3, [&] { ilu.printMemory(); }), line.str());
  s.allocator.libraryVerbosity = 3;
  EXPECT_NE(test::captureConsoleAt(3, [&] { ilu.clear(); }).find("clearing BILU0\n"), std::string::npos);
  EXPECT_FALSE(ilu.allocated);
  EXPECT_EQ(ilu.memory(), 0.0);
  // The verbosity is still 3, so the silence shows that a repeated clear does no second release.
  EXPECT_EQ(test::captureConsoleAt(3, [&] { ilu.clear(); }), "");
}

}  // namespace
}  // namespace kova
