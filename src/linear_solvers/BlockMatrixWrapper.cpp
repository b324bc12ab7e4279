/*
 * Keeps a square grid of matrix blocks and applies each step of a block solve to it: assembly,
 * elimination, products, recovery and conversion to compressed rows. Vectors are cut into slices
 * by the offsets that updateSizes derives from the diagonal blocks, so sizes have to be updated
 * before products, gathering or conversion. Assembly and reduction visit the diagonal before the
 * couplings, and recovery goes the other way round. The well wrappers treat a list of sub-blocks
 * as one such block, placing them side by side, one below the other or along a diagonal.
 */
#include "linear_solvers/BlockMatrixWrapper.hpp"

#include <ostream>

#include "common/Fatal.hpp"

namespace kova {

// Slots are stored row by row, block (i, j) at i * n + j, and start empty. A position or kind of
// -1 means not assigned yet. The kind table has three entries whatever n is, so kinds must lie in
// 0..2.
BlockMatrixWrapper::BlockMatrixWrapper(int n, bool referenceMode)
    : MatrixBlock(0, 0, WRAPPER_BLOCK),
      m_n(n),
      m_referenceMode(referenceMode),
      m_blocks(static_cast<std::size_t>(n * n), nullptr),
      m_blockOffsets(static_cast<std::size_t>(n), 0),
      m_kindAtPosition(static_cast<std::size_t>(n), -1),
      m_positionOfKind(3, -1) {}

BlockMatrixWrapper::~BlockMatrixWrapper() {
  // In reference mode the blocks belong to another wrapper, and deleting them here would free them
  // twice.
  if (m_referenceMode) return;
  for (MatrixBlock* b : m_blocks) delete b;
}

// Looks a block up by kind instead of position. Gives nullptr both for a kind that has no position
// here and for an empty slot, so callers can't tell the two apart.
MatrixBlock* BlockMatrixWrapper::getBlock(int rowKind, int colKind) const {
  const int i = positionOfKind(rowKind);
  const int j = positionOfKind(colKind);
  if (i < 0 || j < 0 || i >= m_n || j >= m_n) return nullptr;
  return blockAt(i, j);
}

void BlockMatrixWrapper::setBlock(int row, int col, MatrixBlock* block) {
  MatrixBlock*& slot = m_blocks[static_cast<std::size_t>(row * m_n + col)];
  // Setting the block a slot already holds must not delete it, or the slot would keep a dangling
  // pointer. In reference mode the old pointer is just dropped.
  if (!m_referenceMode && slot != block) delete slot;
  slot = block;
}

// Writes both directions of the mapping together, since getBlock reads one and print the other.
// Neither index is checked.
void BlockMatrixWrapper::setKindAtPosition(int position, int kind) {
  m_kindAtPosition[static_cast<std::size_t>(position)] = kind;
  m_positionOfKind[static_cast<std::size_t>(kind)] = position;
}

// Borrows the blocks of the given kinds from source, in the order given: kinds {2, 0} put source's
// (2, 2) block at (0, 0), its (2, 0) block at (0, 1) and its (0, 2) block at (1, 0). Kinds beyond
// the grid size are ignored. The source must outlive the use of these pointers.
void BlockMatrixWrapper::selectBlocks(const BlockMatrixWrapper& source, const std::vector<int>& kinds) {
  // An owning wrapper would delete source's blocks along with its own.
  if (!m_referenceMode) {
    fatal("BlockMatrix must be in reference mode!\n", 1);
  }
  const int n = static_cast<int>(kinds.size());
  for (int i = 0; i < n && i < m_n; ++i) {
    for (int k = 0; k < n && k < m_n; ++k)
      setBlock(i, k, source.getBlock(kinds[static_cast<std::size_t>(i)], kinds[static_cast<std::size_t>(k)]));
    setKindAtPosition(i, kinds[static_cast<std::size_t>(i)]);
  }
  // In reference mode this reads the sizes the blocks already have, so source must have been sized
  // before the selection.
  updateSizes();
}

// Adds A x to y without clearing y first; a caller wanting the plain product must zero y. The
// blocks of one block row add into the same slice of y, which yv is a view of.
void BlockMatrixWrapper::multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) {
  for (int i = 0; i < m_n; ++i)
    for (int j = 0; j < m_n; ++j) {
      MatrixBlock* b = blockAt(i, j);
      if (b == nullptr || b->nRows() == 0 || b->nCols() == 0) continue;
      MV_Vector_double yv = viewOf(y, m_blockOffsets[static_cast<std::size_t>(i)], b->nRows());
      b->multiplyAdd(viewOf(x, m_blockOffsets[static_cast<std::size_t>(j)], b->nCols()), yv);
    }
}

