#include "geomechanics/GeomechanicalData.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "geomechanics/ConstitutiveModelYield.hpp"
#include "geomechanics/StandardElements.hpp"
#include "input/GeomechanicsInput.hpp"
#include "support/TinyMeshes.hpp"

namespace kova {
namespace {

using test::TinyMesh;

class GeomechanicalDataTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
};

// One unit hexahedron with its six quadrilateral faces, as the deck gives it
// (1-based numbers, flow cell 1).
GeomechanicsInput oneHex() {
  GeomechanicsInput in;
  in.kind(2) = {8, 1, 6};
  in.kind(3) = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  in.kind(7) = {12, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1};
  const int quads[6][4] = {{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7}, {4, 1, 5, 8}};
  for (const auto& q : quads) in.kind(11).insert(in.kind(11).end(), {9, 4, double(q[0]), double(q[1]), double(q[2]), double(q[3]), 1, 1});
  in.kind(21) = {1e4};
  in.kind(22) = {0.25};
  return in;
}

TEST_F(GeomechanicalDataTest, OneHexWithSixQuadsBuildsTheMesh) {
  GeomechanicalData model(oneHex(), 3);
  EXPECT_EQ(model.nodeCount, 8);
  EXPECT_EQ(model.cellCount, 1);
  EXPECT_EQ(model.faceCount, 6);
  const GMCell& c = model.cells[0];
  EXPECT_EQ(c.elementKind, StandardElements::Hexahedron8);
  EXPECT_EQ(c.nodes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(c.firstGaussPoint, 0);
  EXPECT_EQ(model.cellFlowCell, std::vector<int>{0});
  EXPECT_EQ(model.couplingFlowCell, std::vector<int>{0});
  for (const GMFace& f : model.faces) {
    EXPECT_EQ(f.elementKind, StandardElements::Quad4);
    EXPECT_EQ(f.cellCount, 1);
    EXPECT_EQ(f.cells, std::vector<int>{0});
  }
  EXPECT_NEAR(c.centreJacobian, 0.125, 1e-14);
  // The porosity law finds the cell of flow cell 0 at once; the others have none.
  EXPECT_EQ(model.cellOfFlowCell(0), 0);
  EXPECT_LT(model.cellOfFlowCell(1), 0);
  EXPECT_LT(model.cellOfFlowCell(3), 0);
  EXPECT_LT(model.cellOfFlowCell(-1), 0);
  EXPECT_DOUBLE_EQ(model.mechanicsCell(0).bulkModulus, c.bulkModulus);
  EXPECT_DOUBLE_EQ(model.mechanicsCell(0).biotFlow, 1.0);
  EXPECT_FALSE(model.initialised());
  EXPECT_EQ(model.voigtToMatrix, (std::array<int, 6>{0, 4, 8, 5, 2, 1}));
  EXPECT_EQ(model.voigtIndex, (std::array<int, 9>{0, 5, 4, 5, 1, 3, 4, 3, 2}));
}

TEST_F(GeomechanicalDataTest, AttributeKeywordsGiveTheSameMeshAsRecords) {
  GeomechanicsInput in = oneHex();
  in.kind(7).clear();
  in.kind(11).clear();
  in.kind(8) = {8, 1, 2, 3, 4, 5, 6, 7, 8};
  in.kind(9) = {12};
  in.kind(10) = {3, 5, 6, 7};  // the first flow cell counts
  in.kind(2) = {8, 1, 1};
  in.kind(12) = {4, 1, 4, 3, 2};
  in.kind(13) = {9};
  in.kind(14) = {1, 1};
  GeomechanicalData model(in, 10);
  EXPECT_EQ(model.cells[0].nodes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(model.cellFlowCell, std::vector<int>{4});
  EXPECT_EQ(model.cellOfFlowCell(4), 0);
  ASSERT_EQ(model.faceCount, 1);
  EXPECT_EQ(model.faces[0].nodeCount, 4);
}

TEST_F(GeomechanicalDataTest, SplitMeshesCountGaussPointsAndAgreeOnVolume) {
  for (TinyMesh::Split split : {TinyMesh::Split::None, TinyMesh::Split::Tetrahedra, TinyMesh::Split::Wedges}) {
    TinyMesh mesh;
    mesh.nx = 3;
    mesh.ny = 2;
    mesh.nz = 2;
    mesh.split = split;
    mesh.distortion = 0.15;
    GeomechanicalData model(mesh.input(), mesh.flowCellCount());
    double volume = 0.0;
    int gauss = 0;
    for (const GMCell& c : model.cells) {
      EXPECT_EQ(c.firstGaussPoint, gauss);
      const StandardElement& e = model.elements->kind(c.elementKind);
      gauss += e.gaussCount;
      for (int g = 0; g < e.gaussCount; ++g) volume += e.gaussWeights[g] * e.weightFactor * c.gaussJacobians[g];
    }
    EXPECT_NEAR(volume, 3 * 1.0 * 2 * 2.0 * 2 * 3.0, 1e-10) << int(split);
    for (int f = 0; f < mesh.flowCellCount(); ++f) EXPECT_GE(model.cellOfFlowCell(f), 0);
  }
}

TEST_F(GeomechanicalDataTest, BoundaryFaceTakesTheCellsNodeAtTheSamePoint) {
  GeomechanicsInput in = oneHex();
  // A ninth node at node 3's position; the bottom face names it.
  in.kind(2) = {9, 1, 1};
  in.kind(3).insert(in.kind(3).end(), {1, 1, 0});
  in.kind(11) = {9, 4, 1, 4, 9, 2, 1, 1};
  GeomechanicalData model(in, 1);
  std::vector<int> nodes = model.faces[0].nodes;  // the geometry step may reverse the order
  std::sort(nodes.begin(), nodes.end());
  EXPECT_EQ(nodes, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(GeomechanicalDataTest, BoundaryConditionsExpandAsGiven) {
  GeomechanicsInput in = oneHex();
  in.kind(17) = {5, 0.0, 5, 1.0, 2, 0.2};  // the first pair of node 5 wins
  in.kind(18) = {5, 0.0, 7, 0.1};
  in.kind(52) = {2, -0.01, 3};               // every node of face 2
  in.kind(51) = {7, 0.5, 2};
  in.kind(15) = {1, 100, 2, 200, 3};         // the trailing value is not read
  in.kind(16) = {4, 5.0, 2};
  in.kind(50) = {6, 7.0, 4, 3, 8.0, 1};
  in.kind(49) = {2, 1, 8, 1, 3, 1.0, -1.0, 100.0};
  GeomechanicalData model(in, 1);
  struct Expect { int node, component; double value; bool nonZero; };
  const Expect expected[] = {{4, 0, 0.0, false}, {1, 0, 0.2, true}, {4, 1, 0.0, false}, {6, 1, 0.1, true},
                             {-1, 2, -0.01, true}, {-1, 2, -0.01, true}, {-1, 2, -0.01, true}, {-1, 2, -0.01, true},
                             {6, 1, 0.5, true}};
  ASSERT_EQ(model.dirichletCount, 9);
  const GMFace& top = model.faces[1];
  for (int i = 0; i < 9; ++i) {
    const DirichletCondition& d = model.dirichletConditions[i];
    const int node = expected[i].node >= 0 ? expected[i].node : top.nodes[i - 4];
    EXPECT_EQ(d.node, node) << i;
    EXPECT_EQ(d.component, expected[i].component) << i;
    EXPECT_DOUBLE_EQ(d.value, expected[i].value) << i;
    EXPECT_EQ(d.nonZero, expected[i].nonZero) << i;
  }
  ASSERT_EQ(model.forceFaceCount, 2);
  EXPECT_EQ(model.forceFaces[1].face, 1);
  EXPECT_DOUBLE_EQ(model.forceFaces[1].value, 200);
  EXPECT_EQ(model.forceFaces[1].component, 0);
  ASSERT_EQ(model.tractionFaceCount, 1);
  EXPECT_EQ(model.tractionFaces[0].face, 3);
  EXPECT_EQ(model.tractionFaces[0].component, 1);
  ASSERT_EQ(model.stressFaceCount, 2);
  EXPECT_EQ(model.stressFaces[0].component, 3);
  EXPECT_EQ(model.stressFaces[1].face, 2);
  ASSERT_EQ(model.constraintCount, 1);
  const EquationConstraint& c = model.constraints[0];
  EXPECT_EQ(c.termCount, 2);
  EXPECT_EQ(c.nodes, (std::vector<int>{0, 7}));
  EXPECT_EQ(c.components, (std::vector<int>{0, 2}));
  EXPECT_DOUBLE_EQ(c.factor, 100.0);
  EXPECT_EQ(c.coefficientRows, (std::vector<std::vector<double>>(2, {1.0, -1.0})));
}

TEST_F(GeomechanicalDataTest, RockPropertiesFollowKeywordsAndDefaults) {
  GeomechanicsInput in;
  TinyMesh mesh;
  mesh.nx = 3;
  in = mesh.input();
  in.kind(21) = {1e4, 2e4, 1e4};
  in.kind(22) = {0.25, 0.0, 0.25};
  in.kind(20) = {1, 1, 3};
  in.kind(34) = {200, 300, 350};
  in.kind(35) = {210, 220, 250};       // wins over GMREFSTRESS
  in.kind(23) = {0.8, 0.7, 0.6};
  in.kind(24) = {0.5, 0.5, 0.5};       // wins over GMBIOTC for the flow
  in.kind(31) = {1e-5, 1e-5, 1e-5};
  in.kind(27) = {1e8, 1e9, 1e8};
  in.kind(28) = {30, 30, 30};
  in.kind(29) = {10, 10, 10};
  in.kind(0) = {0, 1, 3};
  in.kind(26) = {2500, 2600, 2700};
  in.kind(30) = std::vector<double>(3 * 36, 1.0);  // a matrix for regions 1, 2 and 3
  GeomechanicalData model(in, 3);
  const GMCell& a = model.cells[0];
  EXPECT_DOUBLE_EQ(a.lameLambda, 4000);
  EXPECT_DOUBLE_EQ(a.lameMu, 4000);
  EXPECT_DOUBLE_EQ(a.modulusTerm, 750);
  EXPECT_DOUBLE_EQ(a.bulkModulus, (4000 * 2.0 / 3.0 + 4000) * 100000);
  EXPECT_DOUBLE_EQ(model.cells[1].lameLambda, 0.0);
  EXPECT_DOUBLE_EQ(model.cells[1].lameMu, 1e4);
  EXPECT_DOUBLE_EQ(a.referencePressure, 210);
  EXPECT_DOUBLE_EQ(model.cells[2].referencePressure, 250);
  EXPECT_DOUBLE_EQ(a.referenceVolumetricStress, -300);
  EXPECT_DOUBLE_EQ(a.referenceTemperature, 350);
  EXPECT_DOUBLE_EQ(a.biot, 0.8);
  EXPECT_DOUBLE_EQ(a.plasticBeta, 0.8);
  EXPECT_DOUBLE_EQ(a.biotFlow, 0.5);
  EXPECT_DOUBLE_EQ(a.poreThermalExpansion, 3e-5);
  EXPECT_DOUBLE_EQ(a.cohesion, 1000.0);
  // Beyond the limit: the mark the yield criteria take as rock that never yields.
  EXPECT_EQ(model.cells[1].cohesion, kCohesionBeyondLimit);
  EXPECT_DOUBLE_EQ(a.frictionAngle, 30);
  EXPECT_DOUBLE_EQ(a.dilationAngle, 10);
  EXPECT_EQ(model.cells[2].model, 3);
  EXPECT_DOUBLE_EQ(model.cells[1].density, 2600);
  EXPECT_EQ(model.cells[2].region, 2);
  EXPECT_EQ(model.regionCount, 2);
  EXPECT_TRUE(model.hasCIJ);
  EXPECT_EQ(model.cijRegionCount, 2);
  EXPECT_FALSE(model.hasInitialDisplacement);
}

TEST_F(GeomechanicalDataTest, DefaultsWithoutOptionalKeywords) {
  GeomechanicalData model(oneHex(), 1);
  const GMCell& c = model.cells[0];
  EXPECT_DOUBLE_EQ(c.cohesion, 1e10);
  EXPECT_DOUBLE_EQ(c.biot, 1.0);
  EXPECT_DOUBLE_EQ(c.plasticBeta, 1.0);
  EXPECT_DOUBLE_EQ(c.referenceTemperature, 373.0);
  EXPECT_DOUBLE_EQ(c.dilationAngle, 0.0);
  EXPECT_FALSE(model.hasCIJ);
  EXPECT_EQ(model.cijRegionCount, 0);
  EXPECT_EQ(model.regionCount, 1);
  EXPECT_EQ(model.minNewtonIterations, 1);
  EXPECT_EQ(model.maxNewtonIterations, 25);
  EXPECT_DOUBLE_EQ(model.penaltyMaximum, 1e24);
  EXPECT_DOUBLE_EQ(model.lineSearchBracketRight, -1.0);
}

TEST_F(GeomechanicalDataTest, SettingsAreLoggedInTheirOrder) {
  GeomechanicsInput in = oneHex();
  in.gmMaxNewtonIterations = 20;
  in.gmPenaltyMultiplier = 2;
  ::testing::internal::CaptureStdout();
  GeomechanicalData model(in, 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const char* lines[] = {"MIN NEWTON ITERATIONS    : 1\n",  "MAX NEWTON ITERATIONS    : 20\n",
                         "PENALTY MODEL            : 0\n",  "PENALTY MINIMUM VALUE    : 1\n",
                         "PENALTY MAXIMUM VALUE    : 1e+24\n", "PENALTY MULT VALUE       : 2\n",
                         "LINESEARCH BRACKET LEFT  : -1\n", "LINESEARCH BRACKET RIGHT : -1\n"};
  std::size_t at = 0;
  for (const char* line : lines) {
    const std::size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << out;
    at = found;
  }
}

TEST_F(GeomechanicalDataTest, RegionSwitchRereadsOnlyBoundaryConditionsAndWarns) {
  GeomechanicsInput in = oneHex();
  in.kind(17) = {1, 0.0};
  GeomechanicalData model(in, 1);
  GeomechanicsInput region;
  region.kind(17) = {2, 0.3, 3, 0.0};
  Logger::instance().setConsoleVerbosity(3);
  ::testing::internal::CaptureStdout();
  model.updateForInputRegion(region);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
  ASSERT_EQ(model.dirichletCount, 2);
  EXPECT_EQ(model.dirichletConditions[0].node, 1);
  EXPECT_DOUBLE_EQ(model.dirichletConditions[0].value, 0.3);

  GeomechanicsInput stiffer;
  stiffer.kind(21) = {5e4};
  stiffer.kind(3) = std::vector<double>(24, 1.0);
  ::testing::internal::CaptureStdout();
  model.updateForInputRegion(stiffer);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Warning"), std::string::npos);
  EXPECT_NE(out.find("GMYOUNGMOD (GMCELL_YOUNG)"), std::string::npos) << out;
  EXPECT_NE(out.find("GMCOORDINATES"), std::string::npos) << out;
  EXPECT_DOUBLE_EQ(model.cells[0].lameMu, 4000);  // the cells keep their rock
  EXPECT_EQ(model.dirichletCount, 2);              // the kept conditions
}

TEST_F(GeomechanicalDataTest, RestoreStatesTakesTheLevelsNodeLists) {
  GeomechanicalData model(oneHex(), 1);
  for (GMCell& c : model.cells) c.nodesByLevel[2] = {7, 6, 5, 4, 3, 2, 1, 0};
  for (GMFace& f : model.faces) f.nodesByLevel[2] = {3, 3, 3, 3};
  GMFracture fracture;
  fracture.nodesA = {0, 1, 2};
  fracture.nodesB = {3, 4, 5};
  fracture.nodesAByLevel.assign(4, {9, 9, 9});
  fracture.nodesBByLevel.assign(4, {8, 8, 8});
  model.fractures.push_back(fracture);
  model.restoreStates(2);
  EXPECT_EQ(model.cells[0].nodes, (std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(model.faces[5].nodes, (std::vector<int>{3, 3, 3, 3}));
  EXPECT_EQ(model.fractures[0].nodesA, (std::vector<int>{9, 9, 9}));
  EXPECT_EQ(model.fractures[0].nodesB, (std::vector<int>{8, 8, 8}));
}

TEST_F(GeomechanicalDataTest, InitialDisplacementOfEveryNode) {
  GeomechanicsInput in = oneHex();
  in.kind(40).assign(24, 0.01);
  GeomechanicalData model(in, 1);
  EXPECT_TRUE(model.hasInitialDisplacement);
  EXPECT_EQ(model.initialDisplacement.size(), 24u);
}

using GeomechanicalDataDeathTest = GeomechanicalDataTest;

// Each bad input ends the run with a message naming the keyword and the
// record (the mesh errors keep their console messages and status -1).
TEST_F(GeomechanicalDataDeathTest, BadInputEndsTheRunNamingIt) {
  struct Case {
    const char* name;
    std::function<void(GeomechanicsInput&)> change;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"bc node", [](GeomechanicsInput& g) { g.kind(17) = {9, 0.0}; }, 1, "GMBCNODESX .*record 1: node number 9"},
      {"bc face", [](GeomechanicsInput& g) { g.kind(52) = {7, 0.0, 1}; }, 1, "GMBCDISPFACES record 1: face number 7"},
      {"bc comp", [](GeomechanicsInput& g) { g.kind(51) = {1, 0.0, 1, 2, 0.0, 4}; }, 1, "GMBCDISPNODES record 2: component 4"},
      {"force face", [](GeomechanicsInput& g) { g.kind(15) = {0, 1.0}; }, 1, "GMBCFORCEFACES .*face number 0"},
      {"constraint", [](GeomechanicsInput& g) { g.kind(49) = {2, 1, 2, 1, 1, 1.0}; }, 1, "GMEQCONSTRAINT record 1: the record ends"},
      {"constraint node", [](GeomechanicsInput& g) { g.kind(49) = {1, 12, 1, 1.0, 5.0}; }, 1, "GMEQCONSTRAINT record 1: node number 12"},
      {"young", [](GeomechanicsInput& g) { g.kind(21).clear(); }, 1, "GMYOUNGMOD .*0 values for 1"},
      {"poisson", [](GeomechanicsInput& g) { g.kind(22) = {0.5}; }, 1, "GMCELL_POISSON: Poisson ratio 0.5 of geomechanics cell 1"},
      {"poisson nan", [](GeomechanicsInput& g) { g.kind(22) = {std::nan("")}; }, 1, "Poisson ratio nan"},
      {"region", [](GeomechanicsInput& g) { g.kind(20) = {0}; }, 1, "GMREGION .*region number 0"},
      {"cij region", [](GeomechanicsInput& g) { g.kind(20) = {2}; g.kind(30).assign(36, 1.0); }, 1, "region 2 has no GMCIJ"},
      {"cij short", [](GeomechanicsInput& g) { g.kind(30).assign(30, 1.0); }, 1, "Region index error. See CIJ description."},
      {"initial disp", [](GeomechanicsInput& g) { g.kind(40).assign(25, 0.0); }, 1, "Initial displacement not consistant"},
      {"model", [](GeomechanicsInput& g) { g.kind(0) = {4}; }, 1, "GMCELL_MODEL: unknown model type 4 of geomechanics cell 1"},
      {"collapse", [](GeomechanicsInput& g) { g.kind(5) = {4}; }, 1, "collapse level"},
      {"dims", [](GeomechanicsInput& g) { g.kind(2)[0] = std::nan(""); }, 1, "GMDIMS record 1: node count nan"},
      {"face dims", [](GeomechanicsInput& g) { g.kind(11).clear(); g.kind(2)[2] = -1; }, 1, "GMDIMS record 1: face count -1"},
      {"element node", [](GeomechanicsInput& g) { g.kind(7)[9] = 9; }, 1, "GMELEMENTS record 1: node number 9"},
      {"element short", [](GeomechanicsInput& g) { g.kind(7).pop_back(); }, 1, "GMELEMENTS record 1: the record ends"},
      {"face cell", [](GeomechanicsInput& g) { g.kind(11)[7] = 2; }, 1, "GMFACES record 1: cell number 2"},
      {"flow cell", [](GeomechanicsInput& g) { g.kind(7)[10] = 2; }, 1, "GMELEMENTS record 1: flow-cell number 2"},
      {"pyramid", [](GeomechanicsInput& g) { g.kind(7)[0] = 14; }, 255, "Incorrect input element type"},
      {"face type", [](GeomechanicsInput& g) { g.kind(11)[0] = 7; }, 255, "Incorrect input face type"},
      {"coordinates", [](GeomechanicsInput& g) { g.kind(3).resize(23); }, 255, "GMDIMENSION.nodes != COORDINATES.size"},
      {"cell count", [](GeomechanicsInput& g) { g.kind(2)[1] = 2; g.kind(21).assign(2, 1e4); g.kind(22).assign(2, 0.25); }, 255,
       "Cell geometry input information error"},
      {"attribute short", [](GeomechanicsInput& g) { g.kind(7).clear(); g.kind(8) = {8, 1, 2, 3, 4, 5, 6, 7, 8}; }, 1,
       "GMCELL_TYPE record 1: the record ends"},
  };
  for (const Case& c : cases) {
    GeomechanicsInput in = oneHex();
    c.change(in);
    EXPECT_EXIT({ std::cout.rdbuf(std::cerr.rdbuf()); GeomechanicalData model(in, 1); }, ::testing::ExitedWithCode(c.status), c.message) << c.name;
  }
  EXPECT_EXIT({ std::cout.rdbuf(std::cerr.rdbuf()); GeomechanicalData model(oneHex(), 0); }, ::testing::ExitedWithCode(255), "Reservoir is not initialized");
}

TEST_F(GeomechanicalDataTest, CoordinatesBeyondWholeNodesAreNotUsed) {
  GeomechanicsInput in = oneHex();
  in.kind(3).push_back(99.0);  // 25 values: still 8 nodes
  GeomechanicalData model(in, 1);
  EXPECT_EQ(model.nodeCoordinates.size(), 8u);
  EXPECT_DOUBLE_EQ(model.nodeCoordinates[7][2], 1.0);
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// Set-up grows linearly with the mesh: a hex mesh of 1e5 cells sets up in
// well under 10 s and at most 10 times the time of one of 1.25e4 cells.
TEST_F(GeomechanicalDataTest, SetUpTimeGrowsLinearlyWithTheMesh) {
  auto timeSetUp = [](int nx, int ny, int nz, long& peakKb) {
    TinyMesh mesh;
    mesh.nx = nx;
    mesh.ny = ny;
    mesh.nz = nz;
    mesh.distortion = 0.1;
    const GeomechanicsInput in = mesh.input();
    Logger::instance().setConsoleVerbosity(-1);
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0.0;
    {
      GeomechanicalData model(in, mesh.flowCellCount());
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(model.cellCount, nx * ny * nz);
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      peakKb = usage.ru_maxrss;
    }
    return seconds;
  };
  // The faster of two set-ups of each size, against the machine's load.
  long smallPeak = 0, largePeak = 0;
  const double small = std::min(timeSetUp(25, 25, 20, smallPeak), timeSetUp(25, 25, 20, smallPeak));
  const double large = std::min(timeSetUp(50, 50, 40, largePeak), timeSetUp(50, 50, 40, largePeak));
  std::cerr << "set-up of 12500 hex cells: " << small << " s (peak " << smallPeak / 1024 << " MB); 100000: " << large
            << " s (peak " << largePeak / 1024 << " MB)\n";
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(large, 10.0);
  EXPECT_LE(large, 10.0 * std::max(small, 0.01));
#endif
}

}  // namespace
}  // namespace kova
