/*
 * Hands the reservoir block to the block Jacobi preconditioner as compact block storage, with one
 * structure-changed answer steering both the layout refresh and the set-up.
 */
#include "linear_solvers/ResBILUPre.hpp"

#include "linear_solvers/SubRRBlk.hpp"
#include "platform/Check.hpp"

namespace kova {

ResBILUPre::ResBILUPre(const BlockSolverSettings& settings, int level, bool refresh, int partCount)
    : m_refresh(refresh), m_blockJacobi(level, settings.partitionFile, partCount) {
  m_blockJacobi.setSinglePrecisionFactors(settings.singlePrecisionIlu);
}

int ResBILUPre::setup(MatrixBlock& matrix, const SetupFlags& flags) {
  MatrixBlock* const A = &matrix;
  KOVA_CHECK(A->getMatType() == SUBRRJ);
  m_matrix = static_cast<SubRRBlk*>(A);
  const bool structureChanged = reservoirStructureChanged(flags);
  if (m_refresh) {
    // A first flag of 2 has bit 1 clear, so only the values are renewed.
    if (structureChanged) m_matrix->updateCompactLayout();
    m_matrix->updateCompactValues();
  }
  return m_blockJacobi.setupFromBlocks(m_matrix->compactStorage(), structureChanged);
}

}  // namespace kova
