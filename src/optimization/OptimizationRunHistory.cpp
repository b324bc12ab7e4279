// Synthetic observed data: the history mode writes the rates, pressures and
// (on request) saturations of one forward run with the deck's own controls
// as a HISTORY keyword file, with measurement noise from the noise model or
// from noise templates; the noise-template mode writes the templates. The
// DATA weighing scheme starts from the initial model's own response
// (obtainInitialHistory) and moves its targets towards the observed history.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationRun.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"
#include "output/StateTable.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/WellControl.hpp"
#include "wells/WellState.hpp"

namespace kova {

namespace {

const std::string kRule(50, '-');

// The level-0 channel, fetched for every message: the logger has one channel
// object, which a message at another level (the simulator's, the
// optimizer's) sets up for that level.
LogChannel& log0() { return Logger::instance().channel(0); }

// General format with up to 12 significant digits: fixed notation unless the
// exponent is below -4 or at least 12, trailing zeros dropped.
std::ostream& general(std::ostream& out) { return out << std::defaultfloat << std::setprecision(12); }

// Formats through a stream of its own, so the log channel's number format stays as it was. Twelve
// digits also hide rounding in repeated sums: 0.1 + 0.2 comes out as 0.3.
std::string generalText(double v) {
  std::ostringstream out;
  general(out) << v;
  return out.str();
}

// A state whose integer array is too short reads as 0. measuredRate then treats the well as an
// injector, since its entry 0 is not -1, and historyControlWord skips its test for zero flow.
std::int32_t intEntry(const WellState& state, std::size_t k) {
  return k < state.vIntData.size() ? state.vIntData[k] : 0;
}

// The HISTORY column order: gas, oil, water.
std::int32_t phaseOf(const PhaseIndexSet& phases, int column) {
  // The result is negative for a phase that the run does not have, so callers test it before using
  // it as an array index.
  return column == 0 ? phases.gas : column == 1 ? phases.oil : phases.water;
}

// In column order, and spelled exactly as historyControlWord returns them: writeProductionBlock
// compares the two to find the column that the well is controlled by. Changing a word in one place
// alone would turn that controlled rate into a measurement.
const char* const kRateWords[3] = {"GAS_RATE", "OIL_RATE", "WATER_RATE"};
const char* const kPhaseWords[3] = {"GAS", "OIL", "WATER"};

// The control kind of a well in input region c: its record there, else the
// last record before it.
std::int32_t regionControlKind(const SimulationData& data, std::size_t c, const std::string& well) {
  // Walks back from region c to region 0. A c past the end starts at the last region: with 3
  // regions and c = 4, r begins at 3 and the visited regions are 2, 1, 0. With no regions the body
  // never runs.
  for (std::size_t r = std::min(c + 1, data.inputRegions.size()); r-- > 0;) {
    const auto& table = data.inputRegions[r]->wellModel.wellSpecs;
    const auto it = table.find(well);
    if (it != table.end()) return it->second.control;
  }
  // The well has no record up to region c. This kind has no case of its own in historyControlWord,
  // so a flowing well ends in its default, SHUT.
  return ControlNone;
}

}  // namespace

// ---- Deviates ---------------------------------------------------------------

double OptimizationRun::HistoryNoise::productionDeviate(std::size_t position) const {
  // Without a template each call draws a new deviate, so the noise depends on the order of the
  // calls. With a template the position alone picks the value, and the order does not matter.
  if (productionTemplate.empty()) return gaussianDeviate();
  if (position >= productionTemplate.size())
    fatal("Error: the production noise template has no value at position " + std::to_string(position) + "!\n", 1);
  return productionTemplate[position];
}

double OptimizationRun::HistoryNoise::saturationDeviate(std::size_t position) const {
  if (saturationTemplate.empty()) return gaussianDeviate();
  // Positions follow the layout in noisySaturations, which must agree with the element count that
  // makeNoiseTemplates writes and makeHistory requires.
  if (position >= saturationTemplate.size())
    fatal("Error: the saturation noise template has no value at position " + std::to_string(position) + "!\n", 1);
  return saturationTemplate[position];
}

// ---- Writer pieces ----------------------------------------------------------

std::string OptimizationRun::historyControlWord(const WellState& state, std::int32_t controlKind) {
  // Tested before anything else: a state without pressures has no BHP to report, whatever its
  // control kind says.
  if (state.vPressures.empty()) return "NON_ACTIVE";
  // A non-zero entry 2 makes the word depend on the flow: the well is SHUT if its finite surface
  // rates add up to exactly 0. If they do not, the well still gets the word of its control kind.
  if (intEntry(state, 2) != 0) {
    double sum = 0.0;
    // NaN and infinite rates are left out, since a single one would make the sum unequal to 0 and
    // hide a well that does not flow.
    for (const double q : state.vPhaseRatesAtSC)
      if (std::isfinite(q) && q != 0.0) sum += q;
    if (sum == 0.0) return "SHUT";
  }
  switch (controlKind) {
    case ControlBHP: return "BHP";
    case ControlGRAT: return "GAS_RATE";
    case ControlORAT: return "OIL_RATE";
    case ControlWRAT: return "WATER_RATE";
    case ControlLRAT: return "LIQUID_RATE";
    case ControlRESV: return "FLUID_RATE";
    default: return "SHUT";
  }
}

double OptimizationRun::measuredRate(const WellState& state, std::int32_t p) {
  // Covers both an absent phase (negative p) and a state that holds fewer rates than p needs.
  if (p < 0 || static_cast<std::size_t>(p) >= state.vPhaseRatesAtSC.size()) return 0.0;
  const double q = state.vPhaseRatesAtSC[static_cast<std::size_t>(p)];
  // A NaN passes neither test.
  const bool producer = intEntry(state, 0) == -1;
  // The sign is kept, not removed: an injector at -3 returns -3, while a producer (entry 0 equal
  // to -1) at -3 returns 0 and at 12.5 returns 12.5.
  return (producer ? q > 0.0 : q < 0.0) ? q : 0.0;
}

void OptimizationRun::writeHistoryHeader(std::ostream& out) {
  // The widths mirror the rows of writeProductionBlock: 13 characters plus 15 here equal 6 + 5 +
  // 17 = 28 there, followed by eight columns of 20. Change both together or the table loses its
  // alignment.
  out << "--well  i_reg" << std::setw(15) << " Control";
  for (const char* word :
       {" GAS Rate", "STD GAS", "OIL Rate", "STD OIL", "WATER Rate", "STD WATER", "BHP", "STD BHP"})
    out << std::setw(20) << word;
  out << "\n------  -----" << std::setw(15) << "------------";
  for (int k = 0; k < 8; ++k) out << std::setw(20) << "------------";
  out << "\n";
}

std::int32_t OptimizationRun::writeProductionBlock(std::ostream& out, std::int32_t c,
                                                   const std::vector<std::string>& wells,
                                                   const std::vector<WellState>& states,
                                                   const std::vector<std::int32_t>& controlKinds,
                                                   const PhaseIndexSet& phases, std::int32_t q,
                                                   const HistoryNoise& noise) {
  const Regularization& r = Regularization::instance();
  const std::size_t W = wells.size();
  // Counts the values that an optimizer could match: non-zero rates other than the controlled one,
  // and the BHP unless the well is controlled by it. An oil-rate well with gas 50, oil 10 and
  // water 5 adds 3: gas, water and BHP.
  std::int32_t measurements = 0;
  out << "\n-- PROD data for control step #" << c << "\n\n";
  // The notation and precision stay set on the stream, but setw lasts for one item, which is why
  // each column sets its width again.
  general(out);
  for (std::size_t w = 0; w < W; ++w) {
    out << std::setw(6) << wells[w] << std::setw(5) << c;
    // There may be fewer states than wells, even none when the time step has no stored state. Such
    // wells are still listed, as NON_ACTIVE, so the table keeps one line per well.
    const WellState* state = w < states.size() ? &states[w] : nullptr;
    if (state == nullptr || state->vPressures.empty()) {
      out << std::setw(17) << "NON_ACTIVE" << "/\n";
      continue;
    }
    const std::string word = historyControlWord(*state, w < controlKinds.size() ? controlKinds[w] : ControlNone);
    out << std::setw(17) << word;
    // Each well owns q consecutive template positions per control step. With W = 3, q = 4, c = 2
    // and w = 1 the base is (2 * 3 + 1) * 4 = 28, so the phases use 28 + p and the BHP uses 31.
    const std::size_t base = (static_cast<std::size_t>(c) * W + w) * static_cast<std::size_t>(q);
    for (int column = 0; column < 3; ++column) {
      const std::int32_t p = phaseOf(phases, column);
      const double rate = p < 0 ? 0.0 : measuredRate(*state, p);
      double value = rate, sigma = 0.0;
      // A controlled rate is an input of the run, not an observation, so it is written unchanged
      // with a deviation of 0. LIQUID_RATE and FLUID_RATE match no column, so with those controls
      // all non-zero rates count.
      if (rate != 0.0 && word != kRateWords[column]) {
        ++measurements;
        if (noise.production) {
          // A deviate is fetched just for measured values. With a template, the positions of
          // skipped columns stay unused and the later ones do not shift.
          const double z = noise.productionDeviate(base + static_cast<std::size_t>(p));
          sigma = r.get_noise_std("rate", rate);
          // The noise-free rate is moved by z standard deviations: a rate of 100 with z = -0.5 and
          // sigma = 4 is written as 98, next to its sigma of 4.
          value = rate + z * sigma;
        }
      }
      out << std::setw(20) << value << std::setw(20) << sigma;
    }
    // The first pressure is the one reported as BHP. It exists, because wells without pressures
    // were handled above.
    const double bhp = state->vPressures.front();
    double value = bhp, sigma = 0.0;
    if (word != "BHP") {
      ++measurements;
      if (noise.production) {
        // The BHP takes the last of the well's q positions, behind those of the phases.
        const double z = noise.productionDeviate(base + static_cast<std::size_t>(q - 1));
        sigma = r.get_noise_std("pres", 0.0);
        value = bhp + z * sigma;
      }
    }
    out << std::setw(20) << value << std::setw(20) << sigma << " /\n";
  }
  return measurements;
}

void OptimizationRun::noisySaturations(std::int32_t c, const std::vector<std::vector<double>>& saturations,
                                       const std::vector<double>& porosity, const PhaseIndexSet& phases,
                                       std::int32_t q, const HistoryNoise& noise, std::vector<std::vector<double>>& S,
                                       std::vector<std::vector<double>>& D) {
  const Regularization& r = Regularization::instance();
  const std::size_t nb = porosity.size();
  // Both results are rebuilt from zero with one row per given phase and one entry per porosity
  // value, so nothing from an earlier control step remains in them.
  S.assign(saturations.size(), std::vector<double>(nb, 0.0));
  D.assign(saturations.size(), std::vector<double>(nb, 0.0));
  const auto position = [&](std::int32_t p, std::size_t i) {
    // Phase by phase, then cell by cell, with q - 1 phases per control step because the BHP has no
    // saturation. For q = 4, c = 2, p = 1, nb = 100 and i = 5 the position is (3 * 2 + 1) * 100 +
    // 5 = 705.
    return (static_cast<std::size_t>(q - 1) * static_cast<std::size_t>(c) + static_cast<std::size_t>(p)) * nb + i;
  };
  const auto at = [](std::int32_t p) { return static_cast<std::size_t>(p); };
  for (std::size_t i = 0; i < nb; ++i) {
    const double phi = porosity[i];
    // R adds up the saturations already fixed for this cell, which makes the order gas, oil, water
    // essential. g0 keeps the gas value from before the noise, so that the deviations of oil and
    // water do not depend on the gas deviate.
    double R = 0.0, g0 = 0.0;
    if (phases.gas >= 0) {
      double g = saturations[at(phases.gas)][i], sigma = 0.0;
      if (noise.saturation) {
        g0 = g;
        const double z = noise.saturationDeviate(position(phases.gas, i));
        // The argument shrinks as gas or porosity grows: g = 0.2 and phi = 0.25 give 0.8 * 0.75 =
        // 0.6. It must be formed before g is changed in the next step.
        sigma = r.get_noise_std("sat_gas", (1.0 - g) * (1.0 - phi));
        g += z * sigma;
        // Noise can push a saturation outside 0 to 1, so it is clipped. The deviation written for
        // the cell stays the unclipped sigma.
        if (g <= 0.0) g = 0.0;
        if (g >= 1.0) g = 1.0;
      }
      S[at(phases.gas)][i] = g;
      D[at(phases.gas)][i] = sigma;
      R = g;
    }
    if (phases.oil >= 0) {
      double o = saturations[at(phases.oil)][i], sigma = 0.0;
      // With noiseAtOilOnly, a cell holding practically no oil keeps its value and gets a
      // deviation of 0.
      if (noise.saturation && (!r.noiseAtOilOnly || o > 1e-6)) {
        const double z = noise.saturationDeviate(position(phases.oil, i));
        sigma = r.get_noise_std("sat_oil", (1.0 - phi) * (1.0 - g0));
        o += z * sigma;
        if (o <= 0.0) o = 0.0;
        // Oil may fill no more than what gas has left. With R = 0.3 a noisy oil value of 0.8
        // becomes 0.7, and water then gets 0.
        if (R + o > 1.0) o = 1.0 - R;
      }
      S[at(phases.oil)][i] = o;
      D[at(phases.oil)][i] = sigma;
      R += o;
    }
    if (phases.water >= 0) {
      double sigma = 0.0;
      // Water draws no deviate, as its value follows from the other phases, but it reports the
      // same deviation formula as oil. R is gas plus oil here, so with noiseAtOilOnly a cell
      // filled with water alone reports 0.
      if (noise.saturation && (!r.noiseAtOilOnly || R > 1e-6))
        sigma = r.get_noise_std("sat_oil", (1.0 - phi) * (1.0 - g0));
      // Water is the remainder rather than the simulated value, so the written saturations of a
      // cell add up to 1 after noise and clipping too.
      S[at(phases.water)][i] = 1.0 - R;
      D[at(phases.water)][i] = sigma;
    }
  }
}

void OptimizationRun::writeSaturationBlock(std::ostream& out, std::int32_t c,
                                           const std::vector<std::int32_t>& fullIndex, const PhaseIndexSet& phases,
                                           const std::vector<std::vector<double>>& S,
                                           const std::vector<std::vector<double>>& D) {
  const std::size_t nb = fullIndex.size();
  out << "\n-- SAT data for control step #" << c << "\n\n";
  general(out);
  for (int column = 0; column < 3; ++column) {
    out << "SAT   " << c << "   " << kPhaseWords[column] << "   " << nb;
    const std::int32_t p = phaseOf(phases, column);
    // An absent phase still gets its record, with the cell count and the closing slash but no cell
    // lines. S and D must have the same shape, because p is checked against S alone.
    if (p >= 0 && static_cast<std::size_t>(p) < S.size()) {
      out << "   \n";
      const std::vector<double>& values = S[static_cast<std::size_t>(p)];
      const std::vector<double>& sigmas = D[static_cast<std::size_t>(p)];
      for (std::size_t i = 0; i < nb; ++i)
        out << fullIndex[i] << "   " << values[i] << "   " << sigmas[i] << "   \n";
    }
    out << " /\n\n";
  }
}

bool OptimizationRun::writeHistoryFile(const std::string& name, std::int32_t measurements,
                                       const std::string& production, const std::string& saturation) {
  bool written = false;
  {
    std::ofstream file(name, std::ios::trunc);
    // Nothing was opened here, so there is no partial file to remove.
    if (!file) return false;
    file << "HISTORY\n\n"
         << "-- total number of rate/BHP measurements:\n"
         << measurements << " /\n\n"
         << production << saturation << "/";
    // Closing explicitly flushes the buffered text, so a write error that appears only then, such
    // as a full disk, is caught by the test that follows. Relying on the destructor would lose it.
    file.close();
    written = !file.fail();
  }
  // Runs after the inner block has destroyed the stream, so the file is no longer open when it is
  // removed.
  if (!written) std::remove(name.c_str());
  return written;
}

bool OptimizationRun::writeNoiseTemplate(const std::string& name, std::size_t count) {
  std::ofstream file(name, std::ios::trunc);
  if (!file) return false;
  general(file);
  // The k-th line becomes position k for the deviate lookups. A count of 0 leaves an empty file.
  for (std::size_t k = 0; k < count; ++k) file << gaussianDeviate() << "\n";
  file.close();
  return !file.fail();
}

std::vector<double> OptimizationRun::readNoiseTemplate(const std::string& name, std::size_t required) {
  std::ifstream file(name);
  if (!file) fatal("\nError: file " + name + " could not be opened for loading!\n\n", 1);
  std::vector<double> values;
  std::string token;
  while (file >> token) {
    // Every token is one deviate: a word that is not a whole finite number
    // is a damaged template, not the end of it.
    std::size_t used = 0;
    double v = 0.0;
    try {
      // stod stops at the first character it cannot use: "1.5abc" yields 1.5 with used = 3, which
      // the comparison with the token's length of 6 rejects. It also accepts "nan" and "inf",
      // hence the separate test for finite values.
      v = std::stod(token, &used);
    } catch (const std::exception&) {
      // Reached for text that is no number and for values out of range. Tokens from the stream are
      // never empty, so 0 cannot equal the length and the error below is raised.
      used = 0;
    }
    if (used != token.size() || !std::isfinite(v))
      fatal("\nError: file " + name + " holds \"" + token + "\" at value #" + std::to_string(values.size() + 1) +
                ", which is not a finite number!\n\n",
            1);
    values.push_back(v);
  }
  // Surplus numbers are accepted and stay unused, so a template made for more control steps can
  // serve a shorter run with the same wells and quantities. Two steps, four quantities and three
  // wells need 24.
  if (values.size() < required)
    fatal("\nError: file " + name + " contains less than " + std::to_string(required) + " elements!\n\n", 1);
  return values;
}

// ---- Modes ------------------------------------------------------------------

bool OptimizationRun::historyForwardRun() {
  // The steps depend on each other: old stored states go first, the model is set up from region 0,
  // and then the simulator is initialized and run. The time step map is built after a converged
  // run, so callers must not walk it when this returns false.
  m_problem.clearStoredSteps();
  m_data.currentRegion = 0;
  ModelAssembly(m_data).setup();
  m_problem.initializeSimulator();
  if (m_problem.runSimulation() == 0) return false;
  m_problem.buildTimeStepMap();
  return true;
}

void OptimizationRun::makeNoiseTemplates() {
  const OptimizationSettings& s = OptimizationSettings::instance();
  log0() << "\nCreating noise templates ..." << "\n" << kRule << "\n" << "\n";
  setOutputFiles("_creating_noise");
  m_problem.clearStoredSteps();
  m_data.currentRegion = 0;
  ModelAssembly(m_data).setup();
  // Negative counts are raised to 0 before the cast, since as unsigned numbers they would become
  // enormous. q is raised to 1 instead, so that q - 1 below cannot wrap around.
  const auto W = static_cast<std::size_t>(std::max(m_problem.numWells, 0));
  const auto q = static_cast<std::size_t>(std::max(s.quantitiesPerWell, 1));
  const auto steps = static_cast<std::size_t>(std::max(s.noiseControlSteps, 0));
  const auto nb = static_cast<std::size_t>(std::max(m_data.grid.nb, 0));
  if (!s.productionNoiseFile.empty()) {
    // Ten control steps with four quantities and three wells give 120 lines, in the order control
    // step, well, quantity that writeProductionBlock reads.
    if (!writeNoiseTemplate(s.productionNoiseFile, steps * q * W))
      fatal("\nError: file " + s.productionNoiseFile + " could not be written!\n\n", 1);
    log0() << "\nProduction noise template has been written in file " << s.productionNoiseFile << "\n";
  }
  if (!s.saturationNoiseFile.empty()) {
    // One quantity fewer than for production, as the BHP slot has no saturation: ten steps, q = 4
    // and 1000 cells give 30000 lines.
    if (!writeNoiseTemplate(s.saturationNoiseFile, steps * (q - 1) * nb))
      fatal("\nError: file " + s.saturationNoiseFile + " could not be written!\n\n", 1);
    log0() << "\nSaturation noise template has been written in file " << s.saturationNoiseFile << "\n" << "\n";
  }
  log0() << std::flush;
  m_noiseTemplates = true;
}

void OptimizationRun::writeSaturationStep(std::ostream& out, std::int32_t t, std::int32_t c,
                                          const HistoryNoise& noise) {
  const OptimizationSettings& s = OptimizationSettings::instance();
  const Regularization& reg = Regularization::instance();
  const PhaseIndexSet phases = m_data.phases;
  const std::int32_t q = std::max(s.quantitiesPerWell, 1);
  const auto nb = static_cast<std::size_t>(std::max(m_data.grid.nb, 0));
  // Stored states are shifted by one against the time steps: the state after time step t has index
  // t + 1.
  const std::size_t stored = static_cast<std::size_t>(t) + 1;
  // The state after time step t, in the input region of its control step.
  m_problem.enterInputRegion(t);
  m_problem.restoreState(static_cast<std::int32_t>(stored), false);
  const CellPropertyLayout& layout = CellPropertyLayout::instance();
  const StateTable state(m_problem.flowBlock().unknowns.levels[0]);
  // The largest phase index plus 1, so that phase indices can address the rows directly; an absent
  // phase with a negative index does not add to it.
  const std::size_t np = static_cast<std::size_t>(std::max({phases.gas, phases.oil, phases.water}) + 1);
  // Bounded by both the grid and the state table, so the copy below reads past the end of neither.
  const std::size_t cells = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(nb), state.rows()));
  std::vector<std::vector<double>> cellSaturations(np, std::vector<double>(cells, 0.0));
  for (std::size_t p = 0; p < np; ++p)
    for (std::size_t i = 0; i < cells; ++i)
      cellSaturations[p][i] = state.value(static_cast<std::int64_t>(i), layout.SAT + static_cast<std::int32_t>(p));
  std::vector<double> porosity(cells, 0.0);
  std::vector<std::int32_t> fullIndex(cells, 0);
  for (std::size_t i = 0; i < cells; ++i) {
    porosity[i] = i < m_data.grid.poro.size() ? m_data.grid.poro[i] : 0.0;
    // The file names cells by their entry in activeCells; a cell without one falls back to its own
    // position.
    fullIndex[i] = i < m_data.activeCells.size() ? m_data.activeCells[i] : static_cast<std::int32_t>(i);
  }
  std::vector<std::vector<double>> S, D;
  noisySaturations(c, cellSaturations, porosity, phases, q, noise, S, D);
  // The filter works on the values after noise and clipping. D is not handed to it, so the
  // deviations written are those from before the filter.
  if (reg.saturationFilter) {
    kernel_sat_filter(S, m_data.grid, m_data.activeCells, phases.gas, phases.oil, phases.water);
    log0() << "kernel_sat_filter is applied for SAT data at i_reg = " << c << "\n";
  }
  writeSaturationBlock(out, c, fullIndex, phases, S, D);
}

