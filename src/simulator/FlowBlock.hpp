#pragma once
// The pressure step of the sequential scheme (kind 2, "FLOW"): the
// flow-transport block with the flow formulation of the formulation code
// (DEAD_OIL: DeadOilFormulationFlow, TOTAL_VELOCITY:
// TotalVelocityFormulationFlow; any other code ends the run) and the
// FlowNewtonSolver. It keeps its own cell property layout, so its counts of
// unknowns and rows per cell are its own. Before each flow step it takes the
// saturations of the TRANSPORT block and starts from the pressures at the
// start of the step.
//
// Thermal runs are refused at set-up: the sequential formulations carry no
// energy row.
#include "simulator/FlowTransportBlock.hpp"

namespace kova {

class FlowBlock : public FlowTransportBlock {
 public:
  explicit FlowBlock(const RunObjects& inputs);

  void setup(int index) override;
  // From a TRANSPORT block only: per cell SAT_0 and SAT_1 of the source, PRES
  // of this block's start-of-step snapshot; then every cell's properties.
  void transferFrom(SimulationBlock& source) override;
  // The growth factor bounded by the pressure target of TUNING only.
  double timeStepFactor(double dt, double multiplier) override;

 protected:
  std::unique_ptr<NewtonSolver> createNewtonSolver(int index) override;
};

// Ends the run (status -1) when the run is thermal: "<block> ...".
void refuseThermalSequentialRun(const SimulationData& data, const char* blockName);

}  // namespace kova
