// Block ILU kernels: exact on block-tridiagonal systems, the level-1 fill
// rule, in-place versus copied factors, breakdowns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "AdSystem.hpp"
#include "BlockTestMatrix.hpp"
#include "linear_solvers/BlockILU0.hpp"
#include "linear_solvers/BlockILUk.hpp"

namespace kova {
namespace {

using test::BlockTestMatrix;

std::vector<double> rhs(int n) {
  std::vector<double> b(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = 1.0 + 0.3 * i - 0.05 * i * i;
  return b;
}

std::vector<double> applyIlu(BlockILUKernel& ilu, const std::vector<double>& b) {
  MV_Vector_double in(b.data(), static_cast<int>(b.size()));
  MV_Vector_double out;
  EXPECT_TRUE(ilu.solve(in, out).ok());
  return std::vector<double>(out.data(), out.data() + out.size());
}

std::vector<double> values(const BlockCSRMatrix& M) {
  std::vector<double> v;
  for (double* blk : M.blocks())
    for (int e = 0; e < M.blockSize() * M.blockSize(); ++e) v.push_back(blk[e]);
  return v;
}

// On a block-tridiagonal matrix no fill arises, so ILU(0) is the exact LU:
// one application solves the system. Block sizes differ from row to row.
TEST(BlockILU, ExactOnBlockTridiagonalAndOnlyILU0OverwritesItsInput) {
  std::vector<int> gs, ge;
  test::chainGraph(5, gs, ge);
  struct Case {
    const char* name;
    std::unique_ptr<BlockILUKernel> ilu;
    bool overwrites;
  };
  Case cases[] = {{"ILU0", std::make_unique<BlockILU0>(), true},
                  {"ILUk(0)", std::make_unique<BlockILUk>(0), false},
                  {"ILUk(1)", std::make_unique<BlockILUk>(1), false}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockTestMatrix A(gs, ge, {2, 3, 1, 3, 2});
    ASSERT_EQ(A.n, 11);
    const std::vector<double> dense = A.dense();
    const std::vector<double> before = values(A.M);
    ASSERT_EQ(c.ilu->setupFacility(A.M), 0);
    EXPECT_EQ(values(A.M) != before, c.overwrites);
    const std::vector<double> b = rhs(A.n);
    const std::vector<double> x = applyIlu(*c.ilu, b);
    ASSERT_EQ(x.size(), b.size());
    const std::vector<double> Ax = test::denseProduct(dense, x);
    for (int i = 0; i < A.n; ++i) EXPECT_NEAR(Ax[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)], 1e-12) << i;
  }
}

// Single-precision factors: on a block-tridiagonal chain (where ILU(0) is the
// exact LU) with every block B × B, the solve still satisfies A x = b to
// float accuracy but is no longer the double solve's bits; with uneven block
// sizes, and after the setting is turned off again, the solve is the double
// one to the bit.
TEST(BlockILU, SinglePrecisionFactorsSolveToFloatAccuracyOnFixedBlockSizesOnly) {
  std::vector<int> gs, ge;
  test::chainGraph(6, gs, ge);
  const std::vector<std::vector<int>> sizeCases = {
      {1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3}, {4, 4, 4, 4, 4, 4}, {2, 3, 1, 3, 2, 3}};
  for (const std::vector<int>& sizes : sizeCases) {
    const bool fixed = sizes[0] == sizes[1];
    SCOPED_TRACE(testing::Message() << "first block size " << sizes[0] << (fixed ? "" : ", uneven"));
    BlockTestMatrix plain(gs, ge, sizes), single(gs, ge, sizes), again(gs, ge, sizes);
    const std::vector<double> dense = plain.dense();
    BlockILU0 doubleIlu, singleIlu;
    singleIlu.setSinglePrecisionFactors(true);
    ASSERT_EQ(doubleIlu.setupFacility(plain.M), 0);
    ASSERT_EQ(singleIlu.setupFacility(single.M), 0);
    EXPECT_EQ(singleIlu.fixedBlockSize(), fixed ? sizes[0] : 0);
    EXPECT_EQ(values(single.M), values(plain.M));  // the double factors are kept as they were
    const std::vector<double> b = rhs(plain.n);
    const std::vector<double> x = applyIlu(doubleIlu, b);
    const std::vector<double> xs = applyIlu(singleIlu, b);
    const std::vector<double> Ax = test::denseProduct(dense, xs);
    double bNorm = 0.0;
    for (double v : b) bNorm = std::max(bNorm, std::abs(v));
    for (int i = 0; i < plain.n; ++i) EXPECT_NEAR(Ax[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)], 1e-5 * bNorm) << i;
    EXPECT_EQ(xs == x, !fixed);
    singleIlu.setSinglePrecisionFactors(false);
    ASSERT_EQ(singleIlu.setupFacility(again.M), 0);
    EXPECT_EQ(applyIlu(singleIlu, b), x);
  }
  // Factors beyond the float range (a matrix scaled by 1e40: off-diagonal
  // factors above the largest float, inverted diagonals below the smallest
  // normal one) keep the double path: the same bits as the double solve, no
  // infinities, no zeros.
  for (double scale : {1e40}) {
    SCOPED_TRACE(scale);
    BlockTestMatrix plain(gs, ge, {3, 3, 3, 3, 3, 3}), single(gs, ge, {3, 3, 3, 3, 3, 3});
    for (BlockTestMatrix* m : {&plain, &single})
      for (double* blk : m->M.blocks())
        for (int e = 0; e < 9; ++e) blk[e] *= scale;
    BlockILU0 doubleIlu, singleIlu;
    singleIlu.setSinglePrecisionFactors(true);
    ASSERT_EQ(doubleIlu.setupFacility(plain.M), 0);
    ASSERT_EQ(singleIlu.setupFacility(single.M), 0);
    const std::vector<double> b = rhs(plain.n);
    const std::vector<double> x = applyIlu(singleIlu, b);
    EXPECT_EQ(x, applyIlu(doubleIlu, b));
    for (double v : x) EXPECT_TRUE(std::isfinite(v) && v != 0.0);
  }
}

// Level 1 on a 4 × 3 five-point grid: row i gains block (i, q) exactly when
// some c < min(i, q) has stored blocks (i, c) and (c, q); no level-2 fill.
// A level high enough for complete fill is the exact LU; level 0 applies the
// same operator as the in-place ILU(0).
TEST(BlockILU, LevelOneFillRuleCompleteFillAndLevelZeroAgreement) {
  std::vector<int> gs, ge;
  test::gridGraph(4, 3, gs, ge);
  const std::vector<int> sizes = {2, 1, 3, 2, 2, 3, 1, 2, 3, 2, 1, 2};
  BlockTestMatrix A(gs, ge, sizes);
  const int items = 12;
  std::vector<std::set<int>> stored(items);
  for (int i = 0; i < items; ++i)
    for (int p = A.M.rowStarts()[static_cast<std::size_t>(i)]; p < A.M.rowStarts()[static_cast<std::size_t>(i) + 1]; ++p)
      stored[static_cast<std::size_t>(i)].insert(A.M.columns()[static_cast<std::size_t>(p)]);

  BlockILUk ilu1(1);
  ASSERT_EQ(ilu1.setupFacility(A.M), 0);
  int fillBlocks = 0;
  for (int i = 0; i < items; ++i) {
    std::set<int> expected = stored[static_cast<std::size_t>(i)];
    for (int c : stored[static_cast<std::size_t>(i)])
      if (c < i)
        for (int q : stored[static_cast<std::size_t>(c)])
          if (q > c) expected.insert(q);
    const auto& rs = ilu1.patternRowStarts();
    const auto& cols = ilu1.patternColumns();
    EXPECT_EQ(cols[static_cast<std::size_t>(rs[static_cast<std::size_t>(i)])], i);  // diagonal first
    const std::set<int> got(cols.begin() + rs[static_cast<std::size_t>(i)], cols.begin() + rs[static_cast<std::size_t>(i) + 1]);
    EXPECT_EQ(got, expected) << "row " << i;
    fillBlocks += static_cast<int>(expected.size() - stored[static_cast<std::size_t>(i)].size());
  }
  EXPECT_GT(fillBlocks, 0);

  const std::vector<double> dense = A.dense();
  const std::vector<double> b = rhs(A.n);
  BlockILUk complete(items);
  ASSERT_EQ(complete.setupFacility(A.M), 0);
  const std::vector<double> Ax = test::denseProduct(dense, applyIlu(complete, b));
  for (int i = 0; i < A.n; ++i) EXPECT_NEAR(Ax[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)], 1e-12);
  // ILU(1) is not exact here, but closer than ILU(0).
  BlockILUk ilu0k(0);
  ASSERT_EQ(ilu0k.setupFacility(A.M), 0);
  const std::vector<double> x0k = applyIlu(ilu0k, b);
  const std::vector<double> x1 = applyIlu(ilu1, b);
  BlockILU0 ilu0;
  ASSERT_EQ(ilu0.setupFacility(A.M), 0);  // overwrites A.M: last
  const std::vector<double> x0 = applyIlu(ilu0, b);
  double err0 = 0.0, err1 = 0.0;
  const std::vector<double> A0 = test::denseProduct(dense, x0), A1 = test::denseProduct(dense, x1);
  for (int i = 0; i < A.n; ++i) {
    const std::size_t u = static_cast<std::size_t>(i);
    EXPECT_NEAR(x0[u], x0k[u], 1e-13);
    err0 += (A0[u] - b[u]) * (A0[u] - b[u]);
    err1 += (A1[u] - b[u]) * (A1[u] - b[u]);
  }
  EXPECT_GT(err0, 0.0);
  EXPECT_LT(err1, err0);
}

