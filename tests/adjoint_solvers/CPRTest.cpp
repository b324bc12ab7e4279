// CPR of the adjoint library: the pressure matrix against a hand reduction
// of the dense matrix, mode 1 exactly the transpose of mode 0 with an exact
// first stage (a dense one here, and PARDISO), P = 1 an exact solve, the
// multigrid first stages in mode 1 over repeated factorizations, failures.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BlockSystem.hpp"
#include "adjoint_solvers/CPR.hpp"
#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "adjoint_solvers/SchurSolverParameters.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"

namespace kova {
namespace {

using test::BlockSystem;
using test::CellGraph;
using test::DenseMatrix;

// Exact first stage: a dense solve of the pressure matrix, or of its
// transpose in mode 1.
class DenseFirstStage : public SolverBase {
 public:
  void setMatrix(CSRMatrixFormat& matrix, int rhsCount) override {
    m_matrix = &matrix;
    EXPECT_EQ(rhsCount, 1);
  }
  bool factorize() override {
    const CSRMatrixFormat& a = *m_matrix;
    m_dense = DenseMatrix(a.n, a.n);
    for (int i = 0; i < a.n; ++i)
      for (int k = a.rowStart[i]; k < a.rowStart[i + 1]; ++k) m_dense(i, a.columns[k]) += a.values[k];
    ++factorizations;
    return true;
  }
  bool solve(double* x, double* b) override {
    const std::vector<double> rhs(b, b + m_dense.rows);
    const std::vector<double> sol =
        test::denseSolve(m_matrix->matrixMode == 1 ? m_dense.transposed() : m_dense, rhs);
    std::copy(sol.begin(), sol.end(), x);
    return true;
  }
  double memory() override { return 0.0; }
  void printMemory() override {}
  void clear() override {}

  int factorizations = 0;

 private:
  CSRMatrixFormat* m_matrix = nullptr;
  DenseMatrix m_dense;
};

// A 3 × 2 grid with five-point couplings, a well coupling cell 5 to cell 0
// (both ways) and one beside the graph pair (1, 2).
CellGraph wellGrid() {
  return test::graphOf({{1, 3}, {0, 2, 4}, {1, 5}, {0, 4}, {1, 3, 5}, {2, 4}}, {5, 0, 1}, {0, 5, 2});
}
const std::vector<int> kStatuses = {2, 1, 2, 2, 1, 2};

using test::appliedMatrix;
using test::prepare;

// The pressure matrix by hand from the dense matrix: the secondary columns
// of each cell summed over its block column give J_a and the row r_a; w_a
// solves J_aᵀ w_a = r_aᵀ; S(a, b) = A(aP, bP) - Σ_s w_a(s) A(aP + s, bP).
DenseMatrix expectedPressure(const DenseMatrix& a, int p) {
  const int cells = a.rows / p;
  DenseMatrix s(cells, cells);
  for (int c = 0; c < cells; ++c) {
    DenseMatrix jt(p - 1, p - 1);
    std::vector<double> r(static_cast<std::size_t>(p - 1), 0.0);
    // Column sums over every row cell k of the block column c.
    DenseMatrix sums(p, p);
    for (int k = 0; k < cells; ++k)
      for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) sums(i, j) += a(k * p + i, c * p + j);
    for (int i = 1; i < p; ++i)
      for (int j = 1; j < p; ++j) jt(j - 1, i - 1) = sums(i, j);
    for (int j = 1; j < p; ++j) r[j - 1] = sums(0, j);
    const std::vector<double> w = p > 1 ? test::denseSolve(jt, r) : std::vector<double>{};
    for (int b = 0; b < cells; ++b) {
      double v = a(c * p, b * p);
      for (int q = 1; q < p; ++q) v -= w[q - 1] * a(c * p + q, b * p);
      s(c, b) = v;
    }
  }
  return s;
}

// Multiplies the secondary columns of every block in block column c by f
// (the secondary unknowns of cell c in other units), in the Jacobian and in
// the dense reference.
void scaleSecondaryUnknowns(BlockSystem& s, int c, double f) {
  Jacobian& j = *s.jacobian;
  auto scale = [&](double* block) {
    for (int e = s.p; e < s.p * s.p; ++e) block[e] *= f;
  };
  scale(j.diagonalBlock(c));
  for (int u = 0; u < j.upperCount; ++u)
    if (j.pConnectionsU[2 * u + 1] == c) scale(j.upperBlock(u));
  for (int l = 0; l < j.lowerCount; ++l)
    if (j.pConnectionsL[2 * l + 1] == c) scale(j.lowerBlock(l));
  for (int r = 0; r < s.rows(); ++r)
    for (int k = 1; k < s.p; ++k) s.dense(r, c * s.p + k) *= f;
}

TEST(CPR, PressureMatrixIsTheWeightedReductionOfTheColumnSummedSecondaryUnknowns) {
  for (const int p : {2, 3}) {
    SCOPED_TRACE("P = " + std::to_string(p));
    BlockSystem s(p, wellGrid(), kStatuses, test::randomBlocks(31u * p, 3.0));
    // Cell 4's secondary block is of order 1e-17: it still inverts, and the
    // weights undo the units.
    scaleSecondaryUnknowns(s, 4, 1e-17);
    SchurSolverParameters parameters;
    auto stage = std::make_unique<DenseFirstStage>();
    DenseFirstStage& dense = *stage;
    CPR cpr(s.context(), *s.jacobian, parameters, std::move(stage));
    prepare(s, cpr, 0);
    EXPECT_EQ(dense.factorizations, 1);
    const CSRMatrixFormat& pm = cpr.pressureMatrix;
    EXPECT_EQ(pm.name, "pressureMatrixForCPR");
    ASSERT_EQ(pm.n, 6);
    EXPECT_EQ(pm.nnz, 6 + 14 + 2);  // the graph, and the well pair (0, 5) both ways
    const DenseMatrix expected = expectedPressure(s.dense, p);
    DenseMatrix got(6, 6);
    for (int i = 0; i < 6; ++i)
      for (int k = pm.rowStart[i]; k < pm.rowStart[i + 1]; ++k) got(i, pm.columns[k]) += pm.values[k];
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) EXPECT_NEAR(got(i, j), expected(i, j), 1e-12) << i << "," << j;
  }
}

