// Newton update of the reservoir block and the largest changes of a step.
#include <cmath>
#include <iomanip>
#include <ostream>

#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "input/SolverControl.hpp"
#include "platform/Check.hpp"
#include "reservoir/ReservoirBlock.hpp"

namespace kova {

// Applies one Newton increment: each cell's trial row is the current values minus its increments,
// then closed, limited, checked and given a phase status before it replaces the row. Work happens
// on plain doubles where the formulation supports it and on the AD trial row otherwise. A cell
// that fails keeps its row and status and turns the result to -1, but the loop goes on, so after
// -1 other cells and the connection unknowns have already moved. The changes gathered here are
// against the values before this update, whereas reportMaxChanges compares the rows with oldRow.
std::int32_t ReservoirBlock::updateVariables(std::span<const double> increment) {
  const CellPropertyLayout& layout = m_inputs.layout;
  const auto width = static_cast<std::size_t>(layout.propertyCount);
  const NonlinearUpdate method = m_inputs.control.nonlinear.nonlinearUpdate;
  tanglo::ADLevel& level = m_state->levels[0];
  KOVA_CHECK((m_trial.size() == width && m_current.size() == width));
  // The increment holds all cell blocks first, then one block per connection row: 100 cells of 3
  // values and 10 rows of 2 need at least 320 entries.
  KOVA_CHECK((increment.size() >= static_cast<std::size_t>(m_numItems) * static_cast<std::size_t>(m_valuesPerItem) +
                                      static_cast<std::size_t>(connectionRowCount()) *
                                          static_cast<std::size_t>(m_unknownsPerExtraItem)));
  m_maxChange.reset();
  if (connectionRowCount() > 0) m_statusChanged.assign(static_cast<std::size_t>(m_numItems), 0);
  std::int32_t result = 0;
  double work = 0.0;
  const std::span<tanglo::ADScalar> trial(m_trial);
  const std::span<double> values(m_trialValues);
  const bool appleyard = method == NonlinearUpdate::Appl;
  // With the trust region method chosen but no m_trustRegion object, neither chop runs and the
  // update is only closed and checked.
  const bool trustRegion = method == NonlinearUpdate::TrustRegion && m_trustRegion;
  for (std::int32_t c = 0; c < m_numItems; ++c) {
    const auto i = static_cast<std::size_t>(c);
    const int numbered = level.statuses[i];
    const int* indicator = level.indicatorRow(i);
    const double* d = increment.data() + i * static_cast<std::size_t>(m_valuesPerItem);
    CellRow current = row(c);
    for (std::size_t k = 0; k < width; ++k) {
      m_current[k] = current[k].value();
      values[k] = m_current[k];
      // The indicator gives the property's column in the cell's increment, negative when it is not
      // an unknown. With indicator 2 and d[2] = 1.5, a value of 200 becomes 198.5; with -1 it
      // stays 200.
      if (indicator[k] >= 0) values[k] -= d[indicator[k]];
    }
    std::int32_t& status = m_itemStatus[i];
    const std::int32_t before = status;
    // Closure, step limits and check on plain values where the formulation
    // has that form (the trial row holds constants), else on the AD row.
    std::int32_t check = 0;
    // The trust region chop needs the AD row, so that method skips the value form. When the call
    // returns false, the trial row is filled below and check is set again there.
    const bool valueForm =
        !trustRegion && m_formulationRef.limitUpdateValues(values, m_current, status, appleyard, check);
    if (!valueForm) {
      for (std::size_t k = 0; k < width; ++k) m_trial[k] = values[k];
      m_formulationRef.computeClosure(trial, status);
      if (appleyard) {
        m_formulationRef.chopAppleyard(trial, m_current, status);
      } else if (trustRegion) {
        m_formulationRef.chopTrustRegion(trial, m_current, status, m_trustRegion->cellData(c));
      }
      check = m_formulationRef.checkVariables(trial);
    }
    // Where the cell's trial state is: the plain row while the value forms
    // apply, else the AD row.
    bool onValues = valueForm;
    // Captures onValues by reference, so once the phase test falls back to the AD row, later calls
    // read m_trial.
    const auto trialValue = [&](std::int32_t k) {
      const auto j = static_cast<std::size_t>(k);
      return onValues ? values[j] : m_trial[j].value();
    };
    const double pres = trialValue(layout.PRES);
    const double temp = trialValue(layout.TEMP);
    if (check < 0) {
      Logger::instance().channel(2) << "   P[" << c << "] = " << pres << " and T[" << c << "] = " << temp
                                    << std::endl;
      status = before;
      result = -1;
      continue;
    }
    // If the plain phase test cannot decide, the values move to the AD row and the full test runs.
    // Only that full test adds to the work count.
    if (!onValues || !m_formulationRef.updatePhaseStatusValues(values, status)) {
      if (onValues)
        for (std::size_t k = 0; k < width; ++k) m_trial[k] = values[k];
      onValues = false;
      work += m_formulationRef.updatePhaseStatus(trial, m_flashStates[i], c, status, m_fluidModel, false);
    }
    // Compared with the status the level's unknowns were numbered for, not with the one before
    // this update, so a cell that switched earlier without renumbering is logged again.
    if (status != numbered) {
      LogChannel& log = Logger::instance().channel(3);
      log << "   Status changed at cell [" << std::setw(3) << c << "] " << numbered << " -> " << status
          << " at p = " << pres << "; t = " << temp << "; double zc[]={ ";
      for (std::int32_t k = 0; k < layout.numComponents; ++k)
        log << trialValue(layout.ZC + k)
            << (k + 1 < layout.numComponents ? ", " : "");
      log << "};" << std::endl;
      if (status < 0) {
        Logger::instance().channel(2) << "FAIL to define status for cell " << c << ", pres = " << pres
                                      << ", temp = " << temp << std::endl;
        // The cell keeps its values, and with them the status they belong to.
        status = before;
        result = -1;
        continue;
      }
    }
    // Here the comparison is with the status before this update. The flags are cleared above only
    // when there are connection rows.
    if (status != before && !m_statusChanged.empty()) m_statusChanged[i] = 1;
    if (onValues) {
      m_maxChange.accumulateCell(std::span<const double>(values), std::span<const double>(m_current), c, layout);
      for (std::size_t k = 0; k < width; ++k) current[k].setValue(values[k]);
    } else {
      m_maxChange.accumulateCell(std::span<const tanglo::ADScalar>(m_trial), std::span<const double>(m_current), c,
                                 layout);
      // Only values are carried over; the trial row's gradients are not copied into the cell's
      // row.
      for (std::size_t k = 0; k < width; ++k) current[k].setValue(m_trial[k].value());
    }
  }
  if (m_state->levels.size() > 1) {
    tanglo::ADLevel& connections = m_state->levels[1];
    const std::size_t cw = connections.unknownsPerCell();
    const std::size_t first = static_cast<std::size_t>(m_numItems) * static_cast<std::size_t>(m_valuesPerItem);
    for (std::int32_t k = 0; k < connectionRowCount(); ++k) {
      const auto j = static_cast<std::size_t>(k);
      const double* d = increment.data() + first + j * static_cast<std::size_t>(m_unknownsPerExtraItem);
      const int* indicator = connections.indicatorRow(j);
      for (std::size_t u = 0; u < cw; ++u)
        if (indicator[u] >= 0) {
          // Connection unknowns take the full increment, without the closure, limits or checks the
          // cells go through.
          tanglo::ADScalar& x = connections.value(j, u);
          x.setValue(x.value() - d[indicator[u]]);
        }
    }
  }
  m_inputs.statistics.equilibriumIterations += work;
  return result;
}

// Takes the largest absolute difference between each cell's row and its old row, for pressure,
// temperature, saturations and phase compositions, and overwrites the four members that
// restoreMaxChanges also sets.
void ReservoirBlock::reportMaxChanges() {
  const CellPropertyLayout& layout = m_inputs.layout;
  double dP = 0.0, dT = 0.0, dS = 0.0, dX = 0.0;
  const auto larger = [](double& maximum, double d) {
    // Keeps magnitudes, so changes of -3 and 2 give 3. A NaN difference fails the comparison and
    // leaves the maximum as it was.
    if (std::abs(d) > maximum) maximum = std::abs(d);
  };
  for (std::int32_t c = 0; c < m_numItems; ++c) {
    const CellRow x = row(c);
    const std::span<const double> x0 = oldRow(c);
    const auto change = [&](std::int32_t k) {
      return x[static_cast<std::size_t>(k)].value() - x0[static_cast<std::size_t>(k)];
    };
    larger(dP, change(layout.PRES));
    larger(dT, change(layout.TEMP));
    for (std::int32_t p = 0; p < layout.numPhases; ++p) larger(dS, change(layout.SAT + p));
    // The compositions lie in one run of phases times components, so 3 phases and 5 components
    // scan 15 entries, whether or not the phase is present in the cell.
    for (std::int32_t k = 0; k < layout.numPhases * layout.numComponents; ++k) larger(dX, change(layout.XCP + k));
  }
  m_maxPressureChange = dP;
  m_maxTemperatureChange = dT;
  m_maxSaturationChange = dS;
  m_maxCompositionChange = dX;
  Logger::instance().channel(2) << "-- Max(dP) =  " << dP << ", Max(dT) = " << dT << ", Max(dS) = " << dS
                                << ", Max(dX) = " << dX << std::endl;
}

}  // namespace kova
