/*
 * Builds the mechanics model from small input sets and checks what the constructor derives from
 * them: mesh, rock constants, boundary conditions, fracture tables and log lines. Most tests take
 * one unit hexahedron, replace single input lists by their number and construct the model, which
 * is ready for reading when the constructor returns. Numbers count from 1 in the input and from 0
 * in the model. Region updates and level switches act on a model already built. Bad input ends the
 * process, so those cases run as death tests. The last test compares set-up times of two mesh
 * sizes.
 */
#include "geomechanics/GeomechanicalData.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "geomechanics/ConstitutiveModelYield.hpp"
#include "geomechanics/FractureTables.hpp"
#include "geomechanics/StandardElements.hpp"
#include "input/GeomechanicsInput.hpp"
#include "support/TinyMeshes.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tables/PorosityModel.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {
namespace {

using test::TinyMesh;

// Some tests change the verbosity of the process-wide logger, to 3 or to -1. Resetting it on both
// sides of a test keeps that from reaching the captured output of another.
class GeomechanicalDataTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
};

// One unit hexahedron with its six quadrilateral faces, as the deck gives it
// (1-based numbers, flow cell 1).
GeomechanicsInput oneHex() {
  GeomechanicsInput in;
  // Eight nodes, one cell and six faces. These counts must agree with the lists that follow; tests
  // that add a node or drop faces change them too.
  in.kind(2) = {8, 1, 6};
  in.kind(3) = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  in.kind(7) = {12, 8, 1, 2, 3, 4, 5, 6, 7, 8, 1};
  // Each face is wound so that its normal points out of the cell: 1, 4, 3, 2 gives -z for the
  // bottom and 5, 6, 7, 8 gives +z for the top. Input face 2, index 1, is therefore the top.
  const int quads[6][4] = {{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7}, {4, 1, 5, 8}};
  // A face record is type, node count, nodes, number of cells and the cells, so the last two
  // values say one cell, number 1.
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
  // The Jacobian is a volume ratio. The unit cube has edge 1 against 2 in the reference cell,
  // hence (1 / 2)^3 = 0.125.
  EXPECT_NEAR(c.centreJacobian, 0.125, 1e-14);
  // The porosity law finds the cell of flow cell 0 at once; the others have none.
  EXPECT_EQ(model.cellOfFlowCell(0), 0);
  // A negative answer means no mechanics cell. It covers flow cells 1 and 2, which are valid but
  // uncoupled, as well as 3 and -1, which lie outside the range.
  EXPECT_LT(model.cellOfFlowCell(1), 0);
  EXPECT_LT(model.cellOfFlowCell(3), 0);
  EXPECT_LT(model.cellOfFlowCell(-1), 0);
  EXPECT_DOUBLE_EQ(model.mechanicsCell(0).bulkModulus, c.bulkModulus);
  EXPECT_DOUBLE_EQ(model.mechanicsCell(0).biotFlow, 1.0);
  EXPECT_FALSE(model.initialised());
  // Maps the six stress components to places in a row-major 3 x 3 matrix, in the order xx, yy, zz,
  // yz, xz, xy: component 3 goes to place 5, which is row 1, column 2.
  EXPECT_EQ(model.voigtToMatrix, (std::array<int, 6>{0, 4, 8, 5, 2, 1}));
  // The reverse map, which covers both halves of the symmetric matrix: places 5 and 7 both give
  // component 3.
  EXPECT_EQ(model.voigtIndex, (std::array<int, 9>{0, 5, 4, 5, 1, 3, 4, 3, 2}));
}

