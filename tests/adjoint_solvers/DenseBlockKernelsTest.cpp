// The adjoint library's row-major dense kernels against a dense reference,
// with leading dimensions wider than the rows and unequal sizes, so that a
// swapped index or a column-major reading fails.
#include "adjoint_solvers/DenseBlockKernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "adjoint_solvers/DenseReference.hpp"
#include "common/TestHelpers.hpp"

namespace kova {
namespace {

using test::DenseMatrix;

// The matrix stored row-major with leading dimension ld (padding set to a
// value that must never be read into a result).
std::vector<double> padded(const DenseMatrix& m, int ld) {
  std::vector<double> s(static_cast<std::size_t>(m.rows) * ld, 1e300);
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.cols; ++j) s[static_cast<std::size_t>(i) * ld + j] = m(i, j);
  return s;
}

DenseMatrix unpadded(const std::vector<double>& s, int rows, int cols, int ld) {
  DenseMatrix m(rows, cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) m(i, j) = s[static_cast<std::size_t>(i) * ld + j];
  return m;
}

void expectNear(const DenseMatrix& a, const DenseMatrix& b, double tol) {
  ASSERT_EQ(a.rows, b.rows);
  ASSERT_EQ(a.cols, b.cols);
  EXPECT_LE(test::maxAbsDifference(a.a, b.a), tol);
}

TEST(AdjointDenseKernels, ProductsMatchTheDenseReference) {
  const int r = 3, c = 4, q = 2;
  const DenseMatrix V = test::randomMatrix(r, r, 1), P = test::randomMatrix(r, c, 2);
  const DenseMatrix Pc = test::randomMatrix(c, c, 3), Q = test::randomMatrix(r, c, 4);
  const DenseMatrix A = test::randomMatrix(r, q, 5), B = test::randomMatrix(q, c, 6);
  std::vector<double> W(static_cast<std::size_t>(r) * c);

  {  // P = V P
    auto p = padded(P, c + 2);
    const auto v = padded(V, r + 1);
    adjoint::denseLeftMultiplyInPlace(c, r, p.data(), c + 2, v.data(), r + 1, W.data());
    expectNear(unpadded(p, r, c, c + 2), V.times(P), 1e-14);
  }
  {  // Q = Q P
    auto qq = padded(Q, c + 3);
    const auto pc = padded(Pc, c + 1);
    adjoint::denseRightMultiplyInPlace(c, r, pc.data(), c + 1, qq.data(), c + 3, W.data());
    expectNear(unpadded(qq, r, c, c + 3), Q.times(Pc), 1e-14);
  }
  {  // C = C - A B, and the single-row form ignores the leading dimensions of A and C
    const DenseMatrix C = test::randomMatrix(r, c, 7);
    auto cc = padded(C, c + 1);
    const auto a = padded(A, q + 2), b = padded(B, c + 2);
    adjoint::denseMultiplySubtract(c, r, q, cc.data(), c + 1, b.data(), c + 2, a.data(), q + 2);
    DenseMatrix expected = C;
    const DenseMatrix AB = A.times(B);
    for (std::size_t i = 0; i < expected.a.size(); ++i) expected.a[i] -= AB.a[i];
    expectNear(unpadded(cc, r, c, c + 1), expected, 1e-14);

    std::vector<double> row(C.a.begin(), C.a.begin() + c);
    std::vector<double> arow(A.a.begin(), A.a.begin() + q);
    adjoint::denseMultiplySubtract(c, 1, q, row.data(), 999, b.data(), c + 2, arow.data(), 999);
    for (int k = 0; k < c; ++k) EXPECT_NEAR(row[k], expected(0, k), 1e-14);
  }
  {  // y += Bᵀ x and y += M x
    const auto x = test::randomVector(q, 8), y0 = test::randomVector(c, 9);
    auto y = y0;
    const auto b = padded(B, c + 2);
    adjoint::denseTransposedMultiplyAdd(c + 2, c, q, b.data(), x.data(), y.data());
    const auto bt = B.transposed().times(x);
    for (int k = 0; k < c; ++k) EXPECT_NEAR(y[k], y0[k] + bt[k], 1e-14);

    const auto xm = test::randomVector(c, 10), ym0 = test::randomVector(q, 11);
    auto ym = ym0;
    adjoint::denseMultiplyAdd(c + 2, q, c, b.data(), xm.data(), ym.data());
    const auto bx = B.times(xm);
    for (int i = 0; i < q; ++i) EXPECT_NEAR(ym[i], ym0[i] + bx[i], 1e-14);
  }
}

TEST(AdjointDenseKernels, TransposedProductsStoreTheirResultWithRowsOfLengthC) {
  // P (c × a) - R (c × q) Q (q × a) lands in P's memory as an a × c matrix,
  // whatever P's leading dimension was.
  const int a = 2, c = 3, q = 4, ldP = 5;
  const DenseMatrix P = test::randomMatrix(c, a, 12), R = test::randomMatrix(c, q, 13);
  const DenseMatrix Q = test::randomMatrix(q, a, 14);
  std::vector<double> W(static_cast<std::size_t>(c) * a);
  auto p = padded(P, ldP);
  const auto qq = padded(Q, a + 1), rr = padded(R, q + 2);
  adjoint::denseSubtractProductTransposed(a, c, q, p.data(), ldP, qq.data(), a + 1, rr.data(), q + 2, W.data());
  DenseMatrix expected = P;
  const DenseMatrix RQ = R.times(Q);
  for (std::size_t i = 0; i < expected.a.size(); ++i) expected.a[i] -= RQ.a[i];
  expectNear(unpadded(p, a, c, c), expected.transposed(), 1e-14);

  auto q2 = padded(Q, a);
  adjoint::denseProductTransposed(a, c, q, q2.data(), a, rr.data(), q + 2, W.data());
  expectNear(unpadded(q2, a, c, c), RQ.transposed(), 1e-14);

  // a = 1: the vector forms p -= R q and q = R q.
  const auto pv0 = test::randomVector(c, 15), qv = test::randomVector(q, 16);
  auto pv = pv0;
  adjoint::denseSubtractProductTransposed(1, c, q, pv.data(), 1, qv.data(), 1, rr.data(), q + 2, W.data());
  const auto rq = R.times(qv);
  for (int j = 0; j < c; ++j) EXPECT_NEAR(pv[j], pv0[j] - rq[j], 1e-14);
  std::vector<double> qv2(qv);
  qv2.resize(std::max(q, c));
  adjoint::denseProductTransposed(1, c, q, qv2.data(), 1, rr.data(), q + 2, W.data());
  for (int j = 0; j < c; ++j) EXPECT_NEAR(qv2[j], rq[j], 1e-14);
}

struct InversionCase {
  const char* name;
  int r;
  std::vector<double> matrix;  // row-major
};

TEST(AdjointDenseKernels, InversionGivesTheInverseOfWellPosedBlocks) {
  const double t = 1e-17;
  const std::vector<InversionCase> cases = {
      {"off-diagonal pivots", 2, {0, 1, 1, 0}},
      {"random 4x4", 4, test::randomMatrix(4, 4, 21).a},
      {"all entries of order 1e-17", 3, {3 * t, 1 * t, 0.5 * t, -1 * t, 4 * t, 2 * t, 0.25 * t, -2 * t, 5 * t}},
      // a black-oil block: a row near 1e20 beside rows of order one
      {"rows of very different scale", 3, {2e20, 3e19, 1e18, 0.5, 2.0, -0.3, 0.1, 0.7, 1.5}},
      // the same block stored column by column, as the block matrices keep it
      {"columns of very different scale", 3, {2e20, 0.5, 0.1, 3e19, 2.0, 0.7, 1e18, -0.3, 1.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int ld = c.r + 1;
    DenseMatrix A(c.r, c.r);
    A.a = c.matrix;
    auto inv = padded(A, ld);
    std::vector<int> pivots(2 * c.r);
    ASSERT_TRUE(adjoint::invertDenseMatrix(c.r, inv.data(), ld, pivots.data()));
    // inv A = I to round-off of the terms that make up each entry (a
    // badly scaled block has terms of 1e20 that cancel).
    const DenseMatrix X = unpadded(inv, c.r, c.r, ld);
    for (int i = 0; i < c.r; ++i)
      for (int j = 0; j < c.r; ++j) {
        double sum = 0.0, size = 0.0;
        for (int k = 0; k < c.r; ++k) {
          sum += X(i, k) * A(k, j);
          size += std::fabs(X(i, k) * A(k, j));
        }
        EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-14 * size + 1e-15) << i << "," << j;
      }
    EXPECT_EQ(inv[c.r], 1e300);  // the padding after row 0 is never touched
  }
  // [[0, 1], [1, 0]] is its own inverse.
  std::vector<double> swap = {0, 1, 1, 0};
  int pivots[4];
  ASSERT_TRUE(adjoint::invertDenseMatrix(2, swap.data(), 2, pivots));
  EXPECT_EQ(swap, (std::vector<double>{0, 1, 1, 0}));
}

TEST(AdjointDenseKernels, SingularBlocksAreReportedAndDumped) {
  test::ScratchFolder scratch;
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<InversionCase> cases = {
      {"dependent rows", 2, {1, 2, 2, 4}},
      {"zero row", 2, {1, 2, 0, 0}},
      {"nearly dependent rows", 2, {1, 1, 1, 1 + 1e-17}},
      {"NaN entry", 2, {1, nan, 0, 1}},
      {"NaN on the diagonal", 3, {1, 0, 0, 0, 1, 0, 0, 0, nan}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("small_mat.out");
    std::vector<int> pivots(2 * c.r);
    EXPECT_FALSE(adjoint::invertDenseMatrix(c.r, c.matrix.data(), c.r, pivots.data()));
    const std::string dump = test::readFile("small_mat.out");
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), c.r);
  }
  std::filesystem::current_path(here);
}

TEST(AdjointDenseKernels, DumpWritesOneColumnPerLine) {
  test::ScratchFolder scratch;
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  const double a[] = {1, 2, 99, 3, 4, 99};
  adjoint::dumpDenseMatrix(2, a, 3);
  EXPECT_EQ(test::readFile("small_mat.out"), "1   3   \n2   4   \n");
  std::filesystem::current_path(here);
}

}  // namespace
}  // namespace kova
