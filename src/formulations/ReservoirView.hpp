#pragma once
// What the formulations read of the reservoir equation block, as plain views:
// the reservoir block fills one ReservoirView and hands it to the connection
// and diffusion flux operations. The formulations never see the block itself.
//
// Cell numbering: active cells 0 .. numCells-1 (pseudo-well cells included),
// the numbering of the connection records after grid processing.
#include <cstdint>
#include <span>
#include <vector>

#include "input/InputConnection.hpp"
#include "tables/PhaseStatusTable.hpp"
#include "tables/PorosityModel.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

// Records data for the trust-region Newton update while fluxes are assembled
// (present only under NONLINEAR TRUSTREGION).
class TrustRegionHook {
 public:
  virtual ~TrustRegionHook() = default;
  // properties: the cell property store; cells: the connection's cell list;
  // gravity: per phase the value of its gravity term (0 for a phase in
  // neither cell); upstreamSum: sum over the phases of upstream mobility x
  // phase potential.
  virtual void processConnection(std::span<const tanglo::ADScalar> properties, std::span<const std::int32_t> cells,
                                 std::span<const double> gravity, double upstreamSum) = 0;
};

struct ReservoirView {
  // Cell property store: propertyCount AD values per cell, cell after cell.
  std::span<const tanglo::ADScalar> properties;
  std::int32_t propertyCount = 0;
  // Cells of the reservoir (the property store may hold well nodes after
  // them); the connection rows of the residual follow cellCount x
  // updateStride cell rows.
  std::int32_t cellCount = 0;
  // Phase status of every cell.
  std::span<const std::int32_t> status;
  // Phase presence: entry status x numPhases + phase is 1 when the phase
  // exists in that status (see phasePresenceTable).
  std::span<const std::uint8_t> phasePresence;
  std::int32_t numPhases = 0;
  // The connection list and, per connection, its gravity coefficient
  // G = -g x multiplier x stencil(depth).
  std::span<const InputConnection> connections;
  std::span<const tanglo::ADScalar> gravity;
  // Effective thermal conductivity per cell; empty unless the deck gave one.
  std::span<const double> thermalConductivity;
  // Mechanics solved with the flow (WITHGEOMECHANICS): the factor of every
  // connection's potential. Null otherwise.
  const CoupledMechanics* mechanics = nullptr;
  // Present under the trust-region update method.
  TrustRegionHook* trustRegion = nullptr;
  // Connections with unknowns: extraItemWidth AD values per connection.
  std::span<tanglo::ADScalar> extraItemProperties;
  std::int32_t extraItemCount = 0;

  // The property row of a cell.
  std::span<const tanglo::ADScalar> cell(std::int32_t c) const {
    return properties.subspan(static_cast<std::size_t>(c) * static_cast<std::size_t>(propertyCount),
                              static_cast<std::size_t>(propertyCount));
  }
  bool hasPhase(std::int32_t cellIndex, std::int32_t phase) const {
    const std::int32_t s = status[static_cast<std::size_t>(cellIndex)];
    if (s < 0) return false;
    return phasePresence[static_cast<std::size_t>(s) * static_cast<std::size_t>(numPhases) +
                         static_cast<std::size_t>(phase)] != 0;
  }
};

// The phase-presence table of a built status table: statusCount x np entries.
std::vector<std::uint8_t> phasePresenceTable(const PhaseStatusTable& table, std::int32_t numPhases);

}  // namespace kova
