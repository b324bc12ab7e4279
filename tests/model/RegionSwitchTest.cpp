// Input region switching and splitting: what a region switch takes over, how
// wells change at the switch, active-cell changes with and without the active
// window, and the split of a region at an economic-limit event.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KovaTestPaths.hpp"
#include "common/Logger.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "input/DeckTestSupport.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "support/DistinctGrid.hpp"
#include "support/TinyMeshes.hpp"
#include "wells/Well.hpp"
#include "wells/WellControl.hpp"

namespace kova {
namespace {

// Three segments on a 3x1x1 grid of unequal, anisotropic cells
// (tests/data/deck_well_three_segments*.txt): P1 in cell 1, I1 in cell 3.
// Segment 1 changes P1's control and declares P2 in cell 2; segment 2 shuts
// I1 and deactivates cell 2.
std::string threeSegmentDeck(bool window) {
  return std::string(KOVA_TEST_DATA_DIR) +
         (window ? "/deck_well_three_segments_window.txt" : "/deck_well_three_segments.txt");
}

class RegionSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override { SimulationData::resetForTests(); }
  void TearDown() override {
    SimulationData::resetForTests();
    Logger::instance().resetForTests();
  }
  static SimulationData& data() { return SimulationData::instance(); }

  // Reads the deck and builds the data and the wells as the simulator set-up does.
  void start(const std::string& deckPath) {
    SimulationData& d = data();
    {
      Keywords reader(deckPath.c_str(), d);
      reader.parse();
    }
    ModelAssembly(d).setup();
    d.processGrid();
    wells = ModelAssembly(d).createWells();
    // The simulator gives every well its first control before stepping.
    for (auto& w : wells) w->setControl(w->controls.front(), false);
  }
  Well& well(const std::string& name) {
    for (auto& w : wells)
      if (w->name == name) return *w;
    ADD_FAILURE() << "no well " << name;
    return *wells.front();
  }

