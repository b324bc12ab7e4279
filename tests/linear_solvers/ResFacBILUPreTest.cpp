// The reservoir-facility block ILU on block trees of AD residuals: without
// wells it is the reservoir ILU; with exact inner solves it is block
// Gauss-Seidel; as the GMRES preconditioner (block ILU(0) and ILU(1)) it
// gives the direct solve's Newton update; a singular well block fails the
// set-up.
#include "linear_solvers/ResFacBILUPre.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "AdSystem.hpp"
#include "BlockTree.hpp"
#include "common/Statistics.hpp"
#include "linear_solvers/BlkGMRESSolverMP.hpp"
#include "linear_solvers/BlockSolverSettings.hpp"
#include "linear_solvers/SysMatwrapper_GenWell.hpp"

namespace kova {
namespace {

using test::BlockAdSystem;
using test::BlockTree;
using test::WellSpec;

std::vector<double> applyPre(LinearSolver& pre, const std::vector<double>& r) {
  MV_Vector_double in(r.data(), static_cast<int>(r.size())), out;
  EXPECT_TRUE(pre.solve(in, out).ok());
  return std::vector<double>(out.data(), out.data() + out.size());
}

// Rows and columns [from, to) of a row-major n × n matrix.
std::vector<double> sub(const std::vector<double>& a, int n, int from, int to) {
  std::vector<double> s;
  for (int r = from; r < to; ++r)
    for (int c = from; c < to; ++c) s.push_back(a[static_cast<std::size_t>(r * n + c)]);
  return s;
}

TEST(ResFacBILUPre, WithoutWellsItIsTheReservoirILU) {
  const BlockAdSystem s(6, 1, 2, 3, {0, 1, 1, 0, 1, 0}, {2, 2, 1, 2, 1, 2});
  BlockTree t(s);
  Statistics& statistics = Statistics::instance();
  statistics.clear();
  ResFacBILUPre pre(BlockSolverSettings{}, 0, true, &statistics);
  const std::vector<double> r = t.prepare();
  ASSERT_EQ(pre.setup(*t.top, {7}), 0);
  const std::vector<double> x = applyPre(pre, r);
  ASSERT_EQ(x.size(), r.size());  // no facility rows
  EXPECT_FALSE(pre.hasGeneralWells());
  // A chain of cells: the ILU is exact, so is the recovered update.
  EXPECT_LT(test::maxDifference(t.recover(x.data()), test::csrUpdate(s.residual, s.rows)), 1e-11);
  // The set-up and the application were timed under their registered names.
  for (const char* name : {"  BILU prec. setup", "  BILU prec. solve"}) {
    const TimerTicks* ticks = statistics.timers().find(name);
    ASSERT_NE(ticks, nullptr) << name;
    EXPECT_GT(*ticks, 0) << name;
  }
  statistics.clear();
}

// Reservoir ILU exact (a chain), well solves exact (ILU-preconditioned GMRES
// on chains of well items): the result is the block Gauss-Seidel sweep
// x_R = R⁻¹ r_R, x_F = F⁻¹ (r_F − A_FR x_R), which is not the exact solve.
TEST(ResFacBILUPre, ExactInnerSolvesGiveBlockGaussSeidel) {
  const BlockAdSystem s(5, 1, 2, 3, {0, 1, 0, 1, 0}, {}, {WellSpec{3, {3, 0}}, WellSpec{1, {2}}});
  BlockTree t(s);
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    ResFacBILUPre pre(BlockSolverSettings{}, level, true);
    const std::vector<double> r = t.prepare();
    ASSERT_EQ(pre.setup(*t.top, {7}), 0);
    const std::vector<double> x = applyPre(pre, r);
    const int n = t.top->nRows();
    const int nR = t.reservoir->nRows();
    ASSERT_EQ(n, 5 * 2 + 4 * 2);
    ASSERT_EQ(static_cast<int>(x.size()), n);
    const std::vector<double> D = t.reducedDense();
    std::vector<double> xR(r.begin(), r.begin() + nR);
    test::denseSolve(sub(D, n, 0, nR), nR, xR, 1, false);
    std::vector<double> xF(r.begin() + nR, r.end());
    for (int i = nR; i < n; ++i)
      for (int c = 0; c < nR; ++c)
        xF[static_cast<std::size_t>(i - nR)] -= D[static_cast<std::size_t>(i * n + c)] * xR[static_cast<std::size_t>(c)];
    test::denseSolve(sub(D, n, nR, n), n - nR, xF, 1, false);
    for (int i = 0; i < n; ++i) {
      const double expected = i < nR ? xR[static_cast<std::size_t>(i)] : xF[static_cast<std::size_t>(i - nR)];
      EXPECT_NEAR(x[static_cast<std::size_t>(i)], expected, 1e-9 * (1.0 + std::fabs(expected))) << i;
    }
    // Not the exact solve: the reservoir rows still see the wells.
    double defect = 0.0;
    for (int i = 0; i < nR; ++i) {
      double Ax = 0.0;
      for (int c = 0; c < n; ++c) Ax += D[static_cast<std::size_t>(i * n + c)] * x[static_cast<std::size_t>(c)];
      defect = std::max(defect, std::fabs(Ax - r[static_cast<std::size_t>(i)]));
    }
    EXPECT_GT(defect, 1e-3);
  }
}

// A standard-well block that cannot be factorized fails the facility set-up
// (-1), the combined set-up (1) and the GMRES set-up (1, no iterations).
TEST(ResFacBILUPre, SingularWellBlockFailsTheSetUp) {
  const BlockAdSystem s(3, 2, 2, 2, std::vector<int>(6, 0), {}, {WellSpec{2, {1, 4}}, WellSpec{1, {3}}});
  BlockTree t(s);
  t.prepare();
  auto* well = static_cast<SubRRBlk*>(t.facilities->subMatrix(1));
  for (int k = 0; k < 4; ++k) well->diagonalBlock(0)[k] = 0.0;
  FacBILUPre facilities;
  EXPECT_EQ(facilities.setup(*t.facilities, {7}), -1);
  ResFacBILUPre pre(BlockSolverSettings{}, 0, true);
  EXPECT_EQ(pre.setup(*t.top, {7}), 1);
  BlkGMRESSolverMP solver(4, 1, 1e-8, 50, 10, BlockSolverSettings{});
  EXPECT_EQ(solver.setup(*t.top, {7}), 1);
  EXPECT_EQ(solver.iterations(), 0);
}


// A chain of four cells (two unknowns each) with a general well of three
// nodes (two unknowns each) and two connections (one each), perforating
// cells 1 (node 0) and 3 (node 2). Variables: cells 0..7, nodes 8..13,
// connections 14, 15; rows in the same order.
struct GeneralWellSystem {
  tanglo::ADLevel cells, nodes, connections;
  tanglo::ADVector residual = tanglo::ADVector(16, 16);
  static tanglo::ADScalar var(int v) { return tanglo::ADScalar(0.35 + 0.06 * v, static_cast<std::uint64_t>(v)); }
  GeneralWellSystem() {
    test::initLevel(cells, 4, 2, 0);
    test::initLevel(nodes, 3, 2, 8);
    test::initLevel(connections, 2, 1, 14);
    const int perforatedCell[3] = {1, -1, 3};
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 2; ++k) {
        const tanglo::ADScalar xi = var(2 * i + k), xo = var(2 * i + 1 - k);
        tanglo::ADScalar r = (2.5 + k + 0.3 * i) * xi + 0.15 * xi * xo;
        for (int j : {i - 1, i + 1})
          if (j >= 0 && j < 4) r += (0.6 + 0.1 * (i + j)) * (xi - var(2 * j + k)) * (1.0 + 0.05 * var(2 * j));
        for (int node = 0; node < 3; ++node)
          if (perforatedCell[node] == i) r += (0.9 + 0.2 * node) * (xi - var(8 + 2 * node + k));
        residual[static_cast<std::size_t>(2 * i + k)] = r;
      }
    for (int n = 0; n < 3; ++n)
      for (int k = 0; k < 2; ++k) {
        const tanglo::ADScalar xn = var(8 + 2 * n + k), xo = var(8 + 2 * n + 1 - k);
        tanglo::ADScalar r = (3.0 + k + 0.4 * n) * xn + 0.2 * xn * xo;
        for (int j : {n - 1, n + 1})
          if (j >= 0 && j < 3) r += (0.3 + 0.05 * j) * (xn - var(8 + 2 * j + k));
        for (int c : {n - 1, n})
          if (c >= 0 && c < 2) r += (0.5 + 0.1 * c + 0.05 * k) * var(14 + c) * (1.0 + 0.1 * var(8 + 2 * n));
        if (perforatedCell[n] >= 0) r += (0.7 + 0.1 * n) * (xn - var(2 * perforatedCell[n] + k));
        residual[static_cast<std::size_t>(8 + 2 * n + k)] = r;
      }
    for (int c = 0; c < 2; ++c) {
      tanglo::ADScalar r = (2.0 + 0.5 * c) * var(14 + c) + 0.1 * var(14 + c) * var(14 + c);
      r += (0.4 + 0.1 * c) * (var(8 + 2 * c) - var(8 + 2 * c + 2)) + 0.2 * var(9 + 2 * c) - 0.25 * var(11 + 2 * c);
      residual[static_cast<std::size_t>(14 + c)] = r;
    }
  }
};

