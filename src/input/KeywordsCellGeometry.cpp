// Group 2 of the deck reader: Cartesian cell sizes, permeabilities and the
// permeability multipliers of the current region's grid-geometry block.
#include <string>
#include <utility>
#include <vector>

#include "common/Fatal.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"

namespace kova {

// Runs the handler whose name equals k and reports whether one matched, so false passes the
// keyword on to the next group. Sizes go to the readers as the region's cell count.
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
  requireCellCount();
  const std::size_t nb = countOf(m_current->grid.nb);
  stream().setMaxItems(nb);
  std::vector<double> values;
  stream().readDoubles(values);
  // A first value of exactly -999 copies PERMX.
  if (!values.empty() && values.front() == -999.0) {
    // Only the first value is tested; anything after the -999 is dropped here. PERMX must already
    // be filled for this region, because its values are copied now and a later PERMX does not
    // reach the copy.
    values = m_current->gridGeometry.PERMX;
    if (values.size() != nb)
      fatal(stream().keyword() + " keyword in file " + stream().fileName() +
                ": -999 copies PERMX, but PERMX holds " + std::to_string(values.size()) + " values for " +
                std::to_string(nb) + " cells. Number of elements for the current keyword must be either 1 or " +
                std::to_string(nb) + ". Exit...\n",
            1);
  }
  // This check has to follow the copy, since -999 is itself negative. In any position but the
  // first, -999 ends the run here.
  checkNonNegative(values);
  requireOneOrAll(values.size(), nb);
  expandValues(values, nb);
  replaceArray(target, std::move(values));
}

void Keywords::MULTPERMKeyword() {
  std::vector<double> v;
  readCheckedArray(v, m_current->grid.nb);
  std::vector<tanglo::ADScalar>& mult = m_current->gridGeometry.MULTPERM;
  // The values pass through a fresh array of doubles, so a repeated MULTPERM replaces the earlier
  // one without a notice.
  mult.assign(v.begin(), v.end());
}

}  // namespace kova
