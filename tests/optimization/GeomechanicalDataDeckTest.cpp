// Geomechanics decks through the reader and the model set-up.
#include <gtest/gtest.h>

#include <string>

#include "common/TestHelpers.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "input/SimulationData.hpp"
#include "KovaTestPaths.hpp"
#include "support/DeckRun.hpp"
#include "support/TinyMeshes.hpp"

namespace kova {
namespace {

// Both tests store the prepared run in the inherited simulator member and then read the model
// through the SimulationData singleton, so prepareDeck has to come before any check.
class GeomechanicalDataDeckTest : public test::DeckRunTest {};

TEST_F(GeomechanicalDataDeckTest, ExampleSetsUpWithoutWarningAndReachesTheRecords) {
  std::string log;
  simulator = test::prepareDeck(test::readFile(std::string(KOVA_SOURCE_DIR) + "/examples/geomechanics.txt"), log);
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
  const SimulationData& d = SimulationData::instance();
  // A fatal assertion, because the next line dereferences the pointer.
  ASSERT_NE(d.geomechanicalModel, nullptr);
  const GeomechanicalData& m = *d.geomechanicalModel;
  EXPECT_EQ(m.nodeCount, 8);
  EXPECT_EQ(m.cellCount, 1);
  EXPECT_EQ(m.faceCount, 6);
  EXPECT_EQ(m.cellOfFlowCell(0), 0);
  EXPECT_EQ(m.maxNewtonIterations, 20);
  // Each 10 m edge maps to a reference length of 2, a factor of 5 per axis, and 5 * 5 * 5 = 125.
  EXPECT_NEAR(m.cells[0].centreJacobian, 125.0, 1e-9);  // a 10 m cube on the reference [-1, 1]^3
  // Young's modulus and Poisson's ratio give the stiffness of GMREGION_CIJ.
  const GMCell& c = m.cells[0];
  // Equal Lamé constants mean a Poisson's ratio of 0.25; with E = 10000, lambda = 2500 / (1.25 *
  // 0.5) = 4000 and mu = 10000 / 2.5 = 4000.
  EXPECT_DOUBLE_EQ(c.lameLambda, 4000);
  EXPECT_DOUBLE_EQ(c.lameMu, 4000);
  ASSERT_TRUE(m.hasCIJ);
  EXPECT_DOUBLE_EQ(m.cij[0], c.lameLambda + 2 * c.lameMu);
  EXPECT_DOUBLE_EQ(m.cij[1], c.lameLambda);
  // Index 21 is row 3, column 3 of a 6 x 6 matrix stored by rows (3 * 6 + 3), the first shear
  // term.
  EXPECT_DOUBLE_EQ(m.cij[21], c.lameMu);
  EXPECT_EQ(m.cijRegionCount, 1);
  EXPECT_DOUBLE_EQ(c.density, 2500);
  EXPECT_DOUBLE_EQ(c.referencePressure, 100);
  EXPECT_TRUE(m.hasInitialDisplacement);
  // Four nodes in each direction, fixed at zero.
  ASSERT_EQ(m.dirichletCount, 12);
  EXPECT_EQ(m.dirichletConditions[0].node, 0);
  // Conditions are grouped by component, four nodes each: entry 4 opens component 1 and entry 11
  // closes component 2.
  EXPECT_EQ(m.dirichletConditions[0].component, 0);
  EXPECT_EQ(m.dirichletConditions[4].component, 1);
  EXPECT_EQ(m.dirichletConditions[11].node, 3);
  EXPECT_EQ(m.dirichletConditions[11].component, 2);
  ASSERT_EQ(m.forceFaceCount, 1);
  EXPECT_EQ(m.forceFaces[0].face, 1);
  EXPECT_DOUBLE_EQ(m.forceFaces[0].value, 100);
}

// Element and face records of a generated mesh, with the constraint and the
// face-displacement keywords, reach the model as the deck numbers them.
TEST_F(GeomechanicalDataDeckTest, GeneratedMeshDeckReachesTheModel) {
  test::TinyMesh mesh;
  mesh.nx = 2;
  mesh.spacing = {10, 10, 10};
  // DIMENS and the 10 m cell sizes must agree with the mesh above, whose records are spliced in by
  // deckText().
  const std::string deck = "MODEL\nNATURAL DEADOIL ISOTHERMAL /\nWITHGEOMECHANICS\nDIMENS\n2 1 1 /\nDX\n10 /\nDY\n10 /\n"
                           "DZ\n10 /\nPERMX\n100 /\nPERMY\n-999 /\nPERMZ\n10 /\nPORO\n0.2 /\nDEPTH\n1000 /\n"
                           "PRESSURE\n100 /\n" +
                           mesh.deckText() +
                           "GMYOUNGMOD\n1e4 2e4 /\nGMPOISSONR\n0.25 /\nGMBCDISPFACES\n5 -0.01 3 /\n"
                           "GMEQCONSTRAINT\n2 10 11 1 1 1.0 -1.0 100.0 /\nTSTEP\n1 /\nEND\n";
  std::string log;
  simulator = test::prepareDeck(deck, log);
  const GeomechanicalData& m = *SimulationData::instance().geomechanicalModel;
  EXPECT_EQ(m.nodeCount, 12);
  EXPECT_EQ(m.cellCount, 2);
  // Two cubes have 12 faces between them; the shared one is left out on both sides, which leaves
  // 10.
  EXPECT_EQ(m.faceCount, 10);
  EXPECT_EQ(m.cellOfFlowCell(1), 1);
  // The second cell takes the second modulus: 2e4 / (2 * 1.25) = 8000.
  EXPECT_DOUBLE_EQ(m.cells[1].lameMu, 8000);
  ASSERT_EQ(m.dirichletCount, 4);
  for (int j = 0; j < 4; ++j) {
    // Deck numbers start at 1 and model indices at 0: face 5 is faces[4] and direction 3 is
    // component 2, with one condition for each of the face's four nodes.
    EXPECT_EQ(m.dirichletConditions[j].node, m.faces[4].nodes[j]);
    EXPECT_EQ(m.dirichletConditions[j].component, 2);
  }
  ASSERT_EQ(m.constraintCount, 1);
  // Deck nodes 10 and 11 likewise become 9 and 10.
  EXPECT_EQ(m.constraints[0].nodes, (std::vector<int>{9, 10}));
}

}  // namespace
}  // namespace kova
