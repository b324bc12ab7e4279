#pragma once
// Derivative sums of the cells' residual rows held beside the AD rows.
//
// The connection fluxes of a reservoir sum their derivatives per cell and
// neighbour into dense slots. Instead of merging them into the AD rows, the
// assembly may leave them here for the one reader of the rows that needs
// them, the fill of the block matrix, which adds them to the blocks it reads
// from the rows and zeroes them. Whoever else reads the rows' gradients
// needs them merged first.
#include <algorithm>
#include <cstdint>
#include <span>

namespace kova {

struct CellRowSums {
  // Per cell its first slot (cells + 1 entries) and the cell of every slot,
  // ascending within a cell and the cell itself among them.
  std::span<const std::uint32_t> rowStarts;
  std::span<const std::int32_t> slotCells;
  // slots x equations x width: row e of slot s holds the derivatives of
  // equation e of the slot's row cell by variable j of the slot's cell.
  std::span<double> sums;
  std::int32_t equations = 0;
  std::int32_t width = 0;
  // Per row of a cell (values per cell entries): its equation, -1 for rows
  // that take no sums.
  std::span<const std::int32_t> equationOfRow;
  // Changes whenever the slot pattern is built again.
  std::uint64_t pattern = 0;
  // Set while the sums wait for their reader; the reader clears it once the
  // sums are added (and zeroed).
  bool pending = false;
  // Where every slot lies among the sums (the flux pass stores them in the
  // order it first writes them); empty: slot s at position s.
  std::span<const std::uint32_t> positions;

  std::size_t cells() const { return rowStarts.empty() ? 0 : rowStarts.size() - 1; }
  double* row(std::uint32_t slot, std::int32_t equation) const {
    const std::size_t at = positions.empty() ? slot : positions[slot];
    return sums.data() +
           (at * static_cast<std::size_t>(equations) + static_cast<std::size_t>(equation)) * static_cast<std::size_t>(width);
  }
  // Zeroes the sums of slots [s0, s1).
  void zero(std::uint32_t s0, std::uint32_t s1) const {
    const std::size_t size = static_cast<std::size_t>(equations) * static_cast<std::size_t>(width);
    if (positions.empty() && s0 < s1)
      std::fill_n(row(s0, 0), (s1 - s0) * size, 0.0);
    else
      for (std::uint32_t s = s0; s < s1; ++s) std::fill_n(row(s, 0), size, 0.0);
  }
};

}  // namespace kova
