// Multisegment wells: the segment-graph check at set-up, the block layout,
// the node and connection graphs with their coupling lists, and the compact
// Jacobian record.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Logger.hpp"
#include "support/DeathTest.hpp"
#include "wells/GenWell.hpp"
#include "wells/MLSBHandler.hpp"
#include "wells/WellFixture.hpp"

namespace kova {
namespace {

using test::controlList;

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// Roughness and surrounding temperature are the same for every segment, so the tests tell nodes
// apart by length, depth and diameter alone.
SegmentSpec segment(double length, double depth, double diameter) {
  SegmentSpec s;
  s.length = length;
  s.depth = depth;
  s.diameter = diameter;
  s.roughness = 1e-5;
  s.surroundingTemperature = 300.0;
  return s;
}

// A producer on BHP with one perforation per listed node (cells 2, 0, 1, ...
// so that a swapped perforation index shows), nodes at depths 1000, 1010, ...
std::unique_ptr<GenWell> makeWell(int32_t nodes, Pairs connections, std::vector<int32_t> perforationNodes,
                                  int32_t pressureTerms = 0) {
  WellSpecification spec;
  spec.name = "MSW";
  spec.isMultisegment = true;
  spec.pressureTerms = pressureTerms;
  // Each node gets its own length, depth and diameter, so a mixed-up node index changes a result:
  // node 2 is 12 long, at depth 1020, with diameter 0.12.
  for (int32_t i = 0; i < nodes; ++i) spec.segments.push_back(segment(10.0 + i, 1000.0 + 10.0 * i, 0.1 + 0.01 * i));
  spec.segmentConnections = std::move(connections);
  std::vector<int32_t> cells;
  std::vector<double> depths;
  std::vector<tanglo::ADScalar> indices;
  const std::vector<int32_t> order{2, 0, 1, 4, 3};
  for (std::size_t i = 0; i < perforationNodes.size(); ++i) {
    // After five perforations the pattern repeats five cells higher, which keeps the cell numbers
    // distinct: perforation 6 takes order[1] + 5 = 5.
    cells.push_back(order[i % order.size()] + 5 * static_cast<int32_t>(i / order.size()));
    // Depths follow the perforation index and not the node it sits on, so a perforation generally
    // lies above or below its node and has a head offset to test.
    depths.push_back(1003.0 + 7.0 * static_cast<double>(i));
    indices.emplace_back(1.5 + static_cast<double>(i));
  }
  return std::make_unique<GenWell>("MSW", -1, cells, depths, indices, controlList(ControlBHP, ControlNone, 0.0, 150.0),
                                   spec, perforationNodes);
}

// Connections are given with nodes counted from 0 and -1 for the outside, while the messages count
// from 1 and show the outside as 0: the pair {0, 2} is reported as (1, 3). The parentheses in the
// expected texts are escaped because the text is matched as a regular expression.
TEST(GenWellTest, SegmentGraphIsRefusedUnlessConnectedWithOneOutsideConnection) {
  struct Case {
    const char* what;
    int32_t nodes;
    Pairs connections;
    std::vector<int32_t> perforationNodes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no outside connection", 2, {{0, 1}}, {0}, "has 0 connections to the outside of the well; exactly one"},
      {"two outside connections", 2, {{-1, 0}, {-1, 1}}, {1}, "has 2 connections to the outside of the well"},
      {"a node cut off", 3, {{-1, 0}, {0, 1}}, {0}, "is not connected: node 3 is not joined to node 1"},
      {"two islands", 4, {{-1, 0}, {0, 1}, {2, 3}}, {2}, "is not connected: node 3 is not joined to node 1"},
      {"node out of range", 2, {{-1, 0}, {0, 2}}, {0}, "has connection 2 \\(1, 3\\) with a node outside 1 to 2"},
      {"both ends outside", 2, {{-1, 0}, {-1, -1}, {0, 1}}, {0}, "has connection 2 \\(0, 0\\) with both ends outside"},
      {"a node joined to itself", 2, {{-1, 0}, {1, 1}, {0, 1}}, {0}, "has connection 2 \\(2, 2\\) joining a node to itself"},
      {"perforation node out of range", 2, {{-1, 0}, {0, 1}}, {0, 2}, "places perforation 2 at node 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The well is built outside the exit check, so construction has to accept even a bad graph; it
    // is checkSegmentGraph that must end the process with status 1.
    auto well = makeWell(c.nodes, c.connections, c.perforationNodes);
    KOVA_EXPECT_EXIT(well->checkSegmentGraph(), 1, std::string("Well MSW: the segment graph ") + c.message);
  }
}

TEST(GenWellTest, AcceptedGraphsIncludeBranchesAndLoops) {
  // A chain, a branch at node 1 and a loop through nodes 1, 2, 3: all joined,
  // one outside connection (not necessarily the first).
  for (const Pairs& connections : {Pairs{{-1, 0}, {0, 1}, {1, 2}, {2, 3}}, Pairs{{0, 1}, {-1, 0}, {1, 2}, {1, 3}},
                                   Pairs{{-1, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 1}}}) {
    auto well = makeWell(4, connections, {3, 1});
    // A refused graph ends the process, so returning from this call is itself the proof of
    // acceptance.
    well->checkSegmentGraph();
    EXPECT_EQ(well->nodeCount(), 4);
    // The loop has five connections for four nodes, so the connection count cannot be derived from
    // the node count.
    EXPECT_EQ(well->connectionCount(), static_cast<int32_t>(connections.size()));
  }
}

TEST(GenWellTest, BlockHoldsEveryNodeAsACellAndOneUnknownPerConnection) {
  auto well = makeWell(3, {{-1, 0}, {0, 1}, {1, 2}}, {2, 0});
  // Two primary unknowns out of three per node; the block sizes below depend on this, so it comes
  // before setOffset, which advances the running total by the block size.
  well->adoptNodeLayout(2, 3);
  int32_t total = 40;
  // The return value is where this well's block starts; the argument moves on to where the next
  // block would start, here from 40 to 52.
  EXPECT_EQ(well->setOffset(total), 40);
  EXPECT_EQ(well->size(), 3 * 3 + 3);
  EXPECT_EQ(well->primarySize(), 3 * 2 + 3);
  EXPECT_EQ(total, 40 + 12);
  EXPECT_EQ(well->unknownsPerExtraItem(), 1);
  EXPECT_EQ(std::vector<int32_t>(well->perforationNodes), (std::vector<int32_t>{2, 0}));
}

TEST(GenWellTest, GeometryListsPerforationsByNodeWithTheirHeadOffsets) {
  // Perforations at depths 1003, 1010, 1017 on nodes 2, 0, 2 (depths 1020, 1000).
  auto well = makeWell(3, {{-1, 0}, {0, 1}, {1, 2}}, {2, 0, 2});
  const double g = 9.80665e-5;
  well->setupGeometry(g);
  // The lists hold perforation indices, not cell numbers: perforation 1 is the one on node 0,
  // although it sits in cell 0.
  EXPECT_EQ(well->nodePerforations[0], (std::vector<int32_t>{1}));
  EXPECT_TRUE(well->nodePerforations[1].empty());
  EXPECT_EQ(well->nodePerforations[2], (std::vector<int32_t>{0, 2}));
  // The offset is signed, perforation depth minus node depth, so a perforation 17 above its node
  // gives a negative value.
  EXPECT_DOUBLE_EQ(well->headOffset(0), (1003.0 - 1020.0) * g);
  EXPECT_DOUBLE_EQ(well->headOffset(1), (1010.0 - 1000.0) * g);
  EXPECT_DOUBLE_EQ(well->headOffset(2), (1017.0 - 1020.0) * g);
}

TEST(GenWellTest, SparsityJoinsConnectedNodesAndListsTheCouplings) {
  struct Case {
    const char* what;
    int32_t pressureTerms;
    std::vector<int32_t> reservoirCells;
    std::vector<int32_t> reservoirConnections;
  };
  // Branch: node 1 joins nodes 0, 2 and 3; perforations on nodes 3, 1, 3
  // (cells 2, 0, 1). Only HFA couples connections to perforated cells.
  const std::vector<Case> cases = {
      {"HF", 0, {}, {}},
      {"HFA", 1, {0, 0, 0, 2, 1}, {1, 2, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto well = makeWell(4, {{-1, 0}, {0, 1}, {1, 2}, {1, 3}}, {3, 1, 3}, c.pressureTerms);
    well->setupGeometry(1e-4);
    // Read together with the next list as (node, connection) pairs: the outside connection gives
    // one pair and each of the three inner ones gives two, seven in all.
    EXPECT_EQ(well->couplingNodes(), (std::vector<int32_t>{0, 0, 1, 1, 2, 1, 3}));
    EXPECT_EQ(well->couplingConnections(), (std::vector<int32_t>{0, 1, 1, 2, 2, 3, 3}));
    const CsrGraph& graph = *well->itemGraph();
    ASSERT_EQ(graph.rowCount(), 4);
    // A row lists the neighbours in ascending order and leaves out the node itself.
    EXPECT_EQ(std::vector<int32_t>(graph.row(0).begin(), graph.row(0).end()), (std::vector<int32_t>{1}));
    EXPECT_EQ(std::vector<int32_t>(graph.row(1).begin(), graph.row(1).end()), (std::vector<int32_t>{0, 2, 3}));
    EXPECT_EQ(std::vector<int32_t>(graph.row(2).begin(), graph.row(2).end()), (std::vector<int32_t>{1}));
    EXPECT_EQ(std::vector<int32_t>(graph.row(3).begin(), graph.row(3).end()), (std::vector<int32_t>{1}));
    const CsrGraph& connections = *well->extraItemGraph();
    EXPECT_EQ(connections.rowCount(), 4);
    // Connections have rows but no entries, since they couple to nodes and not to one another.
    EXPECT_EQ(connections.nonZeroCount(), 0);
    // Node 1 (perforation 1, cell 0) under connections 1 and 2; node 3
    // (perforations 0 and 2, cells 2 and 1) under connection 3.
    EXPECT_EQ(well->reservoirCouplingCells(), c.reservoirCells);
    EXPECT_EQ(well->reservoirCouplingConnections(), c.reservoirConnections);
  }
}

// Coupling blocks with distinct values: entry v of block b of kind k is
// 100 k + 10 b + v (the kinds: reservoir-facility 1, facility-reservoir 2,
// node diagonal 3, node off-diagonal 4, connection-node 5).
class NumberedHandler : public MLSBHandler {
 public:
  // Every block takes 16 entries whatever the unknown counts are. Entry 5 of block 3 of kind 2 is
  // 200 + 30 + 5 = 235.
  NumberedHandler(int unknownsPerNode, int reservoirUnknowns, int blocks)
      : MLSBHandler(unknownsPerNode, reservoirUnknowns) {
    for (int kind = 1; kind <= 5; ++kind) {
      std::vector<double>& v = m_values[kind - 1];
      v.resize(static_cast<std::size_t>(blocks * 16));
      for (int b = 0; b < blocks; ++b)
        for (int k = 0; k < 16; ++k) v[static_cast<std::size_t>(b * 16 + k)] = 100.0 * kind + 10.0 * b + k;
    }
  }
  const double* reservoirFacilityBlock(int p) const override { return block(1, p); }
  const double* facilityReservoirBlock(int p) const override { return block(2, p); }
  const double* nodeDiagonalBlock(int n) const override { return block(3, n); }
  const double* nodeOffDiagonalBlock(int e) const override { return block(4, e); }
  const double* connectionNodeBlock(int e) const override { return block(5, e); }

 private:
  // There is no range check, so b must stay below the block count given to the constructor. The
  // pointer stays valid as long as the handler, because the vectors are not resized after
  // construction.
  const double* block(int kind, int b) const { return m_values[kind - 1].data() + b * 16; }
  std::vector<double> m_values[5];
};

TEST(GenWellTest, JacobianRecordUnderBhpControlHoldsTheBhpRowAlone) {
  auto well = makeWell(3, {{-1, 0}, {0, 1}, {1, 2}}, {2, 0});
  well->adoptNodeLayout(2, 3);
  int32_t total = 0;
  well->setOffset(total);
  well->setupGeometry(1e-4);
  // Every value in the handler is at least 100, so a coupling block copied by mistake would show
  // against the zeros expected below.
  const NumberedHandler handler(2, 2, 8);
  WellJacobianRecord record;
  well->fillJacobianRecord(record, &handler);
  ASSERT_TRUE(record.filled);
  EXPECT_EQ(record.rows, 3 * 2 + 3);
  EXPECT_EQ(record.perforationCells, (std::vector<int32_t>{2, 0}));
  // Rows run node by node, two each, followed by one per connection; the first row of each node is
  // marked.
  EXPECT_EQ(record.rowMarkers, (std::vector<int32_t>{1, 0, 1, 0, 1, 0, 0, 0, 0}));
  // Entry 6 is the first row after the 3 * 2 node rows, that of connection 0, which leads to the
  // outside and carries the BHP control.
  EXPECT_EQ(record.diagonalValues, (std::vector<double>{0, 0, 0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(record.reservoirFacility, std::vector<double>(4, 0.0));
  EXPECT_EQ(record.facilityReservoir, std::vector<double>(4, 0.0));
  EXPECT_EQ(record.diagonalBlockValue, 1.0);
}

}  // namespace
}  // namespace kova
