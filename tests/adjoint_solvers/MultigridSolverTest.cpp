// The adjoint library's multigrid first stages, Samg and AMG: one solve
// reduces the residual of an anisotropic, slightly nonsymmetric Laplacian as
// each stage promises, repeated as a stationary iteration it reaches the
// dense solution, rows with a negative diagonal are turned and turned back,
// a matrix in mode 1 is transposed in place once, a row without its diagonal
// ends the run, and library errors are reported as failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "adjoint_solvers/AMG.hpp"
#include "adjoint_solvers/Allocator.hpp"
#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "adjoint_solvers/DenseReference.hpp"
#include "adjoint_solvers/Samg.hpp"
#include "adjoint_solvers/SolverContext.hpp"
#include "adjoint_solvers/SolverStatistics.hpp"
#include "adjoint_solvers/SparseTestSystems.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "platform/Multigrid.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using test::DenseMatrix;

template <typename Fn>
std::string logged(Fn&& fn) {
  return test::captureConsoleAt(3, std::forward<Fn>(fn));
}

// The residual reduction one solve promises from a zero start: AMG runs
// V-cycles until a tenth of the first residual (at most six); Samg runs one
// V-cycle.
template <class Stage>
constexpr double kOneSolveReduction = 0.1;
template <>
constexpr double kOneSolveReduction<Samg> = 0.5;

template <class Stage>
class MultigridSolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::instance().resetForTests();
    platform::resetSamgSettings();
  }
  void TearDown() override { Logger::instance().resetForTests(); }

  Allocator allocator;
  SolverStatistics statistics;
  SolverContext context{allocator, statistics};
};

using Stages = ::testing::Types<Samg, AMG>;
TYPED_TEST_SUITE(MultigridSolverTest, Stages);

// 14 × 11 cells (154 rows: more than the coarsest level's hundred, so both
// stages coarsen), rows 5 and 37 negated, entries of each row shuffled.
DenseMatrix pressureMatrix() {
  DenseMatrix d = test::anisotropicLaplacian(14, 11);
  for (int r : {5, 37})
    for (int j = 0; j < d.cols; ++j) d(r, j) = -d(r, j);
  return d;
}

TYPED_TEST(MultigridSolverTest, OneSolveReducesTheResidualInBothModes) {
  const DenseMatrix d = pressureMatrix();
  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    CSRMatrixFormat a;
    test::storeAsCsr(d, a, 19);
    a.setMatrixMode(mode);
    TypeParam stage(this->context);
    stage.setMatrix(a, 1);
    const std::string log = logged([&] { ASSERT_TRUE(stage.factorize()); });
    const DenseMatrix op = mode == 1 ? d.transposed() : d;
    EXPECT_EQ(log.find("::factorize() transposing the matrix ...\n") != std::string::npos, mode == 1) << log;
    EXPECT_EQ(a.matrixMode, 0);
    EXPECT_EQ(stage.negatedRows, (std::vector<std::int32_t>{5, 37})) << "the diagonal stays in place";
    for (unsigned seed : {1u, 2u, 3u}) {
      std::vector<double> b = test::randomVector(static_cast<std::size_t>(d.rows), seed);
      std::vector<double> x(b.size(), 123.0);  // the start is zero whatever x holds
      ASSERT_TRUE(stage.solve(x.data(), b.data()));
      EXPECT_LT(test::residualNorm(op, x, b), kOneSolveReduction<TypeParam> * test::norm2(b)) << seed;
    }
  }
}

TYPED_TEST(MultigridSolverTest, AsAStationaryIterationItReachesTheDenseSolution) {
  const DenseMatrix d = pressureMatrix();
  CSRMatrixFormat a;
  test::storeAsCsr(d, a, 23);
  a.setMatrixMode(1);
  TypeParam stage(this->context);
  stage.setMatrix(a, 1);
  ASSERT_TRUE(stage.factorize());
  const DenseMatrix op = d.transposed();
  const std::vector<double> b = test::randomVector(static_cast<std::size_t>(d.rows), 31);
  const std::vector<double> exact = test::denseSolve(op, b);
  std::vector<double> x(b.size(), 0.0), r(b.size()), dx(b.size());
  for (int k = 0; k < 60 && test::maxAbsDifference(x, exact) > 1e-9; ++k) {
    const std::vector<double> ax = op.times(x);
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = b[i] - ax[i];
    ASSERT_TRUE(stage.solve(dx.data(), r.data()));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += dx[i];
  }
  EXPECT_LT(test::maxAbsDifference(x, exact), 1e-9);
}

