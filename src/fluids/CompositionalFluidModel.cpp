#include "fluids/CompositionalFluidModel.hpp"

#include <cmath>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "fluids/CellFlashState.hpp"
#include "fluids/ClampValues.hpp"
#include "fluids/CompositionalPhaseModel.hpp"
#include "fluids/KValuePhaseModel.hpp"
#include "fluids/Saturations.hpp"
#include "fluids/csat/TwoPhaseCSAT.hpp"
#include "fluids/flash/EosFlash.hpp"
#include "fluids/flash/KValueFlash.hpp"
#include "input/FluidData.hpp"

namespace kova {

namespace {

std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(n); }

bool holdsKValues(const CellFlashState& state) {
  for (const double k : state.m_kValues)
    if (!(k > 0.0) || !std::isfinite(k)) return false;
  return !state.m_kValues.empty();
}

[[noreturn]] void notInThisBuild(const std::string& what) {
  fatal("Unsupported compositional fluid: " + what + ": not available in this build\n", 1);
}

}  // namespace

CompositionalFluidModel::CompositionalFluidModel(const FluidModelInputs& inputs)
    : FluidModel(inputs), m_eosData(buildEosData(inputs.fluid, m_numEosComponents)) {
  m_modelKind = kCompositional;
  // The by-pass belongs to CVFLASH and RVFLASH.
  m_bypassOn = inputs.fluid.bypass && (inputs.fluidCode == 4 || inputs.fluidCode == 5);
  setup();
  if (inputs.fluid.isCSAT) {
    CsatSettings settings = inputs.fluid.csat;
    settings.np = m_numPhases;
    settings.nc = m_numEosComponents;
    const FluidData& fluid = inputs.fluid;
    // The tables flash on an equation of state of their own, so that building
    // them leaves the model's coefficients and roots alone (with K-value
    // tables they use the model's K-value fugacities).
    if (!m_kValueTables) {
      m_csatEos = std::make_unique<EosData>(m_eosData);
      m_csatPhaseModel = std::make_unique<CompositionalPhaseModel>(*m_csatEos, m_inputs.gasPhase);
      m_csatFugacities = std::make_unique<CubicEosFugacities>(*m_csatEos, *m_csatPhaseModel);
    }
    m_csat = std::make_unique<TwoPhaseCSAT>(
        settings,
        CsatRunContext{inputs.statistics, fluid.eosSsiTolerance, fluid.eosTolerance, inputs.gasPhase, inputs.oilPhase,
                       inputs.waterPhase, inputs.fluidCode},
        this, m_csatFugacities.get(), m_csatEos.get());
    m_csatFractions.assign(sz(m_numPhases), 0.0);
    m_csatCompositions.assign(sz(m_numPhases * m_numEosComponents), tanglo::ADScalar(0.0));
  }
}

CompositionalFluidModel::CompositionalFluidModel(const CompositionalFluidModel& source, int)
    : FluidModel(source, 0), m_eosData(source.m_eosData) {
  m_bypassOn = false;
  setup();
  m_densityModel = source.m_densityModel;
  m_viscosityModel = source.m_viscosityModel;
  m_fugacityModel = source.m_fugacityModel;
  m_enthalpyModel = source.m_enthalpyModel;
  m_correlationModel = source.m_correlationModel;
  m_kReuseWindow = source.m_kReuseWindow;
}

CompositionalFluidModel::~CompositionalFluidModel() = default;

