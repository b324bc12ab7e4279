#pragma once
// Equation blocks: the global vector of unknowns (and the residual laid out
// the same way) is the reservoir block, then one block per well, then the
// mechanics block, each placed by `setOffset` in that order. An item (cell,
// well node, mechanics node) occupies `m_valuesPerItem` entries; extra items
// (connections with unknowns of their own) follow all items.
//
//   EquationBlock& b = ...;            // counts set by the derived block
//   std::int32_t total = 0;
//   reservoir.setOffset(total);        // offset 0, total += its size
//   well.setOffset(total);             // right after the reservoir
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "reservoir/CsrGraph.hpp"
#include "reservoir/MaxChangeCriteria.hpp"
#include "tanglo/ADLevelSet.hpp"

namespace kova {

class NonlinearFormulation;

// Coupling blocks of a block towards the other blocks (filled by the wells):
// dense blocks of `rows` x `columns` values, each placed at a block row and a
// block column of the global system.
struct CouplingRecord {
  std::vector<std::int32_t> blockRows;
  std::vector<std::int32_t> blockColumns;
  std::vector<double> values;
  void clear() {
    blockRows.clear();
    blockColumns.clear();
    values.clear();
  }
};

class EquationBlock {
 public:
  // Every vector empty, no graphs, counts 0 and offset -1 (the reservoir
  // block sets its counts itself).
  EquationBlock() = default;
  // Stores both counts; the extra-item statuses are numExtraItems zeros.
  EquationBlock(std::int32_t numItems, std::int32_t numExtraItems);
  EquationBlock(const EquationBlock&) = delete;
  EquationBlock& operator=(const EquationBlock&) = delete;
  virtual ~EquationBlock();

  // Binds the state tables and the formulation (its primary-variable map:
  // unknown number -> equation row within an item's slice), then stores the
  // block's first positions in the level numberings of items and extra items.
  virtual void init(std::int32_t firstItem, std::int32_t firstExtraItem, tanglo::ADLevelSet* state,
                    tanglo::StateSnapshot* oldState, NonlinearFormulation* formulation,
                    std::span<const std::int32_t> primaryVariableMap);
  // Applies a Newton increment to the block's unknowns: 0, or -1 when an item
  // failed (failing items keep their previous values).
  virtual std::int32_t updateVariables(std::span<const double> increment) = 0;
  // Places the block at the running total and advances it by the block's
  // size; returns the old total.
  virtual std::int32_t setOffset(std::int32_t& runningTotal);
  virtual void buildItemGraph() {}
  virtual void buildExtraItemGraph() {}
  virtual void fillCouplingRecord() {}

  // Extra items when they carry unknowns, else 0.
  std::int32_t connectionRowCount() const { return m_unknownsPerExtraItem != 0 ? m_numExtraItems : 0; }
  // Copy the item and extra-item statuses out (before a step) and back in
  // (after a failed step). The spans hold at least the two counts.
  void getStatuses(std::span<std::int32_t> itemStatus, std::span<std::int32_t> extraItemStatus) const;
  void setStatuses(std::span<const std::int32_t> itemStatus, std::span<const std::int32_t> extraItemStatus);

  std::int32_t numItems() const { return m_numItems; }
  std::int32_t numExtraItems() const { return m_numExtraItems; }
  std::int32_t offset() const { return m_offset; }
  std::int32_t size() const { return m_size; }
  std::int32_t primarySize() const { return m_primarySize; }
  std::int32_t firstItem() const { return m_firstItem; }
  std::int32_t unknownsPerItem() const { return m_unknownsPerItem; }
  std::int32_t valuesPerItem() const { return m_valuesPerItem; }
  std::int32_t unknownsPerExtraItem() const { return m_unknownsPerExtraItem; }
  std::int32_t firstExtraItem() const { return m_firstExtraItem; }
  const CsrGraph* itemGraph() const { return m_itemGraph.get(); }
  const CsrGraph* extraItemGraph() const { return m_extraItemGraph.get(); }
  MaxChangeCriteria& maxChange() { return m_maxChange; }
  const MaxChangeCriteria& maxChange() const { return m_maxChange; }

 protected:
  std::span<const std::int32_t> m_primaryVariableMap;
  NonlinearFormulation* m_formulation = nullptr;
  tanglo::ADLevelSet* m_state = nullptr;
  tanglo::StateSnapshot* m_oldState = nullptr;
  std::int32_t m_numItems = 0;
  std::int32_t m_numExtraItems = 0;
  std::int32_t m_firstItem = 0;
  std::int32_t m_firstExtraItem = 0;
  std::int32_t m_unknownsPerItem = 0;
  std::int32_t m_valuesPerItem = 0;
  std::int32_t m_unknownsPerExtraItem = 0;
  std::int32_t m_primarySize = 0;
  std::int32_t m_size = 0;
  std::int32_t m_offset = -1;
  // Phase status of every item: bound by the reservoir block to the status
  // storage of the numbering of unknowns, owned by coupled blocks.
  std::span<std::int32_t> m_itemStatus;
  std::vector<std::int32_t> m_extraItemStatus;
  std::unique_ptr<CsrGraph> m_itemGraph;
  std::unique_ptr<CsrGraph> m_extraItemGraph;
  std::vector<std::int32_t> m_markedItems;
  std::vector<std::int32_t> m_markedValues;
  CouplingRecord m_couplingRecord;
  MaxChangeCriteria m_maxChange;
};

// A block coupled to a list of reservoir cells (wells, the mechanics block);
// it owns its item statuses.
class CoupledEquationBlock : public EquationBlock {
 public:
  CoupledEquationBlock() = default;
  // The base counts, a copy of the coupled cells and numItems zero statuses.
  CoupledEquationBlock(std::int32_t numItems, std::int32_t numExtraItems, std::span<const std::int32_t> cells);
  ~CoupledEquationBlock() override;

  // Sizes and fills m_cellFlags where a derived block needs them.
  virtual void prepareCellFlags() {}

  std::span<const std::int32_t> cells() const { return m_cells; }
  std::int32_t numCells() const { return m_numCells; }
  std::span<const std::int32_t> itemStatus() const { return m_itemStatus; }

 protected:
  std::vector<std::int32_t> m_cells;
  std::int32_t m_numCells = 0;
  std::vector<std::int32_t> m_cellFlags;
  std::vector<std::int32_t> m_markedCells;
  std::vector<std::int32_t> m_markedCellValues;

 private:
  std::vector<std::int32_t> m_ownedStatus;
};

}  // namespace kova
