// Fracture set-up of the mechanics model: fractured-face records, coincident
// nodes and collapse levels, connection graphs, transmissibility-update
// records and contact points located in the cells beside each face.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Logger.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/StandardElements.hpp"
#include "input/GeomechanicsInput.hpp"
#include "support/DeathTest.hpp"
#include "support/TinyMeshes.hpp"

namespace kova {
namespace {

using test::TinyMesh;
using Pairs = std::set<std::pair<int, int>>;

// The logger is one instance for the whole process, so its state is put back before and after each
// test. Tests that compare captured log text then start from the same logger whatever ran before
// them.
class FractureSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
};
using FractureSetupDeathTest = FractureSetupTest;

// Two columns of hexahedra (2 x 2 x 1, spacings 1, 2, 3) cut at x = 1: one
// fracture of two quadrilateral faces.
TinyMesh cutMesh(bool tips) {
  // The cut lies between the two x columns, so each of the two rows along y contributes one
  // fracture face. With tips set, the nodes on the edge y = 4 stay shared by both sides; those at
  // y = 0 and y = 2 are duplicated either way.
  TinyMesh m;
  m.nx = 2;
  m.ny = 2;
  m.nz = 1;
  m.fractureAt = 1;
  m.fractureTips = tips;
  return m;
}

// Physical position of reference point xi of a cell.
std::array<double, 3> cellPosition(GeomechanicalData& model, const GMCell& cell, const double* xi) {
  std::array<double, 3> x{0, 0, 0};
  for (int j = 0; j < cell.nodeCount; ++j) {
    const double n = model.elements->shapeValue(j, cell.elementKind, xi);
    for (int b = 0; b < 3; ++b) x[b] += n * model.nodeCoordinates[cell.nodes[j]][b];
  }
  return x;
}
// Takes the reference position of integration point q from the face's own element kind and
// interpolates the face nodes there. The result is in physical space, so it can be compared with
// cellPosition for either neighbouring cell although their reference coordinates differ.
std::array<double, 3> facePoint(GeomechanicalData& model, const GMFace& face, int q) {
  double xi[3] = {0, 0, 0};
  model.elements->gaussPoint(face.elementKind, q, xi);
  std::array<double, 3> x{0, 0, 0};
  for (int j = 0; j < face.nodeCount; ++j) {
    const double n = model.elements->shapeValue(j, face.elementKind, xi);
    for (int b = 0; b < 3; ++b) x[b] += n * model.nodeCoordinates[face.nodes[j]][b];
  }
  return x;
}

TEST_F(FractureSetupTest, TwoFaceFractureRecordsCountsPointsAndTips) {
  for (bool tips : {false, true}) {
    SCOPED_TRACE(tips ? "shared tip nodes" : "every node duplicated");
    const TinyMesh mesh = cutMesh(tips);
    GeomechanicsInput in = mesh.input();
    const int f1 = mesh.firstFractureFace();
    // Each pair is a face number and a flow-cell number, both counted from 1, with 0 for a face
    // without a flow cell. The model counts from 0, so 3 becomes 2 and 0 becomes -1.
    in.kind(43) = {f1 + 1.0, 3, f1 + 2.0, 0};  // flow cells 3 and none
    ::testing::internal::CaptureStdout();
    GeomechanicalData model(in, mesh.flowCellCount());
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("    fractures amount          :\t1\n    fractured faces amount    :\t2\n"), std::string::npos);
    EXPECT_TRUE(model.fracturesEnabled);
    EXPECT_EQ(model.fractureCount, 1);
    EXPECT_EQ(model.fracturedFaceCount, 2);
    EXPECT_EQ(model.fractureFaces, (std::vector<std::vector<int>>{{f1, f1 + 1}}));
    EXPECT_EQ(model.fracturedFaceFlowCell, (std::vector<int>{2, -1}));
    ASSERT_EQ(model.fractures.size(), 2u);
    for (int r = 0; r < 2; ++r) {
      const GMFracture& rec = model.fractures[r];
      EXPECT_EQ(rec.face, f1 + r);
      EXPECT_EQ(rec.fracture, 0);
      EXPECT_EQ(rec.fractureStatus, 0);
      EXPECT_EQ(rec.contactTable, 0);
      EXPECT_EQ(rec.kind, StandardElements::Quad4);
      EXPECT_EQ(rec.pointCount, 4);
      // Contact points are numbered through all records, four to a face: record 0 owns 0 to 3 and
      // record 1 owns 4 to 7.
      EXPECT_EQ(rec.pointIndices, (std::vector<int>{4 * r, 4 * r + 1, 4 * r + 2, 4 * r + 3}));
      // A record is its own first neighbour, at distance 0, and the other face of the fracture
      // follows. The distances below use the same positions.
      EXPECT_EQ(rec.neighbours, (std::vector<int>{r, 1 - r}));
      EXPECT_EQ(rec.neighbourCount, 2);
      ASSERT_EQ(rec.neighbourDistances.size(), 2u);
      EXPECT_DOUBLE_EQ(rec.neighbourDistances[0], 0.0);
      EXPECT_NEAR(rec.neighbourDistances[1], 2.0, 1e-14);  // centres (1, 1, 1.5) and (1, 3, 1.5)
      // Side B: the second cell's node at the same position.
      const GMCell& second = model.cells[model.faces[rec.face].cells[1]];
      for (std::size_t s = 0; s < rec.nodesA.size(); ++s) {
        EXPECT_EQ(model.nodeCoordinates[rec.nodesA[s]], model.nodeCoordinates[rec.nodesB[s]]);
        // Position alone cannot tell the two sides apart, since the nodes coincide; membership in
        // the second cell does.
        EXPECT_NE(std::find(second.nodes.begin(), second.nodes.end(), rec.nodesB[s]), second.nodes.end());
        const bool edge = std::abs(model.nodeCoordinates[rec.nodesA[s]][1] - 4.0) < 1e-12;
        // The check works both ways: a tip node must be one and the same on both sides, and a node
        // away from the tip edge must be two different ones.
        EXPECT_EQ(rec.nodesA[s] == rec.nodesB[s], tips && edge) << s;
      }
    }
    const GMFracture& low = model.fractures[0];
    const GMFracture& high = model.fractures[1];
    if (!tips) {
      EXPECT_FALSE(low.tip);
      EXPECT_FALSE(high.tip);
      EXPECT_DOUBLE_EQ(low.tipDistance, 1.0);
      EXPECT_DOUBLE_EQ(high.tipDistance, 1.0);
    } else {
      // The face at y in [2, 4] touches the tip edge y = 4: half its centre's
      // distance to the last tip node (1, 4, 3); the other face gets its centre
      // distance 2; both over the largest (2).
      EXPECT_FALSE(low.tip);
      EXPECT_TRUE(high.tip);
      // From the centre (1, 3, 1.5) to the node (1, 4, 3) it is sqrt(3.25) = 1.803; half of that
      // is 0.901, and divided by 2 it gives about 0.451.
      EXPECT_NEAR(high.tipDistance, 0.5 * std::sqrt(1.0 + 2.25) / 2.0, 1e-14);
      EXPECT_DOUBLE_EQ(low.tipDistance, 1.0);
    }
    // Shared nodes: the two faces share the slots on y = 2 (A side: both; B
    // side likewise since the y = 2 nodes are duplicated).
    for (int r = 0; r < 2; ++r) {
      const GMFracture& rec = model.fractures[r];
      for (std::size_t s = 0; s < 4; ++s) {
        const bool middle = std::abs(model.nodeCoordinates[rec.nodesA[s]][1] - 2.0) < 1e-12;
        // The list starts with the record itself, so a slot on y = 2 reads {0, 1} from record 0
        // and {1, 0} from record 1. The other slots belong to one face and list just that.
        EXPECT_EQ(rec.sharedA[s], middle ? (std::vector<int>{r, 1 - r}) : std::vector<int>{r}) << r << s;
        EXPECT_EQ(rec.sharedB[s], rec.sharedA[s]);
      }
    }
    // The face rule switched to 4 points and its Jacobians follow.
    EXPECT_EQ(model.faces[f1].gaussJacobians.size(), 4u);
  }
}

