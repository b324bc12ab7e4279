// Every solver kind reports how its solve ended: converged with its
// iterations and residual, an iteration limit with that count, a breakdown
// on a singular matrix, a non-finite right-hand side; the same small
// nonsymmetric system for all of them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AdSystem.hpp"
#include "DenseBlock.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "linear_solvers/BlkGMRESSolverMP.hpp"
#include "linear_solvers/CSRLinearSystem.hpp"
#include "linear_solvers/LibrarySolver.hpp"
#include "linear_solvers/SuperLUSolver.hpp"

namespace kova {
namespace {

using Status = LinearSolveResult::Status;
using test::DenseBlock;

constexpr double kTolerance = 1e-10;

// A row-major n × n matrix, a right-hand side and an iteration limit (the
// direct kinds ignore the limit).
struct Problem {
  int n;
  std::vector<double> a;
  std::vector<double> b;
  int maxIterations;
};

// The residuals r = A x as AD values, for the CSR system's assembly.
tanglo::ADVector residualOf(const Problem& p) {
  tanglo::ADVector r(static_cast<std::size_t>(p.n), static_cast<std::size_t>(p.n));
  std::vector<tanglo::ADScalar> x;
  for (int v = 0; v < p.n; ++v) x.emplace_back(0.0, static_cast<std::uint64_t>(v));
  for (int i = 0; i < p.n; ++i) {
    tanglo::ADScalar sum(0.0);
    for (int j = 0; j < p.n; ++j) {
      const double aij = p.a[static_cast<std::size_t>(i * p.n + j)];
      if (aij != 0.0) sum += aij * x[static_cast<std::size_t>(j)];
    }
    r[static_cast<std::size_t>(i)] = sum;
  }
  return r;
}

// Solves the problem with one kind; x receives the solution.
using SolveWith = std::function<LinearSolveResult(const Problem&, std::vector<double>&)>;

LinearSolveResult blockGmres(const Problem& p, std::vector<double>& x) {
  DenseBlock A(p.n, p.a, WRAPPER_BLOCK);
  BlkGMRESSolverMP solver(3, 0, kTolerance, p.maxIterations, 8, BlockSolverSettings{});
  EXPECT_EQ(solver.setup(A), 0);
  MV_Vector_double b(const_cast<double*>(p.b.data()), p.n, MV_Reference), out(p.n);
  const LinearSolveResult r = solver.solve(b, out);
  x.assign(out.data(), out.data() + p.n);
  EXPECT_EQ(solver.iterations(), r.iterations);
  return r;
}

LinearSolveResult superLuBlock(const Problem& p, std::vector<double>& x) {
  DenseBlock A(p.n, p.a);
  SuperLUSolver solver;
  // The set-up factorizes: it fails on a singular matrix, and so do the solves.
  const int setUp = static_cast<LinearSolver&>(solver).setup(A);
  MV_Vector_double b(const_cast<double*>(p.b.data()), p.n, MV_Reference), out;
  const LinearSolveResult r = static_cast<LinearSolver&>(solver).solve(b, out);
  if (setUp != 0) EXPECT_FALSE(r.ok());
  x.assign(out.data(), out.data() + out.size());
  return r;
}

// The CSR system of a direct-solver code; a failure of the factorization at
// assembly is the library's result.
SolveWith csrSystem(int code) {
  return [code](const Problem& p, std::vector<double>& x) {
    CSRLinearSystem s(code, p.n, 1, 1, "no_such_program_folder/");
    s.buildStructure(SystemStructure{p.n, 0, 0});
    const tanglo::ADVector residual = residualOf(p);
    LinearSolveResult r;
    const int assembled = s.assemble(1, residual, p.b.data());
    if (assembled != 1) return s.librarySolver()->result();
    const int solved = s.solve(r);
    EXPECT_EQ(solved == 1, r.ok()) << solved;
    x = s.solution();
    return r;
  };
}

struct Kind {
  const char* name;
  bool iterative;
  SolveWith solve;
};

std::vector<Kind> kinds() {
  return {{"block GMRES", true, blockGmres},
          {"SuperLU block face", false, superLuBlock},
          {"CSR system, SuperLU", false, csrSystem(2)},
          {"CSR system, PARDISO", false, csrSystem(0)},
          {"CSR system, transposed PARDISO", false, csrSystem(1)}};
}

// ‖A x − b‖ / ‖b‖ (transposed A for the transposed code).
double relativeResidual(const Problem& p, const std::vector<double>& x, bool transposed) {
  double num = 0.0, den = 0.0;
  for (int i = 0; i < p.n; ++i) {
    double r = -p.b[static_cast<std::size_t>(i)];
    for (int j = 0; j < p.n; ++j)
      r += p.a[static_cast<std::size_t>(transposed ? j * p.n + i : i * p.n + j)] * x[static_cast<std::size_t>(j)];
    num += r * r;
    den += p.b[static_cast<std::size_t>(i)] * p.b[static_cast<std::size_t>(i)];
  }
  return std::sqrt(num / den);
}

Problem nonsymmetric(int maxIterations) {
  const test::AdSystem sys(24, 5);
  Problem p{sys.n, sys.jacobian, sys.values, maxIterations};
  for (int i = 0; i < p.n; ++i) p.b[static_cast<std::size_t>(i)] += 0.25 * std::sin(1.3 * i);
  return p;
}

class LinearSolveResultTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
};

TEST_F(LinearSolveResultTest, ConvergedSolvesReportIterationsAndResidual) {
  const Problem p = nonsymmetric(200);
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    std::vector<double> x;
    LinearSolveResult r;
    test::captureConsole([&] { r = k.solve(p, x); });
    ASSERT_EQ(r.status, Status::Converged) << toString(r.status);
    EXPECT_GT(r.iterations, 0);
    ASSERT_EQ(x.size(), static_cast<std::size_t>(p.n));
    const double reached = relativeResidual(p, x, std::string(k.name).find("transposed") != std::string::npos);
    if (k.iterative) {
      EXPECT_LT(r.residualNorm, kTolerance);
      EXPECT_GT(r.iterations, 1);
      EXPECT_LT(reached, 10.0 * kTolerance);
    } else {
      EXPECT_EQ(r.iterations, 1);
      EXPECT_TRUE(std::isnan(r.residualNorm));  // a direct factor does not report it
      EXPECT_LT(reached, 1e-12);
    }
  }
}

