#include "formulations/GammaVariableFormulation.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "fluids/CellFlashState.hpp"
#include "fluids/FluidModel.hpp"
#include "fluids/GammaFlashFluidModel.hpp"
#include "fluids/Saturations.hpp"
#include "fluids/csat/TwoPhaseCSAT.hpp"
#include "fluids/gamma/GammaCSATTieLines.hpp"
#include "fluids/gamma/GammaSpace.hpp"
#include "formulations/NaturalVariableFormulation.hpp"
#include "input/SimulationData.hpp"

namespace kova {

namespace {

constexpr double kAbsentFraction = 1e-12;
constexpr double kMolarGasThreshold = 0.5;
constexpr double kGasWeight = 0.2;
constexpr double kOilWeight = 0.8;
constexpr double kSumLow = 0.999999;
constexpr double kSumHigh = 1.000001;
constexpr double kNuAboveOne = 1.00000001;
constexpr double kNuBelowZero = -1e-8;
constexpr double kCriticalKLow = 0.99999999;
constexpr double kCriticalKHigh = 1.00000001;
constexpr double kNuWindowMargin = 1e-8;
constexpr double kStepThreshold = 1e-4;
constexpr double kSpaceTolerance = 1e-15;
// How far past its dew or bubble point a two-phase molar cell's step ends.
constexpr double kEdgeBeyond = 0.01;
// Smallest share of a held one-phase cell's moles in a second phase that
// reopens its converged solve. Below it the cell lies on its phase boundary
// within the swing the hold stopped (the Newton steps of the two-phase
// description carry it back across), and the solve stands.
constexpr double kMinorPhaseToReopen = 0.05;

// The channel of the run's current message levels.
LogChannel& currentLevel() {
  Logger& log = Logger::instance();
  return log.channel(log.fileMessageLevel(), log.consoleMessageLevel());
}

std::size_t at(std::int32_t block, std::int32_t index = 0) { return static_cast<std::size_t>(block + index); }

}  // namespace

GammaVariableFormulation::GammaVariableFormulation(const FormulationInputs& inputs)
    : NonlinearFormulation(inputs) {
  const FluidData& fluid = m_simulation.fluid;
  m_statistics = std::make_unique<StatisticsCounters>();
  const CsatRunContext context{*m_statistics, fluid.eosSsiTolerance, fluid.eosTolerance, m_simulation.phases.gas,
                               m_simulation.phases.oil, m_simulation.phases.water, 8};
  setUp(std::make_shared<GammaCSATTieLines>(std::make_shared<GammaCSAT>(fluid.csat, context)));
}

GammaVariableFormulation::GammaVariableFormulation(const FormulationInputs& inputs,
                                                   std::shared_ptr<GammaTieLineSource> tieLines)
    : NonlinearFormulation(inputs) {
  setUp(std::move(tieLines));
}

void GammaVariableFormulation::setUp(std::shared_ptr<GammaTieLineSource> tieLines) {
  NonlinearFormulation::buildStatusSubsets();
  NonlinearFormulation::buildVariableMap();
  name = "GammaVariableFormulation";
  CellPropertyLayout& l = m_layout;
  const PhaseIndexSet& phases = m_simulation.phases;
  // The gamma space describes a gas phase 0 and an oil phase 1, nothing else.
  if (l.numPhases != 2 || phases.gas != 0 || phases.oil != 1 || phases.water >= 0)
    fatal("GammaVariableFormulation: the GAMMA formulation needs two phases, gas first and oil second; the run has " +
              std::to_string(l.numPhases) + " phases (gas " + std::to_string(phases.gas) + ", oil " +
              std::to_string(phases.oil) + ", water " + std::to_string(phases.water) + ")\n",
          1);
  if (l.numComponents < 2)
    fatal("GammaVariableFormulation: the GAMMA formulation needs at least two components; the run has " +
              std::to_string(l.numComponents) + "\n",
          1);
  m_gas = phases.gas;
  m_oil = phases.oil;
  m_memory.resize(static_cast<std::size_t>(std::max(l.numCells, 0)));
  m_statusChanges.assign(static_cast<std::size_t>(std::max(l.numCells, 0)), 0);
  l.updateStride = l.unknownsPerCell;
  l.statusCount = 7;
  GammaVariableFormulation::buildStatusSubsets();
  GammaSpaceInputs space;
  space.cellCount = std::max(l.numCells, 1);
  space.listedSimplices = m_simulation.fluid.simplexes;
  m_space = std::make_shared<GammaSpace>(l.numComponents, l.numPhases, kSpaceTolerance, std::move(tieLines), space);
  Logger::instance().channel(2) << name << ": cells within " << kMcpMargin
                                << " bar of their tie-line's critical pressure in molar variables, one or two phases"
                                << " by the flash\n";
  const auto nc = static_cast<std::size_t>(l.numComponents);
  m_compositions.resize(2 * nc);
  m_kRatio.assign(nc, 0.0);
  m_densities.assign(2, tanglo::ADScalar(0.0));
  m_mobilities.assign(2, tanglo::ADScalar(0.0));
}

GammaVariableFormulation::~GammaVariableFormulation() = default;

void GammaVariableFormulation::buildStatusSubsets() {
  PhaseStatusTable& t = m_phaseStatus;
  const std::vector<std::vector<std::int32_t>> lists = {{m_gas}, {m_oil}, {m_gas, m_oil}, {m_gas}, {m_oil}, {m_gas, m_oil}, {}};
  t.membersOfStatus = lists;
  t.phasesOfStatus = lists;
}

GammaVariableFormulation::SwitchMemory& GammaVariableFormulation::memory(std::int32_t cell) {
  const auto i = static_cast<std::size_t>(cell);
  if (i >= m_memory.size()) m_memory.resize(i + 1);
  SwitchMemory& m = m_memory[i];
  if (m.z.size() != static_cast<std::size_t>(m_layout.numComponents))
    m.z.assign(static_cast<std::size_t>(m_layout.numComponents), 0.0);
  return m;
}

bool GammaVariableFormulation::searchFailed(std::int32_t cell) const {
  const auto i = static_cast<std::size_t>(cell);
  return i < m_memory.size() && m_memory[i].failed;
}

// ---- closure and repairs ----------------------------------------------------

void GammaVariableFormulation::correctOverallComposition(double lo, double hi, double rlo, double rhi,
                                                         std::span<tanglo::ADScalar> z) {
  double before = 0.0, after = 0.0;
  bool replaced = false;
  for (tanglo::ADScalar& x : z) {
    const double v = x.value();
    if (v < lo) {
      x.setValue(rlo);
      replaced = true;
      Logger::instance().channel(3) << "Zc correction\n";
    } else if (v > hi) {
      x.setValue(rhi);
      replaced = true;
      Logger::instance().channel(3) << "Zc correction\n";
    }
    before += v;
    after += x.value();
  }
  if (before > kSumHigh || before < kSumLow)
    currentLevel() << "==========Incorrect Zc representation=== = " << 1.0 - before << "\n";
  if (replaced)
    for (tanglo::ADScalar& x : z) x.setValue(x.value() / after);
}

void GammaVariableFormulation::computeClosure(CellState state, std::int32_t) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  tanglo::ADScalar& last = state[at(l.ZC, nc - 1)];
  last = 1.0;
  for (std::int32_t c = 0; c + 1 < nc; ++c) last -= state[at(l.ZC, c)];
  correctOverallComposition(0.0, 1.0, kGammaLow, kGammaHigh, state.subspan(at(l.ZC), static_cast<std::size_t>(nc)));
  state[at(l.NU, m_oil)] = 1.0 - state[at(l.NU, m_gas)];
}