TEST_F(GeomechanicalDataTest, AttributeKeywordsGiveTheSameMeshAsRecords) {
  GeomechanicsInput in = oneHex();
  // The record lists are emptied so that nodes, type and flow cells must come from the separate
  // attribute lists.
  in.kind(7).clear();
  in.kind(11).clear();
  in.kind(8) = {8, 1, 2, 3, 4, 5, 6, 7, 8};
  in.kind(9) = {12};
  // The leading 3 is a count, followed by flow cells 5, 6 and 7. The first is kept, as index 4,
  // and the model is given 10 flow cells so that all three are in range.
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
      // Integration points are numbered through all cells, so a cell's first point is the sum of
      // the counts before it, whatever the element kind.
      EXPECT_EQ(c.firstGaussPoint, gauss);
      const StandardElement& e = model.elements->kind(c.elementKind);
      gauss += e.gaussCount;
      // Weight times the kind's factor times the Jacobian, summed over the points, integrates 1
      // over the cell. The factor has to be included for the volumes to agree between kinds.
      for (int g = 0; g < e.gaussCount; ++g) volume += e.gaussWeights[g] * e.weightFactor * c.gaussJacobians[g];
    }
    // The box measures 3 by 4 by 6, so the volume is 72. Distortion and splitting move volume
    // between cells but do not change the sum.
    EXPECT_NEAR(volume, 3 * 1.0 * 2 * 2.0 * 2 * 3.0, 1e-10) << int(split);
    for (int f = 0; f < mesh.flowCellCount(); ++f) EXPECT_GE(model.cellOfFlowCell(f), 0);
  }
}