TEST_F(FractureSetupTest, TripleInputGivesTheSameRecordsAndOrdersFracturesByNumber) {
  const TinyMesh mesh = cutMesh(false);
  const int f1 = mesh.firstFractureFace();
  GeomechanicsInput in = mesh.input();
  in.kind(42).clear();
  in.kind(43).clear();
  // Triples of fracture number, face and flow cell. Fracture 3 sorts before fracture 7 although it
  // is given second, so it becomes fracture 0 with face f1 and flow cell 0, and fracture 7 becomes
  // fracture 1 with face f1 + 1 and flow cell 3.
  in.kind(41) = {7, f1 + 2.0, 4, 3, f1 + 1.0, 1};
  // A pair holds a status and a contact table counted from 1. Fracture 0 gets status 2 and table
  // 0; fracture 1, for which no pair is left, has status 0 and table 0.
  in.kind(48) = {2, 1};  // one pair for two fractures
  GeomechanicalData model(in, mesh.flowCellCount());
  EXPECT_EQ(model.fractureCount, 2);
  EXPECT_EQ(model.fracturedFaceCount, 2);
  EXPECT_EQ(model.fractureFaces, (std::vector<std::vector<int>>{{f1}, {f1 + 1}}));
  EXPECT_EQ(model.fracturedFaceFlowCell, (std::vector<int>{0, 3}));
  EXPECT_EQ(model.fractures[0].fractureStatus, 2);
  EXPECT_EQ(model.fractures[0].contactTable, 0);
  EXPECT_EQ(model.fractures[1].fractureStatus, 0);
  EXPECT_EQ(model.fractures[1].contactTable, 0);
  // The two faces touch along y = 2 but belong to different fractures, so the record lists just
  // itself.
  EXPECT_EQ(model.fractures[1].neighbours, std::vector<int>{1});
  EXPECT_EQ(model.fractures[1].pointIndices, (std::vector<int>{4, 5, 6, 7}));

  in.kind(5) = {3};  // collapse level 3: records built, fractures off
  GeomechanicalData collapsed(in, mesh.flowCellCount());
  EXPECT_FALSE(collapsed.fracturesEnabled);
  EXPECT_EQ(collapsed.fractures.size(), 2u);
}

