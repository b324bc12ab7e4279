#include "simulator/Simulator.hpp"

namespace kova {

Simulator::Simulator() = default;
Simulator::~Simulator() = default;

}  // namespace kova