// Adds Aᵀ x to y. Block (i, j) now reads the slice of its row position i and writes that of its
// column position j, the reverse of multiplyAdd.
void BlockMatrixWrapper::multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) {
  for (int i = 0; i < m_n; ++i)
    for (int j = 0; j < m_n; ++j) {
      MatrixBlock* b = blockAt(i, j);
      if (b == nullptr || b->nRows() == 0 || b->nCols() == 0) continue;
      MV_Vector_double yv = viewOf(y, m_blockOffsets[static_cast<std::size_t>(j)], b->nCols());
      b->multiplyTransposedAdd(viewOf(x, m_blockOffsets[static_cast<std::size_t>(i)], b->nRows()), yv);
    }
}

std::size_t BlockMatrixWrapper::valueCount() const {
  std::size_t n = 0;
  for (const MatrixBlock* b : m_blocks)
    if (b != nullptr) n += b->valueCount();
  return n;
}

// Writes the blocks' values one after another in slot order into a buffer of valueCount() entries.
// restoreValues walks the same order, so blocks must not be added, replaced or restructured
// between the two calls.
void BlockMatrixWrapper::saveValues(double* to) const {
  for (const MatrixBlock* b : m_blocks)
    if (b != nullptr) {
      b->saveValues(to);
      to += b->valueCount();
    }
}

void BlockMatrixWrapper::restoreValues(const double* from) {
  for (MatrixBlock* b : m_blocks)
    if (b != nullptr) {
      b->restoreValues(from);
      from += b->valueCount();
    }
}

// A result of 1 means success. The first other code is returned at once, leaving the blocks after
// it unassembled. The whole diagonal is done before the first coupling block.
int BlockMatrixWrapper::assemble(const tanglo::ADVector& residual) {
  for (int i = 0; i < m_n; ++i)
    if (MatrixBlock* b = blockAt(i, i)) {
      const int r = b->assemble(residual);
      if (r != 1) return r;
    }
  for (int i = 0; i < m_n; ++i)
    for (int j = 0; j < m_n; ++j)
      if (MatrixBlock* b = blockAt(i, j); b != nullptr && i != j) {
        const int r = b->assemble(residual);
        if (r != 1) return r;
      }
  return 1;
}

// Same order and same early return as assemble; after a failure some blocks are reduced and others
// are not.
int BlockMatrixWrapper::reduce() {
  for (int i = 0; i < m_n; ++i)
    if (MatrixBlock* b = blockAt(i, i)) {
      const int r = b->reduce();
      if (r != 1) return r;
    }
  for (int i = 0; i < m_n; ++i)
    for (int j = 0; j < m_n; ++j)
      if (MatrixBlock* b = blockAt(i, j); b != nullptr && i != j) {
        const int r = b->reduce();
        if (r != 1) return r;
      }
  return 1;
}

// Runs in the reverse order of reduce: couplings first, then the diagonal blocks.
void BlockMatrixWrapper::recoverExplicit() {
  for (int i = 0; i < m_n; ++i)
    for (int j = 0; j < m_n; ++j)
      if (MatrixBlock* b = blockAt(i, j); b != nullptr && i != j) b->recoverExplicit();
  for (int i = 0; i < m_n; ++i)
    if (MatrixBlock* b = blockAt(i, i)) b->recoverExplicit();
}

