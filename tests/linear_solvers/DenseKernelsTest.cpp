#include "linear_solvers/DenseKernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"

namespace kova {
namespace {

// ‖A B − I‖max for column-major n × n blocks with leading dimension lda.
double identityError(int n, const std::vector<double>& A, const std::vector<double>& B, int lda) {
  std::vector<double> C(static_cast<std::size_t>(n * n));
  denseMatMul(n, n, n, C.data(), n, A.data(), lda, B.data(), lda);
  double e = 0.0;
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < n; ++r) e = std::fmax(e, std::fabs(C[static_cast<std::size_t>(r + c * n)] - (r == c)));
  return e;
}

TEST(InvertDenseMatrix, InvertsWithFullPivotingAtAnyScale) {
  // A 4 × 4 block in a leading dimension of 5 whose largest entries sit off
  // the diagonal, so that every step swaps rows and columns; at unit scale,
  // scaled by 1e-6 and by 1e15.
  for (double scale : {1.0, 1e-6, 1e15}) {
    const int n = 4, lda = 5;
    std::vector<double> A(static_cast<std::size_t>(lda * n), -99.0);
    const double v[4][4] = {{0.1, 7.0, 0.2, 1.0}, {3.0, 0.3, 9.0, 0.4}, {0.5, 2.0, 0.6, 8.0}, {6.0, 0.7, 1.5, 0.8}};
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) A[static_cast<std::size_t>(r + c * lda)] = scale * v[r][c];
    std::vector<double> inv = A;
    std::vector<int> pivots(8);
    ASSERT_TRUE(invertDenseMatrix(n, inv.data(), lda, pivots.data())) << scale;
    EXPECT_LT(identityError(n, A, inv, lda), 1e-13) << scale;
    EXPECT_EQ(inv[4], -99.0);  // padding row untouched
  }
}

TEST(InvertDenseMatrix, PermutationGivesItsTranspose) {
  const std::vector<double> P = {0, 0, 1, 1, 0, 0, 0, 1, 0};  // column-major
  std::vector<double> inv = P;
  std::vector<int> pivots(6);
  ASSERT_TRUE(invertDenseMatrix(3, inv.data(), 3, pivots.data()));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(inv[static_cast<std::size_t>(r + 3 * c)], P[static_cast<std::size_t>(c + 3 * r)]);
}

TEST(InvertDenseMatrix, RowsOfVeryDifferentScaleInvert) {
  // The secondary block of a three-phase black-oil cell whose gas phase has
  // just appeared: the oil component's fugacity ratio in the gas phase has the
  // derivative -1e20 (trace fraction), the other entries are of order 1. The
  // block is well posed; a pivot test relative to the largest entry called it
  // singular and stopped every linear solve in that cell.
  const std::vector<double> A = {1.0, -1e20, 5.4, -1.2};  // column-major [[1, 5.4], [-1e20, -1.2]]
  std::vector<double> inv = A;
  std::vector<int> pivots(4);
  ASSERT_TRUE(invertDenseMatrix(2, inv.data(), 2, pivots.data()));
  // A * inv = I row by row, each row relative to its own scale.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) {
      const double v = A[static_cast<std::size_t>(r)] * inv[static_cast<std::size_t>(2 * c)] +
                       A[static_cast<std::size_t>(r + 2)] * inv[static_cast<std::size_t>(1 + 2 * c)];
      const double rowScale = std::fmax(std::fabs(A[static_cast<std::size_t>(r)]), std::fabs(A[static_cast<std::size_t>(r + 2)]));
      EXPECT_NEAR(v / rowScale, (r == c) / rowScale, 1e-15) << r << "," << c;
    }
}

TEST(InvertDenseMatrix, SingularBlockFailsAndDumpsTheBlock) {
  Logger::instance().resetForTests();
  std::filesystem::remove("small_mat.out");
  // Row 2 = 3 × row 1.
  std::vector<double> A = {1.0, 3.0, 2.0, 6.0};
  std::vector<int> pivots(4);
  EXPECT_FALSE(invertDenseMatrix(2, A.data(), 2, pivots.data()));
  EXPECT_FALSE(test::readFile("small_mat.out").empty());
  // The test is absolute: a largest remaining entry of 1e-17 is a zero pivot,
  // 1e-15 is not.
  double tiny = 1e-17;
  int p[2];
  EXPECT_FALSE(invertDenseMatrix(1, &tiny, 1, p));
  double small = 1e-15;
  ASSERT_TRUE(invertDenseMatrix(1, &small, 1, p));
  EXPECT_DOUBLE_EQ(small, 1e15);
  double zero = 0.0;
  EXPECT_FALSE(invertDenseMatrix(1, &zero, 1, p));
}

