/*
 * Records the system kind and the per-cell sizes; the row counts keep their zero defaults here.
 */
#include "linear_solvers/LinearSystem.hpp"

namespace kova {

LinearSystem::LinearSystem(int kind, int cellCount, int primaryPerCell, int variablesPerCell)
    : m_systemKind(kind), m_cellCount(cellCount), m_primaryPerCell(primaryPerCell), m_variablesPerCell(variablesPerCell) {}

LinearSystem::~LinearSystem() = default;

}  // namespace kova
