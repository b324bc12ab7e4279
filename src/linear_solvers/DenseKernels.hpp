#pragma once
// Small dense block kernels of the block matrices and preconditioners. Blocks
// are column-major with a leading dimension ld (element (r, c) at r + c * ld),
// except denseMatMulScaled and gaussianElimination, which are row-major.
// m rows, n columns, k inner dimension. Nothing here allocates.
#include <string>

namespace kova {

// C = A B (C zeroed first).
void denseMatMul(int m, int n, int k, double* C, int ldc, const double* A, int lda, const double* B, int ldb);
// C -= A B.
void denseMultiplySubtract(int m, int n, int k, double* C, int ldc, const double* A, int lda, const double* B,
                           int ldb);
// A (m × n) = A B with B n × n, through scratch (m × n).
void denseRightMultiplyInPlace(int m, int n, double* A, int lda, const double* B, int ldb, double* scratch);
// X (m × n) = A X with A m × m, through scratch (m × n).
void denseLeftMultiplyInPlace(int m, int n, const double* A, int lda, double* X, int ldx, double* scratch);
// y -= A x (A m × k).
void denseMultiplySubtractVector(int m, int k, double* y, const double* A, int lda, const double* x);
// y += A x (A m × k).
void denseMultiplyAdd(int m, int k, double* y, const double* A, int lda, const double* x);
// y += Aᵀ x (A m × k; x has m entries, y k).
void denseMultiplyTransposedAdd(int m, int k, double* y, const double* A, int lda, const double* x);
// Row-major C (m × n) = s A (m × k) B (k × n).
void denseMatMulScaled(int m, int n, int k, double s, double* C, const double* A, const double* B);

// In-place inverse by Gauss-Jordan elimination with full pivoting; pivots
// holds 2n ints. Singular (false) when the largest remaining entry p gives
// |p| + 1 == 1 (a NaN pivot does not count): an absolute test, so rows of
// very different scale in one block do not make it singular. On failure the
// partly transformed block is written to
// "small_mat.out" and a level-3 message is logged.
bool invertDenseMatrix(int n, double* A, int lda, int* pivots);
// Row i of the block per line, entries followed by three blanks.
void dumpDenseMatrix(int n, const double* A, int lda, const std::string& fileName);

// Row-major n × n system A x = b without row exchanges; A and b are
// overwritten. 0 on success, 1 when a pivot before the last is below 1e-64
// in magnitude.
int gaussianElimination(double* A, double* b, double* x, int n);

}  // namespace kova
