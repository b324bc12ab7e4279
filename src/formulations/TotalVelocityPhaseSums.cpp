#include "formulations/TotalVelocityPhaseSums.hpp"

#include <cmath>
#include <span>

#include "formulations/ConnectionFlux.hpp"

namespace kova {

namespace {
std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }
}  // namespace

void TotalVelocityPhaseSums::reserve(std::int32_t phases) {
  if (m_potential.size() >= at(phases)) return;
  m_phase.resize(at(phases));
  m_upstream.resize(at(phases));
  m_weight.resize(at(phases));
  m_potential.resize(at(phases));
  m_present.resize(at(phases));
  m_choice.resize(at(phases));
}

void TotalVelocityPhaseSums::collect(const ReservoirView& reservoir, const CellPropertyLayout& l,
                                     std::int32_t connection, bool molar, const tanglo::ADScalar* rate) {
  reserve(l.numPhases);
  const InputConnection& c = reservoir.connections[at(connection)];
  const std::span<const tanglo::ADScalar> A = reservoir.cell(c.cells[0]), B = reservoir.cell(c.cells[1]);
  // Potentials of the phases present in either cell (index p).
  for (std::int32_t p = 0; p < l.numPhases; ++p) {
    const bool inA = reservoir.hasPhase(c.cells[0], p), inB = reservoir.hasPhase(c.cells[1], p);
    m_present[at(p)] = inA || inB;
    if (!inA && !inB) continue;
    const auto phasePressure = [&](std::int32_t cell, tanglo::ADScalar& out) {
      const std::span<const tanglo::ADScalar> row = reservoir.cell(cell);
      out = row[at(l.PRES)] - row[at(l.PC + p)];
    };
    phasePotential(c, inA, inB, A[at(l.MASS_DENSITY + p)], B[at(l.MASS_DENSITY + p)],
                   reservoir.gravity[at(connection)], m_potential[at(p)], phasePressure);
  }
  const auto weightOf = [&](std::int32_t cell, std::int32_t p) {
    const std::span<const tanglo::ADScalar> U = reservoir.cell(cell);
    return U[at(l.MOBILITY + p)].value() * (molar ? U[at(l.DENSITY + p)].value() : 1.0);
  };
  // Upstream cells: by the sign of each phase's rate Phi_p + g, the shift g
  // that makes the rates add up to u (by Phi_p alone without a rate). A phase
  // whose rate changes sign moves nothing there, so the rates stay
  // continuous when its upstream cell changes. The shift depends on the
  // choice: a few rounds settle it.
  double g = 0.0;
  for (std::int32_t round = 0; round <= l.numPhases; ++round) {
    bool changed = false;
    double T = 0.0, L = 0.0;
    m_count = 0;
    for (std::int32_t p = 0; p < l.numPhases; ++p) {
      if (!m_present[at(p)]) continue;
      const std::int32_t up = m_potential[at(p)].value() + g > 0.0 ? c.cells[1] : c.cells[0];
      if (round > 0 && m_choice[at(p)] != up) changed = true;
      m_choice[at(p)] = up;
      if (!reservoir.hasPhase(up, p)) continue;
      const double w = weightOf(up, p);
      T += w * m_potential[at(p)].value();
      L += w;
      m_phase[at(m_count)] = p;
      m_upstream[at(m_count)] = up;
      ++m_count;
    }
    if (rate == nullptr || (round > 0 && !changed) || !(L > 0.0)) break;
    const double next = (rate->value() - T) / L;
    if (!std::isfinite(next)) break;
    g = next;
  }
  m_total = 0.0;
  m_weightSum = 0.0;
  for (std::int32_t k = 0; k < m_count; ++k) {
    const std::int32_t p = m_phase[at(k)];
    const std::span<const tanglo::ADScalar> U = reservoir.cell(m_upstream[at(k)]);
    tanglo::ADScalar& weight = m_weight[at(k)];
    if (molar)
      weight = U[at(l.MOBILITY + p)] * U[at(l.DENSITY + p)];
    else
      weight = U[at(l.MOBILITY + p)];
    m_total += weight * m_potential[at(p)];
    m_weightSum += weight;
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
  m_scratch = m_potential[at(m_phase[at(k)])] + g;
  rate = m_weight[at(k)] * m_scratch * factor;
}

}  // namespace kova
