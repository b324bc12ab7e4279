#include "simulator/FlowBlock.hpp"


#include "input/SimulationData.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/SequentialNewtonSolver.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Facilities.hpp"

namespace kova {

FlowBlock::FlowBlock(const RunObjects& inputs)
    : SequentialBlock(inputs, BlockRole{"FLOW", FLOW, FormulationBlock::Flow}) {}

std::unique_ptr<NewtonSolver> FlowBlock::createNewtonSolver(int index) {
  return std::make_unique<FlowNewtonSolver>(inputs(), *this, index, statuses, unknowns, stepStart, equations());
}

void FlowBlock::transferFrom(SimulationBlock& source) {
  const CellPropertyLayout& l = inputs().layout;
  const bool taken = l.numPhases >= 2 ? takeCellValues(source, TRANSPORT, {l.SAT, l.SAT + 1}, {l.PRES})
                                      : takeCellValues(source, TRANSPORT, {l.SAT}, {l.PRES});
  if (!taken) return;
  // The wells start the flow step from the step's start too, with the
  // controls they had there: every flow solve of the step is then the same
  // function of the saturations it is handed. Kept from the last iterate,
  // their bottom-hole pressures would not match the cell pressures put back
  // above (flow into producers turned round, controls switched back and
  // forth), and the switches of every iterate would use up each well's
  // switch allowance of the step.
  facilities().restoreStates();
  takeWellRows(nullptr);
  refreshCellProperties();
}

double FlowBlock::timeStepFactor(double dt, double multiplier) {
  const TuningSettings& tuning = inputs().data.solverControl.tuning;
  return boundedFactor(dt, multiplier, {{tuning.targetDp, reservoir().maxPressureChange()}});
}

}  // namespace kova
