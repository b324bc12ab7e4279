/*
 * Decides cell by cell how many unknowns are treated implicitly, using CFL numbers from the
 * throughput of the last step. updateCFL turns throughput into CFL values and raises the limit,
 * timeStepFactor bounds the next step and stores the limit times the old step length, and
 * assignImplicitLevels divides that by the new length and sets the levels. The adapt and restore
 * calls then visit cells below the full level and leave the actual work to overrides of adaptCell
 * and restoreCell. Levels, CFL values and throughput are shared between these stages, so they must
 * run in this order.
 */
#include "simulator/AIMController.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "input/SolverControl.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tables/PhaseStatusTable.hpp"

namespace kova {

namespace {

constexpr double kMobile = 1e-12;        // mobility above which a phase flows
constexpr double kMinimumMoles = 1e-4;   // component amount below which its CFL is 0

std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }

}  // namespace

AIMController::AIMController(const AIMInputs& inputs, const SolverControl& control)
    : m_unknowns(inputs.unknowns),
      m_oldState(inputs.oldState),
      m_phaseStatus(inputs.phaseStatus),
      m_layout(inputs.layout),
      m_statistics(inputs.statistics) {
  readSettings(control);
}

AIMController::~AIMController() = default;

std::int32_t AIMController::fullLevel() const { return m_layout.unknownsPerCell; }

// With KeepCurrent nothing is touched, so the members keep the values they already had.
void AIMController::readSettings(const SolverControl& control) {
  const ImplicitSettings& s = control.implicit;
  if (s.implicitScheme == ImplicitScheme::KeepCurrent) return;
  const std::int32_t nP = fullLevel();
  faim = s.implicitScheme == ImplicitScheme::Faim;
  aim = s.implicitScheme == ImplicitScheme::Aim;
  impes = s.implicitScheme == ImplicitScheme::Impes;
  // The start level is kept between 1 and one below the full level, so it stays distinguishable
  // from a fully implicit cell. With 4 unknowns, an IMPVARS of 6 becomes 3 and one of 0 becomes 1.
  startLevel = std::max(std::min(s.IMPVARS, nP - 1), 1);
  // Starts one increment low because updateCFL adds the increment before the limit is used. A
  // minimum of 1 and an increment of 0.5 start at 0.5, and the first update gives 1.
  cflLimit = s.CFL_LIMIT_MIN - s.CFL_LIMIT_INC;
  cflLimitIncrement = s.CFL_LIMIT_INC;
  cflLimitMax = std::max(s.CFL_LIMIT_MIN, s.CFL_LIMIT_MAX);
  fimPortion = s.FIM_PORTION;
  extendedLayers = s.EXTENDED_IMP;
  const bool blackOil = control.model.fluidType == FluidType::BlackOil;
  componentCFL = !blackOil;
  // Black oil relies on the phase CFL alone. Other fluids use the component CFL and add the phase
  // CFL under FAIM, or under AIM when the start level is 1.
  phaseCFL = ((aim || faim) && startLevel == 1) || faim || blackOil;
  useInflow = s.boundaryFlow == BoundaryFlow::Inflow || s.boundaryFlow == BoundaryFlow::MaxFlow;
  useOutflow = s.boundaryFlow == BoundaryFlow::Outflow || s.boundaryFlow == BoundaryFlow::MaxFlow;
  // Each cell's record holds component inflow, phase inflow, component outflow and phase outflow,
  // in that order. Three components and two phases take 10 values, starting at offsets 0, 3, 5 and
  // 8.
  throughputWidth = 2 * m_layout.numComponents + 2 * m_layout.numPhases;
}

// Needs throughputWidth and the scheme flags from readSettings. IMPES starts all cells at the
// start level, while the other schemes start fully implicit and keep that until levels are first
// assigned.
void AIMController::initialize(std::int32_t n, std::span<const std::int32_t> perforatedCells,
                               std::span<const InputConnection> connections) {
  const std::int32_t nP = fullLevel();
  m_cells = n;
  if (faim)
    m_componentFlags.assign(at(std::int64_t{m_layout.numComponents} * n), 0);
  else
    m_componentFlags.clear();
  // Position, in ascending CFL order, of the cell that should just meet the limit. With 1000 cells
  // and a portion of 0.25 it is 750 - 1 = 749, which leaves 250 cells above it. A portion of 1
  // gives -1, and timeStepFactor then sets no bound.
  quantileIndex = (aim || faim) ? static_cast<std::int32_t>(std::floor((1.0 - fimPortion) * n)) - 1 : -1;
  if (impes) {
    m_levels.assign(at(n), startLevel);
    implicitCells = 0;
    implicitVariables = startLevel * n;
  } else {
    m_levels.assign(at(n), nP);
    implicitCells = n;
    implicitVariables = nP * n;
  }
  m_throughput.resize(at(std::int64_t{n} * throughputWidth), 0.0);
  m_cfl.resize(at(n), 0.0);
  if (aim || faim || impes) m_propertyBuffer.resize(at(std::int64_t{n} * m_layout.propertyCount));
  m_wellCells.assign(perforatedCells.begin(), perforatedCells.end());
  m_connections = connections;
}

