#pragma once
// Deck text of the three-cell black-oil reservoir the deck-run tests share,
// in pieces a test puts together with its own wells and schedule:
//
//   kThreeCellGrid     MODEL to DEPTH: three unequal, anisotropic cells
//                      along X at depths 1004, 1005.5 and 1004.75
//   kThreeCellFluids   ROCK, PVTO, PVDG, PVTW, DENSITY (oil 800, water 1000,
//                      gas 1), SWOF (water mobile above 0.2), SGOF
//   kThreeCellState    PRESSURE 180, SWAT 0.3, SGAS 0, RS 50 (undersaturated
//                      oil), TEMP 350
//   threeCellWaterflood(tstep)  SUPERLU, P1 producing from cell 1 on ORAT 150
//                      (BHP limit 100) and I1 injecting water into cell 3 on
//                      RATE 120 (BHP limit 260), then TSTEP `tstep` and END
//
// Components and phases: gas 0, oil 1, water 2.
#include <string>

namespace kova::test {

inline const std::string kThreeCellGrid = R"(MODEL
NATURAL BLACKOIL ISOTHERMAL /
DIMENS
3 1 1 /
DX
100 125 80 /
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
)";

inline const std::string kThreeCellFluids = R"(ROCK
150 2e-5 /
PVTO
20 50 1.10 1.00
60 100 1.20 0.80
60 150 1.18 0.85
60 200 1.16 0.90 /
PVDG
50 0.020 0.012
100 0.010 0.014
150 0.007 0.016
200 0.005 0.018 /
PVTW
100 1.02 4e-5 0.5 0 /
DENSITY
800 1000 1 /
SWOF
0.2 0 0.9 0
0.5 0.15 0.35 0
0.8 0.5 0.05 0
1.0 1.0 0.0 0 /
SGOF
0 0 0.9 0
0.3 0.1 0.4 0
0.6 0.4 0.1 0
0.8 0.9 0 0 /
)";

inline const std::string kThreeCellState = R"(PRESSURE
180 /
SWAT
0.3 /
SGAS
0 /
RS
50 /
TEMP
350 /
)";

// The whole reservoir: grid, fluids and initial state.
inline const std::string kThreeCellReservoir = kThreeCellGrid + kThreeCellFluids + kThreeCellState;

// The reservoir with a producer at one end and a water injector at the other,
// run over the report steps `tstep` (e.g. "2" or "0.5 3 5 7").
inline std::string threeCellWaterflood(const std::string& tstep) {
  return kThreeCellReservoir + R"(LINEAR
SUPERLU /
/
WELSPECS
P1 G 1 1 1000 /
I1 G 3 1 1000 /
/
COMPDAT
P1 1 1 1 1 /
I1 3 1 1 1 /
/
WCONPROD
P1 OPEN ORAT 150 * * * * 100 /
/
WCONINJE
I1 WATER OPEN RATE 120 * 260 /
/
TSTEP
)" + tstep + R"( /
END
)";
}

}  // namespace kova::test
