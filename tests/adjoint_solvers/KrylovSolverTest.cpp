// The adjoint library's Krylov solver: the seven methods against dense
// solutions of small nonsymmetric systems in both matrix modes, with no, an
// inexact and an exact preconditioner; breakdowns and the iteration limit as
// failures with their counts; the log lines; the work array.
#include "adjoint_solvers/KrylovSolver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adjoint_solvers/Allocator.hpp"
#include "adjoint_solvers/BlockSystem.hpp"
#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "adjoint_solvers/DenseReference.hpp"
#include "adjoint_solvers/SchurSolverParameters.hpp"
#include "adjoint_solvers/SolverStatistics.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "formulations/AllocationCounter.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

const char* const kMethodNames[] = {"CGS@RIGHT",   "CGS@LEFT",   "BICGSTAB@RIGHT", "BICGSTAB@LEFT",
                                    "GMRES@RIGHT", "GMRES@LEFT", "FGMRES"};

// The CSR form of a dense matrix (its nonzeros), each row stored from its last
// column to its first.
void toCsr(const test::DenseMatrix& a, CSRMatrixFormat& csr, std::int32_t mode) {
  std::int32_t nnz = 0;
  for (double v : a.a) nnz += v != 0.0;
  csr.allocate(a.rows, a.cols, nnz);
  std::int32_t k = 0;
  for (int i = 0; i < a.rows; ++i) {
    csr.rowStart[i] = k;
    for (int j = a.cols - 1; j >= 0; --j) {
      if (a(i, j) == 0.0) continue;
      csr.columns[k] = j;
      csr.values[k++] = a(i, j);
    }
  }
  csr.rowStart[a.rows] = k;
  csr.setMatrixMode(mode);
}

// The matrix an operation of the CSR matrix uses: A in mode 0, Aᵀ in mode 1.
test::DenseMatrix denseOperator(const CSRMatrixFormat& csr) {
  test::DenseMatrix a(csr.n, csr.m);
  for (int i = 0; i < csr.n; ++i)
    for (int k = csr.rowStart[i]; k < csr.rowStart[i + 1]; ++k) a(i, csr.columns[k]) = csr.values[k];
  return csr.matrixMode == 1 ? a.transposed() : a;
}

// A sparse nonsymmetric n × n matrix: each row couples to its neighbours
// i ± 1 and to a distant column, with distinct random values and a diagonal
// of dominance (dominance times the row's off-diagonal sum, plus a spread).
test::DenseMatrix randomSystem(int n, unsigned seed, double dominance) {
  const std::vector<double> values = test::randomVector(static_cast<std::size_t>(4 * n), seed, -1.0, 1.0);
  test::DenseMatrix a(n, n);
  for (int i = 0; i < n; ++i) {
    const int far = (7 * i + 3) % n;
    if (i > 0) a(i, i - 1) = values[4 * i];
    if (i + 1 < n) a(i, i + 1) = values[4 * i + 1];
    if (far != i) a(i, far) += values[4 * i + 2];
    double sum = 0.0;
    for (int j = 0; j < n; ++j)
      if (j != i) sum += std::fabs(a(i, j));
    a(i, i) = (i % 2 == 0 ? 1.0 : -1.0) * (dominance * sum + 0.5 + 0.5 * std::fabs(values[4 * i + 3]));
  }
  return a;
}

// Preconditioners written for these tests. Each reads the CSR matrix it is
// given in the matrix's mode and counts its applications.
class TestPreconditioner : public SolverBase {
 public:
  void setMatrix(CSRMatrixFormat& matrix, int rhsCount) override {
    m_matrix = &matrix;
    matrixCalls += rhsCount == 1;
  }
  double memory() override { return 100.0; }
  void printMemory() override {}
  void clear() override { ++clears; }
  bool solve(double* x, double* b) override {
    ++applications;
    if (failAfter >= 0 && applications > failAfter) return false;
    apply(x, b);
    return true;
  }

  int applications = 0;
  int matrixCalls = 0;
  int clears = 0;
  int failAfter = -1;  // applications that succeed, then failure (-1: never)

 protected:
  virtual void apply(double* x, const double* b) = 0;
  CSRMatrixFormat* m_matrix = nullptr;
};

class IdentityPreconditioner : public TestPreconditioner {
 public:
  bool factorize() override { return true; }

 protected:
  void apply(double* x, const double* b) override {
    for (int i = 0; i < m_matrix->n; ++i) x[i] = b[i];
  }
};

