#pragma once
// Compact block compressed-row storage of a per-cell block matrix, shared
// with the block ILU kernels: one dense column-major block of blockSize ×
// blockSize doubles per stored position, rows of blocks in compressed-row
// form. A principal sub-matrix can be taken as a view that shares the blocks.
#include <vector>

namespace kova {

class BlockCSRMatrix {
 public:
  BlockCSRMatrix() = default;
  BlockCSRMatrix(const BlockCSRMatrix&) = delete;
  BlockCSRMatrix& operator=(const BlockCSRMatrix&) = delete;

  // Sizes the pointer, row-start and column arrays (block pointers null).
  void reset(int rows, int count, int blockSize);
  // Gives every block its place in one owned array of count × blockSize² doubles.
  void allocateBlocks();
  // This matrix := view of the principal sub-matrix of source over the
  // ascending block rows in rowList (renumbered by list position); blocks
  // whose column is not listed are dropped; blocks are shared, not copied.
  // reducedRowStarts and rowSizes are kept as references.
  void extractPart(const BlockCSRMatrix& source, const std::vector<int>& rowList,
                   const std::vector<int>* reducedRowStarts, const std::vector<int>* rowSizes);

  // Keeps the references to the reduced row starts and the per-row block sizes.
  void setReferences(const std::vector<int>* reducedRowStarts, const std::vector<int>* rowSizes) {
    m_reducedRowStarts = reducedRowStarts;
    m_rowSizes = rowSizes;
  }
  double* block(int position) { return m_blocks[static_cast<std::size_t>(position)]; }
  const std::vector<double*>& blocks() const { return m_blocks; }
  std::vector<int>& rowStarts() { return m_rowStarts; }
  const std::vector<int>& rowStarts() const { return m_rowStarts; }
  std::vector<int>& columns() { return m_columns; }
  const std::vector<int>& columns() const { return m_columns; }
  const std::vector<int>* reducedRowStarts() const { return m_reducedRowStarts; }
  const std::vector<int>* rowSizes() const { return m_rowSizes; }
  bool owns() const { return m_owns; }
  int count() const { return m_count; }
  int rows() const { return m_rows; }
  int blockSize() const { return m_blockSize; }

 private:
  std::vector<double*> m_blocks;
  std::vector<int> m_rowStarts;
  std::vector<int> m_columns;
  const std::vector<int>* m_reducedRowStarts = nullptr;
  const std::vector<int>* m_rowSizes = nullptr;
  bool m_owns = true;
  int m_count = 0;
  int m_rows = 0;
  int m_blockSize = 0;
  std::vector<double> m_storage;  // the blocks when owned
};

// Block structure of n items over a connection graph (graphStarts: n + 1
// starts into graphEntries, each item's neighbours ascending): per item, its
// smaller neighbours, then the diagonal, then the larger neighbours. M gets n
// rows and n + e blocks; slotMap[i] is the position of item i's diagonal
// block and slotMap[n + c] that of graph entry c.
void buildBlockStructure(BlockCSRMatrix& M, std::vector<int>& slotMap, const std::vector<int>& graphStarts,
                         const std::vector<int>& graphEntries, int n, int blockSize);

}  // namespace kova
