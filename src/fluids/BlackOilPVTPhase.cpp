#include "fluids/BlackOilPVTPhase.hpp"

#include <cmath>
#include <cstring>

#include "tables/CellPropertyLayout.hpp"
#include "tanglo/DenseCellWindow.hpp"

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
  m_keptViscosity.valid = false;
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
  if (dissolved == nullptr || value(*dissolved) < 0.0) {
    interpolateAt(m_columns[4], m_columns[at(resampledColumn)], p, result, -1, m_hints[kPressureHint]);
    return;
  }
  shiftToBubblePoint(p, *dissolved);
  undersaturatedBranch(reference, keywordColumn, resampledColumn, result);
}

template <Scalar T>
void BlackOilPVTPhase::shiftToBubblePoint(const T& p, const T& dissolved) const {
  // Bubble point of oil holding the gas fraction chi; the undersaturated
  // branch is moved to start at that bubble point.
  Scratch<T>& s = scratch<T>();
  interpolateAt(compositionColumn(m_gasIndex), m_columns[4], dissolved, s.bubblePoint, -1, m_hints[kBubbleHint]);
  s.shifted = p + m_pressureReference - s.bubblePoint;
}

template <Scalar T>
void BlackOilPVTPhase::undersaturatedBranch(double reference, int keywordColumn, int resampledColumn,
                                            T& result) const {
  // The saturated value at the bubble point and the branch at the shifted
  // pressure.
  Scratch<T>& s = scratch<T>();
  interpolateAt(m_columns[4], m_columns[at(resampledColumn)], s.bubblePoint, s.atBubblePoint, -1,
                m_hints[kBubblePressureHint]);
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

namespace {

// The same value and the same derivatives, bit for bit.
bool sameBits(const tanglo::ADScalar& a, const tanglo::ADScalar& b) {
  const double va = a.value(), vb = b.value();
  const tanglo::DerivativeVector& ga = a.gradient();
  const tanglo::DerivativeVector& gb = b.gradient();
  return std::memcmp(&va, &vb, sizeof va) == 0 && ga.size() == gb.size() &&
         (ga.size() == 0 || std::memcmp(ga.p_bob, gb.p_bob, ga.size() * sizeof(tanglo::DerivativeEntry)) == 0);
}

}  // namespace

void BlackOilPVTPhase::volumeFactorKeepingViscosity(const ADScalar& p, const ADScalar& dissolved,
                                                    ADScalar& result) const {
  if (dissolved.value() < 0.0) {
    volumeFactor(p, &dissolved, result);
    return;
  }
  // Both values from one bubble point and one shifted pressure: the same
  // operations as two separate evaluations.
  shiftToBubblePoint(p, dissolved);
  KeptViscosity& kept = m_keptViscosity;
  undersaturatedBranch(m_viscosityReference, kViscosity, 6, kept.viscosity);
  undersaturatedBranch(m_referenceVolumeFactor, kVolumeFactor, 7, result);
  kept.p = p;
  kept.dissolved = dissolved;
  kept.valid = true;
}

template void BlackOilPVTPhase::undersaturatedValue(const double&, const double*, double, int, int, double&) const;
template void BlackOilPVTPhase::undersaturatedValue(const tanglo::ADScalar&, const tanglo::ADScalar*, double, int,
                                                    int, tanglo::ADScalar&) const;

bool BlackOilPVTPhase::undersaturatedDensityDense(const ADScalar& p, const ADScalar& dissolved,
                                                  const ADScalar& xOil, ADScalar& result) const {
  tanglo::DenseCellWindow w;
  w.include(p);
  w.include(dissolved);
  w.include(xOil);
  if (!w.usable()) return false;
  switch (w.blocks()) {
    case 0:
    case 1:
      undersaturatedDensityInWindow<1>(p, dissolved, xOil, result, w);
      break;
    case 2:
      undersaturatedDensityInWindow<2>(p, dissolved, xOil, result, w);
      break;
    default:
      undersaturatedDensityInWindow<tanglo::DenseCellWindow::kBlocks>(p, dissolved, xOil, result, w);
      break;
  }
  return true;
}

// Every value and slot is formed by the operations of the AD form
// (undersaturatedValue, density): the interpolations' lines, the shifted
// pressure p + p_ref - p_b, the scaled or shifted branch and the density's
// quotient, each gradient the same weighted sum of its operands'.
template <int B>
void BlackOilPVTPhase::undersaturatedDensityInWindow(const ADScalar& p, const ADScalar& dissolved,
                                                     const ADScalar& xOil, ADScalar& result,
                                                     const tanglo::DenseCellWindow& w) const {
  using Slots = tanglo::DenseCellWindow::SlotsOf<B>;
  constexpr std::size_t W = 4 * B;
  const std::vector<double>& pressure = m_columns[4];
  Slots dp, dChi, dx, dPb, dShifted;
  w.template load<B>(p, dp);
  w.template load<B>(dissolved, dChi);
  w.template load<B>(xOil, dx);
  // Bubble point and shifted pressure.
  const Line pb = lineAt(compositionColumn(m_gasIndex), pressure, dissolved.value(), -1, m_hints[kBubbleHint]);
  const double cPb = pb.constant ? 0.0 : pb.slope;
  for (std::size_t j = 0; j < W; ++j) dPb[j] = cPb * dChi[j];
  const double shifted = (p.value() + m_pressureReference) - pb.value;
  for (std::size_t j = 0; j < W; ++j) dShifted[j] = dp[j] - dPb[j];
  // One undersaturated value: keyword column, resampled column, reference.
  const auto branchValue = [&](int keywordColumn, int resampledColumn, double reference, Slots& d) {
    const Line atPb = lineAt(pressure, m_columns[at(resampledColumn)], pb.value, -1, m_hints[kBubblePressureHint]);
    const double cAt = atPb.constant ? 0.0 : atPb.slope;
    const std::vector<double>& P = m_columns[kPressure];
    const std::vector<double>& Y = m_columns[at(keywordColumn)];
    double branch = 0.0, cBranch = 0.0;
    if (shifted < m_pressureReference) {
      // Below its own bubble point: the branch's first segment (see
      // undersaturatedBranch).
      const auto k = at(m_saturationRow);
      const double slope = k + 1 < P.size() ? (Y[k + 1] - Y[k]) / (P[k + 1] - P[k]) : 0.0;
      branch = Y[k] + slope * (shifted - m_pressureReference);
      cBranch = slope;
    } else {
      const Line line = lineAt(P, Y, shifted, -1, m_hints[kBranchHint]);
      branch = line.value;
      cBranch = line.constant ? 0.0 : line.slope;
    }
    if (m_pressureReference > pb.value) {
      const double r = 1.0 / reference;
      const double a = atPb.value * r, b = branch * r;
      for (std::size_t j = 0; j < W; ++j) d[j] = a * (cBranch * dShifted[j]) + b * (cAt * dPb[j]);
      return r * (branch * atPb.value);
    }
    for (std::size_t j = 0; j < W; ++j) d[j] = cBranch * dShifted[j] + cAt * dPb[j];
    return (branch - reference) + atPb.value;
  };
  KeptViscosity& kept = m_keptViscosity;
  Slots dMu, dB, dRho;
  const double mu = branchValue(kViscosity, 6, m_viscosityReference, dMu);
  w.template store<B>(kept.viscosity, mu, dMu);
  kept.p = p;
  kept.dissolved = dissolved;
  kept.valid = true;
  const double b = branchValue(kVolumeFactor, 7, m_referenceVolumeFactor, dB);
  // surface density / (b xOil)
  const double product = b * xOil.value();
  const double r = 1.0 / product;
  const double rho = r * m_surfaceDensity;
  const double k = -(r * m_surfaceDensity) * r;
  const double cb = xOil.value() * k, cx = b * k;
  for (std::size_t j = 0; j < W; ++j) dRho[j] = cb * dB[j] + cx * dx[j];
  w.template store<B>(result, rho, dRho);
}

bool BlackOilPVTPhase::fugacityRatiosDense(std::span<const ADScalar> composition, const ADScalar& p,
                                           std::span<ADScalar> fugacities) const {
  tanglo::DenseCellWindow w;
  w.include(p);
  for (const ADScalar& x : composition) w.include(x);
  if (!w.usable()) return false;
  switch (w.blocks()) {
    case 0:
    case 1:
      fugacityRatiosInWindow<1>(composition, p, fugacities, w);
      break;
    case 2:
      fugacityRatiosInWindow<2>(composition, p, fugacities, w);
      break;
    default:
      fugacityRatiosInWindow<tanglo::DenseCellWindow::kBlocks>(composition, p, fugacities, w);
      break;
  }
  return true;
}

// (X_c(p) + 1e-20) / (x_c + 1e-20) by the operations of fugacityRatio's AD
// form: the quotient's factors 1 / v and -q / v of its two operands.
template <int B>
void BlackOilPVTPhase::fugacityRatiosInWindow(std::span<const ADScalar> composition, const ADScalar& p,
                                              std::span<ADScalar> fugacities,
                                              const tanglo::DenseCellWindow& w) const {
  using Slots = tanglo::DenseCellWindow::SlotsOf<B>;
  constexpr std::size_t W = 4 * B;
  Slots dp, dx, df;
  w.template load<B>(p, dp);
  for (std::size_t c = 0; c < composition.size(); ++c) {
    const Line s = lineAt(m_columns[4], compositionColumn(static_cast<int>(c)), p.value(), -1,
                          m_hints[kPressureHint]);
    const double cs = s.constant ? 0.0 : s.slope;
    w.template load<B>(composition[c], dx);
    const double u = s.value + 1e-20, v = composition[c].value() + 1e-20;
    const double q = u / v;
    const double a = 1.0 / v, b = -q / v;
    for (std::size_t j = 0; j < W; ++j) df[j] = a * (cs * dp[j]) + b * dx[j];
    w.template store<B>(fugacities[c], q, df);
  }
}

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
  const ADScalar& p = cell[at(layout.PRES)];
  const ADScalar* dissolved = dissolvedOverride(cell, layout, phase);
  const KeptViscosity& kept = m_keptViscosity;
  if (dissolved != nullptr && kept.valid && sameBits(kept.p, p) && sameBits(kept.dissolved, *dissolved)) {
    result = kept.viscosity;
    return;
  }
  viscosity(p, dissolved, result);
}

