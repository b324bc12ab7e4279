#include "tanglo/ADLevelSet.hpp"

#include <algorithm>

#include "platform/Check.hpp"

namespace tanglo {

void ADLevel::allocate(std::uint64_t cells, std::size_t unknowns) {
  values = ADVector(static_cast<std::size_t>(cells * unknowns), static_cast<std::size_t>(cells * unknowns));
  if (cells == 0) return;
  statuses.allocate(static_cast<std::size_t>(cells));
  brolk::bit_manip::fill(statuses.data(), statuses.size(), 0);
  firstVariable.allocate(static_cast<std::size_t>(cells));
  brolk::bit_manip::fill(firstVariable.data(), firstVariable.size(), std::uint64_t{0});
}

void ADLevelSet::setup(const std::vector<std::vector<int>>& initialStatuses) {
  // Empty ranges go, the others keep their order.
  std::vector<LevelRange> kept;
  kept.reserve(ranges.size());
  for (const LevelRange& r : ranges)
    if (r.firstCell != r.endCell) kept.push_back(r);
  // Neighbours of the same level become one range (cells between them included).
  std::vector<LevelRange> merged;
  for (const LevelRange& r : kept) {
    if (!merged.empty() && merged.back().level == r.level) {
      merged.back().endCell = r.endCell;
    } else {
      merged.push_back(r);
    }
  }
  ranges = merged;

  for (std::size_t l = 0; l < levels.size() && l < initialStatuses.size(); ++l) {
    ADLevel& level = levels[l];
    const std::vector<int>& s = initialStatuses[l];
    const std::size_t n = static_cast<std::size_t>(level.cells());
    KOVA_CHECK((s.size() >= n));
    for (std::size_t c = 0; c < n; ++c) level.statuses[c] = s[c];
  }
  number();
  ready = true;
}

std::uint64_t ADLevelSet::number() {
  std::uint64_t sum = 0;
  for (const LevelRange& r : ranges) {
    KOVA_CHECK((r.level < levels.size()));
    ADLevel& level = levels[static_cast<std::size_t>(r.level)];
    const std::size_t unknowns = level.unknownsPerCell();
    for (std::uint64_t c = r.firstCell; c < r.endCell; ++c) {
      const std::size_t cell = static_cast<std::size_t>(c);
      level.firstVariable[cell] = sum;
      const int status = level.statuses[cell];
      const int* row = level.record.m_indicator_tbl[static_cast<std::size_t>(status)];
      for (std::size_t u = 0; u < unknowns; ++u) {
        const int k = row[u];
        ADScalar& x = level.values[cell * unknowns + u];
        if (k < 0) {
          x.makeConstant();
        } else {
          x.seed(sum + static_cast<std::uint64_t>(k));
        }
      }
      sum += level.record.counts[static_cast<std::size_t>(status)];
    }
  }
  return sum;
}

std::uint64_t ADLevelSet::numberOfVariables() const {
  std::uint64_t n = 0;
  for (const ADLevel& level : levels) {
    const std::uint64_t cells = level.cells();
    if (cells == 0) continue;
    const std::size_t last = static_cast<std::size_t>(cells - 1);
    const std::uint64_t end =
        level.firstVariable[last] + level.record.counts[static_cast<std::size_t>(level.statuses[last])];
    if (end > n) n = end;
  }
  return n;
}

namespace {
// Values in one level and in its snapshot (cells x unknowns), checked once so
// that the copies of capture and restore run over plain pointers (a whole
// grid's values at every time step).
std::size_t checkedSnapshotValues(const ADLevel& level, const LevelSnapshot& s) {
  const auto cells = static_cast<std::size_t>(level.cells());
  const std::size_t n = cells * level.unknownsPerCell();
  KOVA_CHECK((s.statuses.size() >= cells && level.statuses.size() >= cells && s.values.size() >= n &&
              level.values.size() >= n));
  return n;
}
}  // namespace

void ADLevelSet::capture(StateSnapshot& snapshot) const {
  KOVA_CHECK((snapshot.size() >= levels.size()));
  for (std::size_t l = 0; l < levels.size(); ++l) {
    const ADLevel& level = levels[l];
    LevelSnapshot& s = snapshot[l];
    const std::size_t cells = static_cast<std::size_t>(level.cells());
    const std::size_t unknowns = level.unknownsPerCell();
    s.cells = cells;
    s.unknowns = static_cast<std::int32_t>(unknowns);
    const std::size_t n = checkedSnapshotValues(level, s);
    std::copy_n(level.statuses.data(), cells, s.statuses.data());
    const ADScalar* from = level.values.data();
    double* to = s.values.data();
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i].value();
  }
}

void ADLevelSet::restore(const StateSnapshot& snapshot) {
  KOVA_CHECK((snapshot.size() >= levels.size()));
  for (std::size_t l = 0; l < levels.size(); ++l) {
    ADLevel& level = levels[l];
    const LevelSnapshot& s = snapshot[l];
    const std::size_t n = checkedSnapshotValues(level, s);
    std::copy_n(s.statuses.data(), static_cast<std::size_t>(level.cells()), level.statuses.data());
    const double* from = s.values.data();
    ADScalar* to = level.values.data();
    for (std::size_t i = 0; i < n; ++i) to[i].setValue(from[i]);
  }
  number();
}

}  // namespace tanglo
