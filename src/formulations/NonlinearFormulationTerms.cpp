// Cell and connection terms of the base formulation: accumulation, energy,
// molecular diffusion and the advective and conductive connection flux.
#include <algorithm>
#include <cmath>
#include <string>

#include "common/Fatal.hpp"
#include "formulations/ConnectionFlux.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "input/SimulationData.hpp"

namespace kova {

namespace {
std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

// Stencil entries that carry a geometric (conduction, diffusion)
// coefficient: one per stencil cell for a linear stencil. The nonlinear kinds
// keep header and list coefficients in that list, so only as many entries as
// it holds are read.
std::int32_t geometricEntries(const InputConnection& c) {
  return std::min(c.ncells, static_cast<std::int32_t>(c.geomCoefficients.size()));
}
}  // namespace

void NonlinearFormulation::computeAccumulation(ResidualRows rows, RowValues accumulationValues, ConstCellState state,
                                               CellValues oldValues) {
  const CellPropertyLayout& l = m_layout;
  const std::span<const std::int32_t> map = primaryVariableMap();
  for (std::int32_t c = 0; c < l.numComponents; ++c) {
    const std::size_t r = at(map[at(c)]);
    const std::size_t moles = at(l.COMP_MOLES + c);
    rows[r] = oldValues[moles] - state[moles];
    accumulationValues[r] = state[moles].value();
  }
  if (thermal) {
    const std::size_t r = at(l.numComponents);
    rows[r] = oldValues[at(l.ENERGY_TOT)] - state[at(l.ENERGY_TOT)];
    accumulationValues[r] = state[at(l.ENERGY_TOT)].value();
  }
}

void NonlinearFormulation::computeEnergyTerms(CellState state, const tanglo::ADScalar& bulkVolume,
                                              std::span<const std::int32_t> phases) {
  const CellPropertyLayout& l = m_layout;
  const PorosityModel& rock = m_simulation.grid.rock;
  const tanglo::ADScalar& pv = state[at(l.PV)];
  tanglo::ADScalar& energy = state[at(l.ENERGY_TOT)];
  // Rock heat per unit rock volume times the rock volume.
  m_product = (state[at(l.TEMP)] - rock.referenceTemperature()) * rock.heatCoefficient();
  energy = (bulkVolume - pv) * m_product;
  for (const std::int32_t p : phases) {
    const tanglo::ADScalar& density = state[at(l.DENSITY + p)];
    // Internal energy of the phase: enthalpy minus p / density.
    m_stencilSum = state[at(l.ENTHALPY + p)] - state[at(l.PRES)] / density;
    m_product = pv * density * state[at(l.SAT + p)];
    energy += m_product * m_stencilSum;
  }
}

void NonlinearFormulation::computeDiffusionFlux(const ReservoirView& reservoir, std::span<tanglo::ADScalar> flux,
                                                std::int32_t connection, double dt) {
  const CellPropertyLayout& l = m_layout;
  for (tanglo::ADScalar& f : flux) f = 0.0;
  const InputConnection& c = reservoir.connections[at(connection)];
  const std::int32_t a = c.cells[0], b = c.cells[1];
  const std::span<const tanglo::ADScalar> A = reservoir.cell(a), B = reservoir.cell(b);
  const std::vector<double>& table = m_simulation.fluid.phaseComponentTable;
  const std::int32_t rows = std::min(l.unknownsPerCell, l.numComponents);
  for (std::int32_t comp = 0; comp < rows; ++comp) {
    for (std::int32_t p = 0; p < l.numPhases; ++p) {
      const std::size_t d = at(comp + p * l.numComponents);
      const double coefficient = d < table.size() ? table[d] : 0.0;
      // Sum over the stencil cells that hold the phase of T_k x_pc(k).
      m_stencilSum = 0.0;
      bool any = false;
      for (std::int32_t k = 0; k < geometricEntries(c); ++k) {
        const std::int32_t cell = c.cells[at(k)];
        if (!reservoir.hasPhase(cell, p)) continue;
        any = true;
        m_stencilSum += c.geomCoefficients[at(k)] * reservoir.cell(cell)[at(l.XCP + p * l.numComponents + comp)];
      }
      if (!any) continue;
      // Mean molar concentration of the phase over the two cells.
      m_product = A[at(l.DENSITY + p)] * A[at(l.SAT + p)] + B[at(l.DENSITY + p)] * B[at(l.SAT + p)];
      flux[at(comp)] += (0.5 * dt * coefficient) * m_stencilSum * m_product;
    }
  }
}

void NonlinearFormulation::beginConnectionFluxes(const ReservoirView& reservoir) {
  const CellPropertyLayout& l = m_layout;
  const std::size_t np = at(l.numPhases);
  const std::size_t cells = reservoir.propertyCount > 0 ? reservoir.properties.size() / at(reservoir.propertyCount) : 0;
  if (m_phasePressures.size() < cells * np) m_phasePressures.resize(cells * np);
  for (std::size_t c = 0; c < cells; ++c) {
    const std::span<const tanglo::ADScalar> row = reservoir.cell(static_cast<std::int32_t>(c));
    for (std::size_t p = 0; p < np; ++p) m_phasePressures[c * np + p] = row[at(l.PRES)] - row[at(l.PC) + p];
  }
  m_phasePressuresReady = true;
}

void NonlinearFormulation::computeConnectionFlux(const ReservoirView& reservoir, std::span<tanglo::ADScalar> flux,
                                                 std::int32_t connection, double dt, ResidualRows, RowValues) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t np = l.numPhases, nc = l.numComponents, neq = l.unknownsPerCell;
  for (std::int32_t r = 0; r < neq; ++r) flux[at(r)] = 0.0;
  if (isGeomechanicsCoupled())
    fatal("Connection flux with coupled geomechanics is not available in this build\n", 1);

