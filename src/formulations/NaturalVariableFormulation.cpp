#include "formulations/NaturalVariableFormulation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <type_traits>

#include "fluids/CellFlashState.hpp"
#include "fluids/FluidModel.hpp"
#include "fluids/Saturations.hpp"
#include "formulations/TrustRegionCellData.hpp"
#include "tanglo/DenseCellWindow.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {

namespace {

constexpr double kChopThreshold = 1e-4;     // smaller changes do not limit the step
constexpr double kRequiredFloor = 1e-10;    // saturation kept by a required phase
constexpr double kTraceFraction = 1e-10;    // clamp of saturations and mole fractions
constexpr double kTrustBand = 0.001;        // band around a trust-region pivot

std::size_t at(std::int32_t block, std::int32_t index = 0) { return static_cast<std::size_t>(block + index); }

// The trust-region rule for one pivot v: a step that would cross v stops just
// short of it.
double stopBeforePivot(double old, double next, double v) {
  if (old < v - kTrustBand && next > v + kTrustBand) return v - kTrustBand;
  if (old > v + kTrustBand && next < v - kTrustBand) return v + kTrustBand;
  return next;
}

// A new value for a plain or an AD value (the AD value keeps its gradient).
void setTo(double& x, double v) { x = v; }
void setTo(tanglo::ADScalar& x, double v) { x.setValue(v); }

template <class T>
void chopStep(std::span<T> next, std::span<const double> old, double maxChange, double relativeLimit,
              double startFactor) {
  double factor = startFactor;
  for (std::size_t i = 0; i < next.size(); ++i) {
    const double change = std::abs(value(next[i]) - old[i]);
    if (change > kChopThreshold) {
      const double limit = std::max(value(next[i]) * relativeLimit, maxChange);
      factor = std::min(factor, limit / change);
    }
  }
  if (factor < 1.0)
    for (std::size_t i = 0; i < next.size(); ++i) setTo(next[i], old[i] + factor * (value(next[i]) - old[i]));
}

template <class T>
std::int32_t finiteState(std::span<const T> state, const CellPropertyLayout& l) {
  if constexpr (std::is_same_v<T, double>) {
    // Plain values: one pass in four lanes without branches finds whether
    // any is not finite (x * 0 is NaN exactly for an infinite or NaN x);
    // only then is the first one named.
    const auto n = static_cast<std::size_t>(l.propertyCount);
    std::array<double, 4> lanes{};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
      for (std::size_t j = 0; j < 4; ++j) lanes[j] += state[i + j] * 0.0;
    for (; i < n; ++i) lanes[0] += state[i] * 0.0;
    if (!std::isnan(lanes[0] + lanes[1] + lanes[2] + lanes[3]))
      return state[at(l.PRES)] < 0.0 || state[at(l.TEMP)] < 0.0 ? -1 : 0;
  }
  for (std::int32_t i = 0; i < l.propertyCount; ++i) {
    const double v = value(state[at(i)]);
    if (!std::isfinite(v)) {
      std::cout << "vars[" << i << "] = " << v << "\n";
      return -1;
    }
  }
  if (value(state[at(l.PRES)]) < 0.0 || value(state[at(l.TEMP)]) < 0.0) return -1;
  return 0;
}

}  // namespace

void chopNewtonStep(std::span<tanglo::ADScalar> next, std::span<const double> old, double maxChange,
                    double relativeLimit, double startFactor) {
  chopStep(next, old, maxChange, relativeLimit, startFactor);
}

void chopNewtonStep(std::span<double> next, std::span<const double> old, double maxChange, double relativeLimit,
                    double startFactor) {
  chopStep(next, old, maxChange, relativeLimit, startFactor);
}

