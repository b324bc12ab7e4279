#pragma once
// Common face of the block incomplete-LU kernels: a preconditioner that is
// factorized from a BlockCSRMatrix (setupFacility) and applied by triangular
// solves. The blocks may differ in size from row to row: the block of row i
// and column j has size(i) rows and size(j) columns, column-major with
// leading dimension size(i), and row i's segment of a vector starts at
// start(i). A matrix without row sizes has blockSize everywhere; one without
// reduced row starts places row i at i × blockSize.
#include "linear_solvers/BlockCSRMatrix.hpp"
#include "linear_solvers/LinearSolver.hpp"
#include "platform/Check.hpp"

namespace kova {

inline int blockRowSize(const BlockCSRMatrix& M, int i) {
  return M.rowSizes() != nullptr ? (*M.rowSizes())[static_cast<std::size_t>(i)] : M.blockSize();
}
inline int blockRowStart(const BlockCSRMatrix& M, int i) {
  return M.reducedRowStarts() != nullptr ? (*M.reducedRowStarts())[static_cast<std::size_t>(i)] : i * M.blockSize();
}
// Unknowns of all block rows of M.
inline int blockUnknowns(const BlockCSRMatrix& M) {
  return M.rows() == 0 ? 0 : blockRowStart(M, M.rows() - 1) + blockRowSize(M, M.rows() - 1);
}

// out (sized like in unless a view) = in, on one thread: the preconditioner
// vectors are short, and a parallel region per application would cost more
// than the copy.
inline void copyVector(const MV_Vector_double& in, MV_Vector_double& out) {
  if (!out.isReference()) out.newsize(in.size());
  KOVA_CHECK(out.size() == in.size());
  for (int i = 0; i < in.size(); ++i) out[i] = in[i];
}
// y -= x on one thread (equal lengths).
inline void subtractVector(MV_Vector_double& y, const MV_Vector_double& x) {
  KOVA_CHECK(y.size() == x.size());
  for (int i = 0; i < y.size(); ++i) y[i] -= x[i];
}

class BlockILUKernel : public LinearSolver {
 public:
  using LinearSolver::setupFacility;
  // Factorizes M; 0, or 1 after a breakdown (a diagonal block that cannot be
  // inverted). The rows of M list their blocks left of the diagonal in
  // ascending column order, then the diagonal, then the rest.
  virtual int setupFacility(BlockCSRMatrix& M) = 0;
  // solve(in, out): out = (LU)⁻¹ in; Converged, or Breakdown (out = in)
  // while the last factorization is incomplete after a breakdown.
  // Kernels are set up through setupFacility only.
  int setup(MatrixBlock& A, const SetupFlags& flags) override { return 0; }
  int setup(MatrixBlock& A) override { return 0; }
};

}  // namespace kova