// The arrays take their sizes from the spans, so a record must cover the same cells as initialize
// did; later loops index them up to m_cells.
void AIMController::restoreRecord(std::span<const std::int32_t> levels, std::span<const double> cfl,
                                  std::span<const double> throughput) {
  m_levels.assign(levels.begin(), levels.end());
  m_cfl.assign(cfl.begin(), cfl.end());
  m_throughput.assign(throughput.begin(), throughput.end());
}

// Returns the global variable number, or -1 if the unknown is not independent in the cell's
// present status. A first variable of 40 and an offset of 2 give 42.
std::int64_t AIMController::unknownIndex(std::int32_t cell, std::int32_t unknown) const {
  const tanglo::ADLevel& level = m_unknowns.levels[0];
  const int offset = level.indicatorRow(at(cell))[unknown];
  if (offset < 0) return -1;
  return static_cast<std::int64_t>(level.firstVariable[at(cell)]) + offset;
}

std::int32_t AIMController::statusOf_(std::int32_t cell) const { return m_unknowns.levels[0].statuses[at(cell)]; }

// A status without an entry in the phase table yields an empty list, so callers see a cell with no
// phases.
std::span<const std::int32_t> AIMController::phasesOf_(std::int32_t cell) const {
  const std::int32_t status = statusOf_(cell);
  if (status < 0 || at(status) >= m_phaseStatus.phasesOfStatus.size()) return {};
  return m_phaseStatus.phasesOfStatus[at(status)];
}

std::span<tanglo::ADScalar> AIMController::cellRow_(std::int32_t cell) {
  tanglo::ADLevel& level = m_unknowns.levels[0];
  const std::size_t width = level.unknownsPerCell();
  return {level.values.data() + at(cell) * width, width};
}

std::span<const double> AIMController::oldRow_(std::int32_t cell) const {
  const tanglo::LevelSnapshot& old = m_oldState[0];
  const auto width = static_cast<std::size_t>(old.unknowns);
  return {old.values.data() + at(cell) * width, width};
}

// Flags are stored only under FAIM; with the other schemes the span is empty, and an override must
// not index it.
std::span<const std::uint8_t> AIMController::flagsOf_(std::int32_t cell) const {
  if (m_componentFlags.empty()) return {};
  const auto nc = static_cast<std::size_t>(m_layout.numComponents);
  return std::span<const std::uint8_t>(m_componentFlags).subspan(at(cell) * nc, nc);
}

// The component CFL values are written over the component inflow slots, where assignImplicitLevels
// later reads them. Since this divides in place, the throughput must be filled afresh before a
// cell is computed again.
void AIMController::computeCellCFL(std::span<const tanglo::ADScalar> properties, std::int32_t cell) {
  const CellPropertyLayout& L = m_layout;
  double& value = m_cfl[at(cell)];
  value = 0.0;
  const std::size_t base = at(std::int64_t{cell} * throughputWidth);
  if (componentCFL) {
    for (std::int32_t k = 0; k < L.numComponents; ++k) {
      double& entry = m_throughput[base + at(k)];
      const double outflow = m_throughput[base + at(L.numComponents + L.numPhases + k)];
      // With both directions selected the larger one counts. With neither selected the inflow
      // already in the slot is used, matching the choice at the end of phaseCellCFL_.
      if (useOutflow) entry = useInflow ? std::max(entry, outflow) : outflow;
      // Dividing by a tiny amount would give a huge CFL for a component that is hardly present, so
      // such a component gets 0 instead.
      const double moles = properties[at(L.COMP_MOLES + k)].value();
      if (moles > kMinimumMoles) {
        entry /= moles;
        value = std::max(value, entry);
      } else {
        entry = 0.0;
      }
    }
  }
  if (phaseCFL) value = std::max(value, phaseCellCFL_(properties, cell));
}

