// The scalar ILU(0) of the Krylov solver on CSR matrices: exact where no
// fill is dropped, the transposed mode exactly the transpose, failures.
#include "adjoint_solvers/ILU0.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "adjoint_solvers/Allocator.hpp"
#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "adjoint_solvers/DenseReference.hpp"
#include "adjoint_solvers/SolverStatistics.hpp"
#include "common/TestHelpers.hpp"

namespace kova {
namespace {

// The nonzeros of a dense matrix, each row stored from its last column to its
// first (unsorted, as the format allows).
void toCsr(const test::DenseMatrix& a, CSRMatrixFormat& csr) {
  std::int32_t nnz = 0;
  for (double v : a.a) nnz += v != 0.0;
  csr.allocate(a.rows, a.cols, nnz);
  std::int32_t k = 0;
  for (int i = 0; i < a.rows; ++i) {
    csr.rowStart[i] = k;
    for (int j = a.cols - 1; j >= 0; --j)
      if (a(i, j) != 0.0) {
        csr.columns[k] = j;
        csr.values[k++] = a(i, j);
      }
  }
  csr.rowStart[a.rows] = k;
}

// n × n with distinct values: a tridiagonal band, plus (with fill) entries
// whose elimination creates fill that ILU(0) drops.
test::DenseMatrix system(int n, bool withFill) {
  const std::vector<double> v = test::randomVector(static_cast<std::size_t>(4 * n), 11, -1.0, 1.0);
  test::DenseMatrix a(n, n);
  for (int i = 0; i < n; ++i) {
    if (i > 0) a(i, i - 1) = v[4 * i];
    if (i + 1 < n) a(i, i + 1) = v[4 * i + 1];
    if (withFill && i + 3 < n) a(i, i + 3) = 0.5 * v[4 * i + 2];
    if (withFill && i >= 4) a(i, i - 4) = 0.4 * v[4 * i + 3];
    a(i, i) = 3.0 + 0.1 * i;
  }
  return a;
}

struct Rig {
  Allocator allocator;
  SolverStatistics statistics;
  CSRMatrixFormat csr;
  ILU0 ilu{SolverContext{allocator, statistics}};
};

std::vector<double> apply(Rig& r, int mode, std::vector<double> b) {
  r.csr.setMatrixMode(mode);
  std::vector<double> x(b.size(), 0.0);
  EXPECT_TRUE(r.ilu.solve(x.data(), b.data()));
  return x;
}

TEST(ILU0, IsExactWithoutFillInBothModes) {
  const int n = 9;
  const test::DenseMatrix a = system(n, false);
  Rig r;
  toCsr(a, r.csr);
  r.ilu.setMatrix(r.csr, 1);
  ASSERT_TRUE(r.ilu.factorize());
  const std::vector<double> b = test::randomVector(n, 5, -2.0, 3.0);
  EXPECT_LT(test::maxAbsDifference(apply(r, 0, b), test::denseSolve(a, b)), 1e-13);
  EXPECT_LT(test::maxAbsDifference(apply(r, 1, b), test::denseSolve(a.transposed(), b)), 1e-13);
}

TEST(ILU0, TheTransposedModeIsExactlyTheTranspose) {
  const int n = 12;
  Rig r;
  toCsr(system(n, true), r.csr);
  r.ilu.setMatrix(r.csr, 1);
  ASSERT_TRUE(r.ilu.factorize());
  const std::vector<double> x = test::randomVector(n, 21), y = test::randomVector(n, 22);
  const std::vector<double> m0x = apply(r, 0, x), m1y = apply(r, 1, y);
  double left = 0.0, right = 0.0, size = 0.0;
  for (int i = 0; i < n; ++i) {
    left += y[i] * m0x[i];
    right += m1y[i] * x[i];
    size += std::fabs(y[i] * m0x[i]);
  }
  EXPECT_NEAR(left, right, 1e-14 * size);
  // Fill was dropped: not the exact inverse.
  EXPECT_GT(test::maxAbsDifference(m0x, test::denseSolve(system(n, true), x)), 1e-6);
}

TEST(ILU0, AZeroOrNaNPivotFailsAndAMissingDiagonalEndsTheRun) {
  for (const double pivot : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
    test::DenseMatrix a = system(5, false);
    a(0, 1) = 0.0;  // row 2's pivot becomes a(2, 2) - a(2, 1) a(1, 2) / a(1, 1)
    a(2, 2) = a(2, 1) * a(1, 2) / a(1, 1);
    if (std::isnan(pivot)) a(2, 2) = pivot;
    Rig r;
    toCsr(a, r.csr);
    r.ilu.setMatrix(r.csr, 1);
    EXPECT_FALSE(r.ilu.factorize());
    std::vector<double> x(5), b(5, 1.0);
    r.csr.setMatrixMode(0);
    EXPECT_FALSE(r.ilu.solve(x.data(), b.data()));
  }
  test::DenseMatrix a = system(4, false);
  a(3, 3) = 0.0;
  Rig r;
  toCsr(a, r.csr);
  EXPECT_EXIT(
      {
        test::consoleToStderr();
        r.ilu.setMatrix(r.csr, 1);
      },
      ::testing::ExitedWithCode(1), "ILU0: diagonal element in row #3 was not found");
}

}  // namespace
}  // namespace kova
