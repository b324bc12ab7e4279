// Flexible GMRES on the Jacobian of an AD residual: with the identity
// preconditioner it reaches the dense solution; the Krylov basis grows with
// the iterations; edge cases of the kernel.
#include "linear_solvers/Fgmres.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "AdSystem.hpp"
#include "DenseBlock.hpp"
#include "formulations/AllocationCounter.hpp"
#include "linear_solvers/LinearSolver.hpp"
#include "linear_solvers/MatrixBlock.hpp"

namespace kova {
namespace {

using test::DenseBlock;

TEST(Fgmres, IdentityPreconditionerReachesTheDenseSolution) {
  const test::AdSystem sys(40, 8);
  DenseBlock A(sys.n, sys.jacobian);
  IdentityPre M;
  MV_Vector_double b(sys.values.data(), sys.n);
  MV_Vector_double x(sys.n);
  for (int i = 0; i < sys.n; ++i) x[i] = 0.0;
  FgmresWorkspace ws;
  int iterations = 200;
  double tol = 1e-13;
  // Restart 15 < unknowns: the solution needs several cycles.
  ASSERT_EQ(fgmres(A, x, b, M, 15, iterations, tol, ws), 0);
  EXPECT_GT(iterations, 0);
  EXPECT_LT(iterations, 200);
  EXPECT_LT(tol, 1e-13);
  std::vector<double> expected = sys.values;
  test::denseSolve(sys.jacobian, sys.n, expected, 1, false);
  EXPECT_LT(test::relativeDifference(std::vector<double>(x.data(), x.data() + sys.n), expected), 1e-10);
}

// ||b - A x|| / ||b|| of a solve started from x = 0.
double relativeResidual(MatrixBlock& A, const MV_Vector_double& x, const MV_Vector_double& b) {
  MV_Vector_double ax(b.size());
  for (int i = 0; i < ax.size(); ++i) ax[i] = 0.0;
  A.multiplyAdd(x, ax);
  double r = 0.0, nb = 0.0;
  for (int i = 0; i < b.size(); ++i) {
    r += (b[i] - ax[i]) * (b[i] - ax[i]);
    nb += b[i] * b[i];
  }
  return std::sqrt(r / nb);
}

// With a short restart the solve runs over several cycles; the tolerance is
// relative to ||b|| in every cycle (not to the residual the cycle started
// from): the residual reported is the true one, and the solve stops at the
// first iteration that meets it.
TEST(Fgmres, ToleranceStaysRelativeToTheRightHandSideAcrossRestarts) {
  const test::AdSystem sys(40, 8);
  DenseBlock A(sys.n, sys.jacobian);
  IdentityPre M;
  const MV_Vector_double b(sys.values.data(), sys.n);
  FgmresWorkspace ws;
  const int restart = 4;
  const double tolerance = 1e-6;
  const auto solve = [&](int limit, int& iterations, double& tol, MV_Vector_double& x) {
    x.newsize(sys.n);
    for (int i = 0; i < sys.n; ++i) x[i] = 0.0;
    iterations = limit;
    tol = tolerance;
    return fgmres(A, x, b, M, restart, iterations, tol, ws);
  };
  MV_Vector_double x;
  int iterations = 0;
  double tol = 0.0;
  ASSERT_EQ(solve(500, iterations, tol, x), 0);
  EXPECT_GT(iterations, 3 * restart) << "several restarts";
  const double achieved = relativeResidual(A, x, b);
  EXPECT_LT(achieved, tolerance);
  EXPECT_NEAR(tol, achieved, 1e-6 * achieved) << "the residual reported is relative to ||b||";
  // One iteration fewer does not meet the tolerance.
  int fewer = 0;
  EXPECT_EQ(solve(iterations - 1, fewer, tol, x), 1);
  EXPECT_GE(relativeResidual(A, x, b), tolerance);
  EXPECT_NEAR(tol, relativeResidual(A, x, b), 1e-6 * tol);
}

// The basis vectors are allocated as the iterations reach them: a short
// solve holds only its own, a long one the restart length's. A workspace
// grown by a longer solve gives the same iterates bit for bit as a fresh one,
// and a solve within the grown basis allocates nothing.
TEST(Fgmres, BasisGrowsWithTheIterationsAndAWarmSolveAllocatesNothing) {
  const test::AdSystem sys(40, 8);
  DenseBlock A(sys.n, sys.jacobian);
  IdentityPre M;
  const MV_Vector_double b(sys.values.data(), sys.n);
  const int restart = 12;
  struct Solve {
    int status, iterations;
    double tol;
    std::vector<double> x;
    long allocations;  // by the kernel
  };
  const auto solve = [&](FgmresWorkspace& ws, double tolerance) {
    MV_Vector_double x(sys.n);
    for (int i = 0; i < sys.n; ++i) x[i] = 0.0;
    Solve s{0, 500, tolerance, {}, 0};
    const long before = test::allocationCount.load();
    s.status = fgmres(A, x, b, M, restart, s.iterations, s.tol, ws);
    s.allocations = test::allocationCount.load() - before;
    s.x.assign(x.data(), x.data() + sys.n);
    return s;
  };
  FgmresWorkspace fresh;
  const Solve shortSolve = solve(fresh, 1e-2);
  ASSERT_EQ(shortSolve.status, 0);
  ASSERT_GT(shortSolve.iterations, 1);
  ASSERT_LT(shortSolve.iterations, restart);
  // Iteration i (from 0) needs V_0..V_i+1 and Z_0..Z_i.
  EXPECT_EQ(fresh.V.size(), static_cast<std::size_t>(shortSolve.iterations + 1));
  EXPECT_EQ(fresh.Z.size(), static_cast<std::size_t>(shortSolve.iterations));
  for (const MV_Vector_double& v : fresh.V) EXPECT_EQ(v.size(), sys.n);

  FgmresWorkspace grown;
  const Solve longSolve = solve(grown, 1e-12);
  ASSERT_EQ(longSolve.status, 0);
  ASSERT_GT(longSolve.iterations, restart) << "several cycles";
  EXPECT_EQ(grown.V.size(), static_cast<std::size_t>(restart + 1));
  EXPECT_EQ(grown.Z.size(), static_cast<std::size_t>(restart));

  EXPECT_GT(shortSolve.allocations, 0) << "the fresh workspace grows";
  const Solve again = solve(grown, 1e-2);
  EXPECT_EQ(again.allocations, 0) << "a solve within the grown basis";
  EXPECT_EQ(again.status, shortSolve.status);
  EXPECT_EQ(again.iterations, shortSolve.iterations);
  EXPECT_EQ(again.tol, shortSolve.tol);
  EXPECT_EQ(std::memcmp(again.x.data(), shortSolve.x.data(), again.x.size() * sizeof(double)), 0);
  EXPECT_EQ(grown.V.size(), static_cast<std::size_t>(restart + 1)) << "kept once allocated";

  // A new length drops the old vectors; the basis grows again from nothing.
  const test::AdSystem small(12, 4);
  DenseBlock As(small.n, small.jacobian);
  const MV_Vector_double bs(small.values.data(), small.n);
  MV_Vector_double xs(small.n);
  for (int i = 0; i < small.n; ++i) xs[i] = 0.0;
  int it = 2;
  double tol = 1e-14;
  EXPECT_EQ(fgmres(As, xs, bs, M, restart, it, tol, grown), 1);
  EXPECT_EQ(grown.V.size(), 3u);
  for (const MV_Vector_double& v : grown.V) EXPECT_EQ(v.size(), small.n);
}

TEST(Fgmres, ZeroRightHandSideBreakdownAndIterationLimit) {
  IdentityPre M;
  FgmresWorkspace ws;
  {  // b = 0: no iteration, x stays 0.
    DenseBlock A(2, {2.0, 1.0, 0.5, 3.0});
    MV_Vector_double b(2), x(2);
    b[0] = b[1] = x[0] = x[1] = 0.0;
    int it = 10;
    double tol = 1e-8;
    EXPECT_EQ(fgmres(A, x, b, M, 5, it, tol, ws), 0);
    EXPECT_EQ(it, 0);
    EXPECT_EQ(tol, 0.0);
    EXPECT_EQ(x[0], 0.0);
  }
  {  // A = 2 I: exact breakdown at the first step converges at once.
    DenseBlock A(3, {2.0, 0, 0, 0, 2.0, 0, 0, 0, 2.0});
    MV_Vector_double b(3), x(3);
    for (int i = 0; i < 3; ++i) {
      b[i] = 1.0 + i;
      x[i] = 0.0;
    }
    int it = 10;
    double tol = 0.0;  // strict test: only the breakdown ends it
    EXPECT_EQ(fgmres(A, x, b, M, 5, it, tol, ws), 0);
    EXPECT_EQ(it, 1);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(x[i], 0.5 * (1.0 + i));
  }
  {  // Limit below the restart: stops after 2 steps, not converged, limit kept.
    const test::AdSystem sys(12, 4);
    DenseBlock A(sys.n, sys.jacobian);
    MV_Vector_double b(sys.values.data(), sys.n), x(sys.n);
    for (int i = 0; i < sys.n; ++i) x[i] = 0.0;
    int it = 2;
    double tol = 1e-12;
    EXPECT_EQ(fgmres(A, x, b, M, 10, it, tol, ws), 1);
    EXPECT_EQ(it, 2);
    EXPECT_GT(tol, 1e-12);
    EXPECT_LT(tol, 1.0);  // the true residual of the two steps
  }
}

}  // namespace
}  // namespace kova
