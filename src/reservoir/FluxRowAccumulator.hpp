#pragma once
// Dense sums of the connection-flux derivatives of every cell's residual rows.
//
// Adding each connection's flux to the AD residual rows of its two cells
// merges sparse gradients that grow with every connection of the cell. Here
// the derivative parts of the fluxes in the dense two-cell form are summed
// instead into fixed slots: per cell one slot for the cell itself and one per
// neighbour (cells ascending), each holding rows x width derivatives. The
// slots follow the connection list, built once per list; the sums are
// handed to the residual rows in one merge per row, which leaves them zero
// for the next assembly.
//
// Slots of at least 3 x 3 sums lie in memory in write order: the cells' own
// slots first, in cell order (every connection adds to two of them: kept
// compact, they stay in cache), then the neighbour slots in the order the
// pass in cell order first writes them, so that the pass writes them one
// after the other instead of a cell's slots far ahead of the cells it
// visits. A slot's position is held apart (CellRowSums::positions). The
// reader of the rows then takes a cell's slots from several places: for
// smaller slots that costs more than the pass gains, and they lie cell by
// cell.
//
//   rows.build(connections, list, numCells, equations, width);  // once per list, all sums zero
//   rows.add(entry, flux, first, second, countA, countB);      // per connection
//   rows.mergeInto(residual, stride, rowMap, firstVariable, counts);
//
// Values do not pass through here: the caller adds them to the residual rows
// itself.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/CellRowSums.hpp"
#include "input/InputConnection.hpp"
#include "tanglo/ADScalar.hpp"
#include "tanglo/LocalScalar.hpp"

namespace kova {

struct OwnedConnection;

class FluxRowAccumulator {
 public:
  // The slot pattern of the two-cell connections of list (entries whose
  // connection has fewer than two cells or two equal cells get none): cells
  // 0 .. numCells-1, `equations` rows per cell, up to `width` unknowns per cell.
  void build(std::span<const InputConnection> connections, std::span<const OwnedConnection> list,
             std::int32_t numCells, std::int32_t equations, std::int32_t width);

  // Adds flux row r's derivatives (slots 0 .. N/2 by the first cell's
  // variables, N/2 .. N by the second's) of list entry `entry` to the first
  // cell's rows (addToFirst) and subtracts them from the second's.
  // firstCount, secondCount: the variable counts of the two cells.
  template <int N>
  void add(std::size_t entry, std::span<const tanglo::LocalScalar<N>> flux, bool addToFirst, bool subtractFromSecond,
           std::uint64_t firstCount, std::uint64_t secondCount) {
    const Entry& e = m_entries[entry];
    const std::size_t rows = static_cast<std::size_t>(m_equations), w = static_cast<std::size_t>(m_width);
    const std::size_t na = std::min(static_cast<std::size_t>(firstCount), w);
    const std::size_t nb = std::min(static_cast<std::size_t>(secondCount), w);
    constexpr std::size_t half = static_cast<std::size_t>(N / 2);
    // Slots as wide as the form's half: every loop takes the form's size,
    // known here, so the compiler unrolls them. Each slot entry by a
    // variable of its cell still takes its one addition (the same bits); the
    // entries past a narrower cell's variables take the form's zeros there
    // and are never read: the readers take j < the cell's count and zero
    // whole slots.
    if (w == half) {
      if (addToFirst) addHalves<half, true>(slot(e.firstSelf), slot(e.firstOther), flux, rows, 0, half);
      if (subtractFromSecond) addHalves<half, false>(slot(e.secondSelf), slot(e.secondOther), flux, rows, half, 0);
      return;
    }
    if (addToFirst) {
      double* self = slot(e.firstSelf);
      double* other = slot(e.firstOther);
      for (std::size_t r = 0; r < rows; ++r) {
        const double* d = flux[r].d.data();
        for (std::size_t j = 0; j < na; ++j) self[r * w + j] += d[j];
        for (std::size_t j = 0; j < nb; ++j) other[r * w + j] += d[half + j];
      }
    }
    if (subtractFromSecond) {
      double* self = slot(e.secondSelf);
      double* other = slot(e.secondOther);
      for (std::size_t r = 0; r < rows; ++r) {
        const double* d = flux[r].d.data();
        for (std::size_t j = 0; j < nb; ++j) self[r * w + j] -= d[half + j];
        for (std::size_t j = 0; j < na; ++j) other[r * w + j] -= d[j];
      }
    }
  }