void GammaVariableFormulation::correctGammaLimits(CellState state) const {
  const CellPropertyLayout& l = m_layout;
  for (std::int32_t c = 0; c + 2 < l.numComponents; ++c) {
    tanglo::ADScalar& g = state[at(l.GAMMA, c)];
    if (g.value() < kGammaLow) {
      g.setValue(kGammaLow);
      Logger::instance().channel(3) << "Correct gamma lim low\n";
    }
    if (g.value() > kGammaHigh) {
      g.setValue(kGammaHigh);
      Logger::instance().channel(3) << "Correct gamma lim high\n";
    }
  }
}

void GammaVariableFormulation::gammaFromCompositions(CellState state) const {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  for (std::int32_t c = 0; c + 2 < nc; ++c)
    state[at(l.GAMMA, c)].setValue(kOilWeight * state[at(l.XCP, m_oil * nc + c)].value() +
                                   kGasWeight * state[at(l.XCP, m_gas * nc + c)].value());
  correctGammaLimits(state);
}

void GammaVariableFormulation::compositionFromPhases(CellState state) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  state[at(l.NU, m_oil)] = 1.0 - state[at(l.NU, m_gas)];
  const tanglo::ADScalar& nuGas = state[at(l.NU, m_gas)];
  const tanglo::ADScalar& nuOil = state[at(l.NU, m_oil)];
  for (std::int32_t c = 0; c < nc; ++c)
    state[at(l.ZC, c)] = nuGas * state[at(l.XCP, m_gas * nc + c)] + nuOil * state[at(l.XCP, m_oil * nc + c)];
  tanglo::ADScalar& last = state[at(l.ZC, nc - 1)];
  last = 1.0;
  for (std::int32_t c = 0; c + 1 < nc; ++c) last -= state[at(l.ZC, c)];
  correctOverallComposition(0.0, 1.0, kGammaLow, kGammaHigh, state.subspan(at(l.ZC), static_cast<std::size_t>(nc)));
}

