/*
 * Builds a compressed-row graph in one pass over sorted pairs and hands out each row as a view
 * into the shared column array, which a later allocate or rebuild invalidates.
 */
#include "reservoir/CsrGraph.hpp"

#include "platform/Check.hpp"

namespace kova {

void CsrGraph::allocate(std::int32_t n, std::int32_t nnz) {
  KOVA_CHECK((n >= 0 && nnz >= 0));
  m_rowStart.assign(static_cast<std::size_t>(n) + 1, 0);
  m_columns.assign(static_cast<std::size_t>(nnz), 0);
}

void CsrGraph::buildFromPairs(std::int32_t n, const PairSet& pairs) {
  const auto nnz = static_cast<std::int32_t>(pairs.size());
  allocate(n, nnz);
  std::int32_t k = 0;
  std::int32_t r = 0;
  for (const auto& [row, column] : pairs) {
    KOVA_CHECK((row >= 0 && row < n));
    // Rows arrive ascending, so r only climbs, and each row it enters, empty or not, starts at the
    // current k. With n = 4, pairs (0,1) and (2,0) give starts 0, 1, 1; the loop below adds 2, 2.
    while (r != row) {
      ++r;
      m_rowStart[static_cast<std::size_t>(r)] = k;
    }
    m_columns[static_cast<std::size_t>(k)] = column;
    ++k;
  }
  for (std::int32_t j = r + 1; j <= n; ++j) m_rowStart[static_cast<std::size_t>(j)] = nnz;
}

std::span<const std::int32_t> CsrGraph::row(std::int32_t r) const {
  KOVA_CHECK((r >= 0 && r < rowCount()));
  const auto begin = static_cast<std::size_t>(m_rowStart[static_cast<std::size_t>(r)]);
  const auto end = static_cast<std::size_t>(m_rowStart[static_cast<std::size_t>(r) + 1]);
  return std::span<const std::int32_t>(m_columns).subspan(begin, end - begin);
}

}  // namespace kova
