#pragma once
// The process-wide objects every result writer reads: the simulation data
// (grid, wells, run control), the output settings, the simulation clock, the
// run statistics and the cell property layout. The writers receive them in
// one record; processWide() gathers the program's own objects, a test may
// pass its own statistics and layout.
#include "common/OutputSettings.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "input/SimulationData.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {

struct OutputContext {
  SimulationData& data;
  OutputSettings& settings;
  SimulationClock& clock;
  const StatisticsCounters& statistics;
  const CellPropertyLayout& layout;

  static OutputContext processWide() {
    return {SimulationData::instance(), OutputSettings::instance(), SimulationClock::instance(),
            Statistics::instance(), CellPropertyLayout::instance()};
  }

  // Output format code of the current input region (0 ASCII, 1 HDF5, 2 NO).
  int32_t regionFormat() const { return codeOf(data.solverControl.output.outputFormat); }
  // True while a restart is being loaded (restart mode 2): every writer is silent.
  bool loadingRestart() const { return data.solverControl.restart.restartOption == RestartOption::Restart; }
};

}  // namespace kova
