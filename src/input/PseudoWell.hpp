#pragma once
// A pseudo-well cell appended to the grid (PWELLS): a cylinder of the given
// diameter and length joined to its host cell by a fixed transmissibility.
#include <cstdint>

namespace kova {

struct PseudoWell {
  double diameter = 0.0;   // [m]
  double length = 0.0;     // [m]
  std::int32_t cell = 0;   // host cell, full-grid number, 0-based
  double coupling = 0.0;   // transmissibility between the pseudo-well cell and its host
};

}  // namespace kova
