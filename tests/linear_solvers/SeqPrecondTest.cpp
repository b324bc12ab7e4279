// The sequential flow-geomechanics preconditioner on a 3 x 3 block system
// (reservoir 3 rows, facilities 2, geomechanics 2) with exact (SuperLU)
// leaves: one Gauss-Seidel sweep is the block lower-triangular solve, more
// sweeps and the Jacobi mode are the block iterations; a failing leaf ends
// the apply at once; the geomechanics codes are refused without coupled
// geomechanics.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "DenseBlock.hpp"
#include "linear_solvers/BlkGMRESSolverMP.hpp"
#include "linear_solvers/BlockMatrixWrapper.hpp"
#include "linear_solvers/LinearSystem.hpp"
#include "linear_solvers/SeqPrecond.hpp"
#include "linear_solvers/SuperLUSolver.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

constexpr int kSizes[3] = {3, 2, 2};  // rows of RESERVOIR, FACILITIES, GEOMECHANICS
constexpr int kN = 7;

// Distinct entries everywhere, diagonally dominant blocks on the diagonal.
double entry(int r, int c) {
  if (r == c) return 10.0 + r;
  return 0.3 * ((r * 7 + c * 3) % 5) - 0.5 + 0.01 * r;
}

int offsetOf(int kind) {
  int o = 0;
  for (int k = 0; k < kind; ++k) o += kSizes[k];
  return o;
}

std::vector<double> blockValues(int rowKind, int colKind) {
  std::vector<double> v;
  for (int r = 0; r < kSizes[rowKind]; ++r)
    for (int c = 0; c < kSizes[colKind]; ++c) v.push_back(entry(offsetOf(rowKind) + r, offsetOf(colKind) + c));
  return v;
}

std::unique_ptr<BlockMatrixWrapper> system(int kinds) {
  auto top = std::make_unique<BlockMatrixWrapper>(kinds, false);
  for (int i = 0; i < kinds; ++i) {
    top->setKindAtPosition(i, i);
    for (int j = 0; j < kinds; ++j)
      top->setBlock(i, j, new test::DenseBlock(kSizes[i], kSizes[j], blockValues(i, j), i == j ? SUBRRJ : SUBCOO));
  }
  top->updateSizes();
  return top;
}

// Solves m x = b densely (Gauss with partial pivoting).
std::vector<double> denseSolve(std::vector<std::vector<double>> m, std::vector<double> b) {
  const int n = static_cast<int>(b.size());
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int r = k + 1; r < n; ++r)
      if (std::abs(m[r][k]) > std::abs(m[p][k])) p = r;
    std::swap(m[k], m[p]);
    std::swap(b[k], b[p]);
    for (int r = k + 1; r < n; ++r) {
      const double f = m[r][k] / m[k][k];
      for (int c = k; c < n; ++c) m[r][c] -= f * m[k][c];
      b[r] -= f * b[k];
    }
  }
  for (int k = n - 1; k >= 0; --k) {
    for (int c = k + 1; c < n; ++c) b[k] -= m[k][c] * b[c];
    b[k] /= m[k][k];
  }
  return b;
}

// One step x + M⁻¹ (r - A x) of the block iteration: M the block lower
// triangle (flow rows 0..4, geomechanics rows 5..6) for Gauss-Seidel, the
// block diagonal for Jacobi.
std::vector<double> blockStep(const std::vector<double>& x, const std::vector<double>& r, bool gaussSeidel) {
  std::vector<double> residual = r;
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kN; ++j) residual[i] -= entry(i, j) * x[j];
  const int nf = kSizes[0] + kSizes[1];
  std::vector<std::vector<double>> flow(nf, std::vector<double>(nf)), geo(2, std::vector<double>(2));
  for (int i = 0; i < nf; ++i)
    for (int j = 0; j < nf; ++j) flow[i][j] = entry(i, j);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) geo[i][j] = entry(nf + i, nf + j);
  const std::vector<double> df = denseSolve(flow, std::vector<double>(residual.begin(), residual.begin() + nf));
  std::vector<double> rg(residual.begin() + nf, residual.end());
  if (gaussSeidel)
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < nf; ++j) rg[i] -= entry(nf + i, j) * df[j];
  const std::vector<double> dg = denseSolve(geo, rg);
  std::vector<double> next = x;
  for (int i = 0; i < nf; ++i) next[i] += df[i];
  for (int i = 0; i < 2; ++i) next[nf + i] += dg[i];
  return next;
}

