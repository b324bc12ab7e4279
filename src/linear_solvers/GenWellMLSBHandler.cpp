/*
 * Builds the matrix blocks of a well made of nodes and connections and hangs them into the
 * facility diagonal and the two reservoir coupling blocks of the system matrix. Each coupling
 * wrapper gets its node part first and its connection part second, and the perforation accessors
 * rely on that order. The node block and perforation lists must already be in place when the
 * constructor body runs.
 */
#include "linear_solvers/GenWellMLSBHandler.hpp"

#include "linear_solvers/LinearSystem.hpp"
#include "linear_solvers/SubCOOBlk.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "linear_solvers/SysMatwrapper_GenWell.hpp"

namespace kova {

namespace {
std::vector<int> asVector(std::span<const int> s) { return std::vector<int>(s.begin(), s.end()); }
}  // namespace

GenWellMLSBHandler::GenWellMLSBHandler(const WellBlockLayout& layout, BlockMatrixWrapper& matrix,
                                       BlockSystemWorkspace& workspace, const tanglo::ADLevel* level0,
                                       const tanglo::ADLevel* level1)
    : FacilityBlockHandler(layout, matrix, workspace, level0, false) {
  // Connection unknowns are numbered after all nodes of the well. With firstRow = 100, 5 nodes and
  // 4 variables per node, the connections start at row 120; the primary rows count unknownsPerNode
  // instead.
  auto* connections = new SubRRBlk(
      layout.connections, layout.unknownsPerConnection, layout.unknownsPerConnection, nullptr, nullptr,
      asVector(layout.connectionGraphStarts), asVector(layout.connectionGraphEntries), layout.firstConnection,
      static_cast<std::size_t>(layout.firstRow + layout.nodes * layout.variablesPerNode),
      static_cast<std::size_t>(layout.firstPrimaryRow + layout.nodes * layout.unknownsPerNode), level1, workspace);
  const int pairs = static_cast<int>(layout.couplingNodes.size());
  // Both couplings list the same pairs in the same order with rows and columns swapped, so one
  // index names the same node and connection in each; GenWellBILUPre depends on that.
  m_diagonal = new SysMatwrapper_GenWell(
      m_nodeBlock,
      new SubCOOBlk(pairs, asVector(layout.couplingNodes), asVector(layout.couplingConnections), *m_nodeBlock,
                    *connections),
      new SubCOOBlk(pairs, asVector(layout.couplingConnections), asVector(layout.couplingNodes), *connections,
                    *m_nodeBlock),
      connections);
  static_cast<SysFFJwrapper*>(matrix.getDiagonalBlock(FACILITIES))->addSubMatrix(m_diagonal);

  m_reservoirFacility = new SysRFJwrapper(m_reservoirBlock);
  m_reservoirFacility->addSubMatrix(
      new SubCOOBlk(m_perforationCount, m_perforatedCells, m_perforationNodes, m_reservoirBlock, *m_nodeBlock));
  // Reservoir rows couple to nodes only; the empty block still fills the second place, that of the
  // connection columns.
  m_reservoirFacility->addSubMatrix(new SubCOOBlk(0, {}, {}, m_reservoirBlock, *connections));
  static_cast<SysRFJwrapper*>(matrix.getBlock(RESERVOIR, FACILITIES))->addSubMatrix(m_reservoirFacility);

  m_facilityReservoir = new SysFRJwrapper(m_reservoirBlock);
  m_facilityReservoir->addSubMatrix(
      new SubCOOBlk(m_perforationCount, m_perforationNodes, m_perforatedCells, *m_nodeBlock, m_reservoirBlock));
  // The connection-reservoir coupling needs both lists; if either is empty, a block with no pairs
  // is built.
  const bool listed = !layout.reservoirCouplingCells.empty() && !layout.reservoirCouplingConnections.empty();
  const int reservoirPairs = listed ? static_cast<int>(layout.reservoirCouplingCells.size()) : 0;
  m_facilityReservoir->addSubMatrix(new SubCOOBlk(
      reservoirPairs, listed ? asVector(layout.reservoirCouplingConnections) : std::vector<int>{},
      listed ? asVector(layout.reservoirCouplingCells) : std::vector<int>{}, *connections, m_reservoirBlock));
  static_cast<SysFRJwrapper*>(matrix.getBlock(FACILITIES, RESERVOIR))->addSubMatrix(m_facilityReservoir);
}

const double* GenWellMLSBHandler::reservoirFacilityBlock(int perforation) const {
  return static_cast<SubCOOBlk*>(m_reservoirFacility->subMatrix(0))->entry(perforation);
}

const double* GenWellMLSBHandler::facilityReservoirBlock(int perforation) const {
  return static_cast<SubCOOBlk*>(m_facilityReservoir->subMatrix(0))->entry(perforation);
}

const double* GenWellMLSBHandler::connectionNodeBlock(int pair) const {
  SubCOOBlk& coupling = m_diagonal->connectionNodeCoupling();
  // Pairs count in the order of layout.couplingNodes; an index outside them gives null.
  return pair >= 0 && pair < coupling.entryCount() ? coupling.entry(pair) : nullptr;
}

}  // namespace kova
