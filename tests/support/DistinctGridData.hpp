#pragma once
// Loads the 3x2x2 model of distinct cells (DistinctGrid.hpp) into the
// simulation data: dimensions, depths, a temperature of 350 + c per cell c,
// the identity cell map, cell sizes and the three permeabilities.
#include "input/SimulationData.hpp"
#include "support/DistinctGrid.hpp"

namespace kova::test {

inline void loadDistinctGrid(SimulationData& d) {
  namespace dg = distinct;
  d.grid.nx = dg::nx;
  d.grid.ny = dg::ny;
  d.grid.nz = dg::nz;
  d.grid.nb = dg::nb;
  for (int c = 0; c < dg::nb; ++c) {
    d.grid.depth.push_back(dg::depth(c));
    d.grid.temperature.push_back(350.0 + c);
  }
  d.grid.setIdentityCellMap();
  GridGeometryInput& g = d.gridGeometry;
  g.DX.assign(dg::DX.begin(), dg::DX.end());
  g.DY.assign(dg::DY.begin(), dg::DY.end());
  g.DZ.assign(dg::DZ.begin(), dg::DZ.end());
  g.PERMX.assign(dg::PERMX.begin(), dg::PERMX.end());
  g.PERMY.assign(dg::PERMY.begin(), dg::PERMY.end());
  g.PERMZ.assign(dg::PERMZ.begin(), dg::PERMZ.end());
}

}  // namespace kova::test
