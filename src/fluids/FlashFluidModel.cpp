/*
 * Takes a cell's pressure, temperature and feed composition to phase fractions, phase
 * compositions, densities, enthalpies and saturations, with derivatives. computeCellProperties
 * drives the work: it runs the phase split on plain values through computePhaseState, which asks
 * the saturation tabulation first and the flash second, then attaches derivatives to the split and
 * evaluates the properties of the phases present. Which flash and which phase model serve each
 * property is fixed at construction by setup and selectPropertyModels. Fractions, compositions,
 * coefficients and scratch arrays are members overwritten for each cell, so one object can work on
 * one cell at a time.
 */
#include "fluids/FlashFluidModel.hpp"

#include <algorithm>
#include <string>
#include <type_traits>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "fluids/CellFlashState.hpp"
#include "fluids/ClampValues.hpp"
#include "fluids/CompositionalPhaseModel.hpp"
#include "fluids/KValuePhaseModel.hpp"
#include "fluids/Saturations.hpp"
#include "fluids/csat/MultiphaseCSAT.hpp"
#include "fluids/csat/TwoPhaseCSAT.hpp"
#include "fluids/flash/FugacityModel.hpp"
#include "fluids/flash/GhcFlash.hpp"
#include "fluids/flash/KValueFlash.hpp"
#include "input/FluidData.hpp"
#include "tanglo/ADCombination.hpp"

namespace kova {

namespace {

std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(n); }

using tanglo::ADScalar;

// With K-value tables, a phase whose saturation is below this counts as absent when the flash gets
// its starting fractions.
constexpr double kAbsentSaturation = 1e-12;

// The fugacities the tabulation's flashes see: the model's phase models at
// the conditions of each flash, with the K-value tables evaluated there when
// the fugacities come from them.
class TabulationFugacities : public FugacityModel {
 public:
  // Holds a plain reference, so the fluid model must outlive this object; makeTabulation keeps it
  // as a member of that same model.
  explicit TabulationFugacities(FlashFluidModel& fluid) : m_fluid(fluid) {}
  void setConditions(double p, double T) override {
    m_fluid.setEosConditions(p, T);
    if (!m_fluid.hasKValueTables()) return;
    // updateKValuesAD takes AD scalars, so the plain numbers pass through these two members.
    m_p = p;
    m_T = T;
    m_fluid.updateKValuesAD(m_p, m_T);
  }
  int fugacities(std::span<const ADScalar> x, const ADScalar& p, const ADScalar& T, int phase,
                 std::span<ADScalar> f, std::span<const int> map) override {
    return m_fluid.computeFugacitiesAD(x, p, T, phase, f, map);
  }

 private:
  FlashFluidModel& m_fluid;
  ADScalar m_p, m_T;
};

// Wording for error messages: an index that is neither water nor gas is reported as oil.
const char* phaseName(const FluidModelInputs& inputs, std::int32_t phase) {
  if (phase == inputs.waterPhase) return "water";
  if (phase == inputs.gasPhase) return "gas";
  return "oil";
}

}  // namespace

// The base class comes first because the equation-of-state data needs its component count. setup
// must precede makeTabulation, which reads the K-value table flag that setup sets.
FlashFluidModel::FlashFluidModel(const FluidModelInputs& inputs)
    : FluidModel(inputs), m_eosData(buildEosData(inputs.fluid, m_numEosComponents)) {
  m_modelKind = kFlash;
  setup();
  const FluidData& fluid = inputs.fluid;
  m_csatOn = fluid.isCSAT;
  if (m_csatOn) makeTabulation();
  m_propertyCoefficients.assign(sz(m_numEosComponents + 2), 0.0);
}

// Picks the tabulation by phase count first: with fewer than three phases the two-phase one is
// built, whatever the K-value generation flag says. With three phases, generation takes precedence
// over an ordinary multiphase tabulation.
void FlashFluidModel::makeTabulation() {
  const FluidData& fluid = m_inputs.fluid;
  const CsatRunContext context{m_inputs.statistics, fluid.eosSsiTolerance, fluid.eosTolerance,   m_inputs.gasPhase,
                               m_inputs.oilPhase,   m_inputs.waterPhase,   m_inputs.fluidCode};
  const std::int32_t nc = m_numComponents;
  if (m_numPhases < 3) {
    m_csat = std::make_unique<TwoPhaseCSAT>(fluid.csat, context, this);
  } else if (fluid.kvGenerated) {
    // The generator takes its feed from the first nc of these values, so a shorter list would be
    // read past its end; extra values are ignored.
    if (fluid.csat.kValues.size() < sz(nc))
      fatal("GENKVALUE: the composition of the K-value generation needs " + std::to_string(nc) + " values; " +
                std::to_string(fluid.csat.kValues.size()) + " were given. Exit...\n",
            1);
    m_csatFugacities = std::make_unique<TabulationFugacities>(*this);
    KValueTableGenerator generator(nc, 3, fluid.csat, context, this, m_csatFugacities.get());
    std::vector<ADScalar> z(fluid.csat.kValues.begin(), fluid.csat.kValues.begin() + nc);
    std::int32_t status = -1;
    // Writes "KvalsGenerated.dat" and ends the run.
    generator.CSATInterpolation(ADScalar(0.0), ADScalar(0.0), z, status);
  } else {
    if (m_kValueTables) fatal("Both Kvalue and CSAT options were choosen\n. Exit...", 1);
    // The tabulation receives a raw pointer to this object, so it is held in a member and stays
    // alive after this function returns.
    m_csatFugacities = std::make_unique<TabulationFugacities>(*this);
    m_csat = std::make_unique<MultiphaseCSAT>(nc, 3, fluid.csat, context, this, m_csatFugacities.get());
  }
  // Result buffers for tabulatedStatus, stored phase by phase: component c of phase j sits at j *
  // nc + c.
  m_csatCompositions.assign(sz(m_numPhases * nc), ADScalar(0.0));
  m_csatFractions.assign(sz(m_numPhases), 0.0);
}