// Inverts the 2 × 2 diagonal blocks of the operator (the last block 1 × 1
// for odd n): inexact.
class BlockJacobiPreconditioner : public TestPreconditioner {
 public:
  bool factorize() override {
    const test::DenseMatrix a = denseOperator(*m_matrix);
    m_inverse.assign(static_cast<std::size_t>(2 * a.rows), 0.0);
    for (int k = 0; k < a.rows; k += 2) {
      if (k + 1 == a.rows) {
        m_inverse[2 * k] = 1.0 / a(k, k);
        continue;
      }
      const double det = a(k, k) * a(k + 1, k + 1) - a(k, k + 1) * a(k + 1, k);
      m_inverse[2 * k] = a(k + 1, k + 1) / det;
      m_inverse[2 * k + 1] = -a(k, k + 1) / det;
      m_inverse[2 * k + 2] = -a(k + 1, k) / det;
      m_inverse[2 * k + 3] = a(k, k) / det;
    }
    return true;
  }

 protected:
  void apply(double* x, const double* b) override {
    const int n = m_matrix->n;
    for (int k = 0; k < n; k += 2) {
      if (k + 1 == n) {
        x[k] = m_inverse[2 * k] * b[k];
        continue;
      }
      x[k] = m_inverse[2 * k] * b[k] + m_inverse[2 * k + 1] * b[k + 1];
      x[k + 1] = m_inverse[2 * k + 2] * b[k] + m_inverse[2 * k + 3] * b[k + 1];
    }
  }

 private:
  std::vector<double> m_inverse;
};

// The exact inverse of the operator, by a dense solve.
class ExactPreconditioner : public TestPreconditioner {
 public:
  bool factorize() override {
    m_operator = denseOperator(*m_matrix);
    return true;
  }

 protected:
  void apply(double* x, const double* b) override {
    const std::vector<double> y = test::denseSolve(m_operator, std::vector<double>(b, b + m_matrix->n));
    for (int i = 0; i < m_matrix->n; ++i) x[i] = y[i];
  }

 private:
  test::DenseMatrix m_operator;
};

// Not a linear map: the exact inverse scaled by a factor that depends on the
// vector it is applied to, as a multigrid stage that stops once it has
// reduced the residual enough is not one either.
class NonlinearPreconditioner : public ExactPreconditioner {
 protected:
  void apply(double* x, const double* b) override {
    ExactPreconditioner::apply(x, b);
    double size = 0.0;
    for (int i = 0; i < m_matrix->n; ++i) size += std::fabs(b[i]);
    const double factor = 1.0 + 0.4 * std::sin(37.0 * size);
    for (int i = 0; i < m_matrix->n; ++i) x[i] *= factor;
  }
};

enum class Kind { Identity, BlockJacobi, Exact };

std::unique_ptr<TestPreconditioner> makePreconditioner(Kind kind) {
  switch (kind) {
    case Kind::Identity:
      return std::make_unique<IdentityPreconditioner>();
    case Kind::BlockJacobi:
      return std::make_unique<BlockJacobiPreconditioner>();
    default:
      return std::make_unique<ExactPreconditioner>();
  }
}

// What a solver needs around it: the registry, the timers, the parameters.
struct Library {
  Library(double tolerance, std::int32_t maxIterations, std::int32_t verbosity = 0) {
    allocator.libraryVerbosity = verbosity;
    parameters.tolerance = tolerance;
    parameters.maxiterations = maxIterations;
  }
  SolverContext context() { return SolverContext{allocator, statistics}; }

  Allocator allocator;
  SolverStatistics statistics;
  SchurSolverParameters parameters;
};

// A solver with the preconditioner given, handed the CSR form of a in a mode.
struct Rig {
  Rig(const char* method, const test::DenseMatrix& a, std::int32_t mode, SolverBase& preconditioner,
      double tolerance, std::int32_t maxIterations, std::int32_t verbosity = 0)
      : lib(tolerance, maxIterations, verbosity), krylov(lib.context(), method, lib.parameters, preconditioner) {
    toCsr(a, csr, mode);
    krylov.setMatrix(csr, 1);
  }

  Library lib;
  CSRMatrixFormat csr;
  KrylovSolver krylov;
};

double norm(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  return std::sqrt(s);
}

// ‖b - op(A) x‖ / ‖b‖
double relativeResidual(const test::DenseMatrix& op, const std::vector<double>& x, const std::vector<double>& b) {
  std::vector<double> r = op.times(x);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = b[i] - r[i];
  return norm(r) / norm(b);
}

