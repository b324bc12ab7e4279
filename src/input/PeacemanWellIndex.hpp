#pragma once
// Peaceman's well index of a perforation computed from the cell sizes and
// permeabilities of the grid geometry input, written once over the scalar
// type: with doubles it gives the index the wells are built with; with an AD
// permeability multiplier of the perforated cell it carries the multiplier's
// derivative into the index.
//
//   r0 = 0.28 sqrt(sqrt(k2/k1) d1^2 + sqrt(k1/k2) d2^2) / ((k1/k2)^1/4 + (k2/k1)^1/4)
//   WI = 2 pi D kh / (ln(2 r0 / diameter) + skin),   kh = sqrt(k1 k2) L unless given
//
// with L the cell's length along the well, d1, d2 its sizes across it, k1, k2
// its permeabilities along d1 and d2 (each times the multiplier) and D the
// metric Darcy factor. r0 depends on k1 / k2 only, so a computed kh makes the
// index proportional to the multiplier: the wells build their indices with
// the multiplier 1 and apply the cell's MULTPERM as a factor as they evaluate.
//
//   const double wi = peacemanWellIndex<double>(geometry, perforation, 1.0);  // -1.0: cannot compute
//   const tanglo::ADScalar d = peacemanWellIndex<tanglo::ADScalar>(geometry, perforation, seededMultiplier);
#include <cmath>
#include <cstddef>
#include <vector>

#include "input/GridGeometryInput.hpp"
#include "input/WellSpecification.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {

namespace peaceman {

// 2 pi times the metric Darcy factor 0.00852671467191601.
inline constexpr double kWellIndexFactor = 0.05357492834509528;
inline constexpr double kRadiusFactor = 0.28;
// A permeability at or below it does not count as permeable.
inline constexpr double kPermeabilityThreshold = 1e-12;
// The logarithmic denominator must exceed it.
inline constexpr double kDenominatorThreshold = 1e-64;

}  // namespace peaceman

// Peaceman's equivalent radius of a cell for a well perpendicular to the two
// cross sizes d1, d2 with permeabilities k1, k2 in those directions; with
// only one side permeable its size, with neither the diagonal.
template <Scalar T>
T peacemanEquivalentRadius(double d1, double d2, const T& k1, const T& k2) {
  const bool k1ok = value(k1) > peaceman::kPermeabilityThreshold, k2ok = value(k2) > peaceman::kPermeabilityThreshold;
  if (k1ok && k2ok) {
    const T numerator = sqrt(sqrt(k2 / k1) * d1 * d1 + sqrt(k1 / k2) * d2 * d2);
    const T r0 = peaceman::kRadiusFactor * numerator / (pow(k1 / k2, 0.25) + pow(k2 / k1, 0.25));
    return r0;
  }
  if (k1ok) return T(d1);
  if (k2ok) return T(d2);
  return T(std::sqrt(d1 * d1 + d2 * d2));
}

// The index of perforation p (its cell, direction, diameter, skin and kh; a
// given well index is not looked at) with the cell's permeabilities times
// multiplier; -1.0 when it cannot be computed: a size or permeability array
// missing or too short for the cell, a negative diameter or cell number, a
// direction other than 0 x, 1 y, 2 z, or a logarithmic term not above zero
// (a zero diameter, a skin that swamps it).
template <Scalar T>
T peacemanWellIndex(const GridGeometryInput& g, const PerforationSpec& p, const T& multiplier) {
  const std::vector<double>* sizes[3] = {&g.DX, &g.DY, &g.DZ};
  for (int d = 0; d < 3; ++d)
    if (sizes[d]->empty() || g.permeabilities(d).empty()) return T(-1.0);
  if (p.diameter < 0.0 || p.cellIndex < 0) return T(-1.0);
  const std::size_t c = static_cast<std::size_t>(p.cellIndex);
  for (int d = 0; d < 3; ++d)
    if (c >= sizes[d]->size() || c >= g.permeabilities(d).size()) return T(-1.0);
  if (p.direction < 0 || p.direction > 2) return T(-1.0);

  // The two directions across the well: x -> (y, z), y -> (x, z), z -> (x, y).
  const int first = p.direction == 0 ? 1 : 0, second = p.direction == 2 ? 1 : 2;
  const double length = (*sizes[p.direction])[c], d1 = (*sizes[first])[c], d2 = (*sizes[second])[c];
  const T k1 = g.permeability(first, c) * multiplier;
  const T k2 = g.permeability(second, c) * multiplier;
  const T kh = p.kh >= 0.0 ? T(p.kh) : T(sqrt(k1 * k2) * length);
  const T r0 = peacemanEquivalentRadius(d1, d2, k1, k2);
  const T f = log(2.0 * r0 / p.diameter) + p.skin;
  // Also refuses a zero diameter (f infinite) and NaN.
  if (value(f) > peaceman::kDenominatorThreshold && std::isfinite(value(f))) {
    const T wi = peaceman::kWellIndexFactor * kh / f;
    return wi;
  }
  return T(-1.0);
}

}  // namespace kova