// Returns true when the tabulation settles the cell, which lets computePhaseState skip the flash.
// A failed lookup or a negative status returns false and changes nothing in the cell.
// computeCellProperties passes in status -1, which can't equal a found status, so on that path
// only the tabulated two-phase split avoids a flash.
bool FlashFluidModel::tabulatedStatus(CellRow cell, std::int32_t& status) {
  const std::int32_t np = m_numPhases;
  const std::int32_t nc = m_numComponents;
  const ADScalar& p = cell[at(m_layout.PRES, 0)];
  const ADScalar& T = cell[at(m_layout.TEMP, 0)];
  std::int32_t found = -1;
  if (!m_csat->CSATInterpolation(p, T, std::span<const ADScalar>(&cell[at(m_layout.ZC, 0)], sz(nc)), found) ||
      found < 0)
    return false;
  // Two phases of a two-phase run: the tabulated split.
  if (np < 3 && phasesOf(found).size() == 2) {
    // Only values are written into the cell; derivatives of the split are attached later by
    // computePhaseSplitAD.
    m_csat->getPhaseSplitValues(p, T, m_csatCompositions, m_csatFractions);
    for (std::int32_t j = 0; j < np; ++j) {
      cell[at(m_layout.NU, j)].setValue(m_csatFractions[sz(j)]);
      for (std::int32_t c = 0; c < nc; ++c) cell[xcp(j, c)].setValue(m_csatCompositions[sz(j * nc + c)].value());
    }
    status = found;
    return true;
  }
  // Any other status stands only when the cell already had it.
  return found == status;
}

// Copies the model choices but builds its own flash and phase models through setup, since the
// flash is tied to this object's address. The choices are copied after setup because setup refills
// them from the inputs. No tabulation is made for the copy, so its cells go to the flash.
FlashFluidModel::FlashFluidModel(const FlashFluidModel& source, std::int32_t)
    : FluidModel(source, 0), m_eosData(source.m_eosData) {
  setup();
  m_csatOn = false;
  m_densityModel = source.m_densityModel;
  m_viscosityModel = source.m_viscosityModel;
  m_fugacityModel = source.m_fugacityModel;
  m_enthalpyModel = source.m_enthalpyModel;
  m_correlationModel = source.m_correlationModel;
  m_densityByCoefficients = source.m_densityByCoefficients;
  m_enthalpyByCoefficients = source.m_enthalpyByCoefficients;
}

FlashFluidModel::~FlashFluidModel() = default;

// Shared by both constructors. The order matters: the table flag is read by the K-value flash case
// and by the fugacity choice, and the two coefficient flags are derived from the models that
// selectPropertyModels picks.
void FlashFluidModel::setup() {
  const FluidData& fluid = m_inputs.fluid;
  const std::int32_t np = m_numPhases;
  const std::int32_t nc = m_numEosComponents;
  m_cellValues.assign(sz(m_layout.propertyCount), tanglo::ADScalar(0.0));
  m_flashMode = 0;
  m_densityByCoefficients.assign(sz(np), true);
  m_enthalpyByCoefficients.assign(sz(np), true);
  m_phaseModels.clear();
  // The entries are addressed by kEosEntry and kKValueEntry; the third slot stays empty, so no
  // selection may point to it.
  m_phaseModels.resize(3);
  m_kValueTables = fluid.kvTabLimGiven;
  switch (m_inputs.fluidCode) {
    case 7:
      m_flash = std::make_unique<GhcFlash>(nc, np, this, &m_eosData, m_inputs.statistics);
      break;
    case 6:
      m_flash = std::make_unique<MFlash>(nc, np, this, 0, &m_eosData, m_inputs.statistics);
      break;
    case 3:
      m_flash = std::make_unique<KValueFlash>(
          nc, np, this, m_inputs.statistics,
          KValueFlashPhases{m_inputs.gasPhase, m_inputs.oilPhase, m_inputs.waterPhase});
      if (!m_kValueTables) fatal("KVALUE flash was chosen but K-Values tables were not provided\n", 1);
      break;
    // Without a flash object the setup call below would go through a null pointer, so an unknown
    // code ends the run here.
    default:
      Logger::instance().channel(0) << "Unsupported fluid model " << m_inputs.fluidCode << "\n";
      fatalExit(1);
  }
  m_flash->setup();
  auto eos = std::make_unique<CompositionalPhaseModel>(m_eosData, m_inputs.gasPhase);
  eos->setReferenceTemperature(m_referenceTemperature);
  m_phaseModels[sz(kEosEntry)] = std::move(eos);
  m_phaseModels[sz(kKValueEntry)] = std::make_unique<KValuePhaseModel>(
      m_eosData, fluid, np, PhaseIndexSet{m_inputs.gasPhase, m_inputs.oilPhase, m_inputs.waterPhase});
  m_correlationModel = kKValueEntry;
  // One source serves the fugacities of every phase: the tables when they were given, the equation
  // of state otherwise.
  m_fugacityModel.assign(sz(np), m_kValueTables ? kKValueEntry : kEosEntry);
  selectPropertyModels();
  // A property taken from model entry 0 gets its derivatives from a coefficient list in
  // computeCellProperties, through rebuildFromCoefficients.
  for (std::int32_t j = 0; j < np; ++j) {
    m_densityByCoefficients[sz(j)] = m_densityModel[sz(j)] == 0;
    m_enthalpyByCoefficients[sz(j)] = m_enthalpyModel[sz(j)] == 0;
  }
  // One coefficient for pressure, one for temperature, then one per component: with 3 components
  // there are 5, and components 0 to 2 use entries 2 to 4.
  m_propertyCoefficients.assign(sz(nc + 2), 0.0);
  m_phaseFractions.assign(sz(np), 0.0);
  m_phaseCompositions.assign(sz(np * m_numComponents), 0.0);
}

