// The CSR linear system on AD residuals, solved by both direct back-ends,
// against dense LAPACK solutions: plain and transposed, one and three
// right-hand sides; rows without equations; failures reported as 32.
#include "linear_solvers/CSRLinearSystem.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "AdSystem.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "linear_solvers/CSRMatrix.hpp"
#include "linear_solvers/LibrarySolver.hpp"
#include "linear_solvers/ParametersForLibrarySolvers.hpp"

namespace kova {
namespace {

using test::AdSystem;

// Pairs a solver code with what the reference solve must do. Codes 0 and 1 select Pardiso, 2 and 3
// SuperLU, and the odd code of each pair solves with the transposed matrix, so transposed must
// agree with code.
struct CodeCase {
  int code;
  bool transposed;
  const char* name;
};

// Runs each test below once per solver code. The logger is one shared instance, so SetUp resets it
// to keep one test's state out of the next.
class DirectSolve : public ::testing::TestWithParam<CodeCase> {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  std::unique_ptr<CSRLinearSystem> makeSystem(int rows) {
    // The program folder has no parameter file: defaults.
    auto s = std::make_unique<CSRLinearSystem>(GetParam().code, rows, 1, 1, "no_such_program_folder/");
    // With one unknown per cell and no other rows, the system has exactly `rows` rows. assemble
    // may still keep fewer of them.
    s->buildStructure(SystemStructure{rows, 0, 0});
    return s;
  }
};

TEST_P(DirectSolve, OneRightHandSideMatchesDenseSolution) {
  const AdSystem sys(37, 6);  // 37 unknowns on rows of 6: a five-point pattern
  auto s = makeSystem(sys.n);
  // Without a separate right-hand side (nullptr), the residual values serve as one; that is why
  // the dense reference starts from sys.values.
  ASSERT_EQ(s->assemble(1, sys.residual, nullptr), 1);
  EXPECT_EQ(s->matrix().rows, sys.n);
  LinearSolveResult linear;
  ASSERT_EQ(s->solve(linear), 1);
  // A direct solve reports itself as a single iteration.
  EXPECT_EQ(linear.iterations, 1);
  std::vector<double> expected = sys.values;
  // Overwrites expected, which enters as the right-hand side and leaves as the solution.
  test::denseSolve(sys.jacobian, sys.n, expected, 1, GetParam().transposed);
  EXPECT_LT(test::relativeDifference(s->solution(), expected), 1e-10);
  // The matrix record is zero-based again after the solver's calls.
  EXPECT_EQ(s->matrix().rowStarts[0], 0);
  EXPECT_EQ(s->matrix().columnIndices[0], 0);
}

TEST_P(DirectSolve, ThreeRightHandSidesAndARepeatedAssembly) {
  const AdSystem sys(29, 5);
  auto s = makeSystem(sys.n);
  // Three right-hand sides stored one after another, 3 · 29 = 87 values; the solution comes back
  // in the same layout.
  std::vector<double> rhs(3 * static_cast<std::size_t>(sys.n));
  for (std::size_t i = 0; i < rhs.size(); ++i) rhs[i] = std::sin(0.7 * static_cast<double>(i)) + 0.1;
  std::vector<double> expected = rhs;
  test::denseSolve(sys.jacobian, sys.n, expected, 3, GetParam().transposed);
  for (int pass = 0; pass < 2; ++pass) {  // the second pass reuses the analysis
    // Given rhs, the assembly takes only the derivatives from the residual; its values play no
    // part in the expected solution.
    ASSERT_EQ(s->assemble(3, sys.residual, rhs.data()), 1);
    LinearSolveResult linear;
    ASSERT_EQ(s->solve(linear), 1);
    ASSERT_EQ(s->solution().size(), rhs.size());
    EXPECT_LT(test::relativeDifference(s->solution(), expected), 1e-10) << "pass " << pass;
  }
}

TEST_P(DirectSolve, ConstantResidualRowsGetNoRowAndZeroUpdate) {
  // Rows 2 and 9 of 12 carry constants; the other 10 rows use variables 0..9.
  const AdSystem inner(10, 4);
  tanglo::ADVector r(12, 12);
  std::vector<int> kept;
  for (int i = 0, k = 0; i < 12; ++i) {
    if (i == 2 || i == 9) {
      r[static_cast<std::size_t>(i)] = 5.0 + i;
    } else {
      // k advances only on rows with equations, so the inner system's rows close up around the
      // gaps: inner row 2 goes to residual row 3, inner row 9 to row 11.
      r[static_cast<std::size_t>(i)] = inner.residual[static_cast<std::size_t>(k++)];
      kept.push_back(i);
    }
  }
  auto s = makeSystem(12);
  ASSERT_EQ(s->assemble(1, r, nullptr), 1);
  // keptRows maps matrix rows back to residual rows, here 0, 1, 3 to 8, 10 and 11.
  EXPECT_EQ(s->keptRows(), kept);
  LinearSolveResult linear;
  ASSERT_EQ(s->solve(linear), 1);
  std::vector<double> expected = inner.values;
  test::denseSolve(inner.jacobian, inner.n, expected, 1, GetParam().transposed);
  EXPECT_EQ(s->solution()[2], 0.0);
  EXPECT_EQ(s->solution()[9], 0.0);
  // The solution is laid out by residual row, not by variable: unknown j is found at kept[j], so
  // unknown 2 is read from entry 3.
  for (int j = 0; j < 10; ++j)
    EXPECT_NEAR(s->solution()[static_cast<std::size_t>(kept[static_cast<std::size_t>(j)])],
                expected[static_cast<std::size_t>(j)], 1e-12);
}

TEST_P(DirectSolve, SingularJacobianIsAFailureNotAnUpdate) {
  // Rows 1 and 2 are equal: the Jacobian is exactly singular.
  tanglo::ADVector r(4, 4);
  std::vector<tanglo::ADScalar> x;
  // Each x[v] has the value 1 + v and derivative 1 with respect to variable v, so the coefficients
  // below become the Jacobian entries.
  for (int v = 0; v < 4; ++v) x.emplace_back(1.0 + v, static_cast<std::uint64_t>(v));
  r[0] = 2.0 * x[0] + x[1];
  r[1] = x[1] + 3.0 * x[2];
  r[2] = x[1] + 3.0 * x[2];
  r[3] = x[2] + 4.0 * x[3];
  auto s = makeSystem(4);
  const std::string out = test::captureConsole([&] {
    const int assembled = s->assemble(1, r, nullptr);
    int solved = 1;
    if (assembled == 1) {
      LinearSolveResult linear;
      solved = s->solve(linear);
    }
    // The zero pivot may show up in either stage, depending on the back-end, so a 32 from one of
    // them is enough; solve is only tried after a successful assembly.
    EXPECT_TRUE(assembled == 32 || solved == 32) << assembled << " " << solved;
  });
  EXPECT_TRUE(s->librarySolver()->failed());
  // A failed solve must leave zeros, so that a caller who applies the solution anyway changes
  // nothing.
  for (double v : s->solution()) EXPECT_EQ(v, 0.0);
  // Only the two Pardiso codes are held to a message text; for SuperLU the return code and the
  // failed flag are the whole check.
  if (GetParam().code <= 1) {
    EXPECT_NE(out.find("Pardiso4 error: -4 --- zero pivot"), std::string::npos) << out;
  }
}

// Unlike a constant residual, row 1 has a derivative and so counts as an equation, but its column
// 5 lies outside 0..2. Dropping it leaves a 2 × 3 system, which must be refused rather than
// solved.
TEST_P(DirectSolve, RowWithoutDerivativesBelowTheEquationCountFailsTheAssembly) {
  // Row 1 depends only on variable 5, beyond the 3 equations: 2 rows kept of 3.
  tanglo::ADVector r(3, 3);
  r[0] = tanglo::ADScalar(1.0, 0);
  r[1] = tanglo::ADScalar(2.0, 5);
  r[2] = tanglo::ADScalar(3.0, 2);
  auto s = makeSystem(3);
  EXPECT_EQ(s->assemble(1, r, nullptr), 32);
  EXPECT_EQ(s->keptRows(), (std::vector<int>{0, 2}));
}

// AD residual rows holding the derivatives of a dense row-major matrix;
// entries marked in `zeroed` stay in the gradient with the value 0 (the
// assembly drops them), the others are left out when they are 0.
tanglo::ADVector residualsOf(const std::vector<double>& jacobian, int n, const std::vector<double>& values,
                             const std::vector<std::pair<int, int>>& zeroed) {
  tanglo::ADVector r(static_cast<std::size_t>(n), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::vector<int> index;
    std::vector<double> value;
    for (int j = 0; j < n; ++j) {
      const double d = jacobian[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j)];
      const bool kept = std::find(zeroed.begin(), zeroed.end(), std::make_pair(i, j)) != zeroed.end();
      // An exact zero is left out unless it is listed in zeroed; a listed entry is packed with the
      // value 0 whatever the matrix holds there.
      if (d == 0.0 && !kept) continue;
      index.push_back(j);
      value.push_back(kept ? 0.0 : d);
    }
    tanglo::ADScalar& x = r[static_cast<std::size_t>(i)];
    x.setValue(values[static_cast<std::size_t>(i)]);
    // The j loop runs upwards, so the indices are packed in ascending order.
    tanglo::pack(x.gradient(), index, value);
  }
  return r;
}

TEST_P(DirectSolve, ChangingPatternsAndSizesOnOneSystem) {
  // One system solves, in turn, a five-point matrix, the same matrix with
  // derivatives that turned exactly zero, one with couplings the first did
  // not have, a smaller matrix (14 residuals without derivatives get no
  // rows), and the first again: the solver's kept analysis must follow each
  // change.
  const AdSystem big(37, 6);
  const AdSystem small(23, 5);
  // Offset into a dense matrix with 37 columns; it fits big and its copies, not the 23-column
  // small.
  auto at = [&](int i, int j) { return static_cast<std::size_t>(i) * 37u + static_cast<std::size_t>(j); };
  std::vector<double> fewer = big.jacobian;
  const std::vector<std::pair<int, int>> zeroed = {{3, 4}, {10, 16}, {20, 14}, {36, 35}};
  for (const auto& [i, j] : zeroed) fewer[at(i, j)] = 0.0;
  std::vector<double> more = big.jacobian;
  more[at(0, 20)] = 0.75;
  more[at(30, 2)] = -0.5;
  more[at(12, 13)] = 0.0;  // a pattern neither inside nor around the first
  more[at(12, 25)] = 0.3;
  // Points at the matrices and values above instead of copying them, so those must outlive steps.
  struct Step {
    const std::vector<double>* jacobian;
    int n;
    const std::vector<double>* values;
    std::vector<std::pair<int, int>> zeroed;
  };
  const std::vector<Step> steps = {{&big.jacobian, 37, &big.values, {}},
                                   {&fewer, 37, &big.values, zeroed},
                                   {&more, 37, &big.values, {}},
                                   {&small.jacobian, 23, &small.values, {}},
                                   {&big.jacobian, 37, &big.values, {}}};
  // Created once, outside the loop: a new system per step would have no earlier analysis to reuse
  // wrongly.
  auto system = makeSystem(37);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Step& st = steps[k];
    const tanglo::ADVector rows = residualsOf(*st.jacobian, st.n, *st.values, st.zeroed);
    tanglo::ADVector r(37, 37);
    // The system is built for 37 rows, so the residual keeps that length. In the 23-row step, rows
    // 23 to 36 become constants, which get no matrix row.
    for (int i = 0; i < 37; ++i)
      r[static_cast<std::size_t>(i)] = i < st.n ? rows[static_cast<std::size_t>(i)] : tanglo::ADScalar(1.0 + i);
    ASSERT_EQ(system->assemble(1, r, nullptr), 1) << "step " << k;
    // Counted from the dense matrix, so the second step also shows that derivatives stored as 0 do
    // not reach the compressed matrix.
    int nonZeros = 0;
    for (double d : *st.jacobian) nonZeros += d != 0.0;
    EXPECT_EQ(system->matrix().rows, st.n) << "step " << k;
    EXPECT_EQ(system->matrix().nonZeros, nonZeros) << "step " << k;
    LinearSolveResult linear;
    ASSERT_EQ(system->solve(linear), 1) << "step " << k;
    std::vector<double> expected = *st.values;
    test::denseSolve(*st.jacobian, st.n, expected, 1, GetParam().transposed);
    // Padding comes after the dense solve, which works on st.n values. The constant rows are the
    // last ones, so their zero updates belong at the end.
    expected.resize(37, 0.0);
    EXPECT_LT(test::relativeDifference(system->solution(), expected), 1e-10) << "step " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, DirectSolve,
                         ::testing::Values(CodeCase{0, false, "Pardiso"}, CodeCase{1, true, "PardisoTranspose"},
                                           CodeCase{2, false, "SuperLU"}, CodeCase{3, true, "SuperLUTranspose"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CSRLinearSystem, NewSystemHasEveryStructureChangedAndRowCountFromTheBlocks) {
  Logger::instance().resetForTests();
  CSRLinearSystem s(2, 5, 2, 3, "nowhere/");
  EXPECT_EQ(s.systemKind(), 0);
  EXPECT_EQ(s.structureChanged(), 7);
  EXPECT_EQ(s.cellCount(), 5);
  EXPECT_EQ(s.primaryPerCell(), 2);
  EXPECT_EQ(s.variablesPerCell(), 3);
  s.buildStructure(SystemStructure{15, 4, 6});
  // The row count is the sum of the three parts passed in, 15 + 4 + 6 = 25.
  EXPECT_EQ(s.rowCount(), 25);
  EXPECT_FALSE(s.librarySolver()->transposed());
}

TEST(CSRLinearSystem, MissingParameterFileUsesDefaultsAndSaysSo) {
  Logger::instance().resetForTests();
  Logger::instance().setConsoleVerbosity(1);
  const std::string out = test::captureConsole([] { CSRLinearSystem s(0, 1, 1, 1, "prog/"); });
  // The relative path is appended to the folder as plain text, so the folder argument has to end
  // with a slash.
  EXPECT_NE(out.find("Cannot open file: prog/../input/LibrarySolverParameters\n"
                     "Using default options for linear solver\n"),
            std::string::npos)
      << out;
}

TEST(CSRLinearSystem, ParameterFileBesideTheProgramIsRead) {
  Logger::instance().resetForTests();
  test::writeFile("inst/input/LibrarySolverParameters", "librarysolver = PARDISO\npardiso_iparm[8] = 3\n");
  // The file is reached as inst/bin/../input, and on POSIX systems that path resolves only if
  // inst/bin exists.
  std::filesystem::create_directories("inst/bin");
  CSRLinearSystem s(0, 1, 1, 1, "inst/bin/");
  // The index in the file and the one given to iparmAt are the same, with no shift between them.
  EXPECT_EQ(s.parameters().iparmAt(8), 3);
}

TEST(CSRLinearSystemDeathTest, UnsupportedCodeEndsTheRun) {
  Logger::instance().resetForTests();
  // The constructor runs in a child process whose error stream is matched against the text, so
  // console output is sent there first. Code 4 is the first one past the supported 0 to 3.
  EXPECT_EXIT(
      {
        test::consoleToStderr();
        CSRLinearSystem s(4, 1, 1, 1, "nowhere/");
      },
      ::testing::ExitedWithCode(255), "Incompatible solver for CSR Linear System!");
}

}  // namespace
}  // namespace kova