  std::vector<std::shared_ptr<Well>> wells;  // the run's wells, as the block running them holds them
};

TEST_F(RegionSwitchTest, ThreeSegmentsWithoutActiveWindow) {
  start(threeSegmentDeck(false));
  SimulationData& d = data();
  ASSERT_EQ(d.inputRegions.size(), 3u);
  ASSERT_EQ(wells.size(), 2u);
  EXPECT_EQ(wells[0]->name, "I1");
  EXPECT_EQ(well("P1").controls.front().kind, ControlBHP);
  EXPECT_EQ(well("P1").controls.front().otherKind, ControlWRAT);
  EXPECT_EQ(well("I1").controls.front().kind, ControlWRAT);

  // Segment 1: P1 keeps its object and takes the new control; P2 joins.
  Well* p1 = &well("P1");
  EXPECT_FALSE(ModelAssembly(d).nextInputRegion(wells));
  EXPECT_EQ(d.currentRegion, 1);
  EXPECT_EQ(&well("P1"), p1);
  ASSERT_EQ(p1->controls.size(), 3u);
  EXPECT_EQ(p1->controls[0].kind, ControlORAT);
  EXPECT_DOUBLE_EQ(p1->controls[0].target.value(), 100.0);
  EXPECT_DOUBLE_EQ(p1->controls[0].bhpLimit.value(), 90.0);
  EXPECT_EQ(p1->currentControl().kind, ControlORAT);
  EXPECT_TRUE(d.wellsChanged);
  ASSERT_EQ(wells.size(), 3u);
  EXPECT_EQ(wells[2]->name, "P2");
  EXPECT_EQ(wells[2]->perforationCells(), (std::vector<int32_t>{1}));
  EXPECT_EQ(d.solverControl.segment.timeSteps, (std::vector<double>{10, 10}));
  EXPECT_DOUBLE_EQ(d.solverControl.segment.duration, 20.0);
  EXPECT_EQ(codeOf(d.solverControl.implicit.implicitScheme), 4);
  EXPECT_DOUBLE_EQ(d.wellModel.wellSpecs.at("P1").oilRate, 100.0);

  // Segment 2: I1 shut; ACTNUM changed but no active window: grid unchanged.
  EXPECT_FALSE(ModelAssembly(d).nextInputRegion(wells));
  EXPECT_EQ(well("I1").controlKind(), ControlNone);
  EXPECT_EQ(well("I1").controls.size(), 1u);
  ModelAssembly(d).updateActiveCells();
  EXPECT_FALSE(d.activeCellsChanged);
  EXPECT_EQ(d.grid.nb, 3);
  EXPECT_EQ(d.solverControl.segment.timeSteps, (std::vector<double>{10}));
}

TEST_F(RegionSwitchTest, ActnumChangeWithActiveWindowRebuildsGridAndWells) {
  start(threeSegmentDeck(true));
  SimulationData& d = data();
  ASSERT_EQ(d.grid.nb, 3);
  ModelAssembly(d).nextInputRegion(wells);
  ModelAssembly(d).updateActiveCells();
  EXPECT_FALSE(d.activeCellsChanged);  // the region gives no ACTNUM
  ModelAssembly(d).nextInputRegion(wells);
  ModelAssembly(d).updateActiveCells();
  EXPECT_TRUE(d.activeCellsChanged);
  // The owner of the wells builds them again on the new active cells.
  wells = ModelAssembly(d).createWells();
  EXPECT_EQ(d.grid.nb, 2);
  EXPECT_EQ(d.grid.cellMap, (std::vector<int32_t>{0, -1, 1}));
  EXPECT_EQ(d.activeCells, (std::vector<int32_t>{0, 2}));
  // Every per-cell array compressed once, from full-grid length.
  // The window column (0) holds the sums of its row, the inactive cell's too.
  const double v0 = 100.0 * 60.0 * 8.0, v1 = 125.0 * 72.0 * 11.0, v2 = 80.0 * 54.0 * 9.5;
  EXPECT_EQ(d.grid.volume, (std::vector<double>{v0 + v1 + v2, v2}));
  ASSERT_EQ(d.grid.poro.size(), 2u);
  EXPECT_DOUBLE_EQ(d.grid.poro[0], 0.21 + 0.18 + 0.25);
  EXPECT_DOUBLE_EQ(d.grid.poro[1], 0.25);
  EXPECT_EQ(d.grid.depth, (std::vector<double>{1004.0, 1004.75}));
  EXPECT_EQ(d.grid.swat, (std::vector<double>{0.3, 0.4}));
  EXPECT_EQ(d.grid.sgas, (std::vector<double>{0.1, 0.05}));
  EXPECT_EQ(well("P1").perforationCells(), (std::vector<int32_t>{0}));
  EXPECT_EQ(well("I1").perforationCells(), (std::vector<int32_t>{1}));
  EXPECT_TRUE(well("P2").cells().empty());  // its cell is inactive now
  EXPECT_EQ(well("I1").controlKind(), ControlNone);
}

TEST_F(RegionSwitchTest, WellsRebuiltForNewCompletionsClosedControlsAndKindChanges) {
  // The model of distinct cells with a schedule of its own: P1 perforated
  // along Z in cell (1,1,1), then along X in (2,1,1); the third segment
  // perforates (1,1,1) again, along Y with its own diameter and skin, and
  // gives economic limits.
  namespace dg = test::distinct;
  const dg::Perforation alongZ{"P1", 1, 1, 1, 2, "Z", 0.3048, 0.0};
  const dg::Perforation alongX = dg::kPerforations[0];  // (2,1,1)
  const dg::Perforation againAlongY{"P1", 1, 1, 1, 1, "Y", 0.27, 0.75};
  const std::string deck = dg::gridDeck() + "WELSPECS\nP1 G 1 1 1000 /\n/\nCOMPDAT\n" +
                           dg::compdatRow(alongZ, "P1") +
                           "/\nWCONPROD\nP1 SHUT BHP * * * * * 80 /\n/\nTSTEP\n10 /\n"
                           "COMPDAT\n" +
                           dg::compdatRow(alongX, "P1") +
                           "/\nTSTEP\n10 /\n"
                           "WCONPROD\nP1 OPEN BHP * 50 * * * 80 /\n/\nCOMPDAT\n" +
                           dg::compdatRow(againAlongY, "P1") +
                           "/\nWECON\nP1 12 3400 0.85 260 410 /\n/\nTSTEP\n10 /\n"
                           "WCONINJE\nP1 WATER OPEN RATE 500 * 250 /\n/\nTSTEP\n10 /\n";
  SimulationData& d = data();
  {
    Keywords reader(Keywords::DeckText{deck, "deck.txt"}, d);
    reader.parse();
  }
  ModelAssembly(d).setup();
  d.processGrid();
  wells = ModelAssembly(d).createWells();
  for (auto& w : wells) w->setControl(w->controls.front(), false);
  ASSERT_EQ(wells.size(), 1u);
  EXPECT_EQ(well("P1").controlKind(), ControlNone);
  const double indexZ = alongZ.knownWellIndex(), indexX = alongX.knownWellIndex();
  EXPECT_NEAR(well("P1").wellIndices.at(0).value(), indexZ, 1e-12 * indexZ);

  // A perforation added in a later segment: the well is rebuilt with it.
  ModelAssembly(d).nextInputRegion(wells);
  EXPECT_TRUE(d.wellsChanged);
  EXPECT_EQ(well("P1").perforationCells(), (std::vector<int32_t>{0, 1}));
  ASSERT_EQ(well("P1").wellIndices.size(), 2u);
  EXPECT_NEAR(well("P1").wellIndices[0].value(), indexZ, 1e-12 * indexZ);
  EXPECT_NEAR(well("P1").wellIndices[1].value(), indexX, 1e-12 * indexX);
  // New controls for a well whose first record is closed: rebuilt, so the
  // new object has no current control until the simulator gives it one. The
  // perforation given again in the same cell replaces the first one, and the
  // new economic limits reach the well.
  ModelAssembly(d).nextInputRegion(wells);
  EXPECT_TRUE(d.wellsChanged);
  EXPECT_EQ(well("P1").controlKind(), ControlBHP);
  EXPECT_FALSE(well("P1").hasCurrentControl());
  EXPECT_EQ(well("P1").perforationCells(), (std::vector<int32_t>{0, 1}));
  ASSERT_EQ(well("P1").wellIndices.size(), 2u);
  const double indexY = againAlongY.knownWellIndex();
  EXPECT_NEAR(well("P1").wellIndices[0].value(), indexY, 1e-12 * indexY);
  EXPECT_NEAR(well("P1").wellIndices[1].value(), indexX, 1e-12 * indexX);
  const WellSpecification& p1 = d.wellModel.wellSpecs.at("P1");
  ASSERT_EQ(p1.perforations.size(), 2u);
  EXPECT_EQ(p1.perforations[0].direction, 1);
  EXPECT_DOUBLE_EQ(p1.perforations[0].diameter, 0.27);
  EXPECT_DOUBLE_EQ(p1.perforations[0].skin, 0.75);
  EXPECT_TRUE(p1.economicLimitsGiven);
  EXPECT_DOUBLE_EQ(p1.minOilRate, 12.0);
  EXPECT_DOUBLE_EQ(p1.minGasRate, 3400.0);
  EXPECT_DOUBLE_EQ(p1.maxWaterCut, 0.85);
  EXPECT_DOUBLE_EQ(p1.maxWaterRate, 260.0);
  EXPECT_DOUBLE_EQ(p1.maxLiquidRate, 410.0);
  well("P1").setControl(well("P1").controls.front(), false);
  // Producer turned injector: rebuilt as an injector.
  ModelAssembly(d).nextInputRegion(wells);
  EXPECT_TRUE(d.wellsChanged);
  EXPECT_FALSE(well("P1").isProducer());
  EXPECT_EQ(well("P1").controlKind(), ControlWRAT);
  EXPECT_EQ(well("P1").cells().size(), 2u);
}

TEST_F(RegionSwitchTest, RunControlGroupsComeOverOnlyWhenGiven) {
  SimulationData& d = data();
  d.inputRegions.push_back(std::make_unique<InputRegionData>());
  d.inputRegions.push_back(std::make_unique<InputRegionData>());
  d.inputRegions.push_back(std::make_unique<InputRegionData>());
  d.solverControl.output.outputPrefix = "RUN";
  d.solverControl.output.outputFormat = OutputFormat::Hdf5;
  d.solverControl.facility.eps_well = 7.0;
  SolverControl& r1 = d.inputRegions[1]->solverControl;
  r1.nonlinearGiven = true;
  r1.nonlinear.nonlinearUpdate = NonlinearUpdate::TrustRegion;
  r1.nonlinear.eps_RHS = 1e-3;
  r1.nonlinear.maxNewtonIterations = 17;
  r1.nonlinear.maxStationaryIterations = 6;
  r1.nonlinear.dp_max = 55.0;
  r1.nonlinear.ds_max = 0.3;
  r1.nonlinear.dx_max = 0.4;
  r1.outputGiven = true;
  r1.output.outputFormat = OutputFormat::Hdf5;
  r1.output.outputPrefix = "RUN";
  r1.output.reportFrequency = ReportFrequency::Newton;
  r1.implicitGiven = true;
  r1.implicit.implicitScheme = ImplicitScheme::Aim;
  r1.tuningGiven = true;
  r1.tuning.dtMin = 0.02;
  r1.tuning.dtMax = 5.0;
  r1.tuning.dtRegionStart = 0.7;
  r1.tuning.dtFactor = 1.6;
  r1.tuning.targetDp = 42.0;
  r1.tuning.targetDt = 8.0;
  r1.tuning.targetDs = 0.13;
  r1.tuning.targetDx = 0.09;
  r1.tuning.changeWeight = 0.6;
  EXPECT_FALSE(ModelAssembly(d).nextInputRegion(wells));  // same format and prefix
  const SolverControl& sc = d.solverControl;
  EXPECT_EQ(codeOf(sc.output.reportFrequency), 3);
  EXPECT_EQ(codeOf(sc.nonlinear.nonlinearUpdate), 1);
  EXPECT_DOUBLE_EQ(sc.nonlinear.eps_RHS, 1e-3);
  EXPECT_EQ(sc.nonlinear.maxNewtonIterations, 17);
  EXPECT_EQ(sc.nonlinear.maxStationaryIterations, 6);
  EXPECT_DOUBLE_EQ(sc.nonlinear.dp_max, 55.0);
  EXPECT_DOUBLE_EQ(sc.nonlinear.ds_max, 0.3);
  EXPECT_DOUBLE_EQ(sc.nonlinear.dx_max, 0.4);
  // Without FACILITY the facility settings follow NONLINEAR.
  EXPECT_DOUBLE_EQ(sc.facility.eps_well, 1e-3);
  EXPECT_DOUBLE_EQ(sc.facility.wellDpMax, 55.0);
  EXPECT_DOUBLE_EQ(sc.facility.wellDsMax, 0.3);
  EXPECT_DOUBLE_EQ(sc.facility.wellDxMax, 0.4);
  EXPECT_EQ(codeOf(sc.implicit.implicitScheme), 0);
  EXPECT_DOUBLE_EQ(sc.tuning.dtMin, 0.02);
  EXPECT_DOUBLE_EQ(sc.tuning.dtMax, 5.0);
  EXPECT_DOUBLE_EQ(sc.tuning.dtRegionStart, 0.7);
  EXPECT_DOUBLE_EQ(sc.tuning.dtFactor, 1.6);
  EXPECT_DOUBLE_EQ(sc.tuning.targetDp, 42.0);
  EXPECT_DOUBLE_EQ(sc.tuning.targetDt, 8.0);
  EXPECT_DOUBLE_EQ(sc.tuning.targetDs, 0.13);
  EXPECT_DOUBLE_EQ(sc.tuning.targetDx, 0.09);
  EXPECT_DOUBLE_EQ(sc.tuning.changeWeight, 0.6);

  SolverControl& r2 = d.inputRegions[2]->solverControl;
  r2.nonlinearGiven = true;
  r2.nonlinear.eps_RHS = 1e-2;
  r2.nonlinear.dp_max = 70.0;
  r2.nonlinear.ds_max = 0.15;
  r2.nonlinear.dx_max = 0.25;
  r2.facilityGiven = true;  // FACILITY wins over the NONLINEAR-derived values
  r2.facility.eps_well = 1e-6;
  r2.facility.maxFacilitySolverIterations = 9;
  r2.facility.epsToUseFacilitySolver = 0.07;
  r2.facility.wellDpMax = 33.0;
  r2.facility.wellDsMax = 0.12;
  r2.facility.wellDxMax = 0.22;
  r2.outputGiven = true;
  r2.output.outputFormat = OutputFormat::Hdf5;
  r2.output.outputPrefix = "OTHER";
  EXPECT_TRUE(ModelAssembly(d).nextInputRegion(wells));
  EXPECT_EQ(d.solverControl.output.outputPrefix, "OTHER");
  EXPECT_DOUBLE_EQ(d.solverControl.facility.eps_well, 1e-6);
  EXPECT_EQ(d.solverControl.facility.maxFacilitySolverIterations, 9);
  EXPECT_DOUBLE_EQ(d.solverControl.facility.epsToUseFacilitySolver, 0.07);
  EXPECT_DOUBLE_EQ(d.solverControl.facility.wellDpMax, 33.0);
  EXPECT_DOUBLE_EQ(d.solverControl.facility.wellDsMax, 0.12);
  EXPECT_DOUBLE_EQ(d.solverControl.facility.wellDxMax, 0.22);
  EXPECT_DOUBLE_EQ(d.solverControl.nonlinear.eps_RHS, 1e-2);
  EXPECT_DOUBLE_EQ(d.solverControl.nonlinear.dp_max, 70.0);
  EXPECT_DOUBLE_EQ(d.solverControl.nonlinear.ds_max, 0.15);
  EXPECT_DOUBLE_EQ(d.solverControl.nonlinear.dx_max, 0.25);
  EXPECT_EQ(codeOf(d.solverControl.implicit.implicitScheme), 4);
  EXPECT_DOUBLE_EQ(d.solverControl.tuning.dtMax, 5.0);  // no TUNING: kept
}

// Run-control settings with every field of every group away from its default
// (and so from a freshly reset simulation's value), each value distinct.
SolverControl distinctRunControl() {
  SolverControl c;
  c.model = {FormulationType::Molar, FluidType::KValue, true, true, true};
  c.nonlinear = {NonlinearUpdate::TrustRegion, 2e-3, 21, 7, 61.0, 0.31, 0.41};
  c.reactionSolver = {3e-5, 4e-5};
  c.sequential = {9, {0.02, 0.03}};
  c.facility = {5e-6, 11, 0.21, 32.0, 0.13, 0.23};
  c.tuning = {0.03, 6.0, 0.8, 1.7, 43.0, 9.0, 0.14, 0.1, 0.65};
  c.segment = {7.0, {3.0, 4.0}};
  c.termination = {0.005, 2, 6};
  c.linear = {{LinearSolverType::GmresBilu1, LinearSolverType::SuperLu}, {1e-6, 2e-6}, {70, 80}, {30, 40}};
  c.implicit = {ImplicitScheme::Faim, 3, 0.4, 0.6, 0.05, 0.75, 1, BoundaryFlow::Inflow};
  c.output = {ReportFrequency::Time, OutputFormat::Ascii, "GROUPED"};
  c.diagnostics = {3, 0};
  c.verbosity = {.consoleVerbosity = 2, .fileVerbosity = 3};
  c.restart = {RestartOption::Restart, "earlier", 12.0, 5};
  c.window = {true, 1, 2, 1, 3, 60000.0, 40000.0, WindowMode::Auto, 2, 1.4, 1.5};
  c.diffuseOn = true;
  return c;
}

// The groups of the block, each compared member by member between two blocks;
// taken marks the groups a region switch takes over when the region gives
// every run-control keyword (and the TSTEP segment, which always comes over).
struct Group {
  const char* name;
  bool (*same)(const SolverControl&, const SolverControl&);
  bool taken;
};
template <auto group>
bool sameGroup(const SolverControl& a, const SolverControl& b) {
  return a.*group == b.*group;
}
constexpr Group kGroups[] = {
    {"model", sameGroup<&SolverControl::model>, false},
    {"nonlinear", sameGroup<&SolverControl::nonlinear>, true},
    {"reactionSolver", sameGroup<&SolverControl::reactionSolver>, false},
    {"sequential", sameGroup<&SolverControl::sequential>, false},
    {"facility", sameGroup<&SolverControl::facility>, true},
    {"tuning", sameGroup<&SolverControl::tuning>, true},
    {"segment", sameGroup<&SolverControl::segment>, true},
    {"termination", sameGroup<&SolverControl::termination>, false},
    {"linear", sameGroup<&SolverControl::linear>, false},
    {"implicit", sameGroup<&SolverControl::implicit>, true},
    {"output", sameGroup<&SolverControl::output>, true},
    {"diagnostics", sameGroup<&SolverControl::diagnostics>, false},
    {"verbosity", sameGroup<&SolverControl::verbosity>, true},
    {"restart", sameGroup<&SolverControl::restart>, false},
    {"window", sameGroup<&SolverControl::window>, false},
    {"diffuseOn", sameGroup<&SolverControl::diffuseOn>, false},
};

TEST_F(RegionSwitchTest, GivenGroupsComeOverWhole) {
  SimulationData& d = data();
  d.inputRegions.push_back(std::make_unique<InputRegionData>());
  d.inputRegions.push_back(std::make_unique<InputRegionData>());
  SolverControl& r = d.inputRegions[1]->solverControl;
  r = distinctRunControl();
  r.nonlinearGiven = r.facilityGiven = r.tuningGiven = r.implicitGiven = r.outputGiven = r.verboseGiven = true;
  const SolverControl before = d.solverControl;
  // Every field differs, so a copy that drops one leaves its group unequal.
  for (const Group& g : kGroups) EXPECT_FALSE(g.same(r, before)) << g.name;

  EXPECT_TRUE(ModelAssembly(d).nextInputRegion(wells));  // new format and prefix
  // FACILITY wins over the NONLINEAR-derived facility values.
  for (const Group& g : kGroups) EXPECT_TRUE(g.same(d.solverControl, g.taken ? r : before)) << g.name;
  EXPECT_EQ(Logger::instance().fileVerbosity(), 3);
  EXPECT_EQ(Logger::instance().consoleVerbosity(), 2);
}

TEST_F(RegionSwitchTest, GroupsNotGivenStayExceptStepsAndImplicitScheme) {
  SimulationData& d = data();
  d.inputRegions.push_back(std::make_unique<InputRegionData>());
  d.inputRegions.push_back(std::make_unique<InputRegionData>());
  d.inputRegions.push_back(std::make_unique<InputRegionData>());
  d.inputRegions[1]->solverControl = distinctRunControl();
  const SolverControl before = d.solverControl;

  EXPECT_FALSE(ModelAssembly(d).nextInputRegion(wells));
  const SolverControl& sc = d.solverControl;
  EXPECT_EQ(sc.segment, d.inputRegions[1]->solverControl.segment);
  ImplicitSettings implicit = before.implicit;
  implicit.implicitScheme = ImplicitScheme::KeepCurrent;
  EXPECT_EQ(sc.implicit, implicit);
  EXPECT_EQ(sc.nonlinear, before.nonlinear);
  EXPECT_EQ(sc.facility, before.facility);
  EXPECT_EQ(sc.tuning, before.tuning);
  EXPECT_EQ(sc.output, before.output);
  EXPECT_EQ(sc.verbosity, before.verbosity);

  // NONLINEAR alone: the facility keeps its sub-solver settings and takes the
  // tolerance and the three limits.
  SolverControl& r = d.inputRegions[2]->solverControl;
  r = distinctRunControl();
  r.nonlinearGiven = true;
  EXPECT_FALSE(ModelAssembly(d).nextInputRegion(wells));
  EXPECT_EQ(sc.nonlinear, r.nonlinear);
  FacilitySettings facility = before.facility;
  facility.eps_well = r.nonlinear.eps_RHS;
  facility.wellDpMax = r.nonlinear.dp_max;
  facility.wellDsMax = r.nonlinear.ds_max;
  facility.wellDxMax = r.nonlinear.dx_max;
  EXPECT_EQ(sc.facility, facility);
}

// The geomechanics model of a sequential run (a mechanics block among the
// sequential ones, no WITHGEOMECHANICS) takes a region's boundary conditions
// at the switch as a coupled run's does.
TEST_F(RegionSwitchTest, SequentialGeomechanicsTakesTheRegionsBoundaryConditions) {
  SimulationData& d = data();
  for (int i = 0; i < 2; ++i) d.inputRegions.push_back(std::make_unique<InputRegionData>());
  test::TinyMesh mesh;
  mesh.nx = 2;
  d.geomechanicsInput = mesh.input();
  d.geomechanicsInput.kind(17) = {1, 0.0};
  d.sequentialGeomechanics = true;
  d.geomechanicalModel = std::make_shared<GeomechanicalData>(d.geomechanicsInput, mesh.flowCellCount());
  ASSERT_EQ(d.geomechanicalModel->dirichletCount, 1);
  d.inputRegions[1]->geomechanicsInput.kind(17) = {2, 0.3, 5, -0.1};
  d.currentRegion = 1;
  ModelAssembly(d).applyRegionSettings();
  const GeomechanicalData& model = *d.geomechanicalModel;
  ASSERT_EQ(model.dirichletCount, 2);
  EXPECT_EQ(model.dirichletConditions[0].node, 1);
  EXPECT_DOUBLE_EQ(model.dirichletConditions[0].value, 0.3);
  EXPECT_EQ(model.dirichletConditions[1].node, 4);
  EXPECT_DOUBLE_EQ(model.dirichletConditions[1].value, -0.1);
  EXPECT_EQ(model.dirichletConditions[1].component, 0);
}

TEST_F(RegionSwitchTest, SplitAtEconomicLimitEvent) {
  const struct {
    double t;
    bool split;
    std::vector<double> a, b;
  } cases[] = {
      {125.0, true, {10, 10, 5}, {5, 10, 10}},
      {120.0, true, {10, 10}, {10, 10, 10}},
      {120.0 + 1e-9, true, {10, 10}, {10, 10, 10}},  // no sliver step
      {100.0, false, {}, {}},
      {150.0, false, {}, {}},
  };
  for (const auto& c : cases) {
    SimulationData::resetForTests();
    SimulationData& d = data();
    for (int r = 0; r < 3; ++r) d.inputRegions.push_back(std::make_unique<InputRegionData>());
    d.inputRegions[0]->solverControl.segment.duration = 100.0;
    d.inputRegions[1]->solverControl.segment.timeSteps = {10, 10, 10, 10, 10};
    d.inputRegions[1]->solverControl.segment.duration = 50.0;
    d.currentRegion = 1;
    d.solverControl.segment.timeSteps = {10, 10, 10, 10, 10};
    d.solverControl.segment.duration = 50.0;
    d.grid.nx = 4;
    d.grid.nb = 4;
    WellSpecification w;
    w.name = "P1";
    w.controlsGiven = true;
    w.completionsGiven = true;
    w.injectionComposition = {1.0};
    w.minOilRate = 3.0;
    d.wellModel.wellSpecs["P1"] = w;

    EXPECT_EQ(d.splitInputRegion(c.t), c.split) << c.t;
    if (!c.split) {
      EXPECT_EQ(d.inputRegions.size(), 3u);
      EXPECT_EQ(d.solverControl.segment.timeSteps.size(), 5u);
      continue;
    }
    ASSERT_EQ(d.inputRegions.size(), 4u);
    const double tp = c.t - 100.0;
    EXPECT_EQ(d.solverControl.segment.timeSteps, c.a) << c.t;
    EXPECT_DOUBLE_EQ(d.solverControl.segment.duration, tp);
    EXPECT_EQ(d.inputRegions[1]->solverControl.segment.timeSteps, c.a);
    EXPECT_DOUBLE_EQ(d.inputRegions[1]->solverControl.segment.duration, tp);
    const InputRegionData& inserted = *d.inputRegions[2];
    ASSERT_EQ(inserted.solverControl.segment.timeSteps.size(), c.b.size()) << c.t;
    for (std::size_t i = 0; i < c.b.size(); ++i) EXPECT_NEAR(inserted.solverControl.segment.timeSteps[i], c.b[i], 1e-8);
    EXPECT_DOUBLE_EQ(inserted.solverControl.segment.duration, 50.0 - tp);
    EXPECT_EQ(inserted.grid.nb, 4);
    const WellSpecification& carried = inserted.wellModel.wellSpecs.at("P1");
    EXPECT_FALSE(carried.controlsGiven);
    EXPECT_FALSE(carried.completionsGiven);
    EXPECT_TRUE(carried.injectionComposition.empty());
    EXPECT_DOUBLE_EQ(carried.minOilRate, 3.0);
  }
}

TEST(RegionSwitchDeathTest, AdvancingPastTheLastRegionEndsTheRun) {
  KOVA_EXPECT_EXIT(
      {
        SimulationData::resetForTests();
        SimulationData::instance().inputRegions.push_back(std::make_unique<InputRegionData>());
        std::vector<std::shared_ptr<Well>> wells;
        ModelAssembly(SimulationData::instance()).nextInputRegion(wells);
      },
      1, "Inconsistency in timestep treatment. Exit...");
}

}  // namespace
}  // namespace kova
