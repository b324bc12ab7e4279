#include "reservoir/FluxRowAccumulator.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "platform/Check.hpp"
#include "reservoir/ReservoirBlock.hpp"

namespace kova {

void FluxRowAccumulator::build(std::span<const InputConnection> connections, std::span<const OwnedConnection> list,
                               std::int32_t numCells, std::int32_t equations, std::int32_t width) {
  m_equations = std::max(equations, 0);
  m_width = std::max(width, 0);
  const auto cells = static_cast<std::size_t>(std::max(numCells, 0));
  // The two cells of every list entry (-1 where it has no two distinct cells
  // of the numbering).
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs(list.size(), {-1, -1});
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto k = static_cast<std::size_t>(list[i].connection);
    if (list[i].connection < 0 || k >= connections.size()) continue;
    const InputConnection& c = connections[k];
    if (c.ncells < 2 || c.cells.size() < 2) continue;
    const std::int32_t a = c.cells[0], b = c.cells[1];
    if (a != b && a >= 0 && b >= 0 && static_cast<std::size_t>(a) < cells && static_cast<std::size_t>(b) < cells)
      pairs[i] = {a, b};
  }

  // Neighbours of every cell, itself included, ascending and once each.
  std::vector<std::vector<std::int32_t>> neighbours(cells);
  for (std::size_t c = 0; c < cells; ++c) neighbours[c].push_back(static_cast<std::int32_t>(c));
  for (const auto& [a, b] : pairs) {
    if (a < 0) continue;
    neighbours[static_cast<std::size_t>(a)].push_back(b);
    neighbours[static_cast<std::size_t>(b)].push_back(a);
  }
  m_rowStarts.assign(cells + 1, 0);
  m_slotCells.clear();
  for (std::size_t c = 0; c < cells; ++c) {
    std::vector<std::int32_t>& n = neighbours[c];
    std::sort(n.begin(), n.end());
    n.erase(std::unique(n.begin(), n.end()), n.end());
    m_rowStarts[c] = static_cast<std::uint32_t>(m_slotCells.size());
    m_slotCells.insert(m_slotCells.end(), n.begin(), n.end());
  }
  m_rowStarts[cells] = static_cast<std::uint32_t>(m_slotCells.size());

  const auto slotOf = [&](std::int32_t row, std::int32_t cell) {
    const auto r = static_cast<std::size_t>(row);
    const auto begin = m_slotCells.begin() + m_rowStarts[r], end = m_slotCells.begin() + m_rowStarts[r + 1];
    return static_cast<std::uint32_t>(std::lower_bound(begin, end, cell) - m_slotCells.begin());
  };
  m_entries.assign(list.size(), Entry{});
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto [a, b] = pairs[i];
    if (a >= 0) m_entries[i] = Entry{slotOf(a, a), slotOf(a, b), slotOf(b, b), slotOf(b, a)};
  }
  // Cell order: entries by their lower, then their higher cell; entries
  // without two cells keep their places relative to each other at the end.
  m_order.resize(list.size());
  std::vector<std::pair<std::int64_t, std::int64_t>> keys(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    m_order[i] = static_cast<std::uint32_t>(i);
    const auto [a, b] = pairs[i];
    keys[i] = a >= 0 ? std::pair<std::int64_t, std::int64_t>{std::min(a, b), std::max(a, b)}
                     : std::pair<std::int64_t, std::int64_t>{static_cast<std::int64_t>(cells), 0};
  }
  std::stable_sort(m_order.begin(), m_order.end(),
                   [&keys](std::uint32_t x, std::uint32_t y) { return keys[x] < keys[y]; });

  // Positions: the cells' own slots in cell order, then the neighbour slots
  // as the pass in cell order first adds to them (or every slot in its
  // cell's row); the entries hold positions from here on.
  m_inWriteOrder = m_writeOrder.value_or(static_cast<std::int64_t>(m_equations) * m_width >= kWriteOrderSlotSize);
  constexpr std::uint32_t unset = ~std::uint32_t{0};
  m_positions.assign(m_slotCells.size(), unset);
  std::uint32_t next = 0;
  if (!m_inWriteOrder) {
    std::iota(m_positions.begin(), m_positions.end(), 0u);
  } else {
    for (std::size_t c = 0; c < cells; ++c) {
      const auto cell = static_cast<std::int32_t>(c);
      m_positions[slotOf(cell, cell)] = next++;
    }
    const auto place = [&](std::uint32_t s) {
      if (m_positions[s] == unset) m_positions[s] = next++;
    };
    for (const std::uint32_t i : m_order)
      if (pairs[i].first >= 0) {
        place(m_entries[i].firstOther);
        place(m_entries[i].secondOther);
      }
    for (std::size_t s = 0; s < m_positions.size(); ++s) place(static_cast<std::uint32_t>(s));
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    Entry& e = m_entries[i];
    if (pairs[i].first >= 0)
      e = Entry{m_positions[e.firstSelf], m_positions[e.firstOther], m_positions[e.secondSelf],
                m_positions[e.secondOther]};
  }
  m_sums.assign(m_slotCells.size() * static_cast<std::size_t>(m_equations) * static_cast<std::size_t>(m_width), 0.0);
  ++m_pattern;
  m_deferred.pending = false;
}