void GammaVariableFormulation::limitGasFraction(CellState state) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  double kMin = 0.0, kMax = 0.0;
  bool any = false;
  for (std::int32_t c = 0; c < nc; ++c) {
    const double y = state[at(l.XCP, m_gas * nc + c)].value();
    const double x = state[at(l.XCP, m_oil * nc + c)].value();
    // A component absent from the oil bounds no extension.
    if (x == 0.0) continue;
    const double k = y / x;
    if (k > kCriticalKLow && k < kCriticalKHigh) return;
    m_kRatio[static_cast<std::size_t>(c)] = k;
    kMin = any ? std::min(kMin, k) : k;
    kMax = any ? std::max(kMax, k) : k;
    any = true;
  }
  if (!any) return;
  tanglo::ADScalar& nu = state[at(l.NU, m_gas)];
  const double upper = 1.0 / (1.0 - kMin);
  const double lower = 1.0 / (1.0 - kMax);
  // Only a ratio below 1 bounds nu from above and one above 1 from below.
  if (kMin < 1.0 && nu.value() >= upper) nu.setValue(upper - kNuWindowMargin);
  if (kMax > 1.0 && nu.value() <= lower) nu.setValue(lower + kNuWindowMargin);
  state[at(l.NU, m_oil)] = 1.0 - nu;
}

std::int32_t GammaVariableFormulation::statusFromGasFraction(ConstCellState state) const {
  const CellPropertyLayout& l = m_layout;
  if (state[at(l.NU, m_gas)].value() < kAbsentFraction) return kGammaOil;
  if (state[at(l.NU, m_oil)].value() < kAbsentFraction) return kGammaGas;
  return kGammaTwoPhase;
}

bool GammaVariableFormulation::nearRecordedState(ConstCellState state, std::int32_t cell) const {
  const CellPropertyLayout& l = m_layout;
  const auto i = static_cast<std::size_t>(cell);
  if (i >= m_memory.size()) return false;
  const SwitchMemory& m = m_memory[i];
  if (state[at(l.PRES)].value() < m.pressure - kMemoryPressureDrop) return false;
  for (std::int32_t c = 0; c < l.numComponents && static_cast<std::size_t>(c) < m.z.size(); ++c)
    if (std::abs(state[at(l.ZC, c)].value() - m.z[static_cast<std::size_t>(c)]) > kMemoryCompositionChange)
      return false;
  return true;
}

// ---- mode test ----------------------------------------------------------------

bool GammaVariableFormulation::interpolate(CellState state, std::int32_t cell, FluidModel& fluid, bool valuesOnly,
                                           bool& aboveMcp) {
  const CellPropertyLayout& l = m_layout;
  m_space->reserveItems(cell + 1);
  return m_space->CSPInterpolation(state[at(l.PRES)], state[at(l.TEMP)], &state[at(l.NU)], &state[at(l.GAMMA)], cell,
                                   &fluid, valuesOnly, m_compositions, m_densities, m_mobilities, aboveMcp);
}

double GammaVariableFormulation::updatePhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell,
                                                   std::int32_t& status, FluidModel& fluid, bool) {
  const CellPropertyLayout& l = m_layout;
  // Under damping the modes stay; a two-phase molar cell still needs the
  // split of its new composition (its properties are derived from it).
  const double lastGasFraction = state[at(l.NU, m_gas)].value();
  const auto i = static_cast<std::size_t>(cell);
  if (i >= m_statusChanges.size()) m_statusChanges.resize(i + 1, 0);
  std::uint8_t& changes = m_statusChanges[i];
  const std::int32_t entry = status;
  if (dampingActive || (m_holdSwings && status >= kMolarGas && changes >= kChangesBeforeHold)) {
    if (status == kMolarTwoPhase) molarByFlash(state, flash, cell, status, fluid, lastGasFraction);
    if (status != entry && changes < kChangesBeforeHold) ++changes;
    return 0.0;
  }
  fluid.setEosConditions(state[at(l.PRES)].value(), state[at(l.TEMP)].value());
  if (status < kMolarGas)
    checkSwitchToMolar(state, cell, status, fluid);
  else
    checkSwitchToGamma(state, cell, status, fluid);
  if (status >= kMolarGas) molarByFlash(state, flash, cell, status, fluid, lastGasFraction);
  if (status != entry && status >= 0 && changes < kChangesBeforeHold) ++changes;
  return 0.0;
}

