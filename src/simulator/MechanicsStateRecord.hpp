#pragma once
// The mechanics block's state in the block's state record (a WellState, the
// record the result file stores as GEO_STATES or GEOMECHANICS_STATE): the
// saved state (displacements and Gauss-point plastic strains) in
// vDoubleData, the plastic state (hardening values, cell-centre plastic
// strains and hardening) in vZ, so that a plastic run restarted from the
// file continues where it stopped. A record without vZ (an older file)
// restores the saved state alone.
#include <span>

#include "geomechanics/MechanicsEquations.hpp"
#include "wells/WellState.hpp"

namespace kova {

// End of a converged step: the block's state into the record.
inline void saveMechanicsState(MechanicsEquations& block, WellState& record) {
  block.saveState(record.vDoubleData);
  block.savePlasticState(record.vZ);
}

// The block's state from the record (lengths checked by the block).
inline void loadMechanicsState(MechanicsEquations& block, const WellState& record) {
  block.loadState(std::span<const double>(record.vDoubleData), std::span<const double>(record.vZ));
}

}  // namespace kova
