#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "input/InputRegionData.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "wells/StdWell.hpp"

namespace kova {
namespace {

// Records, when destroyed, what the simulation data still held at that moment.
// Never destroyed, so probes destroyed at process exit can still write to it.
std::vector<std::string>& destructionLog() {
  static auto* log = new std::vector<std::string>;
  return *log;
}

std::string heldNow() {
  const SimulationData& d = SimulationData::instance();
  return " wells=" + std::to_string(d.wells.size()) + " regions=" + std::to_string(d.inputRegions.size());
}

class ProbeWell : public StdWell {
 public:
  explicit ProbeWell(const std::string& name) : StdWell(name, -1, {}, {}, {}, {}) {}
  ~ProbeWell() override {
    destructionLog().push_back("well " + name + heldNow());
    std::fprintf(stderr, "destroyed well %s\n", name.c_str());
  }
};

class ProbeMechanics : public MechanicsEquations {
 public:
  ProbeMechanics() : MechanicsEquations(nullptr) {}
  ~ProbeMechanics() override {
    destructionLog().push_back("mechanics" + heldNow());
    std::fprintf(stderr, "destroyed mechanics\n");
  }
};

class SimulationDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::instance().resetForTests();
    SimulationData::resetForTests();
    SimulationClock::instance().reset();
    destructionLog().clear();
  }
  void TearDown() override {
    SimulationData::resetForTests();
    SimulationClock::instance().reset();
    Logger::instance().resetForTests();
  }
};

TEST_F(SimulationDataTest, FirstUseBuildsEveryBlockWithItsDefaults) {
  const SimulationData& d = SimulationData::instance();
  EXPECT_EQ(d.currentRegion, 0);
  EXPECT_EQ(d.savedRegion, 0);
  EXPECT_FALSE(d.withGeomechanics);
  EXPECT_FALSE(d.sequentialGeomechanics);
  EXPECT_TRUE(d.sequentialBlockKinds.empty());
  EXPECT_FALSE(d.activeCellsChanged);
  EXPECT_FALSE(d.wellsChanged);
  EXPECT_TRUE(d.activeCells.empty());
  EXPECT_TRUE(d.wells.empty());
  EXPECT_TRUE(d.inputRegions.empty());
  EXPECT_EQ(d.geomechanicalModel, nullptr);
  EXPECT_EQ(d.mechanicsEquations, nullptr);
  EXPECT_TRUE(d.executableFolder.empty());
  EXPECT_TRUE(d.logFolder.empty());
  // Blocks at their own defaults.
  EXPECT_EQ(d.solverControl.nonlinear.maxNewtonIterations, 12);
  EXPECT_TRUE(d.wellModel.wellRateUseSTC);
  EXPECT_DOUBLE_EQ(d.geomechanicsInput.gmMaxNewtonIterations, 25);
  EXPECT_EQ(d.fluid.nc, FluidData().nc);
  EXPECT_EQ(d.grid.nb, GridData().nb);
}

TEST_F(SimulationDataTest, SecondCallReturnsTheSameObjectUnchanged) {
  SimulationData& first = SimulationData::instance();
  first.savedRegion = 3;
  first.withGeomechanics = true;
  first.sequentialGeomechanics = true;
  SimulationData& second = SimulationData::instance();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.savedRegion, 3);
  EXPECT_TRUE(second.withGeomechanics);
  EXPECT_TRUE(second.sequentialGeomechanics);
}

TEST_F(SimulationDataTest, ResetForTestsRestoresDefaultsAndPhaseIndices) {
  SimulationData& d = SimulationData::instance();
  d.inputRegions.push_back(std::make_unique<InputRegionData>());
  d.currentRegion = 0;
  d.savedRegion = 4;
  d.solverControl.nonlinear.maxNewtonIterations = 99;
  d.wellModel.wellSpecs["P1"];
  d.activeCells = {0, 2};
  d.sequentialBlockKinds = {SeqFlow, SeqGeomechanics};
  d.logFolder = "logs/";
  d.wells.push_back(std::make_unique<StdWell>("P1", -1, std::vector<int32_t>{}, std::vector<double>{},
                                              std::vector<tanglo::ADScalar>{}, std::vector<WellControl>{}));
  gasPhaseIndex = 2;
  oilPhaseIndex = 1;
  waterPhaseIndex = 0;
  d.phases = currentPhaseIndices();

  SimulationData::resetForTests();
  EXPECT_EQ(&d, &SimulationData::instance());
  EXPECT_TRUE(d.inputRegions.empty());
  EXPECT_TRUE(d.wells.empty());
  EXPECT_EQ(d.savedRegion, 0);
  EXPECT_EQ(d.solverControl.nonlinear.maxNewtonIterations, 12);
  EXPECT_TRUE(d.wellModel.wellSpecs.empty());
  EXPECT_TRUE(d.activeCells.empty());
  EXPECT_TRUE(d.sequentialBlockKinds.empty());
  EXPECT_TRUE(d.logFolder.empty());
  EXPECT_EQ(gasPhaseIndex, -1);
  EXPECT_EQ(oilPhaseIndex, -1);
  EXPECT_EQ(waterPhaseIndex, -1);
  EXPECT_EQ(d.phases.gas, -1);
  EXPECT_EQ(d.phases.oil, -1);
  EXPECT_EQ(d.phases.water, -1);
}