// The copy of a row with a negative diagonal is negated and so is its
// right-hand side: the stage sees the same system whichever sign the row has.
TYPED_TEST(MultigridSolverTest, NegatedRowsLeaveTheSolutionUnchanged) {
  const DenseMatrix d = pressureMatrix();
  DenseMatrix turned = d;
  std::vector<double> b = test::randomVector(static_cast<std::size_t>(d.rows), 4);
  std::vector<double> bTurned = b;
  for (int r : {5, 37}) {
    for (int j = 0; j < d.cols; ++j) turned(r, j) = -turned(r, j);
    bTurned[static_cast<std::size_t>(r)] = -bTurned[static_cast<std::size_t>(r)];
  }
  CSRMatrixFormat a, t;
  test::storeAsCsr(d, a, 7);
  test::storeAsCsr(turned, t, 7);
  TypeParam first(this->context), second(this->context);
  first.setMatrix(a, 1);
  second.setMatrix(t, 1);
  ASSERT_TRUE(first.factorize());
  ASSERT_TRUE(second.factorize());
  EXPECT_EQ(first.negatedRows, (std::vector<std::int32_t>{5, 37}));
  EXPECT_TRUE(second.negatedRows.empty());
  std::vector<double> x(b.size(), 0.0), y(b.size(), 0.0);
  ASSERT_TRUE(first.solve(x.data(), b.data()));
  ASSERT_TRUE(second.solve(y.data(), bTurned.data()));
  EXPECT_LT(test::maxAbsDifference(x, y), 1e-12);
  EXPECT_NE(first.allocatorClass, second.allocatorClass) << "each stage's arrays in a class of their own";
}

TYPED_TEST(MultigridSolverTest, TheCopyStartsEachRowWithItsDiagonal) {
  DenseMatrix d = test::anisotropicLaplacian(4, 3);
  d(2, 2) = -d(2, 2);
  CSRMatrixFormat a;
  test::storeAsCsr(d, a, 99);
  TypeParam stage(this->context);
  stage.setMatrix(a, 1);
  ASSERT_TRUE(stage.factorize());
  EXPECT_EQ(stage.negatedRows, std::vector<std::int32_t>{2});
  for (int i = 0; i < d.rows; ++i) {
    const int first = stage.rowStart[i] - 1;  // one-based copy
    EXPECT_EQ(stage.columns[first], i + 1) << i;
    EXPECT_EQ(stage.values[first], std::fabs(d(i, i))) << i;
    for (int k = first; k < stage.rowStart[i + 1] - 1; ++k)
      EXPECT_EQ(stage.values[k], (i == 2 ? -1.0 : 1.0) * d(i, stage.columns[k] - 1)) << i << " " << k;
  }
}

TYPED_TEST(MultigridSolverTest, AMatrixInMode1IsTransposedOnce) {
  const DenseMatrix d = test::anisotropicLaplacian(5, 4);
  CSRMatrixFormat a;
  test::storeAsCsr(d, a);
  a.setMatrixMode(1);
  TypeParam stage(this->context);
  stage.setMatrix(a, 1);
  ASSERT_TRUE(stage.factorize());
  EXPECT_EQ(a.name, "Transpose of an UnNamed");
  EXPECT_EQ(a.matrixMode, 0);
  const std::vector<double> once(a.values, a.values + a.nnz);
  const std::string log = logged([&] { ASSERT_TRUE(stage.factorize()); });
  EXPECT_EQ(log.find("transposing"), std::string::npos);
  EXPECT_EQ(std::vector<double>(a.values, a.values + a.nnz), once);
  // The matrix now holds Aᵀ in mode 0.
  for (int i = 0; i < a.n; ++i)
    for (int k = a.rowStart[i]; k < a.rowStart[i + 1]; ++k) EXPECT_EQ(a.values[k], d(a.columns[k], i));
}

