#pragma once
// Cache requests ahead of the passes that walk the cells' property rows.
//
// A cell's row is some forty cache lines of AD values, and every gradient is a
// heap buffer of its own. The passes between two rows touch enough else (fluid
// tables, the residual rows) that the hardware does not stream the rows, so a
// pass that is not ahead of them waits on a miss per property. The property
// and cell-term passes ask for the row two cells ahead and for the gradients
// of the next cell (whose bounds the first request brought in).
#include <cstddef>
#include <cstdint>
#include <span>

#include "tanglo/ADScalar.hpp"

namespace kova {

// Asks for the lines of the AD values of a row (values and gradient bounds).
inline void prefetchRowValues(std::span<const tanglo::ADScalar> row) {
  constexpr std::uintptr_t kLine = 64;
  const auto begin = reinterpret_cast<std::uintptr_t>(row.data());
  const std::uintptr_t end = begin + row.size_bytes();
  for (std::uintptr_t at = begin & ~(kLine - 1); at < end; at += kLine)
    __builtin_prefetch(reinterpret_cast<const void*>(at));
}

// Asks, for writing, for the first line of every gradient the row holds.
// Constants are skipped: most never take a gradient, and a request for an
// empty or absent buffer only fills the queue of outstanding misses.
inline void prefetchRowGradients(std::span<const tanglo::ADScalar> row) {
  for (const tanglo::ADScalar& x : row)
    if (!x.isConstant()) __builtin_prefetch(x.gradient().data(), 1);
}

}  // namespace kova
