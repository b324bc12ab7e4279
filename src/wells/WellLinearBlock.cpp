/*
 * Gathers a well's Jacobian blocks from the handler into the compact record, whose layout a
 * standard well's first fill fixes, and finds the BHP unknown's global column in the gradient of
 * the BHP value.
 */
#include "wells/WellLinearBlock.hpp"

#include "tables/CellPropertyLayout.hpp"
#include "wells/Well.hpp"

namespace kova {

void WellLinearBlock::fillJacobianRecord(const Well& well) {
  if (well.kind != WellKindStd) {
    well.fillJacobianRecord(jacobianRecord, handler.get());
    return;
  }
  const int32_t unknowns = handler != nullptr ? handler->reservoirUnknownsPerCell() : well.layout().unknownsPerCell;
  if (!jacobianRecord.filled) {
    jacobianRecord.size(1, well.cells(), unknowns);
    jacobianRecord.rowMarkers[0] = 1;
    jacobianRecord.diagonalValues[0] = 1.0;
  }
  if (handler == nullptr) return;
  for (int32_t i = 0; i < well.numPerforations(); ++i) {
    const double* rf = handler->reservoirFacilityBlock(i);
    const double* fr = handler->facilityReservoirBlock(i);
    for (int32_t k = 0; k < jacobianRecord.unknownsPerCell; ++k) {
      // A block the handler does not give is written as 0, so no value of an earlier fill stays
      // behind.
      jacobianRecord.reservoirFacilityAt(i, k) = rf != nullptr ? rf[k] : 0.0;
      jacobianRecord.facilityReservoirAt(i, k) = fr != nullptr ? fr[k] : 0.0;
    }
  }
  const double* diagonal = handler->nodeDiagonalBlock(0);
  jacobianRecord.diagonalBlockValue = diagonal != nullptr ? diagonal[0] : 0.0;
}

std::int32_t WellLinearBlock::bhpColumn(const Well& well) {
  if (m_bhpColumn >= 0) return m_bhpColumn;
  const tanglo::DerivativeVector& g = well.bhpValueAD().gradient();
  std::int32_t column = 0;
  // A block spans four columns: slot 2 of block 5 is column 5 x 4 + 2 = 22. The break ends only
  // the slot loop, so a later entry with a nonzero slot replaces the column found before.
  for (const tanglo::DerivativeEntry* e = g.p_bob; e != g.p_eos; ++e)
    for (int s = 3; s >= 0; --s)
      if (e->slots.p_data[s] != 0.0) {
        column = static_cast<std::int32_t>(e->block * 4 + static_cast<std::uint64_t>(s));
        break;
      }
  m_bhpColumn = column;
  return column;
}

}  // namespace kova