// CFL of the phase flow: the largest eigenvalue of the fractional-flow
// Jacobian of the mobile phases times the phase throughput, over the pore
// volume.
double AIMController::phaseCellCFL_(std::span<const tanglo::ADScalar> P, std::int32_t cell) const {
  const CellPropertyLayout& L = m_layout;
  std::int32_t mobile[3] = {0, 0, 0};
  std::int32_t count = 0;
  for (const std::int32_t p : phasesOf_(cell))
    if (P[at(L.MOBILITY + p)].value() > kMobile) {
      // The array has room for three phases while the count may run on, hence the test before the
      // store. With no mobile phase none of the branches below applies and the result is 0.
      if (count < 3) mobile[count] = p;
      ++count;
    }
  const std::size_t base = at(std::int64_t{cell} * throughputWidth);
  const auto Qin = [&](std::int32_t p) { return m_throughput[base + at(L.numComponents + p)]; };
  const auto Qout = [&](std::int32_t p) {
    return m_throughput[base + at(2 * L.numComponents + L.numPhases + p)];
  };
  const auto lambda = [&](std::int32_t p) { return P[at(L.MOBILITY + p)].value(); };
  // Derivative of phase p's mobility by the saturation of phase q.
  const auto dLambda = [&](std::int32_t p, std::int32_t q) {
    // Mobility derivatives are stored by global variable number. A saturation that is not
    // independent in this status has no column, and its derivative counts as 0.
    const std::int64_t column = unknownIndex(cell, L.SAT + q);
    return column < 0 ? 0.0 : P[at(L.MOBILITY + p)].derivative(static_cast<std::uint64_t>(column));
  };
  const double pv = P[at(L.PV)].value();
  double in = 0.0, out = 0.0;
  if (count == 1) {
    in = Qin(mobile[0]) / pv;
    out = Qout(mobile[0]) / pv;
  } else if (count == 2) {
    const std::int32_t p1 = mobile[0], p2 = mobile[1];
    const double l1 = lambda(p1), l2 = lambda(p2);
    // When the phase flows split by mobility, a * Q1 + b * Q2 equals the fractional-flow slope
    // times the total flow over the pore volume. Take mobilities 1 and 3, derivatives 2 and -2,
    // flows 1 and 3 and volume 10: a is 0.15, b is 1/60, and the sum is 0.15 + 0.05 = 0.2, the
    // same as 0.5 * 4 / 10.
    const double a = dLambda(p1, p1) * l2 / (l1 * (l1 + l2) * pv);
    const double b = -dLambda(p2, p1) * l1 / (l2 * (l1 + l2) * pv);
    in = std::abs(b * Qin(p2) + a * Qin(p1));
    out = std::abs(b * Qout(p2) + a * Qout(p1));
  } else if (count == 3) {
    const double l[3] = {lambda(mobile[0]), lambda(mobile[1]), lambda(mobile[2])};
    const double C = l[0] + l[1] + l[2];
    const auto eigenvalue = [&](const auto& Q) {
      double A[2][2];
      for (int k = 0; k < 2; ++k)
        for (int m = 0; m < 2; ++m) {
          double sum = 0.0;
          for (int j = 0; j < 3; ++j) sum += dLambda(mobile[j], mobile[m]) * Q(mobile[j]);
          A[k][m] = ((k == m ? C : 0.0) - l[k]) / (C * l[m]) * sum;
        }
      const double tr = A[0][0] + A[1][1], det = A[0][0] * A[1][1] - A[0][1] * A[1][0];
      return 0.5 * std::abs(tr + std::sqrt(tr * tr - 4.0 * det)) / pv;
    };
    in = eigenvalue(Qin);
    out = eigenvalue(Qout);
  }
  if (useInflow && useOutflow) return std::max(in, out);
  return useOutflow ? out : in;
}

// Reads the throughput of the finished step and is meant to run once for it, since both the
// component values and the limit change with each call.
void AIMController::updateCFL() {
  maxCFL = 0.0;
  for (std::int32_t c = 0; c < m_cells; ++c) {
    computeCellCFL(cellRow_(c), c);
    maxCFL = std::max(maxCFL, m_cfl[at(c)]);
  }
  // Comes after the maximum is taken, so maxCFL reflects computed values and not the marker that
  // assignImplicitLevels recognises for well cells.
  for (const std::int32_t w : m_wellCells) m_cfl[at(w)] = kWellCellCFL;
  // The limit rises step by step up to its cap: from a minimum of 1 with increment 0.5 and maximum
  // 2, successive updates give 1, 1.5, 2 and then 2 again.
  cflLimit = std::min(cflLimit + cflLimitIncrement, cflLimitMax);
  Logger::instance().channel(2) << "-- Limit(CFL) = " << cflLimit << ", Imp(Cells) = " << implicitCells
                                << ", Imp(Vars) = " << implicitVariables << std::endl;
}