TYPED_TEST(MultigridSolverTest, ArraysAreCountedAndReleased) {
  CSRMatrixFormat a;
  test::storeAsCsr(test::anisotropicLaplacian(6, 5), a);
  TypeParam stage(this->context);
  EXPECT_EQ(stage.memory(), 0.0);
  stage.setMatrix(a, 1);
  const double bytes = stage.memory();
  EXPECT_GT(bytes, 0.0);
  EXPECT_TRUE(stage.allocated);
  const std::string line = logged([&] { stage.printMemory(); });
  EXPECT_EQ(line.find(": "), 21u) << "the name right-aligned in 23 characters: " << line;
  EXPECT_EQ(line.substr(line.size() - 4), " MB\n");
  ASSERT_TRUE(stage.factorize());
  std::vector<double> b = test::randomVector(30, 1), x(30, 0.0);
  ASSERT_TRUE(stage.solve(x.data(), b.data()));
  stage.clear();
  EXPECT_EQ(stage.memory(), 0.0);
  EXPECT_FALSE(stage.allocated);
  EXPECT_EQ(stage.values, nullptr);
  EXPECT_FALSE(stage.solve(x.data(), b.data())) << "nothing to solve with after clear";
  // A second set-up after clear works as the first.
  stage.setMatrix(a, 1);
  EXPECT_EQ(stage.memory(), bytes);
  ASSERT_TRUE(stage.factorize());
  ASSERT_TRUE(stage.solve(x.data(), b.data()));
  EXPECT_EQ(this->statistics.timerCount(), 2u);
}

template <class Stage>
void factorizeWithoutDiagonal() {
  Allocator allocator;
  SolverStatistics statistics;
  CSRMatrixFormat a;
  test::storeAsCsr(test::anisotropicLaplacian(3, 3), a);
  // Row 4 loses its diagonal: its column becomes another one's.
  for (int k = a.rowStart[4]; k < a.rowStart[5]; ++k)
    if (a.columns[k] == 4) a.columns[k] = 8;
  Stage stage(SolverContext{allocator, statistics});
  stage.setMatrix(a, 1);
  stage.factorize();
}

TEST(MultigridSolverDeathTest, ARowWithoutItsDiagonalEndsTheRun) {
  // The child runs this test alone, before any multigrid thread exists.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  KOVA_EXPECT_EXIT(factorizeWithoutDiagonal<Samg>(), 1,
                   "Samg::factorize\\(\\): row 4 of the matrix stores no diagonal entry");
  KOVA_EXPECT_EXIT(factorizeWithoutDiagonal<AMG>(), 1, "AMG::factorize\\(\\): row 4 of the matrix stores no diagonal");
}

TYPED_TEST(MultigridSolverTest, ALibraryErrorIsReportedAndTheSolveFails) {
  DenseMatrix d = test::anisotropicLaplacian(3, 3);
  CSRMatrixFormat a;
  test::storeAsCsr(d, a);
  // Row 1 stores column 0 twice.
  for (int k = a.rowStart[1]; k < a.rowStart[2]; ++k)
    if (a.columns[k] == 2) a.columns[k] = 0;
  TypeParam stage(this->context);
  stage.setMatrix(a, 1);
  ASSERT_TRUE(stage.factorize());
  std::vector<double> b = test::randomVector(9, 5), x(9, 0.0);
  bool solved = true;
  const std::string log = logged([&] { solved = stage.solve(x.data(), b.data()); });
  EXPECT_FALSE(solved);
  EXPECT_NE(log.find(platform::multigridErrorText(2)), std::string::npos) << log;
}

