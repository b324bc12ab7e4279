#include "formulations/TotalVelocityPhaseSums.hpp"

#include <span>

#include "formulations/ConnectionFlux.hpp"

namespace kova {

namespace {
std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }
}  // namespace

void TotalVelocityPhaseSums::reserve(std::int32_t phases) {
  if (m_weight.size() >= at(phases)) return;
  m_phase.resize(at(phases));
  m_upstream.resize(at(phases));
  m_weight.resize(at(phases));
  m_potential.resize(at(phases));
}

void TotalVelocityPhaseSums::collect(const ReservoirView& reservoir, const CellPropertyLayout& l,
                                     std::int32_t connection, bool molar) {
  reserve(l.numPhases);
  const InputConnection& c = reservoir.connections[at(connection)];
  const std::span<const tanglo::ADScalar> A = reservoir.cell(c.cells[0]), B = reservoir.cell(c.cells[1]);
  m_count = 0;
  m_total = 0.0;
  m_weightSum = 0.0;
  for (std::int32_t p = 0; p < l.numPhases; ++p) {
    const bool inA = reservoir.hasPhase(c.cells[0], p), inB = reservoir.hasPhase(c.cells[1], p);
    if (!inA && !inB) continue;
    tanglo::ADScalar& potential = m_potential[at(m_count)];
    const auto phasePressure = [&](std::int32_t cell, tanglo::ADScalar& out) {
      const std::span<const tanglo::ADScalar> row = reservoir.cell(cell);
      out = row[at(l.PRES)] - row[at(l.PC + p)];
    };
    phasePotential(c, inA, inB, A[at(l.MASS_DENSITY + p)], B[at(l.MASS_DENSITY + p)],
                   reservoir.gravity[at(connection)], potential, phasePressure);
    const std::int32_t up = upstreamCell(c, potential);
    if (!reservoir.hasPhase(up, p)) continue;
    const std::span<const tanglo::ADScalar> U = reservoir.cell(up);
    tanglo::ADScalar& weight = m_weight[at(m_count)];
    if (molar)
      weight = U[at(l.MOBILITY + p)] * U[at(l.DENSITY + p)];
    else
      weight = U[at(l.MOBILITY + p)];
    m_total += weight * potential;
    m_weightSum += weight;
    m_phase[at(m_count)] = p;
    m_upstream[at(m_count)] = up;
    ++m_count;
  }
}

bool TotalVelocityPhaseSums::shift(const tanglo::ADScalar& u, tanglo::ADScalar& g) {
  if (!(m_count > 0 && m_weightSum.value() > 0.0)) {
    g = 0.0;
    return false;
  }
  m_scratch = u - m_total;
  g = m_scratch / m_weightSum;
  return true;
}

void TotalVelocityPhaseSums::phaseRate(std::int32_t k, const tanglo::ADScalar& g, double factor,
                                       tanglo::ADScalar& rate) {
  m_scratch = m_potential[at(k)] + g;
  rate = m_weight[at(k)] * m_scratch * factor;
}

}  // namespace kova
