/*
 * Solves for all mole fractions of the mixed phases directly and closes each phase's fractions by
 * a residual row. fillIndicatorTable numbers the unknowns of a phase status and
 * assembleLocalEquations writes the rows that determine them, so the two have to change together.
 * updatePhaseStatus settles which phases are present; computeProperties then evaluates densities,
 * fugacities and component moles for that status. The cell's property run and its status integer
 * carry the data between these steps.
 */
#include "formulations/NaturalVariableFormulationT.hpp"

#include <cmath>
#include <iostream>

#include "common/Logger.hpp"
#include "fluids/FluidModel.hpp"
#include "input/SimulationData.hpp"

namespace kova {

namespace {

constexpr double kSaturationClamp = 1e-10;  // saturations this close to 0 or 1 become 0 or 1
constexpr double kFractionFloor = 1e-300;   // smaller mole fractions are replaced ...
constexpr double kFractionReplacement = 1e-302;  // ... by this one
constexpr double kTraceFraction = 1e-6;     // a fugacity row of a trace fraction does not count
constexpr double kUncountedScale = 1e300;   // its row scale

std::size_t at(std::int32_t block, std::int32_t index = 0) { return static_cast<std::size_t>(block + index); }

}  // namespace

NaturalVariableFormulationT::NaturalVariableFormulationT(const FormulationInputs& inputs)
    : NaturalVariableFormulation(inputs) {
  name = "NaturalVariableFormulationT";
  CellPropertyLayout& l = m_layout;
  std::int32_t pairs = 0;
  for (const std::vector<bool>& phases : m_phaseStatus.componentPhases)
    for (const bool enters : phases) pairs += enters ? 1 : 0;
  // Sized for a cell with all phases: numPhases covers the pressure and numPhases - 1 saturations,
  // pairs the mole fractions. Two phases that both admit three components need 2 + 6 = 8 places,
  // before l.ns and the temperature.
  l.updateStride = (thermal ? 1 : 0) + l.ns + l.numPhases + pairs;
  if (thermal && l.numPhases == 3) {
    // With ten statuses the extra ones are 7 and 8; fillIndicatorTable stops just after them.
    m_extra1 = l.statusCount - 3;
    m_extra2 = l.statusCount - 2;
  }
  m_water = m_simulation.phases.water;
  m_gas = m_simulation.phases.gas;
  m_oil = m_simulation.phases.oil;
  if (m_extra1 >= 0 && (m_water < 0 || m_gas < 0 || m_oil < 0)) {
    // Without named phases the extra statuses have no water phase to treat
    // as pure: they number their unknowns like any other status.
    m_extra1 = m_extra2 = -1;
  }
}

NaturalVariableFormulationT::~NaturalVariableFormulationT() = default;

void NaturalVariableFormulationT::computeClosure(CellState state, std::int32_t status) {
  const std::span<const std::int32_t> phases = statusPhases(status);
  if (phases.empty()) return;
  // The last present phase fills the pore space; the mole fractions are
  // closed by their rows, not here.
  tanglo::ADScalar& last = state[at(m_layout.SAT, phases.back())];
  last = 1.0;
  // Saturations of 0.3 and 0.5 leave 0.2. The subtraction is done in AD, so the last saturation
  // also carries the derivatives of the others with opposite sign.
  for (std::size_t k = 0; k + 1 < phases.size(); ++k) last -= state[at(m_layout.SAT, phases[k])];
  protectRequiredPhases(state, phases);
}

double NaturalVariableFormulationT::updatePhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell,
                                                      std::int32_t& status, FluidModel& fluid, bool force) {
  const CellPropertyLayout& l = m_layout;
  double work = 0.0;
  const std::int32_t entry = status;
  // Counted on entry and not renewed: if all phases were present and one leaves below, the
  // function returns before the stability test, so that phase cannot re-enter in the same call.
  const std::size_t present = statusPhases(entry).size();
  // A vanished phase leaves; the phases left are split again.
  if (present >= 2) {
    const std::int32_t next = statusFromFractions(state.subspan(at(l.SAT), static_cast<std::size_t>(l.numPhases)));
    if (next != entry) {
      if (statusPhases(next).size() >= 2) {
        // The remaining phases must fill the pore space again before the overall composition is
        // formed from them.
        computeClosure(state, next);
        computeOverallComposition(state, next);
        double w = 0.0;
        fluid.splitPhases(state, flash, cell, w);
        work += w;
      }
      status = keepRequiredPhases(state, next);
    }
  }
  // No phase can appear when all are present. A damped step does not hold
  // the status (as in the natural class): it could converge away from
  // equilibrium.
  if (present == static_cast<std::size_t>(l.numPhases)) return work;

  // Stability test at the cell's overall composition of the current values.
  std::int32_t tested = status;
  computeClosure(state, tested);
  computeOverallComposition(state, tested);
  double w = 0.0;
  // tested goes in as the current status and comes back as the one found. Working on a copy keeps
  // status intact when the test finds none.
  fluid.computePhaseState(state, flash, cell, tested, w);
  work += w;
  if (tested < 0) {
    // The status stays as the saturations left it.
    Logger::instance().channel(2) << "Cell " << cell << ": no phase status from the stability test; status "
                                  << status << " kept\n";
    return work;
  }
  // force repeats the split and the saturation update even when the test confirms the status. A
  // single phase needs no split, but its saturation is still refreshed.
  if (tested != status || force) {
    if (statusPhases(tested).size() >= 2) {
      w = 0.0;
      fluid.splitPhases(state, flash, cell, w);
      work += w;
    }
    refreshSaturations(state, tested, fluid);
  }
  status = keepRequiredPhases(state, tested);
  return work;
}

