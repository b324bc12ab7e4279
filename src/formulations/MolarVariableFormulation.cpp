#include "formulations/MolarVariableFormulation.hpp"

#include <algorithm>
#include <cmath>

#include "fluids/ClampValues.hpp"
#include "fluids/FluidModel.hpp"
#include "fluids/Saturations.hpp"
#include "formulations/NaturalVariableFormulation.hpp"

namespace kova {

namespace {

constexpr double kFractionFloor = 1e-12;               // clamp of the overall mole fractions
constexpr double kFractionCeiling = 1.0 - kFractionFloor;
constexpr double kMaxFractionChange = 0.1;             // Appleyard limit of a mole fraction's change
constexpr double kUnwrittenFraction = -1.0;            // mark of a phase fraction no flash has written

std::size_t at(std::int32_t block, std::int32_t index = 0) { return static_cast<std::size_t>(block + index); }

bool finiteNonNegative(double x) { return std::isfinite(x) && x >= 0.0; }

}  // namespace

MolarVariableFormulation::MolarVariableFormulation(const FormulationInputs& inputs) : NonlinearFormulation(inputs) {
  NonlinearFormulation::buildStatusSubsets();
  NonlinearFormulation::buildVariableMap();
  name = "MolarVariableFormulation";
  m_layout.updateStride = m_layout.unknownsPerCell;
  const std::vector<bool>& required = m_phaseStatus.requiredPhases;
  for (std::size_t p = 0; p < required.size() && p < 30; ++p)
    if (required[p]) m_requiredMask |= std::int32_t{1} << p;
  m_savedFractions.assign(static_cast<std::size_t>(std::max(m_layout.numPhases, 0)), 0.0);
}

MolarVariableFormulation::~MolarVariableFormulation() = default;

std::int32_t MolarVariableFormulation::withRequiredPhases(std::int32_t status) const {
  if (status < 0 || m_requiredMask == 0) return status;
  return ((status + 1) | m_requiredMask) - 1;
}

void MolarVariableFormulation::computeClosure(CellState state, std::int32_t) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  if (nc < 1) return;
  tanglo::ADScalar& last = state[at(l.ZC, nc - 1)];
  last = 1.0;
  for (std::int32_t c = 0; c + 1 < nc; ++c) last -= state[at(l.ZC, c)];
}

double MolarVariableFormulation::updatePhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell,
                                                   std::int32_t& status, FluidModel& fluid, bool) {
  const CellPropertyLayout& l = m_layout;
  computeClosure(state, status);
  double work = 0.0;
  std::int32_t next = status;
  // A phase can only appear when one is missing: the stability test.
  if (statusPhases(status).size() < static_cast<std::size_t>(l.numPhases)) {
    fluid.computePhaseState(state, flash, cell, next, work);
    if (next < 0) {
      status = -1;
      return -1.0;
    }
  }
  next = withRequiredPhases(next);
  // The flash decides the fractions and with them which phases stay; a flash
  // that fails keeps the stability test's status.
  if (statusPhases(next).size() >= 2 && flashFractions(state, flash, cell, next, fluid, work))
    next = withRequiredPhases(statusFromFractions(state.subspan(at(l.NU), static_cast<std::size_t>(l.numPhases))));
  status = next;
  return work;
}

bool MolarVariableFormulation::flashFractions(CellState state, CellFlashState& flash, std::int32_t cell,
                                              std::int32_t status, FluidModel& fluid, double& work) {
  const CellPropertyLayout& l = m_layout;
  const std::span<const std::int32_t> phases = statusPhases(status);
  // Some flashes give the phase compositions only (dead oil; black oil whose
  // bubble point lies beyond the pressure grid): a fraction the flash leaves
  // at the mark was not written, and the fluid's phase-state decision, which
  // writes all of them, gives it instead of the previous iterate's value.
  for (const std::int32_t j : phases) {
    m_savedFractions[static_cast<std::size_t>(j)] = state[at(l.NU, j)].value();
    state[at(l.NU, j)].setValue(kUnwrittenFraction);
  }
  const auto unwritten = [&] {
    return std::any_of(phases.begin(), phases.end(),
                       [&](std::int32_t j) { return state[at(l.NU, j)].value() == kUnwrittenFraction; });
  };
  bool ok = fluid.splitPhases(state, flash, cell, work);
  if (ok && unwritten()) {
    std::int32_t decided = status;
    fluid.computePhaseState(state, flash, cell, decided, work);
    ok = decided >= 0 && !unwritten();
  }
  // Without fractions the row keeps the ones it had.
  if (!ok)
    for (const std::int32_t j : phases)
      if (state[at(l.NU, j)].value() == kUnwrittenFraction)
        state[at(l.NU, j)].setValue(m_savedFractions[static_cast<std::size_t>(j)]);
  return ok;
}

