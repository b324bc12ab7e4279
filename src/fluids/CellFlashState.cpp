/*
 * Builds a state whose zero K-values count as none held, so they are computed before use.
 */
#include "fluids/CellFlashState.hpp"

#include <algorithm>

namespace kova {

// Negative counts become zero before the cast, giving empty arrays.
CellFlashState::CellFlashState(int nc, int np, double value)
    : m_refPressure(-value),
      m_kValues(static_cast<std::size_t>(std::max(nc, 0)) * static_cast<std::size_t>(std::max(np - 1, 0)), 0.0),
      m_bypassComposition(static_cast<std::size_t>(std::max(nc, 0)), 0.0),
      m_spareComposition(static_cast<std::size_t>(std::max(nc, 0)), 0.0) {}

}  // namespace kova
