#include "tables/PhaseStatusTable.hpp"

namespace kova {

PhaseStatusTable::~PhaseStatusTable() { freeVariableMap(); }

void PhaseStatusTable::freeVariableMap() {
  primaryVariableMap.clear();
  primaryVariableMap.shrink_to_fit();
}

}  // namespace kova