NaturalVariableFormulation::NaturalVariableFormulation(const FormulationInputs& inputs)
    : NonlinearFormulation(inputs) {
  NonlinearFormulation::buildStatusSubsets();
  NonlinearFormulation::buildVariableMap();
  name = "NaturalVariableFormulation";
  std::int32_t pairs = 0;
  for (const std::vector<bool>& phases : m_phaseStatus.componentPhases)
    for (const bool enters : phases) pairs += enters ? 1 : 0;
  m_layout.updateStride = pairs;
  const auto np = static_cast<std::size_t>(m_layout.numPhases);
  m_sharesComponent.assign(np, false);
  for (const std::vector<bool>& phases : m_phaseStatus.componentPhases) {
    const auto count = std::count(phases.begin(), phases.end(), true);
    for (std::size_t p = 0; p < phases.size() && p < np; ++p)
      if (phases[p] && count >= 2) m_sharesComponent[p] = true;
  }
  m_nu.assign(np, 0.0);
  m_rho.assign(np, 0.0);
  m_sat.assign(np, 0.0);
}

NaturalVariableFormulation::~NaturalVariableFormulation() = default;

void NaturalVariableFormulation::computeClosure(CellState state, std::int32_t status) { closeState(state, status); }

template <class T>
void NaturalVariableFormulation::closeState(std::span<T> state, std::int32_t status) {
  const CellPropertyLayout& l = m_layout;
  const PhaseStatusTable& table = m_phaseStatus;
  const std::span<const std::int32_t> phases = statusPhases(status);
  // Each closing value is summed where it is kept (it is none of its own
  // terms), not in a scratch value copied there.
  if (!phases.empty()) {
    // The last present phase fills the pore space.
    T& last = state[at(l.SAT, phases.back())];
    last = 1.0;
    for (std::size_t k = 0; k + 1 < phases.size(); ++k) last -= state[at(l.SAT, phases[k])];
    protectRequired(state, phases);
  }
  // The first component of every phase closes its composition.
  const std::int32_t nc = l.numComponents;
  for (std::int32_t p = 0; p < l.numPhases; ++p) {
    const std::int32_t first = table.firstComponentInPhase[static_cast<std::size_t>(p)];
    const std::size_t row = at(l.XCP, p * nc);
    T& closing = state[row + static_cast<std::size_t>(first)];
    closing = 1.0;
    for (std::int32_t c = first + 1; c < nc; ++c) closing -= state[row + static_cast<std::size_t>(c)];
  }
}

void NaturalVariableFormulation::protectRequiredPhases(CellState state, std::span<const std::int32_t> phases) {
  protectRequired(state, phases);
}

template <class T>
void NaturalVariableFormulation::protectRequired(std::span<T> state, std::span<const std::int32_t> phases) {
  const CellPropertyLayout& l = m_layout;
  const std::vector<bool>& required = m_phaseStatus.requiredPhases;
  // Bit p of a mask stands for phase p: this runs twice per cell and Newton
  // update, so the marks live in registers rather than in bit vectors.
  const auto bit = [](std::int32_t p) { return std::uint64_t{1} << static_cast<unsigned>(p); };
  std::uint64_t requiredMask = 0, fixed = 0;
  double a = 1.0, b = 1.0;
  for (const std::int32_t p : phases) {
    if (static_cast<std::size_t>(p) >= required.size() || !required[static_cast<std::size_t>(p)]) continue;
    requiredMask |= bit(p);
    T& s = state[at(l.SAT, p)];
    if (value(s) < kRequiredFloor) {
      a -= value(s);
      b -= kRequiredFloor;
      setTo(s, kRequiredFloor);
      fixed |= bit(p);
    }
  }
  // Every required phase at or above the floor (the common case, and the case
  // without a required phase): nothing is held, a = b = 1 and nothing moves.
  if (fixed == 0) return;
  const double t = a * kRequiredFloor / b;
  for (const std::int32_t p : phases) {
    const double s = value(state[at(l.SAT, p)]);
    if ((requiredMask & bit(p)) != 0 && (fixed & bit(p)) == 0 && s < t) {
      fixed |= bit(p);
      a -= s;
      b -= s;
    }
  }
  if (a > 1e-12 && b / a < 1.0)
    for (const std::int32_t p : phases)
      if ((fixed & bit(p)) == 0) {
        T& s = state[at(l.SAT, p)];
        setTo(s, value(s) * (b / a));
      }
}

