/*
 * Builds the tables that map an item's status to its independent variables, and keeps variable
 * numbers, array sizes and snapshots in step with them. setupLevelTables appends the cell level
 * before the connection level, and the other functions address levels by that index. resizeLevels
 * drops the ranges that renumber walks, so the ranges have to be built again before a renumbering
 * can have any effect. Snapshots hold one entry per level in the same order.
 */
#include "reservoir/VariableTables.hpp"

#include <algorithm>
#include <iomanip>
#include <ostream>

#include "common/Logger.hpp"
#include "platform/Check.hpp"

namespace kova {

namespace {

void logStatusTable(const tanglo::LevelRecord& record) {
  LogChannel& log = Logger::instance().channel(2);
  const std::size_t statuses = record.statusCount();
  const std::size_t width = record.unknownCount();
  log << "TOTAL NUMBER OF BLOCKS = " << static_cast<unsigned long long>(record.cells()) << std::endl;
  log << "NUMBER OF POSSIBLE VARIABLES PER BLOCK = " << static_cast<unsigned long long>(width) << std::endl;
  log << "NUMBER OF POSSIBLE STATUSES PER BLOCK = " << static_cast<unsigned long long>(statuses) << std::endl;
  for (std::size_t s = 0; s < statuses; ++s) {
    log << "STATUS " << std::setw(2) << static_cast<int>(s) << " :  ";
    for (std::size_t u = 0; u < width; ++u) {
      const int k = record.row(s)[u];
      // A negative entry means the unknown is not independent in this status. Both branches print
      // two characters, which keeps the columns aligned.
      if (k < 0) {
        log << " -";
      } else {
        log << std::setw(2) << k;
      }
    }
    log << std::endl;
  }
  log << std::endl;
}

void appendLevel(tanglo::ADLevelSet& unknowns, std::uint64_t items, std::size_t statuses, std::size_t width,
                 const int* table) {
  tanglo::ADLevel level;
  level.record.init(items, statuses, width, table);
  level.allocate(items, width);
  unknowns.levels.push_back(std::move(level));
}

}  // namespace

void setupLevelTables(tanglo::ADLevelSet& unknowns, const LevelTableSizes& sizes,
                      const StatusIndicatorFill& fillStatuses, const ConnectionIndicatorFill& fillConnections) {
  // The last-row index below is computed from these sizes, so there must be at least one status
  // and the pressure position must lie inside the row.
  KOVA_CHECK((sizes.statusCount > 0 && sizes.width > 0 && sizes.pressurePosition < sizes.width));
  const auto statuses = static_cast<std::size_t>(sizes.statusCount);
  const auto width = static_cast<std::size_t>(sizes.width);
  std::vector<int> table(statuses * width, -1);
  fillStatuses(table, sizes.statusCount, sizes.width);
  // This follows the fill so that it overrides whatever the formulation put there. With 3
  // statuses, width 5 and pressure position 1 it sets entry 2 * 5 + 1 = 11.
  table[(statuses - 1) * width + static_cast<std::size_t>(sizes.pressurePosition)] = 0;
  tanglo::LevelRecord cells;
  cells.init(sizes.cellItems, statuses, width, table.data());
  logStatusTable(cells);

  std::vector<int> connectionTable;
  const std::int32_t connectionStatuses = fillConnections(connectionTable, sizes.connectionWidth);
  // The callee sizes the table itself, so its size is checked against the returned status count
  // before the data is read as rows. Zero statuses are accepted.
  KOVA_CHECK((connectionStatuses >= 0 && connectionTable.size() >= static_cast<std::size_t>(connectionStatuses) *
                                                                        static_cast<std::size_t>(sizes.connectionWidth)));
  appendLevel(unknowns, sizes.cellItems, statuses, width, table.data());
  appendLevel(unknowns, sizes.connectionItems, static_cast<std::size_t>(connectionStatuses),
              static_cast<std::size_t>(sizes.connectionWidth), connectionTable.data());
}

// Extra entries in levelSizes are ignored, but each existing level needs one. A level that shrinks
// keeps its arrays and only lowers its item count.
void resizeLevels(tanglo::ADLevelSet& unknowns, std::span<const std::uint64_t> levelSizes) {
  unknowns.ranges.clear();
  KOVA_CHECK((levelSizes.size() >= unknowns.levels.size()));
  for (std::size_t l = 0; l < unknowns.levels.size(); ++l) {
    tanglo::ADLevel& level = unknowns.levels[l];
    const std::uint64_t n = levelSizes[l];
    const std::uint64_t current = level.cells();
    if (n > current) {
      const std::size_t width = level.unknownsPerCell();
      const auto keep = static_cast<std::size_t>(current);
      brolk::pod_array<int> statuses(static_cast<std::size_t>(n));
      brolk::pod_array<std::uint64_t> first(static_cast<std::size_t>(n));
      // Growing from 100 to 120 items copies entries 0 to 99 and gives items 100 to 119 status 0
      // and first variable 0, which are placeholders until real numbers are assigned.
      for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        statuses[i] = i < keep ? level.statuses[i] : 0;
        first[i] = i < keep ? level.firstVariable[i] : 0;
      }
      level.statuses = std::move(statuses);
      level.firstVariable = std::move(first);
      // The width per item is unchanged, so the values of item i stay at i * width and the array
      // only gets longer at its end.
      level.values.reallocate(static_cast<std::size_t>(n) * width);
      level.values.resize(static_cast<std::size_t>(n) * width);
    }
    level.record.m_cells = n;
  }
}

