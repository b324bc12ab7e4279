#pragma once
// Phase potential of the total-velocity formulations: the connection's gravity
// term (which carries the connection multiplier) on the mean mass density of
// the cells that hold the phase, plus the connection's stencil applied to the
// phase pressures PRES - PC_p. The stencil goes through computeFlux, so every
// connection kind (two-point and the nonlinear ones) is served, and the
// multiplier enters the gravity term once.
#include <cstdint>
#include <span>

#include "formulations/ConnectionFlux.hpp"
#include "formulations/ReservoirView.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

// Potential of phase p from the connection's first cell to its second into
// `potential` (AD); call it only when one of the two cells holds the phase.
inline void totalVelocityPotential(const ReservoirView& reservoir, const CellPropertyLayout& l,
                                   std::int32_t connection, std::int32_t p, bool inFirst, bool inSecond,
                                   tanglo::ADScalar& potential) {
  const auto at = [](std::int32_t k) { return static_cast<std::size_t>(k); };
  const InputConnection& c = reservoir.connections[at(connection)];
  const std::span<const tanglo::ADScalar> A = reservoir.cell(c.cells[0]), B = reservoir.cell(c.cells[1]);
  const auto phasePressure = [&](std::int32_t cell, tanglo::ADScalar& out) {
    const std::span<const tanglo::ADScalar> row = reservoir.cell(cell);
    out = row[at(l.PRES)] - row[at(l.PC + p)];
  };
  phasePotential(c, inFirst, inSecond, A[at(l.MASS_DENSITY + p)], B[at(l.MASS_DENSITY + p)],
                 reservoir.gravity[at(connection)], potential, phasePressure);
}

// For each phase present in either cell of the connection, in phase order:
// its potential into `potential`, then f(p, U, presentUpstream) with U the
// property row of its upstream cell (the second cell for a positive
// potential, else the first).
template <class F>
void forEachFlowingPhase(const ReservoirView& reservoir, const CellPropertyLayout& l, std::int32_t connection,
                         tanglo::ADScalar& potential, F&& f) {
  const InputConnection& c = reservoir.connections[static_cast<std::size_t>(connection)];
  for (std::int32_t p = 0; p < l.numPhases; ++p) {
    const bool inA = reservoir.hasPhase(c.cells[0], p), inB = reservoir.hasPhase(c.cells[1], p);
    if (!inA && !inB) continue;
    totalVelocityPotential(reservoir, l, connection, p, inA, inB, potential);
    const std::int32_t up = upstreamCell(c, potential);
    f(p, reservoir.cell(up), reservoir.hasPhase(up, p));
  }
}

}  // namespace kova
