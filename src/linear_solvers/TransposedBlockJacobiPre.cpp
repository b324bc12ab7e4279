/*
 * Inverts the diagonal blocks of a block matrix and multiplies vectors by the transposed inverses.
 * setup() derives the block limits from the diagonal pieces, copies the matching entries out of
 * the compressed rows and inverts each block in place. solve() only reads the stored inverses, so
 * setup() has to run again whenever the matrix values change.
 */
#include "linear_solvers/TransposedBlockJacobiPre.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "linear_solvers/BlockMatrixWrapper.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "platform/Check.hpp"

namespace kova {

namespace {

// Appends the ends of the blocks of one diagonal piece that starts at row
// `offset`.
void addBlockEnds(const MatrixBlock& block, int offset, std::vector<int>& starts) {
  if (block.getMatType() == SUBRRJ) {
    const std::vector<int>& items = static_cast<const SubRRBlk&>(block).reducedRowStarts();
    // Items without rows are passed over, so no block has size zero: starts 0, 3, 3, 5 at offset
    // 10 append 13 and 15.
    for (std::size_t i = 1; i < items.size(); ++i)
      if (items[i] > items[i - 1]) starts.push_back(offset + items[i]);
  } else if (block.getMatType() == SYSFFJ) {
    const auto& wells = static_cast<const SysFFJwrapper&>(block);
    for (int k = 0; k < wells.subMatrixCount(); ++k)
      addBlockEnds(*wells.subMatrix(k), offset + wells.subOffset(k), starts);
  } else {
    for (int r = 1; r <= block.nRows(); ++r) starts.push_back(offset + r);
  }
}

// In-place inverse of the n × n column-major block by Gauss-Jordan
// elimination with row pivoting; false when a pivot is zero or not finite.
bool invertBlock(int n, double* a, int* pivots) {
  auto at = [a, n](int r, int c) -> double& { return a[r + c * n]; };
  for (int d = 0; d < n; ++d) {
    int p = d;
    for (int r = d + 1; r < n; ++r)
      if (std::fabs(at(r, d)) > std::fabs(at(p, d))) p = r;
    pivots[d] = p;
    // The negated comparison also rejects NaN, for which every comparison is false; isfinite()
    // rejects infinity.
    if (!(std::fabs(at(p, d)) > 0.0) || !std::isfinite(at(p, d))) return false;
    if (p != d)
      for (int c = 0; c < n; ++c) std::swap(at(d, c), at(p, c));
    const double inv = 1.0 / at(d, d);
    // Column d stops being needed as input here and takes the inverse's column instead. For n = 1
    // and a = 4, the 1 set here times 0.25 leaves 0.25, the inverse.
    at(d, d) = 1.0;
    for (int c = 0; c < n; ++c) at(d, c) *= inv;
    for (int r = 0; r < n; ++r) {
      if (r == d) continue;
      const double f = at(r, d);
      at(r, d) = 0.0;
      for (int c = 0; c < n; ++c) at(r, c) -= f * at(d, c);
    }
  }
  // Undo the row exchanges as column exchanges, last first.
  for (int d = n - 1; d >= 0; --d)
    if (pivots[d] != d)
      for (int r = 0; r < n; ++r) std::swap(at(r, d), at(r, pivots[d]));
  return true;
}

}  // namespace

int TransposedBlockJacobiPre::setup(MatrixBlock& matrix, const SetupFlags&) {
  KOVA_CHECK(matrix.getMatType() == WRAPPER_BLOCK);
  const auto& A = static_cast<const BlockMatrixWrapper&>(matrix);
  const int n = A.nRows();
  m_starts.assign(1, 0);
  for (int p = 0; p < A.positions(); ++p)
    if (const MatrixBlock* d = A.getDiagonalAt(p); d != nullptr) addBlockEnds(*d, A.blockOffset(p), m_starts);
  // A layout the pieces do not cover row by row falls back to blocks of one row.
  bool covered = m_starts.back() == n;
  // The limits must also rise strictly, which fails for instance when the pieces do not come in
  // ascending row order.
  for (std::size_t b = 1; b < m_starts.size() && covered; ++b) covered = m_starts[b] > m_starts[b - 1];
  if (!covered) {
    m_starts.resize(static_cast<std::size_t>(n) + 1);
    for (int r = 0; r <= n; ++r) m_starts[static_cast<std::size_t>(r)] = r;
  }
  matrix.toCompressedRows(m_rows, true);
  const std::size_t blocks = m_starts.size() - 1;
  m_inverseStarts.assign(blocks + 1, 0);
  int largest = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const int size = m_starts[b + 1] - m_starts[b];
    largest = std::max(largest, size);
    // Each block needs size² doubles: sizes 3 and 2 give the starts 0, 9 and 13.
    m_inverseStarts[b + 1] = m_inverseStarts[b] + static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
  }
  m_inverses.assign(m_inverseStarts[blocks], 0.0);
  m_pivots.resize(static_cast<std::size_t>(largest));
  m_factored = true;
  for (std::size_t b = 0; b < blocks; ++b) {
    const int first = m_starts[b];
    const int size = m_starts[b + 1] - first;
    double* block = m_inverses.data() + m_inverseStarts[b];
    for (int r = first; r < first + size; ++r)
      for (int e = m_rows.rowStarts[r] - m_rows.indexBase; e < m_rows.rowStarts[r + 1] - m_rows.indexBase; ++e) {
        const int c = m_rows.columns[e] - m_rows.indexBase;
        // Entries outside the diagonal block are dropped and repeated ones are summed. With first
        // = 6 and size = 3, entry (7, 8) goes to 1 + 2 · 3 = 7.
        if (c >= first && c < first + size) block[(r - first) + (c - first) * size] += m_rows.values[e];
      }
    // A singular block does not end the loop, but it makes solve() refuse all blocks.
    if (!invertBlock(size, block, m_pivots.data())) m_factored = false;
  }
  return m_factored ? 0 : -1;
}

LinearSolveResult TransposedBlockJacobiPre::solve(const MV_Vector_double& in, MV_Vector_double& out) {
  if (!out.isReference()) out.newsize(in.size());
  if (!m_factored) {
    // After a failed set-up the input is passed through unchanged, together with the breakdown
    // status.
    for (int i = 0; i < in.size(); ++i) out[i] = in[i];
    return appliedResult(LinearSolveResult::Status::Breakdown);
  }
  for (std::size_t b = 0; b + 1 < m_starts.size(); ++b) {
    const int first = m_starts[b];
    const int size = m_starts[b + 1] - first;
    const double* inverse = m_inverses.data() + m_inverseStarts[b];
    // out_b = (D_b⁻¹)ᵀ in_b: row r of the transpose is column r of D_b⁻¹.
    for (int r = 0; r < size; ++r) {
      double sum = 0.0;
      // in and out must not share storage, because out[first] is written before the next row reads
      // in[first] again.
      for (int c = 0; c < size; ++c) sum += inverse[c + r * size] * in[first + c];
      out[first + r] = sum;
    }
  }
  return appliedResult();
}

}  // namespace kova
