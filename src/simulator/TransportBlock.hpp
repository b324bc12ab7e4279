#pragma once
// The transport step of the sequential scheme (kind 3, "TRANSPORT"): the
// flow-transport block with the transport formulation of the formulation
// code (DEAD_OIL: DeadOilFormulationTransport, TOTAL_VELOCITY:
// TotalVelocityFormulationTransport; any other code ends the run) and the
// TransportNewtonSolver, on its own cell property layout. Before each
// transport step it takes the pressures of the FLOW block, and the total
// rates of the FLOW block's connections where both blocks hold connection
// items, and starts from the saturation at the start of the step.
//
// Thermal runs are refused at set-up.
#include "simulator/FlowTransportBlock.hpp"

namespace kova {

class TransportBlock : public FlowTransportBlock {
 public:
  explicit TransportBlock(const RunObjects& inputs);

  void setup(int index) override;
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