void BlackOilPVTPhase::computeDensitiesAD(CellRow cell, const CellPropertyLayout& layout, int phase,
                                          std::span<ADScalar> fugacities, std::span<const int> localIndex) {
  const std::size_t nc = at(layout.numComponents);
  const std::size_t row = at(layout.XCP) + at(phase) * nc;
  ADScalar& rho = cell[at(layout.DENSITY + phase)];
  const ADScalar* dissolved = dissolvedOverride(cell, layout, phase);
  if (dissolved != nullptr) {
    // Undersaturated oil: the viscosity the mobilities ask for next comes
    // from the same walk along the branch.
    const ADScalar& p = cell[at(layout.PRES)];
    const ADScalar& xOil = cell[row + at(phase)];
    if (dissolved->value() < 0.0 || !undersaturatedDensityDense(p, *dissolved, xOil, rho)) {
      ADScalar& b = m_adScratch.b;
      volumeFactorKeepingViscosity(p, *dissolved, b);
      rho = m_surfaceDensity / (b * xOil);
    }
  } else {
    density(cell[at(layout.PRES)], cell[row + at(phase)], dissolved, rho);
  }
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
  if (fugacityRatiosDense(composition, p, fugacities)) return 0;
  for (std::size_t c = 0; c < composition.size(); ++c)
    fugacityRatio(p, composition[c], static_cast<int>(c), fugacities[c]);
  return 0;
}

}  // namespace kova
