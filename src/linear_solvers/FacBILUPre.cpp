/*
 * Prepares and applies one independent solver per well block of the facility matrix. Setup picks a
 * factorization by block type, brings the compact storage up to date and factorizes; the solve
 * then runs a small GMRES on each block, with that factorization as preconditioner and slices of
 * the input and output vectors as right-hand side and solution. Setup must have run first, since
 * the solve takes the matrix, block count and workspaces from it.
 */
#include "linear_solvers/FacBILUPre.hpp"

#include <algorithm>
#include <ostream>

#include "common/Logger.hpp"
#include "linear_solvers/BlockILU0.hpp"
#include "linear_solvers/BlockMatrixWrapper.hpp"
#include "linear_solvers/GenWellBILUPre.hpp"
#include "linear_solvers/ResBILUPre.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "linear_solvers/SysMatwrapper_GenWell.hpp"
#include "platform/Check.hpp"

namespace kova {

namespace {

constexpr int kFacilityMaxRestart = 100;
constexpr double kFacilityTolerance = 1e-9;

}  // namespace

int facilityGmres(MatrixBlock& A, MV_Vector_double& x, const MV_Vector_double& b, LinearSolver& M, int restart,
                  int& maxIterations, double& tol, FgmresWorkspace& ws) {
  // The lower bound keeps a restart of 0 from reaching fgmres, whose outer loop would then repeat
  // without advancing its iteration count.
  return fgmres(A, x, b, M, std::clamp(restart, 1, kFacilityMaxRestart), maxIterations, tol, ws);
}

FacBILUPre::FacBILUPre() = default;
FacBILUPre::~FacBILUPre() = default;

int FacBILUPre::setup(MatrixBlock& matrix, const SetupFlags& flags) {
  MatrixBlock* const A = &matrix;
  KOVA_CHECK(A->getMatType() == SYSFFJ);
  m_matrix = static_cast<SysFFJwrapper*>(A);
  const int count = m_matrix->subMatrixCount();
  bool layouts = facilityStructureChanged(flags);
  // The initial count of -1 sends the first setup through here.
  if (count != m_facilityCount) {
    m_facilityCount = count;
    m_facilityPreconditioners.clear();
    m_workspaces.assign(static_cast<std::size_t>(count), FgmresWorkspace());
    for (int i = 0; i < count; ++i) {
      MatrixBlock* block = m_matrix->subMatrix(i);
      KOVA_CHECK(block->getMatType() == SUBRRJ || block->getMatType() == WRAPPER_GENWELL);
      if (block->getMatType() == SUBRRJ)
        m_facilityPreconditioners.push_back(std::make_unique<BlockILU0>());
      else
        m_facilityPreconditioners.push_back(std::make_unique<GenWellBILUPre>());
    }
    layouts = true;  // new blocks need their compact layouts whatever the flags say
  }
  if (layouts) {
    for (int i = 0; i < count; ++i) {
      MatrixBlock* block = m_matrix->subMatrix(i);
      if (block->getMatType() == SUBRRJ)
        static_cast<SubRRBlk*>(block)->updateCompactLayout();
      else
        static_cast<SysMatwrapper_GenWell*>(block)->nodeBlock().updateCompactLayout();
    }
  }
  int result = 0;
  for (int i = 0; i < count; ++i) {
    MatrixBlock* block = m_matrix->subMatrix(i);
    if (block->nRows() == 0) continue;
    LinearSolver& pre = *m_facilityPreconditioners[static_cast<std::size_t>(i)];
    int status = 0;
    if (block->getMatType() == WRAPPER_GENWELL) {
      status = pre.setup(*block);
    } else {
      // A general well refreshes its compact values inside its own setup; a standard well needs it
      // done here, before the factors are computed from them.
      SubRRBlk& well = *static_cast<SubRRBlk*>(block);
      well.updateCompactValues();
      status = static_cast<BlockILU0&>(pre).setupFacility(well.compactStorage());
    }
    if (status != 0) result = -1;
  }
  return result;
}

LinearSolveResult FacBILUPre::solve(const MV_Vector_double& in, MV_Vector_double& out) {
  KOVA_CHECK(m_matrix != nullptr);
  if (!out.isReference()) out.newsize(m_matrix->nRows());
  // fgmres requires a zero start, and blocks without rows are skipped below.
  for (int e = 0; e < out.size(); ++e) out[e] = 0.0;
  for (int i = 0; i < m_facilityCount; ++i) {
    MatrixBlock& block = *m_matrix->subMatrix(i);
    const int n = block.nRows();
    if (n == 0) continue;
    const int offset = m_matrix->subOffset(i);
    MV_Vector_double x(out.data() + offset, n, MV_Reference);
    const MV_Vector_double r(const_cast<double*>(in.data()) + offset, n, MV_Reference);
    // Passed in as the iteration limit. With 250 rows the restart length is 100, so at most cycles
    // of 100, 100 and 50 iterations run; up to 100 rows there is a single cycle.
    int iterations = n;
    double tol = kFacilityTolerance;
    const int restart = n < kFacilityMaxRestart ? n : kFacilityMaxRestart;
    if (facilityGmres(block, x, r, *m_facilityPreconditioners[static_cast<std::size_t>(i)], restart, iterations, tol,
                      m_workspaces[static_cast<std::size_t>(i)]) != 0) {
      // After a breakdown (return value 2) the logged residual is NaN.
      Logger::instance().channel(2) << "WARNING: Linear solution for facility " << i
                                    << " does not converge, size = " << n << ", resid = " << tol << std::endl;
    }
  }
  return appliedResult();
}

}  // namespace kova
