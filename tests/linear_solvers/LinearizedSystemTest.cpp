// The Jacobian kept for reuse: products and solves, plain and transposed,
// with one and several right-hand sides, against a dense reference read
// straight off the AD gradients; the seed columns beyond the unknowns kept
// as a side matrix; the pattern laid out once and refilled with values.
#include "linear_solvers/LinearizedSystem.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AdSystem.hpp"
#include "BlockAdSystem.hpp"
#include "common/Logger.hpp"
#include "linear_solvers/CSRLinearSystem.hpp"
#include "linear_solvers/CSRMatrix.hpp"
#include "tanglo/Jacobian.hpp"

namespace kova {
namespace {

using test::BlockAdSystem;
using test::WellSpec;

// Three cells in a row, two unknowns each, one well item perforating cells 0
// and 2 (eight rows and unknowns); the fixture gives every slot its own value.
BlockAdSystem threeCellsAndAWell() { return BlockAdSystem(3, 1, 2, 2, {0, 0, 0}, {}, {WellSpec{1, {0, 2}}}); }

// Row-major dense Jacobian of the rows with an equation over `columns` variables.
std::vector<double> denseRows(const tanglo::ADVector& residual, const std::vector<int>& rows, int columns) {
  const std::size_t n = static_cast<std::size_t>(columns);
  std::vector<double> a(rows.size() * n, 0.0);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < n; ++c) a[r * n + c] = residual[static_cast<std::size_t>(rows[r])].derivative(c);
  return a;
}

// k vectors of n entries with distinct values.
std::vector<double> vectors(int n, int k, double shift) {
  std::vector<double> v(static_cast<std::size_t>(n * k));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = shift + 0.37 * static_cast<double>(i) - 0.05 * static_cast<double>(i * i % 7);
  return v;
}

// y = A x (or Aᵀ x) for row-major A of m × n, k vectors.
std::vector<double> denseProduct(const std::vector<double>& a, int m, int n, const std::vector<double>& x, int k,
                                 bool transposed) {
  const int in = transposed ? m : n;
  const int out = transposed ? n : m;
  std::vector<double> y(static_cast<std::size_t>(out * k), 0.0);
  for (int v = 0; v < k; ++v)
    for (int r = 0; r < m; ++r)
      for (int c = 0; c < n; ++c) {
        const double e = a[static_cast<std::size_t>(r * n + c)];
        if (transposed)
          y[static_cast<std::size_t>(v * out + c)] += e * x[static_cast<std::size_t>(v * in + r)];
        else
          y[static_cast<std::size_t>(v * out + r)] += e * x[static_cast<std::size_t>(v * in + c)];
      }
  return y;
}

TEST(LinearizedSystem, ProductsAndSolvesMatchTheDenseJacobian) {
  const BlockAdSystem s = threeCellsAndAWell();
  ASSERT_EQ(s.rows, 8);
  ASSERT_EQ(s.variables, 8);
  LinearizedSystem j;
  j.fill(s.residual, s.variables);
  ASSERT_EQ(j.rows(), 8);
  ASSERT_EQ(j.unknowns(), 8);
  EXPECT_EQ(j.seedCount(), 0);
  const std::vector<double> a = denseRows(s.residual, j.residualRows(), s.variables);
  const std::vector<double> before = j.values();
  const int n = 8;
  for (int k : {1, 3}) {
    SCOPED_TRACE(k);
    const std::vector<double> x = vectors(n, k, 0.2);
    std::vector<double> y(static_cast<std::size_t>(n * k), -1.0);
    j.multiply(k, x.data(), y.data());
    EXPECT_LT(test::relativeDifference(y, denseProduct(a, n, n, x, k, false)), 1e-14);
    j.multiplyTransposed(k, x.data(), y.data());
    EXPECT_LT(test::relativeDifference(y, denseProduct(a, n, n, x, k, true)), 1e-14);

    // Solves against LAPACK on the same dense matrix.
    for (bool transposed : {false, true}) {
      SCOPED_TRACE(transposed ? "transposed" : "plain");
      std::vector<double> expected = x;
      test::denseSolve(a, n, expected, k, transposed);
      std::vector<double> got(x.size(), 0.0);
      ASSERT_TRUE(transposed ? j.solveTransposed(k, x.data(), got.data()) : j.solve(k, x.data(), got.data()));
      EXPECT_LT(test::relativeDifference(got, expected), 1e-12);
    }
  }
  // Products and solves leave the stored matrix as the fill made it.
  EXPECT_EQ(j.values(), before);
}

TEST(LinearizedSystem, SeveralRightHandSidesGiveTheSingleSolves) {
  const BlockAdSystem s = threeCellsAndAWell();
  LinearizedSystem j;
  j.fill(s.residual, s.variables);
  const int n = j.rows();
  const int k = 4;
  const std::vector<double> b = vectors(n, k, -0.4);
  for (bool transposed : {false, true}) {
    SCOPED_TRACE(transposed ? "transposed" : "plain");
    std::vector<double> all(b.size(), 0.0);
    ASSERT_TRUE(transposed ? j.solveTransposed(k, b.data(), all.data()) : j.solve(k, b.data(), all.data()));
    for (int v = 0; v < k; ++v) {
      const std::vector<double> one(b.begin() + v * n, b.begin() + (v + 1) * n);
      std::vector<double> x(static_cast<std::size_t>(n), 0.0);
      ASSERT_TRUE(transposed ? j.solveTransposed(1, one.data(), x.data()) : j.solve(1, one.data(), x.data()));
      const std::vector<double> column(all.begin() + v * n, all.begin() + (v + 1) * n);
      EXPECT_LT(test::relativeDifference(column, x), 1e-13) << "right-hand side " << v;
    }
  }
}

TEST(LinearizedSystem, SeedColumnsBeyondTheUnknownsFormTheSideMatrix) {
  const BlockAdSystem s = threeCellsAndAWell();
  // Two parameters numbered after the eight unknowns: every row depends on
  // one of them, the well row on both.
  tanglo::ADVector r = s.residual;
  const tanglo::ADScalar theta0(1.7, static_cast<std::uint64_t>(s.variables));
  const tanglo::ADScalar theta1(0.9, static_cast<std::uint64_t>(s.variables + 1));
  for (std::size_t i = 0; i < r.size(); ++i) {
    tanglo::ADScalar t = (0.1 + 0.03 * static_cast<double>(i)) * (i % 2 == 0 ? theta0 : theta1);
    r[i] += t;
  }
  r[6] += 0.45 * theta0 * theta1;
  LinearizedSystem j;
  j.fill(r, s.variables);
  EXPECT_EQ(j.rows(), 8);
  EXPECT_EQ(j.unknowns(), 8);
  EXPECT_GE(j.seedCount(), 2);
  const std::vector<double> wide = denseRows(r, j.residualRows(), s.variables + j.seedCount());
  const int cols = s.variables + j.seedCount();
  // The square part holds the state derivatives alone.
  const std::vector<double> x = vectors(8, 1, 0.5);
  std::vector<double> y(8, 0.0);
  j.multiply(1, x.data(), y.data());
  std::vector<double> xWide(static_cast<std::size_t>(cols), 0.0);
  std::copy(x.begin(), x.end(), xWide.begin());
  EXPECT_LT(test::relativeDifference(y, denseProduct(wide, 8, cols, xWide, 1, false)), 1e-14);
  // λᵀ S: the seed columns of the dense rows.
  std::vector<double> seeds(static_cast<std::size_t>(j.seedCount()), -1.0);
  j.multiplySeedsTransposed(1, x.data(), seeds.data());
  const std::vector<double> all = denseProduct(wide, 8, cols, x, 1, true);
  for (int c = 0; c < j.seedCount(); ++c)
    EXPECT_NEAR(seeds[static_cast<std::size_t>(c)], all[static_cast<std::size_t>(s.variables + c)], 1e-14) << c;
  EXPECT_NE(seeds[0], 0.0);
  EXPECT_NE(seeds[1], 0.0);

  // The CSR system solves the square part and keeps the seeds beside it.
  Logger::instance().resetForTests();
  CSRLinearSystem csr(2, 8, 1, 1, "no_such_program_folder/");
  csr.buildStructure(SystemStructure{8, 0, 0});
  ASSERT_EQ(csr.assemble(1, r, nullptr), 1);
  EXPECT_EQ(csr.matrix().rows, 8);
  EXPECT_EQ(csr.linearized().seedCount(), j.seedCount());
  EXPECT_EQ(csr.linearized().seedValues(), j.seedValues());
}

// Residuals with the same pattern and other values: each entry r becomes
// r (1 + c r), so every derivative changes and no block appears or goes.
tanglo::ADVector otherValues(const tanglo::ADVector& r, double c) {
  tanglo::ADVector out = r;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (r[i].isConstant()) continue;
    tanglo::ADScalar scaled = r[i] * (1.0 + c * r[i]);
    out[i] = scaled;
  }
  return out;
}