void CompositionalFluidModel::setup() {
  const FluidData& fluid = m_inputs.fluid;
  const std::int32_t code = m_inputs.fluidCode;
  m_kReuseWindow = fluid.kReuseWindow;
  m_cellValues.assign(sz(m_layout.propertyCount), tanglo::ADScalar(0.0));
  // KVALUE (code 3) comes here for runs of fewer than three phases; it
  // needs the K-value tables.
  if (code != 0 && code != 3 && code != 4 && code != 5 && code != 8) {
    Logger::instance().channel(0) << "Unsupported fluid model " << code << "\n";
    fatalExit(1);
  }
  if (code == 3 && !fluid.kvTabLimGiven) fatal("KVALUE flash was chosen but K-Values tables were not provided\n", 1);
  if (m_inputs.waterPhase >= 0) notInThisBuild("a water phase (its K-value model)");
  const std::int32_t np = m_numPhases;
  m_eosModelIndex = np + 1;
  m_kValueModelIndex = np + 2;
  m_phaseModels.clear();
  m_phaseModels.resize(sz(np + 3));
  // Ends the run for an EOS type the cubic does not evaluate.
  auto eos = std::make_unique<CompositionalPhaseModel>(m_eosData, m_inputs.gasPhase);
  eos->setReferenceTemperature(m_referenceTemperature);
  m_phaseModels[sz(m_eosModelIndex)] = std::move(eos);
  m_phaseModels[sz(m_kValueModelIndex)] = std::make_unique<KValuePhaseModel>(
      m_eosData, fluid, np, PhaseIndexSet{m_inputs.gasPhase, m_inputs.oilPhase, m_inputs.waterPhase});
  m_fugacityModel.assign(sz(np), m_eosModelIndex);
  m_kValueTables = fluid.kvTabLimGiven;
  if (m_kValueTables) {
    // Phase equilibrium from the tables: y = K x through the K-value model's
    // fugacities.
    m_fugacityModel.assign(sz(np), m_kValueModelIndex);
    m_flash = std::make_unique<KValueFlash>(m_numEosComponents, np, this, m_inputs.statistics,
                                            KValueFlashPhases{m_inputs.gasPhase, m_inputs.oilPhase, -1});
    selectPropertyModels();
    m_phaseFractions.assign(sz(np), 0.0);
    m_phaseCompositions.assign(sz(np * m_numComponents), 0.0);
    return;
  }
  EosFlashSettings settings;
  settings.phases = FlashPhaseLayout{m_inputs.gasPhase, m_inputs.oilPhase, np};
  settings.stability.ssiTolerance = fluid.eosSsiTolerance;
  settings.stability.eosTolerance = fluid.eosTolerance;
  settings.stability.eosMaxIterations = fluid.eosMaxIterations;
  settings.stability.minTPD = fluid.eosMinTpd;
  settings.stability.kReuseWindow = fluid.kReuseWindow;
  m_flash = std::make_unique<EosFlash>(m_numEosComponents, np, this, m_eosModelIndex, &m_eosData, m_inputs.statistics,
                                       settings);
  selectPropertyModels();
  m_phaseFractions.assign(sz(np), 0.0);
  m_phaseCompositions.assign(sz(np * m_numComponents), 0.0);
}

void CompositionalFluidModel::selectPropertyModels() {
  const FluidData& fluid = m_inputs.fluid;
  const std::int32_t np = m_numPhases;
  m_densityModel.assign(sz(np), m_eosModelIndex);
  m_viscosityModel.assign(sz(np), m_eosModelIndex);
  m_enthalpyModel.assign(sz(np), m_eosModelIndex);
  if (propertyMethod(m_inputs.gasPhase, 0) < 0) {
    Logger::instance().channel(2) << "Default properties selection\n";
    return;
  }
  if (fluid.pvtGiven[FluidData::kPvtGasSlot] && fluid.pvtGiven[FluidData::kPvtOilSlot])
    notInThisBuild("PVT-table phase properties");
  std::vector<std::int32_t>* maps[] = {&m_densityModel, &m_viscosityModel, &m_enthalpyModel};
  for (const std::int32_t phase : {m_inputs.gasPhase, m_inputs.oilPhase}) {
    if (phase < 0) continue;
    for (std::int32_t kind = 0; kind < 3; ++kind) {
      const std::int32_t method = propertyMethod(phase, kind);
      if (method < 0) continue;
      // Code 1: the K-value model's correlations; 0 and 2: the equation of state.
      (*maps[kind])[sz(phase)] = method == 1 ? m_kValueModelIndex : m_eosModelIndex;
    }
  }
}

EosFlash& CompositionalFluidModel::eosFlash() { return static_cast<EosFlash&>(*m_flash); }

CompositionalPhaseModel& CompositionalFluidModel::eosModel() {
  return static_cast<CompositionalPhaseModel&>(*m_phaseModels[sz(m_eosModelIndex)]);
}

bool CompositionalFluidModel::setEosConditions(double p, double T) { return m_eosData.setConditions(p, T); }

bool CompositionalFluidModel::setEosConditionsAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T) {
  return m_eosData.setConditionsAD(p, T);
}

void CompositionalFluidModel::updateKValues(double p, double T, double&, std::span<double> kValues, std::int32_t) {
  referenceKValues(p, T, kValues);
}

void CompositionalFluidModel::referenceKValues(double p, double T, std::span<double> kValues) {
  model(m_fugacityModel, m_inputs.gasPhase).computeKValues(p, T, kValues);
}

void CompositionalFluidModel::updateKValuesAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T) {
  model(m_fugacityModel, m_inputs.gasPhase).computeKValuesAD(p, T, m_inputs.gasPhase);
}

