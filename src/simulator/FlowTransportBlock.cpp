#include "simulator/FlowTransportBlock.hpp"

#include "common/Fatal.hpp"

namespace kova {

FlowTransportBlock::FlowTransportBlock() = default;
FlowTransportBlock::~FlowTransportBlock() = default;

void FlowTransportBlock::setup(int index) {
  name = "FLOW_TRANSPORT";
  kind = FLOW_TRANSPORT;
  (void)index;
  fatal("The FLOW_TRANSPORT block needs the facilities of this build", -1);
}

}  // namespace kova
