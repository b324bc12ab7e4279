#pragma once
// Run-wide table of phase statuses: for every status its members and phases,
// the phases each component may enter, the phases every status must hold and
// the formulations' primary-variable map. Constructed empty with the
// simulation data; the formulations fill it.
#include <cstdint>
#include <span>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova {

// Phase status of a cell from its np phase fractions: every fraction below
// 1e-12 (negative ones included) is set to 0, the others are renormalised by
// the sum taken away (so fractions that summed to 1 sum to 1 again), and the
// status is the bitmask of the phases kept minus 1 (-1: none kept). Only the
// values change; the AD form leaves every gradient as it is.
std::int32_t computePhaseStatus(std::span<double> fractions);
std::int32_t computePhaseStatus(std::span<tanglo::ADScalar> fractions);

class PhaseStatusTable {
 public:
  PhaseStatusTable() = default;
  PhaseStatusTable(const PhaseStatusTable&) = default;
  PhaseStatusTable& operator=(const PhaseStatusTable&) = default;
  ~PhaseStatusTable();

  // Releases the primary-variable map.
  void freeVariableMap();

  std::vector<std::vector<bool>> componentPhases;  // per component, np bits
  std::vector<std::int32_t> firstComponentInPhase;
  std::vector<bool> requiredPhases;
  std::vector<std::vector<std::int32_t>> membersOfStatus;
  std::vector<std::vector<std::int32_t>> phasesOfStatus;
  std::vector<std::int32_t> primaryVariableMap;
};

}  // namespace kova