std::int32_t CompositionalFluidModel::flashAD(CellRow cell, CellFlashState& state, std::int32_t& status,
                                              double& iterations, std::int32_t mode) {
  const FluidData& fluid = m_inputs.fluid;
  return m_flash->flashAD(cell[at(m_layout.PRES, 0)].value(), cell[at(m_layout.TEMP, 0)].value(),
                          &cell[at(m_layout.ZC, 0)], fluid.eosSsiTolerance, fluid.eosTolerance, m_phaseFractions,
                          m_phaseCompositions, status, state.m_refPressure, state.m_kValues.data(), iterations, mode);
}

std::int32_t CompositionalFluidModel::computePhaseState(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                                                        std::int32_t& status, double& iterations) {
  const double p = cell[at(m_layout.PRES, 0)].value();
  const double T = cell[at(m_layout.TEMP, 0)].value();
  for (std::int32_t j = 0; j < m_numPhases; ++j) {
    m_phaseFractions[sz(j)] = cell[at(m_layout.NU, j)].value();
    for (std::int32_t c = 0; c < m_numComponents; ++c)
      m_phaseCompositions[sz(j * m_numComponents + c)] = cell[xcp(j, c)].value();
  }
  iterations = 0.0;
  std::int32_t next = status;
  // The K-values of the last flash stay in use unless the pressure rose by
  // the window since (any fall keeps them). A state that never held K-values
  // (a new cell's zeros) has none to reuse.
  if (!m_kValueTables && m_kReuseWindow > p - state.m_refPressure && holdsKValues(state))
    ++m_inputs.statistics.usingPreviousK;
  else
    updateKValues(p, T, state.m_refPressure, state.m_kValues, 0);
  if (m_csat && lookupCsat(cell, state, status, next)) {
    // Answered from the tie-line tables: no stability test.
  } else if (!(m_bypassOn && canBypassStability(cell, state))) {
    const std::int32_t r = flashAD(cell, state, next, iterations, 0);
    if (r < 0) {
      Logger::instance().channel(2) << "Stability test failed in cell " << cellIndex << " (" << r << ")\n";
      status = -1;
      setEosConditions(p, T);
      return r;
    }
    if (m_bypassOn && m_flash->bypassMeasure(cell, state) >= 0.0) storeBypassReference(cell, state);
  }
  const std::span<const std::int32_t> phases = phasesOf(next);
  if (phases.size() == 1) {
    std::fill(m_phaseFractions.begin(), m_phaseFractions.end(), 0.0);
    m_phaseFractions[sz(phases.front())] = 1.0;
    // A lone phase holds the overall composition (also when it takes over
    // from the other phase: its row may hold another state's values).
    for (std::int32_t c = 0; c < m_numComponents; ++c)
      cell[xcp(phases.front(), c)].setValue(cell[at(m_layout.ZC, c)].value());
  }
  for (std::int32_t j = 0; j < m_numPhases; ++j) cell[at(m_layout.NU, j)].setValue(m_phaseFractions[sz(j)]);
  // The flash may have left the coefficients elsewhere (or never set them):
  // the caller reads densities of this cell next.
  setEosConditions(p, T);
  status = next;
  return next;
}