void BlockMatrixWrapper::recoverSecondary() {
  for (int i = 0; i < m_n; ++i)
    for (int j = 0; j < m_n; ++j)
      if (MatrixBlock* b = blockAt(i, j); b != nullptr && i != j) b->recoverSecondary();
  for (int i = 0; i < m_n; ++i)
    if (MatrixBlock* b = blockAt(i, i)) b->recoverSecondary();
}

// The right-hand side is gathered through the diagonal blocks alone, each writing from its own
// offset. The buffer needs nRows() entries, and scatterSolution reads the solution back with the
// same layout.
void BlockMatrixWrapper::gatherRhs(double* reducedRhs) {
  for (int i = 0; i < m_n; ++i)
    if (MatrixBlock* b = blockAt(i, i)) b->gatherRhs(reducedRhs + m_blockOffsets[static_cast<std::size_t>(i)]);
}

void BlockMatrixWrapper::scatterSolution(const double* reducedSolution) {
  for (int i = 0; i < m_n; ++i)
    if (MatrixBlock* b = blockAt(i, i))
      b->scatterSolution(reducedSolution + m_blockOffsets[static_cast<std::size_t>(i)]);
}

// The diagonal blocks are sized first: the coupling blocks take their row
// and column counts from them.
void BlockMatrixWrapper::updateSizes() {
  // Borrowed blocks are sized by their owner; here only the totals and offsets are rebuilt.
  if (!m_referenceMode) {
    for (int i = 0; i < m_n; ++i)
      if (MatrixBlock* b = blockAt(i, i)) b->updateSizes();
    for (int i = 0; i < m_n; ++i)
      for (int j = 0; j < m_n; ++j)
        if (MatrixBlock* b = blockAt(i, j); b != nullptr && i != j) b->updateSizes();
  }
  m_nRows = m_nCols = m_nonZeroCount = 0;
  for (int i = 0; i < m_n; ++i) {
    // The offset is taken before the block's own rows are added: diagonal blocks of 300, 12 and 40
    // rows get offsets 0, 300 and 312, with 352 rows in total. The products use the same offsets
    // for columns, which requires square diagonal blocks. An empty diagonal slot adds nothing, so
    // the next position shares its offset.
    m_blockOffsets[static_cast<std::size_t>(i)] = m_nRows;
    for (int j = 0; j < m_n; ++j)
      if (MatrixBlock* b = blockAt(i, j)) m_nonZeroCount += b->nonZeroCount();
    if (MatrixBlock* d = blockAt(i, i)) {
      m_nRows += d->nRows();
      m_nCols += d->nCols();
    }
  }
  m_workVector.newsize(m_nRows);
}

// Builds the matrix in two stages: the blocks of a block row are joined side by side, then the
// finished rows are stacked. With resize false, out must already have the right sizes from an
// earlier call.
void BlockMatrixWrapper::toCompressedRows(CompressedRowMatrix& out, bool resize) {
  if (resize) out.newsize(m_nRows, m_nCols, m_nonZeroCount);
  // For a grid of 2, pieces 0 and 1 hold the blocks of the current block row and pieces 4 and 5
  // the joined rows.
  m_csrPieces.resize(static_cast<std::size_t>(m_n * m_n + m_n));
  auto diagRows = [this](int i) { return blockAt(i, i) != nullptr ? blockAt(i, i)->nRows() : 0; };
  auto diagCols = [this](int i) { return blockAt(i, i) != nullptr ? blockAt(i, i)->nCols() : 0; };
  for (int i = 0; i < m_n; ++i) {
    int nnz = 0;
    for (int k = 0; k < m_n; ++k) {
      CompressedRowMatrix& piece = m_csrPieces[static_cast<std::size_t>(k)];
      if (MatrixBlock* b = blockAt(i, k)) {
        // Pieces are resized even when out is not, because the same slot takes blocks of different
        // sizes from one block row to the next.
        b->toCompressedRows(piece, true);
      } else {
        // An absent block still needs a piece with the right row and column counts and zeroed row
        // starts; otherwise the slot would contribute the entries left from the previous block
        // row.
        piece.newsize(diagRows(i), diagCols(k), 0);
        for (int r = 0; r <= piece.rows; ++r) piece.rowStarts[r] = 0;
      }
      // The last row start of a compressed row matrix is its number of entries.
      nnz += piece.rowStarts[piece.rows];
    }
    CompressedRowMatrix& row = m_csrPieces[static_cast<std::size_t>(m_n * m_n + i)];
    row.newsize(diagRows(i), m_nCols, nnz);
    // Has to run before the next block row overwrites the pieces it reads.
    joinColumns(m_n, m_csrPieces.data(), row);
  }
  stackRows(m_n, m_csrPieces.data() + m_n * m_n, out);
}

