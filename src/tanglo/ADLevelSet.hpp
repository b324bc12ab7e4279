#pragma once
// Numbering of the independent unknowns of a simulation block.
//
// A level is a group of items (level 0: cells and well nodes, level 1: well
// connections) with a fixed number of unknowns per item. The LevelRecord says
// per phase status which unknowns are variables. ADLevelSet numbers the
// variables range by range (in the order the ranges were added) and seeds the
// unknowns with unit gradients, so derived AD values carry Jacobian rows.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "brolk/containers/pod_array.hpp"
#include "tanglo/ADScalar.hpp"
#include "tanglo/adapters/detail/IMPL_LevelRecord.hpp"

namespace tanglo {

class ADLevel {
 public:
  // Sizes the level: cells x unknowns values, statuses and first variables.
  void allocate(std::uint64_t cells, std::size_t unknowns);

  // Table row of the status of cell c.
  const int* indicatorRow(std::size_t c) const {
    return record.m_indicator_tbl[static_cast<std::size_t>(statuses[c])];
  }
  std::size_t unknownsPerCell() const { return record.unknownCount(); }
  std::uint64_t cells() const { return record.cells(); }
  // Unknown u of cell c.
  ADScalar& value(std::size_t c, std::size_t u) { return values[c * record.unknownCount() + u]; }

  ADVector values;
  brolk::pod_array<int> statuses;
  brolk::pod_array<std::uint64_t> firstVariable;
  LevelRecord record;
};

struct LevelRange {
  std::uint64_t level;
  std::uint64_t firstCell;
  std::uint64_t endCell;  // one past the last
};

// Plain copy of one level's state: statuses and values, no gradients.
struct LevelSnapshot {
  std::uint64_t cells = 0;
  std::int32_t unknowns = 0;
  brolk::pod_array<int> statuses;
  brolk::pod_array<double> values;
};
using StateSnapshot = std::vector<LevelSnapshot>;

class ADLevelSet {
 public:
  void addRange(std::uint64_t level, std::uint64_t firstCell, std::uint64_t endCell) {
    ranges.push_back(LevelRange{level, firstCell, endCell});
  }
  // Drops empty ranges, merges neighbouring ranges of the same level, copies
  // the initial statuses (one array per level) and numbers the variables.
  void setup(const std::vector<std::vector<int>>& initialStatuses);
  // Numbers and seeds every cell of every range; returns the variable count
  // of the numbered cells.
  std::uint64_t number();
  // Largest first variable + count over the last cell of every non-empty level.
  std::uint64_t numberOfVariables() const;
  // Captures statuses and plain values (the snapshot arrays are pre-sized).
  void capture(StateSnapshot& snapshot) const;
  // Copies statuses and values back and numbers again.
  void restore(const StateSnapshot& snapshot);

  std::vector<ADLevel> levels;
  std::vector<LevelRange> ranges;
  bool ready = false;
};

}  // namespace tanglo