void OptimizationRun::makeHistory() {
  const OptimizationSettings& s = OptimizationSettings::instance();
  if (s.makeNoise) {
    makeNoiseTemplates();
    return;
  }
  Regularization& reg = Regularization::instance();
  log0() << "\nMaking history ..." << "\n" << kRule << "\n" << "\n";
  HistoryNoise noise;
  noise.production = s.productionNoise;
  noise.saturation = s.saturationNoise;
  if (noise.production || noise.saturation) {
    log0() << "Incorporating noise ..." << "\n" << kRule << "\n";
    reg.printNoiseSettings();
  }
  // Must come before the forward run, so that the run's log and output already carry the name of
  // this mode.
  setOutputFiles("_making_history");
  if (!historyForwardRun()) {
    log0() << "\nError: the forward run failed to converge; no history file has been written!\n\n" << std::flush;
    m_forwardRunFailed = true;
    return;
  }
  const auto W = static_cast<std::size_t>(std::max(m_problem.numWells, 0));
  const std::int32_t q = std::max(s.quantitiesPerWell, 1);
  const auto C = static_cast<std::size_t>(std::max(m_problem.numControlSteps, 0));
  const auto nb = static_cast<std::size_t>(std::max(m_data.grid.nb, 0));
  if (!s.productionNoiseFile.empty()) {
    // Read before any block is formed, so a template that is too short ends the run before history
    // is written. A named file is read even when production noise is off; its values are then not
    // used.
    noise.productionTemplate = readNoiseTemplate(s.productionNoiseFile, C * static_cast<std::size_t>(q) * W);
    log0() << "\nNoise for production data is taken from " << s.productionNoiseFile << " file.\n" << "\n";
  }
  if (!s.saturationNoiseFile.empty()) {
    noise.saturationTemplate = readNoiseTemplate(s.saturationNoiseFile, C * static_cast<std::size_t>(q - 1) * nb);
    log0() << "\nNoise for saturation data is taken from " << s.saturationNoiseFile << " file.\n" << "\n";
  }

  // Both parts are collected in memory because the file begins with the number of measurements,
  // which is known only after the last block.
  std::ostringstream production, saturation;
  writeHistoryHeader(production);
  std::int32_t measurements = 0;
  const PhaseIndexSet phases = m_data.phases;
  const std::vector<WellState> none;
  for (std::int32_t t = 0; t < m_problem.numTimeSteps; ++t) {
    const std::int32_t c = m_problem.timeStepControlSteps[static_cast<std::size_t>(t)];
    const auto& steps = m_problem.controlStepTimeSteps[static_cast<std::size_t>(c)];
    // A control step is reported once, at its last time step. If control step 0 covers time steps
    // 0, 1 and 2, then 0 and 1 are skipped and 2 is written.
    if (steps.empty() || steps.back() != t) continue;
    std::vector<std::int32_t> kinds(W, ControlNone);
    for (std::size_t w = 0; w < W; ++w)
      kinds[w] = regionControlKind(m_data, static_cast<std::size_t>(c), m_problem.wellNames[w]);
    const std::size_t stored = static_cast<std::size_t>(t) + 1;
    const std::vector<WellState>& states = stored < m_problem.storedStates.size() ? m_problem.storedStates[stored] : none;
    measurements += writeProductionBlock(production, c, m_problem.wellNames, states, kinds, phases, q, noise);

    // An empty list selects all control steps, not none.
    const bool satStep = s.satHistorySteps.empty() ||
                         std::find(s.satHistorySteps.begin(), s.satHistorySteps.end(), c) != s.satHistorySteps.end();
    if (!s.satHistory || !satStep) continue;
    writeSaturationStep(saturation, t, c, noise);
  }
  if (!writeHistoryFile(s.historyFile, measurements, production.str(), s.satHistory ? saturation.str() : "")) {
    log0() << "\nError: the history file " << s.historyFile << " could not be written!\n\n" << std::flush;
    // Shares the flag of a failed forward run, which is what makes runMode return 1.
    m_forwardRunFailed = true;
    return;
  }
  log0() << "\nHistory has been written in file " << s.historyFile << "\n" << "\n" << std::flush;
}

