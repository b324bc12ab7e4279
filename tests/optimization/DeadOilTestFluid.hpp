#pragma once
// The dead-oil fluid, rock-fluid and initial-state keywords the optimization
// test decks share: surface densities, a straight-line water-oil table from
// connate water 0.2, water properties at 100 bar, an oil formation volume
// factor falling from 1.01 at 50 bar to 1.0 at `pvdoTop` bar (viscosity 2),
// and an initial state of 100 bar at connate water; and the three-cell
// grid of the replay and adjoint tests: unequal, anisotropic cells along X
// at unequal depths, with rock compressibility.
#include <string>

namespace kova::test {

inline const std::string kDeadOilThreeCellGrid = R"(MODEL
NATURAL DEADOIL ISOTHERMAL /
DIMENS
3 1 1 /
DX
100 120 140 /
DY
60 72 54 /
DZ
8 11 9.5 /
PERMX
210 150 320 /
PERMY
95 60 140 /
PERMZ
12 27 18 /
PORO
0.21 0.18 0.25 /
DEPTH
1004 1005.5 1004.75 /
ROCK
150 2e-5 /
)";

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
