/*
 * Holds the dense loops whose sizes are known only at run time: the fallbacks the header's inline
 * kernels call for shapes they do not unroll, an in-place left product and a row-major scaled
 * product. The fallbacks walk down one column of A at a time with a fixed factor from B or x.
 */
#include "linear_solvers/DenseKernels.hpp"

#include <cmath>

namespace kova {

void dense_detail::multiplySubtractLoop(int m, int n, int k, double* C, int ldc, const double* A, int lda, const double* B,
                                         int ldb) {
  for (int c = 0; c < n; ++c) {
    double* cc = C + c * ldc;
    for (int j = 0; j < k; ++j) {
      const double b = B[j + c * ldb];
      const double* aj = A + j * lda;
      for (int r = 0; r < m; ++r) cc[r] -= aj[r] * b;
    }
  }
}

void denseLeftMultiplyInPlace(int m, int n, const double* A, int lda, double* X, int ldx, double* scratch) {
  // Every entry of X feeds its whole result column, so the product is finished in scratch, packed
  // with leading dimension m, before X is overwritten.
  denseMatMul(m, n, m, scratch, m, A, lda, X, ldx);
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < m; ++r) X[r + c * ldx] = scratch[r + c * m];
}

void dense_detail::multiplySubtractVectorLoop(int m, int k, double* y, const double* A, int lda, const double* x) {
  for (int j = 0; j < k; ++j) {
    const double xj = x[j];
    const double* aj = A + j * lda;
    for (int r = 0; r < m; ++r) y[r] -= aj[r] * xj;
  }
}

void dense_detail::multiplyAddLoop(int m, int k, double* y, const double* A, int lda, const double* x) {
  for (int j = 0; j < k; ++j) {
    const double xj = x[j];
    const double* aj = A + j * lda;
    for (int r = 0; r < m; ++r) y[r] += aj[r] * xj;
  }
}

void denseMatMulScaled(int m, int n, int k, double s, double* C, const double* A, const double* B) {
  for (int r = 0; r < m; ++r) {
    for (int c = 0; c < n; ++c) {
      double sum = 0.0;
      for (int j = 0; j < k; ++j) sum += A[r * k + j] * B[j * n + c];
      C[r * n + c] = s * sum;
    }
  }
}

}  // namespace kova
