#include "input/InputRegionData.hpp"

namespace kova {

InputRegionData::InputRegionData() = default;
InputRegionData::~InputRegionData() = default;
InputRegionData::InputRegionData(const InputRegionData&) = default;

InputRegionData& InputRegionData::operator=(const InputRegionData& other) {
  if (this == &other) return *this;
  grid = other.grid;
  gridGeometry = other.gridGeometry;
  fluid = other.fluid;
  wellModel = other.wellModel;
  solverControl = other.solverControl;
  geomechanicsInput = other.geomechanicsInput;
  reactions = other.reactions;
  return *this;
}

void InputRegionData::print() const {
  grid.print();
  fluid.print();
  wellModel.print();
  solverControl.print();
  reactions.print();
}

}  // namespace kova
