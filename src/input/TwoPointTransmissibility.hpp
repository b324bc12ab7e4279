#pragma once
// Two-point transmissibility of the face between two cells, a pure function of
// the face geometry, the permeabilities along the face normal and the
// permeability multipliers of the two cells:
//
//   T = D A / (0.5 d1 / (k1 m1) + 0.5 d2 / (k2 m2)),   D = 0.00852671467191601 (metric Darcy factor)
//
// with A the face area and d1, d2 the cell sizes along the normal. A cell with
// k m = 0 is impermeable and makes T = 0. Written once over the scalar type:
// with doubles it gives the value; with AD permeabilities or multipliers it
// carries their derivatives (permeability and multiplier controls of the
// optimization) into T.
//
//   const FaceGeometry face = cartesianFace(dx[a], dx[b], dy[a], dy[b], dz[a], dz[b]);  // an x face
//   tanglo::ADScalar t = twoPointTransmissibility<tanglo::ADScalar>(face, kx[a], mx[a], kx[b], mx[b]);
#include "tanglo/Scalar.hpp"

namespace kova {

// Darcy factor of transmissibilities and well indices in metric units.
inline constexpr double kDarcyFactor = 0.00852671467191601;

// A face between two cells: its area and the sizes of the two cells along its
// normal (first cell, second cell).
struct FaceGeometry {
  double area = 0.0;
  double firstSize = 0.0;
  double secondSize = 0.0;
};

// The face between two Cartesian cells: d1, d2 their sizes along the normal,
// s1 and t1 (s2 and t2) the sizes of the first (second) cell across it; the
// area is the product of the mean cross sizes.
inline FaceGeometry cartesianFace(double d1, double d2, double s1, double s2, double t1, double t2) {
  return FaceGeometry{0.25 * (s1 + s2) * (t1 + t2), d1, d2};
}

// Geometric coefficient of the face, A / (0.5 d1 + 0.5 d2): the
// transmissibility of unit permeability without the Darcy factor (conduction).
inline double geometricTransmissibility(const FaceGeometry& face) {
  return face.area / (0.5 * face.firstSize + 0.5 * face.secondSize);
}

// The transmissibility above; 0 when either cell is impermeable.
template <Scalar T>
T twoPointTransmissibility(const FaceGeometry& face, const T& firstPermeability, const T& firstMultiplier,
                           const T& secondPermeability, const T& secondMultiplier) {
  if (value(firstPermeability) * value(firstMultiplier) == 0.0 ||
      value(secondPermeability) * value(secondMultiplier) == 0.0)
    return T(0.0);
  const T firstConductance = firstMultiplier * firstPermeability;
  const T secondConductance = secondMultiplier * secondPermeability;
  const T firstResistance = (0.5 * face.firstSize) / firstConductance;
  const T secondResistance = (0.5 * face.secondSize) / secondConductance;
  const T resistance = firstResistance + secondResistance;
  const T t = (kDarcyFactor * face.area) / resistance;
  return t;
}

}  // namespace kova
