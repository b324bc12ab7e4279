// Two simulators in one process, each on run objects of its own (simulation
// data, cell property layout, statistics, clock, output settings and files),
// stepped in turn: each reproduces bit for bit the run it makes alone. The
// decks differ in grid, wells, schedule and phase model (an oil-water dead-oil
// waterflood on 3 x 2 cells, a three-phase black-oil gas injection on three
// cells), and neither gives WELLSTRE, so each injector's stream comes from its
// own deck's phase numbers while the process-wide ones are the other deck's.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/OutputSettings.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "input/Keywords.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "output/OutputFiles.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/RunObjects.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeckRun.hpp"
#include "support/ThreeCellDeck.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Facilities.hpp"
#include "wells/Well.hpp"

namespace kova {
namespace {

// Oil and water (water 0, oil 1): 3 x 2 unequal, anisotropic cells at
// different depths, a water injector in the corner cell (1, 1) and a producer
// on bottom-hole pressure in the opposite one (3, 2); the injection rate goes
// up in the second schedule period.
const std::string kOilWaterDeck = R"(MODEL
NATURAL DEADOIL ISOTHERMAL /
DIMENS
3 2 1 /
DX
40 55 47 40 55 47 /
DY
30 30 30 42 42 42 /
DZ
6 7.5 5 6.5 8 5.5 /
PERMX
150 220 90 310 120 260 /
PERMY
80 60 140 95 70 110 /
PERMZ
15 22 9 18 12 25 /
PORO
0.22 0.19 0.25 0.21 0.18 0.24 /
DEPTH
1500 1501 1502.5 1500.5 1501.5 1503 /
ROCK
200 1e-5 /
DENSITY
800 1000 1 /
SWOF
0.2 0 1 0
0.4 0.07 0.44 0
0.6 0.27 0.11 0
0.8 0.6 0 0
1.0 1.0 0 0 /
PVTW
200 1.0 1e-5 0.5 0 /
PVDO
100 1.02 2.0
300 1.0 2.2 /
PRESSURE
200 /
SWAT
0.25 /
WELSPECS
INJ G 1 1 1500 /
PROD G 3 2 1500 /
/
COMPDAT
INJ 1 1 1 1 OPEN * * 0.2 /
PROD 3 2 1 1 OPEN * * 0.2 /
/
WCONINJE
INJ WATER OPEN RATE 60 * 300 /
/
WCONPROD
PROD OPEN BHP * * * * * 150 /
/
LINEAR
SUPERLU /
/
OUTPUT
ASCII REPORT INTERLEAVED_OW /
TSTEP
3 4 /
WCONINJE
INJ WATER OPEN RATE 90 * 300 /
/
TSTEP
5 /
END
)";

// Gas, oil and water (gas 0, oil 1, water 2): the three-cell reservoir with
// an oil producer in cell 1 and a gas injector in cell 3.
const std::string kGasInjectionDeck = test::kThreeCellReservoir + R"(LINEAR
SUPERLU /
/
OUTPUT
ASCII REPORT INTERLEAVED_GAS /
WELSPECS
P1 G 1 1 1000 /
G1 G 3 1 1000 /
/
COMPDAT
P1 1 1 1 1 /
G1 3 1 1 1 /
/
WCONPROD
P1 OPEN ORAT 100 * * * * 100 /
/
WCONINJE
G1 GAS OPEN RATE 3000 * 260 /
/
TSTEP
1 2 2 /
END
)";

// The state after one accepted step (or the initial one).
struct StepRecord {
  double time = 0.0;
  std::vector<double> pressures;    // per cell
  std::vector<double> saturations;  // per cell, per phase
  std::vector<double> wellRates;    // per well, per perforation, per component
};

// One simulator on objects of its own, built from a deck as the deck-run
// tests build theirs; every accepted step is recorded and its mass balance
// checked.
struct OwnRun {
  SimulationData data;
  CellPropertyLayout layout;
  Statistics statistics;
  SimulationClock clock;
  OutputSettings outputSettings;
  OutputFiles outputFiles;
  std::vector<StepRecord> records;
  std::unique_ptr<Simulator> simulator;

  explicit OwnRun(const std::string& deck) {
    {
      Keywords reader(Keywords::DeckText{deck, "deck.txt"}, data);
      reader.parse();
    }
    ModelAssembly(data).setup();
    data.solverControl.nonlinear.eps_RHS = 1e-10;
    clock.dt = 0.5;
    simulator = std::make_unique<Simulator>(RunObjects{data, layout, statistics, clock, outputSettings, outputFiles});
    simulator->setStepObserver([this, check = test::MassBalanceCheck{}](const Simulator& s, bool initial) mutable {
      check(s, initial);
      records.push_back(record(s));
    });
  }

  static StepRecord record(const Simulator& s) {
    StepRecord r;
    r.time = s.clock().time;
    auto& block = dynamic_cast<FlowTransportBlock&>(*s.blocks().front());
    const CellPropertyLayout& l = s.layout();
    for (std::int32_t cell = 0; cell < block.reservoir().numItems(); ++cell) {
      const CellRow row = block.reservoir().row(cell);
      r.pressures.push_back(row[static_cast<std::size_t>(l.PRES)].value());
      for (std::int32_t p = 0; p < l.numPhases; ++p)
        r.saturations.push_back(row[static_cast<std::size_t>(l.SAT + p)].value());
    }
    for (const auto& well : block.facilities().wells())
      for (const tanglo::ADScalar& q : well->perforationComponentRates) r.wellRates.push_back(q.value());
    return r;
  }

