/*
 * Builds one well's Jacobian blocks and registers them with the block matrix. The base constructor
 * makes the node block from the layout; the derived one then makes two couplings from the same
 * perforation lists, with the row and column roles swapped. The accessors only index into those
 * blocks, so what they show changes when the blocks are assembled or reduced.
 */
#include "linear_solvers/StdWellMLSBHandler.hpp"

#include "linear_solvers/LinearSystem.hpp"
#include "linear_solvers/SubCOOBlk.hpp"
#include "linear_solvers/SubRRBlk.hpp"

namespace kova {

namespace {
// The cast is unchecked and its result dereferenced at once, so a SubRRBlk must already stand in
// the reservoir slot.
SubRRBlk& reservoirOf(BlockMatrixWrapper& matrix) {
  return *static_cast<SubRRBlk*>(matrix.getDiagonalBlock(RESERVOIR));
}
}  // namespace

FacilityBlockHandler::FacilityBlockHandler(const WellBlockLayout& layout, BlockMatrixWrapper& matrix,
                                           BlockSystemWorkspace& workspace, const tanglo::ADLevel* level0,
                                           bool appendDiagonal)
    : MLSBHandler(layout.unknownsPerNode, reservoirOf(matrix).nPrimary()),
      m_nodeBlock(new SubRRBlk(layout.nodes, layout.unknownsPerNode, layout.variablesPerNode, nullptr, nullptr,
                               std::vector<int>(layout.nodeGraphStarts.begin(), layout.nodeGraphStarts.end()),
                               std::vector<int>(layout.nodeGraphEntries.begin(), layout.nodeGraphEntries.end()),
                               layout.firstNode, static_cast<std::size_t>(layout.firstRow),
                               static_cast<std::size_t>(layout.firstPrimaryRow), level0, workspace)),
      m_reservoirBlock(reservoirOf(matrix)),
      m_perforatedCells(layout.perforatedCells.begin(), layout.perforatedCells.end()),
      m_perforationNodes(layout.perforationNodes.begin(), layout.perforationNodes.end()) {
  // Set here because the derived class's initialisers, which run next, size both couplings with
  // it.
  m_perforationCount = static_cast<int>(m_perforatedCells.size());
  // Without a node list every perforation belongs to item 0: three perforated cells give {0, 0,
  // 0}.
  if (m_perforationNodes.empty()) m_perforationNodes.assign(m_perforatedCells.size(), 0);
  if (appendDiagonal) static_cast<SysFFJwrapper*>(matrix.getDiagonalBlock(FACILITIES))->addSubMatrix(m_nodeBlock);
}

const double* FacilityBlockHandler::nodeDiagonalBlock(int node) const { return m_nodeBlock->diagonalBlock(node); }

// Entries count positions after the node block has dropped self-neighbours: if node 0 lists {0,
// 1}, entry 0 is its coupling to node 1.
const double* FacilityBlockHandler::nodeOffDiagonalBlock(int entry) const {
  return m_nodeBlock->offDiagonalBlock(entry);
}

StdWellMLSBHandler::StdWellMLSBHandler(const WellBlockLayout& layout, BlockMatrixWrapper& matrix,
                                       BlockSystemWorkspace& workspace, const tanglo::ADLevel* level0)
    : FacilityBlockHandler(layout, matrix, workspace, level0, true),
      m_reservoirFacility(new SubCOOBlk(m_perforationCount, m_perforatedCells, m_perforationNodes, m_reservoirBlock,
                                        *m_nodeBlock)),
      m_facilityReservoir(new SubCOOBlk(m_perforationCount, m_perforationNodes, m_perforatedCells, *m_nodeBlock,
                                        m_reservoirBlock)) {
  static_cast<SysRFJwrapper*>(matrix.getBlock(RESERVOIR, FACILITIES))->addSubMatrix(m_reservoirFacility);
  static_cast<SysFRJwrapper*>(matrix.getBlock(FACILITIES, RESERVOIR))->addSubMatrix(m_facilityReservoir);
}

// The index follows the layout's perforation order, because the coupling sorts only its visiting
// order and leaves the values in place.
const double* StdWellMLSBHandler::reservoirFacilityBlock(int perforation) const {
  return m_reservoirFacility->entry(perforation);
}

const double* StdWellMLSBHandler::facilityReservoirBlock(int perforation) const {
  return m_facilityReservoir->entry(perforation);
}

}  // namespace kova