void NaturalVariableFormulationT::computeProperties(CellState state, std::int32_t, const tanglo::ADScalar& bulkVolume,
                                                    std::int32_t status, FluidModel& fluid) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  computeClosure(state, status);
  const tanglo::ADScalar& p = state[at(l.PRES)];
  const tanglo::ADScalar& T = state[at(l.TEMP)];
  fluid.setEosConditionsAD(p, T);
  fluid.updateKValuesAD(p, T);
  const std::span<const std::int32_t> phases = statusPhases(status);
  for (const std::int32_t j : phases) {
    fluid.computeDensitiesAD(state, j);
    // Only the equality rows read fugacities, and a single phase has none.
    if (phases.size() >= 2)
      fluid.computeFugacitiesAD(state.subspan(at(l.XCP, j * nc), static_cast<std::size_t>(nc)), p, T, j,
                                state.subspan(at(l.FUG, j * nc), static_cast<std::size_t>(nc)), {});
    if (thermal) fluid.computeEnthalpyAD(state, j);
  }
  // Passing the bare value keeps derivatives of the bulk volume out of the energy terms.
  if (thermal) computeEnergyTerms(state, tanglo::ADScalar(bulkVolume.value()), phases);
  // Has to follow the density loop and precede COMP_MOLES, which reads its results: PV 10,
  // DENSITY_TOT 2 and ZC 0.3 give 6 moles.
  computeOverallComposition(state, status);
  for (std::int32_t c = 0; c < nc; ++c)
    state[at(l.COMP_MOLES, c)] = state[at(l.PV)] * state[at(l.DENSITY_TOT)] * state[at(l.ZC, c)];
}

// Both rejections come before the first clamp, so a rejected state is left unchanged. NaN must be
// caught first, because the comparisons further down are false for it and would let it pass.
std::int32_t NaturalVariableFormulationT::checkVariables(CellState state) {
  const CellPropertyLayout& l = m_layout;
  for (std::int32_t i = 0; i < l.propertyCount; ++i) {
    const double v = state[at(i)].value();
    if (!std::isfinite(v)) {
      std::cout << "vars[" << i << "] = " << v << "\n";
      return -1;
    }
  }
  if (state[at(l.PRES)].value() < 0.0 || state[at(l.TEMP)].value() < 0.0) return -1;
  for (std::int32_t p = 0; p < l.numPhases; ++p) {
    tanglo::ADScalar& s = state[at(l.SAT, p)];
    // The comparison is strict, so a required phase held at exactly 1e-10 survives, while 5e-11 or
    // a negative saturation becomes 0.
    if (s.value() < kSaturationClamp)
      s.setValue(0.0);
    else if (s.value() > 1.0 - kSaturationClamp)
      s.setValue(1.0);
  }
  for (std::int32_t i = 0; i < l.numPhases * l.numComponents; ++i) {
    tanglo::ADScalar& x = state[at(l.XCP, i)];
    if (x.value() < kFractionFloor)
      x.setValue(kFractionReplacement);
    else if (x.value() > 1.0)
      x.setValue(1.0);
  }
  return 0;
}

