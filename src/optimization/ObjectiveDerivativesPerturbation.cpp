// Derivatives of the wells' surface rates measured by perturbing the state
// of one replayed step: one cell unknown, well unknown or control value at a
// time is moved, the affected cell's properties and the well's equations are
// recomputed, and the change of the rates over the change of the value is
// the row. They serve as an independent check of the rows read from the AD
// values and as their stand-in when the adjoint is asked to do without them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iomanip>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Well.hpp"

namespace kova {

namespace {

// Steps and values below this are taken as no room to move.
constexpr double kSmallest = 1e-10;

// The well's equations and surface rates from the current state.
void reevaluate(Well& well) { well.assembleWellEquations(); }

// The well's surface rates of every phase (values).
std::vector<double> surfaceRates(const Well& well, std::size_t np) {
  std::vector<double> q(np, 0.0);
  for (std::size_t p = 0; p < np && p < well.wellPhaseRates.size(); ++p) q[p] = well.wellPhaseRates[p].value();
  return q;
}

// Appends a row of np columns (only [first, last) written) and its index.
void appendRow(Objectives::RateDerivativeRows& rows, std::size_t np, std::size_t first, std::size_t last,
               const double* values, std::int64_t index) {
  const std::size_t r = rows.values.size();
  rows.values.resize(r + np, 0.0);
  for (std::size_t p = first; p < last; ++p) rows.values[r + p] = values[p - first];
  if (index >= 0) rows.indices.push_back(index);
}

}  // namespace

void Objectives::rateRows(char which, const Well& well, std::int32_t control, RateDerivativeRows& rows,
                          std::int32_t phase) {
  if (m_rateMode == DerivativesEvaluation::WITH_TANGLO) {
    collectRateDerivatives(which, well, control, rows, phase);
    return;
  }
  // The perturbation changes the well: the run's own (mutable) well.
  for (const auto& live : problem->flowBlock().wells())
    if (live.get() == &well) {
      perturbedRateDerivatives(which, *live, control, rows, phase);
      return;
    }
}

void Objectives::perturbedRateDerivatives(char which, Well& well, std::int32_t control, RateDerivativeRows& rows,
                                          std::int32_t phase) {
  const std::size_t np = static_cast<std::size_t>(m_numPhases);
  const std::size_t first = phase == -2 ? 0 : static_cast<std::size_t>(phase);
  const std::size_t last = phase == -2 ? np : first + 1;
  if (which == 'x') {
    perturbState(well, rows, phase);
    return;
  }
  std::vector<double> quotients;
  if (which == 'u') {
    rows.values.clear();
    rows.indices.clear();
    perturbControlValue(well, control, quotients, phase);
    appendRow(rows, np, first, last, quotients.data(), -1);
    return;
  }
  // The well's own unknowns, each moved through a temporary control record
  // that drives it (removed again, so the control list is unchanged).
  const auto measure = [&](tanglo::ADScalar& value, std::int64_t index) {
    OptimizationControl temporary;
    temporary.name = well.name;
    temporary.seedTarget = &value;
    problem->controls.push_back(temporary);
    perturbControlValue(well, static_cast<std::int32_t>(problem->controls.size() - 1), quotients, phase);
    problem->controls.pop_back();
    appendRow(rows, np, first, last, quotients.data(), index);
  };
  // The segments of a multisegment well carry unknowns of their own ahead
  // of the BHP, numbered as the AD rows number them.
  FlowTransportBlock& block = problem->flowBlock();
  tanglo::ADLevel& level = block.unknowns.levels[0];
  const std::int32_t nodes = well.numItems();
  for (std::int32_t s = 0; s + 1 < nodes; ++s) {
    const std::size_t node = static_cast<std::size_t>(well.firstItem() + s);
    const int* positions = level.indicatorRow(node);
    for (std::size_t u = 0; u < level.unknownsPerCell(); ++u)
      if (positions[u] >= 0)
        measure(level.value(node, u), well.offset() + s * well.valuesPerItem() + positions[u]);
  }
  const std::int64_t bhpIndex = well.offset() + (nodes > 1 ? (nodes - 1) * well.valuesPerItem() : 0);
  measure(well.bhpValue(), bhpIndex);
}

void Objectives::perturbControlValue(Well& well, std::int32_t control, std::vector<double>& values,
                                     std::int32_t phase) {
  const OptimizationSettings& settings = OptimizationSettings::instance();
  const std::size_t np = static_cast<std::size_t>(m_numPhases);
  const std::size_t first = phase == -2 ? 0 : static_cast<std::size_t>(phase);
  const std::size_t count = phase == -2 ? np : 1;
  values.assign(count, 0.0);
  tanglo::ADScalar* target = control >= 0 && static_cast<std::size_t>(control) < problem->controls.size()
                                 ? problem->controls[static_cast<std::size_t>(control)].seedTarget
                                 : nullptr;
  if (target == nullptr) return;
  const double s = static_cast<double>(settings.differenceScheme);
  const double v = target->value();
  const double eps = v * settings.checkPerturbationMin;
  if (eps == 0.0) {
    Logger::instance().channel(Logger::instance().fileMessageLevel(), Logger::instance().consoleMessageLevel())
        << "Warning: cannot perform perturbation: epsilon = 0" << std::endl;
    return;
  }
  const auto rate = [&](std::size_t i) { return well.wellPhaseRates[first + i].value(); };
  for (std::size_t i = 0; i < count; ++i) values[i] = rate(i);
  target->setValue(settings.differenceScheme == 1 ? v + eps : v - eps);
  if (settings.differenceScheme == 2) {
    reevaluate(well);
    for (std::size_t i = 0; i < count; ++i) values[i] = rate(i);
    target->setValue(v + eps);
  }
  reevaluate(well);
  for (std::size_t i = 0; i < count; ++i) values[i] = (rate(i) - values[i]) / (s * eps);
  target->setValue(v);
  reevaluate(well);
}

void Objectives::perturbState(Well& well, RateDerivativeRows& rows, std::int32_t phase) {
  const OptimizationSettings& settings = OptimizationSettings::instance();
  const std::int32_t scheme = settings.differenceScheme;
  const double c = settings.checkPerturbationMin;
  const std::size_t np = static_cast<std::size_t>(m_numPhases);
  const std::size_t first = phase == -2 ? 0 : static_cast<std::size_t>(phase);
  const std::size_t last = phase == -2 ? np : first + 1;
  FlowTransportBlock& block = problem->flowBlock();
  ReservoirBlock& reservoir = block.reservoir();
  tanglo::ADLevel& level = block.unknowns.levels[0];
  const CellPropertyLayout& layout = simulator->layout();
  const std::int64_t stride = reservoir.valuesPerItem();
  const std::size_t width = level.unknownsPerCell();
  const std::vector<std::int32_t> cells = well.perforationCells();

  rows.values.clear();
  rows.indices.clear();
  rows.values.reserve(cells.size() * width * np);
  rows.indices.reserve(cells.size() * width);
  // The rates of the unperturbed state and the property rows of the
  // perforated cells (the only ones a perturbation changes), put back after
  // every perturbation.
  const std::vector<double> unperturbed = surfaceRates(well, np);
  std::vector<tanglo::ADScalar> saved;
  saved.reserve(cells.size() * width);
  for (const std::int32_t k : cells) {
    const CellRow row = reservoir.row(k);
    saved.insert(saved.end(), row.begin(), row.end());
  }
  const auto writeBack = [&](std::size_t perforation, std::int32_t k) {
    const CellRow row = reservoir.row(k);
    std::copy_n(saved.begin() + static_cast<std::ptrdiff_t>(perforation * width), width, row.begin());
  };
  const auto recompute = [&](std::int32_t k) {
    problem->recomputeProperties(k);
    reevaluate(well);
  };
  LogChannel& log = Logger::instance().channel(3);
  const auto nameOf = [&](std::size_t m) {
    return m < layout.propertyNames.size() && !layout.propertyNames[m].empty() ? layout.propertyNames[m]
                                                                               : "property " + std::to_string(m);
  };
  const auto isSaturation = [&](std::size_t m) {
    return m >= static_cast<std::size_t>(layout.SAT) && m < static_cast<std::size_t>(layout.SAT + layout.numPhases);
  };
  const auto isMoleFraction = [&](std::size_t m) {
    return m >= static_cast<std::size_t>(layout.XCP) && m < static_cast<std::size_t>(layout.SAT);
  };
  std::vector<double> before(np), after(np), quotient(np);
  for (std::size_t perforation = 0; perforation < cells.size(); ++perforation) {
    const std::int32_t k = cells[perforation];
    const std::size_t cell = static_cast<std::size_t>(k);
    const int* positions = level.indicatorRow(cell);
    const std::int32_t status = level.statuses[cell];
    for (std::size_t m = 0; m < width; ++m) {
      const int pos = positions[m];
      if (pos < 0) continue;
      CellRow row = reservoir.row(k);
      const std::string name = nameOf(m);
      const double v = row[m].value();
      const double w = std::fabs(v) * c;
      std::ostringstream tail;
      tail << std::scientific << std::setprecision(16) << " of " << name << " = " << v << ".\n";
      // The backward step, kept above the smallest value.
      double A = std::max(w, c);
      if (v - A <= kSmallest) A = (v - kSmallest) * 0.5;
      const bool backwardPossible = !(A < kSmallest);
      if (!backwardPossible && scheme == 2) log << "Warning: cannot perform central perturbation" << tail.str();
      if (!backwardPossible && scheme == -1) log << "Warning: cannot perform backward perturbation" << tail.str();
      // The forward step, kept below the bound of a saturation (below one
      // minus the other saturation in a three-phase cell) or mole fraction.
      double C = std::max(w, c);
      if (isSaturation(m) && status == 6) {
        const std::size_t firstSaturation = static_cast<std::size_t>(layout.SAT);
        const std::size_t other = m == firstSaturation ? m + 1 : firstSaturation;
        const double D = 1.0 - row[other].value() - kSmallest;
        if (v + C > D) C = (D - v) * 0.5;
      } else if (isSaturation(m) || isMoleFraction(m)) {
        if (v + C > 1.0) C = (1.0 - v) * 0.5;
      }
      const bool forwardPossible = !(C < kSmallest);
      if (!forwardPossible && scheme == 2) log << "Warning: cannot perform central perturbation" << tail.str();
      if (!forwardPossible && scheme == 1) log << "Warning: cannot perform forward perturbation" << tail.str();
      log << std::scientific << std::setprecision(16);

      double b = v, a = v;
      const bool backward = backwardPossible && !(scheme == 1 && forwardPossible);
      if (backward) {
        log << "Trying to perturb " << name << " = " << v << " - " << A << std::endl;
        row[m].setValue(v - A);
        recompute(k);
        b = row[m].value();
        log << "Perturbed to " << name << " = " << b << std::endl;
        before = surfaceRates(well, np);
      } else {
        before = unperturbed;
      }
      const bool forward = forwardPossible && !(scheme == -1 && backwardPossible);
      if (forward) {
        if (backward) {
          writeBack(perforation, k);
          recompute(k);
        }
        log << "Trying to perturb " << name << " = " << v << " + " << C << std::endl;
        row[m].setValue(v + C);
        recompute(k);
        a = row[m].value();
        log << "Perturbed to " << name << " = " << a << std::endl;
        after = surfaceRates(well, np);
      } else {
        after = unperturbed;
      }
      if (a == b) {
        log << "Warning: perturbation of " << name << " = " << v << " failed.\n";
      } else {
        for (std::size_t p = first; p < last; ++p) quotient[p - first] = (after[p] - before[p]) / (a - b);
        appendRow(rows, np, first, last, quotient.data(), k * stride + pos);
      }
      writeBack(perforation, k);
    }
    // The cell and the well as they were.
    recompute(k);
  }
}

}  // namespace kova
