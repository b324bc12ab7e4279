#pragma once
// What the trust-region update control hands the formulation for one cell:
// the phase whose saturation it controls, that saturation's pivot (the
// inflection of the fractional flow) and the inflection-point triples the flux
// assembly collected for the cell (non-positive entries are unused).
#include <array>
#include <cstdint>
#include <vector>

namespace kova {

struct TrustRegionCellData {
  std::int32_t phase = 0;
  double pivot = 0.0;
  std::vector<std::array<double, 3>> points;
};

}  // namespace kova