double relativeError(const std::vector<double>& x, const std::vector<double>& reference) {
  return test::maxAbsDifference(x, reference) / test::maxAbsDifference(reference, std::vector<double>(x.size()));
}

// Every method, every preconditioner kind, both modes, three sizes and three
// right-hand sides (the last from a nonzero starting guess) against the dense
// solution. The tolerance bounds the relative residual, so a well-conditioned
// system is solved to about the same relative error; an exact preconditioner
// solves in one iteration whatever the method.
TEST(KrylovSolver, EveryMethodReachesTheDenseSolutionInBothModes) {
  Logger::instance().resetForTests();
  for (const char* method : kMethodNames) {
    for (const Kind kind : {Kind::Identity, Kind::BlockJacobi, Kind::Exact}) {
      for (const std::int32_t mode : {0, 1}) {
        for (const int n : {7, 12, 23}) {
          SCOPED_TRACE(std::string(method) + " preconditioner " + std::to_string(static_cast<int>(kind)) +
                       " mode " + std::to_string(mode) + " n " + std::to_string(n));
          Library lib(1e-11, 60);
          const test::DenseMatrix a = randomSystem(n, 100u + static_cast<unsigned>(n), 0.6);
          CSRMatrixFormat csr;
          toCsr(a, csr, mode);
          const test::DenseMatrix op = denseOperator(csr);
          auto owned = makePreconditioner(kind);
          TestPreconditioner& preconditioner = *owned;
          KrylovSolver krylov(lib.context(), method, lib.parameters, std::move(owned));
          EXPECT_EQ(krylov.tolerance, 1e-11);
          EXPECT_EQ(krylov.maxIterations, 60);
          krylov.setMatrix(csr, 3);
          EXPECT_EQ(preconditioner.matrixCalls, 1) << "the preconditioner is handed the matrix for one rhs";
          ASSERT_TRUE(krylov.factorize());
          for (unsigned rhs = 0; rhs < 3; ++rhs) {
            const std::vector<double> b = test::randomVector(static_cast<std::size_t>(n), 7u * rhs + 1u, -2.0, 3.0);
            const std::vector<double> reference = test::denseSolve(op, b);
            std::vector<double> x(static_cast<std::size_t>(n), 0.0);
            if (rhs == 2) x = test::randomVector(static_cast<std::size_t>(n), 99u);
            const int applied = preconditioner.applications;
            EXPECT_TRUE(krylov.solve(x.data(), std::vector<double>(b).data())) << "rhs " << rhs;
            EXPECT_EQ(krylov.outcome(), KrylovOutcome::Converged);
            EXPECT_LT(krylov.achievedResidual, 1e-11);
            EXPECT_LT(relativeError(x, reference), 1e-8) << "rhs " << rhs;
            EXPECT_LT(relativeResidual(op, x, b), 1e-9);
            EXPECT_GE(krylov.iterationsDone, 1);
            EXPECT_EQ(krylov.iterations, krylov.iterationsDone);
            if (kind == Kind::Exact) {
              EXPECT_EQ(krylov.iterationsDone, 1);
            }
            EXPECT_GT(preconditioner.applications, applied);
          }
        }
      }
    }
  }
}

// With b = 0 and x = 0 every method has converged before its first iteration,
// the left-preconditioned CGS too (its first rho is 0 there: no breakdown).
TEST(KrylovSolver, AZeroRightHandSideFromAZeroGuessNeedsNoIteration) {
  Logger::instance().resetForTests();
  for (const char* method : kMethodNames) {
    SCOPED_TRACE(method);
    IdentityPreconditioner preconditioner;
    Rig rig(method, randomSystem(9, 5u, 0.6), 1, preconditioner, 1e-8, 20);
    KrylovSolver& krylov = rig.krylov;
    ASSERT_TRUE(krylov.factorize());
    std::vector<double> x(9, 0.0), b(9, 0.0);
    EXPECT_TRUE(krylov.solve(x.data(), b.data()));
    EXPECT_EQ(krylov.iterationsDone, 0);
    EXPECT_EQ(krylov.achievedResidual, 0.0);
    EXPECT_EQ(x, std::vector<double>(9, 0.0));
  }
}

