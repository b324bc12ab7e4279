/*
 * Evaluates gas-oil cells with the Peng-Robinson equation: it finds which phases are present,
 * splits the mixture between them and fills in densities and saturations. The flash runs on plain
 * values first, and derivatives are added to the cell row once the phase state is settled.
 * K-values and a reference pressure in CellFlashState carry over between calls and decide whether
 * the next flash starts from old or Wilson K-values. The flash, the phase models and the
 * conditions setters share m_eosData, so pressure and temperature must be set there before
 * densities are computed. Flash results pass through member buffers that the next flash reuses.
 */
#include "fluids/GammaFlashFluidModel.hpp"

#include <cmath>
#include <string>

#include "common/Fatal.hpp"
#include "fluids/CellFlashState.hpp"
#include "fluids/CompositionalPhaseModel.hpp"
#include "fluids/Saturations.hpp"
#include "fluids/flash/EosFlash.hpp"
#include "input/FluidData.hpp"

namespace kova {

namespace {

// n must not be negative: the cast would wrap it to a huge size.
std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(n); }

// The deck's component data over the component library, always evaluated
// as Peng-Robinson.
EosData buildPengRobinsonData(const FluidData& fluid, std::int32_t nc) {
  EosData eos(nc);
  eos.loadComponentLibrary(fluid.compNames);
  eos.update(fluid.eos);
  // Set after the update, so that a type taken from the deck cannot survive, and before
  // setEosConstants, so that it runs with the final type.
  eos.type = EosData::kPR;
  eos.setEosConstants();
  return eos;
}

}  // namespace

// The base is constructed first, so m_numEosComponents is ready when the EOS data is built from
// it.
GammaFlashFluidModel::GammaFlashFluidModel(const FluidModelInputs& inputs)
    : FluidModel(inputs), m_eosData(buildPengRobinsonData(inputs.fluid, m_numEosComponents)) {
  m_modelKind = kGammaFlash;
  // Must precede setup(), which copies the window into the flash settings.
  m_kReuseWindow = inputs.fluid.kReuseWindow;
  setup();
}

GammaFlashFluidModel::GammaFlashFluidModel(const GammaFlashFluidModel& source, std::int32_t)
    : FluidModel(source, 0), m_eosData(source.m_eosData), m_kReuseWindow(source.m_kReuseWindow) {
  // Builds a flash and phase models bound to this object's m_eosData; those of the source refer to
  // the source's data. It also zeroes the four model maps, so they are copied afterwards.
  setup();
  m_densityModel = source.m_densityModel;
  m_viscosityModel = source.m_viscosityModel;
  m_fugacityModel = source.m_fugacityModel;
  m_enthalpyModel = source.m_enthalpyModel;
}

GammaFlashFluidModel::~GammaFlashFluidModel() {
  // The flash and the phase models refer to this model's EOS data, which goes
  // before the base's members.
  m_flash.reset();
  m_phaseModels.clear();
}

