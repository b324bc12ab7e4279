#pragma once
// The dead-oil fluid, rock-fluid and initial-state keywords the optimization
// test decks share: surface densities, a straight-line water-oil table from
// connate water 0.2, water properties at 100 bar, an oil formation volume
// factor falling from 1.01 at 50 bar to 1.0 at `pvdoTop` bar (viscosity 2),
// and an initial state of 100 bar at connate water.
#include <string>

namespace kova::test {

inline std::string deadOilFluid(const std::string& pvdoTop) {
  return R"(DENSITY
800 1000 1 /
SWOF
0.2 0 1 0
0.8 1 0 0 /
PVTW
100 1.0 1e-5 0.5 0 /
PVDO
50 1.01 2.0
)" + pvdoTop + R"( 1.0 2.0 /
PRESSURE
100 /
SWAT
0.2 /
)";
}

}  // namespace kova::test