void GammaVariableFormulation::startNewtonSolve() {
  m_holdSwings = true;
  std::fill(m_statusChanges.begin(), m_statusChanges.end(), 0);
}

bool GammaVariableFormulation::confirmPhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell,
                                                  std::int32_t& status, FluidModel& fluid) {
  const auto i = static_cast<std::size_t>(cell);
  if (!m_holdSwings || (status != kMolarGas && status != kMolarOil) || i >= m_statusChanges.size() ||
      m_statusChanges[i] < kChangesBeforeHold)
    return true;
  const std::int32_t entry = status;
  // A cell whose status stands, or whose unstable mixture cannot be split,
  // keeps its row and status as the solve left them (the test works in the
  // row's phase slots).
  m_heldRow.resize(state.size());
  for (std::size_t k = 0; k < state.size(); ++k) m_heldRow[k] = state[k].value();
  fluid.setEosConditions(state[at(m_layout.PRES)].value(), state[at(m_layout.TEMP)].value());
  molarByFlash(state, flash, cell, status, fluid, state[at(m_layout.NU, m_gas)].value());
  const double nu = state[at(m_layout.NU, m_gas)].value();
  if (status != entry && status >= 0) {
    Logger::instance().channel(3) << "Held cell " << cell << " splits on the converged solve's test, nu = " << nu
                                  << "\n";
    if (std::min(nu, 1.0 - nu) >= kMinorPhaseToReopen) return false;
  }
  status = entry;
  for (std::size_t k = 0; k < state.size(); ++k) state[k].setValue(m_heldRow[k]);
  return true;
}

void GammaVariableFormulation::checkSwitchToMolar(CellState state, std::int32_t cell, std::int32_t& status,
                                                  FluidModel& fluid) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  for (std::size_t j = 0; j < m_compositions.size(); ++j) m_compositions[j] = 0.0;
  bool aboveMcp = false;
  bool ok = interpolate(state, cell, fluid, true, aboveMcp);
  // Molar variables hold a cell in one phase. A cell with two phases on its
  // tie-line therefore stays in gamma variables near the critical pressure:
  // held in one phase at the same pressure and composition its amounts would
  // jump, and Newton's answer to the jump (a pressure change of tens of bar)
  // brings it back, over and over. A cell on the extension of its tie-line
  // is one phase of composition z in both descriptions: its switch leaves
  // its amounts as they are.
  const std::int32_t gammaStatus = statusFromGasFraction(state);
  const bool staysGamma = !aboveMcp || gammaStatus == kGammaTwoPhase;
  // The properties interpolate the same point with derivatives next: that
  // interpolation is tried here, so that its failure is handled by this test
  // instead of leaving stale properties.
  bool unused = false;
  if (ok && staysGamma) ok = interpolate(state, cell, fluid, false, unused);
  if (!ok) {
    currentLevel() << "Problems in CSP interpolation...\n";
    leaveGammaSpace(state, cell, status, fluid);
    return;
  }
  if (staysGamma) {
    status = gammaStatus;
    return;
  }
  for (std::int32_t j = 0; j < 2 * nc; ++j) state[at(l.XCP, j)] = m_compositions[static_cast<std::size_t>(j)];
  compositionFromPhases(state);
  tanglo::ADScalar& nu = state[at(l.NU, m_gas)];
  if (nu.value() > kMolarGasThreshold) {
    status = kMolarGas;
    nu = 1.0;
  } else {
    status = kMolarOil;
    nu = 0.0;
  }
  state[at(l.NU, m_oil)] = 1.0 - nu;
  Logger::instance().channel(3) << "Cell " << cell << " Changed to MOLAR\n";
}