// Three iterations on a system that needs many: every method fails with the
// limit as its count and its last residual measure, which for the identity
// preconditioner and a zero guess is the true relative residual of the x it
// returns.
TEST(KrylovSolver, TheIterationLimitIsAFailureWithTheLastResidual) {
  Logger::instance().resetForTests();
  for (const char* method : kMethodNames) {
    for (const std::int32_t mode : {0, 1}) {
      SCOPED_TRACE(std::string(method) + " mode " + std::to_string(mode));
      IdentityPreconditioner preconditioner;
      Rig rig(method, randomSystem(30, 11u, 0.15), mode, preconditioner, 1e-14, 3);
      KrylovSolver& krylov = rig.krylov;
      ASSERT_TRUE(krylov.factorize());
      const std::vector<double> b = test::randomVector(30, 4u);
      std::vector<double> x(30, 0.0);
      EXPECT_FALSE(krylov.solve(x.data(), std::vector<double>(b).data()));
      EXPECT_EQ(krylov.outcome(), KrylovOutcome::IterationLimit);
      EXPECT_EQ(krylov.iterationsDone, 3);
      const double trueResidual = relativeResidual(denseOperator(rig.csr), x, b);
      EXPECT_GT(trueResidual, 1e-3) << "the system is far from solved after three iterations";
      EXPECT_NE(x, std::vector<double>(30, 0.0)) << "x is as far as the method got";
      EXPECT_NEAR(krylov.achievedResidual, trueResidual, 1e-9 * trueResidual);
    }
  }
}

// No iteration allowed: every method fails at once with a zero count and
// its first measure (1 from x = 0; left CGS, which has no first test, -1).
// A single row: every method converges, the GMRES cycles with one basis
// vector although n - 1 = 0.
TEST(KrylovSolver, ZeroIterationsAndASingleRowEndTheirLoops) {
  Logger::instance().resetForTests();
  for (const char* method : kMethodNames) {
    SCOPED_TRACE(method);
    IdentityPreconditioner none;
    Rig idle(method, randomSystem(6, 2u, 0.6), 0, none, 1e-10, 0);
    ASSERT_TRUE(idle.krylov.factorize());
    std::vector<double> x(6, 0.0), b = test::randomVector(6, 3u);
    EXPECT_FALSE(idle.krylov.solve(x.data(), b.data()));
    EXPECT_EQ(idle.krylov.outcome(), KrylovOutcome::IterationLimit);
    EXPECT_EQ(idle.krylov.iterationsDone, 0);
    EXPECT_NEAR(idle.krylov.achievedResidual, std::string(method) == "CGS@LEFT" ? -1.0 : 1.0, 1e-15);
    EXPECT_EQ(x, std::vector<double>(6, 0.0));

    test::DenseMatrix one(1, 1);
    one.a = {-2.5};
    IdentityPreconditioner identity;
    Rig single(method, one, 1, identity, 1e-10, 5);
    ASSERT_TRUE(single.krylov.factorize());
    double y = 0.0, c = 3.0;
    EXPECT_TRUE(single.krylov.solve(&y, &c));
    EXPECT_NEAR(y, -1.2, 1e-15);
    EXPECT_EQ(single.krylov.iterationsDone, 1);
  }
}

// The GMRES iteration lines show how far the cycles go with a basis of
// maxIterations vectors: left GMRES starts a second cycle after the first
// (6 iterations for a limit of 3), right GMRES and flexible GMRES stop at 3.
TEST(KrylovSolver, LeftGmresRunsASecondCycleRightAndFlexibleGmresOne) {
  Logger::instance().resetForTests();
  struct Case {
    const char* method;
    std::string last;
    std::string beyond;
  };
  for (const Case& c : {Case{"GMRES@LEFT", "GMRES_LEFT ||r_  6||_2/||r_0||_2 = ", "||r_  7||"},
                        Case{"GMRES@RIGHT", "GMRES_RIGHT ||r_  3||_2/||r_0||_2 = ", "||r_  4||"},
                        Case{"FGMRES", "FGMRES_RIGHT ||r_  3||_2/||r_0||_2 = ", "||r_  4||"}}) {
    SCOPED_TRACE(c.method);
    IdentityPreconditioner preconditioner;
    Rig rig(c.method, randomSystem(30, 11u, 0.15), 0, preconditioner, 1e-14, 3, 1);
    KrylovSolver& krylov = rig.krylov;
    ASSERT_TRUE(krylov.factorize());
    std::vector<double> x(30, 0.0), b = test::randomVector(30, 4u);
    const std::string log = test::captureConsoleAt(3, [&] { EXPECT_FALSE(krylov.solve(x.data(), b.data())); });
    EXPECT_NE(log.find(c.last), std::string::npos) << log;
    EXPECT_EQ(log.find(c.beyond), std::string::npos) << log;
    EXPECT_EQ(krylov.iterationsDone, 3);
  }
}

