#include "input/InputRegionData.hpp"

namespace kova {

InputRegionData::InputRegionData() = default;
InputRegionData::~InputRegionData() = default;
InputRegionData::InputRegionData(const InputRegionData&) = default;

InputRegionData& InputRegionData::operator=(const InputRegionData&) = default;

void InputRegionData::print() const {
  grid.print();
  fluid.print();
  wellModel.print();
  solverControl.print();
  reactions.print();
}

}  // namespace kova