TEST_F(GeomechanicalDataTest, BoundaryFaceTakesTheCellsNodeAtTheSamePoint) {
  GeomechanicsInput in = oneHex();
  // A ninth node at node 3's position; the bottom face names it.
  in.kind(2) = {9, 1, 1};
  in.kind(3).insert(in.kind(3).end(), {1, 1, 0});
  // The face names input node 9, which no cell uses. It must be exchanged for node 3 at the same
  // point; otherwise a condition on the face would act on a node without stiffness.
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
  // Face, value and component: one triple becomes a condition for each of the face's four nodes,
  // all in z.
  in.kind(52) = {2, -0.01, 3};               // every node of face 2
  in.kind(51) = {7, 0.5, 2};
  in.kind(15) = {1, 100, 2, 200, 3};         // the trailing value is not read
  in.kind(16) = {4, 5.0, 2};
  // Face, value and component again, but here component 4 is accepted, as index 3, while the
  // displacement lists reject it.
  in.kind(50) = {6, 7.0, 4, 3, 8.0, 1};
  // Two terms, their nodes 1 and 8, their components 1 and 3, the coefficients 1 and -1, and last
  // the factor 100.
  in.kind(49) = {2, 1, 8, 1, 3, 1.0, -1.0, 100.0};
  GeomechanicalData model(in, 1);
  struct Expect { int node, component; double value; bool nonZero; };
  // The order is that of the lists: x nodes, y nodes, faces, then nodes with a component. Repeats
  // are dropped within the node list but not between lists, so node 6 appears in y with both 0.1
  // and 0.5. A node of -1 stands for one read from the top face.
  const Expect expected[] = {{4, 0, 0.0, false}, {1, 0, 0.2, true}, {4, 1, 0.0, false}, {6, 1, 0.1, true},
                             {-1, 2, -0.01, true}, {-1, 2, -0.01, true}, {-1, 2, -0.01, true}, {-1, 2, -0.01, true},
                             {6, 1, 0.5, true}};
  // Two x conditions after the repeat is dropped, two y conditions, four from the face and one
  // more: 2 + 2 + 4 + 1 = 9.
  ASSERT_EQ(model.dirichletCount, 9);
  const GMFace& top = model.faces[1];
  for (int i = 0; i < 9; ++i) {
    const DirichletCondition& d = model.dirichletConditions[i];
    // The face entries start at position 4, so i - 4 is the slot in the face. Its nodes are read
    // from the model because set-up may have reversed their order.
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
  // The whole coefficient list is stored once per term, which gives two equal rows here.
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
  // One set for the whole model, not one value per cell: pressure 200, stress 300 and temperature
  // 350. The stress is stored with its sign turned, as -300, and the pressure gives way to the
  // list below.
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
  // A matrix has 36 values and is found by region number, so the list must reach up to region 3
  // although no cell lies in region 2.
  in.kind(30) = std::vector<double>(3 * 36, 1.0);  // a matrix for regions 1, 2 and 3
  GeomechanicalData model(in, 3);
  const GMCell& a = model.cells[0];
  // With E = 1e4 and a Poisson ratio of 0.25, lambda is 2500 / (1.25 * 0.5) = 4000 and mu is 1e4 /
  // 2.5 = 4000.
  EXPECT_DOUBLE_EQ(a.lameLambda, 4000);
  EXPECT_DOUBLE_EQ(a.lameMu, 4000);
  EXPECT_DOUBLE_EQ(a.modulusTerm, 750);
  // The bulk modulus is 2/3 mu + lambda = 6666.67, times 1e5 to turn bar into Pa. It is thus in
  // another unit than lambda and mu in the same record.
  EXPECT_DOUBLE_EQ(a.bulkModulus, (4000 * 2.0 / 3.0 + 4000) * 100000);
  EXPECT_DOUBLE_EQ(model.cells[1].lameLambda, 0.0);
  EXPECT_DOUBLE_EQ(model.cells[1].lameMu, 1e4);
  EXPECT_DOUBLE_EQ(a.referencePressure, 210);
  EXPECT_DOUBLE_EQ(model.cells[2].referencePressure, 250);
  EXPECT_DOUBLE_EQ(a.referenceVolumetricStress, -300);
  EXPECT_DOUBLE_EQ(a.referenceTemperature, 350);
  EXPECT_DOUBLE_EQ(a.biot, 0.8);
  // No list for the plastic coefficient is given, so it takes the Biot value 0.8 and not the
  // separate flow value 0.5.
  EXPECT_DOUBLE_EQ(a.plasticBeta, 0.8);
  EXPECT_DOUBLE_EQ(a.biotFlow, 0.5);
  // Three times the given 1e-5: a linear expansion coefficient turned into a volumetric one.
  EXPECT_DOUBLE_EQ(a.poreThermalExpansion, 3e-5);
  // Cohesion is divided by 1e5, so 1e8 becomes 1000.
  EXPECT_DOUBLE_EQ(a.cohesion, 1000.0);
  // Beyond the limit: the mark the yield criteria take as rock that never yields.
  EXPECT_EQ(model.cells[1].cohesion, kCohesionBeyondLimit);
  EXPECT_DOUBLE_EQ(a.frictionAngle, 30);
  EXPECT_DOUBLE_EQ(a.dilationAngle, 10);
  EXPECT_EQ(model.cells[2].model, 3);
  EXPECT_DOUBLE_EQ(model.cells[1].density, 2600);
  EXPECT_EQ(model.cells[2].region, 2);
  // Counts the regions in use, 1 and 3, not the highest number. The cells still keep number minus
  // one, so cell 2 holds region 2 while the count is also 2.
  EXPECT_EQ(model.regionCount, 2);
  EXPECT_TRUE(model.hasCIJ);
  EXPECT_EQ(model.cijRegionCount, 2);
  EXPECT_FALSE(model.hasInitialDisplacement);
}

TEST_F(GeomechanicalDataTest, DefaultsWithoutOptionalKeywords) {
  GeomechanicalData model(oneHex(), 1);
  const GMCell& c = model.cells[0];
  // Without a cohesion list the cell gets this very large value, so rock yields only where the
  // input asks for it.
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
  // Two settings differ from their defaults, so the log must show given and default values side by
  // side.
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
    // Each search starts where the last match was found, so a line printed too early is not found
    // and the order is checked too.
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
  // Node 2 with 0.3 and node 3 with 0 replace the single condition on node 1; a count of 3 would
  // mean that the old one was kept as well.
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
  // The input's 5e4 would have made this 20000.
  EXPECT_DOUBLE_EQ(model.cells[0].lameMu, 4000);  // the cells keep their rock
  // An input without any boundary condition leaves the present ones in place; it does not clear
  // them.
  EXPECT_EQ(model.dirichletCount, 2);              // the kept conditions
}

TEST_F(GeomechanicalDataTest, RestoreStatesTakesTheLevelsNodeLists) {
  GeomechanicalData model(oneHex(), 1);
  // The lists are filled by hand with values that set-up would not produce, so the node lists can
  // match only if they were copied from level 2.
  for (GMCell& c : model.cells) c.nodesByLevel[2] = {7, 6, 5, 4, 3, 2, 1, 0};
  for (GMFace& f : model.faces) f.nodesByLevel[2] = {3, 3, 3, 3};
  GMFracture fracture;
  fracture.nodesA = {0, 1, 2};
  fracture.nodesB = {3, 4, 5};
  // Four levels, 0 to 3, are filled because the switch indexes these lists by level.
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
  // Three components for each of the 8 nodes; any other length, such as 25, ends the run.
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
  // Each case spoils one thing in the unit hexahedron. It has 8 nodes, 1 cell, 6 faces and 1 flow
  // cell, so 9, 2, 7 and 2 are the first numbers out of range. Poisson ratios of 0.5 and -1 would
  // make (1 + v)(1 - 2v) zero. NaN cases matter because a plain comparison with NaN is false and
  // could pass a range check. In the table order case the first column falls from 1 to 0.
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
      {"mirrored hex", [](GeomechanicsInput& g) { g.kind(7) = {12, 8, 5, 6, 7, 8, 1, 2, 3, 4, 1}; }, 255,
       "Cell # 0 has a negative transformation Jacobian : -0.125"},
      {"poisson -1", [](GeomechanicsInput& g) { g.kind(22) = {-1.0}; }, 1, "Poisson ratio -1 of geomechanics cell 1"},
      {"model nan", [](GeomechanicsInput& g) { g.kind(0) = {std::nan("")}; }, 1, "GMCELL_MODEL: unknown model type"},
      {"friction", [](GeomechanicsInput& g) { g.kind(0) = {1}; g.kind(28) = {95}; }, 1, "GMCELL_FRICTION: .* 95"},
      {"table count", [](GeomechanicsInput& g) { g.kind(44) = {10}; g.kind(45).assign(5, 1.0); }, 1,
       "GMBCFRACTURETABLE/GM_FRAC_NORMAL_DEFORMATION record 1: 10 values asked, 5 left"},
      {"table order", [](GeomechanicsInput& g) { g.kind(44) = {10}; g.kind(45) = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0}; }, 1,
       "GMBCFRACTURETABLE: fracture table set 1"},
  };
  for (const Case& c : cases) {
    GeomechanicsInput in = oneHex();
    c.change(in);
    // EXPECT_EXIT matches the child's standard error, while some messages go to cout, so cout is
    // redirected first. This happens inside the statement, in the child, and leaves the parent's
    // stream alone.
    EXPECT_EXIT({ std::cout.rdbuf(std::cerr.rdbuf()); GeomechanicalData model(in, 1); }, ::testing::ExitedWithCode(c.status), c.message) << c.name;
  }
  EXPECT_EXIT({ std::cout.rdbuf(std::cerr.rdbuf()); GeomechanicalData model(oneHex(), 0); }, ::testing::ExitedWithCode(255), "Reservoir is not initialized");
}