TEST_F(LinearSolveResultTest, IterationLimitIsReportedWithItsCount) {
  const Problem p = nonsymmetric(1);
  std::vector<double> x;
  LinearSolveResult r;
  const std::string out = test::captureConsole([&] { r = blockGmres(p, x); });
  EXPECT_EQ(r.status, Status::MaxIterations);
  EXPECT_EQ(r.iterations, 1);
  EXPECT_TRUE(std::isfinite(r.residualNorm));
  EXPECT_GT(r.residualNorm, kTolerance);
  EXPECT_LT(r.residualNorm, 1.0);  // one step reduces the residual
  EXPECT_NE(out.find("WARNING: GMRES not converged"), std::string::npos) << out;
}

TEST_F(LinearSolveResultTest, SingularMatrixAndNaNRightHandSideAreFailuresWithTheirReason) {
  // Column 0 of the matrix is zero, and the right-hand side is e0: the first
  // Krylov direction maps to zero, and the factorizations meet a zero pivot
  // or an empty column.
  Problem singular = nonsymmetric(200);
  for (int i = 0; i < singular.n; ++i) singular.a[static_cast<std::size_t>(i * singular.n)] = 0.0;
  singular.b.assign(static_cast<std::size_t>(singular.n), 0.0);
  singular.b[0] = 1.0;
  Problem poisoned = nonsymmetric(200);
  poisoned.b[5] = std::numeric_limits<double>::quiet_NaN();
  for (const Kind& k : kinds()) {
    SCOPED_TRACE(k.name);
    std::vector<double> x;
    LinearSolveResult r;
    test::captureConsole([&] { r = k.solve(singular, x); });
    EXPECT_TRUE(r.status == Status::Breakdown || r.status == Status::SetupFailed) << toString(r.status);
    if (k.iterative) EXPECT_EQ(r.iterations, 1);
    test::captureConsole([&] { r = k.solve(poisoned, x); });
    EXPECT_EQ(r.status, Status::NotFinite) << toString(r.status);
    EXPECT_TRUE(std::isnan(r.residualNorm));
  }
}

}  // namespace
}  // namespace kova