// Sets the defaults first: density and viscosity from the K-value entry, except the gas density,
// and enthalpy from the equation of state. Methods from the input then override them phase by
// phase. The gas density method acts as the switch: if it is negative, the defaults stand for
// every phase and the other methods aren't looked at.
void FlashFluidModel::selectPropertyModels() {
  const std::int32_t np = m_numPhases;
  m_densityModel.assign(sz(np), kKValueEntry);
  m_viscosityModel.assign(sz(np), kKValueEntry);
  m_enthalpyModel.assign(sz(np), kEosEntry);
  if (m_inputs.gasPhase >= 0) m_densityModel[sz(m_inputs.gasPhase)] = kEosEntry;
  if (propertyMethod(m_inputs.gasPhase, 0) < 0) return;  // the default selection
  static const char* const kProperty[] = {"density", "viscosity", "enthalpy"};
  // Must keep the order of kProperty, because kind indexes both arrays as well as propertyMethod.
  std::vector<std::int32_t>* maps[] = {&m_densityModel, &m_viscosityModel, &m_enthalpyModel};
  for (const std::int32_t phase : {m_inputs.waterPhase, m_inputs.gasPhase, m_inputs.oilPhase}) {
    // A negative index marks a phase the run does not have; an index past the phase count has no
    // entry in the maps.
    if (phase < 0 || phase >= np) continue;
    for (std::int32_t kind = 0; kind < 3; ++kind) {
      const std::int32_t method = propertyMethod(phase, kind);
      // A negative method leaves the default for this one property in place.
      if (method < 0) continue;
      // Code 2 names no model of this fluid: refused rather than left to an
      // empty entry.
      if (method == 2)
        fatal(std::string("PROPERTIESDVE: method 2 for the ") + kProperty[kind] + " of the " +
                  phaseName(m_inputs, phase) + " phase is not supported by the " +
                  (m_inputs.fluidCode == 3 ? "KVALUE" : m_inputs.fluidCode == 6 ? "MFLASH" : "GHCFLASH") +
                  " fluid (methods 0 and 1 only). Exit...\n",
              1);
      (*maps[kind])[sz(phase)] = method == 0 ? kEosEntry : kKValueEntry;
    }
  }
}

bool FlashFluidModel::setEosConditions(double p, double T) { return m_eosData.setConditions(p, T); }

bool FlashFluidModel::setEosConditionsAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T) {
  return m_eosData.setConditionsAD(p, T);
}

// The K-values of all phases come from the model that serves the gas phase's fugacities. The two
// unnamed parameters are ignored, so the reference pressure is left unchanged.
void FlashFluidModel::updateKValues(double p, double T, double&, std::span<double> kValues, std::int32_t) {
  // Table K-values fill (np - 1) nc entries, Wilson's nc; a buffer without
  // room for them (a one-phase run) is left alone.
  const std::int32_t needed = m_kValueTables ? (m_numPhases - 1) * m_numEosComponents : m_numEosComponents;
  // Three phases and 4 components need 8 entries with tables and 4 without. One phase with tables
  // needs 0 and returns here.
  if (needed <= 0 || kValues.size() < sz(needed)) return;
  model(m_fugacityModel, m_inputs.gasPhase).computeKValues(p, T, kValues);
}

void FlashFluidModel::updateKValuesAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T) {
  if (m_inputs.gasPhase < 0) return;
  model(m_fugacityModel, m_inputs.gasPhase).computeKValuesAD(p, T, m_inputs.gasPhase);
}

