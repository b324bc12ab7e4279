#pragma once
// A three-segment dead-oil deck for the functional and objective tests: a
// water injector I1 (group IG) on a constant rate and two producers P1, P2
// (group PG) on constant oil rates with BHP limits; every segment repeats
// COMPDAT, WCONPROD and WCONINJE, so every well qualifies for controls in
// every control step. Wells in name order: I1, P1, P2.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/DeadOilTestFluid.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "simulator/Simulator.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/RunStateReset.hpp"

namespace kova::test {

inline const std::string kObjectivesDeck = std::string(R"(MODEL
NATURAL DEADOIL ISOTHERMAL /
DIMENS
3 1 1 /
DX
100 120 140 /
DY
50 /
DZ
5 /
PERMX
100 /
PERMY
80 /
PERMZ
10 /
PORO
0.2 /
DEPTH
3*1000 /
)") + deadOilFluid("250") + R"(WELSPECS
I1 IG 1 1 1000 /
P1 PG 2 1 1000 /
P2 PG 3 1 1000 /
/
COMPDAT
I1 1 1 1 1 OPEN /
P1 2 1 1 1 OPEN /
P2 3 1 1 1 OPEN /
/
WELLSTRE
I1 1 0 /
/
WCONINJE
I1 WATER OPEN RATE 30 * 300 /
/
WCONPROD
P1 OPEN ORAT 10 * * * * 50 /
P2 OPEN ORAT 12 * * * * 40 /
/
TSTEP
4 /
COMPDAT
I1 1 1 1 1 OPEN /
P1 2 1 1 1 OPEN /
P2 3 1 1 1 OPEN /
/
WCONINJE
I1 WATER OPEN RATE 30 * 300 /
/
WCONPROD
P1 OPEN ORAT 10 * * * * 50 /
P2 OPEN ORAT 12 * * * * 40 /
/
TSTEP
3 2 /
COMPDAT
I1 1 1 1 1 OPEN /
P1 2 1 1 1 OPEN /
P2 3 1 1 1 OPEN /
/
WCONINJE
I1 WATER OPEN RATE 30 * 300 /
/
WCONPROD
P1 OPEN ORAT 10 * * * * 50 /
P2 OPEN ORAT 12 * * * * 40 /
/
TSTEP
5 /
END
)";

// Reads the deck into the process-wide simulation data with fresh settings
// (production optimization); the logs stay quiet.
class ObjectivesDeckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRunState();
    OptimizationSettings::instance().reset();
    Logger::instance().setConsoleVerbosity(0);
    Logger::instance().setFileVerbosity(0);
    SimulationData& d = SimulationData::instance();
    Keywords reader(Keywords::DeckText{kObjectivesDeck, "objectives.txt"}, d);
    reader.parse();
    ModelAssembly(d).setup();
    OptimizationSettings::instance().optimizationType = 1;
    // Built on the deck's data: its layout gives the run's phase count.
    simulator = std::make_unique<Simulator>(processRunObjects());
  }
  void TearDown() override {
    simulator.reset();
    OptimizationSettings::instance().reset();
    resetRunState();
  }
  // One OPTPARS entry over every control step.
  static void addControl(std::int32_t kind, const std::string& well, double lower, double upper) {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.controlTypes.push_back(kind);
    s.controlWells.push_back(well);
    s.controlFirstIndex.push_back(-1);
    s.controlLastIndex.push_back(-1);
    s.controlLowerBounds.push_back(lower);
    s.controlUpperBounds.push_back(upper);
    s.controlFirstSteps.push_back(0);
    s.controlLastSteps.push_back(kLastControlStep);
  }
  // One OPTCONS constraint as the reader stores it.
  static void addConstraint(const std::string& text, double lower, double upper,
                            std::vector<std::int32_t> steps = {}) {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.constraintNames.push_back(text);
    s.constraintBounds.push_back({lower, upper});
    s.constraintFirstSteps.push_back(0);
    s.constraintSteps.push_back(std::move(steps));
    s.hasConstraints = true;
  }
  std::unique_ptr<Simulator> simulator;
};

}  // namespace kova::test
