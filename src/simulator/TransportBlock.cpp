#include "simulator/TransportBlock.hpp"

#include <vector>

#include "formulations/TotalVelocityFormulationTransport.hpp"
#include "input/SimulationData.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/SequentialNewtonSolver.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Facilities.hpp"
#include "wells/Well.hpp"

namespace kova {

TransportBlock::TransportBlock(const RunObjects& inputs)
    : SequentialBlock(inputs, BlockRole{"TRANSPORT", TRANSPORT, FormulationBlock::Transport}) {}

std::unique_ptr<NewtonSolver> TransportBlock::createNewtonSolver(int index) {
  return std::make_unique<TransportNewtonSolver>(inputs(), *this, index, statuses, unknowns, stepStart, equations());
}

void TransportBlock::transferFrom(SimulationBlock& source) {
  const CellPropertyLayout& l = inputs().layout;
  if (!takeCellValues(source, FLOW, {l.PRES}, {l.SAT})) return;
  // The total rates the flow step solved for on the reservoir connections
  // (the leading items of level 1), where this block holds them too.
  auto* flow = dynamic_cast<FlowTransportBlock*>(&source);
  const std::size_t connections = static_cast<std::size_t>(reservoir().connectionRowCount());
  if (flow != nullptr && connections > 0 && source.unknowns.levels.size() > 1 && unknowns.levels.size() > 1 &&
      static_cast<std::size_t>(flow->reservoir().connectionRowCount()) == connections) {
    const tanglo::ADLevel& from = source.unknowns.levels[1];
    tanglo::ADLevel& to = unknowns.levels[1];
    const std::size_t fromWidth = from.unknownsPerCell();
    const std::size_t toWidth = to.unknownsPerCell();
    const std::size_t rate = static_cast<std::size_t>(l.connectionRateIndex);
    if (rate < fromWidth && rate < toWidth && from.cells() >= connections && to.cells() >= connections)
      for (std::size_t k = 0; k < connections; ++k)
        to.values[k * toWidth + rate].setValue(from.values[k * fromWidth + rate].value());
  }
  // The total-velocity transport step has no connection unknowns (and so no
  // connection items): its formulation takes the rates as values.
  auto* totalVelocity = dynamic_cast<TotalVelocityFormulationTransport*>(&formulation());
  if (flow != nullptr && totalVelocity != nullptr && source.unknowns.levels.size() > 1) {
    const tanglo::ADLevel& fromConnections = source.unknowns.levels[1];
    const std::size_t fromWidth = fromConnections.unknownsPerCell();
    const std::size_t rate = static_cast<std::size_t>(l.connectionRateIndex);
    const auto count = static_cast<std::size_t>(flow->reservoir().connectionRowCount());
    std::vector<double> rates(count, 0.0);
    if (rate < fromWidth && fromConnections.cells() >= count)
      for (std::size_t k = 0; k < count; ++k) rates[k] = fromConnections.values[k * fromWidth + rate].value();
    totalVelocity->setConnectionRates(rates);
  }
  // The wells hold the flow step's controls and solution: a transport
  // step that chose its own controls, or started its wells from another
  // bottom-hole pressure, would solve a different problem from the flow
  // step's and the two would not settle on one state.
  if (auto* sequential = dynamic_cast<SequentialBlock*>(&source)) {
    takeWellControls(*sequential);
    takeWellRows(sequential);
    // The total-velocity transport step moves the flow step's total rates
    // on the connections; its wells carry the flow step's total rate of
    // each perforation the same way, split by the transport step's
    // mobilities. Each cell then receives and loses, in total, what the
    // flow step balanced, and no well picks a control the flow step did
    // not: at every sequential iteration both steps solve one problem.
    if (totalVelocity != nullptr) holdWellRates(*sequential);
  }
  refreshCellProperties();
}

double TransportBlock::timeStepFactor(double dt, double multiplier) {
  const TuningSettings& tuning = inputs().data.solverControl.tuning;
  const ReservoirBlock& r = reservoir();
  return boundedFactor(dt, multiplier,
                       {{tuning.targetDs, r.maxSaturationChange()}, {tuning.targetDx, r.maxCompositionChange()}});
}

}  // namespace kova
