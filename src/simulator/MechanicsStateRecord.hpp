#pragma once
// The mechanics block's state in the block's state record (a WellState, the
// record the result file stores as GEO_STATES or GEOMECHANICS_STATE): the
// saved state (displacements and Gauss-point plastic strains) in
// vDoubleData, the plastic state (hardening values, cell-centre plastic
// strains and hardening) in vZ, so that a plastic run restarted from the
// file continues where it stopped, and the cells' reference volumetric
// strains of the porosity law (the initial equilibrium's) in vPressures, so
// that a restarted coupled run measures the strain from the same state. A
// record without vZ (an older file) restores the saved state alone; one
// without vPressures keeps the block's reference strains.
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
}

// The block's state from the record (lengths checked by the block).
inline void loadMechanicsState(MechanicsEquations& block, const WellState& record) {
  if (!record.vPressures.empty() && record.vPressures.size() != static_cast<std::size_t>(block.cellCount()))
    fatal("Geomechanics state record holds " + std::to_string(record.vPressures.size()) +
              " reference strains; this mesh has " + std::to_string(block.cellCount()) + " cells",
          1);
  block.loadState(std::span<const double>(record.vDoubleData), std::span<const double>(record.vZ));
  if (!record.vPressures.empty()) block.setReferenceStrains(record.vPressures);
}

}  // namespace kova
