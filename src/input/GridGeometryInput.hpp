#pragma once
// Cartesian cell sizes, permeabilities and transmissibility multipliers of an
// input region, one entry per full-grid cell; an empty array was not given.
// The multipliers are AD values so the optimization side can seed derivatives
// on them; the set-up carries those derivatives into the transmissibilities.
#include <cstddef>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova {

class GridGeometryInput {
 public:
  GridGeometryInput() = default;

  std::vector<double> DX;
  std::vector<double> DY;
  std::vector<double> DZ;
  std::vector<double> PERMX;
  std::vector<double> PERMY;
  std::vector<double> PERMZ;
  std::vector<tanglo::ADScalar> MULTX;
  std::vector<tanglo::ADScalar> MULTY;
  std::vector<tanglo::ADScalar> MULTZ;
  // DIMENS and PERMX fill it with one constant 1.0 per cell while it is empty.
  std::vector<tanglo::ADScalar> MULTPERM;

  // Permeability [mD] of full-grid cell `cell` along direction 0 = x, 1 = y,
  // 2 = z: the one way the set-up, the well indices and the porosity update
  // read permeabilities (a cell of the active numbering is mapped first).
  double permeability(int direction, std::size_t cell) const { return permeabilities(direction)[cell]; }
  // The whole array of a direction (for its length checks).
  const std::vector<double>& permeabilities(int direction) const {
    return direction == 0 ? PERMX : direction == 1 ? PERMY : PERMZ;
  }

  // Fills MULTPERM with n constants 1.0 when it is still empty.
  void defaultMultPerm(int n);
};

}  // namespace kova
