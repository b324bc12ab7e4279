// Multiscale grouping of the controls by their gradient: controls whose
// gradient entries are alike share one reduced control.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova {

namespace {

using GradientEntry = std::pair<double, std::int32_t>;

// By value, ties by the smaller control index.
bool compareGradientEntries(const GradientEntry& a, const GradientEntry& b) {
  // Comparing the index on equal values makes this a strict total order, so the grouping is the
  // same for the same input however many gradients coincide.
  return a.first < b.first || (a.first == b.first && a.second < b.second);
}

[[noreturn]] void unknownMethod(const std::string& word) {
  fatal("Error: unknown method " + word + " for multiscale control space reduction!\n\n", 1);
}

// Moves the members of the last group to the end of the one before.
void mergeLastGroup(std::vector<std::vector<std::int32_t>>& groups, std::vector<std::int32_t>& groupOf) {
  // The members are moved out before the pop, which would destroy them. Both views are then
  // updated together: groupOf gets the index of the new last group, and that group's list is
  // appended to. At least two groups must exist, since with one the target would be -1 and
  // groups.back() would be called on an empty vector.
  std::vector<std::int32_t> last = std::move(groups.back());
  groups.pop_back();
  const auto target = static_cast<std::int32_t>(groups.size()) - 1;
  for (const std::int32_t m : last) {
    groupOf[static_cast<std::size_t>(m)] = target;
    groups.back().push_back(m);
  }
}

}  // namespace

// Puts a gradient on a log scale relative to the extreme of its own sign and cuts that scale into
// thirds. With gmax = 7, the values 0.5, 2 and 5 give 0.585, 1.585 and 2.585, hence classes 1, 2
// and 3; negative values mirror this against gmin with negative classes. The caller skips g == 0,
// for which gmin == 0 would mean 0 / 0.
std::int32_t mpeGradientClass(double g, double gmax, double gmin) {
  if (g > 0.0) return static_cast<std::int32_t>(std::ceil(3.0 * std::log(std::abs(g) + 1.0) / std::log(std::abs(gmax) + 1.0)));
  return static_cast<std::int32_t>(-std::ceil(3.0 * std::log(std::abs(g) + 1.0) / std::log(std::abs(gmin) + 1.0)));
}

