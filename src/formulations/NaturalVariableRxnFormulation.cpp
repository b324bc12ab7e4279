/*
 * Extends two natural variable formulations with solid amounts and reactions by wrapping the base
 * class's steps. Construction widens the counts in the shared layout and rebuilds the variable
 * map, after which the indicator table numbers the unknowns of each phase status. During a Newton
 * step the base does the fluid work, while the reaction model supplies the solid balances and then
 * adjusts the accumulation rows. The second formulation also has its own closure and local
 * equations, where an oil fraction may come from a logarithm. That closure and the indicator
 * numbering test the same log switch and flags, and they have to agree on which quantity is the
 * unknown.
 */
#include "formulations/NaturalVariableRxnFormulation.hpp"

#include <algorithm>
#include <cmath>

#include "input/ReactionData.hpp"
#include "input/RunControlEnumerations.hpp"
#include "input/SimulationData.hpp"

namespace kova {

namespace {

std::size_t at(std::int32_t block, std::int32_t index = 0) { return static_cast<std::size_t>(block + index); }

constexpr double kSaturationFloor = 1e-10;
// Free phases whose saturations sum to no more than this are not rescaled, which keeps the
// division T / D away from zero.
constexpr double kFreeShareLimit = 1e-12;
constexpr double kLogFractionCeiling = 0.1;    // exp(COMP_AUX) above this is not a trace fraction
constexpr double kLogFractionReplacement = 1e-15;
// Positive rather than 0 so that the logarithm taken at the end of computeClosure stays finite;
// log(1e-300) is about -690.8.
constexpr double kFractionFloor = 1e-300;
constexpr double kSumRowScale = 1e-6;
constexpr double kTraceFraction = 1e-10;
constexpr double kTraceRowScale = 1e20;

// Counts the (component, phase) pairs the table admits: three components in two phases with one
// pair excluded give 5.
std::int32_t allowedPairs(const PhaseStatusTable& table) {
  std::int32_t pairs = 0;
  for (const std::vector<bool>& phases : table.componentPhases)
    for (const bool enters : phases) pairs += enters ? 1 : 0;
  return pairs;
}

// The table is stored status after status: with 40 properties, status 2 owns entries 80 to 119.
std::span<std::int32_t> statusRow(const CellPropertyLayout& l, std::span<std::int32_t> table, std::int32_t s) {
  return table.subspan(static_cast<std::size_t>(s) * static_cast<std::size_t>(l.propertyCount),
                       static_cast<std::size_t>(l.propertyCount));
}

}  // namespace

// The map is freed and rebuilt because its length follows the new count. Spans taken from the old
// map must not be used afterwards.
void setReactiveCounts(CellPropertyLayout& layout, PhaseStatusTable& table, std::int32_t unknownsPerCell) {
  layout.unknownsPerCell = unknownsPerCell;
  layout.componentsWithSolids = unknownsPerCell;
  table.freeVariableMap();
  table.setIdentityVariableMap(unknownsPerCell);
}

// Phases come first in a status's member list, so with three phases solid 1 is member 4. A kinetic
// solid gets a number even when absent from the status. The counter is the caller's running
// number, so the place of the call fixes where the solids stand among the cell's unknowns.
void numberSolidUnknowns(const CellPropertyLayout& l, const ReactionData& reactions,
                         std::span<const std::int32_t> members, std::span<std::int32_t> row, std::int32_t& counter) {
  for (std::int32_t s = 0; s < l.ns; ++s) {
    const bool kinetic =
        static_cast<std::size_t>(s) < reactions.kineticMinerals.size() && reactions.kineticMinerals[at(s)];
    const bool present = std::find(members.begin(), members.end(), l.numPhases + s) != members.end();
    if (kinetic || present) row[at(l.SOLIDS, s)] = counter++;
  }
}

void clearNegativeSolids(const CellPropertyLayout& l, CellState state) {
  for (std::int32_t s = 0; s < l.ns; ++s) {
    tanglo::ADScalar& n = state[at(l.SOLIDS, s)];
    if (n.value() < 0.0) n.setValue(0.0);
  }
}

// ---- NaturalVariableRxnFormulationT ----

NaturalVariableRxnFormulationT::NaturalVariableRxnFormulationT(const FormulationInputs& inputs)
    : ReactiveFormulation<NaturalVariableFormulationT>(inputs) {
  name = "NaturalVariableRxnFormulationT";
  // updateStride of the base already counts one row per solid.
  setReactiveCounts(m_layout, m_phaseStatus, m_layout.unknownsPerCell + m_layout.ns);
}

NaturalVariableRxnFormulationT::~NaturalVariableRxnFormulationT() = default;

// The result is the base's verdict alone: a negative solid amount is reset and does not fail the
// update. The reset happens whatever the base returned.
std::int32_t NaturalVariableRxnFormulationT::checkVariables(CellState state) {
  const std::int32_t result = NaturalVariableFormulationT::checkVariables(state);
  clearNegativeSolids(m_layout, state);
  return result;
}

void NaturalVariableRxnFormulationT::assembleLocalEquations(ResidualRows rows, CellState state, std::int32_t status,
                                                            RowValues values, std::int32_t cell,
                                                            CellValues oldValues) {
  m_reactionModel.assembleSolidBalances(rows, state, status, values, cell, oldValues);
  NaturalVariableFormulationT::assembleLocalEquations(rows, state, status, values, cell, oldValues);
}

// Cell 0 serves as the trigger for setting up the reaction model, once per pass over the cells and
// after the base has set that cell's state. A pass that leaves out cell 0 does no setup.
void NaturalVariableRxnFormulationT::setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell,
                                                        std::int32_t& status, FluidModel& fluid) {
  NaturalVariableFormulationT::setStateAfterFlash(state, flash, cell, status, fluid);
  if (cell == 0) m_reactionModel.setup();
}

