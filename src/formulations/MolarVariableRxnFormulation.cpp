/*
 * Adds reactions to the molar formulation: minerals join a cell's unknowns, and the overall mole
 * fractions are closed on one chosen component instead of the last. The inherited status update
 * and property evaluation call the virtual computeClosure, so the closures here run before each
 * split. The first class takes every non-closing mole fraction as an unknown; the second can use
 * logarithms of the last nAq components, held in COMP_AUX, and rebuilds their share of the oil
 * phase after a flash. After the initial flash the order is reaction model set-up, composition
 * from the phases, logarithms if used, then the phase variables.
 */
#include "formulations/MolarVariableRxnFormulation.hpp"

#include <algorithm>
#include <cmath>

#include "fluids/FluidModel.hpp"
#include "formulations/NaturalVariableRxnFormulation.hpp"
#include "input/ReactionData.hpp"
#include "input/SimulationData.hpp"

namespace kova {

namespace {

std::size_t at(std::int32_t block, std::int32_t index = 0) { return static_cast<std::size_t>(block + index); }

constexpr double kCompositionFloor = 1e-20;

}  // namespace

// ---- MolarVariableRxnFormulationT ----

MolarVariableRxnFormulationT::MolarVariableRxnFormulationT(const FormulationInputs& inputs)
    : ReactiveFormulation<MolarVariableFormulation>(inputs) {
  name = "MolarVariableRxnFormulationT";
  CellPropertyLayout& l = m_layout;
  m_nCompositionEntries = l.numComponents;
  // Pressure takes the place of the closing mole fraction, so the count is nc + ns, plus one for
  // temperature. With nc = 4 and ns = 1 an isothermal cell has 5 unknowns; numberUnknowns must
  // hand out exactly as many columns.
  const std::int32_t unknowns = l.numComponents + l.ns + (thermal ? 1 : 0);
  l.updateStride = unknowns;
  setReactiveCounts(l, m_phaseStatus, unknowns);
}

MolarVariableRxnFormulationT::~MolarVariableRxnFormulationT() = default;

bool MolarVariableRxnFormulationT::hasPhase(std::int32_t status, std::int32_t phase) const {
  const std::span<const std::int32_t> phases = statusPhases(status);
  return phase >= 0 && std::find(phases.begin(), phases.end(), phase) != phases.end();
}

// Sets the closing fraction to 1 minus the others among the first `components` entries, as AD
// arithmetic, so its derivatives are minus the sum of theirs. A smaller count leaves trailing
// components out of the sum.
void MolarVariableRxnFormulationT::closeComposition(CellState state, std::int32_t components) {
  const CellPropertyLayout& l = m_layout;
  if (m_closureComponent >= l.numComponents) return;
  tanglo::ADScalar& z = state[at(l.ZC, m_closureComponent)];
  z = 1.0;
  for (std::int32_t c = 0; c < components; ++c)
    if (c != m_closureComponent) z -= state[at(l.ZC, c)];
}

// Works on values alone and leaves derivatives as they were, which is why callers close the
// composition again afterwards. Values 0.5, 0.6 and -0.1 become 0.5, 0.6 and 1e-20, then about
// 0.4545, 0.5455 and 1e-20 after division by 1.1.
void MolarVariableRxnFormulationT::normaliseComposition(CellState state) {
  const CellPropertyLayout& l = m_layout;
  double sum = 0.0;
  for (std::int32_t c = 0; c < m_nCompositionEntries; ++c) {
    tanglo::ADScalar& z = state[at(l.ZC, c)];
    // The negated comparison also catches NaN, which a plain "less than" would let through into
    // the sum and so into every fraction.
    if (!(z.value() >= kCompositionFloor)) z.setValue(kCompositionFloor);
    sum += z.value();
  }
  for (std::int32_t c = 0; c < m_nCompositionEntries; ++c) {
    tanglo::ADScalar& z = state[at(l.ZC, c)];
    z.setValue(z.value() / sum);
  }
}

void MolarVariableRxnFormulationT::computeClosure(CellState state, std::int32_t status) {
  if (hasPhase(status, m_simulation.phases.oil)) {
    closeComposition(state, m_nCompositionEntries);
    normaliseComposition(state);
  }
  // Again after the normalisation, so that z(1) carries consistent derivatives.
  closeComposition(state, m_nCompositionEntries);
}

// Needs current saturations and phase densities. With several phases the total is the
// saturation-weighted sum; a lone phase passes its density on, and its mole fractions are rescaled
// to sum to 1, in value only.
void MolarVariableRxnFormulationT::totalDensity(CellState state, std::int32_t status) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  const std::span<const std::int32_t> phases = statusPhases(status);
  if (phases.empty()) return;
  tanglo::ADScalar& total = state[at(l.DENSITY_TOT)];
  if (phases.size() >= 2) {
    total = 0.0;
    for (const std::int32_t p : phases) total += state[at(l.DENSITY, p)] * state[at(l.SAT, p)];
    return;
  }
  const std::int32_t d = phases.front();
  total = state[at(l.DENSITY, d)];
  double sum = 0.0;
  for (std::int32_t c = 0; c < nc; ++c) sum += state[at(l.XCP, d * nc + c)].value();
  if (sum > 0.0)
    for (std::int32_t c = 0; c < nc; ++c) {
      tanglo::ADScalar& x = state[at(l.XCP, d * nc + c)];
      x.setValue(x.value() / sum);
    }
}

