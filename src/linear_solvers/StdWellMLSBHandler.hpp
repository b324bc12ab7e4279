#pragma once
// The blocks of a standard well in the block Jacobian: its per-item diagonal
// block in the facility wrapper and its two perforation couplings (reservoir
// rows × well columns, well rows × reservoir columns) in the coupling
// wrappers. The block matrix owns the blocks; the handler points at them.
#include <vector>

#include "linear_solvers/BlockMatrixWrapper.hpp"
#include "wells/MLSBHandler.hpp"

namespace tanglo {
class ADLevel;
}

namespace kova {

class SubCOOBlk;
class SubRRBlk;

// Creates the well's diagonal block over its items and appends it to the
// facility wrapper.
class FacilityBlockHandler : public MLSBHandler {
 public:
  FacilityBlockHandler(const WellBlockLayout& layout, BlockMatrixWrapper& matrix, BlockSystemWorkspace& workspace,
                       const tanglo::ADLevel* level0, bool appendDiagonal);
  const double* nodeDiagonalBlock(int node) const override;
  const double* nodeOffDiagonalBlock(int entry) const override;
  SubRRBlk& nodeBlock() const { return *m_nodeBlock; }

 protected:
  SubRRBlk* m_nodeBlock;
  SubRRBlk& m_reservoirBlock;
  // Perforated cells and the well item of each perforation.
  std::vector<int> m_perforatedCells;
  std::vector<int> m_perforationNodes;
};

class StdWellMLSBHandler : public FacilityBlockHandler {
 public:
  StdWellMLSBHandler(const WellBlockLayout& layout, BlockMatrixWrapper& matrix, BlockSystemWorkspace& workspace,
                     const tanglo::ADLevel* level0);
  const double* reservoirFacilityBlock(int perforation) const override;
  const double* facilityReservoirBlock(int perforation) const override;
  SubCOOBlk& reservoirFacilityCoupling() const { return *m_reservoirFacility; }
  SubCOOBlk& facilityReservoirCoupling() const { return *m_facilityReservoir; }

 private:
  SubCOOBlk* m_reservoirFacility;
  SubCOOBlk* m_facilityReservoir;
};

}  // namespace kova