// The tree the well handlers build for a general well: its nested block in
// the facility wrapper, a per-well coupling wrapper on each side holding the
// perforation coupling to the node block and an empty one to the
// connections.
struct GeneralWellTree {
  test::WorkspaceFixture fx;
  std::unique_ptr<BlockMatrixWrapper> top;
  explicit GeneralWellTree(const GeneralWellSystem& s) : fx(s.residual, 16, 16, 2, 2) {
    top = std::make_unique<BlockMatrixWrapper>(2, false);
    auto* reservoir = new SubRRBlk(4, 2, 2, nullptr, nullptr, {0, 1, 3, 5, 6}, {1, 0, 2, 1, 3, 2}, 0, 0, 0, &s.cells,
                                   fx.ws);
    auto* nodeBlock = new SubRRBlk(3, 2, 2, nullptr, nullptr, {0, 1, 3, 4}, {1, 0, 2, 1}, 0, 8, 8, &s.nodes, fx.ws);
    auto* connectionBlock = new SubRRBlk(2, 1, 1, nullptr, nullptr, {0, 0, 0}, {}, 0, 14, 14, &s.connections, fx.ws);
    auto* B = new SubCOOBlk(4, {0, 1, 1, 2}, {0, 0, 1, 1}, *nodeBlock, *connectionBlock);
    auto* C = new SubCOOBlk(4, {0, 0, 1, 1}, {0, 1, 1, 2}, *connectionBlock, *nodeBlock);
    auto* facilities = new SysFFJwrapper();
    facilities->addSubMatrix(new SysMatwrapper_GenWell(nodeBlock, B, C, connectionBlock));
    auto* wellRF = new SysRFJwrapper(*reservoir);
    wellRF->addSubMatrix(new SubCOOBlk(2, {1, 3}, {0, 2}, *reservoir, *nodeBlock));
    wellRF->addSubMatrix(new SubCOOBlk(0, {}, {}, *reservoir, *connectionBlock));
    auto* wellFR = new SysFRJwrapper(*reservoir);
    wellFR->addSubMatrix(new SubCOOBlk(2, {0, 2}, {1, 3}, *nodeBlock, *reservoir));
    wellFR->addSubMatrix(new SubCOOBlk(0, {}, {}, *connectionBlock, *reservoir));
    auto* rf = new SysRFJwrapper(*reservoir);
    rf->addSubMatrix(wellRF);
    auto* fr = new SysFRJwrapper(*reservoir);
    fr->addSubMatrix(wellFR);
    test::placeFlowBlocks(*top, reservoir, facilities, rf, fr);
    top->updateSizes();
  }
};