void NaturalVariableFormulation::computeOverallComposition(CellState state, std::int32_t status) {
  const CellPropertyLayout& l = m_layout;
  const std::span<const std::int32_t> phases = statusPhases(status);
  const std::int32_t nc = l.numComponents;
  if (phases.empty()) return;
  tanglo::ADScalar& total = state[at(l.DENSITY_TOT)];
  if (phases.size() == 1) {
    const std::int32_t p = phases.front();
    total = state[at(l.DENSITY, p)];
    for (std::int32_t c = 0; c < nc; ++c) state[at(l.ZC, c)] = state[at(l.XCP, p * nc + c)];
    return;
  }
  total = 0.0;
  for (const std::int32_t p : phases) total += state[at(l.DENSITY, p)] * state[at(l.SAT, p)];
  for (std::int32_t c = 0; c < nc; ++c) {
    m_sum = 0.0;
    for (const std::int32_t p : phases) {
      // A component the phase does not hold (a constant zero fraction) adds
      // zero to the sum: its term is not formed.
      const tanglo::ADScalar& x = state[at(l.XCP, p * nc + c)];
      if (x.isConstant() && x.value() == 0.0) continue;
      m_sum += state[at(l.DENSITY, p)] * state[at(l.SAT, p)] * x;
    }
    state[at(l.ZC, c)] = m_sum / total;
  }
}

std::int32_t NaturalVariableFormulation::keepRequiredPhases(CellState state, std::int32_t status) {
  return keepRequired(state, status);
}

template <class T>
std::int32_t NaturalVariableFormulation::keepRequired(std::span<T> state, std::int32_t status) {
  if (status < 0) return status;
  const PhaseStatusTable& table = m_phaseStatus;
  if (table.isAdmissible(statusPhases(status))) return status;
  const CellPropertyLayout& l = m_layout;
  std::int32_t mask = status + 1;
  double present = 0.0, added = 0.0;
  for (std::int32_t p = 0; p < l.numPhases; ++p) {
    T& s = state[at(l.SAT, p)];
    if ((mask >> p) & 1) {
      present += value(s);
    } else if (table.requiredPhases[static_cast<std::size_t>(p)]) {
      setTo(s, kRequiredFloor);
      added += kRequiredFloor;
    }
  }
  for (std::int32_t p = 0; p < l.numPhases; ++p)
    if (table.requiredPhases[static_cast<std::size_t>(p)]) mask |= 1 << p;
  if (present > 0.0)
    for (std::int32_t p = 0; p < l.numPhases; ++p)
      if (((status + 1) >> p) & 1) {
        T& s = state[at(l.SAT, p)];
        setTo(s, value(s) * (1.0 - added) / present);
      }
  return mask - 1;
}

bool NaturalVariableFormulation::refreshSaturations(CellState state, std::int32_t status, FluidModel& fluid) {
  const CellPropertyLayout& l = m_layout;
  const std::span<const std::int32_t> phases = statusPhases(status);
  const auto np = static_cast<std::size_t>(l.numPhases);
  // The phase densities follow the status being set, not the saturations the
  // row held before (a cell rebuilt from its composition at a restart still
  // holds the initial state's): a phase property model may read which phases
  // are present from the saturations (black oil: oil is undersaturated only
  // without free gas). Every present phase gets a placeholder share until
  // the saturations are computed below.
  for (std::size_t p = 0; p < np; ++p) state[at(l.SAT, static_cast<std::int32_t>(p))].setValue(0.0);
  for (const std::int32_t p : phases)
    state[at(l.SAT, p)].setValue(1.0 / static_cast<double>(phases.size()));
  for (const std::int32_t p : phases) state[at(l.DENSITY, p)].setValue(fluid.computeCellDensity(state, p));
  for (std::size_t p = 0; p < np; ++p) {
    m_nu[p] = state[at(l.NU, static_cast<std::int32_t>(p))].value();
    m_rho[p] = state[at(l.DENSITY, static_cast<std::int32_t>(p))].value();
  }
  const bool ok = computeSaturationsScalar(m_nu, m_rho, m_sat, phases);
  for (std::size_t p = 0; p < np; ++p) state[at(l.SAT, static_cast<std::int32_t>(p))].setValue(m_sat[p]);
  return ok;
}

