#include "formulations/TotalVelocityFormulationFlow.hpp"

namespace kova {

namespace {
std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }
}  // namespace

TotalVelocityFormulationFlow::TotalVelocityFormulationFlow(const FormulationInputs& inputs)
    : TotalVelocityFormulationFT(inputs) {
  name = "TotalVelocityFormulationFlow";
  requireSequentialDeadOil();
  m_layout.updateStride = 1;
  m_layout.unknownsPerCell = 1;
}

TotalVelocityFormulationFlow::~TotalVelocityFormulationFlow() = default;

void TotalVelocityFormulationFlow::assembleLocalEquations(ResidualRows, CellState, std::int32_t, RowValues,
                                                          std::int32_t, CellValues) {}

void TotalVelocityFormulationFlow::fillIndicatorTable(std::span<std::int32_t> table) {
  const CellPropertyLayout& l = m_layout;
  for (std::int32_t s = 0; s + 1 < l.statusCount; ++s)
    if (m_phaseStatus.isAdmissible(statusPhases(s))) table[at(s) * at(l.propertyCount) + at(l.PRES)] = 0;
}

void TotalVelocityFormulationFlow::computeAccumulation(ResidualRows rows, RowValues accumulationValues,
                                                       ConstCellState state, CellValues oldValues) {
  const CellPropertyLayout& l = m_layout;
  const std::size_t r = at(primaryVariableMap()[0]);
  rows[r] = 0.0;
  accumulationValues[r] = 0.0;
  for (std::int32_t c = 0; c < l.numComponents; ++c) {
    const std::size_t moles = at(l.COMP_MOLES + c);
    rows[r] += oldValues[moles] - state[moles];
    accumulationValues[r] += state[moles].value();
  }
}

void TotalVelocityFormulationFlow::addWellSources(std::span<tanglo::ADScalar> cellRows,
                                                 std::span<const tanglo::ADScalar> sources, double dt) const {
  tanglo::ADScalar& total = cellRows[at(primaryVariableMap()[0])];
  for (std::int32_t c = 0; c < m_layout.numComponents && at(c) < sources.size(); ++c) total -= sources[at(c)] * dt;
}

void TotalVelocityFormulationFlow::computeConnectionFlux(const ReservoirView& reservoir,
                                                         std::span<tanglo::ADScalar> flux, std::int32_t connection,
                                                         double dt, ResidualRows residual, RowValues values) {
  const tanglo::ADScalar& u = connectionRate(reservoir, connection);
  m_phases.collect(reservoir, m_layout, connection, true, &u);
  flux[0] = u * dt;
  writeConnectionRow(reservoir, connection, u, residual, values);
}

}  // namespace kova
