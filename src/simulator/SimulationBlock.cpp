/*
 * Shared behaviour of the simulator's blocks: running one solve, going back to the step start, and
 * measuring how far the unknowns moved between sequential iterations. That measure depends on
 * previousIterate, which Simulator::step captures before its first iteration.
 */
#include "simulator/SimulationBlock.hpp"

#include <algorithm>
#include <cmath>

#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "reservoir/VariableTables.hpp"
#include "simulator/NonlinearSolver.hpp"

namespace kova {

SimulationBlock::SimulationBlock() = default;
SimulationBlock::~SimulationBlock() = default;

void SimulationBlock::printStatistics(const Statistics& statistics) {
  Logger& log = Logger::instance();
  LogChannel& ch = log.channel(log.fileMessageLevel(), log.consoleMessageLevel());
  ch << "----------------------------------------------\n\n";
  ch << "Total equilibrium [0.7 * SSI + Newton] iterations: " << statistics.equilibriumIterations << "\n";
}

double SimulationBlock::sequentialChange() {
  // Pressure and temperature sit at positions 0 and 1 of an item's row.
  double dp = 0.0, dT = 0.0;
  if (!unknowns.levels.empty() && !previousIterate.empty()) {
    const tanglo::ADLevel& level = unknowns.levels[0];
    const tanglo::LevelSnapshot& previous = previousIterate[0];
    const std::size_t width = level.unknownsPerCell();
    // The smaller count keeps both reads in range when the two states differ in size.
    const std::size_t items = std::min<std::size_t>(level.cells(), previous.cells);
    for (std::size_t i = 0; i < items; ++i) {
      dp = std::max(dp, std::abs(level.values[i * width].value() - previous.values[i * width]));
      if (width > 1) dT = std::max(dT, std::abs(level.values[i * width + 1].value() - previous.values[i * width + 1]));
    }
  }
  // Capture only after the comparison, or the change would always be zero. An empty snapshot stays
  // empty and the result is 0.
  if (!previousIterate.empty()) captureSnapshot(previousIterate, unknowns);
  // One number covers both quantities: a pressure change of 0.5 and a temperature change of 0.2
  // give 0.5, which Simulator::step compares with the block's single tolerance.
  return std::max(dp, dT);
}

void SimulationBlock::restoreStepStart() {
  if (!stepStart.empty()) restoreSnapshot(stepStart, unknowns);
}

bool SimulationBlock::step(double dt) {
  Logger::instance().channel(2) << "Block name: " << name << "\n";
  return solver->solve(dt) != 0;
}

}  // namespace kova
