// Group 2 of the deck reader: Cartesian cell sizes, permeabilities and the
// permeability multipliers of the current region's grid-geometry block.
#include <string>
#include <vector>

#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"

namespace kova {

bool Keywords::cellGeometryKeyword(const std::string& k) {
  GridGeometryInput& geo = m_current->gridGeometry;
  const std::int32_t nb = m_current->grid.nb;
  if (k == "DX") readCheckedArray(geo.DX, nb);
  else if (k == "DY") readCheckedArray(geo.DY, nb);
  else if (k == "DZ") readCheckedArray(geo.DZ, nb);
  else if (k == "PERMX") {
    readCheckedArray(geo.PERMX, nb);
    geo.defaultMultPerm(nb);
  } else if (k == "PERMY") PERMCopyKeyword(geo.PERMY);
  else if (k == "PERMZ") PERMCopyKeyword(geo.PERMZ);
  else if (k == "MULTPERM") MULTPERMKeyword();
  else return false;
  return true;
}

void Keywords::PERMCopyKeyword(std::vector<double>& target) {
  stream().readDoubles(target);
  // A first value of exactly -999 copies PERMX.
  if (!target.empty() && target.front() == -999.0) target = m_current->gridGeometry.PERMX;
  checkNonNegative(target);
  expandValues(target, m_current->grid.nb);
}

void Keywords::MULTPERMKeyword() {
  std::vector<double> v;
  readCheckedArray(v, m_current->grid.nb);
  std::vector<tanglo::ADScalar>& mult = m_current->gridGeometry.MULTPERM;
  mult.assign(v.begin(), v.end());
}

}  // namespace kova