// Works out the phases at the cell's p, T and feed on plain values and returns their status. If
// the flash fails, it returns the negative code, sets status to -1 and leaves the cell's fractions
// and compositions as they were.
std::int32_t FlashFluidModel::computePhaseState(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                                                std::int32_t& status, double& iterations) {
  const FluidData& fluid = m_inputs.fluid;
  const std::int32_t np = m_numPhases;
  const std::int32_t nc = m_numComponents;
  const double p = cell[at(m_layout.PRES, 0)].value();
  const double T = cell[at(m_layout.TEMP, 0)].value();
  // The flash uses these arrays both ways: they bring in the cell's present split as a starting
  // point and carry the new split out.
  for (std::int32_t j = 0; j < np; ++j) {
    m_phaseFractions[sz(j)] = cell[at(m_layout.NU, j)].value();
    for (std::int32_t c = 0; c < nc; ++c) m_phaseCompositions[sz(j * nc + c)] = cell[xcp(j, c)].value();
  }
  iterations = 0.0;
  // Must come before status is altered below, because tabulatedStatus compares its finding with
  // the status the cell came with. An accepted result leaves the iteration count at 0.
  if (m_csat && tabulatedStatus(cell, status)) {
    m_flashMode = 1;
    return status;
  }
  if (m_kValueTables) {
    // computeCellProperties has just refreshed them at the same p and T.
    if (!m_kValuesCurrent) updateKValues(p, T, state.m_refPressure, state.m_kValues, 0);
    // The status handed in says nothing about a fresh cell, so it is replaced before the flash
    // sees it.
    if (state.m_fresh) status = -999;
    // Only the starting fractions are zeroed, not the cell's own: a phase with saturation 5e-13
    // enters the flash with fraction 0, while one at exactly 1e-12 keeps its fraction.
    for (std::int32_t j = 0; j < np; ++j)
      if (cell[at(m_layout.SAT, j)].value() < kAbsentSaturation) m_phaseFractions[sz(j)] = 0.0;
  }
  std::int32_t next = status;
  const std::int32_t r = m_flash->flashAD(p, T, &cell[at(m_layout.ZC, 0)], fluid.eosSsiTolerance, fluid.eosTolerance,
                                          m_phaseFractions, m_phaseCompositions, next, state.m_refPressure,
                                          state.m_kValues.data(), iterations, m_flashMode);
  if (r < 0) {
    Logger::instance().channel(2) << "Flash failed in cell " << cellIndex << " (" << r << ")\n";
    status = -1;
    return r;
  }
  const std::span<const std::int32_t> phases = phasesOf(next);
  // Makes a single-phase result exact, whatever remainder the flash left in the fractions, so that
  // they are 1 and 0.
  if (phases.size() == 1) {
    std::fill(m_phaseFractions.begin(), m_phaseFractions.end(), 0.0);
    m_phaseFractions[sz(phases.front())] = 1.0;
  }
  for (std::int32_t j = 0; j < np; ++j) cell[at(m_layout.NU, j)].setValue(m_phaseFractions[sz(j)]);
  // When the phases are unchanged in a cell that isn't fresh, the cell keeps its own compositions
  // and only the fractions are renewed. The comparison needs the old status, so status is assigned
  // afterwards.
  if (next != status || state.m_fresh)
    for (std::int32_t j = 0; j < np; ++j)
      for (std::int32_t c = 0; c < nc; ++c) cell[xcp(j, c)].setValue(m_phaseCompositions[sz(j * nc + c)]);
  m_flashMode = 1;
  status = next;
  return next;
}

// Finds only which phases are present and leaves the cell untouched. The fractions and
// compositions from this flash stay in the scratch members, and its iteration count and reference
// pressure are dropped.
std::int32_t FlashFluidModel::reflashCell(CellRow cell, std::int32_t mode) {
  const FluidData& fluid = m_inputs.fluid;
  const std::int32_t np = m_numPhases;
  const std::int32_t nc = m_numComponents;
  for (std::int32_t j = 0; j < np; ++j) {
    m_phaseFractions[sz(j)] = cell[at(m_layout.NU, j)].value();
    for (std::int32_t c = 0; c < nc; ++c) m_phaseCompositions[sz(j * nc + c)] = cell[xcp(j, c)].value();
  }
  // A flash that writes no status here (the K-value flash) answers the
  // status of the cell's own fractions.
  std::vector<double>& fractions = m_reflashFractions;
  // computePhaseStatus gets a span it could write to, so it works on a copy and the flash still
  // starts from the cell's own fractions.
  fractions = m_phaseFractions;
  std::int32_t status = computePhaseStatus(std::span<double>(fractions));
  double referencePressure = 0.0;
  double iterations = 0.0;
  m_flash->flashStatus(cell[at(m_layout.PRES, 0)].value(), cell[at(m_layout.TEMP, 0)].value(),
                       &cell[at(m_layout.ZC, 0)], fluid.eosSsiTolerance, fluid.eosTolerance, m_phaseFractions,
                       m_phaseCompositions, status, referencePressure, nullptr, iterations, mode);
  return status;
}

// Replaces the derivatives of one property and keeps its value: the gradient becomes c0 dp + c1 dT
// + the sum of c(2+k) dx_k. With one component and coefficients 0.5, -0.2 and 3 that is 0.5 dp -
// 0.2 dT + 3 dx_0. The coefficients must already be those of this phase and property.
void FlashFluidModel::rebuildFromCoefficients(CellRow cell, std::int32_t phase, std::size_t position) {
  const double kept = cell[position].value();
  const std::vector<double>& c = m_propertyCoefficients;
  m_rebuilt = c[0] * cell[at(m_layout.PRES, 0)];
  m_rebuilt += c[1] * cell[at(m_layout.TEMP, 0)];
  for (std::int32_t k = 0; k < m_numEosComponents; ++k) m_rebuilt += c[sz(2 + k)] * cell[xcp(phase, k)];
  cell[position] = m_rebuilt;
  // The linear combination has a value of its own that is not the property, so the saved one is
  // put back.
  cell[position].setValue(kept);
}