// With a general well the sweep starts with a facility solve:
// x_F⁰ = F⁻¹ r_F, x_R = R⁻¹ (r_R − A_RF x_F⁰), x_F = F⁻¹ (r_F − A_FR x_R),
// here with exact inner solves (a chain of cells; a well whose connection
// rows see only their own connection); and block GMRES on it gives the
// direct update.
TEST(ResFacBILUPre, GeneralWellSweepStartsWithAFacilitySolve) {
  const GeneralWellSystem s;
  GeneralWellTree t(s);
  ASSERT_EQ(t.top->assemble(s.residual), 1);
  ASSERT_EQ(t.top->reduce(), 1);
  const int n = t.top->nRows();
  ASSERT_EQ(n, 16);
  std::vector<double> r(16);
  t.top->gatherRhs(r.data());
  ResFacBILUPre pre(BlockSolverSettings{}, 0, true);
  ASSERT_EQ(pre.setup(*t.top, {7}), 0);
  EXPECT_TRUE(pre.hasGeneralWells());
  const std::vector<double> x = applyPre(pre, r);
  CompressedRowMatrix reduced;
  t.top->toCompressedRows(reduced, true);
  const std::vector<double> D = test::dense(reduced);
  const int nR = 8;
  auto solveF = [&](std::vector<double> rhsF) {
    test::denseSolve(sub(D, n, nR, n), n - nR, rhsF, 1, false);
    return rhsF;
  };
  const std::vector<double> xF0 = solveF(std::vector<double>(r.begin() + nR, r.end()));
  std::vector<double> xR(r.begin(), r.begin() + nR);
  for (int i = 0; i < nR; ++i)
    for (int c = nR; c < n; ++c)
      xR[static_cast<std::size_t>(i)] -= D[static_cast<std::size_t>(i * n + c)] * xF0[static_cast<std::size_t>(c - nR)];
  test::denseSolve(sub(D, n, 0, nR), nR, xR, 1, false);
  std::vector<double> rF(r.begin() + nR, r.end());
  for (int i = nR; i < n; ++i)
    for (int c = 0; c < nR; ++c)
      rF[static_cast<std::size_t>(i - nR)] -= D[static_cast<std::size_t>(i * n + c)] * xR[static_cast<std::size_t>(c)];
  const std::vector<double> xF = solveF(rF);
  for (int i = 0; i < n; ++i) {
    const double expected = i < nR ? xR[static_cast<std::size_t>(i)] : xF[static_cast<std::size_t>(i - nR)];
    EXPECT_NEAR(x[static_cast<std::size_t>(i)], expected, 1e-9 * (1.0 + std::fabs(expected))) << i;
  }

  BlkGMRESSolverMP solver(4, 1, 1e-13, 100, 30, BlockSolverSettings{});
  ASSERT_EQ(solver.setup(*t.top, {7}), 0);
  MV_Vector_double b(r.data(), n), y(n);
  ASSERT_TRUE(solver.solve(b, y).ok());
  t.top->scatterSolution(y.data());
  t.top->recoverExplicit();
  t.top->recoverSecondary();
  EXPECT_LT(test::maxDifference(t.fx.solution, test::csrUpdate(s.residual, 16)), 1e-10);
}

}  // namespace
}  // namespace kova