  // The logger is the one object the simulators share: the result files are
  // named after its base name when they are opened.
  void nameOutput() const { Logger::instance().setBaseName(data.solverControl.output.outputPrefix); }
  void start() {
    nameOutput();
    simulator->startRun();
  }
  bool step() {
    nameOutput();
    return simulator->runStep();
  }
  int runAlone() {
    start();
    while (step()) {
    }
    return simulator->finishRun();
  }
};

void expectSameRecords(const std::vector<StepRecord>& alone, const std::vector<StepRecord>& interleaved,
                       const char* which) {
  ASSERT_EQ(interleaved.size(), alone.size()) << which;
  for (std::size_t k = 0; k < alone.size(); ++k) {
    SCOPED_TRACE(std::string(which) + " record " + std::to_string(k));
    EXPECT_EQ(interleaved[k].time, alone[k].time);
    EXPECT_EQ(interleaved[k].pressures, alone[k].pressures);
    EXPECT_EQ(interleaved[k].saturations, alone[k].saturations);
    EXPECT_EQ(interleaved[k].wellRates, alone[k].wellRates);
  }
}

class InterleavedSimulatorsTest : public test::DeckRunTest {
 protected:
  void SetUp() override {
    test::DeckRunTest::SetUp();
    Logger::instance().setConsoleVerbosity(0);
  }
};

TEST_F(InterleavedSimulatorsTest, TwoSimulatorsSteppedInTurnEachReproduceTheirRunAlone) {
  std::vector<StepRecord> oilWaterAlone, gasAlone;
  {
    OwnRun oilWater(kOilWaterDeck);
    ASSERT_EQ(oilWater.runAlone(), 1);
    oilWaterAlone = oilWater.records;
    // Two phases, six cells; water is injected (component 0, rate negative).
    EXPECT_EQ(oilWater.layout.numPhases, 2);
    EXPECT_EQ(oilWater.data.phases.water, 0);
    EXPECT_EQ(oilWater.data.phases.gas, -1);
    EXPECT_DOUBLE_EQ(oilWater.clock.time, 12.0);
    EXPECT_EQ(oilWater.statistics.stepsPerformed + 1, static_cast<int>(oilWaterAlone.size()));
  }
  {
    OwnRun gas(kGasInjectionDeck);
    ASSERT_EQ(gas.runAlone(), 1);
    gasAlone = gas.records;
    EXPECT_EQ(gas.layout.numPhases, 3);
    EXPECT_EQ(gas.data.phases.gas, 0);
    EXPECT_EQ(gas.data.phases.water, 2);
    EXPECT_DOUBLE_EQ(gas.clock.time, 5.0);
    EXPECT_EQ(gas.statistics.stepsPerformed + 1, static_cast<int>(gasAlone.size()));
  }
  ASSERT_GT(oilWaterAlone.size(), 4u);
  ASSERT_GT(gasAlone.size(), 4u);
  EXPECT_EQ(oilWaterAlone.back().pressures.size(), 6u);
  EXPECT_EQ(gasAlone.back().pressures.size(), 3u);
  // The injectors inject their deck's own phase at the rate of the last
  // period, the default stream of their deck's phase numbers (mass rates,
  // injection negative): water (component 0 of two) into cell (1, 1), whose
  // water saturation rises above 0.25, and gas (component 0 of three, gas
  // 0) into cell 3, where the undersaturated oil takes it into solution.
  const std::vector<double>& injector = oilWaterAlone.back().wellRates;
  ASSERT_EQ(injector.size(), 4u);  // INJ, PROD: two components each
  EXPECT_NEAR(injector[0], -90.0 * 1000.0, 1e-3);
  EXPECT_EQ(injector[1], 0.0);
  EXPECT_GT(oilWaterAlone.back().saturations[0], 0.3);
  const std::vector<double>& gasInjector = gasAlone.back().wellRates;
  ASSERT_EQ(gasInjector.size(), 6u);  // G1, P1: three components each
  EXPECT_NEAR(gasInjector[0], -3000.0 * 1.0, 1e-4);
  EXPECT_EQ(gasInjector[1], 0.0);
  EXPECT_EQ(gasInjector[2], 0.0);

  // Both decks read before either runs: the process-wide phase numbers are
  // the gas deck's while the oil-water run steps.
  OwnRun oilWater(kOilWaterDeck);
  OwnRun gas(kGasInjectionDeck);
  EXPECT_EQ(currentPhaseIndices().water, 2);
  oilWater.start();
  gas.start();
  bool oilWaterGoes = true, gasGoes = true;
  while (oilWaterGoes || gasGoes) {
    if (oilWaterGoes) oilWaterGoes = oilWater.step();
    if (gasGoes) gasGoes = gas.step();
  }
  EXPECT_EQ(oilWater.simulator->finishRun(), 1);
  EXPECT_EQ(gas.simulator->finishRun(), 1);
  expectSameRecords(oilWaterAlone, oilWater.records, "oil-water");
  expectSameRecords(gasAlone, gas.records, "gas injection");

  // Nothing of the program's own run state was touched.
  EXPECT_EQ(SimulationClock::instance().time, 0.0);
  EXPECT_EQ(Statistics::instance().stepsPerformed, 0);
  EXPECT_EQ(CellPropertyLayout::instance().numPhases, 0);
  EXPECT_TRUE(SimulationData::instance().inputRegions.empty());
}

}  // namespace
}  // namespace kova
