#pragma once
// The transport step of the sequential scheme (kind 3, "TRANSPORT"): the
// sequential block with the transport formulation of the formulation code
// (DEAD_OIL: DeadOilFormulationTransport, TOTAL_VELOCITY:
// TotalVelocityFormulationTransport; any other code ends the run) and the
// TransportNewtonSolver. Before each transport step it takes the pressures
// of the FLOW block, and the total rates of the FLOW block's connections
// where both blocks hold connection items, and starts from the saturation at
// the start of the step.
#include "simulator/SequentialBlock.hpp"

namespace kova {

class TransportBlock : public SequentialBlock {
 public:
  explicit TransportBlock(const RunObjects& inputs);

  // From a FLOW block only: per cell PRES of the source and SAT_0 of this
  // block's start-of-step snapshot; per reservoir connection the total rate
  // entry of the source's connection items; then every cell's properties.
  void transferFrom(SimulationBlock& source) override;
  // The growth factor bounded by the saturation and composition targets of
  // TUNING.
  double timeStepFactor(double dt, double multiplier) override;

 protected:
  std::unique_ptr<NewtonSolver> createNewtonSolver(int index) override;
};

}  // namespace kova
