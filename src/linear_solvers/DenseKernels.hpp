#pragma once
// Small dense block kernels of the block matrices and preconditioners. Blocks
// are column-major with a leading dimension ld (element (r, c) at r + c * ld),
// except denseMatMulScaled, which is row-major. The inversion and the
// elimination without row exchanges live in common/DenseSolve.hpp.
// m rows, n columns, k inner dimension. Nothing here allocates.
#include "common/DenseSolve.hpp"

namespace kova {

// X (m × n) = A X with A m × m, through scratch (m × n).
void denseLeftMultiplyInPlace(int m, int n, const double* A, int lda, double* X, int ldx, double* scratch);
// Row-major C (m × n) = s A (m × k) B (k × n).
void denseMatMulScaled(int m, int n, int k, double s, double* C, const double* A, const double* B);

namespace dense_detail {

// Loop bodies written once for run-time sizes (int) and compile-time sizes
// (std::integral_constant): the fixed-size callers get the same operations in
// the same order, unrolled, hence the same bits.

// C = A B (C zeroed first).
template <class M, class N, class K>
inline void matMulBody(M m, N n, K k, double* C, int ldc, const double* A, int lda, const double* B, int ldb) {
  for (int c = 0; c < n; ++c) {
    double* cc = C + c * ldc;
    for (int r = 0; r < m; ++r) cc[r] = 0.0;
    for (int j = 0; j < k; ++j) {
      const double b = B[j + c * ldb];
      const double* aj = A + j * lda;
      for (int r = 0; r < m; ++r) cc[r] += aj[r] * b;
    }
  }
}

// A (m × n) = A B with B n × n, through scratch (m × n).
template <class M, class N>
inline void rightMultiplyInPlaceBody(M m, N n, double* A, int lda, const double* B, int ldb, double* scratch) {
  matMulBody(m, n, n, scratch, static_cast<int>(m), A, lda, B, ldb);
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < m; ++r) A[r + c * lda] = scratch[r + c * m];
}

// y += Aᵀ x (A m × k).
template <class M, class K>
inline void multiplyTransposedAddBody(M m, K k, double* y, const double* A, int lda, const double* x) {
  for (int j = 0; j < k; ++j) {
    const double* aj = A + j * lda;
    double sum = 0.0;
    for (int r = 0; r < m; ++r) sum += aj[r] * x[r];
    y[j] += sum;
  }
}

// The loops of denseMultiplySubtract, denseMultiplySubtractVector and
// denseMultiplyAdd for any size.
void multiplySubtractLoop(int m, int n, int k, double* C, int ldc, const double* A, int lda, const double* B,
                          int ldb);
void multiplySubtractVectorLoop(int m, int k, double* y, const double* A, int lda, const double* x);
void multiplyAddLoop(int m, int k, double* y, const double* A, int lda, const double* x);

// The same loops with the bounds known at compile time, so that the compiler
// unrolls them where they are called: the same operations in the same order,
// hence the same bits as the loops above.
template <int M, int N, int K>
inline void multiplySubtractFixed(double* C, int ldc, const double* A, int lda, const double* B, int ldb) {
  for (int c = 0; c < N; ++c) {
    double* cc = C + c * ldc;
    for (int j = 0; j < K; ++j) {
      const double b = B[j + c * ldb];
      const double* aj = A + j * lda;
      for (int r = 0; r < M; ++r) cc[r] -= aj[r] * b;
    }
  }
}

// y -= A x when Subtract, else y += A x.
template <int M, int K, bool Subtract>
inline void multiplyVectorFixed(double* y, const double* A, int lda, const double* x) {
  for (int j = 0; j < K; ++j) {
    const double xj = x[j];
    const double* aj = A + j * lda;
    for (int r = 0; r < M; ++r) {
      if constexpr (Subtract)
        y[r] -= aj[r] * xj;
      else
        y[r] += aj[r] * xj;
    }
  }
}

// The unrolled y -= A x (Subtract) or y += A x for square blocks of 1 to 4;
// false, with y untouched, for other shapes.
template <bool Subtract>
inline bool multiplyVectorSized(int m, int k, double* y, const double* A, int lda, const double* x) {
  if (m != k) return false;
  switch (m) {
    case 1: multiplyVectorFixed<1, 1, Subtract>(y, A, lda, x); return true;
    case 2: multiplyVectorFixed<2, 2, Subtract>(y, A, lda, x); return true;
    case 3: multiplyVectorFixed<3, 3, Subtract>(y, A, lda, x); return true;
    case 4: multiplyVectorFixed<4, 4, Subtract>(y, A, lda, x); return true;
    default: return false;
  }
}

}  // namespace dense_detail

// The kernels below are inline, so that a caller whose sizes are known at
// compile time (a loop templated on the block size) gets the unrolled loops.

// C = A B (C zeroed first).
inline void denseMatMul(int m, int n, int k, double* C, int ldc, const double* A, int lda, const double* B, int ldb) {
  dense_detail::matMulBody(m, n, k, C, ldc, A, lda, B, ldb);
}
// A (m × n) = A B with B n × n, through scratch (m × n).
inline void denseRightMultiplyInPlace(int m, int n, double* A, int lda, const double* B, int ldb, double* scratch) {
  dense_detail::rightMultiplyInPlaceBody(m, n, A, lda, B, ldb, scratch);
}
// y += Aᵀ x (A m × k; x has m entries, y k).
inline void denseMultiplyTransposedAdd(int m, int k, double* y, const double* A, int lda, const double* x) {
  dense_detail::multiplyTransposedAddBody(m, k, y, A, lda, x);
}

// The three kernels below are called once per block in the block ILU and the
// block matrix-vector products; square blocks of the usual sizes (the unknowns
// per cell) take the unrolled loops inline.

// C -= A B.
inline void denseMultiplySubtract(int m, int n, int k, double* C, int ldc, const double* A, int lda, const double* B,
                                  int ldb) {
  if (m == n && n == k) {
    switch (m) {
      case 2: return dense_detail::multiplySubtractFixed<2, 2, 2>(C, ldc, A, lda, B, ldb);
      case 3: return dense_detail::multiplySubtractFixed<3, 3, 3>(C, ldc, A, lda, B, ldb);
      case 4: return dense_detail::multiplySubtractFixed<4, 4, 4>(C, ldc, A, lda, B, ldb);
      default: break;
    }
  }
  dense_detail::multiplySubtractLoop(m, n, k, C, ldc, A, lda, B, ldb);
}

// y -= A x (A m × k).
inline void denseMultiplySubtractVector(int m, int k, double* y, const double* A, int lda, const double* x) {
  if (!dense_detail::multiplyVectorSized<true>(m, k, y, A, lda, x))
    dense_detail::multiplySubtractVectorLoop(m, k, y, A, lda, x);
}

// y += A x (A m × k).
inline void denseMultiplyAdd(int m, int k, double* y, const double* A, int lda, const double* x) {
  if (!dense_detail::multiplyVectorSized<false>(m, k, y, A, lda, x)) dense_detail::multiplyAddLoop(m, k, y, A, lda, x);
}

}  // namespace kova