// factor is only ever lowered, so a tighter bound set by the caller survives.
void AIMController::timeStepFactor(double dt, double& factor) {
  // The length of the next step is not known yet, so the product is stored and
  // assignImplicitLevels completes the division.
  cflThreshold = cflLimit * dt;
  if (impes) {
    // CFL grows in proportion to the step length, so a limit of 2 and a maximum of 4 halve the
    // step. A maximum of 0 gives infinity for a positive limit and leaves the factor unchanged.
    factor = std::min(factor, cflLimit / maxCFL);
  } else if (quantileIndex >= 0 && at(quantileIndex) < m_cfl.size()) {
    // nth_element reorders its input, while m_cfl is indexed by cell, so the selection works on a
    // copy.
    m_cflScratch.assign(m_cfl.begin(), m_cfl.end());
    const auto nth = m_cflScratch.begin() + quantileIndex;
    std::nth_element(m_cflScratch.begin(), nth, m_cflScratch.end());
    factor = std::min(factor, cflLimit / *nth);
  }
}

// Returns true only when levels were reassigned. Before the first performed step there is no
// throughput to judge by, so the levels from initialize stand.
bool AIMController::assignImplicitLevels(double dt) {
  if (m_statistics.stepsPerformed == 0) return false;
  // Rescales the limit to the new step: limit 1, old length 10 and new length 20 give a threshold
  // of 0.5, because doubling the step doubles each CFL. The division changes the stored value, so
  // each call needs a fresh product from timeStepFactor.
  cflThreshold /= dt;
  if (!aim && !faim) {
    countLevelUpdate_();
    return false;
  }
  const std::int32_t nP = fullLevel(), np = m_layout.numPhases, nc = m_layout.numComponents;
  std::int32_t implicit = 0;
  if (aim) {
    for (std::int32_t c = 0; c < m_cells; ++c) {
      const bool full = cflThreshold < m_cfl[at(c)];
      m_levels[at(c)] = full ? nP : startLevel;
      implicit += full ? 1 : 0;
    }
  } else {
    std::fill(m_componentFlags.begin(), m_componentFlags.end(), std::uint8_t{0});
    for (std::int32_t c = 0; c < m_cells; ++c) {
      const double cfl = m_cfl[at(c)];
      std::int32_t& level = m_levels[at(c)];
      // Well cells are recognised by the marker from updateCFL and are made fully implicit
      // regardless of the threshold. A single-phase cell above the threshold also goes straight to
      // the full level.
      if (std::abs(cfl - kWellCellCFL) < 1e-12 ||
          (phasesOf_(c).size() == 1 && cflThreshold < cfl)) {
        level = nP;
      } else if (cfl <= cflThreshold) {
        level = 1;
      } else {
        // Starts from one unknown per phase and adds one for each component after the first whose
        // own CFL is above the threshold. With 2 phases and start level 3, one such component
        // gives level 3 and a flag, while a second would give 4 and so makes the cell fully
        // implicit.
        level = np;
        const std::size_t base = at(std::int64_t{c} * throughputWidth);
        for (std::int32_t k = 1; k < nc; ++k) {
          if (!(m_throughput[base + at(k)] > cflThreshold)) continue;
          if (++level > startLevel) {
            level = nP;
            break;
          }
          m_componentFlags[at(std::int64_t{c} * nc + k)] = 1;
        }
      }
      implicit += level == nP ? 1 : 0;
    }
  }
  implicitCells = implicit;
  implicitVariables = 0;
  for (const std::int32_t level : m_levels) implicitVariables += level;
  // Growth adjusts the two totals as it goes, so it has to follow the summation and precede the
  // statistics.
  if (extendedLayers > 0) growImplicitRegion_();
  countLevelUpdate_();
  return true;
}

