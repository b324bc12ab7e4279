#pragma once
// The run-wide objects every result writer reads: the simulation data
// (grid, wells, run control), the output settings, the simulation clock, the
// run statistics, the cell property layout and the registry of the result
// files created in the run. The writers receive them in one record from
// whoever builds them.
#include "common/OutputSettings.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "input/SimulationData.hpp"
#include "output/OutputFiles.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {

struct OutputContext {
  SimulationData& data;
  OutputSettings& settings;
  SimulationClock& clock;
  const StatisticsCounters& statistics;
  const CellPropertyLayout& layout;
  OutputFiles& files;

  // Output format code of the current input region (0 ASCII, 1 HDF5, 2 NO).
  int32_t regionFormat() const { return codeOf(data.solverControl.output.outputFormat); }
  // True while a restart is being loaded (restart mode 2): every writer is silent.
  bool loadingRestart() const { return data.solverControl.restart.restartOption == RestartOption::Restart; }
};

}  // namespace kova
