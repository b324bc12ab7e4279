#pragma once
// Block ILU(0): the incomplete LU factorization on the matrix's own pattern,
// done in place. The factors are the matrix's own blocks, so a set-up
// overwrites the values of the BlockCSRMatrix it is given; the matrix must
// outlive the applications. Diagonal blocks are kept inverted.
//
//   BlockILU0 ilu;
//   if (ilu.setupFacility(M) != 0) { /* breakdown */ }
//   ilu.solve(r, z);  // z = (LU)⁻¹ r
#include <vector>

#include "linear_solvers/BlockILUKernel.hpp"

namespace kova {

class BlockILU0 : public BlockILUKernel {
 public:
  int setupFacility(BlockCSRMatrix& M) override;
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override;
  // B when the last set-up's matrix has B × B blocks in every row (row i's
  // segment at i·B) and B is 1 to 4: factorization and solves then run with
  // the block size fixed at compile time. 0 otherwise.
  int fixedBlockSize() const { return m_fixedBlockSize; }
  // On by default; off runs the general loops for every matrix (they give
  // the same bits; tests compare the two). Takes effect at the next set-up.
  void setFixedSizePaths(bool enabled) { m_fixedSizePaths = enabled; }
  // With a fixed block size, the solves read a single-precision copy of the
  // factors, laid out by position (half the memory traffic of the sweeps;
  // the sums stay in double). Off by default; takes effect at the next
  // set-up; a set-up whose factors leave the normal single-precision range
  // keeps the double ones.
  void setSinglePrecisionFactors(bool enabled) { m_singlePrecision = enabled; }
  bool singlePrecisionFactors() const { return m_singlePrecision; }

 private:
  // The factorization and the two triangular solves, over block sizes given
  // by Sizes (the matrix's row sizes, or one compile-time size).
  template <class Sizes>
  int factorize(BlockCSRMatrix& M, const Sizes& sizes);
  template <class Sizes>
  void substitute(double* x, const Sizes& sizes);
  // The sweeps of substitute over the single-precision copy.
  template <int B>
  void substituteSingle(double* x) const;
  template <int B>
  bool packSingle();

  int m_rows = -1;
  int m_fixedBlockSize = 0;
  bool m_fixedSizePaths = true;
  bool m_singlePrecision = false;
  std::vector<float> m_singleFactors;  // B² per position, when packed
  bool m_packed = false;
  bool m_factored = false;  // the last set-up completed
  int m_blockCount = 0;
  // Modified sparse-row order: [0, rows) the diagonal block of each row, then
  // from rows + 1 the off-diagonal blocks row by row.
  std::vector<double*> m_factorBlocks;
  // [0, rows]: start of each row's off-diagonal part; later: the column of
  // each off-diagonal position.
  std::vector<int> m_index;
  std::vector<int> m_upperStart;  // first position right of the diagonal, per row
  std::vector<int> m_marker;      // column -> position in the current row, 0 when absent
  std::vector<double> m_scratch;
  std::vector<int> m_pivots;
  const BlockCSRMatrix* m_matrix = nullptr;
};

}  // namespace kova