void BlockMatrixWrapper::print(std::ostream& out) const {
  MatrixBlock::print(out);
  out << "\nDiagonal blocks:\n";
  for (int j = 0; j < m_n; ++j) {
    const MatrixBlock* b = blockAt(j, j);
    if (b == nullptr) continue;
    out << "\n% [" << j << "," << j << "] " << blockKindName(kindAtPosition(j)) << " part <"
        << matTypeName(b->getMatType()) << ">\n";
    b->print(out);
  }
  out << "\nOff-diagonal blocks:\n";
  for (int j = 0; j < m_n; ++j)
    for (int l = 0; l < m_n; ++l) {
      const MatrixBlock* b = blockAt(j, l);
      if (b == nullptr || j == l) continue;
      out << "\n% [" << j << "," << l << "] " << blockKindName(kindAtPosition(j)) << "-"
          << blockKindName(kindAtPosition(l)) << " part <" << matTypeName(b->getMatType()) << ">\n";
      b->print(out);
    }
}

// Offsets accumulate through nested wrappers, so the indices written are those of the outermost
// matrix.
void BlockMatrixWrapper::writeTriplets(std::ostream& out, int rowOffset, int colOffset, bool binary) const {
  for (int i = 0; i < m_n; ++i)
    for (int j = 0; j < m_n; ++j)
      if (const MatrixBlock* b = blockAt(i, j))
        b->writeTriplets(out, rowOffset + m_blockOffsets[static_cast<std::size_t>(i)],
                         colOffset + m_blockOffsets[static_cast<std::size_t>(j)], binary);
}

// ---- well wrappers ---------------------------------------------------------------

void SubMatrixWrapper::addSubMatrix(MatrixBlock* block) {
  // The two lists must stay the same length. The offset is a placeholder until updateSubSizes
  // runs.
  m_subMatrices.emplace_back(block);
  m_subOffsets.push_back(0);
}

// Unlike the grid's assemble, this goes on after a failure, so the remaining sub-blocks are still
// assembled. The last failure code wins: results 1, 16, 1 return 16.
int SubMatrixWrapper::assemble(const tanglo::ADVector& residual) {
  int result = 1;
  for (auto& b : m_subMatrices)
    if (const int r = b->assemble(residual); r != 1) result = r;
  return result;
}

int SubMatrixWrapper::reduce() {
  int result = 1;
  for (auto& b : m_subMatrices)
    if (const int r = b->reduce(); r != 1) result = r;
  return result;
}

void SubMatrixWrapper::recoverExplicit() {
  for (auto& b : m_subMatrices) b->recoverExplicit();
}

void SubMatrixWrapper::recoverSecondary() {
  for (auto& b : m_subMatrices) b->recoverSecondary();
}

std::size_t SubMatrixWrapper::valueCount() const {
  std::size_t n = 0;
  for (const auto& b : m_subMatrices) n += b->valueCount();
  return n;
}

// Advances by each sub-block's valueCount(), so the total matches the wrapper's own valueCount(),
// which the enclosing grid uses to step to its next block.
void SubMatrixWrapper::saveValues(double* to) const {
  for (const auto& b : m_subMatrices) {
    b->saveValues(to);
    to += b->valueCount();
  }
}

void SubMatrixWrapper::restoreValues(const double* from) {
  for (const auto& b : m_subMatrices) {
    b->restoreValues(from);
    from += b->valueCount();
  }
}

void SubMatrixWrapper::print(std::ostream& out) const {
  MatrixBlock::print(out);
  out << ", nSubMatrices = " << m_subMatrices.size() << "\n";
  for (std::size_t k = 0; k < m_subMatrices.size(); ++k) {
    out << "\n% Submatrix " << k << "\n";
    m_subMatrices[k]->print(out);
  }
}

