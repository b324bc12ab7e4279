#pragma once
// Run-wide objects that the kinetic rate laws and the activity models read:
// the reaction data (the salt law also writes its per-cell stores), the cell
// property layout (counts and block offsets), the phase status table (phase
// lists and the phases each component may enter) and the phase indices.
// The reaction model hands them over when it builds its laws and models.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "input/PhaseIndices.hpp"
#include "input/ReactionData.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tables/PhaseStatusTable.hpp"
#include "tanglo/ADScalar.hpp"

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

// Work values of a law or model written once over the scalar type: N slots
// of each type, kept between calls so that a warm AD evaluation reuses their
// storage.
template <std::size_t N>
class ScalarScratch {
 public:
  template <class T>
  T& slot(std::size_t i) {
    if constexpr (std::is_same_v<T, double>) return m_plain[i];
    else return m_ad[i];
  }

 private:
  std::array<tanglo::ADScalar, N> m_ad;
  std::array<double, N> m_plain{};
};

}  // namespace kova