// Attaches derivatives to a split whose values are already in the cell. The direct route needs
// K-value tables, two or three phases and equal component counts in both numberings, since the
// tables are indexed by component; otherwise the base class does it.
std::int32_t FlashFluidModel::computePhaseSplitAD(CellRow cell, std::span<const std::int32_t> phases) {
  const std::size_t m = phases.size();
  const std::int32_t nc = m_numComponents;
  if (!m_kValueTables || m < 2 || m > 3 || nc != m_numEosComponents) return FluidModel::computePhaseSplitAD(cell, phases);
  const ADScalar& p = cell[at(m_layout.PRES, 0)];
  const ADScalar& T = cell[at(m_layout.TEMP, 0)];
  bool constant = p.isConstant() && T.isConstant();
  for (std::int32_t i = 0; i < nc && constant; ++i) constant = cell[at(m_layout.ZC, i)].isConstant();
  if (constant) {
    // Nothing to differentiate: the flash's values stay, as constants.
    for (const std::int32_t j : phases) {
      cell[at(m_layout.NU, j)].makeConstant();
      for (std::int32_t i = 0; i < nc; ++i) cell[xcp(j, i)].makeConstant();
    }
    return 0;
  }
  // The cast relies on setup having put a KValuePhaseModel in this slot. K and slopes below refer
  // to the model's own vectors, so they must be used before the next evaluation there.
  auto& kModel = static_cast<KValuePhaseModel&>(*m_phaseModels[sz(kKValueEntry)]);
  kModel.computeKValueSlopes(p.value(), T.value());
  const std::vector<double>& K = kModel.kValueValues();
  const std::vector<double>& slopes = kModel.kValueSlopes();
  // Fixed sizes for the usual counts (up to 4 components, 2 or 3 phases).
  if (m == 2) {
    switch (nc) {
      case 2: splitDerivatives<2, 1>(cell, phases, K, slopes); return 0;
      case 3: splitDerivatives<3, 1>(cell, phases, K, slopes); return 0;
      case 4: splitDerivatives<4, 1>(cell, phases, K, slopes); return 0;
      default: break;
    }
  } else {
    switch (nc) {
      case 2: splitDerivatives<2, 2>(cell, phases, K, slopes); return 0;
      case 3: splitDerivatives<3, 2>(cell, phases, K, slopes); return 0;
      case 4: splitDerivatives<4, 2>(cell, phases, K, slopes); return 0;
      default: break;
    }
  }
  // Other component counts take the version with run-time sizes; the zeros select it.
  splitDerivatives<0, 0>(cell, phases, K, slopes);
  return 0;
}

