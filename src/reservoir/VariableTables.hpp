#pragma once
// Numbering of a block's unknowns by phase status: the level tables (which
// unknown of an item is which independent variable in each status), the
// renumbering when statuses change inside a Newton iteration, and the state
// snapshots that make a failed time step retryable.
//
// Level 0 holds cells, well nodes and mechanics nodes (one row of the cell
// property layout per item); level 1 the connections that carry unknowns.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tanglo/ADLevelSet.hpp"

namespace kova {

struct LevelTableSizes {
  std::uint64_t cellItems = 0;        // items of level 0
  std::uint64_t connectionItems = 0;  // items of level 1
  std::int32_t statusCount = 0;       // statuses of level 0
  std::int32_t width = 0;             // unknowns per level-0 item (the property layout's width)
  std::int32_t pressurePosition = 0;  // PRES in the layout
  std::int32_t connectionWidth = 0;   // unknowns per connection
};

// Fills a statusCount x width table (row-major, all -1 on entry) with the
// offset of each unknown among the item's variables (the formulation's
// status-to-indicator operation).
using StatusIndicatorFill = std::function<void(std::span<int> table, std::int32_t statusCount, std::int32_t width)>;
// Fills the connection table (statuses x connectionWidth, resized by the
// callee) and returns its status count.
using ConnectionIndicatorFill = std::function<std::int32_t(std::vector<int>& table, std::int32_t connectionWidth)>;

// Builds the two level records and appends one ADLevel made from each to
// `unknowns`. In the last status the unknown at the pressure position is
// variable 0 (the pressure-only status). The level-0 table is logged at
// level 2.
void setupLevelTables(tanglo::ADLevelSet& unknowns, const LevelTableSizes& sizes,
                      const StatusIndicatorFill& fillStatuses, const ConnectionIndicatorFill& fillConnections);

// After a change of the cell set: drops the ranges and gives level l the
// item count levelSizes[l], growing its arrays when needed (entries of the
// items kept are kept).
void resizeLevels(tanglo::ADLevelSet& unknowns, std::span<const std::uint64_t> levelSizes);

// Renumbers the independent variables for new statuses (one vector per
// level, one status per item). Items after a change of the variable count
// move by the accumulated shift; an item whose status changed is re-seeded
// from its new status row; items with no change and no shift stay as they are.
void renumber(tanglo::ADLevelSet& unknowns, std::span<const std::vector<int>> statuses);

// One level snapshot per level, sized to its items and unknowns.
void allocateSnapshot(tanglo::StateSnapshot& snapshot, const tanglo::ADLevelSet& unknowns);
// Statuses and plain values of every level.
void captureSnapshot(tanglo::StateSnapshot& snapshot, const tanglo::ADLevelSet& unknowns);
// Statuses and values back (gradients untouched), then every independent
// variable is seeded again.
void restoreSnapshot(const tanglo::StateSnapshot& snapshot, tanglo::ADLevelSet& unknowns);

}  // namespace kova