  const InputConnection& c = reservoir.connections[at(connection)];
  const std::int32_t a = c.cells[0], b = c.cells[1];
  const tanglo::ADScalar& G = reservoir.gravity[at(connection)];
  double upstreamSum = 0.0;
  std::int32_t phase = 0;
  const auto phasePressure = [&reservoir, &l, &phase](std::int32_t cell, tanglo::ADScalar& out) {
    const std::span<const tanglo::ADScalar> row = reservoir.cell(cell);
    out = row[at(l.PRES)] - row[at(l.PC + phase)];
  };
  const auto formedPhasePressure = [this, np, &phase](std::int32_t cell) -> const tanglo::ADScalar& {
    return m_phasePressures[at(cell) * at(np) + at(phase)];
  };

  for (phase = 0; phase < np; ++phase) {
    const std::int32_t p = phase;
    const bool inA = reservoir.hasPhase(a, p), inB = reservoir.hasPhase(b, p);
    if (!inA && !inB) {
      m_gravityRecord[at(p)] = 0.0;
      continue;
    }
    const tanglo::ADScalar& rhoA = reservoir.cell(a)[at(l.MASS_DENSITY + p)];
    const tanglo::ADScalar& rhoB = reservoir.cell(b)[at(l.MASS_DENSITY + p)];
    if (m_phasePressuresReady)
      m_gravityRecord[at(p)] = phasePotential(c, inA, inB, rhoA, rhoB, G, m_potential, formedPhasePressure);
    else
      m_gravityRecord[at(p)] = phasePotential(c, inA, inB, rhoA, rhoB, G, m_potential, phasePressure);

    const std::int32_t up = upstreamCell(c, m_potential);
    const std::span<const tanglo::ADScalar> U = reservoir.cell(up);
    upstreamSum += U[at(l.MOBILITY + p)].value() * m_potential.value();
    if (!reservoir.hasPhase(up, p)) continue;

    m_phaseFlux = m_potential * U[at(l.MOBILITY + p)] * U[at(l.DENSITY + p)] * dt;
    for (std::int32_t comp = 0; comp < nc; ++comp) flux[at(comp)] += m_phaseFlux * U[at(l.XCP + p * nc + comp)];
    if (neq > nc) flux[at(nc)] += m_phaseFlux * U[at(l.ENTHALPY + p)];
  }

  // Heat conduction, whatever the phases present.
  if (neq > nc && !reservoir.thermalConductivity.empty()) {
    m_conduction = 0.0;
    for (std::int32_t k = 0; k < geometricEntries(c); ++k)
      m_conduction += c.geomCoefficients[at(k)] * reservoir.cell(c.cells[at(k)])[at(l.TEMP)];
    const std::int32_t conducting = m_conduction.value() > 0.0 ? b : a;
    flux[at(nc)] += m_conduction * (dt * reservoir.thermalConductivity[at(conducting)]);
  }

  if (reservoir.trustRegion != nullptr && std::abs(G.value()) > 1e-12)
    reservoir.trustRegion->processConnection(reservoir.properties, c.cells, m_gravityRecord, upstreamSum);
}

}  // namespace kova