// A pivot block that cannot be inverted stops both factorizations at its
// row; the incomplete factors are not applied.
TEST(BlockILU, SingularPivotIsABreakdown) {
  std::vector<int> gs, ge;
  test::chainGraph(4, gs, ge);
  for (int level : {-1, 0, 1}) {
    SCOPED_TRACE(level);
    BlockTestMatrix A(gs, ge, {2, 2, 2, 2});
    // Row 2 all zero: its pivot stays zero after the elimination.
    for (int p = A.M.rowStarts()[2]; p < A.M.rowStarts()[3]; ++p)
      for (int e = 0; e < 4; ++e) A.M.blocks()[static_cast<std::size_t>(p)][e] = 0.0;
    std::unique_ptr<BlockILUKernel> ilu;
    if (level < 0) {
      ilu = std::make_unique<BlockILU0>();
      EXPECT_EQ(ilu->setupFacility(A.M), 1);
    } else {
      ilu = std::make_unique<BlockILUk>(level);
      testing::internal::CaptureStdout();
      EXPECT_EQ(ilu->setupFacility(A.M), 1);
      EXPECT_NE(testing::internal::GetCapturedStdout().find("Breakdown in numericalFact() cell : 2\n"),
                std::string::npos);
    }
    const std::vector<double> b = rhs(A.n);
    MV_Vector_double in(b.data(), A.n), out;
    EXPECT_EQ(ilu->solve(in, out).status, LinearSolveResult::Status::Breakdown);
    for (int i = 0; i < A.n; ++i) EXPECT_EQ(out[i], b[static_cast<std::size_t>(i)]);
  }
}

}  // namespace
}  // namespace kova
