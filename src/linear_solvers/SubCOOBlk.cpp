/*
 * Fills, reduces and applies the dense blocks that couple items of one per-cell block to items of
 * another. Both neighbouring blocks must be assembled first, since assemble() uses the column
 * block's factors and corrects the right-hand side the row block has written. reduce() likewise
 * needs the row block's explicit factors. Products then work on the reduced unknowns, and
 * recoverExplicit() feeds the solution back into the explicit rows. Sizes, orderings and scratch
 * space come from the two blocks, which this class only points to.
 */
#include "linear_solvers/SubCOOBlk.hpp"

#include <algorithm>
#include <iomanip>
#include <numeric>
#include <ostream>

#include "linear_solvers/DenseKernels.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "linear_solvers/TripletWriter.hpp"
#include "platform/Check.hpp"
#include "tanglo/Jacobian.hpp"

namespace kova {

// The matrix size stays 0 x 0 until updateSizes(), while the dense block size is fixed here from
// the two primary counts.
SubCOOBlk::SubCOOBlk(int entryCount, std::vector<int> rowItems, std::vector<int> colItems, SubRRBlk& rowBlock,
                     SubRRBlk& colBlock)
    : MatrixBlock(0, 0, SUBCOO),
      m_rowBlock(&rowBlock),
      m_colBlock(&colBlock),
      m_rowPrimary(rowBlock.nPrimary()),
      m_colPrimary(colBlock.nPrimary()),
      m_blockSize(m_rowPrimary * m_colPrimary),
      m_entryCount(entryCount),
      m_rowItems(std::move(rowItems)),
      m_colItems(std::move(colItems)) {
  // Longer lists are cut to entryCount and shorter ones padded with item 0.
  m_rowItems.resize(static_cast<std::size_t>(entryCount));
  m_colItems.resize(static_cast<std::size_t>(entryCount));
  m_values.assign(static_cast<std::size_t>(entryCount) * static_cast<std::size_t>(m_blockSize), 0.0);
  sortEntries();
}

SubCOOBlk::SubCOOBlk(const SubCOOBlk& other) : MatrixBlock(0, 0, SUBCOO) { *this = other; }

// The copy gets its own values but points at the same row and column blocks as the source.
SubCOOBlk& SubCOOBlk::operator=(const SubCOOBlk& other) {
  if (this == &other) return *this;
  m_nRows = other.m_nRows;
  m_nCols = other.m_nCols;
  m_nonZeroCount = other.m_nonZeroCount;
  m_workVector = other.m_workVector;
  m_values = other.m_values;
  m_rowBlock = other.m_rowBlock;
  m_colBlock = other.m_colBlock;
  m_rowPrimary = other.m_rowPrimary;
  m_colPrimary = other.m_colPrimary;
  m_blockSize = other.m_blockSize;
  m_entryCount = other.m_entryCount;
  m_rowItems = other.m_rowItems;
  m_colItems = other.m_colItems;
  m_order = other.m_order;
  return *this;
}

// Sorts indices, not entries, so entry(e) keeps the caller's numbering. Rows {2, 0, 2} with
// columns {1, 0, 0} give the order {1, 2, 0}.
void SubCOOBlk::sortEntries() {
  m_order.resize(static_cast<std::size_t>(m_entryCount));
  std::iota(m_order.begin(), m_order.end(), 0);
  auto before = [this](int a, int b) {
    const std::size_t i = static_cast<std::size_t>(a), j = static_cast<std::size_t>(b);
    return m_rowItems[i] != m_rowItems[j] ? m_rowItems[i] < m_rowItems[j] : m_colItems[i] < m_colItems[j];
  };
  // The stable sort keeps duplicate pairs in list order.
  if (!std::is_sorted(m_order.begin(), m_order.end(), before)) std::stable_sort(m_order.begin(), m_order.end(), before);
}

// Both blocks need their own sizes updated first. An entry counts only implicit rows times
// implicit columns: 2 and 3 add 6 non-zeros.
void SubCOOBlk::updateSizes() {
  m_nRows = m_rowBlock->nRows();
  m_nCols = m_colBlock->nCols();
  long long nnz = 0;
  for (int e = 0; e < m_entryCount; ++e)
    nnz += static_cast<long long>(m_rowBlock->implicitCount(m_rowItems[static_cast<std::size_t>(e)])) *
           m_colBlock->implicitCount(m_colItems[static_cast<std::size_t>(e)]);
  m_nonZeroCount = static_cast<int>(nnz);
  // The product's vector is sized by the first multiply(): a block of the
  // reservoir's rows that is never multiplied on its own holds none (one per
  // well on a million cells would be 15 MB each).
  m_workVector.newsize(0);
}

int SubCOOBlk::assemble(const tanglo::ADVector& residual) {
  SubRRBlk& rb = *m_rowBlock;
  SubRRBlk& cb = *m_colBlock;
  BlockSystemWorkspace& ws = rb.workspace();
  const int P = m_rowPrimary;
  const int Q = m_colPrimary;
  const std::size_t V = static_cast<std::size_t>(rb.nEquations());
  // Locates the row block's first row within the workspace's cursors and residual rows.
  const std::size_t rowOffset = rb.solutionBase() - ws.fill.solutionBase;
  // Cursors only move forward, and earlier reads may have passed the column block's variables when
  // these come before the rows' own, so the rows start again from the front.
  if (cb.solutionBase() < rb.solutionBase()) rb.resetCursors();
  std::size_t* cursors = ws.fill.derivativeCursors.data() + rowOffset;
  const std::size_t firstRow = ws.fill.residualRows + rowOffset;
  double* buffer = ws.schur.vector();
  double* coupling = ws.schur.coupling();
  for (int e : m_order) {
    const int r = m_rowItems[static_cast<std::size_t>(e)];
    const int q = m_colItems[static_cast<std::size_t>(e)];
    const int A = cb.activeCount(q);
    const int Rq = cb.implicitCount(q);
    const int S = A - Q;
    // Secondary unknowns are folded in only for a fully implicit column item: A = 5, Q = 3, Rq = 3
    // gives S = 2 to eliminate, whereas Rq = 2 skips it.
    const bool condensed = A != Q && Rq == Q;
    const std::uint64_t f = cb.firstVariable(q);
    double* block = entry(e);
    for (int k = 0; k < P; ++k) {
      // Rows are spaced by all V equations though only the first P are read: item 2, equation 1
      // with V = 5 is row 11.
      const std::size_t row = static_cast<std::size_t>(r) * V + static_cast<std::size_t>(k);
      std::fill_n(buffer, A, 0.0);
      tanglo::copyRangeToDense(residual[firstRow + row].gradient(), buffer, f, static_cast<std::uint64_t>(A),
                               cursors[row]);
      // Uses the diagonal block's row placement, so that both describe the same equation in the
      // same row.
      const int qp = rb.rowPosition(r, k);
      for (int m = 0; m < Rq; ++m) block[qp + m * P] = buffer[cb.columnOrder(q, m)];
      // Clears explicit columns, which would otherwise keep values from an earlier assemble.
      for (int m = Rq; m < Q; ++m) block[qp + m * P] = 0.0;
      if (condensed)
        for (int m = 0; m < S; ++m) coupling[qp + m * P] = buffer[cb.columnOrder(q, Q + m)];
    }
    if (!condensed) continue;
    // The column item's secondary unknowns equal e - C x, with C and e already multiplied by the
    // inverse in its own assemble. Substituting them changes both the entry and the right-hand
    // side: with coupling 2, C = 3 and e = 5, an entry of 4 becomes -2 and a right-hand side of 7
    // becomes -3.
    denseMultiplySubtract(P, Q, S, block, P, coupling, P, cb.secondaryFactor(q), S);
    denseMultiplySubtractVector(P, S, rb.solutionRows(r), coupling, P, cb.solutionRows(q) + Q);
  }
  return 1;
}

// Subtracts the explicit rows, times the row block's stored factor, from the implicit rows. The
// explicit rows themselves stay unchanged because recoverExplicit() needs them.
int SubCOOBlk::reduce() {
  const int P = m_rowPrimary;
  for (int e = 0; e < m_entryCount; ++e) {
    const int r = m_rowItems[static_cast<std::size_t>(e)];
    const int Rr = m_rowBlock->implicitCount(r);
    if (Rr >= P) continue;
    const int Rq = m_colBlock->implicitCount(m_colItems[static_cast<std::size_t>(e)]);
    // Skips Rr whole columns to reach the factor: with P = 3 and Rr = 1 it starts at value 3.
    const double* BDinv = m_rowBlock->diagonalBlock(r) + static_cast<std::size_t>(Rr) * P;
    double* block = entry(e);
    denseMultiplySubtract(Rr, Rq, P - Rr, block, P, BDinv, P, block + Rr, P);
  }
  return 1;
}

// Must run after the implicit solution is scattered into both packed vectors and before the row
// block's recoverExplicit(), which multiplies the accumulated explicit right-hand side by the
// inverse.
void SubCOOBlk::recoverExplicit() {
  const int P = m_rowPrimary;
  for (int e = 0; e < m_entryCount; ++e) {
    const int r = m_rowItems[static_cast<std::size_t>(e)];
    const int Rr = m_rowBlock->implicitCount(r);
    if (Rr >= P) continue;
    const int q = m_colItems[static_cast<std::size_t>(e)];
    double* w = m_rowBlock->packedVector(r);
    denseMultiplySubtractVector(P - Rr, m_colBlock->implicitCount(q), w + Rr, entry(e) + Rr, P,
                                m_colBlock->packedVector(q));
  }
}

// Reduced starts give each item's place and length: {0, 3, 4} puts item 1 at y[3] with one row.
// The leading dimension remains the full primary count, as reduction does not repack the entries.
void SubCOOBlk::multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) {
  const std::vector<int>& rowStarts = m_rowBlock->reducedRowStarts();
  const std::vector<int>& colStarts = m_colBlock->reducedRowStarts();
  for (int e = 0; e < m_entryCount; ++e) {
    const std::size_t r = static_cast<std::size_t>(m_rowItems[static_cast<std::size_t>(e)]);
    const std::size_t q = static_cast<std::size_t>(m_colItems[static_cast<std::size_t>(e)]);
    denseMultiplyAdd(rowStarts[r + 1] - rowStarts[r], colStarts[q + 1] - colStarts[q], y.data() + rowStarts[r],
                     entry(e), m_rowPrimary, x.data() + colStarts[q]);
  }
}