TEST(LinearizedSystem, RefillKeepsThePatternAndGivesTheFreshBuild) {
  const BlockAdSystem s = threeCellsAndAWell();
  LinearizedSystem j;
  j.fill(s.residual, s.variables);
  EXPECT_EQ(j.patternBuilds(), 1);
  const std::vector<double> first = j.values();
  const tanglo::ADVector moved = otherValues(s.residual, 0.3);
  j.fill(moved, s.variables);
  EXPECT_EQ(j.patternBuilds(), 1);
  EXPECT_NE(j.values(), first);
  LinearizedSystem fresh;
  fresh.fill(moved, s.variables);
  EXPECT_EQ(j.pattern().rowStarts, fresh.pattern().rowStarts);
  EXPECT_EQ(j.pattern().columns, fresh.pattern().columns);
  EXPECT_EQ(j.values(), fresh.values());
  EXPECT_EQ(j.residualValues(), fresh.residualValues());

  // A derivative outside the pattern (cell 0 now depends on a seed in a
  // block none of its derivatives touched) lays the pattern out again.
  tanglo::ADVector wider = moved;
  const tanglo::ADScalar far(0.8, 9);
  wider[0] += 0.25 * far;
  j.fill(wider, s.variables);
  EXPECT_EQ(j.patternBuilds(), 2);
  LinearizedSystem freshWider;
  freshWider.fill(wider, s.variables);
  EXPECT_EQ(j.pattern().columns, freshWider.pattern().columns);
  EXPECT_EQ(j.values(), freshWider.values());
  // A structure change asks for a new layout even with the same residuals.
  j.markStructureChanged();
  j.fill(wider, s.variables);
  EXPECT_EQ(j.patternBuilds(), 3);
}

