#pragma once
// The deck of the optimization-problem and gradient tests: well-target
// controls over two control steps (5 and 7 days).
#include <cstdint>
#include <string>

#include "common/Logger.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/DeadOilTestFluid.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "support/RunStateReset.hpp"

namespace kova::test {

// Two regions; P1 and P2 (group PG) produce on oil-rate targets, P2's target
// is 0 in the second region, I1 (group IG) injects water; P3 is shut-in by a
// closed perforation.
inline const std::string kProductionControlDeck = std::string(R"(MODEL
NATURAL DEADOIL ISOTHERMAL /
DIMENS
4 1 1 /
DX
10 12 14 16 /
DY
10 /
DZ
5 /
PERMX
100 /
PERMY
100 /
PERMZ
10 /
PORO
0.2 /
DEPTH
4*1000 /
)") + deadOilFluid("150") + R"(WELSPECS
I1 IG 1 1 1000 /
P1 PG 2 1 1000 /
P2 PG 3 1 1000 /
P3 PG 4 1 1000 /
/
COMPDAT
I1 1 1 1 1 OPEN /
P1 2 1 1 1 OPEN /
P2 3 1 1 1 OPEN /
P3 4 1 1 1 SHUT /
/
WELLSTRE
I1 1 0 /
/
WCONINJE
I1 WATER OPEN RATE 30 * 300 /
/
WCONPROD
P1 OPEN ORAT 10 * * * * 50 /
P2 OPEN ORAT 12 * * * * 50 /
P3 OPEN ORAT 14 * * * * 50 /
/
TSTEP
5 /
COMPDAT
P1 2 1 1 1 OPEN /
P2 3 1 1 1 OPEN /
/
WCONPROD
P1 OPEN ORAT 11 * * * * 50 /
P2 OPEN ORAT 0 * * * * 50 /
/
TSTEP
7 /
END
)";


// Fresh run state and settings, the logger quiet, the deck read and set up.
inline void loadProductionControlDeck() {
  resetRunState();
  OptimizationSettings::instance().reset();
  SimulationData& d = SimulationData::instance();
  Logger::instance().setConsoleVerbosity(0);
  Logger::instance().setFileVerbosity(0);
  Keywords reader(Keywords::DeckText{kProductionControlDeck, "deck.txt"}, d);
  reader.parse();
  ModelAssembly(d).setup();
}

// One OPTPARS entry of production optimization over every control step.
inline void addControlEntry(std::int32_t kind, const std::string& well, double lower, double upper) {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.optimizationType = 1;
  s.controlTypes.push_back(kind);
  s.controlWells.push_back(well);
  s.controlFirstIndex.push_back(-1);
  s.controlLastIndex.push_back(-1);
  s.controlLowerBounds.push_back(lower);
  s.controlUpperBounds.push_back(upper);
  s.controlFirstSteps.push_back(0);
  s.controlLastSteps.push_back(kLastControlStep);
}

}  // namespace kova::test