// Sizes the sub-blocks and lays them end to end along one dimension. Column counts 3, 0 and 4 give
// offsets 0, 3 and 3 and a return value of 7. The non-zero count is reset and summed on the way;
// the caller stores the returned total as its row or column count.
int SubMatrixWrapper::updateSubSizes(bool byColumns) {
  int total = 0;
  m_nonZeroCount = 0;
  for (std::size_t k = 0; k < m_subMatrices.size(); ++k) {
    MatrixBlock& b = *m_subMatrices[k];
    b.updateSizes();
    m_subOffsets[k] = total;
    total += byColumns ? b.nCols() : b.nRows();
    m_nonZeroCount += b.nonZeroCount();
  }
  return total;
}

void SubMatrixWrapper::subPieces() {
  // Resized before any address is taken, since growing the vector later would invalidate the
  // pointers in the list.
  m_csrPieces.resize(m_subMatrices.size());
  m_pieceList.clear();
  for (std::size_t k = 0; k < m_subMatrices.size(); ++k) {
    m_subMatrices[k]->toCompressedRows(m_csrPieces[k], true);
    m_pieceList.push_back(&m_csrPieces[k]);
  }
}

namespace {
// Row starts number one more than the rows. With all of them zero, a wrapper without sub-blocks
// still gives a valid empty matrix; out must already be allocated.
void zeroRowStarts(CompressedRowMatrix& out, int rows) {
  for (int r = 0; r <= rows; ++r) out.rowStarts[r] = 0;
}
}  // namespace

// Sub-blocks sit side by side, so their columns add up while the rows come from the reference
// block. That block must be sized first, and it gives the right row count even when there are no
// sub-blocks.
void SysRFJwrapper::updateSizes() {
  m_nCols = updateSubSizes(true);
  m_nRows = m_referenceBlock->nRows();
  m_workVector.newsize(m_nRows);
}

// Each sub-block reads its own slice of x and adds into the whole of y.
void SysRFJwrapper::multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) {
  for (std::size_t k = 0; k < m_subMatrices.size(); ++k) {
    MatrixBlock& b = *m_subMatrices[k];
    if (b.nCols() > 0) b.multiplyAdd(viewOf(x, m_subOffsets[k], b.nCols()), y);
  }
}

// Reversed roles: each sub-block reads the whole of x and adds into its own slice of y.
void SysRFJwrapper::multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) {
  for (std::size_t k = 0; k < m_subMatrices.size(); ++k) {
    MatrixBlock& b = *m_subMatrices[k];
    if (b.nCols() == 0) continue;
    MV_Vector_double yv = viewOf(y, m_subOffsets[k], b.nCols());
    b.multiplyTransposedAdd(x, yv);
  }
}

void SysRFJwrapper::toCompressedRows(CompressedRowMatrix& out, bool resize) {
  if (resize) out.newsize(m_nRows, m_nCols, m_nonZeroCount);
  if (m_subMatrices.empty()) return zeroRowStarts(out, m_nRows);
  subPieces();
  joinColumns(static_cast<int>(m_pieceList.size()), m_pieceList.data(), out);
}

void SysRFJwrapper::writeTriplets(std::ostream& out, int rowOffset, int colOffset, bool binary) const {
  for (std::size_t k = 0; k < m_subMatrices.size(); ++k)
    m_subMatrices[k]->writeTriplets(out, rowOffset, colOffset + m_subOffsets[k], binary);
}

// The mirror of SysRFJwrapper: rows add up over the stacked sub-blocks, and the columns come from
// the reference block, which must be sized beforehand.
void SysFRJwrapper::updateSizes() {
  m_nRows = updateSubSizes(false);
  m_nCols = m_referenceBlock->nCols();
  m_workVector.newsize(m_nRows);
}

void SysFRJwrapper::multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) {
  for (std::size_t k = 0; k < m_subMatrices.size(); ++k) {
    MatrixBlock& b = *m_subMatrices[k];
    if (b.nRows() == 0) continue;
    MV_Vector_double yv = viewOf(y, m_subOffsets[k], b.nRows());
    b.multiplyAdd(x, yv);
  }
}