void GammaVariableFormulation::leaveGammaSpace(CellState state, std::int32_t cell, std::int32_t& status,
                                               FluidModel& fluid) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  // The overall composition of the cell's last properties (not unknowns in
  // gamma variables, so the update left them alone) carries the cell on in
  // molar variables; without a usable one the update fails.
  double sum = 0.0;
  bool usable = true;
  for (std::int32_t c = 0; c < nc; ++c) {
    const double z = state[at(l.ZC, c)].value();
    usable = usable && std::isfinite(z) && z >= 0.0;
    sum += z;
  }
  if (!usable || !(std::abs(sum - 1.0) <= kSumHigh - 1.0)) {
    status = -1;
    return;
  }
  for (std::int32_t c = 0; c < nc; ++c) state[at(l.ZC, c)] = state[at(l.ZC, c)].value();
  status = fluid.singlePhaseStatus(state[at(l.PRES)].value(), state[at(l.TEMP)].value(), &state[at(l.ZC)]);
  state[at(l.NU, m_gas)] = status == kMolarGas ? 1.0 : 0.0;
  state[at(l.NU, m_oil)] = 1.0 - state[at(l.NU, m_gas)];
  Logger::instance().channel(3) << "Cell " << cell << " Changed to MOLAR\n";
}

void GammaVariableFormulation::checkSwitchToGamma(CellState state, std::int32_t cell, std::int32_t& status,
                                                  FluidModel& fluid) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  SwitchMemory& m = memory(cell);
  bool aboveMcp = true;
  if (!(m.failed && nearRecordedState(state, cell))) {
    m_space->reserveItems(cell + 1);
    if (m_space->FindGamma(state[at(l.PRES)], state[at(l.TEMP)], &state[at(l.ZC)], &state[at(l.NU)],
                           &state[at(l.GAMMA)], cell, &fluid, aboveMcp)) {
      m.failed = false;
    } else {
      m.failed = true;
      m.pressure = state[at(l.PRES)].value();
      for (std::int32_t c = 0; c < nc; ++c) m.z[static_cast<std::size_t>(c)] = state[at(l.ZC, c)].value();
      aboveMcp = true;
    }
    if (!aboveMcp) {
      status = statusFromGasFraction(state);
      Logger::instance().channel(3) << "Cell " << cell << " Changed to GAMMA\n";
      return;
    }
  }
  // A two-phase molar cell keeps its split for the flash that follows.
  if (status == kMolarTwoPhase) return;
  if (status != kMolarGas)
    status = fluid.singlePhaseStatus(state[at(l.PRES)].value(), state[at(l.TEMP)].value(), &state[at(l.ZC)]);
  state[at(l.NU, m_gas)] = status == kMolarGas ? 1.0 : 0.0;
  state[at(l.NU, m_oil)] = 1.0 - state[at(l.NU, m_gas)];
}

void GammaVariableFormulation::molarByFlash(CellState state, CellFlashState& flash, std::int32_t cell,
                                            std::int32_t& status, FluidModel& fluid, double lastGasFraction) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  computeClosure(state, status);
  double work = 0.0;
  // The fluid numbers phase states as the gamma statuses: 0 gas, 1 oil, 2 both.
  const auto split = [&] {
    if (!fluid.splitPhases(state, flash, cell, work)) return false;
    double distance = 0.0;
    for (std::int32_t c = 0; c < nc; ++c) {
      const double d = state[at(l.XCP, m_gas * nc + c)].value() - state[at(l.XCP, m_oil * nc + c)].value();
      distance += d * d;
    }
    return distance >= GammaFlashFluidModel::kTrivialSplit;
  };
  // A two-phase cell's flash starts from the K-values of its last split,
  // as its row holds them (y / x): a restarted run, whose rows hold the
  // record's split, then flashes from the same start as the run did.
  if (status == kMolarTwoPhase && flash.m_kValues.size() >= static_cast<std::size_t>(nc)) {
    for (std::int32_t c = 0; c < nc; ++c) {
      const double y = state[at(l.XCP, m_gas * nc + c)].value();
      const double x = state[at(l.XCP, m_oil * nc + c)].value();
      if (x > 0.0 && y > 0.0) flash.m_kValues[static_cast<std::size_t>(c)] = y / x;
    }
  }
  std::int32_t next = kGammaTwoPhase;
  if (status != kMolarTwoPhase || !split()) {
    // The stability test (of a one-phase cell, or of a two-phase cell whose
    // flash failed or collapsed), which the flash then splits when unstable.
    next = status == kMolarGas ? kGammaGas : kGammaOil;
    fluid.computePhaseState(state, flash, cell, next, work);
    if (next < 0 || (next == kGammaTwoPhase && !split())) {
      status = -1;
      return;
    }
    // A stable cell keeps its phase: near the critical point the fluid's
    // gas-or-oil label of one mixture changes with small steps of pressure,
    // and each change would switch the cell's relative permeability and
    // density root back and forth between Newton iterations. A two-phase
    // cell whose split collapsed keeps the phase that held most of it.
    if (next != kGammaTwoPhase) {
      if (status == kMolarTwoPhase)
        next = lastGasFraction > kMolarGasThreshold ? kGammaGas : kGammaOil;
      else
        next = status == kMolarGas ? kGammaGas : kGammaOil;
    }
  }
  if (next == kGammaTwoPhase) {
    const double nu = state[at(l.NU, m_gas)].value();
    if (nu < kAbsentFraction)
      next = kGammaOil;
    else if (1.0 - nu < kAbsentFraction)
      next = kGammaGas;
  }
  if (next == kGammaTwoPhase) {
    if (status != kMolarTwoPhase) Logger::instance().channel(3) << "Cell " << cell << " MOLAR two-phase\n";
    status = kMolarTwoPhase;
    state[at(l.NU, m_oil)] = 1.0 - state[at(l.NU, m_gas)];
    return;
  }
  status = next == kGammaGas ? kMolarGas : kMolarOil;
  state[at(l.NU, m_gas)] = status == kMolarGas ? 1.0 : 0.0;
  state[at(l.NU, m_oil)] = 1.0 - state[at(l.NU, m_gas)];
}