// Here x has the row block's reduced length and y the column block's.
void SubCOOBlk::multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) {
  const std::vector<int>& rowStarts = m_rowBlock->reducedRowStarts();
  const std::vector<int>& colStarts = m_colBlock->reducedRowStarts();
  for (int e = 0; e < m_entryCount; ++e) {
    const std::size_t r = static_cast<std::size_t>(m_rowItems[static_cast<std::size_t>(e)]);
    const std::size_t q = static_cast<std::size_t>(m_colItems[static_cast<std::size_t>(e)]);
    denseMultiplyTransposedAdd(rowStarts[r + 1] - rowStarts[r], colStarts[q + 1] - colStarts[q],
                               y.data() + colStarts[q], entry(e), m_rowPrimary, x.data() + rowStarts[r]);
  }
}

const MV_Vector_double& SubCOOBlk::multiply(const MV_Vector_double& v) {
  const int nCols = m_nCols;
  // A coupling without entries accepts a vector of any length and returns zeros.
  if (m_entryCount > 0) KOVA_CHECK(nCols == v.size());
  m_workVector.newsize(m_nRows);
  // multiplyAdd() accumulates, so the old product has to be cleared. The returned reference shows
  // the new values only until the next multiply() or updateSizes().
  for (int i = 0; i < m_workVector.size(); ++i) m_workVector[i] = 0.0;
  multiplyAdd(v, m_workVector);
  return m_workVector;
}