// Numbers pressure, temperature, saturations, solids and then compositions. The loop stops before
// the last status, and inadmissible ones are skipped, so their rows keep the -1 they came with.
// Isothermal example with phases 0 and 1, two components allowed in both and no solids: PRES 0,
// saturation of phase 0 1, fractions of phase 1 2 and 3, fractions of phase 0 4 and 5.
void NaturalVariableRxnFormulationT::fillIndicatorTable(std::span<std::int32_t> table) {
  const CellPropertyLayout& l = m_layout;
  const PhaseStatusTable& statuses = m_phaseStatus;
  const std::int32_t nc = l.numComponents;
  for (std::int32_t s = 0; s + 1 < l.statusCount; ++s) {
    const std::span<const std::int32_t> phases = statusPhases(s);
    if (!statuses.isAdmissible(phases)) continue;
    const std::span<std::int32_t> row = statusRow(l, table, s);
    std::int32_t n = 0;
    row[at(l.PRES)] = n++;
    if (thermal) row[at(l.TEMP)] = n++;
    // The last phase of the status gets no saturation number, since its saturation is 1 minus the
    // others.
    for (std::size_t k = 0; k + 1 < phases.size(); ++k) row[at(l.SAT, phases[k])] = n++;
    numberSolidUnknowns(l, m_simulation.reactions, statusMembers(s), row, n);
    // Runs from the last phase to the first; the decrement inside the test keeps the unsigned
    // index from wrapping below 0.
    for (auto k = phases.size(); k-- > 0;) {
      const std::int32_t p = phases[k];
      const std::int32_t first = statuses.firstComponentInPhase[at(p)];
      for (std::int32_t c = first; c < nc; ++c)
        if (statuses.componentPhases[at(c)][at(p)]) row[at(l.XCP, p * nc + c)] = n++;
    }
  }
}

void NaturalVariableRxnFormulationT::computeAccumulation(ResidualRows rows, RowValues values, ConstCellState state,
                                                         CellValues oldValues) {
  // The base has to fill the rows first, because the reaction model then adjusts them in place.
  NaturalVariableFormulationT::computeAccumulation(rows, values, state, oldValues);
  // The adjustment writes trace values into the cell's oil-phase entries.
  const std::span<tanglo::ADScalar> mutableState(const_cast<tanglo::ADScalar*>(state.data()), state.size());
  m_reactionModel.adjustAccumulation(rows, values, mutableState, oldValues);
}

// ---- NaturalVariableRxnFormulation ----

