/*
 * Exercises the process-wide SimulationData object: its defaults, its single identity, its reset,
 * and how the current region index, the report position and the geomechanical model depend on it.
 * Tests mostly take a reference from instance(), write fields directly and read the effect back,
 * so they share one mutable object with the clock, the logger and the global phase indices. The
 * fixture therefore resets this state around each test. The last test instead prints a stand-alone
 * region and checks the order of its blocks in the captured text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "support/TinyMeshes.hpp"
#include "input/InputRegionData.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"

namespace kova {
namespace {

class SimulationDataTest : public ::testing::Test {
 protected:
  // Resetting before the test as well as after it keeps the result independent of other fixtures
  // in the same binary, some of which leave the clock as it is.
  void SetUp() override {
    Logger::instance().resetForTests();
    SimulationData::resetForTests();
    SimulationClock::instance().reset();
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
  EXPECT_TRUE(d.inputRegions.empty());
  EXPECT_EQ(d.geomechanicalModel, nullptr);
  EXPECT_TRUE(d.executableFolder.empty());
  EXPECT_TRUE(d.logFolder.empty());
  // Blocks at their own defaults.
  EXPECT_EQ(d.solverControl.nonlinear.maxNewtonIterations, 12);
  EXPECT_TRUE(d.wellModel.wellRateUseSTC);
  EXPECT_DOUBLE_EQ(d.geomechanicsInput.gmMaxNewtonIterations, 25);
  // Compared with a freshly built block rather than a literal, so the check still holds if the
  // default itself changes.
  EXPECT_EQ(d.fluid.nc, FluidData().nc);
  EXPECT_EQ(d.grid.nb, GridData().nb);
}

TEST_F(SimulationDataTest, SecondCallReturnsTheSameObjectUnchanged) {
  SimulationData& first = SimulationData::instance();
  first.savedRegion = 3;
  first.withGeomechanics = true;
  first.sequentialGeomechanics = true;
  SimulationData& second = SimulationData::instance();
  // Addresses are compared because equal field values alone could also come from a copy.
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
  // operator[] inserts a default specification under the missing key, which is enough to make the
  // map non-empty.
  d.wellModel.wellSpecs["P1"];
  d.activeCells = {0, 2};
  d.sequentialBlockKinds = {SeqFlow, SeqGeomechanics};
  d.logFolder = "logs/";
  // These three indices live outside the object, so the reset has to restore both them and
  // d.phases. The values 2, 1 and 0 all differ from the expected -1.
  gasPhaseIndex = 2;
  oilPhaseIndex = 1;
  waterPhaseIndex = 0;
  d.phases = currentPhaseIndices();

  SimulationData::resetForTests();
  // The reset works in place: d was bound before it and must still refer to the live object for
  // the checks below.
  EXPECT_EQ(&d, &SimulationData::instance());
  EXPECT_TRUE(d.inputRegions.empty());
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
  // The index is still 0 after the fixture's reset, so the first of the durations 10, 20 and 30 is
  // expected.
  EXPECT_DOUBLE_EQ(d.currentInputRegion().solverControl.segment.duration, 10.0);
  d.currentRegion = 2;
  EXPECT_EQ(&d.currentInputRegion(), d.inputRegions[2].get());
  EXPECT_DOUBLE_EQ(d.currentInputRegion().solverControl.segment.duration, 30.0);
}

TEST_F(SimulationDataTest, SaveRegionIndexRecordsTheClockAndTheRegion) {
  SimulationData& d = SimulationData::instance();
  // Report index 7 and region 2 differ, so swapping the two would fail the checks.
  SimulationClock::instance().reportIndex = 7;
  SimulationClock::instance().regionTime = 45.5;
  d.currentRegion = 2;
  ReportPosition record;
  d.saveRegionIndex(record, SimulationClock::instance());
  EXPECT_EQ(record.reportIndex, 7);
  EXPECT_DOUBLE_EQ(record.regionTime, 45.5);
  EXPECT_EQ(d.savedRegion, 2);
}

TEST_F(SimulationDataTest, MechanicsEquationsReadTheModelSizes) {
  SimulationData& d = SimulationData::instance();
  test::TinyMesh mesh;
  mesh.nx = 2;
  mesh.ny = 2;
  mesh.nz = 2;
  d.geomechanicsInput = mesh.input();
  d.geomechanicalModel = std::make_shared<GeomechanicalData>(d.geomechanicsInput, mesh.flowCellCount());
  MechanicsEquations mech(d.geomechanicalModel.get());
  // Two cells along each axis give three nodes along each: 3 * 3 * 3 = 27 nodes and 2 * 2 * 2 = 8
  // cells.
  EXPECT_EQ(mech.nodeCount(), 27);
  EXPECT_EQ(mech.cellCount(), 8);

  // The mesh is built once: a later region's dimensions do not change it.
  GeomechanicsInput next;
  next.kind(GeomechanicsInput::dimensionsKind) = {64.0, 27.0};
  d.geomechanicalModel->updateForInputRegion(next);
  mech.refreshFromModel(d.geomechanicalModel.get());
  EXPECT_EQ(mech.nodeCount(), 27);
  EXPECT_EQ(mech.cellCount(), 8);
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
    // Each search starts at the beginning of the text, so the order is proved by comparing
    // positions. A missing marker must stop the test first: npos is the largest size_t and would
    // pass the comparison with last.
    const std::size_t at = text.find(m);
    ASSERT_NE(at, std::string::npos) << m;
    EXPECT_GE(at, last) << m;
    last = at;
  }
  EXPECT_EQ(text.find("DX"), std::string::npos);
}

}  // namespace
}  // namespace kova
