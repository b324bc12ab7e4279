/*
 * Solves the block linear system by restarted flexible GMRES with a preconditioner chosen by an
 * integer kind. The set-up keeps the address of the matrix, builds the preconditioner on the first
 * call and sets it up again on each call, so it has to come before a solve and the matrix must
 * stay alive until that solve ends. The solve turns the GMRES status and the residual reached into
 * a result, and passes that result to the preconditioner whether or not the iteration converged.
 * The Krylov workspace is a member, so successive solves reuse it.
 */
#include "linear_solvers/BlkGMRESSolverMP.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <utility>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "linear_solvers/MatrixBlock.hpp"
#include "linear_solvers/BlockMatrixWrapper.hpp"
#include "linear_solvers/LinearSystem.hpp"
#include "linear_solvers/ResFacBILUPre.hpp"
#include "linear_solvers/SeqPrecond.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "linear_solvers/TrueIMPESPre.hpp"
#include "platform/Check.hpp"

namespace kova {

BlkGMRESSolverMP::BlkGMRESSolverMP(int solverCode, int preconditionerKind, double tolerance, int maxIterations,
                                   int restart, BlockSolverSettings settings, Statistics* statistics)
    : IterativeSolver(preconditionerKind, tolerance, maxIterations),
      m_solverCode(solverCode),
      m_settings(std::move(settings)),
      m_statistics(statistics) {
  setIntOption(RESTART, restart);
  // The restart length is raised to at least 1 here and again in solve, so a restart of 0 gets a
  // workspace for 1.
  m_workspace.resize(0, std::max(restart, 1));
}

// Runs only while no preconditioner exists, so changing the kind after the first set-up has no
// effect. Kinds 1 and 4 build the same class and differ just in the fill level passed on, 0 or 1.
void BlkGMRESSolverMP::createPreconditioner(MatrixBlock& A) {
  switch (m_preconditionerKind) {
    case 0:
      m_preconditioner = std::make_unique<IdentityPre>();
      return;
    case 1:
    case 4:
      // Standing alone, the reservoir ILU refreshes the compact storage itself.
      m_preconditioner =
          std::make_unique<ResFacBILUPre>(m_settings, m_preconditionerKind == 1 ? 0 : 1, true, m_statistics);
      return;
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
      // The CPR family (7: nested factorization, not in this build; 8: an
      // illegal first stage) reads the run statistics (Newton iteration of
      // the multigrid set-up switch, timers).
      if (m_statistics == nullptr)
        fatal("GMRES with the CPR preconditioner needs the run statistics; the block linear system was built "
              "without them\n",
              1);
      m_preconditioner = createCprPreconditioner(m_preconditionerKind, A, m_settings, *m_statistics);
      return;
    case 9: {
      // The flow leaf's CPR stage reads the reservoir block's cells and graph.
      auto* wrapper = dynamic_cast<BlockMatrixWrapper*>(&A);
      MatrixBlock* R = wrapper != nullptr ? wrapper->getBlock(RESERVOIR, RESERVOIR) : nullptr;
      // dynamic_cast of a null pointer gives null, so this one test covers a matrix that is not a
      // wrapper, an absent reservoir block and a block of another type. In each case the
      // preconditioner is built with 0 cells and an empty graph.
      auto* cells = dynamic_cast<SubRRBlk*>(R);
      static const std::vector<int> noGraph;
      m_preconditioner = std::make_unique<SeqPrecond>(
          m_solverCode, cells != nullptr ? cells->nCells() : 0, cells != nullptr ? cells->nPrimary() : 0,
          cells != nullptr ? cells->graphStarts() : noGraph, cells != nullptr ? cells->graphEntries() : noGraph,
          m_settings, m_statistics, wrapper != nullptr && wrapper->getDiagonalBlock(GEOMECHANICS) != nullptr);
      return;
    }
    default:
      Logger::instance().channel(0) << "Wrong preconditioner choice for BlockGMRESSolver" << std::flush;
      fatal("\n", 1);  // a run that cannot solve its systems has failed
  }
}

int BlkGMRESSolverMP::setup(MatrixBlock& matrix, const SetupFlags& flags) {
  MatrixBlock* const A = &matrix;
  KOVA_CHECK(A->getMatType() == WRAPPER_BLOCK);
  m_matrix = A;
  // The address above is renewed on each call, but the preconditioner object is kept; only its
  // set-up is repeated with the new values.
  if (!m_preconditioner) createPreconditioner(matrix);
  const int result = m_preconditioner->setup(matrix, flags);
  if (result != 0) m_iterations = 0;
  return result;
}

LinearSolveResult BlkGMRESSolverMP::solve(const MV_Vector_double& rhs, MV_Vector_double& x) {
  KOVA_CHECK(m_matrix != nullptr && m_preconditioner != nullptr);
  for (int i = 0; i < x.size(); ++i) x[i] = 0.0;
  const double tolerance = getToleranceOption();
  const int maxIterations = getIntOption(MAX_ITERATIONS);
  // A restart length below 1 would never advance the iteration count.
  const int restart = std::max(getIntOption(RESTART), 1);
  // One infinite or NaN entry in the right-hand side skips the iteration altogether; x then stays
  // at zero and the residual is reported as NaN.
  bool finite = true;
  for (int i = 0; i < rhs.size() && finite; ++i) finite = std::isfinite(rhs[i]);
  // Starts as a failure so that the path without fgmres cannot be taken for convergence.
  int status = 1;
  double tol = tolerance;
  // m_iterations and tol are passed in as the limit and the requested tolerance, and are read back
  // afterwards as the iterations done and the residual reached.
  m_iterations = maxIterations;
  if (finite) {
    status = fgmres(*m_matrix, x, rhs, *m_preconditioner, restart, m_iterations, tol, m_workspace);
  } else {
    tol = std::nan("");
  }
  m_achievedResidual = tol;
  LinearSolveResult result;
  result.residualNorm = tol;
  result.iterations = m_iterations;
  // A NaN residual fails the comparison below as well.
  if (status == 0 && tol <= tolerance) {
    m_preconditioner->outerSolveDone(result);
    return result;
  }
  if (status == 2) {
    result.status = LinearSolveResult::Status::Breakdown;
  } else {
    using Status = LinearSolveResult::Status;
    // Status 0 with a residual above the tolerance also ends here. With a tolerance of 1e-6, a
    // finite 1e-3 gives MaxIterations and a NaN gives NotFinite; both report the full limit as
    // their iteration count.
    result.status = std::isfinite(tol) ? Status::MaxIterations : Status::NotFinite;
    m_iterations = maxIterations;
    result.iterations = maxIterations;
  }
  LogChannel& log = Logger::instance().channel(1);
  log << "\nWARNING: GMRES not converged, please increase value ";
  log << "for the number of iterations before restarting!\n";
  m_preconditioner->outerSolveDone(result);
  return result;
}

}  // namespace kova