NaturalVariableRxnFormulation::NaturalVariableRxnFormulation(const FormulationInputs& inputs)
    : ReactiveFormulation<NaturalVariableFormulation>(inputs) {
  name = "NaturalVariableRxnFormulation";
  CellPropertyLayout& l = m_layout;
  // Needs the component-phase table, which the base constructor has already filled.
  l.updateStride = l.ns + l.numPhases + (thermal ? 1 : 0) + allowedPairs(m_phaseStatus);
  // Adds the solids to the count the base left in the shared layout, so it must run exactly once
  // per construction.
  setReactiveCounts(l, m_phaseStatus, l.unknownsPerCell + l.ns);
  m_fixed.assign(static_cast<std::size_t>(std::max(l.numPhases, 0)), false);
}

NaturalVariableRxnFormulation::~NaturalVariableRxnFormulation() = default;

// An index that is negative or past the table counts as not allowed, so callers may pass an oil
// index of -1 for a run without oil.
bool NaturalVariableRxnFormulation::allowed(std::int32_t c, std::int32_t p) const {
  const std::vector<std::vector<bool>>& table = m_phaseStatus.componentPhases;
  return c >= 0 && p >= 0 && at(c) < table.size() && at(p) < table[at(c)].size() && table[at(c)][at(p)];
}

// Returns a property position, not an unknown's number. With oil as phase 1 and four components,
// the plain fraction of component 2 is at XCP + 6. Both callers first make sure that the oil index
// is not negative.
std::int32_t NaturalVariableRxnFormulation::oilUnknown(std::int32_t c) const {
  const CellPropertyLayout& l = m_layout;
  const ReactionData::BitSet& logs = m_simulation.reactions.logXcp;
  // The logarithm is the unknown only where the closure takes the fraction
  // from it: with the log switch off a flagged component keeps its fraction
  // as the unknown (else a Newton update of the logarithm would be lost and
  // the fraction, read by every row, would be no unknown at all).
  if (m_reactionModel.useLogXcp() && at(c) < logs.size() && logs[at(c)]) return l.COMP_AUX + c;
  return l.XCP + l.numComponents * m_simulation.phases.oil + c;
}