TEST(CPR, WithAnExactFirstStageTheTransposedModeIsExactlyTheTranspose) {
  for (const bool pardiso : {false, true}) {
    for (const int p : {1, 2, 3}) {
      SCOPED_TRACE(std::string(pardiso ? "PARDISO" : "dense") + " first stage, P = " + std::to_string(p));
      BlockSystem s(p, wellGrid(), kStatuses, test::randomBlocks(17u * p, 3.0));
      SchurSolverParameters parameters;
      parameters.librarysolver = "GMRES@RIGHT+CPR_PARDISO";
      std::unique_ptr<CPR> cpr = pardiso ? std::make_unique<CPR>(s.context(), *s.jacobian, parameters)
                                         : std::make_unique<CPR>(s.context(), *s.jacobian, parameters,
                                                                 std::make_unique<DenseFirstStage>());
      prepare(s, *cpr, 0);
      const DenseMatrix m0 = appliedMatrix(*cpr, s.rows());
      prepare(s, *cpr, 1);
      const DenseMatrix m1 = appliedMatrix(*cpr, s.rows());
      double scale = 0.0;
      for (const double v : m0.a) scale = std::max(scale, std::fabs(v));
      for (int i = 0; i < s.rows(); ++i)
        for (int j = 0; j < s.rows(); ++j) EXPECT_NEAR(m1(i, j), m0(j, i), 1e-12 * scale) << i << "," << j;
      const std::vector<double> x = test::randomVector(static_cast<std::size_t>(s.rows()), 3);
      const std::vector<double> y = test::randomVector(static_cast<std::size_t>(s.rows()), 4);
      EXPECT_NEAR(test::dot(y, m0.times(x)), test::dot(m1.times(y), x), 1e-12 * scale);
      // With one unknown per cell the pressure stage is the whole system.
      const std::vector<double> exact = test::denseSolve(s.dense, x);
      if (p == 1)
        EXPECT_LT(test::maxAbsDifference(m0.times(x), exact), 1e-12);
      else
        EXPECT_GT(test::maxAbsDifference(m0.times(x), exact), 1e-6) << "an approximate inverse";
    }
  }
}

TEST(CPR, MultigridFirstStagesSolveTheTransposedPressureSystemAtEveryFactorization) {
  for (const char* name : {"CPR_AMG", "KRYLOV+CPR_SAMG"}) {
    SCOPED_TRACE(name);
    BlockSystem s(2, wellGrid(), kStatuses, test::randomBlocks(5, 3.0));
    SchurSolverParameters parameters;
    parameters.librarysolver = name;
    CPR cpr(s.context(), *s.jacobian, parameters);
    prepare(s, cpr, 1);
    const std::vector<double> b = test::randomVector(static_cast<std::size_t>(s.rows()), 8);
    std::vector<double> first(b.size(), 0.0), again(b.size(), 0.0);
    std::vector<double> rhs = b;
    ASSERT_TRUE(cpr.solve(first.data(), rhs.data()));
    // The stage transposed the pressure matrix in place; a second
    // factorization of the same blocks gives the same preconditioner.
    ASSERT_TRUE(cpr.factorize());
    ASSERT_TRUE(cpr.solve(again.data(), rhs.data()));
    EXPECT_LT(test::maxAbsDifference(first, again), 1e-12);
    // And it approximates Aᵀ⁻¹: the residual of Aᵀ x = b drops.
    std::vector<double> r(b.size(), 0.0);
    s.jacobian->residual(r.data(), b.data(), again.data());
    EXPECT_LT(std::sqrt(test::dot(r, r)), 0.5 * std::sqrt(test::dot(b, b)));
  }
}