// Sorts the gradient entries and cuts them into buckets of roughly equal summed magnitude, so
// strong controls end up in small groups and weak ones share large groups. Negative and positive
// entries are bucketed separately, negative groups being numbered first, so that contributions in
// a bucket cannot cancel. Zero entries join no group.
void ControlSpaceReduction::buildMpeMapByGradient(std::int32_t count, const double* values) {
  const std::int32_t n = std::max<std::int32_t>(count, 0);
  std::int32_t d = mpeMaxSize;
  // A size of -1 asks for as many dimensions as there are controls. With no controls this becomes
  // 0 and the next check stops the run.
  if (d == -1) d = n;
  if (d < 1) fatal("Error: dimension " + std::to_string(d) + " chosen for the new control space is not valid!\n", 1);
  if (mpeType != "UNIF" && mpeType != "NONUNIF") unknownMethod(mpeType);

  std::vector<GradientEntry> entries;
  entries.reserve(static_cast<std::size_t>(n));
  double negativeSum = 0.0;
  double positiveSum = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    entries.emplace_back(values[i], i);
    (values[i] < 0.0 ? negativeSum : positiveSum) += values[i];
  }
  std::stable_sort(entries.begin(), entries.end(), compareGradientEntries);
  groups.clear();
  // -1 marks a control without a group. Zero gradients keep it, because the bucket loops below
  // stop at the first entry that is not strictly negative or positive.
  groupOfControl.assign(static_cast<std::size_t>(n), -1);
  // Keeps the two views of the map in step: group by control and controls by group. The group must
  // already have been added to groups.
  auto assign = [&](std::int32_t index, std::int32_t group) {
    groupOfControl[static_cast<std::size_t>(index)] = group;
    groups[static_cast<std::size_t>(group)].push_back(index);
  };

  if (d == 1) {
    groups.emplace_back();
    for (std::int32_t i = 0; i < n; ++i)
      if (std::abs(values[i]) > 0.0) assign(i, 0);
    reportMpeMap(values, 1);
    return;
  }

  // Dimensions shared by the signs in proportion to their sums, at least
  // one for a sign that has entries.
  const double negMagnitude = std::abs(negativeSum);
  const double total = negMagnitude + positiveSum;
  // For example, d = 4 with sums -3 and 9 gives floor(4 * 3 / 12) = 1 negative and 3 positive
  // dimensions, so both caps become 3. The test on total avoids 0 / 0 when every gradient is zero.
  auto dNeg = static_cast<std::int32_t>(total > 0.0 ? std::floor(d * negMagnitude / total) : 0.0);
  std::int32_t dPos = d - dNeg;
  if (dNeg == 0 && negativeSum != 0.0) {
    dNeg = 1;
    dPos -= 1;
  }
  // With a non-zero positive sum the floor stays below d in exact arithmetic; rounding can still
  // reach d when that sum is tiny, and one dimension is then handed back.
  if (dPos == 0 && positiveSum != 0.0) {
    dPos = 1;
    dNeg -= 1;
  }
  double capNeg = dNeg > 0 ? negMagnitude / dNeg : 0.0;
  double capPos = dPos > 0 ? positiveSum / dPos : 0.0;
  if (mpeType == "UNIF" && n > 0) {
    // The entries are sorted, so the largest magnitude is at one of the two ends. Under NONUNIF
    // the caps stay as they are, and an entry above its cap still gets a bucket, because an empty
    // bucket accepts whatever comes first.
    const double largest = std::max(std::abs(entries.front().first), std::abs(entries.back().first));
    if (std::max(capNeg, capPos) < largest) capNeg = capPos = largest;
  }

  // Negative buckets, from the most negative entry towards zero.
  std::int32_t c = 0;
  double acc = 0.0;
  if (capNeg != 0.0) groups.emplace_back();
  for (std::size_t k = 0; k < entries.size() && entries[k].first < 0.0; ++k) {
    const double v = std::abs(entries[k].first);
    if (acc == 0.0 || v + acc <= capNeg) {
      acc += v;
    } else {
      ++c;
      groups.emplace_back();
      acc = v;
    }
    assign(entries[k].second, c);
  }
  // A last bucket filled to less than half the cap is merged into the one before. Entries -5, -3,
  // -2, -1 with a cap of 5.5 fill buckets of 5, 5 and 1; since 1 < 2.75, the last joins the
  // second. Here c is the last index, 2, which after the merge is already the group count, so only
  // the other branch increments it.
  if (acc >= 0.5 * capNeg || c < 1) {
    if (capNeg != 0.0) ++c;
  } else {
    mergeLastGroup(groups, groupOfControl);
  }
  const std::int32_t negativeGroups = c;

  // Positive buckets, from the largest entry towards zero.
  acc = 0.0;
  if (capPos != 0.0) groups.emplace_back();
  for (std::size_t k = entries.size(); k-- > 0 && entries[k].first > 0.0;) {
    const double v = entries[k].first;
    if (acc != 0.0 && v + acc > capPos) {
      ++c;
      groups.emplace_back();
      acc = v;
    } else {
      acc += v;
    }
    assign(entries[k].second, c);
  }
  // When c still equals negativeGroups there is just one positive bucket, and the group before it
  // would be a negative one, so it is kept however small its sum.
  if (acc >= 0.5 * capPos || c == negativeGroups) {
    if (capPos != 0.0) ++c;
  } else {
    mergeLastGroup(groups, groupOfControl);
  }
  reportMpeMap(values, c);
}