// A status without phases leaves the state untouched. The steps depend on their order: the
// saturation floor needs the last saturation, the clean-up needs fractions already rebuilt from
// logarithms, and the logarithms are written back from the cleaned values.
void NaturalVariableRxnFormulation::computeClosure(CellState state, std::int32_t status) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  const std::span<const std::int32_t> phases = statusPhases(status);
  if (phases.empty()) return;
  // 1. The last phase fills the pore space.
  tanglo::ADScalar& last = state[at(l.SAT, phases.back())];
  // Subtracting AD values from the constant gives this saturation the negated derivatives of the
  // others; 0.3 and 0.5 leave 0.2.
  last = 1.0;
  for (std::size_t k = 0; k + 1 < phases.size(); ++k) last -= state[at(l.SAT, phases[k])];
  // 2. Required phases keep a floor saturation; the free ones share the rest.
  const std::vector<bool>& required = m_phaseStatus.requiredPhases;
  const auto isRequired = [&](std::int32_t p) { return at(p) < required.size() && required[at(p)]; };
  // The flags are scratch kept between calls, so those of the previous cell must be cleared.
  std::fill(m_fixed.begin(), m_fixed.end(), false);
  // D is the current saturation sum of the phases not yet fixed, T the sum they should have. A
  // required phase at -0.2 beside a free one at 1.2 gives D = 1.2 and T = 1 - 1e-10, so the free
  // one is scaled back to T.
  double D = 1.0, T = 1.0;
  for (const std::int32_t p : phases) {
    tanglo::ADScalar& S = state[at(l.SAT, p)];
    if (isRequired(p) && S.value() < kSaturationFloor) {
      D -= S.value();
      T -= kSaturationFloor;
      S.setValue(kSaturationFloor);
      m_fixed[at(p)] = true;
    }
  }
  // Scaling by T / D would push a saturation below this threshold under the floor. Such a required
  // phase is held at its present value, and its share leaves both D and T.
  const double threshold = D * kSaturationFloor / T;
  for (const std::int32_t p : phases) {
    const double S = state[at(l.SAT, p)].value();
    if (isRequired(p) && !m_fixed[at(p)] && S < threshold) {
      m_fixed[at(p)] = true;
      D -= S;
      T -= S;
    }
  }
  // The free phases are only ever shrunk. With no phase fixed, D and T are both 1 and nothing
  // changes.
  if (D > kFreeShareLimit && T / D < 1.0)
    for (const std::int32_t p : phases)
      if (!m_fixed[at(p)]) state[at(l.SAT, p)] *= T / D;
  // 3. Oil-phase fractions from their logarithms.
  const std::int32_t oil = m_simulation.phases.oil;
  const bool oilPresent = oil >= 0 && std::find(phases.begin(), phases.end(), oil) != phases.end();
  const ReactionData::BitSet& logs = m_simulation.reactions.logXcp;
  const bool useLogs = m_reactionModel.useLogXcp() && oilPresent;
  const auto logged = [&](std::int32_t c) { return allowed(c, oil) && at(c) < logs.size() && logs[at(c)]; };
  if (useLogs)
    for (std::int32_t c = 0; c < nc; ++c) {
      if (!logged(c)) continue;
      tanglo::ADScalar& x = state[at(l.XCP, oil * nc + c)];
      x = exp(state[at(l.COMP_AUX, c)]);
      // An auxiliary value of -2 gives a fraction of about 0.135, above the ceiling, so it
      // restarts at 1e-15.
      if (x.value() > kLogFractionCeiling) x.setValue(kLogFractionReplacement);
    }
  // 4. Compositions of the present phases within [1e-300, 1], summing to 1.
  for (const std::int32_t p : phases) {
    const std::int32_t first = m_phaseStatus.firstComponentInPhase[at(p)];
    double sum = 0.0;
    for (std::int32_t c = 0; c < nc; ++c) {
      tanglo::ADScalar& x = state[at(l.XCP, p * nc + c)];
      if (c < first || !allowed(c, p)) {
        x.setValue(0.0);
        continue;
      }
      const double v = x.value();
      // NaN is tested separately because clamp would pass it through, its comparisons being false.
      x.setValue(std::isnan(v) ? kFractionFloor : std::clamp(v, kFractionFloor, 1.0));
      sum += x.value();
    }
    if (sum > 0.0)
      for (std::int32_t c = first; c < nc; ++c)
        if (allowed(c, p)) {
          tanglo::ADScalar& x = state[at(l.XCP, p * nc + c)];
          // Values of 1.3 and 0.25 are first clamped to 1 and 0.25, then divided by 1.25 to give
          // 0.8 and 0.2.
          x.setValue(x.value() / sum);
        }
  }
  // 5. Logarithms back, so that the fractions carry their derivatives.
  if (useLogs)
    for (std::int32_t c = 0; c < nc; ++c) {
      if (!logged(c)) continue;
      tanglo::ADScalar& aux = state[at(l.COMP_AUX, c)];
      // The clean-up may have changed the fraction, so the logarithm is reset to match before the
      // fraction is rebuilt from it.
      aux.setValue(std::log(state[at(l.XCP, oil * nc + c)].value()));
      state[at(l.XCP, oil * nc + c)] = exp(aux);
    }
}

std::int32_t NaturalVariableRxnFormulation::checkVariables(CellState state) {
  const std::int32_t result = NaturalVariableFormulation::checkVariables(state);
  clearNegativeSolids(m_layout, state);
  return result;
}

