#include "formulations/TotalVelocityFormulationFT.hpp"

#include <cmath>
#include <string>

#include "common/Fatal.hpp"
#include "input/SimulationData.hpp"

namespace kova {

namespace {
std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }
}  // namespace

TotalVelocityFormulationFT::TotalVelocityFormulationFT(const FormulationInputs& inputs)
    : NaturalVariableFormulation(inputs) {
  name = "TotalVelocityFormulationFT";
}

TotalVelocityFormulationFT::~TotalVelocityFormulationFT() = default;

void TotalVelocityFormulationFT::requireSequentialDeadOil() const {
  const ModelSettings& model = m_simulation.solverControl.model;
  const bool deadOil = model.fluidType == FluidType::DeadOil;
  if (deadOil && m_layout.numComponents == 2 && m_layout.numPhases == 2 && !model.thermal) return;
  fatal(name + ": the sequential TOTAL_VELOCITY scheme (MODEL TOTAL_VELOCITY with SEQ FLOW TRANSPORT) needs the " +
            "isothermal DEADOIL fluid (two components in two phases); the run has " +
            (deadOil ? std::string("the DEADOIL fluid") : "fluid type " + std::to_string(static_cast<int>(model.fluidType))) +
            " with " + std::to_string(m_layout.numComponents) + " components and " +
            std::to_string(m_layout.numPhases) + " phases" + (model.thermal ? ", THERMAL" : "") + ". Exit...\n",
        -1);
}

void TotalVelocityFormulationFT::updateConnectionUnknowns(ReservoirView& reservoir, std::int32_t extraItem) {
  const CellPropertyLayout& l = m_layout;
  const std::size_t slot = at(extraItem) * at(l.extraItemWidth) + at(l.connectionRateIndex);
  if (slot >= reservoir.extraItemProperties.size()) return;
  // The start value is the total molar rate the cells give (the connection
  // row starts balanced); it reads only the phases that flow, so a phase
  // absent from both cells (free gas before it forms) leaves no undefined
  // density in it. The value only: the unknown keeps its seed.
  m_phases.collect(reservoir, l, extraItem, true, nullptr);
  const double rate = m_phases.total().value();
  reservoir.extraItemProperties[slot].setValue(std::isfinite(rate) ? rate : 0.0);
}

void TotalVelocityFormulationFT::restartConnectionUnknowns(ReservoirView& reservoir, std::int32_t extraItem) {
  updateConnectionUnknowns(reservoir, extraItem);
}

void TotalVelocityFormulationFT::computeAccumulation(ResidualRows rows, RowValues accumulationValues,
                                                     ConstCellState state, CellValues oldValues) {
  NonlinearFormulation::computeAccumulation(rows, accumulationValues, state, oldValues);
  const std::span<const std::int32_t> map = primaryVariableMap();
  const std::size_t total = at(map[0]);
  for (std::int32_t c = 1; c < m_layout.numComponents; ++c) {
    const std::size_t r = at(map[at(c)]);
    rows[total] += rows[r];
    accumulationValues[total] += accumulationValues[r];
  }
}

void TotalVelocityFormulationFT::addWellSources(std::span<tanglo::ADScalar> cellRows,
                                               std::span<const tanglo::ADScalar> sources, double dt) const {
  const std::int32_t nc = m_layout.numComponents;
  const std::span<const std::int32_t> map = primaryVariableMap();
  tanglo::ADScalar& total = cellRows[at(map[0])];
  for (std::int32_t c = 0; c < nc && at(c) < sources.size(); ++c) {
    total -= sources[at(c)] * dt;
    if (c > 0) cellRows[at(map[at(c)])] -= sources[at(c)] * dt;
  }
  if (thermal && sources.size() > at(nc) && cellRows.size() > at(nc)) cellRows[at(nc)] -= sources[at(nc)] * dt;
}

const tanglo::ADScalar& TotalVelocityFormulationFT::connectionRate(const ReservoirView& reservoir,
                                                                   std::int32_t connection) const {
  return reservoir.extraItemProperties[at(connection) * at(m_layout.extraItemWidth) +
                                       at(m_layout.connectionRateIndex)];
}

void TotalVelocityFormulationFT::addComponentShares(const ReservoirView& reservoir, const tanglo::ADScalar& u,
                                                    double dt, std::span<tanglo::ADScalar> shares) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  for (tanglo::ADScalar& s : shares) s = 0.0;
  if (!m_phases.shift(u, m_shift)) return;
  for (std::int32_t k = 0; k < m_phases.count(); ++k) {
    const std::int32_t p = m_phases.phase(k);
    const std::span<const tanglo::ADScalar> U = reservoir.cell(m_phases.upstream(k));
    m_phases.phaseRate(k, m_shift, dt, m_phaseFlux);
    for (std::int32_t comp = 1; comp < nc && at(comp - 1) < shares.size(); ++comp)
      shares[at(comp - 1)] += m_phaseFlux * U[at(l.XCP + p * nc + comp)];
    if (shares.size() > at(nc - 1)) shares[at(nc - 1)] += m_phaseFlux * U[at(l.ENTHALPY + p)];
  }
}

void TotalVelocityFormulationFT::writeConnectionRow(const ReservoirView& reservoir, std::int32_t connection,
                                                    const tanglo::ADScalar& u, ResidualRows residual,
                                                    RowValues values) {
  const CellPropertyLayout& l = m_layout;
  const std::size_t row = at(reservoir.cellCount) * at(l.updateStride) + at(connection);
  const std::int32_t first = reservoir.connections[at(connection)].cells[0];
  const std::span<const tanglo::ADScalar> A = reservoir.cell(first);
  if (row < residual.size()) residual[row] = u - m_phases.total();
  if (row < values.size()) {
    // Scale of the row: the first cell's molar density (over the phases it
    // holds; an absent phase's density is undefined) times its pressure.
    double density = 0.0;
    for (std::int32_t p = 0; p < l.numPhases; ++p)
      if (reservoir.hasPhase(first, p)) density += A[at(l.SAT + p)].value() * A[at(l.DENSITY + p)].value();
    values[row] = density * A[at(l.PRES)].value();
  }
}

void TotalVelocityFormulationFT::computeConnectionFlux(const ReservoirView& reservoir,
                                                       std::span<tanglo::ADScalar> flux, std::int32_t connection,
                                                       double dt, ResidualRows residual, RowValues values) {
  const std::int32_t neq = m_layout.unknownsPerCell;
  const tanglo::ADScalar& u = connectionRate(reservoir, connection);
  m_phases.collect(reservoir, m_layout, connection, true, &u);
  addComponentShares(reservoir, u, dt, flux.subspan(1, static_cast<std::size_t>(neq - 1)));
  flux[0] = u * dt;
  writeConnectionRow(reservoir, connection, u, residual, values);
}

}  // namespace kova
