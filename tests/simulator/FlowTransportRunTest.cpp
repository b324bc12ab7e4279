// Forward runs of the flow-transport block on tiny black-oil cases through
// the simulator: the real reservoir block, natural-variable formulation,
// convergence checker and the CSR system with SuperLU.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "fluids/BlackOilFixture.hpp"
#include "input/InputRegionData.hpp"
#include "input/SolverControl.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/MassRecordingBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/TinyGrids.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

using test::MassRecordingBlock;

// The simulator works on process-wide singletons, so the fixture clears them on both sides of a
// test: before, against what an earlier test left, and after, so that this deck does not reach the
// next one. columnCase() must fill SimulationData before run() builds the simulator; run()
// collects the component amounts in totals.
class FlowTransportRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulationData::resetForTests();
    CellPropertyLayout::reset();
    Statistics::instance().clear();
    SimulationClock::instance().reset();
    Logger::instance().setConsoleVerbosity(0);
  }
  void TearDown() override {
    // The simulator goes first, while the singletons its run worked with still hold this case's
    // data.
    simulator.reset();
    SimulationData::resetForTests();
    CellPropertyLayout::reset();
    Statistics::instance().clear();
    SimulationClock::instance().reset();
    resetPhaseIndices();
    Logger::instance().setConsoleVerbosity(1);
  }

  // A 1 x 1 x 3 column of unequal cells, water over oil over gas, so that
  // gravity moves every phase; no wells.
  void columnCase(std::vector<double> steps) {
    SimulationData& d = SimulationData::instance();
    test::OneCellFluid fluid(1);
    d.fluid = fluid.fluid;
    // The phase indices are globals, set here from the fluid's own numbering. They must be in
    // place before currentPhaseIndices() is stored in d.phases, and TearDown resets them.
    gasPhaseIndex = fluid.gas;
    oilPhaseIndex = fluid.oil;
    waterPhaseIndex = fluid.water;
    d.phases = currentPhaseIndices();
    test::TinyGrid g = test::verticalColumn();
    d.grid = g.grid;
    d.grid.depth = g.depth;
    // Oil fills the rest of each cell: 0.25, 0.55 and 0.40 from the first cell to the last.
    d.grid.swat = {0.75, 0.30, 0.25};
    d.grid.sgas = {0.0, 0.15, 0.35};
    d.grid.pressure = {180.0, 181.5, 183.0};
    d.grid.temperature.assign(3, 350.0);
    d.grid.rs.assign(3, 50.0);
    d.grid.rock.setParameters(150.0, 2e-5, 300.0, 0.0, 1.0);
    SolverControl& sc = d.solverControl;
    sc.model.formulation = FormulationType::Natural;
    sc.model.fluidType = FluidType::BlackOil;
    sc.linear.linearSolvers = {LinearSolverType::SuperLu};
    sc.nonlinear.eps_RHS = 1e-9;
    sc.segment.timeSteps = steps;
    // The duration is summed from the step list so that the two agree: {1, 3} gives 4 days.
    sc.segment.duration = 0.0;
    for (double s : steps) sc.segment.duration += s;
    sc.tuning.dtMax = 5.0;
    // The region receives a copy of sc, so every setting has to be made before this point; a later
    // change to sc would not reach it.
    d.inputRegions.push_back(std::make_unique<InputRegionData>());
    d.inputRegions.back()->solverControl = sc;
  }
  int run(double firstDt) {
    // The first step takes its length from the clock, so this is set before the run starts.
    SimulationClock::instance().dt = firstDt;
    simulator = std::make_unique<Simulator>(test::processRunObjects(), [this](int) {
      return std::make_unique<MassRecordingBlock>(totals);
    });
    return simulator->run();
  }

  // Declared before the simulator, and so destroyed after it, because the recording blocks write
  // into this vector.
  std::vector<std::vector<double>> totals;
  std::unique_ptr<Simulator> simulator;
};

TEST_F(FlowTransportRunTest, ColumnRunsToItsEndAndConservesEveryComponent) {
  columnCase({1.0, 3.0});
  // SetUp silenced the console; the step and residual lines checked below need the higher
  // verbosity.
  Logger::instance().setConsoleVerbosity(2);
  testing::internal::CaptureStdout();
  const int result = run(0.25);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, 1) << log;
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 4.0);
  ASSERT_GE(totals.size(), 3u);
  // Each state is compared with the initial one, not with its predecessor, so small errors that
  // add up over the steps count too.
  for (std::size_t k = 1; k < totals.size(); ++k)
    for (std::size_t c = 0; c < totals[0].size(); ++c)
      EXPECT_NEAR(totals[k][c], totals[0][c], 1e-7 * totals[0][c]) << "state " << k << " component " << c;
  // The step lines and the Newton residual lines of the log.
  EXPECT_NE(log.find("%% T =     0.250, DT =   0.250"), std::string::npos) << log;
  EXPECT_NE(log.find("# 1, TR(   0, 2) = "), std::string::npos) << log;
  EXPECT_EQ(Statistics::instance().stepsWasted, 0);
}

// The expected values fit min(2, (1 + w) · 10000 / (change + w · 10000)) with the smallest bound
// winning. At weight 0 a change of 8000 gives 1.25, and of 4000, 20000 and 12500 the second
// decides with 0.5. At weight 1, 30000 gives 20000 / 40000 = 0.5.
TEST(ChangeLimitedFactorTest, TargetsBoundTheGrowth) {
  TuningSettings tuning;  // weight 0, every target 10000, growth factor 2
  struct Case {
    const char* name;
    double weight;
    StepChanges changes;
    double expected;
  };
  const Case cases[] = {
      {"pressure change 5000", 0.0, {5000.0, 0.0, 0.0, 0.0}, 2.0},
      {"pressure change 8000", 0.0, {8000.0, 0.0, 0.0, 0.0}, 1.25},
      {"no change sets no bound", 0.0, {0.0, 0.0, 0.0, 0.0}, 2.0},
      {"the tightest of the four", 0.0, {4000.0, 20000.0, 12500.0, 0.0}, 0.5},
      {"weight 1", 1.0, {0.0, 0.0, 30000.0, 0.0}, 0.5},
  };
  for (const Case& c : cases) {
    tuning.changeWeight = c.weight;
    EXPECT_DOUBLE_EQ(changeLimitedFactor(tuning.dtFactor, tuning, c.changes), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kova