// The porosity law of the flow model asks the model for the mechanics cell of
// a flow cell; the answer is there from the set-up on, and the law switches
// to the coupled form once the mechanics state is initialised.
TEST_F(GeomechanicalDataTest, PorosityLawReadsTheMechanicsCellOfAFlowCell) {
  GeomechanicsInput in = oneHex();
  // Place 10 follows the type, the node count and eight nodes, so it is the flow cell of the
  // record.
  in.kind(7)[10] = 2;   // the hex couples to flow cell 2 of 3
  in.kind(24) = {0.0};  // flow Biot 0: the law needs no mechanics evaluation
  in.kind(35) = {150.0};
  in.kind(36) = {340.0};
  in.kind(32) = {2e-4};
  GeomechanicalData model(in, 3);
  ASSERT_EQ(model.cellOfFlowCell(1), 0);
  ASSERT_LT(model.cellOfFlowCell(0), 0);
  ASSERT_LT(model.cellOfFlowCell(2), 0);
  const double K = model.cells[0].bulkModulus;
  EXPECT_DOUBLE_EQ(K, (4000 * 2.0 / 3.0 + 4000) * 100000);

  const std::vector<double> poro = {0.3, 0.2, 0.25};
  GeomechanicsPorosityModel law(model, poro);
  law.setParameters(1.0, 1e-4, 300.0, 0.0, 0.9);
  CellPropertyLayout layout;
  layout.PRES = 0;
  layout.TEMP = 1;
  layout.PV = 2;
  const auto poreVolume = [&](std::int32_t flowCell) {
    // Pressure and temperature are the two independent variables, with derivative slots 0 and 1;
    // the law fills place 2.
    std::vector<tanglo::ADScalar> row = {tanglo::ADScalar(200.0, 0), tanglo::ADScalar(360.0, 1), 0.0};
    law.poreVolumeAD(row, layout, 10.0, flowCell);
    return row[2];
  };
  // The uncoupled form: 10 * 0.9 * (1 + 1e-4 * 199) = 9.1791.
  const double plain = 10.0 * 0.9 * (1.0 + 1e-4 * (200.0 - 1.0));
  EXPECT_DOUBLE_EQ(poreVolume(1).value(), plain);  // before the initialisation
  // The flag is set after the law was made, so the law has to look at the model on each call and
  // not just when it is constructed.
  model.coupled = true;
  // The record keeps K in Pa; the law divides bar pressures by K in bar.
  const double kBar = K / 1e5;
  const tanglo::ADScalar pv = poreVolume(1);
  // With K = 6666.67 bar the pressure adds 50 / 6666.67 = 0.0075 and the temperature takes off
  // 2e-4 * 20 = 0.004. The porosity 0.2035 over 0.2, times 10, gives 10.175; the factor 0.9 of the
  // uncoupled form is not applied.
  EXPECT_NEAR(pv.value(), 10.0 * (0.2 + (200.0 - 150.0) / kBar - 2e-4 * 20.0) / 0.2, 1e-12);
  EXPECT_NEAR(pv.derivative(0), 10.0 / 0.2 / kBar, 1e-15);
  EXPECT_NEAR(pv.derivative(1), -10.0 / 0.2 * 2e-4, 1e-15);
  // A flow cell without a mechanics cell keeps the uncoupled form even in a coupled run.
  EXPECT_DOUBLE_EQ(poreVolume(0).value(), 10.0 * 0.9 * (1.0 + 1e-4 * (200.0 - 1.0)));  // no mechanics cell
  EXPECT_DOUBLE_EQ(poreVolume(2).value(), plain);
}

