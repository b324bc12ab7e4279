/*
 * Gives each connection an unknown of its own, the total rate its phase rates must add up to, and
 * derives the component and energy fluxes from it. The update and restart methods set the
 * unknown's value; computeConnectionFlux reads it, shares it among the phases and writes the row
 * that ties it to their total. m_phases is refilled by collect, so its other calls refer to the
 * connection collected last.
 */
#include "formulations/NaturalVariableFormulationTotalVelocity.hpp"

#include <cmath>

namespace kova {

namespace {
std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }
}  // namespace

NaturalVariableFormulationTotalVelocity::NaturalVariableFormulationTotalVelocity(const FormulationInputs& inputs)
    : NaturalVariableFormulation(inputs) {
  name = "NaturalVariableFormulationTotalVelocity";
}

NaturalVariableFormulationTotalVelocity::~NaturalVariableFormulationTotalVelocity() = default;

void NaturalVariableFormulationTotalVelocity::updateConnectionUnknowns(ReservoirView& reservoir,
                                                                       std::int32_t extraItem) {
  const CellPropertyLayout& l = m_layout;
  // Each connection owns extraItemWidth entries: with width 3 and rate index 1, connection 4 has
  // its unknown at 13.
  const std::size_t slot = at(extraItem) * at(l.extraItemWidth) + at(l.connectionRateIndex);
  if (slot >= reservoir.extraItemProperties.size()) return;
  const InputConnection& c = reservoir.connections[at(extraItem)];
  const double dp = reservoir.cell(c.cells[0])[at(l.PRES)].value() - reservoir.cell(c.cells[1])[at(l.PRES)].value();
  // The value only: the unknown keeps its seed.
  reservoir.extraItemProperties[slot].setValue(dp);
}

void NaturalVariableFormulationTotalVelocity::restartConnectionUnknowns(ReservoirView& reservoir,
                                                                        std::int32_t extraItem) {
  const CellPropertyLayout& l = m_layout;
  const std::size_t slot = at(extraItem) * at(l.extraItemWidth) + at(l.connectionRateIndex);
  if (slot >= reservoir.extraItemProperties.size()) return;
  // The flux computation hands its current total to collect; here none is given, since the total
  // is the result sought.
  m_phases.collect(reservoir, l, extraItem, false, nullptr);
  const double rate = m_phases.total().value();
  // A NaN or infinite rate leaves the previous value in place.
  if (std::isfinite(rate)) reservoir.extraItemProperties[slot].setValue(rate);
}

void NaturalVariableFormulationTotalVelocity::computeConnectionFlux(const ReservoirView& reservoir,
                                                                    std::span<tanglo::ADScalar> flux,
                                                                    std::int32_t connection, double dt,
                                                                    ResidualRows residual, RowValues values) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents, neq = l.unknownsPerCell;
  // The phases add to these entries, and they must stay zero when no phase flows.
  for (std::int32_t r = 0; r < neq; ++r) flux[at(r)] = 0.0;
  const std::int32_t a = reservoir.connections[at(connection)].cells[0];
  const tanglo::ADScalar& u = reservoir.extraItemProperties[at(connection) * at(l.extraItemWidth) +
                                                            at(l.connectionRateIndex)];
  m_phases.collect(reservoir, l, connection, false, &u);
  // Each flowing phase moves lambda_p (Phi_p + g) dt in volume, the phase
  // rates adding up to u; nothing moves when no phase flows upstream.
  if (m_phases.shift(u, m_shift)) {
    for (std::int32_t k = 0; k < m_phases.count(); ++k) {
      const std::int32_t p = m_phases.phase(k);
      const std::span<const tanglo::ADScalar> U = reservoir.cell(m_phases.upstream(k));
      m_phases.phaseRate(k, m_shift, dt, m_phaseFlux);
      // Upstream density turns the phase volume into moles, which the fractions then divide:
      // volume 2, density 5 and fraction 0.3 give 3.
      m_phaseFlux *= U[at(l.DENSITY + p)];
      for (std::int32_t comp = 0; comp < nc; ++comp) flux[at(comp)] += m_phaseFlux * U[at(l.XCP + p * nc + comp)];
      if (neq > nc) flux[at(nc)] += m_phaseFlux * U[at(l.ENTHALPY + p)];
    }
  }
  // Connection rows follow those of all cells: 100 cells with stride 8 put connection 5 at row
  // 805. The row is written even without flow, so u keeps an equation.
  const std::size_t row = at(reservoir.cellCount) * at(l.updateStride) + at(connection);
  if (row < residual.size()) residual[row] = u - m_phases.total();
  if (row < values.size()) values[row] = reservoir.cell(a)[at(l.PRES)].value();
}

}  // namespace kova