// Without resize, out must already have room for the rows and non-zeros.
void SubCOOBlk::toCompressedRows(CompressedRowMatrix& out, bool resize) {
  if (resize) out.newsize(m_nRows, m_nCols, m_nonZeroCount);
  const std::vector<int>& colStarts = m_colBlock->reducedRowStarts();
  int k = 0;
  int row = 0;
  std::size_t p = 0;
  for (int item = 0; item < m_rowBlock->nCells(); ++item) {
    // Since m_order is sorted by row item, p passes over the entries once, and [first, p) holds
    // this item's. An item without entries still writes its row starts, giving empty rows.
    const std::size_t first = p;
    while (p < m_order.size() && m_rowItems[static_cast<std::size_t>(m_order[p])] == item) ++p;
    for (int m = 0; m < m_rowBlock->implicitCount(item); ++m) {
      out.rowStarts[row++] = k;
      // Duplicate pairs are written separately, so a column can occur twice in a row.
      for (std::size_t o = first; o < p; ++o) {
        const int e = m_order[o];
        const std::size_t q = static_cast<std::size_t>(m_colItems[static_cast<std::size_t>(e)]);
        const double* block = entry(e);
        for (int l = 0; l < colStarts[q + 1] - colStarts[q]; ++l) {
          out.columns[k] = colStarts[q] + l;
          out.values[k++] = block[m + l * m_rowPrimary];
        }
      }
    }
  }
  out.rowStarts[row] = k;
}

void SubCOOBlk::print(std::ostream& out) const {
  MatrixBlock::print(out);
  out << ", nBlocks = " << m_entryCount << "\n";
  if (m_rowPrimary <= 0 || m_colPrimary <= 0) return;
  for (int e = 0; e < m_entryCount; ++e) {
    out << "\n% Block " << e << ": Row = " << m_rowItems[static_cast<std::size_t>(e)]
        << ", Col = " << m_colItems[static_cast<std::size_t>(e)] << "\n";
    const double* block = entry(e);
    for (int l = 0; l < m_rowPrimary; ++l) {
      for (int m = 0; m < m_colPrimary; ++m) out << std::setw(12) << block[l + m * m_rowPrimary] << " ";
      out << "\n";
    }
  }
}

// Positions use full primary counts, not reduced starts, so explicit unknowns keep their places:
// offset 10, item 2 and three primaries give row 16.
void SubCOOBlk::writeTriplets(std::ostream& out, int rowOffset, int colOffset, bool binary) const {
  for (int e = 0; e < m_entryCount; ++e)
    writeBlockTriplets(out, binary, entry(e), m_rowPrimary, m_colPrimary, m_rowPrimary,
                       rowOffset + m_rowItems[static_cast<std::size_t>(e)] * m_rowPrimary,
                       colOffset + m_colItems[static_cast<std::size_t>(e)] * m_colPrimary);
}

}  // namespace kova
