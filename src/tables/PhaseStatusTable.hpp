#pragma once
// Run-wide table of phase statuses: for every status its members and phases,
// the phases each component may enter, the phases every status must hold and
// the formulations' primary-variable map. Constructed empty with the
// simulation data; the formulations fill it.
#include <cstdint>
#include <vector>

namespace kova {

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