// Each layer makes the explicit neighbours of the implicit region implicit; a
// cell made implicit in this layer does not pass it on within the same layer.
void AIMController::growImplicitRegion_() {
  const std::int32_t nP = fullLevel();
  m_layerMarks.assign(at(m_cells), 0);
  const auto inRange = [this](std::int32_t c) { return c >= 0 && c < m_cells; };
  for (std::int32_t layer = 0; layer < extendedLayers; ++layer) {
    for (const InputConnection& conn : m_connections) {
      if (conn.cells.size() < 2) continue;
      const std::int32_t a = conn.cells[0], b = conn.cells[1];
      if (!inRange(a) || !inRange(b)) continue;
      // A mark of layer + 1 means the cell was converted in this layer. In a chain 0-1-2 with cell
      // 0 implicit, layer 0 converts cell 1 with mark 1 and skips the link 1-2; in layer 1 that
      // mark no longer blocks and cell 2 follows.
      if (m_layerMarks[at(a)] > layer || m_layerMarks[at(b)] > layer) continue;
      const bool aFull = m_levels[at(a)] == nP, bFull = m_levels[at(b)] == nP;
      if (aFull == bFull) continue;
      const std::int32_t other = aFull ? b : a;
      // The old level is needed for the difference, so this precedes the assignment. A cell going
      // from level 1 to 4 adds 3 variables.
      implicitVariables += nP - m_levels[at(other)];
      m_levels[at(other)] = nP;
      ++implicitCells;
      m_layerMarks[at(other)] = layer + 1;
    }
  }
}

// Also runs for schemes with fixed levels, so the averages in printStatistics cover those too.
void AIMController::countLevelUpdate_() {
  ++levelUpdates;
  sumImplicitVariables += implicitVariables;
  maxImplicitVariables = std::max(maxImplicitVariables, implicitVariables);
  sumImplicitCells += implicitCells;
  maxImplicitCells = std::max(maxImplicitCells, implicitCells);
}

// The base version stops the run; a formulation that supports partly implicit cells has to
// override it together with restoreCell.
void AIMController::adaptCell(std::int32_t, std::int32_t, std::span<const std::uint8_t>, FluidModel*) {
  fatal("AIM is not supported for current nonlinear formulation\n", -1);
}

void AIMController::restoreCell(std::int32_t, std::int32_t, std::span<const std::uint8_t>, FluidModel*) {
  fatal("AIM is not supported for current nonlinear formulation\n", -1);
}

// Fully implicit cells are skipped, so a run in which every cell is at the full level never
// reaches adaptCell.
void AIMController::adaptCells() {
  const std::int32_t nP = fullLevel();
  for (std::int32_t c = 0; c < m_cells; ++c)
    if (m_levels[at(c)] < nP) adaptCell(m_levels[at(c)], c, flagsOf_(c), fluidModel);
}

// Selects cells by the same level test as adaptCells, so the levels must not change between the
// two calls if they are to visit the same cells.
void AIMController::restoreCells() {
  const std::int32_t nP = fullLevel();
  for (std::int32_t c = 0; c < m_cells; ++c)
    if (m_levels[at(c)] < nP) restoreCell(m_levels[at(c)], c, flagsOf_(c), fluidModel);
}

// Acts under IMPES only, where initialize gives well cells the start level like any other cell.
void AIMController::adaptWellCells() {
  if (!impes) return;
  const std::int32_t nP = fullLevel();
  for (const std::int32_t c : m_wellCells)
    if (m_levels[at(c)] < nP) adaptCell(m_levels[at(c)], c, flagsOf_(c), fluidModel);
}

void AIMController::restoreWellCells() {
  if (!impes) return;
  const std::int32_t nP = fullLevel();
  for (const std::int32_t c : m_wellCells)
    if (m_levels[at(c)] < nP) restoreCell(m_levels[at(c)], c, flagsOf_(c), fluidModel);
}

void AIMController::printStatistics() const {
  Logger& logger = Logger::instance();
  LogChannel& log = logger.channel(logger.fileMessageLevel(), logger.consoleMessageLevel());
  // The lower bounds of 1 keep the divisions below defined when no level update was counted or
  // there are no cells.
  const double updates = std::max(levelUpdates, 1);
  const double n = std::max(m_cells, 1);
  const double variables = n * std::max(fullLevel(), 1);
  const double averageCells = sumImplicitCells / updates, averageVariables = sumImplicitVariables / updates;
  log << std::fixed << std::setprecision(1);
  log << " Average implicit cells     = " << std::setw(8) << averageCells << " [" << std::setw(3)
      << averageCells / n * 100.0 << "%]" << std::endl;
  log << " Maximum implicit cells     = " << std::setw(8) << maxImplicitCells << " [" << std::setw(3)
      << maxImplicitCells * 100.0 / n << "%]" << std::endl;
  log << " Average implicit variables = " << std::setw(8) << averageVariables << " [" << std::setw(3)
      << averageVariables * 100.0 / variables << "%]" << std::endl;
  log << " Maximum implicit variables = " << std::setw(8) << maxImplicitVariables << " [" << std::setw(3)
      << maxImplicitVariables * 100.0 / variables << "%]" << std::endl;
  log.setFloatFormat(LogChannel::FloatFormat::Fixed, 6);
}

}  // namespace kova
