#pragma once
// Read-only view of a block state as the writers see it: one row of property
// values per item (cells first, then well and mechanics nodes), laid out by
// the cell property layout, and one phase status per item. The view reads
// either the block's unknowns (the value part of each AD value) or a plain
// copy of them; it owns nothing.
#include <cstdint>

#include "tanglo/ADLevelSet.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class StateTable {
 public:
  StateTable() = default;
  // The block's unknowns: level 0 of its variable set.
  explicit StateTable(const tanglo::ADLevel& level)
      : m_ad(level.values.data()),
        m_statuses(level.statuses.data()),
        m_rows(static_cast<int64_t>(level.statuses.size())),
        m_width(static_cast<int32_t>(level.unknownsPerCell())) {}
  // A plain copy (a snapshot level, a whole-grid state).
  explicit StateTable(const tanglo::LevelSnapshot& snapshot)
      : m_values(snapshot.values.data()),
        m_statuses(snapshot.statuses.data()),
        m_rows(static_cast<int64_t>(snapshot.cells)),
        m_width(snapshot.unknowns) {}
  // rows x width values, row-major, and rows statuses.
  StateTable(const double* values, const int* statuses, int64_t rows, int32_t width)
      : m_values(values), m_statuses(statuses), m_rows(rows), m_width(width) {}

  int64_t rows() const { return m_rows; }
  int32_t width() const { return m_width; }
  double value(int64_t row, int32_t column) const {
    const int64_t at = row * m_width + column;
    return m_ad != nullptr ? m_ad[at].value() : m_values[at];
  }
  int status(int64_t row) const { return m_statuses != nullptr ? m_statuses[row] : 0; }

 private:
  const tanglo::ADScalar* m_ad = nullptr;
  const double* m_values = nullptr;
  const int* m_statuses = nullptr;
  int64_t m_rows = 0;
  int32_t m_width = 0;
};

}  // namespace kova
