#include "simulator/FlowBlock.hpp"

#include <cmath>
#include <string>

#include "common/Fatal.hpp"
#include "input/SimulationData.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/AIMController.hpp"
#include "simulator/SequentialNewtonSolver.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {

void refuseThermalSequentialRun(const SimulationData& data, const char* blockName) {
  if (data.solverControl.model.thermal)
    fatal(std::string("The ") + blockName +
              " block of the sequential scheme (SEQ) cannot run a thermal model (THERMAL): its formulations have no "
              "energy balance. Run the thermal model coupled (one FLOW_TRANSPORT block). KOVA exit...\n",
          -1);
}

FlowBlock::FlowBlock(const RunObjects& inputs)
    : FlowTransportBlock(inputs, BlockRole{"FLOW", FLOW, FormulationBlock::Flow}) {}

void FlowBlock::setup(int index) {
  refuseThermalSequentialRun(inputs().data, "FLOW");
  FlowTransportBlock::setup(index);
}

std::unique_ptr<NewtonSolver> FlowBlock::createNewtonSolver(int index) {
  return std::make_unique<FlowNewtonSolver>(inputs(), *this, index, statuses, unknowns, stepStart, equations());
}

void FlowBlock::transferFrom(SimulationBlock& source) {
  if (source.kind != TRANSPORT || source.unknowns.levels.empty() || unknowns.levels.empty() || stepStart.empty())
    return;
  const CellPropertyLayout& layout = inputs().layout;
  const tanglo::ADLevel& from = source.unknowns.levels[0];
  tanglo::ADLevel& to = unknowns.levels[0];
  const tanglo::LevelSnapshot& start = stepStart[0];
  const std::size_t width = to.unknownsPerCell();
  const std::size_t cells = static_cast<std::size_t>(reservoir().numItems());
  if (from.cells() < cells || from.unknownsPerCell() != width || start.cells < cells) return;
  const std::size_t pres = static_cast<std::size_t>(layout.PRES);
  const std::size_t sat = static_cast<std::size_t>(layout.SAT);
  const std::size_t phases = static_cast<std::size_t>(std::min(layout.numPhases, 2));
  for (std::size_t c = 0; c < cells; ++c) {
    for (std::size_t p = 0; p < phases; ++p)
      to.values[c * width + sat + p].setValue(from.values[c * width + sat + p].value());
    to.values[c * width + pres].setValue(start.values[c * width + pres]);
  }
  refreshCellProperties();
}

double FlowBlock::timeStepFactor(double dt, double multiplier) {
  double f = multiplier;
  aim().timeStepFactor(dt, f);
  const TuningSettings& tuning = inputs().data.solverControl.tuning;
  if (std::abs(f - tuning.dtFactor) >= 1e-12) return f;
  return targetLimitedFactor(f, tuning.changeWeight, tuning.targetDp, reservoir().maxPressureChange());
}

}  // namespace kova
