#pragma once
// Compressed-row integer graph of the couplings of an equation block: row r
// holds the columns m_columns[m_rowStart[r]] .. m_columns[m_rowStart[r + 1] - 1].
#include <cstdint>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace kova {

// Ordered set of (row, column) pairs: sorted by row, then column.
using PairSet = std::set<std::pair<std::int32_t, std::int32_t>>;

class CsrGraph {
 public:
  CsrGraph() = default;

  // n + 1 zero row starts and nnz (zero) columns; earlier contents are dropped.
  void allocate(std::int32_t n, std::int32_t nnz);
  // The graph of n rows holding exactly the given pairs. Every row must lie
  // in [0, n).
  void buildFromPairs(std::int32_t n, const PairSet& pairs);

  std::int32_t rowCount() const {
    return m_rowStart.empty() ? 0 : static_cast<std::int32_t>(m_rowStart.size()) - 1;
  }
  std::int32_t nonZeroCount() const { return static_cast<std::int32_t>(m_columns.size()); }
  std::span<const std::int32_t> row(std::int32_t r) const;

  std::vector<std::int32_t> m_rowStart;
  std::vector<std::int32_t> m_columns;
};

}  // namespace kova
