/*
 * Keeps the layout and status bookkeeping common to the blocks of the global unknown vector. Item
 * and unknown counts must be set before setOffset, which turns them into sizes and chains blocks
 * through one running total. Statuses are saved and restored through the item-status span,
 * whichever storage it is bound to.
 */
#include "reservoir/EquationBlock.hpp"

#include <algorithm>

#include "platform/Check.hpp"

namespace kova {

EquationBlock::EquationBlock(std::int32_t numItems, std::int32_t numExtraItems)
    : m_numItems(numItems),
      m_numExtraItems(numExtraItems),
      m_extraItemStatus(static_cast<std::size_t>(std::max(0, numExtraItems)), 0) {}

EquationBlock::~EquationBlock() = default;

// The tables, formulation and map are held by pointer or view, so they must outlive their use
// here.
void EquationBlock::init(std::int32_t firstItem, std::int32_t firstExtraItem, tanglo::ADLevelSet* state,
                         tanglo::StateSnapshot* oldState, NonlinearFormulation* formulation,
                         std::span<const std::int32_t> primaryVariableMap) {
  m_state = state;
  m_oldState = oldState;
  m_formulation = formulation;
  m_primaryVariableMap = primaryVariableMap;
  m_firstItem = firstItem;
  m_firstExtraItem = firstExtraItem;
}

std::int32_t EquationBlock::setOffset(std::int32_t& runningTotal) {
  // With 10 items of 3 values and 2 unknowns, plus 4 extra items of 1 unknown, the primary size is
  // 24 and the size 34; a running total of 5 becomes 39.
  m_primarySize = m_numItems * m_unknownsPerItem + m_numExtraItems * m_unknownsPerExtraItem;
  m_size = m_numItems * m_valuesPerItem + m_numExtraItems * m_unknownsPerExtraItem;
  const std::int32_t old = runningTotal;
  m_offset = old;
  runningTotal += m_size;
  return old;
}

void EquationBlock::getStatuses(std::span<std::int32_t> itemStatus, std::span<std::int32_t> extraItemStatus) const {
  KOVA_CHECK((itemStatus.size() >= m_itemStatus.size() && extraItemStatus.size() >= m_extraItemStatus.size()));
  std::copy(m_itemStatus.begin(), m_itemStatus.end(), itemStatus.begin());
  std::copy(m_extraItemStatus.begin(), m_extraItemStatus.end(), extraItemStatus.begin());
}

void EquationBlock::setStatuses(std::span<const std::int32_t> itemStatus,
                                std::span<const std::int32_t> extraItemStatus) {
  KOVA_CHECK((itemStatus.size() >= m_itemStatus.size() && extraItemStatus.size() >= m_extraItemStatus.size()));
  std::copy_n(itemStatus.begin(), m_itemStatus.size(), m_itemStatus.begin());
  std::copy_n(extraItemStatus.begin(), m_extraItemStatus.size(), m_extraItemStatus.begin());
}

CoupledEquationBlock::CoupledEquationBlock(std::int32_t numItems, std::int32_t numExtraItems,
                                           std::span<const std::int32_t> cells)
    : EquationBlock(numItems, numExtraItems),
      m_cells(cells.begin(), cells.end()),
      m_numCells(static_cast<std::int32_t>(cells.size())),
      m_ownedStatus(static_cast<std::size_t>(std::max(0, numItems)), 0) {
  // The base is constructed before m_ownedStatus, so the span can only be bound here; resizing
  // that vector later could leave it dangling.
  m_itemStatus = m_ownedStatus;
}

CoupledEquationBlock::~CoupledEquationBlock() = default;

}  // namespace kova