// The CSR system refills its pattern at each assembly and hands the solver
// the matrix a fresh conversion of the residuals gives.
TEST(LinearizedSystem, CsrSystemRefillsAndHandsTheSolverTheFreshMatrix) {
  Logger::instance().resetForTests();
  const test::AdSystem sys(23, 5);
  CSRLinearSystem csr(2, sys.n, 1, 1, "no_such_program_folder/");
  csr.buildStructure(SystemStructure{sys.n, 0, 0});
  for (double c : {0.0, 0.2, -0.35}) {
    SCOPED_TRACE(c);
    const tanglo::ADVector r = c == 0.0 ? sys.residual : otherValues(sys.residual, c);
    ASSERT_EQ(csr.assemble(1, r, nullptr), 1);
    EXPECT_EQ(csr.linearized().patternBuilds(), 1);
    std::vector<double> rowValues, entries;
    std::vector<int> rowEnds, columns;
    tanglo::residualsToCSR(r, rowValues, rowEnds, columns, entries);
    const CSRMatrix& m = csr.matrix();
    ASSERT_EQ(m.rows, static_cast<int>(rowEnds.size()));
    ASSERT_EQ(m.nonZeros, static_cast<int>(entries.size()));
    for (int row = 0; row < m.rows; ++row) EXPECT_EQ(m.rowStarts[row + 1], rowEnds[static_cast<std::size_t>(row)]);
    EXPECT_EQ(std::vector<int>(m.columnIndices, m.columnIndices + m.nonZeros), columns);
    EXPECT_EQ(std::vector<double>(m.values, m.values + m.nonZeros), entries);
  }
  // A new structure lays the pattern out again.
  csr.buildStructure(SystemStructure{sys.n, 0, 0});
  ASSERT_EQ(csr.assemble(1, sys.residual, nullptr), 1);
  EXPECT_EQ(csr.linearized().patternBuilds(), 2);
}

TEST(LinearizedSystem, NonSquareJacobianIsNotSolved) {
  const BlockAdSystem s = threeCellsAndAWell();
  LinearizedSystem j;
  j.fill(s.residual, s.variables - 2);  // the well's unknowns taken as seeds
  EXPECT_EQ(j.rows(), 8);
  EXPECT_EQ(j.unknowns(), 6);
  EXPECT_EQ(j.seedCount(), 2);
  std::vector<double> b(8, 1.0), x(8, 0.0);
  EXPECT_FALSE(j.solve(1, b.data(), x.data()));
  EXPECT_FALSE(j.solveTransposed(1, b.data(), x.data()));
}

}  // namespace
}  // namespace kova
