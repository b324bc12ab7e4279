#pragma once
// Run-wide objects that the kinetic rate laws and the activity models read:
// the reaction data (the salt law also writes its per-cell stores), the cell
// property layout (counts and block offsets), the phase status table (phase
// lists and the phases each component may enter) and the phase indices.
// The reaction model hands them over when it builds its laws and models.
#include <cstdint>
#include <span>

#include "input/PhaseIndices.hpp"
#include "input/ReactionData.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tables/PhaseStatusTable.hpp"

namespace kova {

struct ReactionLawInputs {
  ReactionData& reactions;
  const CellPropertyLayout& layout;
  const PhaseStatusTable& phaseStatus;
  PhaseIndexSet phases;

  // Phase list of a status (present phases, increasing).
  std::span<const std::int32_t> statusPhases(std::int32_t status) const {
    const auto& list = phaseStatus.phasesOfStatus.at(static_cast<std::size_t>(status));
    return {list.data(), list.size()};
  }
  // Whether the oil phase is present in the phase list: the walk meets the
  // oil index before the end or an entry >= numPhases.
  bool oilPresent(std::span<const std::int32_t> phases) const {
    for (std::int32_t p : phases) {
      if (p >= layout.numPhases) return false;
      if (p == this->phases.oil) return true;
    }
    return false;
  }
};

}  // namespace kova