  // residual[cell x stride + rowMap[r]] += the sums of row r of the cell, the
  // derivatives by variable firstVariable[n] + j of every slot's cell n,
  // j < counts[n]; the sums are zero afterwards.
  void mergeInto(std::span<tanglo::ADScalar> residual, std::size_t stride, std::span<const std::int32_t> rowMap,
                 std::span<const std::uint64_t> firstVariable, std::span<const std::uint64_t> counts);

  // The sums as they stand, left for the block matrix fill instead of being
  // merged (the view is marked pending): rowMap maps equation r to its row
  // among the stride rows of a cell, as for mergeInto.
  CellRowSums& deferred(std::size_t stride, std::span<const std::int32_t> rowMap);
  // Zeroes sums that were left pending and never read.
  void dropPending();

  // false: mergeInto gathers each row's sums into an AD value and adds it
  // with the AD library's merge, instead of the one-pass merge of the same
  // bits (tests compare the two).
  void setOnePassMerge(bool enabled) { m_onePassMerge = enabled; }

  // Slots in write order (true) or cell by cell (false) from the next
  // build on; unset: by the slot size, as above.
  void setWriteOrder(std::optional<bool> inWriteOrder) { m_writeOrder = inWriteOrder; }
  static constexpr std::int64_t kWriteOrderSlotSize = 9;

  bool empty() const { return m_entries.empty(); }
  // The list entries in cell order (by first, then second cell): the order
  // that keeps the cells a pass reads close together in memory.
  std::span<const std::uint32_t> order() const { return m_order; }

 private:
  // self[r][j] += (or -=, Add false) flux[r].d[own + j], other[r][j] the
  // same with d[far + j], j < W, for the rows of width W.
  template <std::size_t W, bool Add, int N>
  static void addHalves(double* self, double* other, std::span<const tanglo::LocalScalar<N>> flux, std::size_t rows,
                        std::size_t own, std::size_t far) {
    for (std::size_t r = 0; r < rows; ++r) {
      const double* d = flux[r].d.data();
      double* s = self + r * W;
      double* o = other + r * W;
      for (std::size_t j = 0; j < W; ++j) {
        if constexpr (Add)
          s[j] += d[own + j];
        else
          s[j] -= d[own + j];
      }
      for (std::size_t j = 0; j < W; ++j) {
        if constexpr (Add)
          o[j] += d[far + j];
        else
          o[j] -= d[far + j];
      }
    }
  }

  // The positions of the four slots a list entry adds to.
  struct Entry {
    std::uint32_t firstSelf = 0, firstOther = 0, secondSelf = 0, secondOther = 0;
  };
  // The sums at position p.
  double* slot(std::uint32_t p) {
    return m_sums.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(m_equations) *
                               static_cast<std::size_t>(m_width);
  }
  // The sums of slot s.
  double* slotSums(std::uint32_t s) { return slot(m_positions[s]); }

  std::int32_t m_equations = 0;
  std::int32_t m_width = 0;
  std::vector<std::uint32_t> m_rowStarts;  // per cell its first slot; numCells + 1 entries
  std::vector<std::int32_t> m_slotCells;   // the cell of every slot
  std::vector<std::uint32_t> m_positions;  // the position of every slot among the sums
  std::vector<Entry> m_entries;            // per list entry its four slots
  std::vector<std::uint32_t> m_order;      // list entries in cell order
  std::vector<double> m_sums;              // slots x equations x width
  tanglo::ADScalar m_row;                  // one row's sums, handed to the residual
  CellRowSums m_deferred;                  // the view handed out by deferred()
  std::vector<std::int32_t> m_equationOfRow;
  std::uint64_t m_pattern = 0;             // counts the builds
  bool m_onePassMerge = true;
  std::optional<bool> m_writeOrder;
  bool m_inWriteOrder = false;  // the layout of the last build
};

}  // namespace kova