void GammaFlashFluidModel::setup() {
  const std::int32_t nc = m_numEosComponents;
  const std::int32_t np = m_numPhases;
  if (np != 2 || m_inputs.waterPhase >= 0 || m_numComponents != nc)
    fatal("The gamma-flash fluid model needs two phases (gas and oil) and " + std::to_string(nc) +
              " equation-of-state components; the run has " + std::to_string(np) + " phases and " +
              std::to_string(m_numComponents) + " components. Exit...\n",
          1);
  // The tie-line unknowns are the nc liquid and nc vapour mole fractions. With nc = 5 that makes
  // 10 unknowns, a matrix of 100 entries and two phase Jacobians of 25 each.
  m_newtonStep.assign(sz(2 * nc), 0.0);
  m_fugacities.assign(sz(2 * nc), 0.0);
  m_phaseJacobian.assign(sz(2 * nc * nc), 0.0);
  m_newtonMatrix.assign(sz(4 * nc * nc), 0.0);
  m_newtonRhs.assign(sz(2 * nc), 0.0);
  for (std::vector<double>* v : {&m_tieX, &m_tieY, &m_lnPhi, &m_psi, &m_slopeA}) v->assign(sz(nc), 0.0);
  m_phaseModels.clear();
  for (std::int32_t j = 0; j < np; ++j) {
    auto model = std::make_unique<CompositionalPhaseModel>(m_eosData, m_inputs.gasPhase);
    model->setReferenceTemperature(m_referenceTemperature);
    m_phaseModels.push_back(std::move(model));
  }
  m_cellWork.assign(sz(m_layout.propertyCount), tanglo::ADScalar(0.0));
  const FluidData& fluid = m_inputs.fluid;
  EosFlashSettings settings;
  settings.phases = FlashPhaseLayout{m_inputs.gasPhase, m_inputs.oilPhase, np};
  settings.stability.ssiTolerance = fluid.eosSsiTolerance;
  settings.stability.eosTolerance = fluid.eosTolerance;
  settings.stability.eosMaxIterations = fluid.eosMaxIterations;
  settings.stability.minTPD = fluid.eosMinTpd;
  settings.stability.kReuseWindow = m_kReuseWindow;
  // Every property of both phases comes from the first phase model.
  m_densityModel.assign(sz(np), 0);
  m_viscosityModel.assign(sz(np), 0);
  m_fugacityModel.assign(sz(np), 0);
  m_enthalpyModel.assign(sz(np), 0);
  // The flash is given this and the address of m_eosData, so it belongs to this one object and
  // cannot be shared with a copy.
  m_flash = std::make_unique<EosFlash>(nc, np, this, np + 1, &m_eosData, m_inputs.statistics, settings);
  m_flashFractions.assign(sz(np), 0.0);
  // Stored phase by phase, component i of phase j at j * nc + i: with nc = 5, component 2 of the
  // oil is entry 7.
  m_flashCompositions.assign(sz(np * nc), 0.0);
  m_allPhases.resize(sz(np));
  for (std::int32_t j = 0; j < np; ++j) m_allPhases[sz(j)] = j;
}

// The cast holds because setup() puts nothing but CompositionalPhaseModel objects into
// m_phaseModels.
CompositionalPhaseModel& GammaFlashFluidModel::eosModel() {
  return static_cast<CompositionalPhaseModel&>(*m_phaseModels.front());
}

bool GammaFlashFluidModel::setEosConditions(double p, double T) { return m_eosData.setConditions(p, T); }

bool GammaFlashFluidModel::setEosConditionsAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T) {
  return m_eosData.setConditionsAD(p, T);
}

void GammaFlashFluidModel::wilsonKValues(double p, double T, std::span<double> kValues) const {
  for (std::int32_t i = 0; i < m_numEosComponents; ++i) {
    const std::size_t k = sz(i);
    // At T equal to tc the exponential is 1 and K is pc / p, so pc = 46 and p = 23 give 2. Both p
    // and T must be nonzero.
    kValues[k] = (m_eosData.pc[k] / p) * std::exp(5.37 * (1.0 + m_eosData.acentric[k]) * (1.0 - m_eosData.tc[k] / T));
  }
}

void GammaFlashFluidModel::updateKValues(double p, double T, double& referencePressure, std::span<double> kValues,
                                         std::int32_t) {
  // With a window of 50 and a reference of 200, p = 245 keeps the K-values and p = 251 replaces
  // them. A difference equal to the window still keeps them. The reference itself is not moved
  // here, so that is left to the caller.
  if (std::abs(p - referencePressure) > m_kReuseWindow) wilsonKValues(p, T, kValues);
}

std::int32_t GammaFlashFluidModel::flashAD(CellRow cell, CellFlashState& state, std::int32_t& status,
                                           double& iterations, std::int32_t mode) {
  const FluidData& fluid = m_inputs.fluid;
  // The address of the first ZC entry stands for the whole composition, so the nc entries must be
  // contiguous in the row. Read the fraction and composition buffers before another flash
  // overwrites them.
  return m_flash->flashAD(cell[at(m_layout.PRES, 0)].value(), cell[at(m_layout.TEMP, 0)].value(),
                          &cell[at(m_layout.ZC, 0)], fluid.eosSsiTolerance, fluid.eosTolerance, m_flashFractions,
                          m_flashCompositions, status, state.m_refPressure, state.m_kValues.data(), iterations, mode);
}