TEST(SeqPrecond, ExactLeavesGiveTheBlockIterations) {
  const std::vector<double> r = {1.0, -2.0, 0.5, 3.0, -1.5, 2.5, -0.7};
  const struct {
    int mode;
    int sweeps;
  } cases[] = {{SeqNode::GaussSeidel, 1}, {SeqNode::GaussSeidel, 2}, {SeqNode::Jacobi, 1}, {SeqNode::Jacobi, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << ", sweeps " << c.sweeps);
    auto top = system(3);
    SeqPrecond pre(std::make_unique<SuperLUSolver>(), std::make_unique<SuperLUSolver>());
    pre.root().sweepMode = c.mode;
    pre.root().sweeps = c.sweeps;
    ASSERT_EQ(pre.setup(*top, defaultSetupFlags()), 0);
    std::vector<double> expected(kN, 0.0);
    for (int s = 0; s < c.sweeps; ++s) expected = blockStep(expected, r, c.mode == SeqNode::GaussSeidel);
    for (int repeat = 0; repeat < 2; ++repeat) {  // the work vectors are reused
      MV_Vector_double in(const_cast<double*>(r.data()), kN, MV_Reference), out;
      ASSERT_TRUE(pre.solve(in, out).ok());
      ASSERT_EQ(out.size(), kN);
      for (int i = 0; i < kN; ++i) EXPECT_NEAR(out[i], expected[i], 1e-12) << "row " << i;
    }
  }
}

// With the flow-geomechanics coupling blocks removed, M = A: one sweep solves
// the system.
TEST(SeqPrecond, OneSweepSolvesABlockLowerTriangularSystem) {
  auto top = system(3);
  top->setBlock(0, 2, nullptr);
  top->setBlock(1, 2, nullptr);
  top->updateSizes();
  SeqPrecond pre(std::make_unique<SuperLUSolver>(), std::make_unique<SuperLUSolver>());
  ASSERT_EQ(pre.setup(*top, defaultSetupFlags()), 0);
  const std::vector<double> r = {0.2, 1.0, -3.0, 0.4, 2.0, -1.0, 0.9};
  MV_Vector_double in(const_cast<double*>(r.data()), kN, MV_Reference);
  std::vector<double> x(kN, 0.0);
  MV_Vector_double out(x.data(), kN, MV_Reference);  // a view keeps its size
  ASSERT_TRUE(pre.solve(in, out).ok());
  MV_Vector_double product(kN);
  for (int i = 0; i < kN; ++i) product[i] = 0.0;
  top->multiplyAdd(out, product);
  for (int i = 0; i < kN; ++i) EXPECT_NEAR(product[i], r[i], 1e-12) << "row " << i;
}

// A leaf that counts its applications and reports a breakdown.
class BrokenLeaf : public LinearSolver {
 public:
  explicit BrokenLeaf(int& applications) : m_applications(applications) {}
  int setup(MatrixBlock&, const SetupFlags&) override { return 0; }
  LinearSolveResult solve(const MV_Vector_double&, MV_Vector_double&) override {
    ++m_applications;
    return appliedResult(LinearSolveResult::Status::Breakdown);
  }

 private:
  int& m_applications;
};

TEST(SeqPrecond, FailingFlowLeafEndsTheApplyAtOnce) {
  auto top = system(3);
  int flowApplications = 0, geomechanicsApplications = 0;
  SeqPrecond pre(std::make_unique<BrokenLeaf>(flowApplications), std::make_unique<BrokenLeaf>(geomechanicsApplications));
  ASSERT_EQ(pre.setup(*top, defaultSetupFlags()), 0);
  MV_Vector_double in(kN), out;
  for (int i = 0; i < kN; ++i) in[i] = 1.0;
  EXPECT_EQ(pre.solve(in, out).status, LinearSolveResult::Status::Breakdown);
  EXPECT_EQ(flowApplications, 1);
  EXPECT_EQ(geomechanicsApplications, 0);
}

TEST(SeqPrecondDeathTest, GeomechanicsCodesNeedCoupledGeomechanics) {
  static const std::vector<int> noGraph;
  KOVA_EXPECT_EXIT(SeqPrecond(101, 0, 0, noGraph, noGraph, BlockSolverSettings{}, nullptr, false), 255,
                   "only valid with coupled geomechanics");
  // Through the block GMRES solver: a flow system (reservoir and facilities
  // only) with a GMRES_GEO code.
  auto flow = system(2);
  BlkGMRESSolverMP gmres(104, 9, 1e-8, 50, 20, BlockSolverSettings{});
  KOVA_EXPECT_EXIT(gmres.setup(*flow, defaultSetupFlags()), 255, "only valid with coupled geomechanics");
}

}  // namespace
}  // namespace kova
