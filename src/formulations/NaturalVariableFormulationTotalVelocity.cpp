#include "formulations/NaturalVariableFormulationTotalVelocity.hpp"

#include "formulations/TotalVelocityPotential.hpp"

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
  const std::size_t slot = at(extraItem) * at(l.extraItemWidth) + at(l.connectionRateIndex);
  if (slot >= reservoir.extraItemProperties.size()) return;
  const InputConnection& c = reservoir.connections[at(extraItem)];
  const double dp = reservoir.cell(c.cells[0])[at(l.PRES)].value() - reservoir.cell(c.cells[1])[at(l.PRES)].value();
  // The value only: the unknown keeps its seed.
  reservoir.extraItemProperties[slot].setValue(dp);
}

void NaturalVariableFormulationTotalVelocity::computeConnectionFlux(const ReservoirView& reservoir,
                                                                    std::span<tanglo::ADScalar> flux,
                                                                    std::int32_t connection, double dt,
                                                                    ResidualRows residual, RowValues values) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents, neq = l.unknownsPerCell;
  for (std::int32_t r = 0; r < neq; ++r) flux[at(r)] = 0.0;
  const std::int32_t a = reservoir.connections[at(connection)].cells[0];
  const tanglo::ADScalar& u = reservoir.extraItemProperties[at(connection) * at(l.extraItemWidth) +
                                                            at(l.connectionRateIndex)];
  m_total = 0.0;
  m_mobilitySum = 0.0;
  forEachFlowingPhase(reservoir, l, connection, m_potential,
                      [&](std::int32_t p, std::span<const tanglo::ADScalar> U, bool presentUpstream) {
                        // A phase absent upstream does not flow.
                        if (!presentUpstream) return;
                        const tanglo::ADScalar& mobility = U[at(l.MOBILITY + p)];
                        m_total += mobility * m_potential;
                        m_phaseFlux = mobility * u * U[at(l.DENSITY + p)] * dt;
                        m_mobilitySum += mobility;
                        for (std::int32_t comp = 0; comp < nc; ++comp)
                          flux[at(comp)] += m_phaseFlux * U[at(l.XCP + p * nc + comp)];
                        if (neq > nc) flux[at(nc)] += m_phaseFlux * U[at(l.ENTHALPY + p)];
                      });
  // No mobile phase upstream: no component moves (and no division by zero).
  const bool flows = m_mobilitySum.value() > 0.0;
  for (std::int32_t r = 0; r < neq; ++r) {
    if (flows)
      flux[at(r)] /= m_mobilitySum;
    else
      flux[at(r)] = 0.0;
  }
  const std::size_t row = at(reservoir.cellCount) * at(l.updateStride) + at(connection);
  if (row < residual.size()) residual[row] = u - m_total;
  if (row < values.size()) values[row] = reservoir.cell(a)[at(l.PRES)].value();
}

}  // namespace kova