TEST(GaussianElimination, SolvesWithoutRowExchangesAndReportsZeroPivots) {
  std::vector<double> A = {4, 1, 0, 2, 5, 1, 0, 3, 6};  // row-major
  std::vector<double> b = {1, 2, 3}, x(3);
  const std::vector<double> A0 = A, b0 = b;
  ASSERT_EQ(gaussianElimination(A.data(), b.data(), x.data(), 3), 0);
  for (int r = 0; r < 3; ++r) {
    double s = 0.0;
    for (int c = 0; c < 3; ++c) s += A0[static_cast<std::size_t>(3 * r + c)] * x[static_cast<std::size_t>(c)];
    EXPECT_NEAR(s, b0[static_cast<std::size_t>(r)], 1e-14);
  }
  std::vector<double> Z = {0, 1, 1, 0};
  std::vector<double> bz = {1, 1};
  EXPECT_EQ(gaussianElimination(Z.data(), bz.data(), x.data(), 2), 1);
  double a = 4.0, b1 = 2.0, x1 = 0.0;
  EXPECT_EQ(gaussianElimination(&a, &b1, &x1, 1), 0);
  EXPECT_EQ(x1, 0.5);
}

TEST(DenseKernels, ProductsAgreeWithEachOther) {
  // A 2 × 3 (ld 3), B 3 × 2 (ld 4): C = A B, then C −= A B gives 0; y = A x checks.
  const std::vector<double> A = {1, 2, -9, 3, 4, -9, 5, 6, -9};
  const std::vector<double> B = {1, 0, 2, -9, 0, 1, 3, -9};
  std::vector<double> C(4);
  denseMatMul(2, 2, 3, C.data(), 2, A.data(), 3, B.data(), 4);
  EXPECT_EQ(C, (std::vector<double>{11, 14, 18, 22}));
  denseMultiplySubtract(2, 2, 3, C.data(), 2, A.data(), 3, B.data(), 4);
  EXPECT_EQ(C, (std::vector<double>{0, 0, 0, 0}));
  std::vector<double> y = {1, 1};
  const std::vector<double> x = {1, 1, 1};
  denseMultiplyAdd(2, 3, y.data(), A.data(), 3, x.data());
  EXPECT_EQ(y, (std::vector<double>{10, 13}));
  denseMultiplySubtractVector(2, 3, y.data(), A.data(), 3, x.data());
  EXPECT_EQ(y, (std::vector<double>{1, 1}));
  std::vector<double> Cr(4);
  const std::vector<double> Ar = {1, 2, 3, 4}, Br = {0, 1, 1, 0};  // row-major
  denseMatMulScaled(2, 2, 2, 2.0, Cr.data(), Ar.data(), Br.data());
  EXPECT_EQ(Cr, (std::vector<double>{4, 2, 8, 6}));
}

// The kernels take unrolled paths for square blocks of 1 to 4; they must give
// the same bits as the plain loops below for every shape, with a leading
// dimension larger than the row count and entries of mixed sign and scale so
// that a change of summation order shows.
TEST(DenseKernels, SizedPathsGiveTheBitsOfThePlainLoops) {
  std::mt19937_64 gen(20261217);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-30, 30);
  auto fill = [&](std::vector<double>& v) {
    for (double& e : v) e = std::ldexp(mant(gen), expo(gen));
  };
  auto sameBits = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  };
  for (int m = 1; m <= 5; ++m) {
    for (int k = 1; k <= 5; ++k) {
      const int lda = m + 1;
      for (int trial = 0; trial < 50; ++trial) {
        std::vector<double> A(static_cast<std::size_t>(lda * k)), x(static_cast<std::size_t>(k)),
            y(static_cast<std::size_t>(m));
        fill(A);
        fill(x);
        fill(y);
        std::vector<double> add = y, sub = y, addRef = y, subRef = y;
        denseMultiplyAdd(m, k, add.data(), A.data(), lda, x.data());
        denseMultiplySubtractVector(m, k, sub.data(), A.data(), lda, x.data());
        for (int j = 0; j < k; ++j)
          for (int r = 0; r < m; ++r) {
            addRef[static_cast<std::size_t>(r)] += A[static_cast<std::size_t>(r + j * lda)] * x[static_cast<std::size_t>(j)];
            subRef[static_cast<std::size_t>(r)] -= A[static_cast<std::size_t>(r + j * lda)] * x[static_cast<std::size_t>(j)];
          }
        EXPECT_TRUE(sameBits(add, addRef)) << "denseMultiplyAdd m=" << m << " k=" << k;
        EXPECT_TRUE(sameBits(sub, subRef)) << "denseMultiplySubtractVector m=" << m << " k=" << k;

        // C (m × m, ld m + 2) -= A (m × k) B (k × m, ld k + 1).
        const int n = m, ldc = m + 2, ldb = k + 1;
        std::vector<double> B(static_cast<std::size_t>(ldb * n)), C(static_cast<std::size_t>(ldc * n));
        fill(B);
        fill(C);
        std::vector<double> Cref = C;
        denseMultiplySubtract(m, n, k, C.data(), ldc, A.data(), lda, B.data(), ldb);
        for (int c = 0; c < n; ++c)
          for (int j = 0; j < k; ++j)
            for (int r = 0; r < m; ++r)
              Cref[static_cast<std::size_t>(r + c * ldc)] -=
                  A[static_cast<std::size_t>(r + j * lda)] * B[static_cast<std::size_t>(j + c * ldb)];
        EXPECT_TRUE(sameBits(C, Cref)) << "denseMultiplySubtract m=" << m << " k=" << k;
      }
    }
  }
}

}  // namespace
}  // namespace kova