// Differentiates the converged split without repeating the flash. At the solution the
// phase-fraction equations g are zero, so dnu = -J^-1 dg gives the fractions, and the compositions
// follow from them by the chain rule. Values already in the cell are kept and only gradients are
// replaced; phases outside the list aren't touched.
template <std::size_t NC, std::size_t OTHERS>
void FlashFluidModel::splitDerivatives(CellRow cell, std::span<const std::int32_t> phases,
                                       const std::vector<double>& K, const std::vector<double>& slopes) {
  constexpr bool kFixed = NC > 0;
  const ADScalar& p = cell[at(m_layout.PRES, 0)];
  const ADScalar& T = cell[at(m_layout.TEMP, 0)];
  // The first listed phase is the reference: the others are expressed through ratios to it, and
  // its own fraction is what they leave over.
  const std::int32_t ref = phases[0];
  // Values first, with the partial derivatives by the cell's p, T and z_i
  // (variables 0, 1 and 2 + i) on doubles; each fraction and composition
  // then takes its gradient in one merge.
  const std::size_t n = kFixed ? NC : sz(m_numComponents);
  const std::int32_t nc = static_cast<std::int32_t>(n);
  const std::size_t others = kFixed ? OTHERS : phases.size() - 1;
  const std::size_t nv = n + 2;
  // K of phase j relative to the oil phase with its slopes in p and T:
  // block k of the tables belongs to phase np - 2 - k (gas, then water); oil
  // is 1.
  const auto kOf = [&](std::int32_t j, std::int32_t i, double& kp, double& kt) {
    if (j == m_inputs.oilPhase) {
      kp = kt = 0.0;
      return 1.0;
    }
    // With 3 phases and 4 components, component 2 of phase 0 is at (3 - 2 - 0) * 4 + 2 = 6, and
    // its slopes are at 12 and 13.
    const std::size_t e = sz((m_numPhases - 2 - j) * nc + i);
    kp = slopes[2 * e];
    kt = slopes[2 * e + 1];
    return K[e];
  };
  // R_ki = K_k,i / K_ref,i with its slopes (p, T).
  // Scratch: arrays of this call with fixed sizes, else the members.
  constexpr std::size_t kN = kFixed ? NC : 1, kM = kFixed ? OTHERS : 1, kNv = kN + 2;
  // Directions of the gradients (below): 4 slots or the nv inputs.
  constexpr std::size_t kW = kNv > 4 ? kNv : 4;
  // With run-time sizes these shrink to placeholders and the pointers are moved to member vectors.
  double ratioValuesFixed[kM * kN], ratioSlopesFixed[2 * kM * kN], feedValuesFixed[kN], fractionSlopesFixed[kM * kNv],
      equationSlopesFixed[kM * kNv], denominatorTermsFixed[3 * kN], inputRowsFixed[kNv * kW], fractionDirectionsFixed[kM * kW],
      denominatorDirectionsFixed[kW], compositionDirectionsFixed[kW];
  double *ratioValues = ratioValuesFixed, *ratioSlopes = ratioSlopesFixed, *feedValues = feedValuesFixed,
         *fractionSlopes = fractionSlopesFixed, *equationSlopes = equationSlopesFixed,
         *denominatorTerms = denominatorTermsFixed, *inputRows = inputRowsFixed,
         *fractionDirections = fractionDirectionsFixed, *denominatorDirections = denominatorDirectionsFixed,
         *compositionDirections = compositionDirectionsFixed;
  // resize keeps the capacity, so after the largest case has been seen these calls allocate
  // nothing.
  if constexpr (!kFixed) {
    const auto take = [](std::vector<double>& v, std::size_t size) {
      v.resize(size);
      return v.data();
    };
    const std::size_t w = std::max<std::size_t>(nv, 4);
    ratioValues = take(m_ratioValues, others * n);
    ratioSlopes = take(m_ratioSlopes, 2 * others * n);
    feedValues = take(m_feedValues, n);
    fractionSlopes = take(m_fractionSlopes, others * nv);
    equationSlopes = take(m_equationSlopes, others * nv);
    denominatorTerms = take(m_denominatorTerms, 3 * n);
    inputRows = take(m_inputRows, nv * w);
    fractionDirections = take(m_fractionDirections, others * w);
    denominatorDirections = take(m_denominatorDirections, w);
    compositionDirections = take(m_compositionDirections, w);
  }
  // Two entries are enough because computePhaseSplitAD lets at most three phases through.
  double nu[2] = {0.0, 0.0};
  for (std::size_t k = 0; k < others; ++k) nu[k] = cell[at(m_layout.NU, phases[k + 1])].value();
  // One reciprocal of the reference K per component serves every phase.
  for (std::int32_t i = 0; i < nc; ++i) {
    double rp = 0.0, rt = 0.0;
    const double inverse = 1.0 / kOf(ref, i, rp, rt);
    for (std::size_t k = 0; k < others; ++k) {
      double kp = 0.0, kt = 0.0;
      const double r = kOf(phases[k + 1], i, kp, kt) * inverse;
      const std::size_t e = k * n + sz(i);
      ratioValues[e] = r;
      // Quotient rule with the division by the reference K already taken out. For K = 2 with slope
      // 0.1 over a reference of 4 with slope 0.4, the ratio is 0.5 and its slope (0.1 - 0.5 * 0.4)
      // / 4 = -0.025.
      ratioSlopes[2 * e] = (kp - r * rp) * inverse;
      ratioSlopes[2 * e + 1] = (kt - r * rt) * inverse;
    }
  }
  // The flash split the shifted feed z' = (z + e) / (1 + nc e): so do these.
  const double shift = KValueFlash::kFeedShift;
  // A feed that sums to 1 still does so after the shift. This factor is also dz'/dz, which is why
  // it returns in the derivatives by z below.
  const double scale = 1.0 / (1.0 + nc * shift);
  for (std::int32_t i = 0; i < nc; ++i) feedValues[sz(i)] = (cell[at(m_layout.ZC, i)].value() + shift) * scale;
  // The phase-fraction equations g_k = sum_i z_i (R_ki - 1) / D_i, D_i = 1 +
  // sum_l nu_l (R_li - 1), at fixed fractions (their derivatives with
  // respect to p, T and z), and their Jacobian with respect to the fractions.
  double J[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
  // The sums below add to these entries, and the array may hold values of an earlier cell or none
  // at all.
  std::fill(equationSlopes, equationSlopes + others * nv, 0.0);
  for (std::int32_t i = 0; i < nc; ++i) {
    const auto ii = sz(i);
    double d = 1.0, dp = 0.0, dt = 0.0;
    for (std::size_t l = 0; l < others; ++l) {
      const std::size_t e = l * n + ii;
      d += nu[l] * (ratioValues[e] - 1.0);
      dp += nu[l] * ratioSlopes[2 * e];
      dt += nu[l] * ratioSlopes[2 * e + 1];
    }
    const double z = feedValues[ii];
    // Products with 1/D and 1/D^2 in place of divisions; 1/D and the slopes
    // of D at fixed fractions serve the compositions below too.
    const double invD = 1.0 / d, invD2 = invD * invD;
    denominatorTerms[3 * ii] = invD;
    denominatorTerms[3 * ii + 1] = dp;
    denominatorTerms[3 * ii + 2] = dt;
    for (std::size_t k = 0; k < others; ++k) {
      const std::size_t e = k * n + ii;
      const double rk = ratioValues[e] - 1.0;
      double* g = &equationSlopes[k * nv];
      // With the fractions held fixed, the term z (R - 1) / D changes by z (dR / D - (R - 1) dD /
      // D^2), here for pressure and on the next line for temperature.
      g[0] += z * (ratioSlopes[2 * e] * invD - rk * dp * invD2);
      g[1] += z * (ratioSlopes[2 * e + 1] * invD - rk * dt * invD2);
      // D does not depend on z at fixed fractions, so each feed entry acts through its own
      // component's term only.
      g[2 + ii] += scale * rk * invD;
      for (std::size_t l = 0; l < others; ++l) J[k][l] -= z * rk * (ratioValues[l * n + ii] - 1.0) * invD2;
    }
  }
  // d nu = -J^-1 d g.
  double M[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
  // M is the inverse of J with the minus sign folded in: a plain reciprocal for one unknown
  // fraction, the 2 by 2 cofactor formula for two. A single J of -2 gives M = 0.5.
  if (others == 1) {
    M[0][0] = -1.0 / J[0][0];
  } else {
    const double inverse = 1.0 / (J[0][0] * J[1][1] - J[0][1] * J[1][0]);
    M[0][0] = -J[1][1] * inverse;
    M[0][1] = J[0][1] * inverse;
    M[1][0] = J[1][0] * inverse;
    M[1][1] = -J[0][0] * inverse;
  }
  for (std::size_t k = 0; k < others; ++k)
    for (std::size_t v = 0; v < nv; ++v) {
      double s = M[k][0] * equationSlopes[v];
      if (others == 2) s += M[k][1] * equationSlopes[nv + v];
      fractionSlopes[k * nv + v] = s;
    }
  // The results' gradients are built in directions: when every input is a
  // constant or one entry of one block (the cell's own unknowns), the 4 slots
  // of that block, each input's row holding its slots (zero for a constant),
  // so the results' slots come out directly; otherwise the nv inputs
  // themselves (rows of the identity), the results' partials then combined
  // as AD operands.
  const auto input = [&](std::size_t v) -> const ADScalar& {
    return v == 0 ? p : v == 1 ? T : cell[at(m_layout.ZC, static_cast<std::int32_t>(v - 2))];
  };
  std::uint64_t block = 0;
  bool oneBlock = true, anyActive = false;
  // Tests whether the short form applies while filling its rows, each 4 wide. The scan stops at
  // the first input that breaks the pattern; the rows filled so far are then overwritten by the
  // identity in propagate.
  for (std::size_t v = 0; v < nv && oneBlock; ++v) {
    const tanglo::DerivativeVector& g = input(v).gradient();
    double* row = &inputRows[4 * v];
    if (g.size() == 0) {
      std::fill(row, row + 4, 0.0);
      continue;
    }
    // The first input that isn't constant fixes the block that the rest must share.
    if (!anyActive) block = g.p_bob->block;
    anyActive = true;
    oneBlock = g.size() == 1 && g.p_bob->block == block;
    std::copy(g.p_bob->slots.p_data, g.p_bob->slots.p_data + 4, row);
  }
  tanglo::ADCombination combination;
  // The tags carry the form and the row width as types, so the fixed cases get loops of constant
  // length; width 0 means the run-time count nv.
  const auto propagate = [&](auto slotsTag, auto widthTag) {
    constexpr bool kSlots = decltype(slotsTag)::value;
    constexpr std::size_t kWidth = decltype(widthTag)::value;
    const std::size_t w = kWidth > 0 ? kWidth : nv;
    const double* rows = inputRows;
    if constexpr (!kSlots) {
      std::fill(inputRows, inputRows + nv * nv, 0.0);
      for (std::size_t v = 0; v < nv; ++v) inputRows[v * nv + v] = 1.0;
    }
    const auto store = [&](ADScalar& result, double value, const double* direction) {
      if constexpr (kSlots) {
        result.setValue(value);
        tanglo::DerivativeVector& out = result.gradient();
        // The old entries are discarded, so the block and all 4 slots have to be written here.
        out.resize_discard(1);
        out.p_bob->block = block;
        for (std::size_t s = 0; s < 4; ++s) out.p_bob->slots.p_data[s] = direction[s];
      } else {
        // Results go to fractions and compositions while the inputs are p, T and the feed, so the
        // gradients read here remain intact from one store to the next.
        for (std::size_t v = 0; v < nv; ++v) combination.add(input(v), direction[v]);
        combination.storeTo(result, value);
      }
    };
    // The fractions; the reference phase carries the rest.
    for (std::size_t k = 0; k < others; ++k) {
      double* f = &fractionDirections[k * w];
      for (std::size_t s = 0; s < w; ++s) {
        double sum = 0.0;
        for (std::size_t v = 0; v < nv; ++v) sum += fractionSlopes[k * nv + v] * rows[v * w + s];
        f[s] = sum;
      }
      store(cell[at(m_layout.NU, phases[k + 1])], nu[k], f);
    }
    // The fractions sum to 1, so the reference fraction's change is minus the sum of the others'
    // changes.
    for (std::size_t s = 0; s < w; ++s) {
      double sum = -fractionDirections[s];
      if (others == 2) sum -= fractionDirections[w + s];
      compositionDirections[s] = sum;
    }
    ADScalar& nuRef = cell[at(m_layout.NU, ref)];
    store(nuRef, nuRef.value(), compositionDirections);
    // x_ref = z' / D with the fractions' derivatives, x_k = R_k x_ref.
    const double* dp = rows;
    // Rows 0 and 1 hold the directions of p and T; the row of feed entry i is 2 + i.
    const double* dT = rows + w;
    for (std::int32_t i = 0; i < nc; ++i) {
      const auto ii = sz(i);
      const double invD = denominatorTerms[3 * ii], byP = denominatorTerms[3 * ii + 1],
                   byT = denominatorTerms[3 * ii + 2];
      // dD = sum_l (R_l - 1) dnu_l + nu_l dR_l.
      for (std::size_t s = 0; s < w; ++s) {
        double sum = byP * dp[s] + byT * dT[s];
        for (std::size_t l = 0; l < others; ++l) sum += fractionDirections[l * w + s] * (ratioValues[l * n + ii] - 1.0);
        denominatorDirections[s] = sum;
      }
      // For z' = 0.36, one other phase with fraction 0.4 and ratio 3, D is 1 + 0.4 * 2 = 1.8,
      // x_ref is 0.2 and the other phase has 0.6; 0.6 * 0.2 + 0.4 * 0.6 gives back 0.36.
      const double xRef = feedValues[ii] * invD;
      // dx_ref = dz' / D - x_ref dD / D.
      const double byD = -xRef * invD, byZ = scale * invD;
      const double* dz = rows + (2 + ii) * w;
      for (std::size_t s = 0; s < w; ++s) compositionDirections[s] = byD * denominatorDirections[s] + byZ * dz[s];
      for (std::size_t k = 0; k < others; ++k) {
        const std::size_t e = k * n + ii;
        const double r = ratioValues[e];
        // dx_k = dR_k x_ref + R_k dx_ref.
        const double rp = ratioSlopes[2 * e] * xRef, rt = ratioSlopes[2 * e + 1] * xRef;
        // The buffer of dD is reused for dx_k, which is possible because dx_ref has already taken
        // in dD and the next component computes it anew.
        for (std::size_t s = 0; s < w; ++s)
          denominatorDirections[s] = r * compositionDirections[s] + rp * dp[s] + rt * dT[s];
        ADScalar& x = cell[xcp(phases[k + 1], i)];
        store(x, x.value(), denominatorDirections);
      }
      ADScalar& x = cell[xcp(ref, i)];
      store(x, x.value(), compositionDirections);
    }
  };
  if (oneBlock) {
    propagate(std::true_type{}, std::integral_constant<std::size_t, 4>{});
  } else {
    propagate(std::false_type{}, std::integral_constant<std::size_t, kFixed ? NC + 2 : 0>{});
  }
}

// Brings one cell fully up to date. The split must be settled before its derivatives, these before
// the densities and enthalpies that depend on the compositions, and the saturations come last
// because they need the fractions and densities. The cell's old fractions and compositions serve
// as the flash's starting point.
void FlashFluidModel::computeCellProperties(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                                            std::int32_t& status) {
  const std::int32_t np = m_numPhases;
  // Done on the cell itself before the copy, so the flash and the derivatives later work from the
  // same feed.
  clampValues(kFractionLow, kFractionHigh, kFractionLow, kFractionHigh, block(cell, m_layout.ZC, m_numComponents));
  // The value row holds constants only (built so, and the phase state sets
  // values): the copy moves values alone, of the entries the phase state
  // reads (p, T, z, saturations, fractions and compositions).
  const auto copyIn = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) m_cellValues[i].setValue(cell[i].value());
  };
  copyIn(at(m_layout.PRES, 0), 1);
  copyIn(at(m_layout.TEMP, 0), 1);
  copyIn(at(m_layout.ZC, 0), sz(m_numComponents));
  copyIn(at(m_layout.SAT, 0), sz(np));
  copyIn(at(m_layout.NU, 0), sz(np));
  copyIn(xcp(0, 0), sz(np * m_layout.numComponents));
  CellRow values(m_cellValues);
  updateKValues(values[at(m_layout.PRES, 0)].value(), values[at(m_layout.TEMP, 0)].value(), state.m_refPressure,
                state.m_kValues, 0);
  // The caller's status is not used as a starting status. Because -1 differs from any found
  // status, a successful flash also writes its compositions.
  std::int32_t decided = -1;
  double iterations = 0.0;
  // Tells computePhaseState that the K-values just computed are valid, sparing a second
  // evaluation. It is cleared straight afterwards so that other calls refresh them.
  m_kValuesCurrent = true;
  computePhaseState(values, state, cellIndex, decided, iterations);
  m_kValuesCurrent = false;
  // The phase state writes the fractions and compositions only (the flash
  // reads the row and writes its own arrays): their values go back.
  const auto copyBack = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) cell[i].setValue(m_cellValues[i].value());
  };
  copyBack(at(m_layout.NU, 0), sz(np));
  copyBack(xcp(0, 0), sz(np * m_layout.numComponents));
  // A constant for phases that turn out absent; those present are overwritten in the loop over
  // phases.
  for (std::int32_t j = 0; j < np; ++j) cell[at(m_layout.DENSITY, j)] = 1.0;
  // A failed flash leaves the gas phase alone (the only phase of a one-phase
  // run).
  if (decided < 0) decided = phasesOf(1).empty() ? 0 : 1;
  const std::span<const std::int32_t> phases = phasesOf(decided);
  if (phases.size() >= 2) {
    computePhaseSplitAD(cell, phases);
  } else {
    const std::int32_t k = phases.front();
    // The lone phase holds the whole mixture.
    for (std::int32_t j = 0; j < np; ++j) cell[at(m_layout.NU, j)] = j == k ? 1.0 : 0.0;
    // Assigned as AD values, so the phase's composition takes over the feed's derivatives; the
    // compositions of absent phases stay as copied back.
    for (std::int32_t c = 0; c < m_numComponents; ++c) cell[xcp(k, c)] = cell[at(m_layout.ZC, c)];
  }
  // The attraction matrix's gradients serve only the equation of state's
  // fugacities; densities read its values.
  const bool eosFugacities =
      std::find(m_fugacityModel.begin(), m_fugacityModel.end(), kEosEntry) != m_fugacityModel.end();
  // Comes after the split and before the property loop, which needs the equation-of-state data at
  // this cell's p and T.
  m_eosData.setConditionsAD(cell[at(m_layout.PRES, 0)], cell[at(m_layout.TEMP, 0)], eosFugacities);
  for (const std::int32_t j : phases) {
    computeDensitiesAD(cell, j);
    if (m_inputs.thermal) computeEnthalpyAD(cell, j);
    if (m_densityByCoefficients[sz(j)]) {
      // Density and enthalpy share one coefficient array, so each set has to be used by its
      // rebuild before the next is computed. The mass density follows the rebuild so that it is
      // based on the molar density's final gradient.
      spareDensityOperation1(cell, j);
      rebuildFromCoefficients(cell, j, at(m_layout.DENSITY, j));
      computeMassDensityAD(cell, j);
    }
    if (m_enthalpyByCoefficients[sz(j)]) {
      spareDensityOperation2(cell, j);
      rebuildFromCoefficients(cell, j, at(m_layout.ENTHALPY, j));
    }
  }
  const auto n = sz(np);
  computeSaturations<tanglo::ADScalar>(block(cell, m_layout.NU, np).first(n), block(cell, m_layout.DENSITY, np).first(n),
                                       block(cell, m_layout.SAT, np), phases);
  // Never negative: after a failed flash it names the phase used in its place, and the failure
  // itself shows in the log.
  status = decided;
}

}  // namespace kova