bool CompositionalFluidModel::lookupCsat(CellRow cell, CellFlashState& state, std::int32_t previous,
                                         std::int32_t& status) {
  const std::int32_t nc = m_numEosComponents;
  std::int32_t found = -1;
  const tanglo::ADScalar& p = cell[at(m_layout.PRES, 0)];
  const tanglo::ADScalar& T = cell[at(m_layout.TEMP, 0)];
  if (!m_csat->CSATInterpolation(p, T, std::span<const tanglo::ADScalar>(&cell[at(m_layout.ZC, 0)], sz(nc)), found))
    return false;
  const std::span<const std::int32_t> phases = phasesOf(found);
  if (phases.size() == 1) {
    // A lone phase only when the cell had it before: a phase that just
    // appeared or vanished goes through the stability test.
    if (found != previous) return false;
    status = found;
    ++m_inputs.statistics.csatComputedPhaseStatuses;
    return true;
  }
  if (phases.size() != 2) return false;
  m_csat->getPhaseSplitValues(p, T, m_csatCompositions, m_csatFractions);
  const std::int32_t gas = m_inputs.gasPhase, oil = m_inputs.oilPhase;
  if (state.m_kValues.size() < sz(nc)) return false;
  // The split of the cell itself, started from the tabulated tie-line, must
  // confirm two phases; otherwise the stability test decides (the table's
  // tie-line belongs to a nearby composition).
  m_csatSavedK.assign(state.m_kValues.begin(), state.m_kValues.begin() + nc);
  for (std::int32_t c = 0; c < nc; ++c) {
    const double x = m_csatCompositions[sz(oil * nc + c)].value();
    const double y = m_csatCompositions[sz(gas * nc + c)].value();
    if (x > 0.0 && y > 0.0) state.m_kValues[sz(c)] = y / x;
  }
  m_csatSavedFractions = m_phaseFractions;
  m_csatSavedCompositions = m_phaseCompositions;
  // The tabulation's own flash: the model's flash and its solver see the
  // same sequence of calls as without tables.
  std::int32_t local = 2;
  double iterations = 0.0, referencePressure = 0.0;
  const FluidData& fluid = m_inputs.fluid;
  auto& tables = static_cast<TwoPhaseCSAT&>(*m_csat);
  const bool split = tables.eosFlash().flashAD(p.value(), T.value(), &cell[at(m_layout.ZC, 0)], fluid.eosSsiTolerance,
                                               fluid.eosTolerance, m_phaseFractions, m_phaseCompositions, local,
                                               referencePressure, state.m_kValues.data(), iterations, 1) == 0;
  std::copy(m_phaseFractions.begin(), m_phaseFractions.end(), m_csatFractions.begin());
  if (!split || computePhaseStatus(std::span<double>(m_csatFractions)) != found) {
    // Everything as it was for the stability test.
    std::copy(m_csatSavedK.begin(), m_csatSavedK.end(), state.m_kValues.begin());
    m_phaseFractions = m_csatSavedFractions;
    m_phaseCompositions = m_csatSavedCompositions;
    return false;
  }
  // As after a stability test: the status and the K-values the split starts
  // from are the answer; the fractions of the cell stay as they were.
  m_phaseFractions = m_csatSavedFractions;
  m_phaseCompositions = m_csatSavedCompositions;
  status = found;
  ++m_inputs.statistics.csatComputedPhaseStatuses;
  return true;
}

void CompositionalFluidModel::loadInitialState(CellRow cell, std::int32_t cellIndex, std::int32_t& status) {
  FluidModel::loadInitialState(cell, cellIndex, status);
  // No status yet: the stability test labels a lone phase by the mixture,
  // where an incoming gas status would be kept.
  status = -1;
}

bool CompositionalFluidModel::splitPhases(CellRow cell, CellFlashState& state, std::int32_t, double& iterations) {
  if (m_kValueTables)
    updateKValues(cell[at(m_layout.PRES, 0)].value(), cell[at(m_layout.TEMP, 0)].value(), state.m_refPressure,
                  state.m_kValues, 0);
  std::int32_t local = 2;
  const std::int32_t r = flashAD(cell, state, local, iterations, 1);
  setEosConditions(cell[at(m_layout.PRES, 0)].value(), cell[at(m_layout.TEMP, 0)].value());
  if (r != 0) return false;
  for (std::int32_t j = 0; j < m_numPhases; ++j) {
    cell[at(m_layout.NU, j)].setValue(m_phaseFractions[sz(j)]);
    for (std::int32_t c = 0; c < m_numComponents; ++c)
      cell[xcp(j, c)].setValue(m_phaseCompositions[sz(j * m_numComponents + c)]);
  }
  return true;
}

std::int32_t CompositionalFluidModel::singlePhaseLabel(CellRow cell, const CellFlashState& state) const {
  const double p = cell[at(m_layout.PRES, 0)].value();
  const double T = cell[at(m_layout.TEMP, 0)].value();
  const std::int32_t label = m_flash->isLiquidAD(p, T, &cell[at(m_layout.ZC, 0)]);
  if (!phasesOf(label).empty()) return label;
  if (state.m_kValues.size() < sz(m_numComponents)) return 1;
  // A flash without labelling (the K-value flash): liquid when the bubble
  // sum z K is the nearer to one, gas when the dew sum z / K is.
  double bubble = 0.0, dew = 0.0;
  for (std::int32_t c = 0; c < m_numComponents; ++c) {
    const double z = cell[at(m_layout.ZC, c)].value();
    const double K = state.m_kValues[sz(c)];
    bubble += z * K;
    dew += K > 0.0 ? z / K : 1e300;
  }
  return bubble <= dew ? 1 : 0;
}

