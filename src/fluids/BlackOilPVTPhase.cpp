#include "fluids/BlackOilPVTPhase.hpp"

#include <cmath>

#include "tables/CellPropertyLayout.hpp"

namespace kova {

namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// Free gas below this saturation counts as none.
constexpr double kNoFreeGas = 1e-12;
// Residual of a bubble point accepted as zero.
constexpr double kRootResidual = 1e-12;

}  // namespace

BlackOilPVTPhase::BlackOilPVTPhase(const PVTPhase& table, int gasIndex, int oilIndex, int numComponents)
    : PVTPhase(table), m_gasIndex(gasIndex), m_oilIndex(oilIndex), m_numComponents(numComponents) {}

void BlackOilPVTPhase::findSaturationRow() {
  // Walk the row pairs from the end: the first pair whose volume factor rises
  // ends the undersaturated branch. An equal pair met first, or no rising
  // pair, makes the whole table the saturated curve.
  const std::vector<double>& b = m_columns[kVolumeFactor];
  m_saturationRow = m_rows - 1;
  for (int i = m_rows - 2; i >= 0; --i) {
    const auto u = at(i);
    if (b[u] < b[u + 1]) {
      m_saturationRow = i + 1;
      break;
    }
    if (b[u] == b[u + 1]) break;
  }
}

void BlackOilPVTPhase::resampleTable(std::span<const double> pressures, std::span<const double> surfaceDensities) {
  findSaturationRow();
  const auto k = at(m_saturationRow);
  m_pressureReference = m_columns[kPressure][k];
  m_viscosityReference = m_columns[kViscosity][k];
  m_referenceVolumeFactor = m_columns[kVolumeFactor][k];
  // The saturated curve (rows 0..k), extended linearly beyond row k.
  resample(m_saturationRow + 1, pressures);
  checkResampledTable();

  // Saturated oil: Rs of surface gas per surface oil gives the gas mass
  // fraction Rs rho_g / (Rs rho_g + rho_o).
  m_columns.resize(at(kCompositionColumn + m_numComponents));
  for (int c = 0; c < m_numComponents; ++c) m_columns[at(kCompositionColumn + c)].assign(pressures.size(), 0.0);
  std::vector<double>& gas = m_columns[at(kCompositionColumn + m_gasIndex)];
  std::vector<double>& oil = m_columns[at(kCompositionColumn + m_oilIndex)];
  const double rhoGas = surfaceDensities[at(m_gasIndex)];
  const double rhoOil = surfaceDensities[at(m_oilIndex)];
  for (std::size_t i = 0; i < pressures.size(); ++i) {
    double rs = 0.0;
    interpolate(m_columns[4], m_columns[5], m_columns[4][i], rs, -1);
    gas[i] = rs * rhoGas / (rs * rhoGas + rhoOil);
    oil[i] = 1.0 - gas[i];
  }
}

BlackOilPVTPhase::BubblePoint BlackOilPVTPhase::bubblePoint(double zGas, double scale, double& pb) const {
  const std::vector<double>& P = m_columns[4];
  const std::vector<double>& X = compositionColumn(m_gasIndex);
  const auto residual = [&](std::size_t i) { return zGas - scale * X[i]; };
  std::size_t lo = 0, hi = P.size() - 1;
  double rLo = residual(lo), rHi = residual(hi);
  if (rLo * rHi > 0.0) return BubblePoint::NotOnGrid;
  // A root at a grid end: the residual there is (numerically) zero.
  if (std::abs(rLo) < kRootResidual) {
    pb = P[lo];
    return BubblePoint::Found;
  }
  if (std::abs(rHi) < kRootResidual) {
    pb = P[hi];
    return BubblePoint::Found;
  }
  if (!(rLo * rHi < 0.0)) return BubblePoint::Failed;
  // Keep a sign change between rows lo and hi until they are neighbours.
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    const double rMid = residual(mid);
    if (std::abs(rMid) < kRootResidual) {
      pb = P[mid];
      return BubblePoint::Found;
    }
    if (rMid * rLo < 0.0) {
      hi = mid;
      rHi = rMid;
    } else if (rMid * rHi < 0.0) {
      lo = mid;
      rLo = rMid;
    } else {
      return BubblePoint::Failed;
    }
  }
  // The residual is linear in p between the two nodes.
  pb = P[lo] + (P[hi] - P[lo]) * rLo / (rLo - rHi);
  return BubblePoint::Found;
}