bool NaturalVariableFormulation::updatePhaseStatusValues(std::span<double> state, std::int32_t& status) {
  const CellPropertyLayout& l = m_layout;
  const std::size_t present = statusPhases(status).size();
  if (present != static_cast<std::size_t>(l.numPhases)) return false;
  std::int32_t next = status;
  if (present >= 2) next = computePhaseStatus(state.subspan(at(l.SAT), static_cast<std::size_t>(l.numPhases)));
  status = keepRequired(state, next);
  return true;
}

double NaturalVariableFormulation::updatePhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell,
                                                     std::int32_t& status, FluidModel& fluid, bool force) {
  const CellPropertyLayout& l = m_layout;
  double work = 0.0;
  std::int32_t next = status;
  const std::size_t present = statusPhases(status).size();
  // A vanished phase leaves.
  if (present >= 2) next = statusFromFractions(state.subspan(at(l.SAT), static_cast<std::size_t>(l.numPhases)));
  // No phase can appear when all are present. Damping does not hold the
  // status: a damped Newton step that converged without the phase its
  // composition calls for (oil holding more gas than it can dissolve) would
  // be accepted in a state that is not at equilibrium.
  if (present == static_cast<std::size_t>(l.numPhases)) {
    status = keepRequiredPhases(state, next);
    return work;
  }
  // Stability test at the cell's overall composition.
  computeClosure(state, next);
  computeOverallComposition(state, next);
  fluid.computePhaseState(state, flash, cell, next, work);
  if (next < 0) {
    status = -1;
    return -1.0;
  }
  if (next != status || force) {
    if (statusPhases(next).size() >= 2) {
      double w = 0.0;
      fluid.splitPhases(state, flash, cell, w);
      work += w;
    }
    refreshSaturations(state, next, fluid);
  }
  status = keepRequiredPhases(state, next);
  return work;
}

void NaturalVariableFormulation::setPhaseVariablesFromFlash(CellState state, CellFlashState& flash, std::int32_t cell,
                                                            std::int32_t& status, FluidModel& fluid) {
  const CellPropertyLayout& l = m_layout;
  double work = 0.0;
  fluid.computePhaseState(state, flash, cell, status, work);
  const std::span<const std::int32_t> phases = statusPhases(status);
  if (phases.size() == 1) {
    const std::int32_t p = phases.front();
    state[at(l.SAT, p)] = 1.0;
    for (std::int32_t c = 0; c < l.numComponents; ++c)
      state[at(l.XCP, p * l.numComponents + c)] = state[at(l.ZC, c)];
  } else if (phases.size() >= 2) {
    fluid.splitPhases(state, flash, cell, work);
    refreshSaturations(state, status, fluid);
  }
  status = keepRequiredPhases(state, status);
}

void NaturalVariableFormulation::setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell,
                                                    std::int32_t& status, FluidModel& fluid) {
  fluid.determinePhaseStatus(state, flash, cell, status);
  refreshSaturations(state, status, fluid);
  status = keepRequiredPhases(state, status);
}

void NaturalVariableFormulation::computeProperties(CellState state, std::int32_t, const tanglo::ADScalar&,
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
    // The fugacities enter only the equilibrium rows of the components a
    // phase shares with another one: a phase that shares none (water in
    // black oil, both phases of dead oil) is not asked for them.
    if (phases.size() >= 2 && m_sharesComponent[static_cast<std::size_t>(j)])
      fluid.computeFugacitiesAD(state.subspan(at(l.XCP, j * nc), static_cast<std::size_t>(nc)), p, T, j,
                                state.subspan(at(l.FUG, j * nc), static_cast<std::size_t>(nc)), {});
  }
  computeOverallAmounts(state, status);
}

void NaturalVariableFormulation::computeOverallAmounts(CellState state, std::int32_t status) {
  if (!computeOverallAmountsDense(state, status)) computeOverallAmountsAD(state, status);
}

