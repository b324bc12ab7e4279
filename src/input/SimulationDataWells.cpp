// The Peaceman well index of a perforation from the cell sizes and
// permeabilities of the grid geometry input.
#include <cmath>
#include <vector>

#include "input/SimulationData.hpp"

namespace kova {

namespace {

// 2 pi times the metric Darcy factor 0.00852671467191601.
constexpr double kWellIndexFactor = 0.05357492834509528;
constexpr double kPeacemanFactor = 0.28;
constexpr double kPermeabilityThreshold = 1e-12;
constexpr double kDenominatorThreshold = 1e-64;

}  // namespace

double peacemanRadius(double d1, double d2, double k1, double k2) {
  const bool k1ok = k1 > kPermeabilityThreshold, k2ok = k2 > kPermeabilityThreshold;
  if (k1ok && k2ok) {
    const double numerator = std::sqrt(std::sqrt(k2 / k1) * d1 * d1 + std::sqrt(k1 / k2) * d2 * d2);
    return kPeacemanFactor * numerator / (std::pow(k1 / k2, 0.25) + std::pow(k2 / k1, 0.25));
  }
  if (k1ok) return d1;
  if (k2ok) return d2;
  return std::sqrt(d1 * d1 + d2 * d2);
}

double SimulationData::computeWellIndex(const PerforationSpec& p) const {
  if (p.wellIndex > 0.0) return p.wellIndex;
  const GridGeometryInput& g = gridGeometry;
  if (g.DX.empty() || g.DY.empty() || g.DZ.empty() || g.PERMX.empty() || g.PERMY.empty() || g.PERMZ.empty() ||
      p.diameter < 0.0)
    return -1.0;
  // The deck reader keeps cell numbers inside the grid; an array shorter than
  // the grid cannot give the cell's values.
  if (p.cellIndex < 0) return -1.0;
  const std::size_t c = static_cast<std::size_t>(p.cellIndex);
  for (const std::vector<double>* a : {&g.DX, &g.DY, &g.DZ, &g.PERMX, &g.PERMY, &g.PERMZ})
    if (c >= a->size()) return -1.0;

  double d1, d2, length, k1, k2;
  switch (p.direction) {
    case 0:
      d1 = g.DY[c], d2 = g.DZ[c], length = g.DX[c], k1 = g.PERMY[c], k2 = g.PERMZ[c];
      break;
    case 1:
      d1 = g.DX[c], d2 = g.DZ[c], length = g.DY[c], k1 = g.PERMX[c], k2 = g.PERMZ[c];
      break;
    case 2:
      d1 = g.DX[c], d2 = g.DY[c], length = g.DZ[c], k1 = g.PERMX[c], k2 = g.PERMY[c];
      break;
    default:
      return -1.0;
  }
  const double kh = p.kh >= 0.0 ? p.kh : std::sqrt(k1 * k2) * length;
  const double r0 = peacemanRadius(d1, d2, k1, k2);
  const double f = std::log(2.0 * r0 / p.diameter) + p.skin;
  // Also refuses a zero diameter (f infinite) and NaN.
  if (f > kDenominatorThreshold && std::isfinite(f)) return kWellIndexFactor * kh / f;
  return -1.0;
}

}  // namespace kova
