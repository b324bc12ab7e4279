#include "linear_solvers/LinearSolver.hpp"

namespace kova {

LinearSolver::~LinearSolver() = default;

int LinearSolver::setup(MatrixBlock& A, const SetupFlags& flags) { return setup(A); }

int LinearSolver::setup(MatrixBlock& A) { return setup(A, defaultSetupFlags()); }

IterativeSolver::IterativeSolver(int preconditionerKind, double tolerance, int maxIterations)
    : m_preconditionerKind(preconditionerKind) {
  setIntOption(MAX_ITERATIONS, maxIterations);
  setToleranceOption(tolerance);
}

int IdentityPre::solve(const MV_Vector_double& in, MV_Vector_double& out) {
  out = in;
  return 0;
}

}  // namespace kova
