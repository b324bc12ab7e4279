// The samples mode: every permeability realization (one file each) is loaded
// into the permeability values of the PERM-controlled cells; the model is then
// either history-matched from there and its permeability field saved as a
// cell-wise sample file, or only simulated and its well rates, bottom-hole
// pressures and (on request) saturations saved as a production sample file.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationRun.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/WellState.hpp"

namespace kova {

namespace {

std::string numberedFile(const std::string& root, std::int64_t k) { return root + std::to_string(k) + ".dat"; }

std::string shown(double v) {
  std::ostringstream text;
  text.precision(12);
  text << v;
  return text.str();
}

// The deck's permeability arrays of the simulation data and of the first
// input region. Each sample starts from them: a set-up that folds the
// controls into PERMX, PERMY and PERMZ must not carry one sample's values
// into the next.
struct PermeabilityArrays {
  std::vector<double> x, y, z;
  explicit PermeabilityArrays(const GridGeometryInput& g) : x(g.PERMX), y(g.PERMY), z(g.PERMZ) {}
  void restore(GridGeometryInput& g) const {
    g.PERMX = x;
    g.PERMY = y;
    g.PERMZ = z;
  }
};

}  // namespace

std::vector<double> OptimizationRun::readRealization(const std::string& name, std::size_t count, bool logScaled) {
  std::ifstream in(name);
  if (!in) fatal("\nError: file " + name + " could not be opened for loading!\n\n", 1);
  std::vector<double> values(count, 0.0);
  std::size_t read = 0;
  double v = 0.0;
  while (in >> v) {
    if (read < count) values[read] = v;
    ++read;
  }
  // A word that is not a number ends the reading there; the file is refused
  // rather than counted short or long.
  if (!in.eof())
    fatal("Error: file " + name + " holds a word that is not a number after " + std::to_string(read) +
              " numbers!\n\n",
          1);
  if (read < count)
    fatal("Error: file " + name + " contains less data than the number of specified controls!\n\n", 1);
  if (read > count)
    fatal("Error: file " + name + " contains more data than the number of specified controls!\n\n", 1);
  // The permeability values: exp of the logarithms, else the values as
  // they stand (a zero stays zero, no shift). A value without a finite,
  // non-negative permeability never reaches the model.
  for (std::size_t j = 0; j < count; ++j) {
    const double k = logScaled ? std::exp(values[j]) : values[j];
    if (!std::isfinite(k) || k < 0.0)
      fatal("Error: file " + name + ": value #" + std::to_string(j + 1) + " (" + shown(values[j]) +
                ") gives no permeability" + (logScaled ? " (the file holds logarithms)" : "") + "!\n\n",
            1);
    values[j] = k;
  }
  return values;
}

void OptimizationRun::writeCellSample(std::ostream& out, const std::vector<double>& permx,
                                      const std::vector<double>& values, std::size_t cells, bool logScaled,
                                      const std::string& name) {
  if (permx.size() < cells || values.size() < cells)
    fatal("\nError: sample file " + name + " could not be saved: the grid has " + std::to_string(cells) +
              " cells, the permeability data " + std::to_string(std::min(permx.size(), values.size())) + "!\n\n",
          1);
  // Every value is formed before the first one is written, so that a value
  // without a logarithm leaves no partial file behind.
  std::vector<double> written(cells);
  for (std::size_t c = 0; c < cells; ++c) {
    const double k = permx[c] * values[c];
    const double w = logScaled ? std::log(k) : k;
    if (!std::isfinite(w))
      fatal("\nError: sample file " + name + " could not be saved: cell #" + std::to_string(c) +
                " has the permeability " + shown(k) + (logScaled ? ", which has no logarithm" : "") + "!\n\n",
            1);
    written[c] = w;
  }
  out << std::scientific;
  out.precision(6);
  for (const double w : written) out << w << "\n";
  out.flush();
}

void OptimizationRun::writeProductionSample(std::ostream& out, const std::vector<std::int32_t>& timeStepControlSteps,
                                            const std::vector<std::vector<WellState>>& storedStates,
                                            const PhaseIndexSet& phases, const SaturationReader& saturations) {
  std::ostringstream production, saturation;
  production.precision(12);
  saturation.precision(12);
  const std::size_t steps = timeStepControlSteps.size();
  if (storedStates.size() < steps + 1)
    fatal("Error: the run stored " + std::to_string(storedStates.size()) + " well states for " +
              std::to_string(steps) + " time steps!\n",
          1);
  for (std::size_t t = 0; t < steps; ++t) {
    const std::int32_t c = timeStepControlSteps[t];
    if (t + 1 < steps && timeStepControlSteps[t + 1] == c) continue;  // not the last step of c
    for (const WellState& w : storedStates[t + 1]) {
      if (w.vPressures.empty()) continue;
      production << measuredRate(w, phases.gas) << "\n"
                 << measuredRate(w, phases.oil) << "\n"
                 << measuredRate(w, phases.water) << "\n"
                 << w.vPressures.front() << "\n";
    }
    if (!saturations) continue;
    const std::vector<std::vector<double>> s = saturations(static_cast<std::int32_t>(t), c);
    for (const std::vector<double>& phase : s)
      for (const double value : phase) saturation << value << "\n";
  }
  out << production.str() << saturation.str();
  out.flush();
}

void OptimizationRun::makeSamples() {
  OptimizationSettings& s = OptimizationSettings::instance();
  Regularization& reg = Regularization::instance();
  Logger::instance().channel(0) << "\nMaking samples ...\n" << std::string(50, '-') << "\n";
  reg.printSampleSettings();
  // A realization gives one permeability value per cell: connection
  // (TRAN) controls have none to take it.
  if (s.controlKind != kControlPERM)
    fatal("Error: samples (MAKESMPL) are made for PERM controls only; the run's controls are " +
              std::string(s.controlKind == kControlTRAN ? "TRAN" : "not PERM") + " controls!\n\n",
          1);
  setOutputFiles("_making_samples_with_" + s.optimizer);

  InputRegionData& first = *m_data.inputRegions.front();
  const PermeabilityArrays dataArrays(m_data.gridGeometry), regionArrays(first.gridGeometry);
  const std::size_t cells = static_cast<std::size_t>(m_data.grid.nx) * m_data.grid.ny * m_data.grid.nz;
  for (std::int32_t i = 0; i < reg.sampleCount; ++i) {
    const std::int64_t k = static_cast<std::int64_t>(reg.firstSample) + i;
    const std::size_t n = static_cast<std::size_t>(std::max(m_problem.numControlValues, 0));
    if (m_problem.controls.size() != n)
      fatal("Error: samples need one value per PERM control; the problem has " + std::to_string(n) +
                " values for " + std::to_string(m_problem.controls.size()) + " controls!\n\n",
            1);
    const std::vector<double> values = readRealization(numberedFile(reg.realizationsPath, k), n, reg.inputLogScaled);

    // Each sample starts from its realization on the deck's arrays.
    dataArrays.restore(m_data.gridGeometry);
    regionArrays.restore(first.gridGeometry);
    for (std::size_t j = 0; j < n; ++j) {
      const OptimizationControl& control = m_problem.controls[j];
      if (control.kind != kControlPERM || control.cells.empty())
        fatal("Error: control " + control.name + " is not a PERM control of a cell!\n\n", 1);
      const std::int32_t active = control.cells.front();
      const std::size_t g = static_cast<std::size_t>(
          m_data.activeCells.empty() ? active : m_data.activeCells.at(static_cast<std::size_t>(active)));
      m_data.gridGeometry.MULTPERM.at(g) = tanglo::ADScalar(values[j]);
      first.gridGeometry.MULTPERM.at(g) = tanglo::ADScalar(values[j]);
    }
    // No transmissibility is derived here: every run below starts with the
    // set-up from region 0, which derives them from these values.

    if (s.simulateSamples) {
      // The deck with the realization, from region 0; no control applied.
      m_data.currentRegion = 0;
      ModelAssembly(m_data).setup();
      m_problem.clearStoredSteps();
      if (m_problem.runSimulation() == 0)
        fatal("\nError: the simulation of realization " + numberedFile(reg.realizationsPath, k) +
                  " failed to converge; sample file " + numberedFile(reg.samplesPath, k) + " is not saved!\n\n",
              1);
      m_problem.buildTimeStepMap();
    } else {
      // The problem is built again from the loaded permeability.
      m_problem.reset();
      m_problem.controls.clear();
      m_problem.setupControls(1);
      ControlSpaceReduction::instance().lastOptimalObjective = 0.0;
      if (reg.damping)
        runDamping(static_cast<unsigned>(i));
      else
        optimize();
      // An optimizer that ended before it had a converged iterate leaves no
      // matched model to save.
      if (std::isnan(ControlSpaceReduction::instance().lastOptimalObjective))
        fatal("\nError: the history match of realization " + numberedFile(reg.realizationsPath, k) +
                  " ended without a converged simulation; sample file " + numberedFile(reg.samplesPath, k) +
                  " is not saved!\n\n",
              1);
    }

    // The sample is formed whole before its file is created, so that a
    // failure on the way leaves no partial sample behind.
    const std::string name = numberedFile(reg.samplesPath, k);
    std::ostringstream text;
    if (s.simulateSamples) {
      SaturationReader saturations;
      // The MAKEHIST SAT record's control steps (every step when it lists none).
      if (s.satHistory) saturations = [this, &s](std::int32_t t, std::int32_t c) {
        return sampleSaturations(t, c, s.satHistorySteps);
      };
      writeProductionSample(text, m_problem.timeStepControlSteps, m_problem.storedStates, m_data.phases,
                            saturations);
    } else {
      std::vector<double> multipliers(m_data.gridGeometry.MULTPERM.size());
      for (std::size_t c = 0; c < multipliers.size(); ++c) multipliers[c] = m_data.gridGeometry.MULTPERM[c].value();
      writeCellSample(text, m_data.gridGeometry.PERMX, multipliers, cells, reg.outputLogScaled, name);
    }
    std::ofstream out(name, std::ios::trunc);
    if (!out) fatal("\nError: sample file " + name + " could not be saved!\n\n", 1);
    out << text.str();
    out.close();
    // The channel is taken again: the runs above log on other levels.
    Logger::instance().channel(0) << "\nSample #" << i + 1 << " (out of " << reg.sampleCount
                                  << ") has been saved in file " << name << "\n\n"
                                  << std::flush;
  }
}

std::vector<std::vector<double>> OptimizationRun::sampleSaturations(std::int32_t t, std::int32_t c,
                                                                    const std::vector<std::int32_t>& steps) {
  if (!steps.empty() && std::find(steps.begin(), steps.end(), c) == steps.end()) return {};
  // The state after step t, in its input region.
  m_problem.enterInputRegion(t);
  m_problem.restoreState(t + 1, false);
  ReservoirBlock& reservoir = m_problem.flowBlock().reservoir();
  const std::int32_t nb = m_data.grid.nb;
  if (reservoir.numItems() != nb)
    fatal("Error: the block holds " + std::to_string(reservoir.numItems()) + " cells, the grid " +
              std::to_string(nb) + " active cells!\n",
          1);
  const CellPropertyLayout& layout = CellPropertyLayout::instance();
  std::vector<std::vector<double>> out;
  for (const int phase : {m_data.phases.gas, m_data.phases.oil, m_data.phases.water}) {
    if (phase < 0) continue;
    std::vector<double>& values = out.emplace_back(static_cast<std::size_t>(nb));
    for (std::int32_t i = 0; i < nb; ++i)
      values[static_cast<std::size_t>(i)] = reservoir.row(i)[static_cast<std::size_t>(layout.SAT + phase)].value();
  }
  return out;
}

}  // namespace kova
