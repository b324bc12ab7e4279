#include "tables/CellPropertyLayout.hpp"

#include <algorithm>

namespace kova {

CellPropertyLayout& CellPropertyLayout::instance() {
  static CellPropertyLayout layout;
  return layout;
}

void CellPropertyLayout::reset() { instance() = CellPropertyLayout(); }

void setCellPropertyLayout(std::int32_t nc, std::int32_t np, std::int32_t numCells,
                           std::int32_t nElems, std::int32_t nAq, std::int32_t ns,
                           std::int32_t nkr, std::int32_t neqr) {
  CellPropertyLayout& l = CellPropertyLayout::instance();
  l.nElems = std::max(nElems, 0);
  l.nAq = std::max(nAq, 0);
  l.ns = std::max(ns, 0);
  l.nkr = std::max(nkr, 0);
  l.neqr = std::max(neqr, 0);
  l.numPhases = np;
  l.numCells = numCells;
  l.numComponents = nc + nAq;
  l.componentsWithSolids = l.numComponents + ns;
  const std::int32_t c = l.numComponents;
  std::int32_t at = 0;
  auto block = [&at](std::int32_t& offset, std::int32_t length) {
    offset = at;
    at += length;
  };
  block(l.PRES, 1);
  block(l.TEMP, 1);
  block(l.DENSITY, np);
  block(l.MASS_DENSITY, np);
  block(l.MOBILITY, np);
  block(l.COMP_MOLES, c);
  block(l.XCP, np * c);
  block(l.COMP_AUX, c);
  block(l.SAT, np);
  block(l.FUG, np * c);
  block(l.ZC, c);
  block(l.NU, np);
  block(l.GAMMA, (np - 1) * c);
  block(l.PV, 1);
  block(l.PC_COEF, np);
  block(l.PC, np);
  block(l.DENSITY_TOT, 1);
  block(l.ENTHALPY, np);
  block(l.ENERGY_TOT, 1);
  block(l.VISCOSITY, np);
  block(l.VSTRAIN, 1);
  block(l.VSTRAINP, 1);
  block(l.VSTRESS, 1);
  block(l.MECH_COUPLING_1, 1);
  block(l.MECH_COUPLING_2, 1);
  block(l.EQUIL_PRES, 1);
  block(l.SOLIDS, l.ns);
  block(l.KINETIC, l.nkr);
  block(l.EQUILIBRIUM, l.neqr);
  l.propertyCount = at;
  l.updateStride = at;
  l.unknownsPerCell = l.numComponents;
  l.levelCount = 2;
  l.extraItemWidth = std::max(np + 1, 3);
  l.connectionRateIndex = 0;
  l.connectionPhaseRateIndex = 1;
  l.displacementIndex = 0;
}

}  // namespace kova