TEST_F(SimulationDataTest, CurrentInputRegionFollowsTheIndex) {
  SimulationData& d = SimulationData::instance();
  for (int i = 0; i < 3; ++i) {
    d.inputRegions.push_back(std::make_unique<InputRegionData>());
    d.inputRegions.back()->solverControl.segment.duration = 10.0 * (i + 1);
  }
  EXPECT_DOUBLE_EQ(d.currentInputRegion().solverControl.segment.duration, 10.0);
  d.currentRegion = 2;
  EXPECT_EQ(&d.currentInputRegion(), d.inputRegions[2].get());
  EXPECT_DOUBLE_EQ(d.currentInputRegion().solverControl.segment.duration, 30.0);
}

TEST_F(SimulationDataTest, SaveRegionIndexRecordsTheClockAndTheRegion) {
  SimulationData& d = SimulationData::instance();
  SimulationClock::instance().reportIndex = 7;
  SimulationClock::instance().regionTime = 45.5;
  d.currentRegion = 2;
  ReportPosition record;
  d.saveRegionIndex(record, SimulationClock::instance());
  EXPECT_EQ(record.reportIndex, 7);
  EXPECT_DOUBLE_EQ(record.regionTime, 45.5);
  EXPECT_EQ(d.savedRegion, 2);
}

TEST_F(SimulationDataTest, ReleaseDestroysMechanicsThenWellsThenRegions) {
  SimulationData& d = SimulationData::instance();
  d.inputRegions.push_back(std::make_unique<InputRegionData>());
  d.inputRegions.push_back(std::make_unique<InputRegionData>());
  d.wells.push_back(std::make_unique<ProbeWell>("A"));
  d.wells.push_back(std::make_unique<ProbeWell>("B"));
  d.withGeomechanics = true;
  d.mechanicsEquations = std::make_unique<ProbeMechanics>();

  SimulationData::resetForTests();
  EXPECT_EQ(destructionLog(), (std::vector<std::string>{"mechanics wells=2 regions=2",
                                                        "well A wells=2 regions=2",
                                                        "well B wells=2 regions=2"}));
  EXPECT_EQ(d.mechanicsEquations, nullptr);
}

using SimulationDataDeathTest = SimulationDataTest;

TEST_F(SimulationDataDeathTest, ProcessExitDestroysOwnedObjectsInOrder) {
  EXPECT_EXIT(
      {
        SimulationData& d = SimulationData::instance();
        d.inputRegions.push_back(std::make_unique<InputRegionData>());
        d.wells.push_back(std::make_unique<ProbeWell>("P1"));
        d.wells.push_back(std::make_unique<ProbeWell>("P2"));
        d.withGeomechanics = true;
        d.mechanicsEquations = std::make_unique<ProbeMechanics>();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "destroyed mechanics\ndestroyed well P1\ndestroyed well P2\n");
}

TEST_F(SimulationDataTest, MechanicsEquationsReadTheModelSizes) {
  SimulationData& d = SimulationData::instance();
  d.geomechanicsInput.kind(GeomechanicsInput::dimensionsKind) = {27.0, 8.0};
  d.geomechanicalModel = std::make_shared<GeomechanicalData>(d.geomechanicsInput);
  MechanicsEquations mech(d.geomechanicalModel.get());
  EXPECT_EQ(mech.nodeCount(), 27);
  EXPECT_EQ(mech.cellCount(), 8);

  GeomechanicsInput next;
  next.kind(GeomechanicsInput::dimensionsKind) = {64.0, 27.0};
  d.geomechanicalModel->updateForInputRegion(next);
  mech.refreshFromModel(d.geomechanicalModel.get());
  EXPECT_EQ(mech.nodeCount(), 64);
  EXPECT_EQ(mech.cellCount(), 27);
}

TEST_F(SimulationDataTest, RegionDumpListsItsBlocksInOrder) {
  Logger::instance().setConsoleVerbosity(2);
  InputRegionData region;  // empty reaction block
  testing::internal::CaptureStdout();
  region.print();
  const std::string text = testing::internal::GetCapturedStdout();
  // Grid, fluid, well model, solver control, reactions; no geometry or geomechanics.
  const std::vector<std::string> markers{"nx = ", "isCSAT = ", "wellRateUseSTC = 1\n", "dp_max     = ",
                                         "nElems = "};
  std::size_t last = 0;
  for (const std::string& m : markers) {
    const std::size_t at = text.find(m);
    ASSERT_NE(at, std::string::npos) << m;
    EXPECT_GE(at, last) << m;
    last = at;
  }
  EXPECT_EQ(text.find("DX"), std::string::npos);
}

}  // namespace
}  // namespace kova
