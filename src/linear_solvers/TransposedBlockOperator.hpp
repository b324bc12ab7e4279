#pragma once
// The transpose of a block of the block Jacobian as an operator of its own:
// its product is the block's transposed product and the other way round, so
// a Krylov kernel written for A x solves Aᵀ y = c unchanged. It holds the
// block by reference and stores nothing.
#include "linear_solvers/MatrixBlock.hpp"

namespace kova {

class TransposedBlockOperator : public MatrixBlock {
 public:
  explicit TransposedBlockOperator(MatrixBlock& block)
      : MatrixBlock(block.nCols(), block.nRows(), block.getMatType()), m_block(block) {}

  // y += Aᵀ x.
  void multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) override { m_block.multiplyTransposedAdd(x, y); }
  // y += A x.
  void multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) override { m_block.multiplyAdd(x, y); }

 private:
  MatrixBlock& m_block;
};

}  // namespace kova
