#pragma once
// The tree of blocks of the block Jacobian. BlockMatrixWrapper holds an
// n × n grid of blocks, one position per block kind (RESERVOIR, FACILITIES,
// GEOMECHANICS); the wrappers below collect the blocks of the wells:
// SysRFJwrapper side by side (reservoir rows × well columns), SysFRJwrapper
// stacked (well rows × reservoir columns), SysFFJwrapper along the diagonal
// (one block per well with perforations).
//
// Assembly and reduction run the diagonal blocks first, then the coupling
// blocks in row-major order: a coupling block folds the column items' local
// factors into its row items' right-hand sides, so the factors must be
// current and the row items' right-hand sides already written.
#include <memory>
#include <utility>
#include <vector>

#include "linear_solvers/MatrixBlock.hpp"
#include "wells/WellJacobianRecord.hpp"

namespace kova {

class BlockMatrixWrapper : public MatrixBlock {
 public:
  // n positions; in reference mode the wrapper neither owns nor deletes its blocks.
  BlockMatrixWrapper(int n, bool referenceMode);
  ~BlockMatrixWrapper() override;

  // Block at the positions of two kinds; null when a kind is absent or out of range.
  MatrixBlock* getBlock(int rowKind, int colKind) const;
  MatrixBlock* getDiagonalBlock(int kind) const { return getBlock(kind, kind); }
  MatrixBlock* getDiagonalAt(int position) const { return blockAt(position, position); }
  MatrixBlock* blockAt(int row, int col) const {
    return m_blocks[static_cast<std::size_t>(row * m_n + col)];
  }
  // Stores a block at a grid position (an owning wrapper deletes the block it replaces).
  void setBlock(int row, int col, MatrixBlock* block);
  void setKindAtPosition(int position, int kind);
  // Reference mode only: block (i, k) = source's block of (kinds[i], kinds[k]).
  void selectBlocks(const BlockMatrixWrapper& source, const std::vector<int>& kinds);

  int positions() const { return m_n; }
  int kindAtPosition(int position) const { return m_kindAtPosition[static_cast<std::size_t>(position)]; }
  int positionOfKind(int kind) const {
    return kind >= 0 && kind < 3 ? m_positionOfKind[static_cast<std::size_t>(kind)] : -1;
  }
  int blockOffset(int position) const { return m_blockOffsets[static_cast<std::size_t>(position)]; }

  void multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) override;
  void multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) override;
  std::size_t valueCount() const override;
  void saveValues(double* to) const override;
  void restoreValues(const double* from) override;
  int assemble(const tanglo::ADVector& residual) override;
  int reduce() override;
  void recoverExplicit() override;
  void recoverSecondary() override;
  void gatherRhs(double* reducedRhs) override;
  void scatterSolution(const double* reducedSolution) override;
  void updateSizes() override;
  void toCompressedRows(CompressedRowMatrix& out, bool resize) override;
  void print(std::ostream& out) const override;
  void writeTriplets(std::ostream& out, int rowOffset, int colOffset, bool binary) const override;

 private:
  int m_n;
  bool m_referenceMode;
  std::vector<MatrixBlock*> m_blocks;
  std::vector<int> m_blockOffsets;
  std::vector<int> m_kindAtPosition;
  std::vector<int> m_positionOfKind;
};

// Common shape of the well wrappers: owned sub-matrices with one offset each.
class SubMatrixWrapper : public MatrixBlock {
 public:
  explicit SubMatrixWrapper(int matType) : MatrixBlock(0, 0, matType) {}
  // Takes ownership.
  void addSubMatrix(MatrixBlock* block);
  int subMatrixCount() const { return static_cast<int>(m_subMatrices.size()); }
  MatrixBlock* subMatrix(int k) const { return m_subMatrices[static_cast<std::size_t>(k)].get(); }
  int subOffset(int k) const { return m_subOffsets[static_cast<std::size_t>(k)]; }

  int assemble(const tanglo::ADVector& residual) override;
  int reduce() override;
  void recoverExplicit() override;
  void recoverSecondary() override;
  void print(std::ostream& out) const override;
  std::size_t valueCount() const override;
  void saveValues(double* to) const override;
  void restoreValues(const double* from) override;

 protected:
  // Sizes of every sub-matrix, offsets running over their rows or columns;
  // returns the total and sets the non-zero count.
  int updateSubSizes(bool byColumns);
  // Compressed rows of every sub-matrix into the pieces.
  void subPieces();

  std::vector<int> m_subOffsets;
  std::vector<std::unique_ptr<MatrixBlock>> m_subMatrices;
  std::vector<const CompressedRowMatrix*> m_pieceList;
};

// A wrapper of couplings over the reservoir's diagonal block, whose rows
// (reservoir-facility) or columns (facility-reservoir) it shares.
class CouplingWrapper : public SubMatrixWrapper {
 public:
  CouplingWrapper(int matType, MatrixBlock& referenceBlock)
      : SubMatrixWrapper(matType), m_referenceBlock(&referenceBlock) {}
  MatrixBlock& referenceBlock() const { return *m_referenceBlock; }

 protected:
  MatrixBlock* m_referenceBlock;
};

// Reservoir rows × well columns: sub-matrices side by side.
class SysRFJwrapper : public CouplingWrapper {
 public:
  explicit SysRFJwrapper(MatrixBlock& referenceBlock) : CouplingWrapper(SYSRFJ, referenceBlock) {}
  void updateSizes() override;
  void multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) override;
  void multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) override;
  void toCompressedRows(CompressedRowMatrix& out, bool resize) override;
  void writeTriplets(std::ostream& out, int rowOffset, int colOffset, bool binary) const override;
};

// Well rows × reservoir columns: sub-matrices stacked.
class SysFRJwrapper : public CouplingWrapper {
 public:
  explicit SysFRJwrapper(MatrixBlock& referenceBlock) : CouplingWrapper(SYSFRJ, referenceBlock) {}
  void updateSizes() override;
  void multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) override;
  void multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) override;
  void toCompressedRows(CompressedRowMatrix& out, bool resize) override;
  void writeTriplets(std::ostream& out, int rowOffset, int colOffset, bool binary) const override;
};

// The wells' diagonal blocks along the diagonal. It also carries the
// wells' Jacobian records (attachWellRecords), which the CPR preconditioner
// reads with the matrix.
class SysFFJwrapper : public SubMatrixWrapper {
 public:
  SysFFJwrapper() : SubMatrixWrapper(SYSFFJ) {}
  void updateSizes() override;
  void multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) override;
  void multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) override;
  void gatherRhs(double* reducedRhs) override;
  void scatterSolution(const double* reducedSolution) override;
  void toCompressedRows(CompressedRowMatrix& out, bool resize) override;
  void writeTriplets(std::ostream& out, int rowOffset, int colOffset, bool binary) const override;
  void attachWellRecords(WellRecordFeed feed) { m_wellRecords = std::move(feed); }
  const WellRecordFeed& wellRecords() const { return m_wellRecords; }

 private:
  WellRecordFeed m_wellRecords;
};

// Reference view of n entries of a vector from position first.
inline MV_Vector_double viewOf(const MV_Vector_double& v, int first, int n) {
  return MV_Vector_double(const_cast<double*>(v.data()) + first, n, MV_Reference);
}

}  // namespace kova
