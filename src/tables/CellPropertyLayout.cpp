/*
 * Assigns each block of a cell's property vector a start offset and gives the positions printable
 * names. setCellPropertyLayout lays the blocks end to end with a running position and derives the
 * widths and counts that follow from it. setCellPropertyNames reads those offsets back, so it has
 * to run after it, and again whenever the counts change. Both write into the layout they are
 * handed, which may be the shared one from instance().
 */
#include "tables/CellPropertyLayout.hpp"

#include <algorithm>
#include <cstdio>

namespace kova {

CellPropertyLayout& CellPropertyLayout::instance() {
  static CellPropertyLayout layout;
  return layout;
}

// Assigns a fresh value to the same static object, so references obtained earlier from instance()
// stay valid but then read zero counts and offsets.
void CellPropertyLayout::reset() { instance() = CellPropertyLayout(); }

void setCellPropertyLayout(CellPropertyLayout& l, std::int32_t nc, std::int32_t np, std::int32_t numCells,
                           std::int32_t nElems, std::int32_t nAq, std::int32_t ns,
                           std::int32_t nkr, std::int32_t neqr) {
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
  // Each call takes the next free position, so the order of the calls is the order in memory. With
  // np = 3 and c = 3, DENSITY starts at 2, MASS_DENSITY at 5, MOBILITY at 8, COMP_MOLES at 11 and
  // XCP at 14. A block of length 0 shares its offset with the block after it.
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
  // Three phases give a width of 4; one phase gives 3, the lower bound.
  l.extraItemWidth = std::max(np + 1, 3);
  l.connectionRateIndex = 0;
  l.connectionPhaseRateIndex = 1;
  l.displacementIndex = 0;
}

void setCellPropertyNames(CellPropertyLayout& layout) {
  const CellPropertyLayout& l = layout;
  std::vector<std::string>& names = layout.propertyNames;
  names.assign(static_cast<std::size_t>(std::max(l.propertyCount, 0)), std::string());
  const std::int32_t np = l.numPhases, nc = l.numComponents;
  char buffer[64];
  const auto put = [&names](std::int32_t at, const char* text) {
    // Positions outside the vector are skipped, so an unset layout gets no names and causes no
    // write out of range.
    if (at >= 0 && static_cast<std::size_t>(at) < names.size()) names[static_cast<std::size_t>(at)] = text;
  };
  // A block of count names "format" filled with index + 1.
  const auto series = [&](std::int32_t offset, std::int32_t count, const char* format) {
    for (std::int32_t i = 0; i < count; ++i) {
      std::snprintf(buffer, sizeof buffer, format, i + 1);
      put(offset + i, buffer);
    }
  };
  put(l.PRES, "PRES");
  put(l.TEMP, "TEMP");
  series(l.DENSITY, np, "DENSITY_%d");
  series(l.MASS_DENSITY, np, "MASS_DENSITY_%d");
  series(l.MOBILITY, np, "MOBILITY_%d");
  series(l.COMP_MOLES, nc, "COMP_MOLES_%d");
  for (std::int32_t p = 0; p < np; ++p)
    for (std::int32_t c = 0; c < nc; ++c) {
      std::snprintf(buffer, sizeof buffer, "XCP_p%d_c%d", p + 1, c + 1);
      // Phases are the outer index: with nc = 3, phase 1 and component 2 (from 0) land at XCP + 5,
      // named XCP_p2_c3.
      put(l.XCP + p * nc + c, buffer);
    }
  series(l.SAT, np, "SAT_%d");
  series(l.FUG, nc, "FUG_%d");
  series(l.ZC, nc, "ZC_%d");
  series(l.NU, np, "NU_%d");
  series(l.GAMMA, (np - 1) * nc, "GAMMA_%d");
  put(l.PV, "PV");
  series(l.PC_COEF, np, "PC_COEF_%d");
  series(l.PC, np, "PC_%d");
  put(l.DENSITY_TOT, "DENSITY_TOT");
  series(l.ENTHALPY, np, "ENTHALPY_%d");
  put(l.ENERGY_TOT, "ENERGY_TOT");
  series(l.VISCOSITY, np, "VISCOSITY_%d");
  put(l.VSTRAIN, "VSTRAIN");
  put(l.VSTRAINP, "VSTRAINP");
  put(l.VSTRESS, "VSTRESS");
  put(l.EQUIL_PRES, "EQUIL_PRES");
}

}  // namespace kova
