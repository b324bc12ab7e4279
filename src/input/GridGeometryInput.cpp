#include "input/GridGeometryInput.hpp"

namespace kova {

void GridGeometryInput::defaultMultPerm(int n) {
  if (MULTPERM.empty() && n > 0) MULTPERM.assign(static_cast<std::size_t>(n), tanglo::ADScalar(1.0));
}

}  // namespace kova