bool OptimizationRun::obtainInitialHistory() {
  const OptimizationSettings& s = OptimizationSettings::instance();
  const std::int32_t q = std::max(s.quantitiesPerWell, 1);
  log0() << "\nObtaining initial history ... " << std::flush;
  if (!historyForwardRun()) {
    log0() << "\nError: the forward run of the initial model failed to converge!\n" << std::flush;
    return false;
  }
  const PhaseIndexSet phases = m_data.phases;
  auto& initial = m_problem.initialHistoryValues;
  for (std::int32_t t = 0; t < m_problem.numTimeSteps; ++t) {
    const auto k = static_cast<std::size_t>(t);
    const std::int32_t c = m_problem.timeStepControlSteps[k];
    // Finds the last time step of a control step by looking one ahead: for control steps 0, 0, 1
    // the time steps 1 and 2 are used. The final time step has no successor and always counts.
    if (t + 1 < m_problem.numTimeSteps && m_problem.timeStepControlSteps[k + 1] == c) continue;
    if (k + 1 >= m_problem.storedStates.size()) break;
    const std::vector<WellState>& states = m_problem.storedStates[k + 1];
    if (initial.size() <= static_cast<std::size_t>(c)) initial.resize(static_cast<std::size_t>(c) + 1);
    std::vector<double>& values = initial[static_cast<std::size_t>(c)];
    // New entries start at 0, and wells without pressures keep them. The layout is well by well
    // with q values each: for q = 4, well 1 fills 4 to 7 with its BHP at 7.
    values.resize(static_cast<std::size_t>(q) * states.size(), 0.0);
    for (std::size_t w = 0; w < states.size(); ++w) {
      const WellState& state = states[w];
      if (state.vPressures.empty()) continue;
      const std::size_t base = w * static_cast<std::size_t>(q);
      for (const std::int32_t p : {phases.gas, phases.oil, phases.water})
        if (p >= 0 && p < q - 1) values[base + static_cast<std::size_t>(p)] = measuredRate(state, p);
      values[base + static_cast<std::size_t>(q - 1)] = state.vPressures.front();
    }
  }
  log0() << "Initial history for DATA weighing has been stored.\n" << "\n" << std::flush;
  return true;
}

