#include "fluids/FluidModel.hpp"

#include "common/Logger.hpp"
#include "fluids/PhaseFlash.hpp"
#include "fluids/RockFluidModel.hpp"
#include "input/FluidData.hpp"
#include "input/GridData.hpp"

namespace kova {

FluidModel::FluidModel(const FluidModelInputs& inputs)
    : m_inputs(inputs),
      m_layout(inputs.layout),
      m_rockFluid(std::make_unique<RockFluidModel>(inputs.fluid, inputs.grid, inputs.geometry,
                                                   PhaseIndexSet{inputs.gasPhase, inputs.oilPhase, inputs.waterPhase})),
      m_numEosComponents(inputs.fluid.nc - (inputs.fluid.water_flag ? 1 : 0)),
      m_numPhases(inputs.layout.numPhases),
      m_numComponents(inputs.layout.numComponents),
      m_waterFlag(inputs.fluid.water_flag),
      m_gravity(inputs.fluid.grav),
      m_pressureSC(inputs.fluid.pres_sc),
      m_temperatureSC(inputs.fluid.temp_sc),
      m_referenceTemperature(inputs.fluid.temr),
      m_jFunctionOn(inputs.fluid.jfuncGiven) {}

FluidModel::FluidModel(const FluidModel& source, int)
    : m_inputs(source.m_inputs),
      m_layout(source.m_layout),
      m_rockFluid(std::make_unique<RockFluidModel>(*source.m_rockFluid)),
      m_modelKind(source.m_modelKind),
      m_numEosComponents(source.m_numEosComponents),
      m_numPhases(source.m_numPhases),
      m_numComponents(source.m_numComponents),
      m_waterFlag(source.m_waterFlag),
      m_gravity(source.m_gravity),
      m_pressureSC(source.m_pressureSC),
      m_temperatureSC(source.m_temperatureSC),
      m_referenceTemperature(source.m_referenceTemperature),
      m_jFunctionOn(source.m_jFunctionOn),
      m_densityModel(source.m_densityModel),
      m_viscosityModel(source.m_viscosityModel),
      m_fugacityModel(source.m_fugacityModel),
      m_enthalpyModel(source.m_enthalpyModel) {}

FluidModel::~FluidModel() = default;

std::span<const std::int32_t> FluidModel::phasesOf(std::int32_t status) const {
  const auto& lists = m_inputs.phaseStatus.phasesOfStatus;
  if (status < 0 || static_cast<std::size_t>(status) >= lists.size()) return {};
  return lists[static_cast<std::size_t>(status)];
}

void FluidModel::loadInitialState(CellRow cell, std::int32_t cellIndex, std::int32_t&) {
  const GridData& grid = m_inputs.grid;
  const auto c = static_cast<std::size_t>(cellIndex);
  cell[at(m_layout.PRES, 0)] = grid.pressure[c];
  cell[at(m_layout.TEMP, 0)] = grid.temperature[c];
  const auto cells = static_cast<std::size_t>(grid.nb);
  for (std::int32_t k = 0; k < m_numComponents; ++k)
    cell[at(m_layout.ZC, k)] = grid.zi[static_cast<std::size_t>(k) * cells + c];
}

std::int32_t FluidModel::computeFugacitiesAD(std::span<const tanglo::ADScalar>, const tanglo::ADScalar&,
                                             const tanglo::ADScalar&, std::int32_t, std::span<tanglo::ADScalar>) {
  return -1;
}

void FluidModel::computeJFunctionCoefficients(CellRow cell, std::int32_t cellIndex) const {
  m_rockFluid->computeJFunctionCoefficients(cell, m_layout, cellIndex);
}

void FluidModel::computeRelativePermeabilities(std::span<const tanglo::ADScalar> saturations,
                                               std::span<tanglo::ADScalar> kr) const {
  m_rockFluid->computeRelativePermeabilitiesAD(saturations, kr);
}

void FluidModel::computeRelativePermeabilitiesScalar(std::span<const double> saturations,
                                                     std::span<double> kr) const {
  m_rockFluid->computeRelativePermeabilities(saturations, kr);
}

template <bool frozen>
void FluidModel::mobilities(CellRow cell, std::span<const std::int32_t> phases, tanglo::ADScalar* mixtureViscosity) {
  const auto np = static_cast<std::size_t>(m_numPhases);
  const std::span<const tanglo::ADScalar> sat = block(cell, m_layout.SAT, m_numPhases).first(np);
  m_rockFluid->computeRelativePermeabilitiesAD(sat, block(cell, m_layout.MOBILITY, m_numPhases));
  for (const std::int32_t j : phases) {
    tanglo::ADScalar& mobility = cell[at(m_layout.MOBILITY, j)];
    tanglo::ADScalar& viscosity = cell[at(m_layout.VISCOSITY, j)];
    if constexpr (frozen) {
      const double mu = computeCellViscosity(cell, j);
      mobility /= mu;
      viscosity = mu;
    } else {
      computeViscosityAD(cell, j, m_viscosity);
      mobility = mobility / m_viscosity;
      viscosity = m_viscosity;
      if (mixtureViscosity) *mixtureViscosity += cell[at(m_layout.SAT, j)] * m_viscosity;
    }
  }
  m_rockFluid->computeCapillaryPressures(sat, block(cell, m_layout.PC, m_numPhases));
  if (m_jFunctionOn)
    for (std::int32_t j = 0; j < m_numPhases; ++j) cell[at(m_layout.PC, j)] *= cell[at(m_layout.PC_COEF, j)].value();
}

void FluidModel::computeMobilities(CellRow cell, std::span<const std::int32_t> phases) {
  mobilities<false>(cell, phases, nullptr);
}

void FluidModel::computeMobilitiesAndMixtureViscosity(CellRow cell, std::span<const std::int32_t> phases,
                                                      tanglo::ADScalar& mixtureViscosity) {
  mixtureViscosity = 0.0;
  mobilities<false>(cell, phases, &mixtureViscosity);
}

void FluidModel::computeMobilitiesFrozenViscosity(CellRow cell, std::span<const std::int32_t> phases) {
  mobilities<true>(cell, phases, nullptr);
}

void FluidModel::determinePhaseStatus(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                                      std::int32_t& status) {
  // Every phase starts with the overall composition.
  for (std::int32_t j = 0; j < m_numPhases; ++j)
    for (std::int32_t c = 0; c < m_numComponents; ++c) cell[xcp(j, c)] = cell[at(m_layout.ZC, c)];
  const double p = cell[at(m_layout.PRES, 0)].value();
  const double T = cell[at(m_layout.TEMP, 0)].value();
  updateKValues(p, T, state, 0);
  status = -999;
  double scratch = 0.0;
  computePhaseState(cell, state, cellIndex, status, scratch);
  if (phasesOf(status).size() < 2) return;
  if (splitPhases(cell, state, cellIndex, scratch)) {
    status = computePhaseStatus(block(cell, m_layout.NU, m_numPhases));
  } else if (m_flash) {
    // The flash labels the mixture single-phase.
    status = m_flash->isLiquidAD(p, T, &cell[at(m_layout.ZC, 0)]);
  } else {
    // Nothing to label with (the black-oil model has no flash): the status of
    // the phase state stands.
    Logger::instance().channel(2) << "Phase split failed in cell " << cellIndex << "; status " << status
                                  << " of the phase state kept\n";
  }
}

}  // namespace kova
