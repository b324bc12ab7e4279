#include "formulations/TotalVelocityFormulationTransport.hpp"

#include <string>

#include "common/Fatal.hpp"

namespace kova {

namespace {
std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }
}  // namespace

TotalVelocityFormulationTransport::TotalVelocityFormulationTransport(const FormulationInputs& inputs)
    : TotalVelocityFormulationFT(inputs) {
  name = "TotalVelocityFormulationTransport";
  requireSequentialDeadOil();
  m_layout.updateStride = m_layout.numComponents - 1;
  m_layout.unknownsPerCell = m_layout.numComponents - 1;
}

TotalVelocityFormulationTransport::~TotalVelocityFormulationTransport() = default;

void TotalVelocityFormulationTransport::updateConnectionUnknowns(ReservoirView&, std::int32_t) {}

void TotalVelocityFormulationTransport::assembleLocalEquations(ResidualRows, CellState, std::int32_t, RowValues,
                                                               std::int32_t, CellValues) {}

void TotalVelocityFormulationTransport::fillIndicatorTable(std::span<std::int32_t> table) {
  const CellPropertyLayout& l = m_layout;
  for (std::int32_t s = 0; s + 1 < l.statusCount; ++s) {
    const std::span<const std::int32_t> phases = statusPhases(s);
    if (!m_phaseStatus.isAdmissible(phases)) continue;
    for (std::size_t k = 0; k + 1 < phases.size(); ++k)
      table[at(s) * at(l.propertyCount) + at(l.SAT + phases[k])] = static_cast<std::int32_t>(k);
  }
}

std::int32_t TotalVelocityFormulationTransport::connectionIndicator(std::vector<std::int32_t>& indicator) {
  if (isGeomechanicsCoupled()) return NonlinearFormulation::connectionIndicator(indicator);
  indicator.assign(at(m_layout.extraItemWidth), -1);
  return 1;
}

void TotalVelocityFormulationTransport::computeAccumulation(ResidualRows rows, RowValues accumulationValues,
                                                            ConstCellState state, CellValues oldValues) {
  const CellPropertyLayout& l = m_layout;
  const std::span<const std::int32_t> map = primaryVariableMap();
  for (std::int32_t j = 1; j < l.numComponents; ++j) {
    const std::size_t r = at(map[at(j - 1)]);
    const std::size_t moles = at(l.COMP_MOLES + j);
    rows[r] = oldValues[moles] - state[moles];
    accumulationValues[r] = state[moles].value();
  }
}

void TotalVelocityFormulationTransport::addWellSources(std::span<tanglo::ADScalar> cellRows,
                                                      std::span<const tanglo::ADScalar> sources, double dt) const {
  const std::span<const std::int32_t> map = primaryVariableMap();
  for (std::int32_t j = 1; j < m_layout.numComponents && at(j) < sources.size(); ++j)
    cellRows[at(map[at(j - 1)])] -= sources[at(j)] * dt;
}

void TotalVelocityFormulationTransport::setConnectionRates(std::span<const double> rates) {
  m_rates.assign(rates.begin(), rates.end());
}

double TotalVelocityFormulationTransport::frozenRate(const ReservoirView& reservoir, std::int32_t connection) const {
  if (connection < reservoir.extraItemCount) return connectionRate(reservoir, connection).value();
  if (at(connection) < m_rates.size()) return m_rates[at(connection)];
  fatal(name + ": no total rate of connection " + std::to_string(connection) + " reached the transport step (" +
            std::to_string(m_rates.size()) + " rates given). Exit...\n",
        1);
}

void TotalVelocityFormulationTransport::computeConnectionFlux(const ReservoirView& reservoir,
                                                              std::span<tanglo::ADScalar> flux,
                                                              std::int32_t connection, double dt, ResidualRows,
                                                              RowValues) {
  m_rate = frozenRate(reservoir, connection);
  m_phases.collect(reservoir, m_layout, connection, true, &m_rate);
  addComponentShares(reservoir, m_rate, dt, flux.first(at(m_layout.numComponents - 1)));
}

}  // namespace kova