// The stacked rows become the input here, so x is sliced and the contributions of the sub-blocks
// sum over the whole of y.
void SysFRJwrapper::multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) {
  for (std::size_t k = 0; k < m_subMatrices.size(); ++k) {
    MatrixBlock& b = *m_subMatrices[k];
    if (b.nRows() > 0) b.multiplyTransposedAdd(viewOf(x, m_subOffsets[k], b.nRows()), y);
  }
}

void SysFRJwrapper::toCompressedRows(CompressedRowMatrix& out, bool resize) {
  if (resize) out.newsize(m_nRows, m_nCols, m_nonZeroCount);
  if (m_subMatrices.empty()) return zeroRowStarts(out, m_nRows);
  subPieces();
  stackRows(static_cast<int>(m_pieceList.size()), m_pieceList.data(), out);
}

void SysFRJwrapper::writeTriplets(std::ostream& out, int rowOffset, int colOffset, bool binary) const {
  for (std::size_t k = 0; k < m_subMatrices.size(); ++k)
    m_subMatrices[k]->writeTriplets(out, rowOffset + m_subOffsets[k], colOffset, binary);
}

// Sub-blocks lie along the diagonal and are taken as square: the row total also serves as the
// column total, and one list of offsets covers both directions.
void SysFFJwrapper::updateSizes() {
  m_nRows = m_nCols = updateSubSizes(false);
  m_workVector.newsize(m_nRows);
}

void SysFFJwrapper::multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) {
  for (std::size_t k = 0; k < m_subMatrices.size(); ++k) {
    MatrixBlock& b = *m_subMatrices[k];
    if (b.nRows() == 0) continue;
    MV_Vector_double yv = viewOf(y, m_subOffsets[k], b.nRows());
    b.multiplyAdd(viewOf(x, m_subOffsets[k], b.nRows()), yv);
  }
}

// Uses the same slices as multiplyAdd, since transposing a block diagonal matrix transposes each
// sub-block in place.
void SysFFJwrapper::multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) {
  for (std::size_t k = 0; k < m_subMatrices.size(); ++k) {
    MatrixBlock& b = *m_subMatrices[k];
    if (b.nRows() == 0) continue;
    MV_Vector_double yv = viewOf(y, m_subOffsets[k], b.nRows());
    b.multiplyTransposedAdd(viewOf(x, m_subOffsets[k], b.nRows()), yv);
  }
}

// The pointer passed in already starts at this wrapper's part of the reduced system. If that part
// begins at 300, a sub-block with offset 12 writes from entry 312.
void SysFFJwrapper::gatherRhs(double* reducedRhs) {
  for (std::size_t k = 0; k < m_subMatrices.size(); ++k) m_subMatrices[k]->gatherRhs(reducedRhs + m_subOffsets[k]);
}

void SysFFJwrapper::scatterSolution(const double* reducedSolution) {
  for (std::size_t k = 0; k < m_subMatrices.size(); ++k)
    m_subMatrices[k]->scatterSolution(reducedSolution + m_subOffsets[k]);
}

void SysFFJwrapper::toCompressedRows(CompressedRowMatrix& out, bool resize) {
  if (resize) out.newsize(m_nRows, m_nCols, m_nonZeroCount);
  if (m_subMatrices.empty()) return zeroRowStarts(out, m_nRows);
  subPieces();
  // Places the pieces corner to corner, leaving no entries between different sub-blocks.
  joinDiagonal(static_cast<int>(m_pieceList.size()), m_pieceList.data(), out);
}

// Both offsets shift by the same amount, which keeps each sub-block on the diagonal.
void SysFFJwrapper::writeTriplets(std::ostream& out, int rowOffset, int colOffset, bool binary) const {
  for (std::size_t k = 0; k < m_subMatrices.size(); ++k)
    m_subMatrices[k]->writeTriplets(out, rowOffset + m_subOffsets[k], colOffset + m_subOffsets[k], binary);
}

}  // namespace kova