// Contact tables keep their keyword order (four-value tables arrive widened);
// a contact table without a shear row gets the default curve; the lookups
// read the set-up's tables.
TEST_F(GeomechanicalDataTest, ContactAndShearRowsBuildTheFractureTables) {
  GeomechanicsInput in = oneHex();
  // Numbers of values, not of rows: 5 is one row of five and 10 is two rows, which split the 15
  // values below.
  in.kind(44) = {5, 10};
  in.kind(45) = {0, 1, 2, 3, 3, 0, 10, 20, 30, 40, 1, 11, 21, 31, 41};
  in.kind(46) = {3};
  in.kind(47) = {0.5, 1.0, 2.0};
  GeomechanicalData model(in, 1);
  ASSERT_EQ(model.fractureTableRows.size(), 2u);
  EXPECT_EQ(model.fractureTableRows[0], (std::vector<double>{0, 1, 2, 3, 3}));
  EXPECT_EQ(model.fractureTableRows[1].size(), 10u);
  ASSERT_EQ(model.fractureShearRows.size(), 2u);
  EXPECT_EQ(model.fractureShearRows[0], (std::vector<double>{0.5, 1.0, 2.0}));
  // The second contact table has no shear row of its own, so it gets this default and the two
  // lists stay the same length.
  EXPECT_EQ(model.fractureShearRows[1], (std::vector<double>{1.0, 100.0, 0.0, 0.0, 100.0, 0.005, 100.0, 1000.0}));
  ASSERT_NE(model.fractureTables, nullptr);
  EXPECT_EQ(model.fractureTables->setCount(), 2);
  EXPECT_EQ(model.fractureTables->rowCount(1), 2);
  double traction = 0.0;
  model.fractureTables->lookup(1, 0, 1, 0.5, traction);  // normal traction at half the second table's jump
  // Halfway between the rows at jump 0 and 1 the traction lies halfway between 10 and 11.
  EXPECT_DOUBLE_EQ(traction, 10.5);

  GeomechanicalData plain(oneHex(), 1);
  // Without any table input there is still one row of zeros, but no lookup object, so code that
  // uses fractureTables must allow for a null pointer.
  EXPECT_EQ(plain.fractureTableRows, (std::vector<std::vector<double>>{std::vector<double>(5, 0.0)}));
  EXPECT_TRUE(plain.fractureShearRows.empty());
  EXPECT_EQ(plain.fractureTables, nullptr);
}