double MolarVariableRxnFormulationT::updatePhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell,
                                                       std::int32_t& status, FluidModel& fluid, bool force) {
  const double work = MolarVariableFormulation::updatePhaseStatus(state, flash, cell, status, fluid, force);
  // A negative status means the stability test failed, so there are no phases to sum over.
  if (status >= 0) totalDensity(state, status);
  return work;
}

void MolarVariableRxnFormulationT::assembleLocalEquations(ResidualRows rows, CellState state, std::int32_t status,
                                                          RowValues values, std::int32_t cell, CellValues oldValues) {
  m_reactionModel.assembleSolidBalances(rows, state, status, values, cell, oldValues);
}

void MolarVariableRxnFormulationT::setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell,
                                                      std::int32_t& status, FluidModel& fluid) {
  // The reaction model is set up when cell 0 comes by, ahead of any use of its data for that cell;
  // the other cells rely on cell 0 having been handled first.
  if (cell == 0) m_reactionModel.setup();
  NonlinearFormulation::setStateAfterFlash(state, flash, cell, status, fluid);
  compositionFromPhases(state, status);
  setPhaseVariablesFromFlash(state, flash, cell, status, fluid);
}

// Inverts the split: each overall fraction is the phase fractions weighted by density times
// saturation. With weights 8 and 2 and fractions 0.5 and 0.1, z = (4 + 0.2) / 10 = 0.42. Only
// values of ZC change; a zero total leaves them as they were.
void MolarVariableRxnFormulationT::compositionFromPhases(CellState state, std::int32_t status) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  const std::span<const std::int32_t> phases = statusPhases(status);
  tanglo::ADScalar& total = state[at(l.DENSITY_TOT)];
  if (phases.size() >= 2) {
    total = 0.0;
    for (const std::int32_t p : phases) total += state[at(l.DENSITY, p)] * state[at(l.SAT, p)];
    if (total.value() != 0.0)
      for (std::int32_t c = 0; c < nc; ++c) {
        double amount = 0.0;
        for (const std::int32_t p : phases)
          amount += state[at(l.XCP, p * nc + c)].value() * state[at(l.DENSITY, p)].value() *
                    state[at(l.SAT, p)].value();
        state[at(l.ZC, c)].setValue(amount / total.value());
      }
  } else if (phases.size() == 1) {
    const std::int32_t d = phases.front();
    total = state[at(l.DENSITY, d)];
    for (std::int32_t c = 0; c < nc; ++c) state[at(l.ZC, c)].setValue(state[at(l.XCP, d * nc + c)].value());
  }
}

// Gives each status the same column order: pressure, temperature if thermal, fractions without the
// closing one, solids. With nc = 4, nAq = 1, ns = 1, closing component 1 and no temperature, the
// columns are PRES 0, ZC 0 at 1, ZC 2 at 2, component 3 at 3, solid at 4. The last status gets no
// row.
void MolarVariableRxnFormulationT::numberUnknowns(std::span<std::int32_t> table, bool extraAsLogs) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  const std::int32_t firstExtra = nc - l.nAq;
  for (std::int32_t s = 0; s + 1 < l.statusCount; ++s) {
    const std::span<std::int32_t> row = table.subspan(static_cast<std::size_t>(s) * at(l.propertyCount),
                                                      at(l.propertyCount));
    std::int32_t n = 0;
    row[at(l.PRES)] = n++;
    if (thermal) row[at(l.TEMP)] = n++;
    for (std::int32_t c = 0; c < nc; ++c) {
      if (c == m_closureComponent) continue;
      const bool log = extraAsLogs && c >= firstExtra;
      // The column goes to either the logarithm or the fraction, never both; the fraction then
      // gets its derivatives through exp.
      row[at(log ? l.COMP_AUX : l.ZC, c)] = n++;
    }
    for (std::int32_t k = 0; k < l.ns; ++k) row[at(l.SOLIDS, k)] = n++;
  }
}

void MolarVariableRxnFormulationT::fillIndicatorTable(std::span<std::int32_t> table) { numberUnknowns(table, false); }

void MolarVariableRxnFormulationT::computeAccumulation(ResidualRows rows, RowValues values, ConstCellState state,
                                                       CellValues oldValues) {
  // The accumulation adjustment of the reaction terms applies to natural
  // formulations only: the base rows stand.
  MolarVariableFormulation::computeAccumulation(rows, values, state, oldValues);
}

// ---- MolarVariableRxnFormulation ----

MolarVariableRxnFormulation::MolarVariableRxnFormulation(const FormulationInputs& inputs)
    : MolarVariableRxnFormulationT(inputs) {
  name = "MolarVariableRxnFormulation";
}

MolarVariableRxnFormulation::~MolarVariableRxnFormulation() = default;

