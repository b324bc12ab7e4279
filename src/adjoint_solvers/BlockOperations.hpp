#pragma once
// Products of the P × P blocks of the adjoint library's block matrices with
// vectors and with each other. The blocks are stored column by column
// (element (i, j) at i + j·P), the dense kernels read row by row: a stored
// block read row-major is the transposed block, and these wrappers pick the
// kernel that gives the product of the block as stored. Nothing allocates.
#include "adjoint_solvers/DenseBlockKernels.hpp"

namespace kova::adjoint {

// y += B x
inline void blockMultiplyAdd(int p, const double* B, const double* x, double* y) {
  denseTransposedMultiplyAdd(p, p, p, B, x, y);
}

// y += Bᵀ x
inline void blockTransposedMultiplyAdd(int p, const double* B, const double* x, double* y) {
  denseMultiplyAdd(p, p, p, B, x, y);
}

// y -= B x
inline void blockMultiplySubtract(int p, const double* B, const double* x, double* y) {
  denseMultiplySubtract(p, 1, p, y, p, B, p, x, p);
}

// y -= Bᵀ x; work holds p doubles.
inline void blockTransposedMultiplySubtract(int p, const double* B, const double* x, double* y, double* work) {
  denseSubtractProductTransposed(1, p, p, y, 1, x, 1, B, p, work);
}

// C -= A B (all p × p)
inline void blockProductSubtract(int p, double* C, const double* A, const double* B) {
  denseMultiplySubtract(p, p, p, C, p, A, p, B, p);
}

// A := A B (both p × p); work holds p·p doubles.
inline void blockRightMultiply(int p, double* A, const double* B, double* work) {
  denseLeftMultiplyInPlace(p, p, A, p, B, p, work);
}

}  // namespace kova::adjoint