// Right GMRES over n = 5 rows with a limit of 6 builds cycles of n - 1 = 4
// basis vectors: a second cycle starts after four iterations and, once
// started, runs its four (8 iterations); no third starts.
TEST(KrylovSolver, RightGmresCyclesHoldAtMostOneVectorLessThanTheRows) {
  Logger::instance().resetForTests();
  IdentityPreconditioner preconditioner;
  Rig rig("GMRES@RIGHT", randomSystem(5, 21u, 0.15), 1, preconditioner, 1e-15, 6, 1);
  KrylovSolver& krylov = rig.krylov;
  ASSERT_TRUE(krylov.factorize());
  std::vector<double> x(5, 0.0), b = test::randomVector(5, 6u);
  const std::string log = test::captureConsoleAt(3, [&] { krylov.solve(x.data(), b.data()); });
  std::vector<std::size_t> cycles;
  for (std::size_t at = log.find("norm of residual = "); at != std::string::npos;
       at = log.find("norm of residual = ", at + 1))
    cycles.push_back(at);
  ASSERT_EQ(cycles.size(), 2u) << log;
  EXPECT_LT(log.find("GMRES_RIGHT ||r_  4||"), cycles[1]) << log;
  EXPECT_GT(log.find("GMRES_RIGHT ||r_  5||"), cycles[1]) << log;
  EXPECT_NE(log.find("GMRES_RIGHT ||r_  8||"), std::string::npos) << log;
  EXPECT_EQ(log.find("GMRES_RIGHT ||r_  9||"), std::string::npos) << log;
  EXPECT_EQ(krylov.outcome(), KrylovOutcome::IterationLimit) << "the system is not solved to 1e-15";
  EXPECT_EQ(krylov.iterationsDone, 6);
}

// Hand-made breakdowns (identity preconditioner, b = e1, x = 0):
// - CGS on [[2, 0], [3, 5]]: after one iteration r = (0, 2.25) ⟂ r̃ = e1.
// - BiCGStab on [[2, 1], [3, 0]]: s = (0, -1.5) and t = A s = (-1.5, 0) ⟂ s,
//   so omega = 0 with x = (0.5, 0).
// - BiCGStab on [[2, 0, 0], [1, 3, 1], [1, -1, 4]]: the first row keeps the
//   first entry of r at 0, so rho = 0 in the second iteration, with
//   r = (0, 0.06, -0.08); the count stays at the limit.
TEST(KrylovSolver, BreakdownsAreFailuresWithTheirCounts) {
  Logger::instance().resetForTests();
  test::DenseMatrix cgs(2, 2), omega(2, 2), rho(3, 3);
  cgs.a = {2, 0, 3, 5};
  omega.a = {2, 1, 3, 0};
  rho.a = {2, 0, 0, 1, 3, 1, 1, -1, 4};
  struct Case {
    const char* method;
    const test::DenseMatrix* a;
    KrylovOutcome outcome;
    std::int32_t count;
    double residual;
  };
  for (const Case& c : {Case{"CGS@RIGHT", &cgs, KrylovOutcome::RhoBreakdown, 2, 2.25},
                        Case{"CGS@LEFT", &cgs, KrylovOutcome::RhoBreakdown, 2, 2.25},
                        Case{"BICGSTAB@RIGHT", &omega, KrylovOutcome::OmegaBreakdown, 1, 1.5},
                        Case{"BICGSTAB@LEFT", &omega, KrylovOutcome::OmegaBreakdown, 1, 1.5},
                        Case{"BICGSTAB@RIGHT", &rho, KrylovOutcome::RhoBreakdown, 10, 0.1},
                        Case{"BICGSTAB@LEFT", &rho, KrylovOutcome::RhoBreakdown, 10, 0.1}}) {
    SCOPED_TRACE(std::string(c.method) + " n " + std::to_string(c.a->rows));
    IdentityPreconditioner preconditioner;
    // Mode 1 of the transposed matrix is the matrix itself.
    Rig rig(c.method, c.a->transposed(), 1, preconditioner, 1e-10, 10, 1);
    KrylovSolver& krylov = rig.krylov;
    ASSERT_TRUE(krylov.factorize());
    std::vector<double> x(static_cast<std::size_t>(c.a->rows), 0.0), b(x.size(), 0.0);
    b[0] = 1.0;
    const std::string log = test::captureConsoleAt(3, [&] { EXPECT_FALSE(krylov.solve(x.data(), b.data())); });
    EXPECT_EQ(krylov.outcome(), c.outcome);
    EXPECT_EQ(krylov.iterationsDone, c.count);
    EXPECT_NEAR(krylov.achievedResidual, c.residual, 1e-14);
    EXPECT_NE(log.find(std::string(KrylovSolver::messageName(KrylovSolver::methodCode(c.method))) +
                       " didn't converge \n"),
              std::string::npos)
        << log;
    if (c.a == &omega) {
      EXPECT_EQ(x, (std::vector<double>{0.5, 0.0}));
    }
  }
}