TEST_F(FractureSetupTest, NoFracturesGiveTheIdentityLevelsAndCellPairs) {
  // One tetrahedron: six node pairs; every level equals the node list.
  GeomechanicsInput in;
  in.kind(2) = {4, 1, 0};
  in.kind(3) = {0, 0, 0, 2, 0.1, 0, 0.3, 1.5, 0.2, 0.4, 0.5, 1.7};
  in.kind(7) = {10, 4, 1, 2, 3, 4, 1};
  in.kind(21) = {1e4};
  in.kind(22) = {0.25};
  // Input node 3 is node 2 in the model. It has no coincident partner, which puts it on its own in
  // the level 2 groups and leaves the other levels empty.
  in.kind(17) = {3, 0.0};  // node 3 fixed in x
  GeomechanicalData model(in, 1);
  EXPECT_FALSE(model.fracturesEnabled);
  // Four nodes give 4 * 3 / 2 = 6 pairs. Each is stored once with the smaller node first, and no
  // node is paired with itself.
  EXPECT_EQ(model.nodeConnections, (Pairs{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
  EXPECT_EQ(model.agglutinatedNode, (std::vector<int>{0, 1, 2, 3}));
  for (int level = 0; level < 4; ++level) EXPECT_EQ(model.cells[0].nodesByLevel[level], model.cells[0].nodes);
  EXPECT_TRUE(model.collapseGroups[0].empty());
  EXPECT_TRUE(model.collapseGroups[1].empty());
  EXPECT_TRUE(model.collapseGroups[3].empty());
  EXPECT_EQ(model.collapseGroups[2], std::vector<std::vector<int>>{{2}});
  EXPECT_EQ(model.flowCellCells, (Pairs{{0, 0}}));
  EXPECT_EQ(model.flowCellNodes, (Pairs{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
  EXPECT_EQ(model.fractureConnections, (Pairs{{0, 0}}));
  EXPECT_TRUE(model.fracturePointNodes.empty());
}

// Coincident groups and collapse levels on hand-made records of a 12-node
// mesh (the step reads only node numbers and boundary conditions).
TEST_F(FractureSetupTest, CollapseLevelsMergeGroupsByBoundaryConditionsAndJunctions) {
  TinyMesh mesh;
  mesh.nx = 2;
  mesh.boundaryFaces = false;
  GeomechanicsInput in = mesh.input();
  // Nodes in the records and groups count from 0, as in the model, while fixedNodes is raw input
  // and counts from 1: {10, 0.0} fixes node 9.
  struct Case {
    const char* name;
    std::vector<std::pair<std::vector<int>, std::vector<int>>> records;  // (A, B) per record
    std::vector<double> fixedNodes;                                    // GMBCNODESX pairs
    // A group appears once per member, in the order of the members' numbers. The pairs 1-9 and
    // 2-10 give {1, 9}, {2, 10}, {1, 9}, {2, 10} for nodes 1, 2, 9 and 10, and a junction of three
    // nodes gives its group three times.
    std::vector<std::vector<int>> groups3;
    // In these cases level 1 takes the groups touched by a boundary condition; level 2 takes those
    // too, and also junctions of three nodes and fixed nodes without a partner.
    std::vector<std::vector<int>> groups1, groups2;
  };
  const Case cases[] = {
      {"pairs 1-9, 2-10", {{{1, 2}, {9, 10}}}, {}, {{1, 9}, {2, 10}, {1, 9}, {2, 10}}, {}, {}},
      {"node 9 fixed", {{{1, 2}, {9, 10}}}, {10, 0.0}, {{1, 9}, {2, 10}, {1, 9}, {2, 10}}, {{1, 9}, {1, 9}}, {{1, 9}, {1, 9}}},
      {"junction 5-6-7", {{{5}, {6}}, {{6}, {7}}}, {}, {{5, 6, 7}, {5, 6, 7}, {5, 6, 7}}, {}, {{5, 6, 7}, {5, 6, 7}, {5, 6, 7}}},
      // Node 7 and its group's first node 5 carry the condition, 6 does not.
      {"junction, node 7 fixed", {{{5}, {6}}, {{6}, {7}}}, {8, 0.0}, {{5, 6, 7}, {5, 6, 7}, {5, 6, 7}},
       {{5, 6, 7}, {5, 6, 7}}, {{5, 6, 7}, {5, 6, 7}, {5, 6, 7}}},
      {"unpaired fixed node", {{{1}, {9}}}, {4, 0.0}, {{1, 9}, {1, 9}}, {}, {{3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    in.kind(17) = c.fixedNodes;
    GeomechanicalData model(in, mesh.flowCellCount());
    model.fractures.clear();
    for (const auto& [a, b] : c.records) {
      GMFracture rec;
      rec.nodesA = a;
      rec.nodesB = b;
      model.fractures.push_back(rec);
    }
    // Repeats a step the constructor has done, now on the hand-made records. The exact comparisons
    // below hold only if the groups of the first run are dropped: with node 9 fixed, that run saw
    // an unpaired node, and its one-node group must be gone.
    model.setupAgglutinatedVertices();
    EXPECT_EQ(model.collapseGroups[3], c.groups3);
    EXPECT_EQ(model.collapseGroups[1], c.groups1);
    EXPECT_EQ(model.collapseGroups[2], c.groups2);
    EXPECT_TRUE(model.collapseGroups[0].empty());
    for (int level = 0; level < 4; ++level) {
      // Holds the nodes that give up their number. The first node of a group stands for the whole
      // group and keeps its own, so it is skipped; a group of one node such as {3} adds nothing.
      std::set<int> merged;
      if (level == 3)
        for (const auto& g : c.groups3) merged.insert(g.begin() + 1, g.end());
      if (level == 1 || level == 2)
        for (const auto& g : level == 1 ? c.groups1 : c.groups2) merged.insert(g.begin() + 1, g.end());
      for (const GMCell& cell : model.cells)
        for (std::size_t s = 0; s < cell.nodes.size(); ++s) {
          const int n = cell.nodes[s];
          EXPECT_EQ(cell.nodesByLevel[level][s], merged.count(n) ? model.agglutinatedNode[n] : n) << level;
        }
      // Side B follows the side-A decision; level 3 merges every node.
      for (const GMFracture& rec : model.fractures)
        for (std::size_t s = 0; s < rec.nodesA.size(); ++s) {
          // For the junction 5-6-7 at level 2, record 6-7 gets side B = 5 because 6 is merged, but
          // record 5-6 keeps side B = 6 because 5 is the first of its group. At level 3 both get
          // 5.
          const bool m = level == 3 || merged.count(rec.nodesA[s]) > 0;
          EXPECT_EQ(rec.nodesBByLevel[level][s], m ? model.agglutinatedNode[rec.nodesB[s]] : rec.nodesB[s]);
        }
    }
  }
}

TEST_F(FractureSetupTest, CutMeshGroupsAndFractureGraphs) {
  const TinyMesh mesh = cutMesh(false);
  GeomechanicsInput in = mesh.input();
  const int f1 = mesh.firstFractureFace();
  in.kind(43) = {f1 + 1.0, 0, f1 + 2.0, 4};  // first face without flow cell, second with flow cell 4
  GeomechanicalData model(in, mesh.flowCellCount());
  const std::vector<int> dup = mesh.duplicatedNodes();
  // The cut plane has 3 nodes along y and 2 along z, and without tips all 6 are duplicated.
  ASSERT_EQ(dup.size(), 6u);
  for (std::size_t e = 0; e < dup.size(); ++e) {
    // Copies are numbered after the base nodes in the order of their originals. The original has
    // the smaller number, comes first in the group and is the number both sides collapse to.
    const std::vector<int> group{dup[e], mesh.baseNodeCount() + static_cast<int>(e)};
    EXPECT_EQ(model.coincidentNodes[dup[e]], group);
    EXPECT_EQ(model.agglutinatedNode[group[1]], dup[e]);
  }
  EXPECT_EQ(model.collapseGroups[3].size(), 12u);  // each group once per member
  // Level 3 puts the originals back in every cell; level 0 keeps both sides.
  const GMCell& high = model.cells[1];
  // The cell beyond the cut starts at the first duplicated corner. It uses the copy at level 0 and
  // the original at level 3.
  EXPECT_EQ(high.nodesByLevel[3][0], dup[0]);
  EXPECT_EQ(high.nodesByLevel[0][0], mesh.baseNodeCount());
  // No cell holds both an original and its copy, so without the fracture records the node graph
  // would have no link across the cut.
  EXPECT_TRUE(model.nodeConnections.count({dup[0], mesh.baseNodeCount()}));  // the record's two sides
  // Input flow cell 4 is index 3, and the second face is record 1 with points 4 to 7. Record 0 has
  // no flow cell and must leave no entry in either graph.
  Pairs points, records{{3, 1}};
  for (int p = 4; p < 8; ++p) points.emplace(3, p);
  EXPECT_EQ(model.flowCellFracturePoints, points);
  EXPECT_EQ(model.flowCellFractures, records);
  for (int p = 0; p < 8; ++p) {
    const GMFracture& rec = model.fractures[p / 4];
    for (std::size_t s = 0; s < 4; ++s) {
      EXPECT_TRUE(model.fracturePointNodes.count({p, rec.nodesA[s]}));
      EXPECT_TRUE(model.fracturePointNodes.count({p, rec.nodesB[s]}));
    }
  }
  // Eight points times the eight nodes of their record, four on each side. No node counts twice,
  // because without tips the sides share none.
  EXPECT_EQ(model.fracturePointNodes.size(), 8u * 8u);
  for (std::size_t s = 0; s < 4; ++s) EXPECT_TRUE(model.flowCellNodes.count({3, model.fractures[1].nodesB[s]}));

  // A record of sides (1, 2, 3) and (4, 5, 6) alone: all 15 pairs.
  model.cells.clear();
  GMFracture rec;
  rec.nodesA = {1, 2, 3};
  rec.nodesB = {4, 5, 6};
  model.fractures = {rec};
  // This list runs parallel to the records, so it is cut down to one entry as well; -1 says that
  // the record has no flow cell.
  model.fracturedFaceFlowCell = {-1};
  model.setupConnections();
  // The exact count also shows that the pairs of the mesh are dropped when the step runs again,
  // and that a pair is stored in one order, not both.
  EXPECT_EQ(model.nodeConnections.size(), 15u);
  EXPECT_EQ(*model.nodeConnections.begin(), std::make_pair(1, 2));
  EXPECT_EQ(*model.nodeConnections.rbegin(), std::make_pair(5, 6));
}

TEST_F(FractureSetupTest, TransmissibilityUpdateRecordsAreOneBased) {
  TinyMesh mesh;
  GeomechanicsInput in = mesh.input();
  // A record starts with connection number and type. Type 2 goes on with two pairs of cell and
  // weight and two more values; type 3 has two groups of four values, a count, and that many
  // further groups, here one. The lengths are 8, 6 and 15, and a wrong one would shift the records
  // behind it.
  in.kind(6) = {6, 2, 12, 0.5, 13, 0.25, 0, 0,                      // connection 6, cells 12 and 13
                6, 1, 0, 0, 0, 0,                                     // ignored
                4, 3, 2, 0.1, 0, 0, 3, 0.2, 0, 0, 1, 5, 0.4, 0, 0};  // cells 2, 3 and 5
  ::testing::internal::CaptureStdout();
  // The sizes are 20 flow cells and 8 connections; the second sets the length of the update tables
  // and is the 8 in the log line.
  GeomechanicalData model(in, 20, 8);
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("    uptranses connections       :\t2\t8\n"), std::string::npos);
  ASSERT_EQ(model.transUpdateIndices.size(), 8u);
  // Stored as connection, type and cells, with connection and cells counted from 0. The later type
  // 1 record for the same connection leaves this entry as it is.
  EXPECT_EQ(model.transUpdateIndices[5], (std::vector<int>{5, 2, 11, 12}));
  EXPECT_EQ(model.transUpdateWeights[5], (std::vector<double>{0.5, 0.25}));
  EXPECT_EQ(model.transUpdateIndices[3], (std::vector<int>{3, 3, 1, 2, 4}));
  EXPECT_EQ(model.transUpdateWeights[3], (std::vector<double>{0.1, 0.2, 0.4}));
  // Counts the connections that got an update, 5 and 3, not the three records of the input.
  EXPECT_EQ(model.transUpdateCount, 2);
  for (int c : {0, 1, 2, 4, 6, 7}) EXPECT_TRUE(model.transUpdateIndices[c].empty()) << c;
}

TEST_F(FractureSetupTest, RegionBoundariesAreTheSharedNodes) {
  TinyMesh mesh;
  mesh.nx = 2;
  mesh.boundaryFaces = false;
  GeomechanicsInput in = mesh.input();
  // One region number per cell: the two hexahedra fall into different regions that meet on the
  // plane x = 1.
  in.kind(20) = {1, 2};
  GeomechanicalData model(in, 2);
  const std::vector<int> plane{mesh.node(1, 0, 0), mesh.node(1, 1, 0), mesh.node(1, 0, 1), mesh.node(1, 1, 1)};
  // The model returns the nodes in ascending number, whereas the plane is listed by grid position.
  std::vector<int> sorted = plane;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(model.regionBoundaryNodes.size(), 2u);
  EXPECT_EQ(model.regionBoundaryNodes[0], sorted);
  EXPECT_EQ(model.regionBoundaryNodes[1], sorted);
  EXPECT_EQ(model.cells[0].regionsTouching, (std::vector<int>{0, 1}));
  EXPECT_EQ(model.cells[1].regionsTouching, (std::vector<int>{0, 1}));
  // With boundary faces every node of a region's cells is on its boundary.
  mesh.boundaryFaces = true;
  GeomechanicsInput withFaces = mesh.input();
  withFaces.kind(20) = {1, 2};
  GeomechanicalData bounded(withFaces, 2);
  std::vector<int> low = bounded.cells[0].nodes;
  std::sort(low.begin(), low.end());
  // Region 0 is a single cell, and each corner of it lies on an outer face, so all eight nodes are
  // expected and not just the four on the shared plane.
  EXPECT_EQ(bounded.regionBoundaryNodes[0], low);
}

// Contact points of the face x = 1 between two hexahedra: xi_0 = 1 in the
// first cell, -1 in the second, inverse Jacobian diag(2, 1, 2/3) for the
// spacings (1, 2, 3); on a rotated, distorted mesh every stored point maps
// back onto its contact point.
TEST_F(FractureSetupTest, ContactPointsMapIntoBothHexahedra) {
  TinyMesh box;
  box.nx = 2;
  box.fractureAt = 1;
  GeomechanicalData model(box.input(), box.flowCellCount());
  ASSERT_EQ(model.fractures.size(), 1u);
  const GMFracture& rec = model.fractures[0];
  // Two sides times four points: entries 0 to 3 belong to the face's first cell, 4 to 7 to its
  // second.
  ASSERT_EQ(rec.cellPoints.size(), 8u);
  for (int q = 0; q < 4; ++q) {
    EXPECT_NEAR(rec.cellPoints[q][0], 1.0, 1e-12);
    EXPECT_NEAR(rec.cellPoints[4 + q][0], -1.0, 1e-12);
    // The reference cell is 2 wide, so a diagonal entry is 2 over the spacing: 2 / 1, 2 / 2 and 2
    // / 3. Both cells have the same size and share the expected matrix.
    const std::vector<double> expected{2, 0, 0, 0, 1, 0, 0, 0, 2.0 / 3.0};
    for (int c = 0; c < 2; ++c)
      for (int e = 0; e < 9; ++e) EXPECT_NEAR(rec.cellInverseJacobians[4 * c + q][e], expected[e], 1e-12);
  }

  TinyMesh bent = cutMesh(true);
  bent.nz = 2;
  bent.distortion = 0.15;
  const double c = std::cos(0.4), s = std::sin(0.4);
  // A turn by 0.4 about z followed by one about x with cosine 0.8 and sine 0.6. The rows stay
  // orthonormal because 0.64 + 0.36 = 1, so lengths are kept.
  bent.rotation = {c, -s, 0, s * 0.8, c * 0.8, -0.6, s * 0.6, c * 0.6, 0.8};
  GeomechanicalData turned(bent.input(), bent.flowCellCount());
  ASSERT_EQ(turned.fractures.size(), 4u);
  for (const GMFracture& r : turned.fractures) {
    const GMFace& face = turned.faces[r.face];
    for (int side = 0; side < 2; ++side)
      for (int q = 0; q < r.pointCount; ++q) {
        // A distorted hexahedron maps reference to physical space nonlinearly, so the stored point
        // is tested by mapping it forward again; the tolerance is 1e-9 against 1e-12 for the box.
        const std::array<double, 3> x = cellPosition(turned, turned.cells[face.cells[side]], r.cellPoints[side * 4 + q].data());
        const std::array<double, 3> target = facePoint(turned, face, q);
        for (int b = 0; b < 3; ++b) EXPECT_NEAR(x[b], target[b], 1e-9);
      }
  }
}

// Two tetrahedra on either side of one fractured triangle.
GeomechanicsInput twoTets() {
  GeomechanicsInput in;
  in.kind(2) = {8, 2, 1};
  const double p0[3] = {0, 0, 0}, p1[3] = {2, 0.1, 0}, p2[3] = {0.3, 1.5, 0.2};
  const double a[3] = {0.4, 0.5, 1.7}, b[3] = {0.5, 0.6, -1.3};
  // The triangle's points are entered twice, so each tetrahedron has its own copies. The second
  // lists them as p0, p2, p1 because its apex lies on the other side: swapping two base nodes
  // keeps its Jacobian positive.
  for (const double* p : {p0, p1, p2, a, p0, p2, p1, b}) in.kind(3).insert(in.kind(3).end(), p, p + 3);
  in.kind(7) = {10, 4, 1, 2, 3, 4, 1, 10, 4, 5, 6, 7, 8, 2};
  // Type 5, three nodes, then a cell count of 2 and both cell numbers. The face names the first
  // tetrahedron's nodes; those of the other side are found by position.
  in.kind(11) = {5, 3, 1, 2, 3, 2, 1, 2};
  in.kind(21) = {1e4, 2e4};
  in.kind(22) = {0.25, 0.3};
  // Counts the values in the list below, not the faces: 2 covers the one pair of face 1 and flow
  // cell 2.
  in.kind(42) = {2};
  in.kind(43) = {1, 2};
  return in;
}

TEST_F(FractureSetupTest, ContactPointsMapIntoBothTetrahedra) {
  GeomechanicalData model(twoTets(), 2);
  ASSERT_EQ(model.fractures.size(), 1u);
  const GMFracture& rec = model.fractures[0];
  EXPECT_EQ(rec.kind, StandardElements::Triangle4);
  EXPECT_EQ(rec.pointCount, 4);
  const GMFace& face = model.faces[0];
  std::vector<int> b = rec.nodesB;
  // The face may have been turned to point out of its first cell.
  for (std::size_t s = 0; s < 3; ++s) {
    // Follows from the swapped order: node 0 pairs with 4, node 1 with 6 and node 2 with 5.
    // Looking up by the face's present node makes this hold in either winding.
    const int expected = face.nodes[s] == 0 ? 4 : face.nodes[s] == 1 ? 6 : 5;
    EXPECT_EQ(b[s], expected);
  }
  EXPECT_EQ(model.fracturedFaceFlowCell, std::vector<int>{1});
  for (int side = 0; side < 2; ++side)
    for (int q = 0; q < 4; ++q) {
      const std::vector<double>& xi = rec.cellPoints[side * 4 + q];
      const std::array<double, 3> x = cellPosition(model, model.cells[face.cells[side]], xi.data());
      const std::array<double, 3> target = facePoint(model, face, q);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(x[k], target[k], 1e-12);
      // On the face opposite the apex: the apex coordinate is 0.
      EXPECT_NEAR(xi[2], 0.0, 1e-12);
    }
}

TEST_F(FractureSetupDeathTest, BadFractureInputEndsTheRunNamingIt) {
  struct Case {
    const char* name;
    std::function<void(GeomechanicsInput&)> change;
    // Exit status as the parent process sees it, which is the low eight bits: a run that ends with
    // -1 shows as 255.
    int status;
    const char* message;
  };
  // Each case spoils one thing in an input that otherwise builds. With one face, 2 flow cells and
  // 3 connections, the numbers 2, 3 and 4 are the first out of range. Moving a coordinate from 0.3
  // to 0.31 leaves input node 3 without a partner. A type 1 transmissibility record stores
  // nothing, yet its connection number is still checked.
  const Case cases[] = {
      {"one cell", [](GeomechanicsInput& g) { g.kind(11) = {5, 3, 1, 2, 3, 1, 1}; }, 1,
       "Fracture # 0 global face # 0 local face # 0 has 1 associated grid cells\nMust be 2"},
      {"no partner", [](GeomechanicsInput& g) { g.kind(3)[3 * 5] = 0.31; }, 1,
       "fracture 1, face 1: node 3 has no node at the same position in the face's second cell 2"},
      {"face number", [](GeomechanicsInput& g) { g.kind(43) = {2, 1}; }, 1, "GMBCFRACTURE.* face number 2"},
      {"flow cell", [](GeomechanicsInput& g) { g.kind(43) = {1, 3}; }, 1, "GMBCFRACTURE.* flow-cell number 3"},
      {"pairs short", [](GeomechanicsInput& g) { g.kind(42) = {4}; }, 1, "GMBCFRACTURE.* the record ends"},
      {"triple face", [](GeomechanicsInput& g) { g.kind(41) = {1, 0, 1}; }, 1, "GMFACE_FRACTURE.* face number 0"},
      {"table", [](GeomechanicsInput& g) { g.kind(48) = {0, 2}; }, 1, "GMCONTACTMODEL: fracture 1 names contact table 2"},
      {"trans conn", [](GeomechanicsInput& g) { g.kind(6) = {4, 1, 0, 0, 0, 0}; }, 1, "GMUPDATETRANS.* connection number 4"},
      {"trans cell", [](GeomechanicsInput& g) { g.kind(6) = {1, 2, 3, 0.5, 1, 0.5, 0, 0}; }, 1,
       "GMUPDATETRANS.* flow-cell number 3"},
      {"trans short", [](GeomechanicsInput& g) { g.kind(6) = {1, 3, 1, 0.1, 0, 0, 2, 0.2, 0, 0, 2, 1, 0.3, 0, 0}; }, 1,
       "GMUPDATETRANS.* the record ends"},
      {"trans type", [](GeomechanicsInput& g) { g.kind(6) = {1, 4, 0, 0, 0, 0}; }, 255, "Illegal connection type: 4"},
  };
  for (const Case& c : cases) {
    GeomechanicsInput in = twoTets();
    c.change(in);
    KOVA_EXPECT_EXIT(GeomechanicalData model(in, 2, 3), c.status, c.message) << c.name;
  }
}

}  // namespace
}  // namespace kova