// ---- initial state -------------------------------------------------------------

void GammaVariableFormulation::setPhaseVariablesFromFlash(CellState state, CellFlashState& flash, std::int32_t cell,
                                                          std::int32_t& status, FluidModel& fluid) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  computeClosure(state, 0);
  // A row holding a stored gamma point (a restart or a stored state loaded
  // again) starts the search there: it lies next to the answer, so the
  // search creates no vertices on a walk from elsewhere.
  double storedSum = 0.0;
  bool stored = std::isfinite(state[at(l.NU, m_gas)].value());
  for (std::int32_t c = 0; c + 2 < nc; ++c) {
    const double g = state[at(l.GAMMA, c)].value();
    stored = stored && g >= kGammaLow && g <= kGammaHigh;
    storedSum += g;
  }
  stored = stored && nc > 2 && storedSum < 1.0;
  const double storedNu = state[at(l.NU, m_gas)].value();
  std::vector<double>& storedGamma = m_storedGamma;
  storedGamma.clear();
  if (stored)
    for (std::int32_t c = 0; c + 2 < nc; ++c) storedGamma.push_back(state[at(l.GAMMA, c)].value());
  // Otherwise the fluid's flash gives the start: the tie-line of a two-phase
  // split, or for one phase the cell's own composition as the tie-line's
  // point at the gas fraction 0.2 (which is what a gamma point is).
  std::int32_t flashed = kGammaGas;
  fluid.determinePhaseStatus(state, flash, cell, flashed);
  if (stored) {
    for (std::int32_t c = 0; c + 2 < nc; ++c) state[at(l.GAMMA, c)] = storedGamma[static_cast<std::size_t>(c)];
    state[at(l.NU, m_gas)] = storedNu;
  } else if (flashed == kGammaTwoPhase) {
    gammaFromCompositions(state);
  } else {
    for (std::int32_t c = 0; c + 2 < nc; ++c) state[at(l.GAMMA, c)] = state[at(l.ZC, c)].value();
    correctGammaLimits(state);
    state[at(l.NU, m_gas)] = kGasWeight;
  }
  state[at(l.NU, m_oil)] = 1.0 - state[at(l.NU, m_gas)];
  // The cell's own overall composition decides: the interpolated tie-line
  // through it (its extension for a single phase) below the critical margin,
  // else molar variables. So the initial amounts are those of the initial
  // composition.
  fluid.setEosConditions(state[at(l.PRES)].value(), state[at(l.TEMP)].value());
  status = flashed == kGammaGas ? kMolarGas : kMolarOil;
  memory(cell).failed = false;
  checkSwitchToGamma(state, cell, status, fluid);
  if (status >= kMolarGas) molarByFlash(state, flash, cell, status, fluid, state[at(l.NU, m_gas)].value());
}

void GammaVariableFormulation::setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell,
                                                  std::int32_t& status, FluidModel& fluid) {
  GammaVariableFormulation::setPhaseVariablesFromFlash(state, flash, cell, status, fluid);
}

// ---- properties ------------------------------------------------------------------

