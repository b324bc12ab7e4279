/*
 * Builds compressed-row block matrices whose blocks are reached through pointers, so that a matrix
 * can either own its values or look into those of another. An owning matrix is sized first, which
 * leaves the pointers null, and gets its storage in a second step. A view takes over pointers of
 * its source, so writing through it changes the source, and it is valid only while the source's
 * storage stays in place.
 */
#include "linear_solvers/BlockCSRMatrix.hpp"

#include <algorithm>

namespace kova {

// The references to row sizes and reduced row starts are left as they were; only the arrays and
// counts are renewed.
void BlockCSRMatrix::reset(int rows, int count, int blockSize) {
  m_storage.clear();
  m_owns = true;
  m_rows = rows;
  m_count = count;
  m_blockSize = blockSize;
  m_blocks.assign(static_cast<std::size_t>(count), nullptr);
  m_rowStarts.assign(static_cast<std::size_t>(rows) + 1, 0);
  m_columns.assign(static_cast<std::size_t>(count), 0);
}

void BlockCSRMatrix::allocateBlocks() {
  const std::size_t b2 = static_cast<std::size_t>(m_blockSize) * static_cast<std::size_t>(m_blockSize);
  m_storage.assign(b2 * static_cast<std::size_t>(m_count), 0.0);
  // Blocks lie one after another in position order: with blockSize 3, block 2 starts at double 18.
  for (std::size_t k = 0; k < m_blocks.size(); ++k) m_blocks[k] = m_storage.data() + k * b2;
  m_owns = true;
}

void BlockCSRMatrix::extractPart(const BlockCSRMatrix& source, const std::vector<int>& rowList,
                                 const std::vector<int>* reducedRowStarts, const std::vector<int>* rowSizes) {
  m_storage.clear();
  m_owns = false;
  m_blockSize = source.m_blockSize;
  m_rows = static_cast<int>(rowList.size());
  m_reducedRowStarts = reducedRowStarts;
  m_rowSizes = rowSizes;
  m_blocks.clear();
  m_columns.clear();
  m_rowStarts.assign(1, 0);
  for (int row : rowList) {
    for (int k = source.m_rowStarts[static_cast<std::size_t>(row)];
         k < source.m_rowStarts[static_cast<std::size_t>(row) + 1]; ++k) {
      const int column = source.m_columns[static_cast<std::size_t>(k)];
      // The binary search needs rowList ascending. With rowList {2, 5, 9}, column 5 becomes 1,
      // while column 7 lands on 9, does not match and is dropped.
      const auto it = std::lower_bound(rowList.begin(), rowList.end(), column);
      if (it == rowList.end() || *it != column) continue;
      m_columns.push_back(static_cast<int>(it - rowList.begin()));
      m_blocks.push_back(source.m_blocks[static_cast<std::size_t>(k)]);
    }
    m_rowStarts.push_back(static_cast<int>(m_columns.size()));
  }
  m_count = static_cast<int>(m_columns.size());
}

// For a chain of three items, graphStarts {0, 1, 3, 4} and graphEntries {1, 0, 2, 1} give 7
// blocks, row starts {0, 2, 5, 7}, columns {0, 1, 0, 1, 2, 1, 2} and slotMap {0, 3, 6, 1, 2, 4,
// 5}. The graph must not list an item as its own neighbour: that would add a second diagonal
// block, which the check in BlockILU0 refuses.
void buildBlockStructure(BlockCSRMatrix& M, std::vector<int>& slotMap, const std::vector<int>& graphStarts,
                         const std::vector<int>& graphEntries, int n, int blockSize) {
  const int e = n > 0 ? graphStarts[static_cast<std::size_t>(n)] : 0;
  M.reset(n, n + e, blockSize);
  slotMap.assign(static_cast<std::size_t>(n + e), 0);
  int position = 0;
  for (int i = 0; i < n; ++i) {
    const int first = graphStarts[static_cast<std::size_t>(i)];
    const int last = graphStarts[static_cast<std::size_t>(i) + 1];
    int c = first;
    for (; c < last && graphEntries[static_cast<std::size_t>(c)] < i; ++c) {
      M.columns()[static_cast<std::size_t>(position)] = graphEntries[static_cast<std::size_t>(c)];
      slotMap[static_cast<std::size_t>(n + c)] = position++;
    }
    // The diagonal goes in even when the item has no neighbours, so each row holds at least one
    // block.
    M.columns()[static_cast<std::size_t>(position)] = i;
    slotMap[static_cast<std::size_t>(i)] = position++;
    for (; c < last; ++c) {
      M.columns()[static_cast<std::size_t>(position)] = graphEntries[static_cast<std::size_t>(c)];
      slotMap[static_cast<std::size_t>(n + c)] = position++;
    }
    M.rowStarts()[static_cast<std::size_t>(i) + 1] = position;
  }
}

}  // namespace kova