// The shift runs on from one range to the next, so the ranges must be listed in the order of their
// variable numbers. New statuses have to be valid rows of their level's record, since they index
// it directly.
void renumber(tanglo::ADLevelSet& unknowns, std::span<const std::vector<int>> statuses) {
  std::int64_t shift = 0;
  for (const tanglo::LevelRange& range : unknowns.ranges) {
    KOVA_CHECK((range.level < unknowns.levels.size() && range.level < statuses.size()));
    tanglo::ADLevel& level = unknowns.levels[static_cast<std::size_t>(range.level)];
    const std::vector<int>& next = statuses[static_cast<std::size_t>(range.level)];
    KOVA_CHECK((next.size() >= range.endCell));
    const std::size_t width = level.unknownsPerCell();
    for (std::uint64_t c = range.firstCell; c < range.endCell; ++c) {
      const auto item = static_cast<std::size_t>(c);
      const int oldStatus = level.statuses[item];
      const int newStatus = next[item];
      // An item moves by the changes before it, while its own change affects just the items after
      // it. If an item at variable 30 goes from 3 variables to 2, it stays at 30 and the next one
      // moves from 33 to 32.
      const std::int64_t before = shift;
      shift += static_cast<std::int64_t>(level.record.count(static_cast<std::size_t>(newStatus))) -
               static_cast<std::int64_t>(level.record.count(static_cast<std::size_t>(oldStatus)));
      // Once gains and losses cancel, the shift is back at 0 and unchanged items can be skipped
      // again. An unchanged item with a nonzero shift still needs new seeds, because its
      // derivatives refer to the old numbers.
      if (newStatus == oldStatus && before == 0) continue;
      const std::uint64_t first = static_cast<std::uint64_t>(static_cast<std::int64_t>(level.firstVariable[item]) + before);
      level.firstVariable[item] = first;
      level.statuses[item] = newStatus;
      // Each independent unknown carries its single unit derivative at its
      // (possibly new) variable number; the others become constants.
      const int* row = level.record.row(static_cast<std::size_t>(newStatus));
      for (std::size_t u = 0; u < width; ++u) {
        tanglo::ADScalar& x = level.values[item * width + u];
        if (row[u] < 0) {
          x.makeConstant();
        } else {
          x.seed(first + static_cast<std::uint64_t>(row[u]));
        }
      }
    }
  }
}

void allocateSnapshot(tanglo::StateSnapshot& snapshot, const tanglo::ADLevelSet& unknowns) {
  snapshot.clear();
  for (const tanglo::ADLevel& level : unknowns.levels) {
    tanglo::LevelSnapshot s;
    s.cells = level.cells();
    s.unknowns = static_cast<std::int32_t>(level.unknownsPerCell());
    // A level without items gets no arrays but still gets its entry, so snapshot index and level
    // index agree.
    if (s.cells > 0) {
      // Zeroed: a step start read before a capture filled it (a replay
      // that reuses the previous step's end after a region switch) reads
      // zeros, never what the heap held.
      const auto cells = static_cast<std::size_t>(s.cells);
      const std::size_t values = cells * level.unknownsPerCell();
      s.statuses.allocate(cells);
      s.values.allocate(values);
      std::fill(s.statuses.p_data, s.statuses.p_data + cells, 0);
      std::fill(s.values.p_data, s.values.p_data + values, 0.0);
    }
    snapshot.push_back(std::move(s));
  }
}

void captureSnapshot(tanglo::StateSnapshot& snapshot, const tanglo::ADLevelSet& unknowns) {
  unknowns.capture(snapshot);
}

void restoreSnapshot(const tanglo::StateSnapshot& snapshot, tanglo::ADLevelSet& unknowns) {
  unknowns.restore(snapshot);
}

}  // namespace kova
