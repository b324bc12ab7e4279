// The observed history of a history-matching run, gathered control step by
// control step from the HISTORY lists of the run settings: per well of the
// step's table its rates and BHP (or "IGNORED" and zeros when the history
// has no entry for it), and per phase and active cell the observed
// saturations (-1 where nothing was observed).
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova {

namespace {

// Position of key in names, or -1.
std::int32_t findKey(const std::vector<std::string>& names, const std::string& key) {
  const auto it = std::find(names.begin(), names.end(), key);
  return it == names.end() ? -1 : static_cast<std::int32_t>(it - names.begin());
}

}  // namespace

void OptimizationProblem::gatherHistory(std::int32_t step) {
  OptimizationSettings& s = OptimizationSettings::instance();
  const std::size_t i = static_cast<std::size_t>(step);
  for (auto* list : {&historyValues, &satHistoryValues, &historyStd, &satHistoryStd})
    if (list->size() <= i) list->resize(i + 1);
  if (historyControlWords.size() <= i) historyControlWords.resize(i + 1);

  // A dead-oil deck has no gas: water rate, oil rate and BHP (HISTORY
  // columns 3, 2 and 4); otherwise gas, oil, water rate and BHP.
  if (m_data.solverControl.model.fluidType == FluidType::DeadOil) s.quantitiesPerWell = 3;
  if (s.quantitiesPerWell != 3 && s.quantitiesPerWell != 4)
    fatal("Error: inconsistency in number of history parameters!\n", 1);
  static constexpr std::size_t kDeadOilColumns[] = {2, 1, 3};
  static constexpr std::size_t kColumns[] = {0, 1, 2, 3};
  const std::size_t count = static_cast<std::size_t>(s.quantitiesPerWell);
  const std::size_t* columns = count == 3 ? kDeadOilColumns : kColumns;

  for (const auto& [name, well] : m_data.inputRegions[i]->wellModel.wellSpecs) {
    const std::string key = name + "@" + std::to_string(step);
    const std::int32_t k = findKey(s.historyRateNames, key);
    if (k < 0) {
      Logger::instance().channel(0) << "Warning: " << key << " does not have a corresponding entry in the history!\n"
                                   << " Well data will be ignored for History Matching . . .\n";
      historyControlWords[i].push_back("IGNORED");
      historyValues[i].insert(historyValues[i].end(), count, 0.0);
      historyStd[i].insert(historyStd[i].end(), count, 0.0);
      continue;
    }
    const std::size_t e = static_cast<std::size_t>(k);
    historyControlWords[i].push_back(s.historyControls[e]);
    for (std::size_t q = 0; q < count; ++q) {
      historyStd[i].push_back(s.historyRateStd[e][columns[q]]);
      historyValues[i].push_back(s.historyRates[e][columns[q]]);
    }
  }
  gatherSaturationHistory(step);
}

void OptimizationProblem::gatherSaturationHistory(std::int32_t step) {
  OptimizationSettings& s = OptimizationSettings::instance();
  if (s.historySatNames.empty()) return;
  const std::size_t i = static_cast<std::size_t>(step);
  const std::int32_t deckCells = m_data.grid.nx * m_data.grid.ny * m_data.grid.nz;
  // Active number of every deck cell (-1 inactive); every cell is active
  // before the active-cell processing.
  std::vector<std::int32_t> active(static_cast<std::size_t>(std::max(deckCells, 0)), -1);
  if (m_data.activeCells.empty()) {
    for (std::int32_t c = 0; c < deckCells; ++c) active[static_cast<std::size_t>(c)] = c;
  } else {
    for (std::size_t a = 0; a < m_data.activeCells.size(); ++a) {
      const std::int32_t g = m_data.activeCells[a];
      if (g >= 0 && g < deckCells) active[static_cast<std::size_t>(g)] = static_cast<std::int32_t>(a);
    }
  }
  const std::size_t cells = m_data.activeCells.empty() ? static_cast<std::size_t>(std::max(deckCells, 0))
                                                       : m_data.activeCells.size();

  // The phases in the model's order.
  std::map<int, std::string> phases;
  if (m_data.phases.gas >= 0) phases[m_data.phases.gas] = "GAS";
  if (m_data.phases.oil >= 0) phases[m_data.phases.oil] = "OIL";
  if (m_data.phases.water >= 0) phases[m_data.phases.water] = "WATER";

  bool first = true;
  for (const auto& [q, phase] : phases) {
    const std::int32_t k = findKey(s.historySatNames, phase + "@" + std::to_string(step));
    if (k < 0) {
      if (first) return;  // no saturation data in this step
      fatal("\nError: SAT history inconsistent with number of phases!\ni_reg = " + std::to_string(step) + ", phase " +
                phase + " not found!\n",
            1);
    }
    if (first) {
      satHistoryValues[i].assign(phases.size() * cells, -1.0);
      if (s.saturationHistory) satHistoryStd[i].assign(phases.size() * cells, 0.0);
      s.satHistoryPresent = true;
      first = false;
    }
    const std::size_t e = static_cast<std::size_t>(k);
    for (std::size_t n = 0; n < s.historySatCells[e].size(); ++n) {
      const std::int32_t cell = s.historySatCells[e][n];
      if (cell < 0 || cell >= deckCells)
        fatal("\nError: SAT history shouldn't be empty for i_reg = " + std::to_string(step) + ", phase " + phase +
                  "!\n",
              1);
      const std::int32_t a = active[static_cast<std::size_t>(cell)];
      if (a < 0) continue;
      const std::size_t at = static_cast<std::size_t>(a) + static_cast<std::size_t>(q) * cells;
      satHistoryValues[i][at] = s.historySatValues[e][n];
      if (s.saturationHistory) satHistoryStd[i][at] = s.historySatStd[e][n];
    }
  }
}

}  // namespace kova