TEST(CPR, ASingularSecondaryBlockFailsTheFactorizationWithItsBannerAndNoSolveFollows) {
  // Cell 3 has no neighbours; its secondary block is zero.
  BlockSystem s(2, test::graphOf({{1}, {0}, {}, {}}), {1, 1, 1, 1}, test::randomBlocks(3, 3.0));
  s.jacobian->diagonalBlock(3)[3] = 0.0;
  SchurSolverParameters parameters;
  CPR cpr(s.context(), *s.jacobian, parameters, std::make_unique<DenseFirstStage>());
  s.jacobian->setMatrixMode(1);
  cpr.initialize(*s.jacobian, 1);
  bool ok = true;
  const std::string text = test::captureConsoleAt(3, [&] { ok = cpr.factorize(); });
  EXPECT_FALSE(ok);
  const std::string rule(61, '!');
  EXPECT_NE(text.find(rule + "\n!!!  Jss singular in CPR::factorizeFirstStage_(), at cell # 3 !!!\n" + rule + "\n"),
            std::string::npos)
      << text;
  std::vector<double> x(8, 5.0), b(8, 1.0);
  EXPECT_FALSE(cpr.solve(x.data(), b.data()));
  EXPECT_EQ(x, std::vector<double>(8, 5.0));
}

TEST(CPR, MemoryCountsItsArraysAndBothStagesAndClearReleasesThem) {
  BlockSystem s(2, wellGrid(), kStatuses, test::randomBlocks(3, 3.0));
  SchurSolverParameters parameters;
  CPR cpr(s.context(), *s.jacobian, parameters, std::make_unique<DenseFirstStage>());
  const double own = s.allocator.classWithID_(cpr.allocatorClass).bytes();
  // Doubles: P, C·P·P, six vectors of P·C; ints: C + U + L positions, 2·P pivots.
  EXPECT_EQ(own, 8.0 * (2 + 24 + 6 * 12) + 4.0 * (6 + 9 + 8 + 4));
  EXPECT_EQ(cpr.memory(), own + cpr.pressureMatrix.memory() + cpr.secondStage->memory());
  cpr.clear();
  EXPECT_FALSE(cpr.allocated);
  EXPECT_EQ(s.allocator.classWithID_(cpr.allocatorClass).bytes(), 0.0);
  EXPECT_EQ(cpr.secondStage, nullptr);
  EXPECT_EQ(cpr.firstStage, nullptr);
}

TEST(CPRDeathTest, AnUnknownFirstStageEndsTheRun) {
  BlockSystem s(2, wellGrid(), kStatuses, test::randomBlocks(3, 3.0));
  SchurSolverParameters parameters;
  parameters.librarysolver = "GMRES@LEFT+CPR";
  EXPECT_EXIT(
      {
        test::consoleToStderr();
        CPR cpr(s.context(), *s.jacobian, parameters);
      },
      ::testing::ExitedWithCode(1),
      "CPR::allocate_\\(\\), preconditioner <CPR> is not provided. Try CPR_AMG or CPR_PARDISO");
}

TEST(CPRDeathTest, AConnectionMissingFromThePressureMatrixEndsTheRun) {
  BlockSystem s(2, wellGrid(), kStatuses, test::randomBlocks(3, 3.0));
  SchurSolverParameters parameters;
  CPR cpr(s.context(), *s.jacobian, parameters, std::make_unique<DenseFirstStage>());
  // Cell 0's neighbour list loses cell 1 (and gains cell 2): the upper
  // connection (0, 1) has no pressure entry.
  s.jacobian->neighbourCells[0] = {0, 2, 3, 5};
  s.jacobian->setMatrixMode(0);
  EXPECT_EXIT(
      {
        test::consoleToStderr();
        cpr.initialize(*s.jacobian, 1);
      },
      ::testing::ExitedWithCode(1), "CPR::initialize, the pressure matrix has no entry \\(0, 1\\)");
}

}  // namespace
}  // namespace kova
