#pragma once
// The mechanics block's state in the block's state record (a WellState, the
// record the result file stores as GEO_STATES or GEOMECHANICS_STATE): the
// saved state (displacements and Gauss-point plastic strains) in
// vDoubleData, the plastic state (hardening values, cell-centre plastic
// strains and hardening) in vZ, so that a plastic run restarted from the
// file continues where it stopped, and the cells' reference volumetric
// strains of the porosity law (the initial equilibrium's) in vPressures, so
// that a restarted coupled run measures the strain from the same state;
// when the initial equilibrium yielded, its volumetric plastic strains
// follow them (2 values per cell). The GEOMECHANICS block of a sequential
// scheme adds the flow cells' view of the mechanics in vTemperatures
// (MechanicsEquations::saveFlowView). A record without vZ (an older file)
// restores the saved state alone; one without vPressures keeps the block's
// reference strains.
#include <algorithm>
#include <span>
#include <string>

#include "common/Fatal.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "wells/WellState.hpp"

namespace kova {

// End of a converged step: the block's state into the record.
inline void saveMechanicsState(MechanicsEquations& block, WellState& record) {
  block.saveState(record.vDoubleData);
  block.savePlasticState(record.vZ);
  record.vPressures = block.referenceVolumetricStrains();
  const std::vector<double>& plastic = block.referenceVolumetricPlasticStrains();
  if (std::any_of(plastic.begin(), plastic.end(), [](double e) { return e != 0.0; }))
    record.vPressures.insert(record.vPressures.end(), plastic.begin(), plastic.end());
}

// The block's state from the record (lengths checked by the block).
inline void loadMechanicsState(MechanicsEquations& block, const WellState& record) {
  const std::size_t cells = static_cast<std::size_t>(block.cellCount());
  const std::size_t references = record.vPressures.size();
  if (references != 0 && references != cells && references != 2 * cells)
    fatal("Geomechanics state record holds " + std::to_string(references) +
              " reference strains; this mesh has " + std::to_string(block.cellCount()) +
              " cells (one strain per cell, or a strain and a plastic strain)",
          1);
  block.loadState(std::span<const double>(record.vDoubleData), std::span<const double>(record.vZ));
  if (references != 0) {
    const std::span<const double> all(record.vPressures);
    block.setReferenceStrains(all.first(cells), all.subspan(cells));
  }
}

}  // namespace kova
