// The adjoint library's PARDISO solver: plain and transposed solves chosen by
// the matrix's mode at each solve, several right-hand sides, substitutions
// that compose to the solve, the iterative kind, errors reported as failures
// and the matrix left zero-based whatever happened.
#include "adjoint_solvers/AdjointPardiso4.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "adjoint_solvers/DenseReference.hpp"
#include "adjoint_solvers/SchurSolverParameters.hpp"
#include "adjoint_solvers/SparseTestSystems.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"

namespace kova {
namespace {

using test::DenseMatrix;

// Runs fn under the console capture with level 3 and returns the captured text; fn hands its own
// results out through variables it captures by reference.
template <typename Fn>
std::string logged(Fn&& fn) {
  return test::captureConsoleAt(3, std::forward<Fn>(fn));
}

// The matrix's indices as they were stored (zero-based).
struct Indices {
  // Copies rather than pointers: the solver works on the matrix's own arrays, so only a separate
  // copy can show whether a shift of the indices was undone.
  std::vector<std::int32_t> starts, cols;
  explicit Indices(const CSRMatrixFormat& a)
      : starts(a.rowStart, a.rowStart + a.n + 1), cols(a.columns, a.columns + a.nnz) {}
  bool same(const CSRMatrixFormat& a) const {
    return starts == std::vector<std::int32_t>(a.rowStart, a.rowStart + a.n + 1) &&
           cols == std::vector<std::int32_t>(a.columns, a.columns + a.nnz);
  }
};

// Column k of the dense solutions of op(d) X = B (nrhs columns of n).
std::vector<double> denseColumns(const DenseMatrix& d, const std::vector<double>& b, int nrhs) {
  // The caller passes op(d) itself, that is the transposed matrix for mode 1. With n = 7, column k
  // = 2 is cut from entries 14 to 20 of b.
  const std::size_t n = static_cast<std::size_t>(d.rows);
  std::vector<double> x;
  for (int k = 0; k < nrhs; ++k) {
    const std::vector<double> bk(b.begin() + static_cast<std::ptrdiff_t>(k * n),
                                 b.begin() + static_cast<std::ptrdiff_t>((k + 1) * n));
    const std::vector<double> xk = test::denseSolve(d, bk);
    x.insert(x.end(), xk.begin(), xk.end());
  }
  return x;
}

// Resets the logger on both sides of each test. GoogleTest builds a new fixture per test, so a
// parameter changed in one does not reach another; the tests change it before they build their
// solver.
class AdjointPardiso4Test : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
  SchurSolverParameters parameters;
};

// Factorizes once per case and changes the mode only afterwards, on the matrix, so a solver that
// fixed the mode at setMatrix or at factorize would fail. The dense solve of the same system gives
// the expected answer.
TEST_F(AdjointPardiso4Test, EachSolveFollowsTheMatrixModeAtThatSolve) {
  struct Case {
    int n;
    int nrhs;
    double fill;
    unsigned seed;
  };
  for (const Case c : {Case{1, 1, 0.0, 3}, Case{7, 3, 0.4, 11}, Case{23, 2, 0.15, 5}}) {
    SCOPED_TRACE(c.n);
    const DenseMatrix d = test::randomSparseMatrix(c.n, c.fill, c.seed);
    CSRMatrixFormat a;
    test::storeAsCsr(d, a);
    const Indices stored(a);
    // The right-hand sides lie one after another: 7 x 3 = 21 values in the second case.
    const std::vector<double> b = test::randomVector(static_cast<std::size_t>(c.n * c.nrhs), c.seed + 1);
    AdjointPardiso4 direct(parameters);
    direct.setMatrix(a, c.nrhs);
    EXPECT_TRUE(stored.same(a));
    ASSERT_TRUE(direct.factorize());
    EXPECT_TRUE(stored.same(a));
    // Mode 0, then 1, then 0 again on the same factors: the last solve is
    // A x = b again, not a transposed solve left over from the one before.
    for (const int mode : {0, 1, 0}) {
      a.setMatrixMode(mode);
      std::vector<double> x(b.size(), 0.0);
      // b serves again for the next mode and for the dense reference, so the test relies on the
      // solve not writing through this pointer.
      ASSERT_TRUE(direct.solve(x.data(), const_cast<double*>(b.data())));
      EXPECT_EQ(direct.iparmAt(12), mode);
      // The direct kind counts each solve as one iteration.
      EXPECT_EQ(direct.iterations, 1);
      EXPECT_LT(test::maxAbsDifference(x, denseColumns(mode == 1 ? d.transposed() : d, b, c.nrhs)), 1e-10)
          << "mode " << mode;
      EXPECT_TRUE(stored.same(a));
    }
  }
}

// A matrix whose mode was never set leaves the choice to the file's iparm(12).
TEST_F(AdjointPardiso4Test, AModeNotSetSolvesAsTheParametersSay) {
  const DenseMatrix d = test::randomSparseMatrix(8, 0.4, 21);
  const std::vector<double> b = test::randomVector(8, 22);
  for (const int fileChoice : {0, 1}) {
    // iparm is counted from one in the accessors and from zero in this array, so element 11 is
    // iparm(12).
    parameters.pardiso_iparm[11] = fileChoice;
    CSRMatrixFormat a;
    test::storeAsCsr(d, a);
    // Set explicitly, so that the outcome does not depend on the mode storeAsCsr leaves in the
    // matrix.
    a.setMatrixMode(MatrixFormat::NOT_SET);
    AdjointPardiso4 direct(parameters);
    direct.setMatrix(a, 1);
    ASSERT_TRUE(direct.factorize());
    std::vector<double> x(8, 0.0);
    ASSERT_TRUE(direct.solve(x.data(), const_cast<double*>(b.data())));
    EXPECT_LT(test::maxAbsDifference(x, test::denseSolve(fileChoice == 1 ? d.transposed() : d, b)), 1e-10)
        << fileChoice;
  }
}

// Chains the two substitutions by hand and compares the result, and that of a full solve on the
// same factors, with the dense solution in both modes.
TEST_F(AdjointPardiso4Test, ForwardThenBackwardSubstitutionComposesToTheSolve) {
  const DenseMatrix d = test::randomSparseMatrix(15, 0.3, 42);
  CSRMatrixFormat a;
  test::storeAsCsr(d, a);
  // 15 unknowns x 2 right-hand sides = 30 values, the length of each solution vector below as
  // well.
  const std::vector<double> b = test::randomVector(30, 43);
  AdjointPardiso4 direct(parameters);
  direct.setMatrix(a, 2);
  ASSERT_TRUE(direct.factorize());
  for (const int mode : {0, 1}) {
    a.setMatrixMode(mode);
    std::vector<double> y(30, 0.0), x(30, 0.0), full(30, 0.0);
    ASSERT_TRUE(direct.forwardSolve(y.data(), const_cast<double*>(b.data())));
    // iparm(26) picks a partial solve; a value left there would make a later full solve run one
    // substitution only.
    EXPECT_EQ(direct.iparmAt(26), 0) << "set back after the substitution";
    // Takes the forward result y, not b, as its right-hand side, so the order of these two calls
    // matters.
    ASSERT_TRUE(direct.backwardSolve(x.data(), y.data()));
    ASSERT_TRUE(direct.solve(full.data(), const_cast<double*>(b.data())));
    const std::vector<double> reference = denseColumns(mode == 1 ? d.transposed() : d, b, 2);
    EXPECT_LT(test::maxAbsDifference(x, reference), 1e-10) << "mode " << mode;
    EXPECT_LT(test::maxAbsDifference(full, reference), 1e-10) << "mode " << mode;
    // Without this check a forwardSolve that did the whole solve, followed by a backwardSolve that
    // merely copied, would pass.
    EXPECT_GT(test::maxAbsDifference(y, reference), 1e-3) << "the forward part alone is not the solve";
  }
}

TEST_F(AdjointPardiso4Test, IterativeKindReportsItsResidualAndSteps) {
  parameters.pardiso_iparm[31] = 1;  // iparm(32)
  const DenseMatrix d = test::randomSparseMatrix(9, 0.3, 7);
  CSRMatrixFormat a;
  test::storeAsCsr(d, a);
  const std::vector<double> b = test::randomVector(9, 8);
  std::vector<double> x(9, 0.0);
  // The solver is built and destroyed inside the capture, so text written by its constructor is in
  // the log too; x lives outside because it is checked afterwards.
  std::string log = logged([&] {
    AdjointPardiso4 direct(parameters);
    // Checked before any matrix is set: the constructor alone must turn the parameter into the
    // solver kind and fill the dparm values.
    EXPECT_EQ(direct.solverChoice, 1);
    EXPECT_EQ(direct.dparmAt(2), 1e-12);
    EXPECT_EQ(direct.dparmAt(5), 1e-6);
    EXPECT_EQ(direct.dparmAt(7), 10.0);
    direct.setMatrix(a, 1);
    EXPECT_EQ(direct.iparmAt(16), 0) << "the iterative kind analyses in factorize";
    ASSERT_TRUE(direct.factorize());
    ASSERT_TRUE(direct.solve(x.data(), const_cast<double*>(b.data())));
    // The step count comes back in dparm(35), an array of doubles, hence the cast.
    EXPECT_EQ(direct.iterations, static_cast<int>(direct.dparmAt(35)));
    EXPECT_LT(direct.dparmAt(34), 1e-12);
  });
  EXPECT_LT(test::maxAbsDifference(x, test::denseSolve(d, b)), 1e-10);
  EXPECT_NE(log.find("pparams = 0x"), std::string::npos) << log;
  EXPECT_NE(log.find("Using Iterative Solver Strategy\n"), std::string::npos) << log;
  EXPECT_NE(log.find("PARDISO multi-recursive residual = "), std::string::npos) << log;
}

TEST_F(AdjointPardiso4Test, LibraryErrorsAreReportedAndFail) {
  // Two equal rows: a zero pivot.
  DenseMatrix d(3, 3);
  d(0, 0) = 2.0, d(0, 2) = -1.0;
  d(1, 0) = 2.0, d(1, 2) = -1.0;
  d(2, 1) = 4.0;
  CSRMatrixFormat a;
  test::storeAsCsr(d, a);
  const Indices stored(a);
  AdjointPardiso4 direct(parameters);
  std::vector<double> b{1.0, 2.0, 3.0}, x(3, 0.0);
  // Both start as true, so the false expected below can only come from the calls.
  bool factorized = true, solved = true;
  std::string log = logged([&] {
    direct.setMatrix(a, 1);
    factorized = direct.factorize();
    // Called although factorize has failed: the solve must refuse too instead of using unfinished
    // factors.
    solved = direct.solve(x.data(), b.data());
  });
  EXPECT_FALSE(factorized);
  EXPECT_FALSE(solved);
  EXPECT_NE(log.find("Pardiso4 error: -4 --- zero pivot, numerical factorization or iterative refinement problem\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(stored.same(a)) << "zero-based again after the error";

  // Columns out of order within a row are an inconsistent input for PARDISO.
  CSRMatrixFormat unsorted;
  test::storeAsCsr(test::randomSparseMatrix(6, 0.5, 9), unsorted, 77);
  AdjointPardiso4 second(parameters);
  log = logged([&] {
    second.setMatrix(unsorted, 1);
    factorized = second.factorize();
  });
  EXPECT_FALSE(factorized);
  EXPECT_NE(log.find("Pardiso4 error: -1 --- input inconsistent\n"), std::string::npos) << log;

  // Nothing to solve with: no matrix, or factors released by clear.
  AdjointPardiso4 idle(parameters);
  EXPECT_FALSE(idle.factorize());
  EXPECT_FALSE(idle.solve(x.data(), b.data()));
  idle.clear();  // no matrix: no release phase
  CSRMatrixFormat good;  // goes before the solver: its release reads no matrix
  test::storeAsCsr(test::randomSparseMatrix(3, 0.5, 2), good);
  // The solver that has just refused both calls now gets a matrix, which shows that those refusals
  // and the clear leave nothing behind that blocks later work.
  idle.setMatrix(good, 1);
  ASSERT_TRUE(idle.factorize());
  ASSERT_TRUE(idle.solve(x.data(), b.data()));
  idle.clear();
  EXPECT_FALSE(idle.solve(x.data(), b.data()));
  // No setMatrix comes between: clear drops the factors but keeps the matrix, so factorize alone
  // makes the solver usable again.
  EXPECT_TRUE(idle.factorize()) << "the matrix stays remembered";
}

TEST_F(AdjointPardiso4Test, MemoryIsTheLargerOfThePeakAndTheFactorsInKilobytes) {
  const DenseMatrix d = test::randomSparseMatrix(40, 0.2, 13);
  CSRMatrixFormat a;
  test::storeAsCsr(d, a);
  AdjointPardiso4 direct(parameters);
  EXPECT_EQ(direct.memory(), 0.0) << "nothing analysed: what the initialisation left";
  direct.setMatrix(a, 1);
  ASSERT_TRUE(direct.factorize());
  // The peak competes with the sum of the other two, not with each of them: a peak of 100 against
  // 60 + 70 gives 130 kilobytes, which memory() returns as 1024 x 130 = 133120 bytes.
  const int kb = std::max(direct.iparmAt(15), direct.iparmAt(16) + direct.iparmAt(17));
  EXPECT_GT(kb, 0);
  EXPECT_EQ(direct.memory(), 1024.0 * kb);
  const std::string line = logged([&] { direct.printMemory(); });
  // Searching backward from position 0 can match only at the start of the line, so this tests the
  // prefix. The figure between prefix and unit is not compared.
  EXPECT_EQ(line.rfind("              Pardiso: ", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - 4), "MBs\n");
}

}  // namespace
}  // namespace kova