// Grows groups over neighbouring cells: each control with a non-zero gradient joins an adjacent
// group of its own class or opens a new one. Controls are visited in index order, so just the
// neighbours already placed can be joined. mpeGroupClasses runs parallel to groups and must change
// with it.
void ControlSpaceReduction::buildMpeMapBySpatialGradient(const std::vector<double>& g) {
  const auto n = static_cast<std::int32_t>(g.size());
  groupOfControl.assign(g.size(), -1);
  groups.clear();
  mpeGroupClasses.clear();
  if (g.empty()) {
    reportMpeMap(g.data(), 0);
    return;
  }
  const double gmin = *std::min_element(g.begin(), g.end());
  const double gmax = *std::max_element(g.begin(), g.end());
  const OptimizationProblem* problem = m_problem;
  // Control i's cells: its own first, then its neighbours (property controls
  // follow the well controls in the problem's list).
  std::vector<const std::vector<std::int32_t>*> cellsOf(g.size(), nullptr);
  if (problem != nullptr) {
    std::size_t i = 0;
    for (const OptimizationControl& control : problem->controls)
      for (std::size_t v = 0; v < control.values.size() && i < g.size(); ++v, ++i)
        if (control.category == 1) cellsOf[i] = &control.cells;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    const double gi = g[static_cast<std::size_t>(i)];
    if (gi == 0.0) continue;
    const std::int32_t cls = mpeGradientClass(gi, gmax, gmin);
    bool joined = false;
    std::vector<std::int32_t> linked;
    const std::vector<std::int32_t>* cells = cellsOf[static_cast<std::size_t>(i)];
    // Starts at 1 because entry 0 is the control's own cell.
    for (std::size_t k = 1; cells != nullptr && k < cells->size(); ++k) {
      const std::int32_t nb = (*cells)[k];
      if (nb < 0 || static_cast<std::size_t>(nb) >= problem->cellControlIndex.size()) continue;
      const std::int32_t j = problem->cellControlIndex[static_cast<std::size_t>(nb)];
      if (j < 0 || j >= n) continue;
      const std::int32_t group = groupOfControl[static_cast<std::size_t>(j)];
      if (group < 0 || mpeGroupClasses[static_cast<std::size_t>(group)] != cls ||
          static_cast<std::int32_t>(groups[static_cast<std::size_t>(group)].size()) >= n)
        continue;
      if (!joined) {
        groupOfControl[static_cast<std::size_t>(i)] = group;
        groups[static_cast<std::size_t>(group)].push_back(i);
        joined = true;
        linked.push_back(group);
      } else if (group != groupOfControl[static_cast<std::size_t>(i)]) {
        linked.push_back(group);
      }
    }
    if (linked.size() >= 2) {
      // Two same-class groups meet at control i: the later one joins the earlier.
      const std::int32_t lo = std::min(linked[0], linked[1]);
      const std::int32_t hi = std::max(linked[0], linked[1]);
      for (std::int32_t& group : groupOfControl) {
        if (group == hi) group = lo;
        else if (group > hi) group -= 1;
      }
      std::vector<std::int32_t>& target = groups[static_cast<std::size_t>(lo)];
      const std::vector<std::int32_t>& source = groups[static_cast<std::size_t>(hi)];
      // The members are copied before the erase, which invalidates source. Since lo < hi, the
      // target keeps its position.
      target.insert(target.end(), source.begin(), source.end());
      groups.erase(groups.begin() + hi);
      mpeGroupClasses.erase(mpeGroupClasses.begin() + hi);
    }
    if (!joined) {
      groupOfControl[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(groups.size());
      groups.push_back({i});
      mpeGroupClasses.push_back(cls);
    }
  }
  reportMpeMap(g.data(), static_cast<std::int32_t>(groups.size()));
}

// Logs the reduction and, if the output flags ask for it, writes the summed gradients and the map.
// It reads groups and groupOfControl, so both must be complete before the call.
void ControlSpaceReduction::reportMpeMap(const double* values, std::int32_t groupCount) const {
  const auto n = static_cast<std::int32_t>(groupOfControl.size());
  std::int32_t members = 0;
  for (const std::vector<std::int32_t>& group : groups) members += static_cast<std::int32_t>(group.size());
  LogChannel& out = Logger::instance().channel(1);
  out << "\nAfter multiscale filtering control space has been reduced from " << n << " to " << groupCount
      << " dimensions.\n";
  if (members < n) out << "(" << (n - members) << " zero component(s) removed)\n";
  out << std::endl;
  const OptimizationSettings& s = OptimizationSettings::instance();
  if (s.outputFlag(OutputFlag::GradMpe)) {
    // The summed gradient of every group, one line each.
    std::vector<double> t(groups.size(), 0.0);
    for (std::int32_t i = 0; i < n; ++i) {
      const std::int32_t group = groupOfControl[static_cast<std::size_t>(i)];
      if (group >= 0 && static_cast<std::size_t>(group) < t.size()) t[static_cast<std::size_t>(group)] += values[i];
    }
    // The same dump as the gradient map's: the file shows the latest one.
    writeGradient(std::move(t), "mpe");
  }
  if (s.outputFlag(OutputFlag::MpeHist)) {
    // One line per control in control order, with -1 for a control that has no group.
    std::ofstream file(s.runBaseName + ".opt.mpe_map.dat", std::ios::trunc);
    if (file)
      for (const std::int32_t group : groupOfControl) file << group << "\n" << std::flush;
  }
}

}  // namespace kova