TEST(SamgStage, ResidualLineFromVerbosityTwoAndPhaseSwitches) {
  Logger::instance().resetForTests();
  Allocator allocator;
  SolverStatistics statistics;
  Samg stage(SolverContext{allocator, statistics});
  CSRMatrixFormat a;
  test::storeAsCsr(test::anisotropicLaplacian(14, 11), a, 3);
  stage.setMatrix(a, 1);
  // Copies with a tenth more room: row starts, columns, values, solution, right-hand side.
  const double n11 = std::floor(1.1 * a.n), nnz11 = std::floor(1.1 * a.nnz);
  EXPECT_EQ(stage.memory(), 4.0 * (n11 + nnz11) + 8.0 * (nnz11 + 2.0 * n11));
  ASSERT_TRUE(stage.factorize());
  EXPECT_EQ(stage.iswtch, 41);
  std::vector<double> b = test::randomVector(154, 6), x(154, 0.0);
  const std::string quiet = logged([&] {
    allocator.libraryVerbosity = 1;
    ASSERT_TRUE(stage.solve(x.data(), b.data()));
  });
  EXPECT_EQ(quiet.find("SAMG ||"), std::string::npos) << quiet;
  EXPECT_EQ(stage.iswtch, 11);
  EXPECT_EQ(stage.iterations, 1);
  const std::string verbose = logged([&] {
    allocator.libraryVerbosity = 2;
    ASSERT_TRUE(stage.solve(x.data(), b.data()));
  });
  const std::string label = " SAMG || J_pp x_p - b_p ||_2 / || J_pp x0_p - b_p ||_2 = ";
  ASSERT_NE(verbose.find(label), std::string::npos) << verbose;
  EXPECT_NEAR(std::stod(verbose.substr(verbose.find(label) + label.size())),
              stage.finalResidual / stage.initialResidual, 1e-5);
  EXPECT_LT(stage.finalResidual, 0.5 * stage.initialResidual);
  ASSERT_TRUE(stage.factorize());
  EXPECT_EQ(stage.iswtch, 41) << "a factorization makes the next solve build the hierarchy";
}

TEST(AmgStage, SizesAndPhaseSwitches) {
  Logger::instance().resetForTests();
  Allocator allocator;
  SolverStatistics statistics;
  AMG stage(SolverContext{allocator, statistics});
  CSRMatrixFormat a;
  const DenseMatrix d = test::anisotropicLaplacian(14, 11);
  test::storeAsCsr(d, a, 3);
  const int n = a.n, nnz = a.nnz;
  stage.setMatrix(a, 1);
  EXPECT_EQ(stage.NNU, n);
  EXPECT_EQ(stage.NDA, static_cast<int>(std::floor((nnz + n) * 5.35)));
  EXPECT_EQ(stage.NDJA, stage.NDA);
  EXPECT_EQ(stage.NDIA, static_cast<int>(std::floor(n * 5.5)));
  EXPECT_EQ(stage.NDU, static_cast<int>(std::floor(n * 2.5)));
  EXPECT_EQ(stage.NDF, stage.NDU);
  EXPECT_EQ(stage.NDIG, 20 * n);
  EXPECT_EQ(stage.memory(), 4.0 * (stage.NDIG + stage.NDIA + stage.NDJA) + 8.0 * (stage.NDA + stage.NDU + stage.NDF));
  EXPECT_EQ(stage.ISWTCH, 4);
  ASSERT_TRUE(stage.factorize());
  std::vector<double> b = test::randomVector(static_cast<std::size_t>(n), 6), x(b.size(), 0.0);
  ASSERT_TRUE(stage.solve(x.data(), b.data()));
  EXPECT_EQ(stage.ISWTCH, 3);

  // New values on the same pattern: the next solve builds the hierarchy of
  // the new matrix (one of the old values would diverge here).
  DenseMatrix changed = d;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) changed(i, j) *= (i == j ? 1.6 : 1.0 + 0.05 * (i % 4));
  for (int i = 0; i < n; ++i)
    for (int k = a.rowStart[i]; k < a.rowStart[i + 1]; ++k) a.values[k] = changed(i, a.columns[k]);
  ASSERT_TRUE(stage.factorize());
  EXPECT_EQ(stage.ISWTCH, 4);
  ASSERT_TRUE(stage.solve(x.data(), b.data()));
  EXPECT_LT(test::residualNorm(changed, x, b), 0.1 * test::norm2(b));
  EXPECT_EQ(stage.ISWTCH, 3);
  stage.setMatrix(a, 1);
  EXPECT_EQ(stage.ISWTCH, 4) << "a new matrix builds a new hierarchy";
}

}  // namespace
}  // namespace kova