// A preconditioner that fails makes the solve fail, whatever the method and
// wherever the preconditioner is applied first.
TEST(KrylovSolver, AFailingPreconditionerFailsTheSolve) {
  Logger::instance().resetForTests();
  for (const char* method : kMethodNames) {
    for (const int failAfter : {0, 1, 4}) {
      SCOPED_TRACE(std::string(method) + " after " + std::to_string(failAfter));
      IdentityPreconditioner preconditioner;
      preconditioner.failAfter = failAfter;
      Rig rig(method, randomSystem(12, 3u, 0.3), 0, preconditioner, 1e-12, 20);
      KrylovSolver& krylov = rig.krylov;
      ASSERT_TRUE(krylov.factorize());
      std::vector<double> x(12, 0.0), b = test::randomVector(12, 8u);
      EXPECT_FALSE(krylov.solve(x.data(), b.data()));
      EXPECT_EQ(krylov.outcome(), KrylovOutcome::PreconditionerFailed);
      EXPECT_EQ(preconditioner.applications, failAfter + 1) << "no application after the failure";
    }
  }
}

// The log: iteration lines and the report follow the library's verbosity; the
// progress messages of right-preconditioned BiCGStab and GMRES are written
// whatever it is. The exact preconditioner makes right BiCGStab leave at its
// half step.
TEST(KrylovSolver, TheLogFollowsTheLibrarysVerbosity) {
  Logger::instance().resetForTests();
  struct Case {
    const char* method;
    std::int32_t verbosity;
    std::vector<std::string> expected;  // in this order, the first at the start
  };
  const std::string solving = "Solving with preconditioner for first time ...\n";
  const std::string solved = "Solved  with preconditioner for first time ...\n";
  for (const Case& c : {
           Case{"CGS@RIGHT", 0, {}},
           Case{"BICGSTAB@RIGHT", 0, {solving + solved}},
           // Values in 22 characters with 16 digits: the relative residual of
           // x = 0 is 1 up to the last bits.
           Case{"BICGSTAB@RIGHT", 1,
                {"BiCGStabR iter #   0     || A*x - b ||_2 = ", solving + solved,
                 "BiCGStabR iter #   1-1/2 || A*x - b ||_2 = ", "e-1"}},
           Case{"GMRES@RIGHT", 0,
                {"calculating initial Residual ...\ncalculating again the Residual ...\nnorm of residual = ",
                 "Solving with preconditioner for first time\nSolved  with preconditioner for first time\n"}},
           Case{"CGS@LEFT", 3, {"CGS      iter #   1 || A*x - b ||_2 = ", "residual reduction = "}},
       }) {
    SCOPED_TRACE(std::string(c.method) + " verbosity " + std::to_string(c.verbosity));
    ExactPreconditioner preconditioner;
    Rig rig(c.method, randomSystem(6, 2u, 0.5), 0, preconditioner, 1e-10, 10, c.verbosity);
    KrylovSolver& krylov = rig.krylov;
    ASSERT_TRUE(krylov.factorize());
    std::vector<double> x(6, 0.0), b = test::randomVector(6, 2u);
    const std::string log = test::captureConsoleAt(3, [&] { EXPECT_TRUE(krylov.solve(x.data(), b.data())); });
    std::size_t at = 0;
    for (const std::string& part : c.expected) {
      const std::size_t found = log.find(part, at);
      ASSERT_NE(found, std::string::npos) << part << " in\n" << log;
      if (at == 0) {
        EXPECT_EQ(found, 0u) << log;
      }
      at = found + part.size();
    }
    if (c.expected.empty()) {
      EXPECT_EQ(log, "");
    }
    if (c.verbosity == 1) {
      const std::size_t value = c.expected[0].size();
      EXPECT_EQ(log[value + 22], '\n') << log;
      EXPECT_NEAR(std::stod(log.substr(value, 22)), 1.0, 1e-15) << log;
    }
    if (c.verbosity == 0) {
      EXPECT_EQ(log.find("||_2"), std::string::npos) << log;
    }
    if (c.verbosity == 3) {
      EXPECT_NE(log.find("residual reduction = "), std::string::npos) << log;
      EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
    }
    EXPECT_EQ(log.find("didn't converge"), std::string::npos);
  }
}