void NaturalVariableFormulation::computeOverallAmountsAD(CellState state, std::int32_t status) {
  const CellPropertyLayout& l = m_layout;
  computeOverallComposition(state, status);
  for (std::int32_t c = 0; c < l.numComponents; ++c)
    state[at(l.COMP_MOLES, c)] = state[at(l.PV)] * state[at(l.DENSITY_TOT)] * state[at(l.ZC, c)];
}

namespace {

// The overall amounts on the first B blocks of the window (B covers every
// block an input holds): the phases' densities and saturations are loaded
// once, each component's fractions once.
template <int B>
void overallAmountsInWindow(std::span<tanglo::ADScalar> state, const CellPropertyLayout& l,
                            std::span<const std::int32_t> phases, const tanglo::DenseCellWindow& w) {
  using Slots = tanglo::DenseCellWindow::SlotsOf<B>;
  constexpr std::size_t kMaxPhases = 4;
  constexpr std::size_t W = 4 * B;
  const std::int32_t nc = l.numComponents;
  const auto held = [](const tanglo::ADScalar& x) { return !(x.isConstant() && x.value() == 0.0); };
  // Per phase: density and saturation with their derivatives.
  std::array<double, kMaxPhases> rho{}, sat{};
  std::array<Slots, kMaxPhases> dRho{}, dSat{};
  double total = 0.0;
  Slots dTotal{};
  const std::size_t np = phases.size();
  for (std::size_t k = 0; k < np; ++k) {
    const std::int32_t p = phases[k];
    const tanglo::ADScalar& density = state[at(l.DENSITY, p)];
    const tanglo::ADScalar& saturation = state[at(l.SAT, p)];
    rho[k] = density.value();
    sat[k] = saturation.value();
    w.template load<B>(density, dRho[k]);
    w.template load<B>(saturation, dSat[k]);
    total += rho[k] * sat[k];
    for (std::size_t j = 0; j < W; ++j) dTotal[j] += sat[k] * dRho[k][j] + rho[k] * dSat[k][j];
  }
  const double pv = state[at(l.PV)].value();
  Slots dPv, dx, dSum, dZ, dMoles;
  w.template load<B>(state[at(l.PV)], dPv);
  for (std::int32_t c = 0; c < nc; ++c) {
    double sum = 0.0;
    dSum.fill(0.0);
    for (std::size_t k = 0; k < np; ++k) {
      const tanglo::ADScalar& x = state[at(l.XCP, phases[k] * nc + c)];
      if (!held(x)) continue;
      const double rs = rho[k] * sat[k], xv = x.value();
      w.template load<B>(x, dx);
      sum += rs * xv;
      const double cr = sat[k] * xv, cs = rho[k] * xv;
      for (std::size_t j = 0; j < W; ++j) dSum[j] += cr * dRho[k][j] + cs * dSat[k][j] + rs * dx[j];
    }
    // ZC = sum / total; COMP_MOLES = PV x DENSITY_TOT x ZC.
    const double z = sum / total, r = 1.0 / total, cz = -z / total;
    for (std::size_t j = 0; j < W; ++j) dZ[j] = r * dSum[j] + cz * dTotal[j];
    const double pt = pv * total;
    const double cp = total * z, ct = pv * z;
    for (std::size_t j = 0; j < W; ++j) dMoles[j] = cp * dPv[j] + ct * dTotal[j] + pt * dZ[j];
    w.template store<B>(state[at(l.ZC, c)], z, dZ);
    w.template store<B>(state[at(l.COMP_MOLES, c)], pt * z, dMoles);
  }
  w.template store<B>(state[at(l.DENSITY_TOT)], total, dTotal);
}

}  // namespace

