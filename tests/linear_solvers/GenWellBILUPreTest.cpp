// The general-well preconditioner on a well of three nodes (two unknowns
// each) joined by two connections (one unknown each): with connection rows
// that see only their own connection unknown, the connection elimination is
// exact and the node pattern (a chain) takes the whole Schur complement, so
// one application inverts the well block.
#include "linear_solvers/GenWellBILUPre.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "BlockReference.hpp"
#include "BlockTree.hpp"
#include "linear_solvers/SubCOOBlk.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "linear_solvers/SysMatwrapper_GenWell.hpp"
#include "tanglo/ADLevelSet.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {
namespace {

using test::initLevel;

// Nodes 0-1-2 (variables 0..5), connection c between nodes c and c + 1
// (variable 6 + c). Rows: the nodes' 6, then the connections' 2.
struct GenWellSystem {
  tanglo::ADLevel nodes, connections;
  tanglo::ADVector residual = tanglo::ADVector(8, 8);
  explicit GenWellSystem(double connectionSelfTerm1) {
    initLevel(nodes, 3, 2, 0);
    initLevel(connections, 2, 1, 6);
    auto x = [](int node, int k) {
      const int v = node * 2 + k;
      return tanglo::ADScalar(0.4 + 0.09 * v, static_cast<std::uint64_t>(v));
    };
    auto q = [](int c) { return tanglo::ADScalar(0.7 - 0.2 * c, static_cast<std::uint64_t>(6 + c)); };
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 2; ++k) {
        const tanglo::ADScalar xi = x(i, k);
        const tanglo::ADScalar xo = x(i, 1 - k);
        tanglo::ADScalar r = (3.0 + k + 0.4 * i) * xi + 0.2 * xi * xo;
        for (int j : {i - 1, i + 1}) {
          if (j < 0 || j > 2) continue;
          const tanglo::ADScalar xj = x(j, k);
          r += (0.3 + 0.05 * j) * (xi - xj);
        }
        for (int c : {i - 1, i}) {
          if (c < 0 || c > 1) continue;
          const tanglo::ADScalar qc = q(c);
          const tanglo::ADScalar x0 = x(i, 0);
          r += (0.5 + 0.1 * c + 0.05 * k) * qc * (1.0 + 0.1 * x0);
        }
        residual[static_cast<std::size_t>(i * 2 + k)] = r;
      }
    for (int c = 0; c < 2; ++c) {
      const tanglo::ADScalar qc = q(c);
      const tanglo::ADScalar a0 = x(c, 0), b0 = x(c + 1, 0), a1 = x(c, 1), b1 = x(c + 1, 1);
      tanglo::ADScalar r = (0.4 + 0.1 * c) * (a0 - b0) + 0.2 * a1 - 0.25 * b1;
      r += (c == 0 ? 2.0 : connectionSelfTerm1) * qc;
      residual[static_cast<std::size_t>(6 + c)] = r;
    }
  }
};

struct GenWellTree {
  test::WorkspaceFixture fx;
  SubRRBlk* nodeBlock;
  SubRRBlk* connectionBlock;
  std::unique_ptr<SysMatwrapper_GenWell> well;
  explicit GenWellTree(const GenWellSystem& s) : fx(s.residual, 8, 8, 2, 2) {
    nodeBlock = new SubRRBlk(3, 2, 2, nullptr, nullptr, {0, 1, 3, 4}, {1, 0, 2, 1}, 0, 0, 0, &s.nodes, fx.ws);
    connectionBlock = new SubRRBlk(2, 1, 1, nullptr, nullptr, {0, 0, 0}, {}, 0, 6, 6, &s.connections, fx.ws);
    auto* B = new SubCOOBlk(4, {0, 1, 1, 2}, {0, 0, 1, 1}, *nodeBlock, *connectionBlock);
    auto* C = new SubCOOBlk(4, {0, 0, 1, 1}, {0, 1, 1, 2}, *connectionBlock, *nodeBlock);
    well = std::make_unique<SysMatwrapper_GenWell>(nodeBlock, B, C, connectionBlock);
    well->updateSizes();
    EXPECT_EQ(well->assemble(s.residual), 1);
    EXPECT_EQ(well->reduce(), 1);
    nodeBlock->updateCompactLayout();
  }
};

TEST(GenWellBILUPre, InvertsAWellWhoseConnectionsSeeOnlyThemselves) {
  const GenWellSystem s(1.5);
  GenWellTree t(s);
  ASSERT_EQ(t.well->nRows(), 8);
  GenWellBILUPre pre;
  ASSERT_EQ(pre.setup(*t.well), 0);
  const std::vector<double> r = {0.3, -1.2, 0.8, 2.0, -0.4, 1.1, 0.6, -0.9};
  MV_Vector_double in(r.data(), 8), out, y(8);
  ASSERT_TRUE(pre.solve(in, out).ok());
  ASSERT_EQ(out.size(), 8);
  for (int i = 0; i < 8; ++i) y[i] = 0.0;
  t.well->multiplyAdd(out, y);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(y[i], r[static_cast<std::size_t>(i)], 1e-12) << i;
  // A second set-up on the same values gives the same operator (the node
  // block's compact values are refreshed before the elimination).
  ASSERT_EQ(pre.setup(*t.well), 0);
  MV_Vector_double again;
  ASSERT_TRUE(pre.solve(in, again).ok());
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(again[i], out[i], 1e-14);
}

// A connection whose row does not depend on its own unknown: its inverse is
// that of t = 1e-7 × (the largest connection diagonal, at least 1e-8).
TEST(GenWellBILUPre, ZeroConnectionDiagonalIsReplaced) {
  const GenWellSystem s(0.0);
  GenWellTree t(s);
  GenWellBILUPre pre;
  ASSERT_EQ(pre.setup(*t.well), 0);
  ASSERT_EQ(pre.connectionInverse().size(), 2u);
  EXPECT_DOUBLE_EQ(pre.connectionInverse()[0], 0.5);
  EXPECT_DOUBLE_EQ(pre.connectionInverse()[1], 1.0 / (1e-7 * 2.0));
}

}  // namespace
}  // namespace kova
