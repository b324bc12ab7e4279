// The reservoir-facility block ILU on block trees of AD residuals: without
// wells it is the reservoir ILU; with exact inner solves it is block
// Gauss-Seidel; as the GMRES preconditioner (block ILU(0) and ILU(1)) it
// gives the direct solve's Newton update; a singular well block fails the
// set-up.
#include "linear_solvers/ResFacBILUPre.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "AdSystem.hpp"
#include "BlockTree.hpp"
#include "common/Statistics.hpp"
#include "input/SimulationData.hpp"
#include "linear_solvers/BlkGMRESSolverMP.hpp"

namespace kova {
namespace {

using test::BlockAdSystem;
using test::BlockTree;
using test::WellSpec;

std::vector<double> applyPre(LinearSolver& pre, const std::vector<double>& r) {
  MV_Vector_double in(r.data(), static_cast<int>(r.size())), out;
  EXPECT_EQ(pre.solve(in, out), 0);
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
  ResFacBILUPre pre(SimulationData::instance(), 0, true, &statistics);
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
    ResFacBILUPre pre(SimulationData::instance(), level, true);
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
  ResFacBILUPre pre(SimulationData::instance(), 0, true);
  EXPECT_EQ(pre.setup(*t.top, {7}), 1);
  BlkGMRESSolverMP solver(4, 1, 1e-8, 50, 10, SimulationData::instance());
  EXPECT_EQ(solver.setup(*t.top, {7}), 1);
  EXPECT_EQ(solver.iterations(), 0);
}

}  // namespace
}  // namespace kova