std::int32_t GammaFlashFluidModel::label(CellRow cell) const {
  return m_flash->isLiquidAD(cell[at(m_layout.PRES, 0)].value(), cell[at(m_layout.TEMP, 0)].value(),
                             &cell[at(m_layout.ZC, 0)]);
}

bool GammaFlashFluidModel::splitPhases(CellRow cell, CellFlashState& state, std::int32_t, double& iterations) {
  // A local status of 2 asks for a split without touching the caller's status.
  std::int32_t local = 2;
  // Any nonzero result returns before the row is written, so its old XCP and NU remain.
  if (flashAD(cell, state, local, iterations, 1) != 0) return false;
  const std::int32_t nc = m_numEosComponents;
  for (std::int32_t j = 0; j < m_numPhases; ++j) {
    for (std::int32_t i = 0; i < nc; ++i) cell[xcp(j, i)].setValue(m_flashCompositions[sz(j * nc + i)]);
    cell[at(m_layout.NU, j)].setValue(m_flashFractions[sz(j)]);
  }
  return true;
}

std::int32_t GammaFlashFluidModel::computePhaseState(CellRow cell, CellFlashState& state, std::int32_t,
                                                     std::int32_t& status, double& iterations) {
  const double p = cell[at(m_layout.PRES, 0)].value();
  const double T = cell[at(m_layout.TEMP, 0)].value();
  const std::int32_t nc = m_numEosComponents;
  // Has to come before the flash, which starts from these K-values.
  updateKValues(p, T, state.m_refPressure, state.m_kValues, 0);
  std::int32_t local = 2;
  const std::int32_t r = flashAD(cell, state, local, iterations, 1);
  // Sums squared differences between the gas and oil compositions. Two components that each differ
  // by 0.0002 give 8e-8, below kTrivialSplit, so that split is trivial.
  double distance = 0.0;
  for (std::int32_t i = 0; i < nc; ++i) {
    const double d = m_flashCompositions[sz(i)] - m_flashCompositions[sz(nc + i)];
    distance += d * d;
  }
  // A NaN distance counts as trivial.
  if (r >= 0 && distance >= kTrivialSplit) {
    for (std::int32_t j = 0; j < m_numPhases; ++j)
      for (std::int32_t i = 0; i < nc; ++i) cell[xcp(j, i)] = m_flashCompositions[sz(j * nc + i)];
    // Centres the reuse window on the pressure of this accepted split.
    state.m_refPressure = p;
    cell[at(m_layout.NU, 0)] = m_flashFractions[0];
    // Taken from the gas fraction rather than from the flash's second value, so that the two add
    // up to 1.
    cell[at(m_layout.NU, 1)] = 1.0 - m_flashFractions[0];
    status = statusOfFractions(cell);
    return 0;
  }
  if (status != 3) status = label(cell);
  // Puts every positive pressure outside the window: with a window of 50 and p = 1 the difference
  // is 51, so updateKValues goes back to Wilson values.
  state.m_refPressure = -m_kReuseWindow;
  // A trivial split can come with r of 0 or more; returning -1 then keeps the result nonzero,
  // which callers read as single-phase.
  return r < 0 ? r : -1;
}

void GammaFlashFluidModel::determinePhaseStatus(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                                                std::int32_t& status) {
  // Clears an incoming 3, which would otherwise keep computePhaseState from labelling the cell.
  status = 0;
  // Done whatever the reference pressure is, so K-values left from an earlier state do not
  // influence this one.
  wilsonKValues(cell[at(m_layout.PRES, 0)].value(), cell[at(m_layout.TEMP, 0)].value(), state.m_kValues);
  double iterations = 0.0;
  if (computePhaseState(cell, state, cellIndex, status, iterations) != 0) {
    // Labelled single-phase: the label stands, and the fractions follow it
    // (the row's fractions are not this state's).
    if (status == 0 || status == 1) {
      cell[at(m_layout.NU, status)] = 1.0;
      cell[at(m_layout.NU, 1 - status)] = 0.0;
    }
    return;
  }
  if (status <= 2) status = statusOfFractions(cell);
}

// Gas is tested first, so a row with both fractions below the limit gives 1. A NaN fraction fails
// both tests and gives 2.
std::int32_t GammaFlashFluidModel::statusOfFractions(CellRow cell) const {
  if (cell[at(m_layout.NU, 0)].value() < kAbsentFraction) return 1;
  if (cell[at(m_layout.NU, 1)].value() < kAbsentFraction) return 0;
  return 2;
}