// The saturation must lie strictly above the threshold; oil that is present but at or below it
// counts as not reacting.
bool MolarVariableRxnFormulation::oilReacts(CellState state, std::int32_t status) const {
  const std::int32_t oil = m_simulation.phases.oil;
  return hasPhase(status, oil) && state[at(m_layout.SAT, oil)].value() > m_simulation.reactions.rxnValue;
}

void MolarVariableRxnFormulation::logExtraSpecies(CellState state, bool guardZero) {
  const CellPropertyLayout& l = m_layout;
  for (std::int32_t c = l.numComponents - l.nAq; c < l.numComponents; ++c) {
    tanglo::ADScalar& z = state[at(l.ZC, c)];
    tanglo::ADScalar& aux = state[at(l.COMP_AUX, c)];
    aux.setValue(!guardZero || z.value() > 0.0 ? std::log(z.value()) : kCompositionFloor);
    // Recomputing z from its logarithm makes its derivatives follow the COMP_AUX unknown.
    z = exp(aux);
  }
}

// With logarithms and reacting oil, COMP_AUX is the source: fractions come from it, are
// normalised, and the logarithms are then rewritten to match the normalised values. Skipping that
// rewrite would leave the two disagreeing.
void MolarVariableRxnFormulation::computeClosure(CellState state, std::int32_t status) {
  const CellPropertyLayout& l = m_layout;
  const bool logs = m_reactionModel.useLogExtraSpecies();
  const bool reacts = oilReacts(state, status);
  if (logs && reacts)
    for (std::int32_t c = l.numComponents - l.nAq; c < l.numComponents; ++c) {
      tanglo::ADScalar& z = state[at(l.ZC, c)];
      z = exp(state[at(l.COMP_AUX, c)]);
      // exp overflows a double for arguments above about 709, and an infinite fraction would ruin
      // the normalising sum.
      if (!std::isfinite(z.value())) z.setValue(kCompositionFloor);
    }
  if (hasPhase(status, m_simulation.phases.oil)) {
    closeComposition(state, m_nCompositionEntries);
    normaliseComposition(state);
  }
  if (logs) logExtraSpecies(state, false);
  // Without a reacting oil phase the extra species drop out of the closure.
  closeComposition(state, reacts ? l.numComponents : l.numComponents - l.nAq);
}

double MolarVariableRxnFormulation::updatePhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell,
                                                      std::int32_t& status, FluidModel& fluid, bool force) {
  const double work = MolarVariableRxnFormulationT::updatePhaseStatus(state, flash, cell, status, fluid, force);
  if (status < 0) return work;
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents, oil = m_simulation.phases.oil;
  const std::span<const std::int32_t> phases = statusPhases(status);
  for (const std::int32_t p : phases) {
    if (p == oil) continue;
    // The extra species live in the oil phase alone, so whatever the flash gave them elsewhere is
    // cleared.
    for (std::int32_t c = nc - l.nAq; c < nc; ++c) state[at(l.XCP, p * nc + c)].setValue(0.0);
  }
  if (!hasPhase(status, oil)) return work;
  const double So = state[at(l.SAT, oil)].value();
  // So is a divisor below when there are two or more phases; a lone oil phase takes its overall
  // fractions directly.
  if (So == 0.0 && phases.size() >= 2) return work;
  double f = state[at(l.XCP, oil * nc)].value() + (nc > 1 ? state[at(l.XCP, oil * nc + 1)].value() : 0.0);
  for (std::int32_t c = nc - l.nAq; c < nc; ++c) {
    double x = state[at(l.ZC, c)].value();
    // Moves the species' whole amount into the oil: z = 0.01, total density 10, So = 0.5 and oil
    // density 16 give 0.01 * 10 / 8 = 0.0125.
    if (phases.size() >= 2) x *= state[at(l.DENSITY_TOT)].value() / (So * state[at(l.DENSITY, oil)].value());
    state[at(l.XCP, oil * nc + c)].setValue(x);
    f += x;
  }
  if (f > 0.0)
    for (std::int32_t c = 0; c < nc; ++c) {
      tanglo::ADScalar& x = state[at(l.XCP, oil * nc + c)];
      x.setValue(x.value() / f);
    }
  return work;
}

void MolarVariableRxnFormulation::setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell,
                                                     std::int32_t& status, FluidModel& fluid) {
  // The base sets the composition and ends with the phase variables; the
  // logarithms of the extra species come between the two.
  if (cell == 0) m_reactionModel.setup();
  NonlinearFormulation::setStateAfterFlash(state, flash, cell, status, fluid);
  compositionFromPhases(state, status);
  if (m_reactionModel.useLogExtraSpecies()) logExtraSpecies(state, true);
  setPhaseVariablesFromFlash(state, flash, cell, status, fluid);
}

void MolarVariableRxnFormulation::fillIndicatorTable(std::span<std::int32_t> table) {
  // The choice must match computeClosure, which tests the same switch before deriving fractions
  // from COMP_AUX.
  numberUnknowns(table, m_reactionModel.useLogExtraSpecies());
}

}  // namespace kova