template <Scalar T>
void BlackOilPVTPhase::undersaturatedValue(const T& p, const T* dissolved, double reference, int keywordColumn,
                                           int resampledColumn, T& result) const {
  const std::vector<double>& pressure = m_columns[4];
  const std::vector<double>& resampled = m_columns[at(resampledColumn)];
  if (dissolved == nullptr || value(*dissolved) < 0.0) {
    interpolateAt(pressure, resampled, p, result, -1, m_hints[kPressureHint]);
    return;
  }
  // Bubble point of oil holding the gas fraction chi, the saturated value
  // there, and the undersaturated branch moved to start at that bubble point.
  Scratch<T>& s = scratch<T>();
  interpolateAt(compositionColumn(m_gasIndex), pressure, *dissolved, s.bubblePoint, -1, m_hints[kBubbleHint]);
  interpolateAt(pressure, resampled, s.bubblePoint, s.atBubblePoint, -1, m_hints[kBubblePressureHint]);
  s.shifted = p + m_pressureReference - s.bubblePoint;
  const std::vector<double>& P = m_columns[kPressure];
  const std::vector<double>& Y = m_columns[at(keywordColumn)];
  if (value(s.shifted) < m_pressureReference) {
    // Below its own bubble point (oil holding more gas than saturated oil at
    // p, as a Newton iterate may) the oil is not read off the saturated rows
    // of the table, where the volume factor rises with pressure: the branch
    // goes on along its first segment, so the oil stays compressible (denser
    // as pressure rises) and meets the branch at the bubble point.
    const auto k = at(m_saturationRow);
    const double slope = k + 1 < P.size() ? (Y[k + 1] - Y[k]) / (P[k + 1] - P[k]) : 0.0;
    s.branch = Y[k] + slope * (s.shifted - m_pressureReference);
  } else {
    interpolateAt(P, Y, s.shifted, s.branch, -1, m_hints[kBranchHint]);
  }
  if (m_pressureReference > value(s.bubblePoint))
    result = s.branch * s.atBubblePoint / reference;
  else
    result = s.branch - reference + s.atBubblePoint;
}

template void BlackOilPVTPhase::undersaturatedValue(const double&, const double*, double, int, int, double&) const;
template void BlackOilPVTPhase::undersaturatedValue(const tanglo::ADScalar&, const tanglo::ADScalar*, double, int,
                                                    int, tanglo::ADScalar&) const;

const tanglo::ADScalar* BlackOilPVTPhase::dissolvedOverride(CellValues cell, const CellPropertyLayout& layout,
                                                            int phase) const {
  if (phase != m_oilIndex || cell[at(layout.SAT + m_gasIndex)].value() >= kNoFreeGas) return nullptr;
  return &cell[at(layout.XCP + m_oilIndex * layout.numComponents + m_gasIndex)];
}

void BlackOilPVTPhase::computeViscosity(double p, double /*T*/, std::span<const double> compositions,
                                        std::span<const double> /*densities*/, int /*phase*/, double& result) {
  const auto gasInOil = at(m_oilIndex * m_numComponents + m_gasIndex);
  if (gasInOil < compositions.size()) {
    double saturated = 0.0;
    saturatedComposition(p, m_gasIndex, saturated);
    const double chi = compositions[gasInOil];
    if (chi < saturated) {
      viscosity(p, &chi, result);
      return;
    }
  }
  viscosity(p, static_cast<const double*>(nullptr), result);
}

void BlackOilPVTPhase::computeCellViscosity(CellValues cell, const CellPropertyLayout& layout, int phase,
                                            double& result) {
  const ADScalar* chi = dissolvedOverride(cell, layout, phase);
  const double chiValue = chi ? chi->value() : -1.0;
  viscosity(cell[at(layout.PRES)].value(), &chiValue, result);
}

void BlackOilPVTPhase::computeViscosityAD(CellRow cell, const CellPropertyLayout& layout, int phase,
                                          ADScalar& result, int /*extra*/) {
  viscosity(cell[at(layout.PRES)], dissolvedOverride(cell, layout, phase), result);
}

void BlackOilPVTPhase::computeDensitiesAD(CellRow cell, const CellPropertyLayout& layout, int phase,
                                          std::span<ADScalar> fugacities, std::span<const int> localIndex) {
  const std::size_t nc = at(layout.numComponents);
  const std::size_t row = at(layout.XCP) + at(phase) * nc;
  ADScalar& rho = cell[at(layout.DENSITY + phase)];
  density(cell[at(layout.PRES)], cell[row + at(phase)], dissolvedOverride(cell, layout, phase), rho);
  cell[at(layout.MASS_DENSITY + phase)] = rho;
  if (!fugacities.empty())
    computeFugacitiesAD(cell.subspan(row, nc), cell[at(layout.PRES)], cell[at(layout.TEMP)], phase, fugacities,
                        localIndex);
}

double BlackOilPVTPhase::computeCellDensity(CellValues cell, const CellPropertyLayout& layout, int phase,
                                            double& result) {
  const ADScalar* chi = dissolvedOverride(cell, layout, phase);
  const double chiValue = chi ? chi->value() : -1.0;
  const double xOil = cell[at(layout.XCP + phase * layout.numComponents + phase)].value();
  density(cell[at(layout.PRES)].value(), xOil, &chiValue, result);
  return result;
}

int BlackOilPVTPhase::computeFugacitiesAD(std::span<const ADScalar> composition, const ADScalar& p,
                                          const ADScalar& /*T*/, int /*phase*/, std::span<ADScalar> fugacities,
                                          std::span<const int> /*localIndex*/) {
  for (std::size_t c = 0; c < composition.size(); ++c)
    fugacityRatio(p, composition[c], static_cast<int>(c), fugacities[c]);
  return 0;
}

}  // namespace kova