// ---- DATA weighing ----------------------------------------------------------

void OptimizationRun::blendHistory(double alpha, const std::vector<std::vector<double>>& initial,
                                   const std::vector<std::vector<double>>& observed,
                                   std::vector<std::vector<double>>& target) {
  // The target's own shape decides what is filled, and a value missing from either source counts
  // as 0. With alpha = 0.25, an initial 100 and an observed 200 give 75 + 50 = 125.
  for (std::size_t j = 0; j < target.size(); ++j)
    for (std::size_t k = 0; k < target[j].size(); ++k) {
      const double a = j < initial.size() && k < initial[j].size() ? initial[j][k] : 0.0;
      const double b = j < observed.size() && k < observed[j].size() ? observed[j][k] : 0.0;
      target[j][k] = (1.0 - alpha) * a + alpha * b;
    }
}

void OptimizationRun::runDataWeighing() {
  OptimizationSettings& s = OptimizationSettings::instance();
  const Regularization& r = Regularization::instance();
  // Keeps the user's limits, because the loop overwrites both settings with what is left for each
  // pass.
  SchemeBudget budget{s.maxIterations, s.maxSimulations};
  double alpha = std::min(r.dataWeightAlpha, 1.0);
  // The observed values are saved first, since historyValues serves as the moving target from here
  // on and no longer holds them.
  m_problem.savedHistoryValues = m_problem.historyValues;
  m_problem.initialHistoryValues.assign(m_problem.historyValues.size(), {});
  if (!obtainInitialHistory()) {
    m_forwardRunFailed = true;
    return;
  }
  std::int32_t reason = SchemeBudget::kContinue;
  for (std::int32_t pass = 0;; ++pass) {
    // The counters restart with each pass because afterPass adds them to the running totals;
    // without the reset earlier passes would be counted again.
    s.simulationCount = 0;
    s.gradientCount = 0;
    // The smaller of the remaining budget and the pass length: with 50 allowed, 45 spent and 10
    // per pass, the last pass gets 5.
    s.maxIterations = std::min(budget.maxGradients - budget.gradientTotal, r.dataWeightIterations);
    s.maxSimulations = budget.maxSimulations - budget.simulationTotal;
    // The targets never pass the observed history: the last pass matches it.
    if (pass > 0) alpha = std::min(alpha + r.dataWeightStep, 1.0);
    log0() << "DATA weighing: alpha = " << generalText(alpha) << "\n" << std::flush;
    // Blends from the two fixed histories rather than from the previous target, so the passes do
    // not build on each other. It must precede optimize(), which is to match the new targets.
    blendHistory(alpha, m_problem.initialHistoryValues, m_problem.savedHistoryValues, m_problem.historyValues);
    optimize();
    // The budgets are judged before alpha, so a pass at alpha = 1 that also exhausts a budget is
    // reported as a budget stop.
    reason = budget.afterPass(s.gradientCount, s.simulationCount);
    if (reason != SchemeBudget::kContinue) break;
    // Starting at 0 with a step of 0.4, the passes run at 0, 0.4, 0.8 and 1, where the cap
    // replaces 1.2, and the loop ends here after the fourth.
    if (alpha >= 1.0) {
      reason = SchemeBudget::kFullData;
      break;
    }
  }
  log0() << "-- DATA weighing finished:" << "\n";
  if (reason == SchemeBudget::kFullData) {
    log0() << "The targets have reached the observed history (alpha = 1)\n";
  } else if (reason == SchemeBudget::kGradientBudget) {
    log0() << "Total number of gradient evaluations " << budget.gradientTotal << " reached the maximum number ("
        << budget.maxGradients << ") at alpha = " << generalText(alpha) << "\n";
  } else if (reason == SchemeBudget::kSimulationBudget) {
    log0() << "Total number of objective function evaluations " << budget.simulationTotal
        << " reached the maximum number (" << budget.maxSimulations << ") at alpha = " << generalText(alpha) << "\n";
  } else {
    log0() << "The last pass could not simulate its starting point (alpha = " << generalText(alpha) << ")\n";
  }
  log0() << std::flush;
}

}  // namespace kova
