#pragma once
// The iterative solver of the block linear system: restarted flexible GMRES
// (right preconditioning, preconditioned directions kept) on the block
// matrix, with the preconditioner named by the run's linear-solver keyword,
// built at the first set-up and kept for the life of the solver.
//
// preconditionerKind (the linear-solver code minus 3; 9 for the flow and
// geomechanics codes):
//   0 none, 1 block ILU(0) of reservoir and facilities, 4 block ILU(1),
//   2/3/5/6 CPR with an AMG or SAMG first stage and ILU(0)/ILU(1) second
//   stage, 7 CPR with a nested-factorization first stage, 8 rejected by the
//   CPR constructor, 9 the sequential flow-geomechanics preconditioner.
//
// A solve that does not reach the tolerance is a failure (a result that is
// not Converged), so that the Newton step is not taken with an unconverged
// update.
#include "linear_solvers/BlockSolverSettings.hpp"
#include "linear_solvers/Fgmres.hpp"
#include "linear_solvers/LinearSolver.hpp"

namespace kova {

class Statistics;

class BlkGMRESSolverMP : public IterativeSolver {
 public:
  // With statistics, the preconditioners register their timers there; the
  // CPR kinds (2, 3, 5, 6) need them.
  BlkGMRESSolverMP(int solverCode, int preconditionerKind, double tolerance, int maxIterations, int restart,
                   BlockSolverSettings settings, Statistics* statistics = nullptr);

  // A must be the top-level block matrix. Builds the preconditioner on the
  // first call, then sets it up; its non-zero result is returned (and the
  // iteration count set to 0).
  int setup(MatrixBlock& A, const SetupFlags& flags) override;
  using IterativeSolver::setup;
  // Solves A x = rhs from x = 0. Converged when the relative residual is
  // below the tolerance; otherwise the warning is logged and the reason
  // returned: MaxIterations (x holds the last iterate, iterations() the
  // iteration limit), NotFinite (a NaN right-hand side or residual; the
  // iteration limit), Breakdown (the iterations done).
  // The result carries the final relative residual (NaN when not finite).
  LinearSolveResult solve(const MV_Vector_double& rhs, MV_Vector_double& x) override;

  LinearSolver* preconditioner() { return m_preconditioner.get(); }
  int solverCode() const { return m_solverCode; }
  // Relative residual reached by the last solve.
  double achievedResidual() const { return m_achievedResidual; }

 private:
  void createPreconditioner(MatrixBlock& A);

  int m_solverCode;
  MatrixBlock* m_matrix = nullptr;
  BlockSolverSettings m_settings;
  Statistics* m_statistics;
  FgmresWorkspace m_workspace;  // Hessenberg matrix and Krylov vectors, reused
  double m_achievedResidual = 0.0;
};

}  // namespace kova