// The work array has each method's size, is made when the matrix is handed
// over and made again only when the size changes; solves then allocate
// nothing. clear releases it and a new matrix makes it again.
TEST(KrylovSolver, TheWorkArrayIsMadeOnceWithTheMethodsSize) {
  Logger::instance().resetForTests();
  const int n = 7;
  const std::int64_t sizes[] = {9 * n, 9 * n, 8 * n, 8 * n, 6 * 9 + n * 12, 6 * 9 + n * 12, 6 * 9 + n * 17};
  for (int code = KrylovSolver::CGS_RIGHT; code <= KrylovSolver::FGMRES; ++code) {
    const char* method = kMethodNames[code - 1];
    SCOPED_TRACE(method);
    EXPECT_EQ(KrylovSolver::methodCode(method), code);
    EXPECT_EQ(KrylovSolver::workSize(code, n, 5), sizes[code - 1]);
    Library lib(1e-10, 5);
    CSRMatrixFormat csr;
    toCsr(randomSystem(n, 9u, 0.6), csr, 1);
    BlockJacobiPreconditioner preconditioner;
    KrylovSolver krylov(lib.context(), method, lib.parameters, preconditioner);
    EXPECT_FALSE(krylov.allocated);
    krylov.setMatrix(csr, 1);
    EXPECT_TRUE(krylov.allocated);
    EXPECT_EQ(krylov.memory(), 8.0 * static_cast<double>(sizes[code - 1]) + csr.memory() + 100.0);
    EXPECT_EQ(lib.allocator.bytes(), 8.0 * static_cast<double>(sizes[code - 1]));
    ASSERT_TRUE(krylov.factorize());

    std::vector<double> x(n, 0.0), b = test::randomVector(n, 1u);
    krylov.solve(x.data(), b.data());  // warm
    const long before = test::allocationCount.load();
    krylov.setMatrix(csr, 1);
    for (int k = 0; k < 3; ++k) {
      std::fill(x.begin(), x.end(), 0.0);
      krylov.solve(x.data(), b.data());
    }
    EXPECT_EQ(test::allocationCount.load() - before, 0) << "the same matrix again and the solves allocate nothing";

    // A larger basis: the GMRES methods need a larger array.
    lib.parameters.maxiterations = 40;
    lib.parameters.tolerance = 1e-12;
    krylov.setParameters(lib.parameters);
    EXPECT_EQ(krylov.maxIterations, 40);
    EXPECT_EQ(krylov.tolerance, 1e-12);
    EXPECT_EQ(lib.allocator.bytes(), 8.0 * static_cast<double>(KrylovSolver::workSize(code, n, 40)));
    std::fill(x.begin(), x.end(), 0.0);
    EXPECT_TRUE(krylov.solve(x.data(), b.data()));

    const std::string line = test::captureConsoleAt(3, [&] { krylov.printMemory(); });
    EXPECT_EQ(line.rfind("         KrylovSolver: ", 0), 0u) << line;

    krylov.clear();
    EXPECT_FALSE(krylov.allocated);
    EXPECT_EQ(lib.allocator.bytes(), 0.0);
    EXPECT_EQ(preconditioner.clears, 0) << "a preconditioner the caller owns is the caller's to clear";
    krylov.setMatrix(csr, 1);
    std::fill(x.begin(), x.end(), 0.0);
    EXPECT_TRUE(krylov.solve(x.data(), b.data()));

    // The same matrix object refilled with more rows, not handed over again.
    toCsr(randomSystem(n + 6, 10u, 0.6), csr, 1);
    ASSERT_TRUE(krylov.factorize());
    std::vector<double> y(n + 6, 0.0), c = test::randomVector(n + 6, 2u);
    EXPECT_TRUE(krylov.solve(y.data(), c.data()));
    EXPECT_EQ(lib.allocator.bytes(), 8.0 * static_cast<double>(KrylovSolver::workSize(code, n + 6, 40)));
    EXPECT_LT(relativeResidual(denseOperator(csr), y, c), 1e-9);
  }
}

