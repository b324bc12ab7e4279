#pragma once
// A well's pieces of the block Jacobian, seen from the wells: when the linear
// system is a block system, each open well with perforations owns one
// handler that made its diagonal block and its two perforation couplings.
// The blocks belong to the block matrix; the handler only points at them and
// hands their values to the well (its Jacobian record).
//
// The block system implements MLSBHandlerFactory; the facilities describe
// each well's place in the system (WellBlockLayout) and ask the factory for
// the handler.
#include <memory>
#include <span>

#include "wells/WellJacobianRecord.hpp"

namespace kova {

class MLSBHandler {
 public:
  MLSBHandler(int unknownsPerNode, int reservoirUnknownsPerCell)
      : m_unknownsPerNode(unknownsPerNode), m_reservoirUnknownsPerCell(reservoirUnknownsPerCell) {}
  virtual ~MLSBHandler() = default;
  MLSBHandler(const MLSBHandler&) = delete;
  MLSBHandler& operator=(const MLSBHandler&) = delete;

  int unknownsPerNode() const { return m_unknownsPerNode; }
  int reservoirUnknownsPerCell() const { return m_reservoirUnknownsPerCell; }
  int perforationCount() const { return m_perforationCount; }
  // Coupling block of perforation p as assembled: reservoir rows × well
  // columns (reservoir unknowns per cell × unknowns per node) and well rows ×
  // reservoir columns (the transpose shape), column-major.
  virtual const double* reservoirFacilityBlock(int perforation) const = 0;
  virtual const double* facilityReservoirBlock(int perforation) const = 0;
  // Diagonal block of node i (unknowns per node squared, column-major).
  virtual const double* nodeDiagonalBlock(int node) const = 0;
  // Off-diagonal block of entry e of the node graph (same shape); none
  // without a node graph.
  virtual const double* nodeOffDiagonalBlock(int entry) const { return nullptr; }
  // Connection-node coupling block of node-connection pair e (connection row,
  // node columns: unknowns per node values); none without connections.
  virtual const double* connectionNodeBlock(int pair) const { return nullptr; }

 protected:
  int m_unknownsPerNode;
  int m_reservoirUnknownsPerCell;
  int m_perforationCount = 0;
};

// Where a well sits in the block system. Rows and variables count from the
// start of the system's vectors; items are numbered in the level records.
struct WellBlockLayout {
  int kind = 0;               // 0 standard well, 1 general well
  int nodes = 0;              // items of the well
  int unknownsPerNode = 0;    // primary unknowns per item
  int variablesPerNode = 0;   // rows per item (at least unknownsPerNode)
  std::span<const int> nodeGraphStarts = {};   // neighbour items of each item, ascending
  std::span<const int> nodeGraphEntries = {};
  int firstNode = 0;          // first item in level record 0
  int firstRow = 0;           // first row in the system's solution
  int firstPrimaryRow = 0;    // first entry in the system's packed primary vector
  std::span<const int> perforatedCells = {};  // one per perforation
  std::span<const int> perforationNodes = {}; // the item of each perforation (empty: item 0)
  // General well only: connections with unknowns, placed after the nodes.
  int connections = 0;
  int unknownsPerConnection = 0;
  std::span<const int> connectionGraphStarts = {};
  std::span<const int> connectionGraphEntries = {};
  int firstConnection = 0;    // first item in level record 1
  std::span<const int> couplingNodes = {};        // node-connection pairs
  std::span<const int> couplingConnections = {};
  std::span<const int> reservoirCouplingCells = {};        // connection-reservoir pairs
  std::span<const int> reservoirCouplingConnections = {};
};

class MLSBHandlerFactory {
 public:
  virtual ~MLSBHandlerFactory() = default;
  // Builds the well's blocks into the block matrix and returns their handler.
  virtual std::unique_ptr<MLSBHandler> createHandler(const WellBlockLayout& layout) = 0;
  // After the last well: the facility block keeps the wells' Jacobian
  // records and the call that refills them.
  virtual void attachWellRecords(WellRecordFeed feed) = 0;
};

}  // namespace kova