void GammaVariableFormulation::computeProperties(CellState state, std::int32_t cell, const tanglo::ADScalar&,
                                                 std::int32_t status, FluidModel& fluid) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  const std::span<const std::int32_t> phases = statusPhases(status);
  if (phases.empty()) return;
  const tanglo::ADScalar& p = state[at(l.PRES)];
  const tanglo::ADScalar& T = state[at(l.TEMP)];
  if (status < kMolarGas) {
    bool unused = false;
    if (!interpolate(state, cell, fluid, false, unused)) {
      Logger::instance().channel(0) << "Problems in CSP interpolation...\n";
      return;
    }
    for (std::int32_t j = 0; j < 2 * nc; ++j) state[at(l.XCP, j)] = m_compositions[static_cast<std::size_t>(j)];
    limitGasFraction(state);
    compositionFromPhases(state);
    computeClosure(state, status);
    if (phases.size() == 1)
      for (std::int32_t c = 0; c < nc; ++c) state[at(l.XCP, phases.front() * nc + c)] = state[at(l.ZC, c)];
  } else if (status == kMolarTwoPhase) {
    // The flash's split (molarByFlash) with its derivatives.
    computeClosure(state, status);
    fluid.computePhaseSplitAD(state, phases);
  } else {
    computeClosure(state, status);
    state[at(l.NU, m_gas)] = status == kMolarGas ? 1.0 : 0.0;
    state[at(l.NU, m_oil)] = 1.0 - state[at(l.NU, m_gas)];
    for (std::int32_t c = 0; c < nc; ++c) state[at(l.XCP, phases.front() * nc + c)] = state[at(l.ZC, c)];
  }
  fluid.setEosConditionsAD(p, T);
  for (const std::int32_t j : phases) {
    if (status == kMolarTwoPhase)
      fluid.computeDensitiesAD(state, j, state.subspan(at(l.FUG, j * nc), static_cast<std::size_t>(nc)));
    else
      fluid.computeDensitiesAD(state, j);
  }
  computeSaturations<tanglo::ADScalar>(state.subspan(at(l.NU), 2), state.subspan(at(l.DENSITY), 2),
                                       state.subspan(at(l.SAT), 2), phases);
  tanglo::ADScalar& total = state[at(l.DENSITY_TOT)];
  if (phases.size() == 1) {
    total = state[at(l.DENSITY, phases.front())];
  } else {
    total = 0.0;
    for (const std::int32_t j : phases) total += state[at(l.SAT, j)] * state[at(l.DENSITY, j)];
  }
  m_moles = state[at(l.PV)] * total;
  for (std::int32_t c = 0; c < nc; ++c) state[at(l.COMP_MOLES, c)] = m_moles * state[at(l.ZC, c)];
}

// ---- Newton update -----------------------------------------------------------------

void GammaVariableFormulation::correctGammaSum(std::span<tanglo::ADScalar> next, std::span<const double> old) {
  double sumNew = 0.0, sumOld = 0.0;
  for (std::size_t c = 0; c < next.size(); ++c) {
    sumNew += next[c].value();
    sumOld += old[c];
  }
  if (!(sumNew >= 1.0)) return;
  currentLevel() << "Correct gamma sum\n";
  // A step that leaves the sum where it was cannot be pulled back along
  // itself: the old point stays.
  const double d = sumNew == sumOld ? 0.0 : (kGammaSumTarget - sumOld) / (sumNew - sumOld);
  for (std::size_t c = 0; c < next.size(); ++c) next[c].setValue(old[c] + d * (next[c].value() - old[c]));
}

void GammaVariableFormulation::chopAppleyard(CellState next, CellValues old, std::int32_t status) {
  const CellPropertyLayout& l = m_layout;
  const auto nc = static_cast<std::size_t>(l.numComponents);
  if (status >= kMolarGas) {
    chopNewtonStep(next.subspan(at(l.ZC), nc - 1), old.subspan(at(l.ZC), nc - 1), kMaxGammaChange, 0.0, 1.0);
    if (status == kMolarTwoPhase) stopAtPhaseBoundary(next, old);
    return;
  }
  tanglo::ADScalar& nu = next[at(l.NU, m_gas)];
  const double nuOld = old[at(l.NU, m_gas)];
  if (nuOld > 0.0 && nuOld < 1.0) {
    if (nu.value() > 1.0) nu.setValue(kNuAboveOne);
    if (nu.value() < 0.0) nu.setValue(kNuBelowZero);
  }
  if (nc > 2) {
    chopNewtonStep(next.subspan(at(l.GAMMA), nc - 2), old.subspan(at(l.GAMMA), nc - 2), kMaxGammaChange, 0.0, 1.0);
    correctGammaSum(next.subspan(at(l.GAMMA), nc - 2), old.subspan(at(l.GAMMA), nc - 2));
  }
  const double change = std::abs(nu.value() - nuOld);
  if (change > kStepThreshold) {
    const double w = std::min(1.0, kMaxNuChange / change);
    if (w < 1.0) nu.setValue(nuOld + w * (nu.value() - nuOld));
  }
}