// A cohesion beyond the scaled limit reaches the cell as the never-yield
// mark: under uniaxial compression far beyond any admissible strength the
// smoothed Drucker-Prager cell stays elastic, while a weak cell yields.
TEST_F(GeomechanicalDataTest, CohesionBeyondTheLimitNeverYieldsThroughTheSetUp) {
  GeomechanicsInput in = oneHex();
  in.kind(0) = {1};
  in.kind(28) = {30};
  // Scaled by 1e5 these are 6000, beyond the limit, and 1, which is far below the load of 1e5.
  for (double cohesion : {6e8, 1e5}) {
    in.kind(27) = {cohesion};
    GeomechanicalData model(in, 1);
    const GMCell& c = model.cells[0];
    EXPECT_DOUBLE_EQ(c.plasticBeta, 1.0);  // no GMBIOTC nor GMCELL_PLASTIC_BETA
    const YieldConstants k = yieldConstants(c, 0, 0, 0, 0, 0);
    YieldWork<double> work;
    const double s = 1e5;  // scaled, compression negative
    // A row-major 3 x 3 matrix with compression along x and nothing else, so the stress has a
    // large shear part that a weak cell cannot carry.
    const double stress[9] = {-s, 0, 0, 0, 0, 0, 0, 0, 0};
    double f = 0.0;
    druckerPragerYield(k, stress, 0.0, 0.0, work, f);
    if (cohesion > 5e8) EXPECT_LT(f, 0.0) << "never yields";
    else EXPECT_GT(f, 0.0) << "a cohesion of 1 (scaled) yields";
  }
}

TEST_F(GeomechanicalDataTest, CoordinatesBeyondWholeNodesAreNotUsed) {
  GeomechanicsInput in = oneHex();
  // The values are grouped in threes, and the one left over is ignored. Too few values, such as
  // 23, end the run instead.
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
  struct Timing {
    double wall = 0.0;
    double cpu = 0.0;  // of this process: what the mesh costs, without the machine's other load
    // The largest memory use of the whole process so far. It never falls, so a later figure also
    // includes what earlier set-ups reached.
    long peakKb = 0;
  };
  auto timeSetUp = [](int nx, int ny, int nz) {
    TinyMesh mesh;
    mesh.nx = nx;
    mesh.ny = ny;
    mesh.nz = nz;
    mesh.distortion = 0.1;
    // The input is made before the clocks start, so the time covers the model alone.
    const GeomechanicsInput in = mesh.input();
    Logger::instance().setConsoleVerbosity(-1);
    Timing t;
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    {
      GeomechanicalData model(in, mesh.flowCellCount());
      // Both clocks are read while the model still exists, which keeps its destruction out of the
      // time.
      t.cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
      t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(model.cellCount, nx * ny * nz);
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      t.peakKb = usage.ru_maxrss;
    }
    return t;
  };
  // The faster of two set-ups of each size, against the machine's load.
  auto best = [&](int nx, int ny, int nz) {
    const Timing a = timeSetUp(nx, ny, nz), b = timeSetUp(nx, ny, nz);
    return Timing{std::min(a.wall, b.wall), std::min(a.cpu, b.cpu), std::max(a.peakKb, b.peakKb)};
  };
  // 25 * 25 * 20 = 12500 cells against 50 * 50 * 40 = 100000, a factor of 8. The limit of 10
  // leaves a quarter for effects that do not scale with the mesh.
  const Timing small = best(25, 25, 20);
  const Timing large = best(50, 50, 40);
  std::cerr << "set-up of 12500 hex cells: " << small.wall << " s (cpu " << small.cpu << " s, peak "
            << small.peakKb / 1024 << " MB); 100000: " << large.wall << " s (cpu " << large.cpu << " s, peak "
            << large.peakKb / 1024 << " MB)\n";
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(large.wall, 10.0);
  // The floor of 0.01 s keeps a very short small run from making the limit almost zero. Under the
  // address sanitizer the time limits are left out, but both meshes are still built and counted.
  EXPECT_LE(large.cpu, 10.0 * std::max(small.cpu, 0.01));
#endif
}

}  // namespace
}  // namespace kova
