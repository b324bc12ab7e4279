#include "simulator/TransportBlock.hpp"

#include <cmath>
#include <vector>

#include "formulations/TotalVelocityFormulationTransport.hpp"
#include "input/SimulationData.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/AIMController.hpp"
#include "simulator/FlowBlock.hpp"
#include "simulator/SequentialNewtonSolver.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {

TransportBlock::TransportBlock(const RunObjects& inputs)
    : FlowTransportBlock(inputs, BlockRole{"TRANSPORT", TRANSPORT, FormulationBlock::Transport}) {}

void TransportBlock::setup(int index) {
  refuseThermalSequentialRun(inputs().data, "TRANSPORT");
  FlowTransportBlock::setup(index);
}

std::unique_ptr<NewtonSolver> TransportBlock::createNewtonSolver(int index) {
  return std::make_unique<TransportNewtonSolver>(inputs(), *this, index, statuses, unknowns, stepStart, equations());
}

void TransportBlock::transferFrom(SimulationBlock& source) {
  if (source.kind != FLOW || source.unknowns.levels.empty() || unknowns.levels.empty() || stepStart.empty()) return;
  const CellPropertyLayout& layout = inputs().layout;
  const tanglo::ADLevel& from = source.unknowns.levels[0];
  tanglo::ADLevel& to = unknowns.levels[0];
  const tanglo::LevelSnapshot& start = stepStart[0];
  const std::size_t width = to.unknownsPerCell();
  const std::size_t cells = static_cast<std::size_t>(reservoir().numItems());
  if (from.cells() < cells || from.unknownsPerCell() != width || start.cells < cells) return;
  const std::size_t pres = static_cast<std::size_t>(layout.PRES);
  const std::size_t sat = static_cast<std::size_t>(layout.SAT);
  for (std::size_t c = 0; c < cells; ++c) {
    to.values[c * width + pres].setValue(from.values[c * width + pres].value());
    to.values[c * width + sat].setValue(start.values[c * width + sat]);
  }
  // The total rates the flow step solved for on the reservoir connections
  // (the leading items of level 1), where this block holds them too.
  auto* flow = dynamic_cast<FlowTransportBlock*>(&source);
  const std::size_t connections = static_cast<std::size_t>(reservoir().connectionRowCount());
  if (flow != nullptr && connections > 0 && source.unknowns.levels.size() > 1 && unknowns.levels.size() > 1 &&
      static_cast<std::size_t>(flow->reservoir().connectionRowCount()) == connections) {
    const tanglo::ADLevel& fromConnections = source.unknowns.levels[1];
    tanglo::ADLevel& toConnections = unknowns.levels[1];
    const std::size_t fromWidth = fromConnections.unknownsPerCell();
    const std::size_t toWidth = toConnections.unknownsPerCell();
    const std::size_t rate = static_cast<std::size_t>(layout.connectionRateIndex);
    if (rate < fromWidth && rate < toWidth && fromConnections.cells() >= connections &&
        toConnections.cells() >= connections)
      for (std::size_t k = 0; k < connections; ++k)
        toConnections.values[k * toWidth + rate].setValue(fromConnections.values[k * fromWidth + rate].value());
  }
  // The total-velocity transport step has no connection unknowns (and so no
  // connection items): its formulation takes the rates as values.
  auto* totalVelocity = dynamic_cast<TotalVelocityFormulationTransport*>(&formulation());
  if (flow != nullptr && totalVelocity != nullptr && source.unknowns.levels.size() > 1) {
    const tanglo::ADLevel& fromConnections = source.unknowns.levels[1];
    const std::size_t fromWidth = fromConnections.unknownsPerCell();
    const std::size_t rate = static_cast<std::size_t>(layout.connectionRateIndex);
    const auto count = static_cast<std::size_t>(flow->reservoir().connectionRowCount());
    std::vector<double> rates(count, 0.0);
    if (rate < fromWidth && fromConnections.cells() >= count)
      for (std::size_t k = 0; k < count; ++k) rates[k] = fromConnections.values[k * fromWidth + rate].value();
    totalVelocity->setConnectionRates(rates);
  }
  refreshCellProperties();
}

double TransportBlock::timeStepFactor(double dt, double multiplier) {
  double f = multiplier;
  aim().timeStepFactor(dt, f);
  const TuningSettings& tuning = inputs().data.solverControl.tuning;
  if (std::abs(f - tuning.dtFactor) >= 1e-12) return f;
  const ReservoirBlock& r = reservoir();
  f = targetLimitedFactor(f, tuning.changeWeight, tuning.targetDs, r.maxSaturationChange());
  return targetLimitedFactor(f, tuning.changeWeight, tuning.targetDx, r.maxCompositionChange());
}

}  // namespace kova
