/*
 * Couples a reservoir solve and a facility solve into one preconditioner for the flow system. The
 * set-up must come first: it keeps the pointer to the block matrix, sets up both inner
 * preconditioners and sizes the work vectors the solve uses. The solve cuts one vector into
 * reservoir entries followed by facility entries and moves the coupling between the two parts to
 * the right-hand sides. A failed inner solve ends it early with that solve's status.
 */
#include "linear_solvers/ResFacBILUPre.hpp"

#include "common/Statistics.hpp"
#include "linear_solvers/BlockILUKernel.hpp"
#include "linear_solvers/BlockMatrixWrapper.hpp"
#include "linear_solvers/LinearSystem.hpp"
#include "platform/Check.hpp"

namespace kova {

TimerTicks& ResFacBILUPre::setupTicks() {
  static TimerTicks ticks = 0;
  return ticks;
}

TimerTicks& ResFacBILUPre::solveTicks() {
  static TimerTicks ticks = 0;
  return ticks;
}

ResFacBILUPre::ResFacBILUPre(const BlockSolverSettings& settings, int level, bool refresh, Statistics* statistics)
    : m_reservoirPreconditioner(settings, level, refresh) {
  if (statistics != nullptr) {
    statistics->registerTimer(setupTicks(), "  BILU prec. setup");
    statistics->registerTimer(solveTicks(), "  BILU prec. solve");
  }
}

int ResFacBILUPre::setup(MatrixBlock& matrix, const SetupFlags& flags) {
  startTimer(setupTicks());
  MatrixBlock* const A = &matrix;
  KOVA_CHECK(A->getMatType() == WRAPPER_BLOCK);
  m_matrix = static_cast<BlockMatrixWrapper*>(A);
  MatrixBlock* R = m_matrix->getDiagonalBlock(RESERVOIR);
  MatrixBlock* F = m_matrix->getDiagonalBlock(FACILITIES);
  KOVA_CHECK(R != nullptr);
  int result = m_reservoirPreconditioner.setup(*R, flags) != 0 ? 1 : 0;
  if (result == 0 && F != nullptr && m_facilityPreconditioner.setup(*F, flags) != 0) result = 1;
  const int nF = F != nullptr ? F->nRows() : 0;
  // The length of m_facilityRhs later tells solve how many facility rows there are; at 0 it skips
  // both facility solves.
  m_facilityRhs.newsize(nF);
  m_facilityProduct.newsize(nF);
  m_reservoirRhs.newsize(R->nRows());
  m_reservoirProduct.newsize(R->nRows());
  if (F != nullptr) {
    const auto& wells = static_cast<SubMatrixWrapper&>(*F);
    if (wells.subMatrixCount() != m_facilityCount) {
      m_facilityCount = wells.subMatrixCount();
      for (int i = 0; i < m_facilityCount; ++i) {
        const MatrixBlock& well = *wells.subMatrix(i);
        if (well.getMatType() == WRAPPER_GENWELL && well.nRows() > 0) m_hasGeneralWells = true;
      }
    }
  }
  stopTimer(setupTicks());
  return result;
}

LinearSolveResult ResFacBILUPre::solve(const MV_Vector_double& in, MV_Vector_double& out) {
  startTimer(solveTicks());
  KOVA_CHECK(m_matrix != nullptr);
  MatrixBlock& R = *m_matrix->getDiagonalBlock(RESERVOIR);
  MatrixBlock* RF = m_matrix->getBlock(RESERVOIR, FACILITIES);
  MatrixBlock* FR = m_matrix->getBlock(FACILITIES, RESERVOIR);
  const int nR = R.nRows();
  const int nF = m_facilityRhs.size();
  if (!out.isReference()) out.newsize(nR + nF);
  // Both views write straight into out: with nR = 6 and nF = 2, xR covers entries 0 to 5 and xF
  // entries 6 and 7.
  MV_Vector_double xR(out.data(), nR, MV_Reference);
  MV_Vector_double xF(out.data() + nR, nF, MV_Reference);
  for (int k = 0; k < nF; ++k) {
    m_facilityRhs[k] = in[nR + k];
    xF[k] = 0.0;
  }
  LinearSolveResult status = appliedResult();
  const MV_Vector_double inR(const_cast<double*>(in.data()), nR, MV_Reference);
  const MV_Vector_double* q = &inR;
  if (m_hasGeneralWells && nF > 0 && RF != nullptr) {
    status = m_facilityPreconditioner.solve(m_facilityRhs, xF);
    if (!status.ok()) {
      stopTimer(solveTicks());
      return status;
    }
    for (int k = 0; k < nR; ++k) {
      m_reservoirRhs[k] = in[k];
      // multiplyAdd adds to its target, so the product starts from zero; in itself stays untouched
      // because the difference is formed in m_reservoirRhs.
      m_reservoirProduct[k] = 0.0;
    }
    RF->multiplyAdd(xF, m_reservoirProduct);
    subtractVector(m_reservoirRhs, m_reservoirProduct);
    q = &m_reservoirRhs;
  }
  status = m_reservoirPreconditioner.solve(*q, xR);
  if (status.ok() && nF > 0) {
    for (int k = 0; k < nF; ++k) m_facilityProduct[k] = 0.0;
    if (FR != nullptr) FR->multiplyAdd(xR, m_facilityProduct);
    // Scalar example without general wells: R = 2, F = 4, A_FR = 1 and right-hand sides 2 and 5
    // give x_R = 1, a facility residual of 5 - 1 = 4 and x_F = 1.
    subtractVector(m_facilityRhs, m_facilityProduct);
    status = m_facilityPreconditioner.solve(m_facilityRhs, xF);
  }
  stopTimer(solveTicks());
  return status;
}

}  // namespace kova