bool NaturalVariableFormulation::computeOverallAmountsDense(CellState state, std::int32_t status) {
  constexpr std::size_t kMaxPhases = 4;
  const CellPropertyLayout& l = m_layout;
  const std::span<const std::int32_t> phases = statusPhases(status);
  const std::int32_t nc = l.numComponents;
  if (phases.size() < 2 || phases.size() > kMaxPhases) return false;
  // A component the phase does not hold (a constant zero fraction) adds no
  // term, as in the AD form.
  const auto held = [](const tanglo::ADScalar& x) { return !(x.isConstant() && x.value() == 0.0); };
  tanglo::DenseCellWindow w;
  w.include(state[at(l.PV)]);
  for (const std::int32_t p : phases) {
    w.include(state[at(l.DENSITY, p)]);
    w.include(state[at(l.SAT, p)]);
    for (std::int32_t c = 0; c < nc; ++c)
      if (held(state[at(l.XCP, p * nc + c)])) w.include(state[at(l.XCP, p * nc + c)]);
  }
  if (!w.usable()) return false;
  // A cell's unknowns mostly sit in one or two blocks: the kernel runs on
  // those only.
  switch (w.blocks()) {
    case 0:
    case 1:
      overallAmountsInWindow<1>(state, l, phases, w);
      break;
    case 2:
      overallAmountsInWindow<2>(state, l, phases, w);
      break;
    default:
      overallAmountsInWindow<tanglo::DenseCellWindow::kBlocks>(state, l, phases, w);
      break;
  }
  return true;
}

void NaturalVariableFormulation::chopAppleyard(CellState next, CellValues old, std::int32_t status) {
  chopAppleyardOf(next, old, status);
}

template <class T>
void NaturalVariableFormulation::chopAppleyardOf(std::span<T> next, CellValues old, std::int32_t status) {
  const CellPropertyLayout& l = m_layout;
  const auto np = static_cast<std::size_t>(l.numPhases);
  chopStep(next.subspan(at(l.SAT), np), old.subspan(at(l.SAT), np), 0.2, 0.35, dampingFactor);
  chopCompositions(next, old);
  // The AD form closes through the class's own closure; the value form
  // exists only where that is this class's (limitUpdateValues).
  if constexpr (std::is_same_v<T, double>)
    closeState(next, status);
  else
    computeClosure(next, status);
}

template <class T>
void NaturalVariableFormulation::chopCompositions(std::span<T> next, CellValues old) {
  const CellPropertyLayout& l = m_layout;
  const auto nc = static_cast<std::size_t>(l.numComponents);
  for (std::int32_t p = 0; p < l.numPhases; ++p) {
    const std::size_t row = at(l.XCP, p * l.numComponents);
    chopStep(next.subspan(row, nc), old.subspan(row, nc), 0.1, 0.0, 1.0);
  }
}

void NaturalVariableFormulation::chopTrustRegion(CellState next, CellValues old, std::int32_t status,
                                                 TrustRegionCellData* trustRegion) {
  if (trustRegion == nullptr) return;
  const CellPropertyLayout& l = m_layout;
  const std::int32_t phase = trustRegion->phase;
  tanglo::ADScalar& s = next[at(l.SAT, phase)];
  const double before = old[at(l.SAT, phase)];
  const double unlimited = s.value();
  if (std::abs(unlimited - before) > kTrustBand) {
    double limited = stopBeforePivot(before, unlimited, trustRegion->pivot);
    for (const std::array<double, 3>& triple : trustRegion->points)
      for (const std::size_t k : {2u, 0u, 1u})
        if (triple[k] > 0.0) limited = stopBeforePivot(before, limited, triple[k]);
    s.setValue(limited);
    const double ratio = (limited - before) / (unlimited - before);
    for (std::int32_t p = 0; p < l.numPhases; ++p) {
      if (p == phase) continue;
      tanglo::ADScalar& other = next[at(l.SAT, p)];
      const double o = old[at(l.SAT, p)];
      other.setValue(o + ratio * (other.value() - o));
    }
  }
  chopCompositions(next, old);
  computeClosure(next, status);
}

std::int32_t checkFiniteState(std::span<const tanglo::ADScalar> state, const CellPropertyLayout& l) {
  return finiteState(state, l);
}

std::int32_t checkFiniteState(std::span<const double> state, const CellPropertyLayout& l) {
  return finiteState(state, l);
}

