#pragma once
// The three-cell deck of the adjoint tests: a dead-oil waterflood with an
// injector on a rate and a producer on BHP over two control steps.
#include <string>

#include "optimization/DeadOilTestFluid.hpp"

namespace kova::test {

// Three unequal, anisotropic cells along X. I1 injects water into cell 1 on
// a rate (30, then 45 m3/day; BHP limit 300), P1 produces from cell 3 on BHP
// (80, then 70 bar; oil-rate limit 500). Report steps 0.5 and 3 days, then
// 10 days; a tight Newton tolerance. Wells in name order: I1, P1.
inline const std::string kDeck = test::kDeadOilThreeCellGrid + R"(DENSITY
800 1000 1 /
SWOF
0.2 0 1 0
0.5 0.3 0.35 0
0.8 1 0 0 /
PVTW
100 1.0 1e-5 0.5 0 /
PVDO
50 1.01 2.0
250 1.0 2.0 /
PRESSURE
100 /
SWAT
0.2 /
TUNING
0.5 10 * 20 /
NONLINEAR
APPL 1e-10 30 /
LINEAR
SUPERLU /
/
WELSPECS
I1 IG 1 1 1000 /
P1 PG 3 1 1000 /
/
COMPDAT
I1 1 1 1 1 OPEN /
P1 3 1 1 1 OPEN /
/
WELLSTRE
I1 1 0 /
/
WCONINJE
I1 WATER OPEN RATE 30 * 300 /
/
WCONPROD
P1 OPEN BHP 500 * * * * 80 /
/
TSTEP
0.5 3 /
COMPDAT
I1 1 1 1 1 OPEN /
P1 3 1 1 1 OPEN /
/
WCONINJE
I1 WATER OPEN RATE 45 * 300 /
/
WCONPROD
P1 OPEN BHP 500 * * * * 70 /
/
TSTEP
10 /
END
)";

}  // namespace kova::test