// Local rows start after the unknownsPerCell balance rows: one sum row per present phase, then the
// fugacity rows, then zeros up to the stride. The stride is cut to the rows supplied, so a shorter
// span drops the trailing equations.
void NaturalVariableRxnFormulation::assembleLocalEquations(ResidualRows rows, CellState state, std::int32_t status,
                                                           RowValues values, std::int32_t cell, CellValues oldValues) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  m_reactionModel.assembleSolidBalances(rows, state, status, values, cell, oldValues);
  const std::span<const std::int32_t> phases = statusPhases(status);
  auto j = static_cast<std::size_t>(l.unknownsPerCell);
  const std::size_t stride = std::min(static_cast<std::size_t>(l.updateStride), rows.size());
  for (const std::int32_t p : phases) {
    if (j >= stride) break;
    rows[j] = -1.0;
    for (std::int32_t c = 0; c < nc; ++c)
      if (allowed(c, p)) rows[j] += state[at(l.XCP, p * nc + c)];
    values[j] = kSumRowScale;
    ++j;
  }
  if (phases.size() >= 2)
    for (std::int32_t c = 0; c < 2 && c < nc; ++c) {
      std::size_t k = 0;
      while (k < phases.size() && !allowed(c, phases[k])) ++k;
      if (k == phases.size()) continue;
      // The first phase that admits the component is the reference, and each later admitting phase
      // adds one row against it. Three such phases give f0 - f1 and f0 - f2.
      const std::int32_t p1 = phases[k];
      for (std::size_t m = k + 1; m < phases.size() && j < stride; ++m) {
        const std::int32_t p2 = phases[m];
        if (!allowed(c, p2)) continue;
        const tanglo::ADScalar& f1 = state[at(l.FUG, p1 * nc + c)];
        const tanglo::ADScalar& f2 = state[at(l.FUG, p2 * nc + c)];
        rows[j] = f1 - f2;
        // When either fraction is below 1e-10 the row value is a fixed 1e20 instead of the mean of
        // the two fugacities.
        const bool trace = state[at(l.XCP, p1 * nc + c)].value() < kTraceFraction ||
                           state[at(l.XCP, p2 * nc + c)].value() < kTraceFraction;
        values[j] = trace ? kTraceRowScale : 0.5 * (f1.value() + f2.value());
        ++j;
      }
    }
  for (; j < stride; ++j) rows[j] = 0.0;
}

void NaturalVariableRxnFormulation::setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell,
                                                       std::int32_t& status, FluidModel& fluid) {
  NaturalVariableFormulation::setStateAfterFlash(state, flash, cell, status, fluid);
  if (cell == 0) m_reactionModel.setup();
}

void NaturalVariableRxnFormulation::fillIndicatorTable(std::span<std::int32_t> table) {
  for (std::int32_t s = 0; s + 1 < m_layout.statusCount; ++s) {
    std::int32_t counter = 0;
    fillIndicatorRow(table, counter, s);
  }
}

// Oil fractions from component 2 on are numbered before the solids even if oil is absent; those of
// components 0 and 1 follow the solids and need oil present. Isothermal example with phases oil
// and gas, four components allowed in both and no solids: PRES 0, oil saturation 1, oil components
// 2 and 3 as 2 and 3, oil components 0 and 1 as 4 and 5, gas fractions 6 to 9. An inadmissible
// status leaves its row and the counter as they were.
void NaturalVariableRxnFormulation::fillIndicatorRow(std::span<std::int32_t> table, std::int32_t& n,
                                                     std::int32_t s) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  const std::span<const std::int32_t> phases = statusPhases(s);
  if (!m_phaseStatus.isAdmissible(phases)) return;
  const std::span<std::int32_t> row = statusRow(l, table, s);
  const std::int32_t oil = m_simulation.phases.oil, gas = m_simulation.phases.gas;
  const auto present = [&](std::int32_t p) {
    return p >= 0 && std::find(phases.begin(), phases.end(), p) != phases.end();
  };
  row[at(l.PRES)] = n++;
  if (thermal) row[at(l.TEMP)] = n++;
  for (std::size_t k = 0; k + 1 < phases.size(); ++k) row[at(l.SAT, phases[k])] = n++;
  if (oil >= 0)
    for (std::int32_t c = 2; c < nc; ++c)
      if (allowed(c, oil)) row[at(oilUnknown(c))] = n++;
  numberSolidUnknowns(l, m_simulation.reactions, statusMembers(s), row, n);
  if (present(oil))
    for (std::int32_t c = 0; c < 2 && c < nc; ++c)
      if (allowed(c, oil)) row[at(oilUnknown(c))] = n++;
  if (present(gas))
    for (std::int32_t c = 0; c < nc; ++c)
      if (allowed(c, gas)) row[at(l.XCP, gas * nc + c)] = n++;
}

void NaturalVariableRxnFormulation::computeAccumulation(ResidualRows rows, RowValues values, ConstCellState state,
                                                        CellValues oldValues) {
  // Base first, as in the thermal class: the reaction model adjusts rows that must already hold
  // the accumulation. The cast lets it write into the caller's state through a const view.
  NaturalVariableFormulation::computeAccumulation(rows, values, state, oldValues);
  const std::span<tanglo::ADScalar> mutableState(const_cast<tanglo::ADScalar*>(state.data()), state.size());
  m_reactionModel.adjustAccumulation(rows, values, mutableState, oldValues);
}

}  // namespace kova
