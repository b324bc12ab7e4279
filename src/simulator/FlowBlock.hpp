#pragma once
// The pressure step of the sequential scheme (kind 2, "FLOW"): the
// sequential block with the flow formulation of the formulation code
// (DEAD_OIL: DeadOilFormulationFlow, TOTAL_VELOCITY:
// TotalVelocityFormulationFlow; any other code ends the run) and the
// FlowNewtonSolver. Before each flow step it takes the saturations of the
// TRANSPORT block and starts from the pressures at the start of the step.
#include "simulator/SequentialBlock.hpp"

namespace kova {

class FlowBlock : public SequentialBlock {
 public:
  explicit FlowBlock(const RunObjects& inputs);

  // From a TRANSPORT block only: per cell SAT_0 and SAT_1 of the source, PRES
  // of this block's start-of-step snapshot; then every cell's properties.
  void transferFrom(SimulationBlock& source) override;
  // The growth factor bounded by the pressure target of TUNING only.
  double timeStepFactor(double dt, double multiplier) override;

 protected:
  std::unique_ptr<NewtonSolver> createNewtonSolver(int index) override;
};

}  // namespace kova
