// The multigrid stages: rows negated for the library keep the correction's
// sign, the MATRIX code of hand matrices, one V-cycle on a Poisson system,
// the kept hierarchy of the AMG stage (when it builds anew, and that it
// still reaches the tolerance), arrays that grow to a pressure system with
// wells as rows, the set-up switches and the error path.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/Statistics.hpp"
#include "linear_solvers/AMGPre.hpp"
#include "linear_solvers/SAMGPre.hpp"

namespace kova {
namespace {

// Zero-based compressed rows from rows of (column, value), stored in the
// order given (the diagonal first where a test wants it).
CompressedRowMatrix csr(int n, const std::vector<std::vector<std::pair<int, double>>>& rows) {
  int nnz = 0;
  for (const auto& r : rows) nnz += static_cast<int>(r.size());
  CompressedRowMatrix m;
  m.newsize(n, n, nnz);
  int k = 0;
  for (int i = 0; i < n; ++i) {
    m.rowStarts[i] = k;
    for (const auto& [c, v] : rows[static_cast<std::size_t>(i)]) {
      m.columns[k] = c;
      m.values[k++] = v;
    }
  }
  m.rowStarts[n] = k;
  return m;
}

std::vector<double> multiply(const CompressedRowMatrix& m, const MV_Vector_double& x) {
  std::vector<double> y(static_cast<std::size_t>(m.rows), 0.0);
  for (int i = 0; i < m.rows; ++i)
    for (int k = m.rowStarts[i]; k < m.rowStarts[i + 1]; ++k) y[static_cast<std::size_t>(i)] += m.values[k] * x[m.columns[k]];
  return y;
}

double residual(const CompressedRowMatrix& m, const MV_Vector_double& x, const MV_Vector_double& b) {
  const std::vector<double> y = multiply(m, x);
  double s = 0.0;
  for (int i = 0; i < m.rows; ++i) s += (b[i] - y[static_cast<std::size_t>(i)]) * (b[i] - y[static_cast<std::size_t>(i)]);
  return std::sqrt(s);
}

double norm(const MV_Vector_double& b) {
  double s = 0.0;
  for (int i = 0; i < b.size(); ++i) s += b[i] * b[i];
  return std::sqrt(s);
}

// Anisotropic 2-D Laplacian (diagonal first) with a small shift.
CompressedRowMatrix poisson(int nx, int ny) {
  std::vector<std::vector<std::pair<int, double>>> rows(static_cast<std::size_t>(nx * ny));
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int r = i + nx * j;
      auto& row = rows[static_cast<std::size_t>(r)];
      row.emplace_back(r, 2.0 + 2.0 * 4.0 + 1e-3);
      if (i > 0) row.emplace_back(r - 1, -1.0);
      if (i + 1 < nx) row.emplace_back(r + 1, -1.0);
      if (j > 0) row.emplace_back(r - nx, -4.0);
      if (j + 1 < ny) row.emplace_back(r + nx, -4.0);
    }
  return csr(nx * ny, rows);
}

MV_Vector_double rhs(int n) {
  MV_Vector_double b(n);
  for (int i = 0; i < n; ++i) b[i] = std::cos(0.7 * i) + 0.3;
  return b;
}

// Pressure system of a 10-cell line with two wells as rows (wells at cells 0
// and 9): 12 rows and 34 entries, more than the 10 cells and 18 connection
// entries a stage is constructed for.
CompressedRowMatrix tenCellsTwoWells() {
  std::vector<std::vector<std::pair<int, double>>> rows(12);
  for (int i = 0; i < 10; ++i) {
    auto& row = rows[static_cast<std::size_t>(i)];
    row.emplace_back(i, 2.0 + 0.15 * i + (i == 0 || i == 9 ? 0.8 : 0.0));
    if (i > 0) row.emplace_back(i - 1, -1.0 - 0.05 * i);
    if (i < 9) row.emplace_back(i + 1, -1.0 - 0.05 * (i + 1));
    if (i == 0) row.emplace_back(10, -0.8);
    if (i == 9) row.emplace_back(11, -0.8);
  }
  rows[10] = {{10, 0.8}, {0, -0.8}};
  rows[11] = {{11, 1.1}, {9, -0.8}};
  return csr(12, rows);
}

TEST(AMGPre, RowNegationKeepsTheCorrectionAndZeroDiagonalsCountAsNegative) {
  // A diagonally dominant unsymmetric matrix; row 2 then negated, row 4 with
  // a zero diagonal.
  auto rows = std::vector<std::vector<std::pair<int, double>>>{
      {{0, 4.0}, {1, -1.0}, {3, -0.5}},
      {{1, 5.0}, {0, -1.5}, {2, -1.0}},
      {{2, 6.0}, {1, -2.0}, {3, -1.0}, {4, -0.5}},
      {{3, 4.5}, {2, -1.0}, {0, -0.7}},
      {{4, 3.0}, {2, -0.4}}};
  const CompressedRowMatrix plain = csr(5, rows);
  for (auto& [c, v] : rows[2]) v = -v;
  const CompressedRowMatrix negated = csr(5, rows);
  MV_Vector_double b = rhs(5);
  MV_Vector_double bNegated = b;
  bNegated[2] = -bNegated[2];

  Statistics& stats = Statistics::instance();
  for (int cycles : {1, 40}) {
    AMGPre a(5, 15, stats);
    AMGPre bPre(5, 15, stats);
    a.setIntOption(MAX_ITERATIONS, cycles);
    bPre.setIntOption(MAX_ITERATIONS, cycles);
    ASSERT_EQ(a.setupFromCSR(plain), 0);
    ASSERT_EQ(bPre.setupFromCSR(negated), 0);
    EXPECT_TRUE(a.negatedRows().empty());
    EXPECT_EQ(bPre.negatedRows(), std::vector<int>{2});
    MV_Vector_double x, y;
    a.solve(b, x);
    bPre.solve(bNegated, y);
    ASSERT_EQ(x.size(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(y[i], x[i]) << i;
    if (cycles == 40) {
      EXPECT_LT(residual(plain, x, b), 1e-10 * norm(b));
    }
  }

  // A zero diagonal is negated by AMGPre, not by SAMGPre (strictly negative).
  rows[4][0].second = 0.0;
  const CompressedRowMatrix zeroDiagonal = csr(5, rows);
  AMGPre amg(5, 15, stats);
  amg.setupFromCSR(zeroDiagonal);
  EXPECT_EQ(amg.negatedRows(), (std::vector<int>{2, 4}));
  testing::internal::CaptureStdout();
  {
    SAMGPre samg(5, 15, stats);
    samg.setupFromCSR(zeroDiagonal);
    EXPECT_EQ(samg.negatedRows(), std::vector<int>{2});
  }
  testing::internal::GetCapturedStdout();
}

TEST(AMGPre, MatrixCodeOfHandMatrices) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::pair<int, double>>> rows;
    int code;
  };
  const Case cases[] = {
      {"symmetric, zero row sums", {{{0, 1.0}, {1, -1.0}}, {{1, 2.0}, {0, -1.0}, {2, -1.0}}, {{2, 1.0}, {1, -1.0}}}, 11},
      {"symmetric", {{{0, 3.0}, {1, -1.0}}, {{1, 2.5}, {0, -1.0}, {2, -1.0}}, {{2, 2.0}, {1, -1.0}}}, 12},
      {"unsymmetric, zero row sums", {{{0, 1.0}, {1, -1.0}}, {{1, 3.0}, {0, -2.0}, {2, -1.0}}, {{2, 1.0}, {1, -1.0}}}, 21},
      {"unsymmetric", {{{0, 3.0}, {1, -1.0}}, {{1, 2.5}, {0, -1.5}, {2, -1.0}}, {{2, 2.0}, {1, -1.0}}}, 22},
      {"entry above the diagonal without partner", {{{0, 3.0}, {2, -1.0}}, {{1, 2.5}}, {{2, 2.0}}}, 22},
      {"entry below the diagonal without partner", {{{0, 3.0}}, {{1, 2.5}}, {{2, 2.0}, {0, -1.0}}}, 22},
      {"diagonal only", {{{0, 3.0}}, {{1, 2.5}}, {{2, 2.0}}}, 12},
  };
  for (const Case& c : cases) {
    const CompressedRowMatrix m = csr(3, c.rows);
    std::vector<int> ia, ja;
    std::vector<double> a;
    for (int i = 0; i <= 3; ++i) ia.push_back(m.rowStarts[i] + 1);
    for (int k = 0; k < m.nonZeros; ++k) {
      ja.push_back(m.columns[k] + 1);
      a.push_back(m.values[k]);
    }
    EXPECT_EQ(multigridMatrixCode(3, ia.data(), ja.data(), a.data()), c.code) << c.what;
  }

  // Through the stage: only with option 10101, on the matrix after row 0 is
  // doubled (which keeps zero row sums and, with no coupling in row 0, the
  // symmetry).
  const CompressedRowMatrix m =
      csr(3, {{{0, 1.0}}, {{1, 2.0}, {2, -2.0}}, {{2, 2.0}, {1, -2.0}}});
  Statistics& stats = Statistics::instance();
  AMGPre off(3, 5, stats);
  off.setupFromCSR(m);
  EXPECT_EQ(off.matrixCode(), 22);
  AMGPre on(3, 5, stats);
  on.setBoolOption(true);
  on.setupFromCSR(m);
  EXPECT_EQ(on.matrixCode(), 12);  // row 0 sums to 2, not zero
}

TEST(AMGPre, OneVCycleReducesPoissonResidualAndReusesTheHierarchy) {
  const CompressedRowMatrix m = poisson(30, 25);
  const MV_Vector_double b = rhs(m.rows);
  AMGPre pre(m.rows, m.nonZeros, Statistics::instance());
  ASSERT_EQ(pre.setupFromCSR(m), 0);
  EXPECT_EQ(pre.switchValue(), 4);
  MV_Vector_double x;
  pre.solve(b, x);
  EXPECT_EQ(pre.switchValue(), 3);
  EXPECT_LT(residual(m, x, b), 0.3 * norm(b));
  MV_Vector_double again;
  pre.solve(b, again);
  for (int i = 0; i < m.rows; ++i) EXPECT_DOUBLE_EQ(again[i], x[i]);
}

// The Poisson matrix with row i scaled by 1 + amplitude · sin(1.7 i + phase):
// new values on the same pattern, as the next Newton iteration gives.
CompressedRowMatrix rowsScaled(const CompressedRowMatrix& m, double amplitude, double phase) {
  CompressedRowMatrix s = m;
  for (int i = 0; i < s.rows; ++i)
    for (int k = s.rowStarts[i]; k < s.rowStarts[i + 1]; ++k)
      s.values[k] *= 1.0 + amplitude * std::sin(1.7 * i + phase);
  return s;
}

LinearSolveResult outerResult(int iterations, bool converged = true) {
  LinearSolveResult r;
  r.iterations = iterations;
  r.status = converged ? LinearSolveResult::Status::Converged : LinearSolveResult::Status::MaxIterations;
  return r;
}

// The stage keeps its hierarchy within and across time steps and hands it
// each new matrix (ISWTCH 3 straight after the set-up); it builds anew
// (ISWTCH 4) on another pattern, after a failed outer solve, after a cut
// step, on request, and during an outer solve on a refreshed hierarchy at the
// application past max(5, 1.25 × the yardstick); never keeping without the
// outer solver's reports or with keeping off.
TEST(AMGPre, KeepsItsHierarchyAcrossStepsAndBuildsAnewWhenItMust) {
  Statistics& stats = Statistics::instance();
  const int newton = stats.newtonIteration;
  const int wasted = stats.stepsWasted;
  const CompressedRowMatrix a = poisson(30, 25);
  const CompressedRowMatrix other = poisson(30, 26);
  const MV_Vector_double b = rhs(other.rows);
  AMGPre pre(a.rows, a.nonZeros, stats);
  ASSERT_TRUE(pre.keepsHierarchy());
  EXPECT_EQ(pre.degradedLimit(), 5);  // no yardstick yet
  MV_Vector_double x;
  // One set-up at a Newton iteration, its switch, then one solve.
  const auto setUp = [&](int iteration, const CompressedRowMatrix& m) {
    stats.newtonIteration = iteration;
    pre.setupFromCSR(m);
    const int switchAfterSetup = pre.switchValue();
    EXPECT_TRUE(pre.solve(b, x).ok());
    EXPECT_EQ(pre.switchValue(), 3);
    return switchAfterSetup;
  };
  struct Expect {
    int builds, refreshes, yardstick;
  };
  const auto counts = [&](Expect e) {
    EXPECT_EQ(pre.hierarchyBuilds(), e.builds);
    EXPECT_EQ(pre.hierarchyRefreshes(), e.refreshes);
    EXPECT_EQ(pre.yardstickIterations(), e.yardstick);
  };
  EXPECT_EQ(setUp(1, a), 4);
  pre.outerSolveDone(outerResult(5));
  counts({1, 0, 5});
  EXPECT_EQ(setUp(2, rowsScaled(a, 0.3, 0.0)), 3);
  pre.outerSolveDone(outerResult(7));
  EXPECT_EQ(setUp(3, rowsScaled(a, 0.3, 1.0)), 3);
  counts({1, 2, 5});
  pre.outerSolveDone(outerResult(100, false));  // the outer solve failed
  EXPECT_EQ(setUp(4, rowsScaled(a, 0.3, 2.0)), 4);
  pre.outerSolveDone(outerResult(6));
  counts({2, 2, 6});
  EXPECT_EQ(setUp(5, other), 4);  // another pattern
  pre.outerSolveDone(outerResult(4));
  counts({3, 2, 4});
  EXPECT_EQ(setUp(1, other), 3);  // the next step keeps it
  pre.outerSolveDone(outerResult(5));
  EXPECT_EQ(setUp(2, other), 3);
  pre.outerSolveDone(outerResult(5));
  counts({3, 4, 4});
  ++stats.stepsWasted;  // the step was cut: its retry builds anew
  EXPECT_EQ(setUp(1, other), 4);
  pre.outerSolveDone(outerResult(5));
  EXPECT_EQ(setUp(2, other), 3);
  pre.outerSolveDone(outerResult(5));
  counts({4, 5, 5});
  pre.rebuildHierarchy();
  EXPECT_EQ(setUp(3, other), 4);
  pre.outerSolveDone(outerResult(6));
  counts({5, 5, 6});
  EXPECT_EQ(pre.degradedLimit(), 7);

  // Degraded: the 8th application of one outer solve (past max(5, 1.25 · 6))
  // builds for the current matrix; the next outer solve sets the yardstick.
  EXPECT_EQ(setUp(4, rowsScaled(other, 0.3, 3.0)), 3);
  for (int k = 2; k <= 8; ++k) {
    pre.solve(b, x);
    EXPECT_EQ(pre.hierarchyBuilds(), k < 8 ? 5 : 6) << k;
  }
  EXPECT_EQ(pre.lateHierarchyBuilds(), 1);
  pre.outerSolveDone(outerResult(9));
  counts({6, 6, 6});
  EXPECT_EQ(setUp(5, rowsScaled(other, 0.3, 4.0)), 3);  // the late hierarchy refreshed
  pre.outerSolveDone(outerResult(3));
  counts({6, 7, 3});
  EXPECT_EQ(pre.degradedLimit(), 5);

  // Without reports, or with keeping off, every set-up builds.
  AMGPre alone(a.rows, a.nonZeros, stats);
  AMGPre off(a.rows, a.nonZeros, stats, false);
  EXPECT_FALSE(off.keepsHierarchy());
  for (int iteration = 1; iteration <= 3; ++iteration) {
    stats.newtonIteration = iteration;
    for (AMGPre* stage : {&alone, &off}) {
      stage->setupFromCSR(rowsScaled(a, 0.3, iteration));
      EXPECT_EQ(stage->switchValue(), 4);
      stage->solve(b, x);
      if (stage == &off) stage->outerSolveDone(outerResult(5));
    }
  }
  EXPECT_EQ(alone.hierarchyBuilds(), 3);
  EXPECT_EQ(off.hierarchyBuilds(), 3);
  EXPECT_EQ(off.hierarchyRefreshes(), 0);
  stats.newtonIteration = newton;
  stats.stepsWasted = wasted;
}

// Stationary iterations x ← x + M⁻¹ (b − A x) with the stage as M, from 0,
// until ‖b − A x‖ ≤ 1e-10 ‖b‖ (at most 200): their count.
int iterationsToTolerance(AMGPre& stage, const CompressedRowMatrix& m, const MV_Vector_double& b) {
  MV_Vector_double x(m.rows), r(m.rows), dx;
  for (int i = 0; i < m.rows; ++i) x[i] = 0.0;
  for (int k = 1; k <= 200; ++k) {
    const std::vector<double> ax = multiply(m, x);
    for (int i = 0; i < m.rows; ++i) r[i] = b[i] - ax[static_cast<std::size_t>(i)];
    stage.solve(r, dx);
    for (int i = 0; i < m.rows; ++i) x[i] += dx[i];
    if (residual(m, x, b) <= 1e-10 * norm(b)) return k;
  }
  return 1000;
}

// The matrices of a step's Newton iterations: the stage that keeps the
// hierarchy of the first reaches the tolerance on each later one, in at most
// half as many iterations again as a fresh hierarchy takes (about as many,
// measured), and never builds anew.
TEST(AMGPre, AKeptHierarchyReachesTheToleranceOfAFreshOne) {
  Statistics& stats = Statistics::instance();
  const int newton = stats.newtonIteration;
  const CompressedRowMatrix a = poisson(40, 30);
  const MV_Vector_double b = rhs(a.rows);
  AMGPre kept(a.rows, a.nonZeros, stats);
  AMGPre fresh(a.rows, a.nonZeros, stats, false);
  for (int iteration = 1; iteration <= 4; ++iteration) {
    SCOPED_TRACE(iteration);
    stats.newtonIteration = iteration;
    // Changes that shrink from iteration to iteration, as Newton's do.
    const CompressedRowMatrix m = rowsScaled(a, 0.3 + 0.2 / iteration, 0.5 + 0.6 / iteration);
    kept.setupFromCSR(m);
    fresh.setupFromCSR(m);
    const int keptIterations = iterationsToTolerance(kept, m, b);
    const int freshIterations = iterationsToTolerance(fresh, m, b);
    kept.outerSolveDone(outerResult(keptIterations));
    EXPECT_LE(keptIterations, freshIterations + freshIterations / 2) << keptIterations << " vs " << freshIterations;
    EXPECT_LT(freshIterations, 40);
  }
  EXPECT_EQ(kept.hierarchyBuilds(), 1);
  EXPECT_EQ(kept.hierarchyRefreshes(), 3);
  stats.newtonIteration = newton;
}

TEST(MultigridStages, TenCellsWithTwoWellRowsFitArraysSizedForCellsAndConnections) {
  const CompressedRowMatrix m = tenCellsTwoWells();
  ASSERT_EQ(m.rows, 12);
  ASSERT_EQ(m.nonZeros, 34);
  const MV_Vector_double b = rhs(12);
  Statistics& stats = Statistics::instance();
  AMGPre amg(10, 10 + 18, stats);
  amg.setIntOption(MAX_ITERATIONS, 60);
  amg.setupFromCSR(m);
  MV_Vector_double x;
  testing::internal::CaptureStdout();
  amg.solve(b, x);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(x.size(), 12);
  EXPECT_LT(residual(m, x, b), 1e-9 * norm(b));

  testing::internal::CaptureStdout();
  {
    SAMGPre samg(10, 10 + 18, stats);
    samg.setupFromCSR(m);
    MV_Vector_double y;
    samg.solve(b, y);
    ASSERT_EQ(y.size(), 12);
    EXPECT_LT(residual(m, y, b), 0.3 * norm(b));  // one cycle
  }
  testing::internal::GetCapturedStdout();
}

TEST(AMGPre, LibraryErrorPrintsAndGivesZeroCorrectionsUntilTheNextSetup) {
  // Row 1 stores its diagonal second: the library refuses the structure.
  const CompressedRowMatrix bad = csr(3, {{{0, 2.0}, {1, -1.0}}, {{0, -1.0}, {1, 2.0}}, {{2, 1.0}}});
  AMGPre pre(3, 5, Statistics::instance());
  pre.setupFromCSR(bad);
  const MV_Vector_double b = rhs(3);
  MV_Vector_double x;
  testing::internal::CaptureStdout();
  EXPECT_EQ(pre.solve(b, x).status, LinearSolveResult::Status::SetupFailed);  // the structure error
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR in AMG, 2] ");
  EXPECT_EQ(pre.switchValue(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(x[i], 0.0);
  x[1] = 5.0;
  pre.solve(b, x);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(x[i], 0.0);

  const CompressedRowMatrix good = csr(3, {{{0, 2.0}, {1, -1.0}}, {{1, 2.0}, {0, -1.0}}, {{2, 1.0}}});
  pre.setIntOption(MAX_ITERATIONS, 20);
  pre.setupFromCSR(good);
  EXPECT_TRUE(pre.solve(b, x).ok());
  EXPECT_LT(residual(good, x, b), 1e-9);
}

TEST(SAMGPre, SwitchesComplexitiesAndTheirMeansAtDestruction) {
  Statistics& stats = Statistics::instance();
  const int newton = stats.newtonIteration;
  const CompressedRowMatrix m = poisson(20, 20);
  const MV_Vector_double b = rhs(m.rows);
  testing::internal::CaptureStdout();
  {
    SAMGPre pre(m.rows, m.nonZeros, stats);
    stats.newtonIteration = 2;
    pre.setupFromCSR(m);
    EXPECT_EQ(pre.switchValue(), 31);  // counts as constructed, past the first iteration
    stats.newtonIteration = 1;
    pre.setupFromCSR(m);
    EXPECT_EQ(pre.switchValue(), 41);  // first Newton iteration
    MV_Vector_double x;
    pre.solve(b, x);
    EXPECT_EQ(pre.switchValue(), 11);
    EXPECT_LT(residual(m, x, b), 0.3 * norm(b));
    EXPECT_EQ(pre.complexityCount(), 1);
    EXPECT_GT(pre.complexitySums()[0], 1.0);
    EXPECT_GT(pre.complexitySums()[1], 1.0);
    pre.solve(b, x);  // a solve-only call adds nothing
    EXPECT_EQ(pre.complexityCount(), 1);

    stats.newtonIteration = 3;
    pre.setupFromCSR(m);
    EXPECT_EQ(pre.switchValue(), 31);
    pre.solve(b, x);
    EXPECT_EQ(pre.complexityCount(), 1);  // only full set-ups are counted
    EXPECT_LT(residual(m, x, b), 0.3 * norm(b));

    const CompressedRowMatrix other = poisson(10, 20);
    pre.setupFromCSR(other);
    EXPECT_EQ(pre.switchValue(), 41);  // counts changed
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  stats.newtonIteration = newton;
  EXPECT_EQ(printed.rfind("Average a_cmplx = ", 0), 0u) << printed;
  EXPECT_NE(printed.find(", g_cmplx = "), std::string::npos);
  EXPECT_NE(printed.find(", w_avrge = "), std::string::npos);
  EXPECT_EQ(printed.back(), '\n');
}

TEST(GeoStages, DiagonalFirstWithSmallEntriesDroppedAndNodeComponents) {
  // Row 1 has its diagonal last and a 1e-17 entry; row 2 has no stored
  // diagonal (kept as 0).
  const CompressedRowMatrix m = csr(3, {{{0, 4.0}, {1, -1.0}}, {{0, -1.0}, {2, 1e-17}, {1, 3.0}}, {{0, 0.5}}});
  MultigridArrays arrays;
  arrays.copyDiagonalFirst(m, 1e-16);
  EXPECT_EQ(arrays.nnz, 6);
  EXPECT_EQ(std::vector<int>(arrays.rowStarts.begin(), arrays.rowStarts.begin() + 4), (std::vector<int>{1, 3, 5, 7}));
  EXPECT_EQ(std::vector<int>(arrays.columns.begin(), arrays.columns.begin() + 6), (std::vector<int>{1, 2, 2, 1, 3, 1}));
  EXPECT_EQ(std::vector<double>(arrays.values.begin(), arrays.values.begin() + 6),
            (std::vector<double>{4.0, -1.0, 3.0, -1.0, 0.0, 0.5}));

  // A 3-component system of 8 nodes on a line (coupled components within a
  // node, unequal couplings between nodes): both geomechanics stages solve it.
  const int nodes = 8;
  std::vector<std::vector<std::pair<int, double>>> rows(static_cast<std::size_t>(3 * nodes));
  for (int i = 0; i < nodes; ++i)
    for (int c = 0; c < 3; ++c) {
      const int r = 3 * i + c;
      auto& row = rows[static_cast<std::size_t>(r)];
      row.emplace_back(r, 4.0 + c);
      for (int d = 0; d < 3; ++d)
        if (d != c) row.emplace_back(3 * i + d, -0.3);
      if (i > 0) row.emplace_back(r - 3, -1.0 - 0.2 * c);
      if (i + 1 < nodes) row.emplace_back(r + 3, -1.0 - 0.2 * c);
    }
  const CompressedRowMatrix system = csr(3 * nodes, rows);
  const MV_Vector_double b = rhs(3 * nodes);
  GeoAMGPre geo;
  geo.setupFromCSR(system);
  MV_Vector_double x;
  geo.solve(b, x);
  EXPECT_LT(residual(system, x, b), 1e-11 * norm(b));

  testing::internal::CaptureStdout();
  {
    GeoSAMGPre samg(Statistics::instance());
    samg.setupFromCSR(system);
    EXPECT_EQ(samg.components()[4], 2);
    EXPECT_EQ(samg.nodes()[4], 2);
    EXPECT_EQ(samg.components()[23], 3);
    EXPECT_EQ(samg.nodes()[23], 8);
    MV_Vector_double y;
    samg.solve(b, y);
    EXPECT_LT(residual(system, y, b), 0.5 * norm(b));
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace kova