// Local rows start behind the unknownsPerCell balances: equalities, then fraction sums, then
// padding. In an isothermal cell with two phases sharing three components, 3 balances, 3
// equalities and 2 sums match 8 unknowns: the pressure, one saturation and six fractions.
void NaturalVariableFormulationT::assembleLocalEquations(ResidualRows rows, CellState state, std::int32_t status,
                                                         RowValues values, std::int32_t, CellValues) {
  const CellPropertyLayout& l = m_layout;
  const PhaseStatusTable& table = m_phaseStatus;
  const std::int32_t nc = l.numComponents;
  auto j = static_cast<std::size_t>(l.unknownsPerCell);
  const std::span<const std::int32_t> phases = statusPhases(status);
  const auto fug = [&](std::int32_t p, std::int32_t c) -> const tanglo::ADScalar& {
    return state[at(l.FUG, p * nc + c)];
  };
  // Writes row j, captured by reference, and returns its scale; the caller advances j afterwards.
  // Fugacities 4 and 6 give a residual of -2 and a scale of 5.
  const auto equality = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
    rows[j] = fug(a, c) - fug(b, c);
    return 0.5 * (fug(a, c).value() + fug(b, c).value());
  };
  const std::int32_t w = nc - 1;
  // The extra indices are -1 in runs without them, so a status of -1 must not be allowed to match.
  if (status >= 0 && status == m_extra1) {
    // Scaled by the mean of the two fugacities, like every other equality.
    values[j] = equality(m_water, m_gas, w);
    ++j;
  } else if (status >= 0 && status == m_extra2) {
    values[j] = equality(m_water, m_gas, w);
    ++j;
    for (std::int32_t c = 0; c < nc; ++c, ++j) values[j] = equality(m_oil, m_gas, c);
  } else if (phases.size() >= 2) {
    const auto enters = [&](std::int32_t c, std::int32_t p) {
      return table.componentPhases[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)];
    };
    for (std::int32_t c = 0; c < nc; ++c) {
      std::size_t k = 0;
      while (k < phases.size() && !enters(c, phases[k])) ++k;
      if (k == phases.size()) continue;
      // The first present phase that admits the component is the reference for the later ones, so
      // a component in three phases gets two rows and one in a single phase gets none.
      const std::int32_t q = phases[k];
      const double xq = state[at(l.XCP, q * nc + c)].value();
      for (++k; k < phases.size(); ++k) {
        const std::int32_t f = phases[k];
        if (!enters(c, f)) continue;
        const double mean = equality(q, f, c);
        // A fraction of 1e-7 in either phase is enough. The equality itself stays in the system;
        // only its scale changes.
        const bool trace = xq < kTraceFraction || state[at(l.XCP, f * nc + c)].value() < kTraceFraction;
        values[j] = trace ? kUncountedScale : mean;
        ++j;
      }
    }
  }
  // Mole-fraction sums of the present phases (not of pure water).
  for (const std::int32_t p : phases) {
    if (isExtraStatus(status) && p == m_water) continue;
    tanglo::ADScalar& row = rows[j];
    row = 1.0;
    for (std::int32_t c = 0; c < nc; ++c) row -= state[at(l.XCP, p * nc + c)];
    values[j] = 1.0;
    ++j;
  }
  // A status with fewer unknowns than the stride leaves rows over, which are cleared so that no
  // values of an earlier status remain.
  for (; j < static_cast<std::size_t>(l.updateStride); ++j) {
    rows[j] = 0.0;
    values[j] = 0.0;
  }
}

void NaturalVariableFormulationT::computeAccumulation(ResidualRows rows, RowValues accumulationValues,
                                                      ConstCellState state, CellValues oldValues) {
  NonlinearFormulation::computeAccumulation(rows, accumulationValues, state, oldValues);
  if (!thermal) return;
  const CellPropertyLayout& l = m_layout;
  const tanglo::ADScalar& T = state[at(l.TEMP)];
  const tanglo::ADScalar& energy = state[at(l.ENERGY_TOT)];
  // Derivative of the energy along the temperature's own direction.
  double along = 0.0, norm = 0.0;
  // Projects the energy gradient onto the temperature gradient. Where the temperature is itself an
  // unknown with seed 1, this reduces to the plain derivative. An entry holds four derivatives,
  // hence block * 4 + k.
  for (const tanglo::DerivativeEntry* e = T.gradient().p_bob; e != T.gradient().p_eos; ++e)
    for (std::uint64_t k = 0; k < 4; ++k) {
      const double d = e->slots.p_data[k];
      if (d == 0.0) continue;
      along += energy.derivative(e->block * 4 + k) * d;
      norm += d * d;
    }
  // A temperature without derivatives counts as zero capacity. Energy -200, capacity 5 and
  // temperature 300 give a scale of 200 + 1500 = 1700.
  const double capacity = norm > 0.0 ? std::abs(along / norm) : 0.0;
  accumulationValues[at(l.numComponents)] = std::abs(energy.value()) + capacity * std::abs(T.value());
}

void NaturalVariableFormulationT::fillIndicatorTable(std::span<std::int32_t> table) {
  const CellPropertyLayout& l = m_layout;
  const PhaseStatusTable& statuses = m_phaseStatus;
  const std::int32_t nc = l.numComponents;
  for (std::int32_t s = 0; s + 1 < l.statusCount; ++s) {
    const std::span<const std::int32_t> phases = statusPhases(s);
    // The row of such a status is left as the caller passed it.
    if (!statuses.isAdmissible(phases)) continue;
    const auto entry = [&](std::int32_t property) -> std::int32_t& {
      return table[static_cast<std::size_t>(s) * static_cast<std::size_t>(l.propertyCount) + at(property)];
    };
    std::int32_t n = 0;
    entry(l.PRES) = n++;
    if (thermal) entry(l.TEMP) = n++;
    for (std::size_t k = 0; k + 1 < phases.size(); ++k) entry(l.SAT + phases[k]) = n++;
    // Phases are numbered from last to first. Isothermal, with two phases that both admit two
    // components, the pressure is 0, the first phase's saturation 1, the last phase's fractions 2
    // and 3, and the first phase's 4 and 5.
    for (auto k = phases.size(); k-- > 0;) {
      const std::int32_t p = phases[k];
      if (isExtraStatus(s) && p == m_water) continue;
      const std::int32_t first = statuses.firstComponentInPhase[static_cast<std::size_t>(p)];
      for (std::int32_t c = first; c < nc; ++c)
        if (statuses.componentPhases[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)])
          entry(l.XCP + p * nc + c) = n++;
    }
  }
}

}  // namespace kova