void GammaFlashFluidModel::computeCellProperties(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                                                 std::int32_t& status) {
  // The flash works on this derivative-free copy, while the cell keeps its own derivatives for the
  // steps after the flash.
  for (std::size_t i = 0; i < m_cellWork.size(); ++i) {
    m_cellWork[i].makeConstant();
    m_cellWork[i].setValue(cell[i].value());
  }
  CellRow work(m_cellWork);
  const double p = work[at(m_layout.PRES, 0)].value();
  const double T = work[at(m_layout.TEMP, 0)].value();
  // Kept because the stability test below may overwrite status, and the fallback after a failed
  // split needs the value the cell came in with.
  const std::int32_t incoming = status;
  if (status < 2) {
    updateKValues(p, T, state.m_refPressure, state.m_kValues, cellIndex);
    double iterations = 0.0;
    // The test may raise status to 2, in which case the next block goes on to split the cell in
    // the same call.
    flashAD(work, state, status, iterations, 0);
  }
  if (status == 2) {
    // A state without K-values (a new cell's zeros) gets Wilson values: the
    // reuse window alone would keep the zeros near the start pressure.
    const double k0 = state.m_kValues.empty() ? 0.0 : state.m_kValues.front();
    // Written as a negation so that a NaN is replaced too. The first K-value stands for the whole
    // set.
    if (!(k0 >= 1e-12)) wilsonKValues(p, T, state.m_kValues);
    double iterations = 0.0;
    if (splitPhases(work, state, cellIndex, iterations)) {
      status = statusOfFractions(work);
    } else {
      // After a failed split, a cell that came in as gas stays gas; any other is labelled from its
      // p, T and z.
      status = incoming == 0 ? 0 : label(work);
    }
  }
  // A flash that labels nothing leaves the cell as the mixture's label.
  if (status < 0) status = label(work);
  // Last resort when the label is negative as well: the cell is treated as oil.
  if (status < 0) status = 1;
  // Copies values alone, so derivatives already in the cell, such as those of p, T and z, survive.
  for (std::size_t i = 0; i < m_cellWork.size(); ++i) cell[i].setValue(m_cellWork[i].value());

  const std::int32_t nc = m_numEosComponents;
  if (status == 0 || status == 1) {
    const std::int32_t s = status;
    const std::int32_t o = 1 - s;
    cell[at(m_layout.DENSITY, o)] = 1.0;
    cell[at(m_layout.MASS_DENSITY, o)] = 0.0;
    cell[at(m_layout.NU, o)] = 0.0;
    cell[at(m_layout.NU, s)] = 1.0;
    cell[at(m_layout.SAT, o)] = 0.0;
    cell[at(m_layout.SAT, s)] = 1.0;
    // Assigns the full AD scalars, so the phase composition takes over the derivatives of z along
    // with its values.
    for (std::int32_t c = 0; c < nc; ++c) cell[xcp(s, c)] = cell[at(m_layout.ZC, c)];
    // The conditions need the cell's own p and T, not the work row's constants, or the densities
    // would lose their dependence on them.
    setEosConditionsAD(cell[at(m_layout.PRES, 0)], cell[at(m_layout.TEMP, 0)]);
    computeDensitiesAD(cell, s);
    return;
  }
  // Starts from the converged XCP and NU values just copied back; for a status above 2 these are
  // the ones the caller supplied. It must precede the densities, which depend on the compositions
  // and their derivatives.
  computePhaseSplitAD(cell, m_allPhases);
  setEosConditionsAD(cell[at(m_layout.PRES, 0)], cell[at(m_layout.TEMP, 0)]);
  for (const std::int32_t j : m_allPhases) computeDensitiesAD(cell, j);
  const auto np = sz(m_numPhases);
  // Comes last because it reads the fractions from the split and the densities of both phases.
  computeSaturations<tanglo::ADScalar>(block(cell, m_layout.NU, m_numPhases).first(np),
                                       block(cell, m_layout.DENSITY, m_numPhases).first(np),
                                       block(cell, m_layout.SAT, m_numPhases), m_allPhases);
}

}  // namespace kova
