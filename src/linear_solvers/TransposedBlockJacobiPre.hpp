#pragma once
// Block-Jacobi preconditioner of a transposed system: the diagonal blocks
// D_b of the (reduced) block matrix A are inverted at set-up, and solve
// applies D_b⁻ᵀ to each block's segment, which is the block-Jacobi step of
// Aᵀ (its diagonal blocks are the D_bᵀ).
//
// The blocks are the items of the tree: a cell of the reservoir block, an
// item of a well or of the mechanics block (their implicit unknowns); the
// rows of any other diagonal piece (a general well) are blocks of one row.
#include <cstddef>
#include <vector>

#include "linear_solvers/CompressedRowMatrix.hpp"
#include "linear_solvers/LinearSolver.hpp"

namespace kova {

class TransposedBlockJacobiPre : public LinearSolver {
 public:
  // A must be a BlockMatrixWrapper. 0, or -1 when a diagonal block is
  // singular (solve then reports a breakdown).
  int setup(MatrixBlock& A, const SetupFlags& flags) override;
  using LinearSolver::setup;
  // out = D⁻ᵀ in, block by block.
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override;

  // First row of each block, then the row count.
  const std::vector<int>& blockStarts() const { return m_starts; }

 private:
  CompressedRowMatrix m_rows;
  std::vector<int> m_starts;
  std::vector<std::size_t> m_inverseStarts;
  std::vector<double> m_inverses;  // column-major, block after block
  std::vector<int> m_pivots;
  bool m_factored = false;
};

}  // namespace kova
