#pragma once
// Cartesian cell sizes, permeabilities and transmissibility multipliers of an
// input region, one entry per full-grid cell; an empty array was not given.
// The multipliers are AD values so the optimization side can seed derivatives
// on them; the set-up carries those derivatives into the transmissibilities.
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

  // Fills MULTPERM with n constants 1.0 when it is still empty.
  void defaultMultPerm(int n);
};

}  // namespace kova