CellRowSums& FluxRowAccumulator::deferred(std::size_t stride, std::span<const std::int32_t> rowMap) {
  m_equationOfRow.assign(stride, -1);
  for (std::size_t r = 0; r < static_cast<std::size_t>(m_equations) && r < rowMap.size(); ++r)
    if (rowMap[r] >= 0 && static_cast<std::size_t>(rowMap[r]) < stride)
      m_equationOfRow[static_cast<std::size_t>(rowMap[r])] = static_cast<std::int32_t>(r);
  m_deferred = CellRowSums{m_rowStarts, m_slotCells, m_sums, m_equations, m_width, m_equationOfRow, m_pattern, true,
                           m_inWriteOrder ? std::span<const std::uint32_t>(m_positions) : std::span<const std::uint32_t>()};
  return m_deferred;
}

void FluxRowAccumulator::dropPending() {
  if (!m_deferred.pending) return;
  std::fill(m_sums.begin(), m_sums.end(), 0.0);
  m_deferred.pending = false;
}

void FluxRowAccumulator::mergeInto(std::span<tanglo::ADScalar> residual, std::size_t stride,
                                   std::span<const std::int32_t> rowMap, std::span<const std::uint64_t> firstVariable,
                                   std::span<const std::uint64_t> counts) {
  if (m_rowStarts.empty()) return;
  const auto rows = static_cast<std::size_t>(m_equations), w = static_cast<std::size_t>(m_width);
  const std::size_t cells = m_rowStarts.size() - 1;
  KOVA_CHECK((rowMap.size() >= rows && firstVariable.size() >= cells && counts.size() >= cells &&
              residual.size() >= cells * stride));
  // f(v, x) for the sum x of row r by every variable v of slots [s0, s1),
  // in slot order; false as soon as f returns false.
  const auto visitSums = [&](std::uint32_t s0, std::uint32_t s1, std::size_t r, auto&& f) {
    for (std::uint32_t s = s0; s < s1; ++s) {
      const auto n = static_cast<std::size_t>(m_slotCells[s]);
      const std::uint64_t first = firstVariable[n];
      const std::size_t count = std::min(static_cast<std::size_t>(counts[n]), w);
      const double* x = slotSums(s) + r * w;
      for (std::size_t j = 0; j < count; ++j)
        if (!f(first + j, x[j])) return false;
    }
    return true;
  };
  // g = the sums of row r over slots [s0, s1); false when the slots'
  // variables do not ascend (the gradient would not be sorted).
  const auto gather = [&](tanglo::DerivativeVector& g, std::uint32_t s0, std::uint32_t s1, std::size_t r) {
    g.clear();
    return visitSums(s0, s1, r, [&g](std::uint64_t v, double x) {
      const std::uint64_t block = v >> 2;
      if (g.p_eos == g.p_bob || (g.p_eos - 1)->block < block) {
        tanglo::DerivativeEntry& e = g.append();
        e.block = block;
        e.slots.p_data[0] = e.slots.p_data[1] = e.slots.p_data[2] = e.slots.p_data[3] = 0.0;
      } else if ((g.p_eos - 1)->block > block) {
        return false;
      }
      (g.p_eos - 1)->slots.p_data[v & 3] += x;
      return true;
    });
  };
  // target + the sums of row r over slots [s0, s1) in one pass: the merged
  // gradient is written into the scratch row, then copied to the target (the
  // target is read while it is written). Each block holds what gather and the merge-add give: a
  // block of sums alone, or the sums plus the target's block. False, with
  // the target untouched, when the slots' variables do not ascend.
  const auto mergeRow = [&](tanglo::ADScalar& target, std::uint32_t s0, std::uint32_t s1, std::size_t r) {
    tanglo::DerivativeVector& out = m_row.gradient();
    const tanglo::DerivativeVector& own = target.gradient();
    std::size_t bound = own.size();
    for (std::uint32_t s = s0; s < s1; ++s)
      bound += std::min(static_cast<std::size_t>(counts[static_cast<std::size_t>(m_slotCells[s])]), w) / 4 + 2;
    out.clear_and_reserve(bound);
    const tanglo::DerivativeEntry* t = own.p_bob;
    const tanglo::DerivativeEntry* const tEnd = own.p_eos;
    tanglo::DerivativeEntry* o = out.p_bob;        // the next output entry
    tanglo::DerivativeEntry* summed = nullptr;    // the block the sums go to
    // Opens the output block `block`: the target's entries below it first,
    // then the block as 0 + the target's slots (0 where it has none). The
    // sums are added to it one by one, each as 0 + x: the bits of the
    // separate gather and merge-add, with no stored block read back whole.
    const auto open = [&](std::uint64_t block) {
      while (t != tEnd && t->block < block) *o++ = *t++;
      summed = o++;
      summed->block = block;
      if (t != tEnd && t->block == block) {
        for (int k = 0; k < 4; ++k) summed->slots.p_data[k] = t->slots.p_data[k] + 0.0;
        ++t;
      } else {
        for (int k = 0; k < 4; ++k) summed->slots.p_data[k] = 0.0;
      }
    };
    const bool ascending = visitSums(s0, s1, r, [&](std::uint64_t v, double x) {
      const std::uint64_t block = v >> 2;
      if (summed == nullptr || summed->block < block)
        open(block);
      else if (summed->block > block)
        return false;
      double& d = summed->slots.p_data[v & 3];
      d = (0.0 + x) + d;
      return true;
    });
    if (!ascending) return false;
    while (t != tEnd) *o++ = *t++;
    out.p_eos = o;
    tanglo::DerivativeVector& kept = target.gradient();
    const std::size_t n = out.size();
    kept.resize_discard(n);
    std::copy_n(out.p_bob, n, kept.p_bob);
    target.setValue(target.value() + m_row.value());
    return true;
  };
  for (std::size_t c = 0; c < cells; ++c) {
    const std::uint32_t s0 = m_rowStarts[c], s1 = m_rowStarts[c + 1];
    // The rows' gradients lie scattered on the heap: ask for a later cell's.
    if (c + 2 < cells)
      for (std::size_t r = 0; r < rows; ++r)
        __builtin_prefetch(residual[(c + 2) * stride + static_cast<std::size_t>(rowMap[r])].gradient().data());
    for (std::size_t r = 0; r < rows; ++r) {
      tanglo::ADScalar& target = residual[c * stride + static_cast<std::size_t>(rowMap[r])];
      if (m_onePassMerge ? mergeRow(target, s0, s1, r) : gather(m_row.gradient(), s0, s1, r)) {
        if (!m_onePassMerge) target += m_row;
        continue;
      }
      // Variables out of cell order: one merge per slot.
      for (std::uint32_t s = s0; s < s1; ++s) {
        gather(m_row.gradient(), s, s + 1, r);
        target += m_row;
      }
    }
    // The cell's sums are handed over: zero them for the next assembly while
    // they are at hand.
    if (!m_inWriteOrder)
      std::fill(slot(s0), slot(s1), 0.0);
    else
      for (std::uint32_t s = s0; s < s1; ++s) std::fill_n(slotSums(s), rows * w, 0.0);
  }
  m_deferred.pending = false;
}

}  // namespace kova