void GammaVariableFormulation::stopAtPhaseBoundary(CellState next, CellValues old) const {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  const double nuOld = old[at(l.NU, m_gas)];
  if (!(nuOld > 0.0 && nuOld < 1.0)) return;
  // Gas fraction of a composition on the cell's last tie-line (its point
  // nearest to the tie-line's line).
  double length = 0.0;
  for (std::int32_t c = 0; c < nc; ++c) {
    const double d = old[at(l.XCP, m_gas * nc + c)] - old[at(l.XCP, m_oil * nc + c)];
    length += d * d;
  }
  if (!(length >= GammaFlashFluidModel::kTrivialSplit)) return;
  double nuStart = 0.0, nuEnd = 0.0, lastStart = 1.0, lastEnd = 1.0;
  for (std::int32_t c = 0; c < nc; ++c) {
    const double x = old[at(l.XCP, m_oil * nc + c)];
    const double d = old[at(l.XCP, m_gas * nc + c)] - x;
    double zStart = lastStart, zEnd = lastEnd;
    if (c + 1 < nc) {
      zStart = old[at(l.ZC, c)];
      zEnd = next[at(l.ZC, c)].value();
      lastStart -= zStart;
      lastEnd -= zEnd;
    }
    nuStart += (zStart - x) * d / length;
    nuEnd += (zEnd - x) * d / length;
  }
  double edge = 0.0;
  if (nuEnd > 1.0 + kEdgeBeyond && nuStart < 1.0)
    edge = 1.0 + kEdgeBeyond;
  else if (nuEnd < -kEdgeBeyond && nuStart > 0.0)
    edge = -kEdgeBeyond;
  else
    return;
  const double w = (edge - nuStart) / (nuEnd - nuStart);
  Logger::instance().channel(3) << "Molar two-phase step stopped at nu = " << edge << " (factor " << w << ")\n";
  for (std::int32_t c = 0; c + 1 < nc; ++c) {
    tanglo::ADScalar& z = next[at(l.ZC, c)];
    z.setValue(old[at(l.ZC, c)] + w * (z.value() - old[at(l.ZC, c)]));
  }
}

std::int32_t GammaVariableFormulation::checkVariables(CellState state) {
  const CellPropertyLayout& l = m_layout;
  tanglo::ADScalar& p = state[at(l.PRES)];
  if (!std::isfinite(p.value()) || p.value() < 0.0) return -1;
  if (!std::isfinite(state[at(l.NU, m_gas)].value())) return -1;
  for (std::int32_t c = 0; c + 2 < l.numComponents; ++c)
    if (!std::isfinite(state[at(l.GAMMA, c)].value())) return -1;
  for (std::int32_t c = 0; c < l.numComponents; ++c)
    if (!std::isfinite(state[at(l.ZC, c)].value())) return -1;
  // Outside the tabulated pressures the gamma space cannot answer: the cell
  // is held at the nearest end of the table.
  const double lo = m_space->pressureMin(), hi = m_space->pressureMax();
  if (p.value() < lo || p.value() > hi) {
    const double clamped = std::clamp(p.value(), lo, hi);
    Logger::instance().channel(3) << "Pressure " << p.value() << " clamped to " << clamped
                                  << " (gamma-space table range [" << lo << ", " << hi << "])\n";
    p.setValue(clamped);
  }
  correctGammaLimits(state);
  computeClosure(state, 0);
  return 0;
}

void GammaVariableFormulation::assembleLocalEquations(ResidualRows, CellState, std::int32_t, RowValues,
                                                      std::int32_t, CellValues) {}

void GammaVariableFormulation::fillIndicatorTable(std::span<std::int32_t> table) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t first = thermal ? 2 : 1;
  for (std::int32_t s = 0; s <= kMolarTwoPhase && s < l.statusCount; ++s) {
    const auto entry = [&](std::int32_t property) -> std::int32_t& {
      return table[static_cast<std::size_t>(s) * static_cast<std::size_t>(l.propertyCount) + at(property)];
    };
    entry(l.PRES) = 0;
    if (thermal) entry(l.TEMP) = 1;
    if (s < kMolarGas) {
      entry(l.NU + m_gas) = first;
      for (std::int32_t c = 0; c + 2 < l.numComponents; ++c) entry(l.GAMMA + c) = first + 1 + c;
    } else {
      for (std::int32_t c = 0; c + 1 < l.numComponents; ++c) entry(l.ZC + c) = first + c;
    }
  }
}

}  // namespace kova
