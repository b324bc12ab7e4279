// The Peaceman well index of a perforation from the cell sizes and
// permeabilities of the grid geometry input (PeacemanWellIndex.hpp).
#include "input/PeacemanWellIndex.hpp"
#include "input/SimulationData.hpp"

namespace kova {

double peacemanRadius(double d1, double d2, double k1, double k2) {
  return peacemanEquivalentRadius<double>(d1, d2, k1, k2);
}

double SimulationData::computeWellIndex(const PerforationSpec& p) const {
  if (p.wellIndex > 0.0) return p.wellIndex;
  // The cell's own permeabilities: the wells apply its MULTPERM as they evaluate.
  return peacemanWellIndex<double>(gridGeometry, p, 1.0);
}

}  // namespace kova
