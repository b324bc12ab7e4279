#pragma once
// The fully coupled flow-transport simulation block (kind 0,
// "FLOW_TRANSPORT"): the reservoir, the facilities and the adaptive implicit
// controller under one Newton solver.
#include "simulator/SimulationBlock.hpp"

namespace kova {

class FlowTransportBlock : public SimulationBlock {
 public:
  FlowTransportBlock();
  ~FlowTransportBlock() override;

  void setup(int index) override;
};

}  // namespace kova