void MolarVariableFormulation::setPhaseVariablesFromFlash(CellState state, CellFlashState& flash, std::int32_t cell,
                                                          std::int32_t& status, FluidModel& fluid) {
  const CellPropertyLayout& l = m_layout;
  computeClosure(state, 0);
  status = withRequiredPhases(status);
  if (statusPhases(status).size() < 2) return;
  fluid.setEosConditions(state[at(l.PRES)].value(), state[at(l.TEMP)].value());
  double work = 0.0;
  fluid.splitPhases(state, flash, cell, work);
}

void MolarVariableFormulation::computeProperties(CellState state, std::int32_t, const tanglo::ADScalar& bulkVolume,
                                                 std::int32_t status, FluidModel& fluid) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents, np = l.numPhases;
  computeClosure(state, status);
  const std::span<const std::int32_t> phases = statusPhases(status);
  if (phases.empty()) return;
  // Phase compositions (and fractions): the overall composition for a lone
  // phase, the flash split with its derivatives otherwise.
  if (phases.size() == 1) {
    const std::int32_t j = phases.front();
    for (std::int32_t c = 0; c < nc; ++c) state[at(l.XCP, j * nc + c)] = state[at(l.ZC, c)];
  } else {
    fluid.computePhaseSplitAD(state, phases);
  }
  // A phase property model may read which phases are present from the
  // saturations (black oil: oil is undersaturated only without free gas):
  // until they are computed below, absent phases hold 0 and present ones a
  // share of the pore space.
  for (std::int32_t p = 0; p < np; ++p) state[at(l.SAT, p)] = 0.0;
  for (const std::int32_t j : phases) state[at(l.SAT, j)] = 1.0 / static_cast<double>(phases.size());
  const tanglo::ADScalar& p = state[at(l.PRES)];
  const tanglo::ADScalar& T = state[at(l.TEMP)];
  fluid.setEosConditionsAD(p, T);
  fluid.updateKValuesAD(p, T);
  for (const std::int32_t j : phases) {
    if (phases.size() >= 2)
      fluid.computeDensitiesAD(state, j, state.subspan(at(l.FUG, j * nc), static_cast<std::size_t>(nc)));
    else
      fluid.computeDensitiesAD(state, j);
    if (thermal) fluid.computeEnthalpyAD(state, j);
  }
  const auto n = static_cast<std::size_t>(np);
  computeSaturations<tanglo::ADScalar>(state.subspan(at(l.NU), n), state.subspan(at(l.DENSITY), n),
                                       state.subspan(at(l.SAT), n), phases);
  tanglo::ADScalar& total = state[at(l.DENSITY_TOT)];
  if (phases.size() == 1) {
    total = state[at(l.DENSITY, phases.front())];
  } else {
    total = 0.0;
    for (const std::int32_t j : phases) total += state[at(l.SAT, j)] * state[at(l.DENSITY, j)];
  }
  if (thermal) computeEnergyTerms(state, tanglo::ADScalar(bulkVolume.value()), phases);
  m_moles = state[at(l.PV)] * total;
  for (std::int32_t c = 0; c < nc; ++c) state[at(l.COMP_MOLES, c)] = m_moles * state[at(l.ZC, c)];
}

void MolarVariableFormulation::chopAppleyard(CellState next, CellValues old, std::int32_t) {
  const CellPropertyLayout& l = m_layout;
  const auto nc = static_cast<std::size_t>(l.numComponents);
  chopNewtonStep(next.subspan(at(l.ZC), nc), old.subspan(at(l.ZC), nc), kMaxFractionChange, 0.0, dampingFactor);
}

std::int32_t MolarVariableFormulation::checkVariables(CellState state) {
  const CellPropertyLayout& l = m_layout;
  if (!finiteNonNegative(state[at(l.PRES)].value()) || !finiteNonNegative(state[at(l.TEMP)].value())) return -1;
  const std::span<tanglo::ADScalar> z = state.subspan(at(l.ZC), static_cast<std::size_t>(l.numComponents));
  // A mole fraction that is not a number would spread through the clamp's
  // rescaling to all of them.
  for (const tanglo::ADScalar& x : z)
    if (!std::isfinite(x.value())) return -1;
  clampValues(kFractionFloor, kFractionCeiling, kFractionFloor, kFractionCeiling, z);
  return 0;
}

void MolarVariableFormulation::assembleLocalEquations(ResidualRows, CellState, std::int32_t, RowValues, std::int32_t,
                                                      CellValues) {}

void MolarVariableFormulation::fillIndicatorTable(std::span<std::int32_t> table) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t first = thermal ? 2 : 1;
  for (std::int32_t s = 0; s + 1 < l.statusCount; ++s) {
    const auto entry = [&](std::int32_t property) -> std::int32_t& {
      return table[static_cast<std::size_t>(s) * static_cast<std::size_t>(l.propertyCount) + at(property)];
    };
    entry(l.PRES) = 0;
    if (thermal) entry(l.TEMP) = 1;
    for (std::int32_t c = 0; c + 1 < l.numComponents; ++c) entry(l.ZC + c) = first + c;
  }
}

}  // namespace kova
