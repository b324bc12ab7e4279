#include "tables/PropertyTable.hpp"

namespace kova {

PropertyTable::~PropertyTable() = default;

double PropertyTable::saturationPressure(double) const { return -1.0; }

}  // namespace kova