std::int32_t NaturalVariableFormulation::checkVariables(CellState state) { return checkVariablesOf(state); }

bool NaturalVariableFormulation::limitUpdateValues(std::span<double> trial, CellValues old, std::int32_t status,
                                                   bool appleyard, std::int32_t& check) {
  closeState(trial, status);
  if (appleyard) chopAppleyardOf(trial, old, status);
  check = checkVariablesOf(trial);
  return true;
}

template <class T>
std::int32_t NaturalVariableFormulation::checkVariablesOf(std::span<T> state) {
  const CellPropertyLayout& l = m_layout;
  if (finiteState(std::span<const T>(state), l) < 0) return -1;
  const auto clamp = [](T& x) {
    if (value(x) < kTraceFraction)
      setTo(x, 0.0);
    else if (value(x) > 1.0 - kTraceFraction)
      setTo(x, 1.0);
  };
  for (std::int32_t p = 0; p < l.numPhases; ++p) clamp(state[at(l.SAT, p)]);
  for (std::int32_t i = 0; i < l.numPhases * l.numComponents; ++i) clamp(state[at(l.XCP, i)]);
  return 0;
}

void NaturalVariableFormulation::assembleLocalEquations(std::span<tanglo::ADScalar> rows, CellState state,
                                                        std::int32_t status, std::span<double> values, std::int32_t,
                                                        std::span<const double>) {
  const CellPropertyLayout& l = m_layout;
  const PhaseStatusTable& table = m_phaseStatus;
  const std::int32_t nc = l.numComponents;
  auto j = static_cast<std::size_t>(l.unknownsPerCell);
  const std::span<const std::int32_t> phases = statusPhases(status);
  const auto enters = [&](std::int32_t c, std::int32_t p) {
    return table.componentPhases[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)];
  };
  if (phases.size() >= 2) {
    for (std::int32_t c = 0; c < nc; ++c) {
      std::size_t k = 0;
      while (k < phases.size() && !enters(c, phases[k])) ++k;
      if (k == phases.size()) continue;
      const std::int32_t q = phases[k];
      const tanglo::ADScalar& fq = state[at(l.FUG, q * nc + c)];
      const double xq = state[at(l.XCP, q * nc + c)].value();
      for (++k; k < phases.size(); ++k) {
        const std::int32_t f = phases[k];
        if (!enters(c, f)) continue;
        const tanglo::ADScalar& ff = state[at(l.FUG, f * nc + c)];
        rows[j] = fq - ff;
        const bool trace = xq < kTraceFraction || state[at(l.XCP, f * nc + c)].value() < kTraceFraction;
        values[j] = trace ? 1e20 : 0.5 * (fq.value() + ff.value());
        ++j;
      }
    }
  }
  for (; j < static_cast<std::size_t>(l.updateStride); ++j) rows[j] = 0.0;
}

void NaturalVariableFormulation::fillIndicatorTable(std::span<std::int32_t> table) {
  const CellPropertyLayout& l = m_layout;
  const PhaseStatusTable& statuses = m_phaseStatus;
  const std::int32_t nc = l.numComponents;
  for (std::int32_t s = 0; s + 1 < l.statusCount; ++s) {
    const std::span<const std::int32_t> phases = statusPhases(s);
    if (!statuses.isAdmissible(phases)) continue;
    const auto entry = [&](std::int32_t property) -> std::int32_t& {
      return table[static_cast<std::size_t>(s) * static_cast<std::size_t>(l.propertyCount) + at(property)];
    };
    std::int32_t n = 0;
    entry(l.PRES) = n++;
    for (std::size_t k = 0; k + 1 < phases.size(); ++k) entry(l.SAT + phases[k]) = n++;
    for (const std::int32_t p : phases) {
      const std::int32_t first = statuses.firstComponentInPhase[static_cast<std::size_t>(p)];
      for (std::int32_t c = first + 1; c < nc; ++c)
        if (statuses.componentPhases[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)])
          entry(l.XCP + p * nc + c) = n++;
    }
  }
}

}  // namespace kova
