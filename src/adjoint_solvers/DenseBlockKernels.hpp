#pragma once
// Small dense kernels of the adjoint solver library. Unlike the simulator's
// block kernels (column-major), these take row-major matrices: element (i, j)
// of a matrix with leading dimension ld is at i * ld + j. The block matrices
// of the library store their blocks column by column and pass them here as
// the transposed row-major matrix where that is what the algebra needs.
// Sizes are ints; a size of 0 gives an empty loop. Nothing here allocates:
// kernels that need scratch space take a work array whose contents on return
// mean nothing.
namespace kova::adjoint {

// P (r × c) = V P with V r × r; W holds r·c doubles.
void denseLeftMultiplyInPlace(int c, int r, double* P, int ldP, const double* V, int ldV, double* W);
// Q (r × c) = Q P with P c × c; W holds r·c doubles.
void denseRightMultiplyInPlace(int c, int r, const double* P, int ldP, double* Q, int ldQ, double* W);
// C (r × c) -= A (r × q) B (q × c). With r = 1 the leading dimensions of A and
// C are not used.
void denseMultiplySubtract(int c, int r, int q, double* C, int ldC, const double* B, int ldB, const double* A,
                           int ldA);
// y (c) += Bᵀ x with B q × c.
void denseTransposedMultiplyAdd(int ldB, int c, int q, const double* B, const double* x, double* y);
// y (r) += M x with M r × c.
void denseMultiplyAdd(int ldM, int r, int c, const double* M, const double* x, double* y);
// P (c × a, leading dimension ldP) - R (c × q) Q (q × a), stored back into P's
// memory transposed: an a × c matrix with rows of length c (whatever ldP was).
// For a = 1 this is p -= R q. W holds c·a doubles.
void denseSubtractProductTransposed(int a, int c, int q, double* P, int ldP, const double* Q, int ldQ,
                                    const double* R, int ldR, double* W);
// R (c × q) Q (q × a), stored into Q's memory transposed (a × c, rows of
// length c). For a = 1 this is q = R q. W holds c·a doubles.
void denseProductTransposed(int a, int c, int q, double* Q, int ldQ, const double* R, int ldR, double* W);
// Writes "small_mat.out" in the working folder: line i holds column i of the
// r × r matrix, each value followed by three blanks.
void dumpDenseMatrix(int r, const double* A, int ld);
// In-place inverse of the r × r matrix by Gauss-Jordan elimination with full
// pivoting; pivots holds 2·r ints. Rows, then columns, are first scaled by
// their largest magnitude, so blocks whose rows (or columns) differ by many
// orders of magnitude, or whose entries are all tiny, invert; a zero row or
// column, a pivot p of the scaled matrix with |p| + 1 == 1, or any NaN makes
// the matrix singular: the partly processed matrix goes to "small_mat.out", a
// message to the log, and the result is false.
bool invertDenseMatrix(int r, double* A, int ld, int* pivots);

}  // namespace kova::adjoint
