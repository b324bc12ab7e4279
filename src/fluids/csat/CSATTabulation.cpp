/*
 * Builds the evenly spaced pressure and temperature grids of the tabulations and finds the cell of
 * a value on them. Both public searches share one routine and differ only in whether the last node
 * counts as inside.
 */
#include "fluids/csat/CSATTabulation.hpp"

#include <cmath>

#include "common/Logger.hpp"

namespace kova {

namespace {

std::vector<double> uniformGrid(std::int32_t n, double first, double last) {
  // A negative n gives an empty grid and n = 1 keeps just the first value, so the division by n -
  // 1 below runs only from two nodes on.
  std::vector<double> grid(static_cast<std::size_t>(std::max(n, 0)), first);
  for (std::int32_t i = 1; i < n; ++i)
    grid[static_cast<std::size_t>(i)] = first + i * (last - first) / (n - 1);
  return grid;
}

std::int32_t search(std::span<const double> grid, std::int32_t last, double x, std::int32_t& cell, bool halfOpen) {
  if (last <= 1) {
    cell = 0;
    return 0;
  }
  const double x0 = grid[0];
  const double xl = grid[static_cast<std::size_t>(last)];
  const bool inside = halfOpen ? (x >= x0 && x < xl) : (x >= x0 && x <= xl);
  if (!inside) {
    Logger::instance().channel(3) << "Regular search failure " << "X = " << x << " X_min = " << x0
                                  << " X_max = " << xl << "\n";
    return -1;
  }
  // The width of the first cell stands for all, so the grid must be uniform: on 100, 200, 300, 400
  // an x of 250 gives floor(1.5) = 1, while x = 400 gives 3 and is clamped to 2.
  const auto c = static_cast<std::int32_t>(std::floor((x - x0) / (grid[1] - x0)));
  // Rounding may put x_last (or a value just below it) one cell too far.
  cell = std::min(std::max(c, 0), last - 1);
  return 0;
}

}  // namespace

std::int32_t regularSearch(std::span<const double> grid, std::int32_t last, double x, std::int32_t& cell) {
  return search(grid, last, x, cell, false);
}

std::int32_t regularSearchHalfOpen(std::span<const double> grid, std::int32_t last, double x, std::int32_t& cell) {
  return search(grid, last, x, cell, true);
}

CSATTabulation::CSATTabulation(std::int32_t nc, std::int32_t np, const CSATSettings& settings)
    : m_nc(nc),
      m_np(np),
      m_nPressures(settings.nPressures),
      m_nTemperatures(settings.nTemperatures),
      m_lastPressure(settings.nPressures - 1),
      m_lastTemperature(settings.nTemperatures - 1),
      m_pressures(uniformGrid(settings.nPressures, settings.pMin, settings.pMax)),
      m_temperatures(uniformGrid(settings.nTemperatures, settings.tMin, settings.tMax)),
      m_interpolateT(settings.nTemperatures > 1) {}

CSATTabulation::~CSATTabulation() = default;

}  // namespace kova
