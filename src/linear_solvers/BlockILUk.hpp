#pragma once
// Block ILU(k): incomplete LU with level-of-fill k. A symbolic pass builds
// the filled pattern (a fill block gets level l_ic + l_cq + 1 through a pivot
// row c, and is kept while its level is at most k); every set-up copies the
// matrix's values into owned factor storage on that pattern and factorizes
// there, so the input matrix is left unchanged. Diagonal blocks are kept
// inverted.
#include <vector>

#include "linear_solvers/BlockILUKernel.hpp"

namespace kova {

class BlockILUk : public BlockILUKernel {
 public:
  explicit BlockILUk(int level) : m_level(level) {}
  int setupFacility(BlockCSRMatrix& M) override;
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override;

  // The filled pattern: per row the diagonal column first, then the other
  // columns ascending.
  const std::vector<int>& patternRowStarts() const { return m_rowStarts; }
  const std::vector<int>& patternColumns() const { return m_columns; }
  const BlockCSRMatrix& factors() const { return m_factors; }

 private:
  void symbolicFactorization(const BlockCSRMatrix& M);
  int numericalFact();

  int m_rows = -1;
  bool m_factored = false;  // the last set-up completed
  int m_blockCount = 0;
  int m_level;
  std::vector<int> m_rowStarts;   // filled pattern
  std::vector<int> m_columns;
  std::vector<int> m_upperStart;  // first position whose column exceeds the row
  std::vector<double> m_scratch;
  std::vector<double*> m_rowMap;  // column -> block of the current row
  std::vector<int> m_pivots;
  BlockCSRMatrix m_factors;
  // Structure of the input the pattern was built from, and its row layout.
  std::vector<int> m_inputRowStarts;
  std::vector<int> m_inputColumns;
  std::vector<int> m_sizes;
  std::vector<int> m_starts;
};

}  // namespace kova