bool CompositionalFluidModel::canBypassStability(CellRow cell, const CellFlashState& state) {
  ++m_inputs.statistics.totalStability;
  const double margin = state.m_stabilityMargin;
  if (margin < 0.0) return false;
  const double tol = margin / 10.0;
  const double p = cell[at(m_layout.PRES, 0)].value();
  if (std::abs(state.m_bypassPressure - p) >= p * tol) return false;
  for (std::int32_t c = 0; c < m_numComponents; ++c)
    if (std::abs(cell[at(m_layout.ZC, c)].value() - state.m_bypassComposition[sz(c)]) >= tol) return false;
  ++m_inputs.statistics.bypassedTotalStability;
  return true;
}

void CompositionalFluidModel::storeBypassReference(CellRow cell, CellFlashState& state) {
  state.m_stabilityMargin = m_flash->bypassMeasure(cell, state);
  state.m_bypassPressure = cell[at(m_layout.PRES, 0)].value();
  state.m_bypassComposition.resize(sz(m_numComponents));
  for (std::int32_t c = 0; c < m_numComponents; ++c)
    state.m_bypassComposition[sz(c)] = cell[at(m_layout.ZC, c)].value();
}

void CompositionalFluidModel::computeCellProperties(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                                                    std::int32_t& status) {
  clampValues(kFractionLow, kFractionHigh, kFractionLow, kFractionHigh, block(cell, m_layout.ZC, m_numComponents));
  for (std::size_t i = 0; i < m_cellValues.size(); ++i) m_cellValues[i] = cell[i].value();
  CellRow values(m_cellValues);
  const double p = values[at(m_layout.PRES, 0)].value();
  const double T = values[at(m_layout.TEMP, 0)].value();
  updateKValues(p, T, state.m_refPressure, state.m_kValues, 0);

  std::int32_t decided = status;
  if (decided < 0 || phasesOf(decided).size() == 1) {
    double iterations = 0.0;
    computePhaseState(values, state, cellIndex, decided, iterations);
  }
  if (phasesOf(decided).size() >= 2) {
    double iterations = 0.0;
    if (splitPhases(values, state, cellIndex, iterations))
      decided = computePhaseStatus(block(values, m_layout.NU, m_numPhases));
    else
      decided = status == 0 ? 0 : singlePhaseLabel(values, state);
  }
  if (phasesOf(decided).empty()) {
    // A failed flash decides nothing: the cell keeps its status, or is
    // labelled single-phase when it had none.
    const std::int32_t kept =
        phasesOf(status).empty() ? singlePhaseLabel(values, state) : status;
    Logger::instance().channel(2) << "Flash failed in cell " << cellIndex << "; status " << kept << " kept\n";
    decided = kept;
    if (phasesOf(decided).size() >= 2)
      for (std::int32_t j = 0; j < m_numPhases; ++j) values[at(m_layout.NU, j)] = cell[at(m_layout.NU, j)].value();
  }
  for (std::size_t i = 0; i < m_cellValues.size(); ++i) cell[i].setValue(m_cellValues[i].value());

  for (std::int32_t j = 0; j < m_numPhases; ++j) cell[at(m_layout.DENSITY, j)] = 1.0;
  const std::span<const std::int32_t> phases = phasesOf(decided);
  if (phases.size() >= 2) {
    computePhaseSplitAD(cell, phases);
  } else {
    const std::int32_t k = phases.front();
    for (std::int32_t a = 0; a < m_numPhases; ++a) {
      if (a == k) continue;
      cell[at(m_layout.DENSITY, a)] = 1.0;
      cell[at(m_layout.MASS_DENSITY, a)] = 0.0;
      cell[at(m_layout.NU, a)] = 0.0;
      cell[at(m_layout.SAT, a)] = 0.0;
    }
    cell[at(m_layout.NU, k)] = 1.0;
    cell[at(m_layout.SAT, k)] = 1.0;
    for (std::int32_t c = 0; c < m_numComponents; ++c) cell[xcp(k, c)] = cell[at(m_layout.ZC, c)];
  }
  setEosConditionsAD(cell[at(m_layout.PRES, 0)], cell[at(m_layout.TEMP, 0)]);
  for (const std::int32_t j : phases) {
    computeDensitiesAD(cell, j);
    if (m_inputs.thermal) computeEnthalpyAD(cell, j);
  }
  const auto np = sz(m_numPhases);
  computeSaturations<tanglo::ADScalar>(block(cell, m_layout.NU, m_numPhases).first(np),
                                       block(cell, m_layout.DENSITY, m_numPhases).first(np),
                                       block(cell, m_layout.SAT, m_numPhases), phases);
  status = decided;
}

}  // namespace kova
