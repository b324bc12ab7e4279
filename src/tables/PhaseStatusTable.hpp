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

  // Fills membersOfStatus and phasesOfStatus for statusCount statuses over np
  // phases and ns solids (members 0 .. np-1 the phases, np + s solid s; status
  // = bitmask of its members - 1, the last status empty). In a thermal run with
  // three phases the statuses statusCount-3 and statusCount-2 repeat the
  // members of statuses 2 and 6. Clears requiredPhases (np bits) and, unless it
  // already has numComponents entries, gives every component every phase.
  // Logs the table at level 2.
  void build(std::int32_t np, std::int32_t ns, std::int32_t statusCount, bool thermal, std::int32_t numComponents);
  // primaryVariableMap = 0, 1, ..., unknownsPerCell - 1.
  void setIdentityVariableMap(std::int32_t unknownsPerCell);
  // Black-oil fluid (three components, phases at the given indices): oil and
  // water are required, components 0 and 1 never enter water, component 2
  // enters water only, and the map of the numComponents component rows is
  // reversed (further rows, such as the energy row, keep theirs).
  void applyBlackOilVariant(int gasPhase, int oilPhase, int waterPhase, std::int32_t numComponents);
  // Dead-oil fluid (two phases, two components): both phases required,
  // component 0 in phase 0 only and component 1 in phase 1 only.
  void applyDeadOilVariant();
  // Per phase the smallest component that may enter it.
  void setFirstComponentInPhase(std::int32_t np);
  // True when the phase list holds every required phase.
  bool isAdmissible(std::span<const std::int32_t> phases) const;
  // Releases the primary-variable map.
  void freeVariableMap();
  // Empties every list (the table of no formulation).
  void clear();

  std::vector<std::vector<bool>> componentPhases;  // per component, np bits
  std::vector<std::int32_t> firstComponentInPhase;
  std::vector<bool> requiredPhases;
  std::vector<std::vector<std::int32_t>> membersOfStatus;
  std::vector<std::vector<std::int32_t>> phasesOfStatus;
  std::vector<std::int32_t> primaryVariableMap;
};

}  // namespace kova
