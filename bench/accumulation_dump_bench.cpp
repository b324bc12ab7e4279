// Memory of the accumulation dump ("A_step_<n>.dat") on a whole deck: runs the
// deck forward with one WWIR control of its wells (one record per time step),
// replays the first stored step, and reports the resident-set peak of the
// dump alone (freed heap trimmed and the kernel's peak counter reset before
// it) with the triplet count, the bytes of the three lists and the heap they
// hold.
//
//   accumulation_dump_bench DECK [WELL]
//
// Build bench/decks/make_waterflood_deck.py decks of two sizes (e.g. the
// default 9,000 cells and --nx 48 --ny 50 for 36,000) and compare the
// reported peaks: they grow with the cells, not with their square.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>

#include "common/Logger.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/ProcessRunObjects.hpp"

namespace {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Resets the peak resident-set counter to the current resident set.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  using namespace kova;
  if (argc < 2) {
    std::cerr << "usage: accumulation_dump_bench DECK [WELL]\n";
    return 2;
  }
  const std::string well = argc > 2 ? argv[2] : "INJ";
  Logger::instance().setConsoleVerbosity(0);
  Logger::instance().setFileVerbosity(0);
  SimulationData& data = SimulationData::instance();
  {
    Keywords reader(argv[1], data);
    reader.parse();
  }
  ModelAssembly(data).setup();
  OptimizationSettings& s = OptimizationSettings::instance();
  s.optimizationType = 1;
  s.controlTypes = {kControlWWIR};
  s.controlWells = {well};
  s.controlFirstIndex = {-1};
  s.controlLastIndex = {-1};
  s.controlLowerBounds = {-1e4};
  s.controlUpperBounds = {-1e3};
  s.controlFirstSteps = {0};
  s.controlLastSteps = {kLastControlStep};
  Simulator simulator(test::processRunObjects());
  OptimizationProblem problem(simulator, data);
  Logger::instance().setBaseName("ACCUM_BENCH");
  s.varsFileName = "ACCUM_BENCH.vars.h5";
  if (problem.simulate() != 1) {
    std::cerr << "the forward run failed\n";
    return 1;
  }
  problem.restoreTimeStep(0);
  const std::int32_t cells = problem.flowBlock().reservoir().numItems();

  std::vector<std::int32_t> columns, rows;
  std::vector<double> values;
  // Freed heap goes back to the system first, so that the dump's pages show.
  malloc_trim(0);
  const std::size_t heapBefore = mallinfo2().uordblks;
  const long before = statusKb("VmRSS");
  resetPeak();
  problem.printAccumulationTerms(1, columns, rows, values);
  const long peak = statusKb("VmHWM");
  const std::size_t heapAfter = mallinfo2().uordblks;
  const double listBytes = static_cast<double>(columns.capacity() * sizeof(std::int32_t) +
                                               rows.capacity() * sizeof(std::int32_t) +
                                               values.capacity() * sizeof(double));
  std::printf("cells %d  triplets %zu  lists %.1f kB  heap held +%.1f kB  RSS before %ld kB  dump peak %ld kB  (+%ld kB)\n",
              cells, values.size(), listBytes / 1024.0, static_cast<double>(heapAfter - heapBefore) / 1024.0, before,
              peak, peak - before);
  return 0;
}
