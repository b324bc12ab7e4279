#pragma once
// Block Jacobi over a partition of the reservoir cells: one block ILU kernel
// per part (ILU(0) in place for level ≤ 0, ILU(k) otherwise), couplings
// between parts dropped. With one part (the process's single thread) it is
// the block ILU of the whole reservoir block.
//
// With several parts the partition is read from the solver partition file
// when a name is given (checked before use: exactly one 32-bit entry per
// block row, each a part number), else made by METIS on the block graph and
// written to "<base name>.solver_partition.bin".
#include <memory>
#include <string>
#include <vector>

#include "linear_solvers/BlockCSRMatrix.hpp"
#include "linear_solvers/BlockILUKernel.hpp"
#include "linear_solvers/LinearSolver.hpp"

namespace kova {

class BlockJacobiPre : public LinearSolver {
 public:
  // partCount: the process-wide thread count, which stays 1.
  BlockJacobiPre(int level, std::string partitionFileName, int partCount = 1);
  // The parts' ILU(0) solve with single-precision factors (from their next
  // set-up on); no effect on ILU(k) parts.
  void setSinglePrecisionFactors(bool enabled);

  // A must be the reservoir's SubRRBlk: set up from its compact storage,
  // rebuilding the per-part data when bit 1 of flags[0] is set (plain set-up:
  // always).
  int setup(MatrixBlock& A, const SetupFlags& flags) override;
  int setup(MatrixBlock& A) override;
  using LinearSolver::setupFromBlocks;
  // Makes the partition on first use, rebuilds the per-part views when asked
  // (or when none exist yet), factorizes every part. -1 after a breakdown in
  // any part, else 0.
  int setupFromBlocks(BlockCSRMatrix& M, bool rebuild);
  // Per part: gathers its rows of in, applies the part's kernel, scatters into
  // out (sized like in when empty). Rows in no part keep out's values.
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override;

  int partCount() const { return m_partCount; }
  const std::vector<std::vector<int>>& cellLists() const { return m_cellLists; }

 private:
  void makePartition(const BlockCSRMatrix& M);
  void readPartition(int rows, std::vector<int>& part) const;
  void partitionWithMetis(const BlockCSRMatrix& M, std::vector<int>& part) const;
  void rebuildParts(const BlockCSRMatrix& M);
  bool rowSizesChanged(const BlockCSRMatrix& M) const;

  int m_level;
  int m_partCount;
  bool m_partitioned = false;
  int m_partitionRows = 0;
  bool m_built = false;
  bool m_wholeVectorPart = false;  // one part whose rows sit where the vector's do
  std::vector<std::vector<int>> m_cellLists;
  std::vector<std::vector<int>> m_partSizes;
  std::vector<std::vector<int>> m_partStarts;
  std::vector<std::vector<int>> m_partOffsets;
  std::vector<MV_Vector_double> m_partOutputs;
  std::vector<MV_Vector_double> m_partInputs;
  std::vector<std::unique_ptr<BlockCSRMatrix>> m_partMatrices;
  std::vector<std::unique_ptr<BlockILUKernel>> m_partPreconditioners;
  std::string m_partitionFileName;
};

}  // namespace kova