TEST(KrylovSolver, ClearReleasesAnOwnedPreconditionersArraysAndKeepsIt) {
  Logger::instance().resetForTests();
  Library lib(1e-10, 20);
  CSRMatrixFormat csr;
  toCsr(randomSystem(8, 4u, 1.2), csr, 0);
  auto owned = std::make_unique<IdentityPreconditioner>();
  IdentityPreconditioner& preconditioner = *owned;
  KrylovSolver krylov(lib.context(), "FGMRES", lib.parameters, std::move(owned));
  krylov.clear();
  EXPECT_EQ(preconditioner.clears, 0) << "nothing to release before a matrix";
  krylov.setMatrix(csr, 1);
  krylov.clear();
  EXPECT_EQ(preconditioner.clears, 1);
  krylov.setMatrix(csr, 1);
  ASSERT_TRUE(krylov.factorize());
  std::vector<double> x(8, 0.0), b = test::randomVector(8, 3u);
  EXPECT_TRUE(krylov.solve(x.data(), b.data()));
  EXPECT_LT(relativeResidual(denseOperator(csr), x, b), 1e-9);
}

// With a preconditioner that is not a linear map, GMRES's residual estimate
// no longer describes its update and the left methods' preconditioned
// residual no longer bounds b - Ax: success must mean that the solution's own
// residual is small, whatever the method.
TEST(KrylovSolver, ANonlinearPreconditionerNeverPassesAnUnconvergedSolution) {
  Logger::instance().resetForTests();
  const test::DenseMatrix a = randomSystem(23, 61, 0.6);
  for (const char* method : kMethodNames) {
    for (const std::int32_t mode : {0, 1}) {
      SCOPED_TRACE(std::string(method) + " mode " + std::to_string(mode));
      NonlinearPreconditioner preconditioner;
      Rig rig(method, a, mode, preconditioner, 1e-10, 40);
      ASSERT_TRUE(rig.krylov.factorize());
      const std::vector<double> b = test::randomVector(23, 5, -1.0, 2.0);
      std::vector<double> x(23, 0.0), rhs = b;
      const bool solved = rig.krylov.solve(x.data(), rhs.data());
      const double residual = relativeResidual(denseOperator(rig.csr), x, b);
      // (The solver's own sums and these differ in the last bits, and with
      // the thread count; a method may also stop short of its own tolerance
      // with a residual below the check's, which is a failure too.)
      if (solved) EXPECT_LE(residual, 1e-6 * (1.0 + 1e-6)) << residual;
      if (!solved) EXPECT_NE(rig.krylov.outcome(), KrylovOutcome::Converged);
    }
  }
}

TEST(KrylovSolverDeathTest, UnknownNamesAndAMissingPreconditionerEndTheRun) {
  Library lib(1e-10, 20);
  KOVA_EXPECT_EXIT(KrylovSolver(lib.context(), "GMRES@BOTH", lib.parameters, nullptr), 1,
                   "krylovSolver can be either:\nCGS@LEFT or CGS@RIGHT\nBICGSTAB@LEFT or BICGSTAB@RIGHT\n"
                   "GMRES@LEFT or GMRES@RIGHT\nFGMRES\nyou asked for: \"GMRES@BOTH\" \n");
  KOVA_EXPECT_EXIT(KrylovSolver(lib.context(), "gmres@right", lib.parameters, nullptr), 1,
                   "you asked for: \"gmres@right\"");
  KOVA_EXPECT_EXIT(
      {
        KrylovSolver krylov(lib.context(), "CGS@LEFT", lib.parameters, nullptr);
        krylov.factorize();
      },
      1, "error: No preconditioner given. Provide a pointer to the\ndesired preconditioner\n");
  // The library builds CPR and BILU0 by name over the block matrix, ILU0 for
  // a CSR matrix; any other name ends the run.
  test::BlockSystem system(2, test::graphOf({{1}, {0}}), {0, 0}, test::randomBlocks(3, 4.0));
  EXPECT_NE(makeKrylovPreconditioner("BILU0", *system.jacobian, lib.parameters, lib.context()), nullptr);
  EXPECT_NE(makeKrylovPreconditioner("ILU0", *system.jacobian, lib.parameters, lib.context()), nullptr);
  for (const char* name : {"ILU1", "cpr", "CPR_AMG"})
    KOVA_EXPECT_EXIT(makeKrylovPreconditioner(name, *system.jacobian, lib.parameters, lib.context()), 1,
                     std::string("Preconditioners implemented:\nCPR\nBILU0\nILU0\nyou asked for: ") + name + "\n");
}

}  // namespace
}  // namespace kova
