/*
 * Gives the shared solver base its default set-ups, stores the iteration limit and tolerance as
 * options, and supplies a preconditioner that copies its input.
 */
#include "linear_solvers/LinearSolver.hpp"

#include <limits>

namespace kova {

LinearSolver::~LinearSolver() = default;

// Drops the flags. Since the two base overloads call each other, a concrete class must override at
// least one, or the call would recurse without end.
int LinearSolver::setup(MatrixBlock& A, const SetupFlags& flags) { return setup(A); }

int LinearSolver::setup(MatrixBlock& A) { return setup(A, defaultSetupFlags()); }

IterativeSolver::IterativeSolver(int preconditionerKind, double tolerance, int maxIterations)
    : m_preconditionerKind(preconditionerKind) {
  setIntOption(MAX_ITERATIONS, maxIterations);
  setToleranceOption(tolerance);
}

LinearSolveResult appliedResult(LinearSolveResult::Status status, int iterations) {
  LinearSolveResult result;
  result.status = status;
  result.iterations = iterations;
  result.residualNorm = std::numeric_limits<double>::quiet_NaN();
  return result;
}

LinearSolveResult IdentityPre::solve(const MV_Vector_double& in, MV_Vector_double& out) {
  out = in;
  return appliedResult();
}

}  // namespace kova
