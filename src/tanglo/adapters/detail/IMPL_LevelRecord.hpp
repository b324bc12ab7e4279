#pragma once
// Per-level table of which unknowns of an item are independent variables in
// each phase status, and at which offset among the item's variables.

#include <cstddef>
#include <cstdint>

#include "brolk/containers/pod_array.hpp"
#include "brolk/containers/pod_array_2D.hpp"
#include "platform/Check.hpp"

namespace tanglo {

class LevelRecord {
 public:
  // Sets the cell count and the status x unknown table (row-major, S x U);
  // an entry is the unknown's offset among the cell's variables, or -1 when
  // the unknown is a constant in that status. The table's shape is fixed by
  // the first call.
  void init(std::uint64_t cells, std::size_t statuses, std::size_t unknowns, const int* table) {
    m_cells = cells;
    m_indicator_tbl.resize(statuses, unknowns);
    counts = brolk::pod_array<std::uint64_t>(statuses);
    brolk::bit_manip::fill(counts.data(), counts.size(), std::uint64_t{0});
    for (std::size_t s = 0; s < statuses; ++s)
      for (std::size_t u = 0; u < unknowns; ++u) set(s, u, table[s * unknowns + u]);
  }

  void set(std::size_t status, std::size_t _varno, int x) {
    KOVA_CHECK((_varno < m_indicator_tbl.col_size ( )));
    m_indicator_tbl[status][_varno] = x;
    if (x >= 0) ++counts[status];
  }

  // Copies another record of the same shape.
  void copyFrom(const LevelRecord& other) {
    m_cells = other.m_cells;
    m_indicator_tbl = other.m_indicator_tbl;
    counts = other.counts;
  }

  std::uint64_t cells() const { return m_cells; }
  std::size_t statusCount() const { return m_indicator_tbl.row_size(); }
  std::size_t unknownCount() const { return m_indicator_tbl.col_size(); }
  const int* row(std::size_t status) const { return m_indicator_tbl[status]; }
  std::uint64_t count(std::size_t status) const { return counts[status]; }

  std::uint64_t m_cells = 0;
  brolk::pod_array_2D<int> m_indicator_tbl;
  brolk::pod_array<std::uint64_t> counts;
};

}  // namespace tanglo
