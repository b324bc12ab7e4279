/*
 * Keeps one tie-line or tie-simplex per (pressure, temperature) node in flat arrays and supplies
 * the geometry needed to match a composition against it. The constructor fixes the array sizes,
 * and the accessors hand out spans into those arrays, so callers fill and read a table in place.
 * The free functions keep no state: projection gives the gas fraction and the distance of a
 * composition, the limits bound how far a tie-line can be extended, and the sample and band
 * functions turn such bounds into grids.
 */
#include "fluids/csat/TieLineTable.hpp"

#include <cmath>

namespace kova {

namespace {

// Negative counts become 0, so they size an empty array instead of wrapping to a huge one. An
// index of -1 also becomes 0, so a "none" row must be tested for before it is used as an index.
std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(std::max(n, 0)); }

}  // namespace

TieLineTable::TieLineTable(std::int32_t np, std::int32_t nc, std::int32_t nPressures, std::int32_t nTemperatures,
                           std::int32_t samples, std::int32_t levels, std::int32_t keyStride, bool withProperties)
    : criticalPressure(sz(nTemperatures), -1.0),
      criticalRow(sz(nTemperatures), -1),
      bandRow(sz(nTemperatures), -1),
      refinedFailed(sz(nTemperatures), false),
      m_np(np),
      m_nc(nc),
      m_nPressures(nPressures),
      m_nTemperatures(nTemperatures),
      m_samples(samples),
      m_levels(levels),
      m_keyStride(keyStride > 0 && np == 3 ? keyStride : -1),
      m_withProperties(withProperties),
      m_width(np * nc) {
  // Everything below is sized once and starts at zero; a zero block therefore means a node that
  // has not been filled yet.
  const std::size_t nodes = sz(nPressures) * sz(nTemperatures);
  const std::size_t refinedNodes = sz(levels) * sz(nTemperatures);
  m_compositions.assign(nodes * sz(m_width), 0.0);
  m_refined.assign(refinedNodes * sz(m_width), 0.0);
  // Without properties these arrays stay empty, and the density, mobility and sample accessors
  // must not be called.
  if (withProperties) {
    const std::size_t per = sz(samples) * sz(np);
    m_densities.assign(nodes * per, 0.0);
    m_mobilities.assign(nodes * per, 0.0);
    m_refinedDensities.assign(refinedNodes * per, 0.0);
    m_refinedMobilities.assign(refinedNodes * per, 0.0);
    m_samplesAt.assign(nodes * sz(samples), 0.0);
    m_refinedSamplesAt.assign(refinedNodes * sz(samples), 0.0);
  }
  // m_keyStride is positive only for np = 3, so two-phase tables never allocate the extension and
  // hasThreePhaseExtension() stays false.
  if (m_keyStride > 0) {
    m_nuBounds.resize(nodes);
    m_boundsDefined.assign(nodes, false);
    m_statusMaps.resize(nodes);
  }
}

// Temperature runs fastest: with 5 temperatures, node (2, 3) is 2 * 5 + 3 = 13, and with np x nc =
// 6 its composition starts at double 78.
std::size_t TieLineTable::node(std::int32_t row, std::int32_t t) const {
  return sz(row) * sz(m_nTemperatures) + sz(t);
}

std::size_t TieLineTable::level(std::int32_t k, std::int32_t t) const { return sz(k) * sz(m_nTemperatures) + sz(t); }

std::span<double> TieLineTable::composition(std::int32_t row, std::int32_t t) {
  return std::span<double>(m_compositions).subspan(node(row, t) * sz(m_width), sz(m_width));
}
std::span<const double> TieLineTable::composition(std::int32_t row, std::int32_t t) const {
  return std::span<const double>(m_compositions).subspan(node(row, t) * sz(m_width), sz(m_width));
}
std::span<double> TieLineTable::refinedComposition(std::int32_t k, std::int32_t t) {
  return std::span<double>(m_refined).subspan(level(k, t) * sz(m_width), sz(m_width));
}
std::span<const double> TieLineTable::refinedComposition(std::int32_t k, std::int32_t t) const {
  return std::span<const double>(m_refined).subspan(level(k, t) * sz(m_width), sz(m_width));
}
std::span<double> TieLineTable::density(std::int32_t row, std::int32_t t, std::int32_t m) {
  // The offset nests node, sample, phase: node 13 with 10 samples per node, sample 4 and np = 3
  // starts at (13 * 10 + 4) * 3 = 402.
  return std::span<double>(m_densities).subspan((node(row, t) * sz(m_samples) + sz(m)) * sz(m_np), sz(m_np));
}
std::span<double> TieLineTable::mobility(std::int32_t row, std::int32_t t, std::int32_t m) {
  return std::span<double>(m_mobilities).subspan((node(row, t) * sz(m_samples) + sz(m)) * sz(m_np), sz(m_np));
}
std::span<double> TieLineTable::samples(std::int32_t row, std::int32_t t) {
  return std::span<double>(m_samplesAt).subspan(node(row, t) * sz(m_samples), sz(m_samples));
}
std::span<double> TieLineTable::refinedDensity(std::int32_t k, std::int32_t t, std::int32_t m) {
  return std::span<double>(m_refinedDensities).subspan((level(k, t) * sz(m_samples) + sz(m)) * sz(m_np), sz(m_np));
}
std::span<double> TieLineTable::refinedMobility(std::int32_t k, std::int32_t t, std::int32_t m) {
  return std::span<double>(m_refinedMobilities).subspan((level(k, t) * sz(m_samples) + sz(m)) * sz(m_np), sz(m_np));
}
std::span<double> TieLineTable::refinedSamples(std::int32_t k, std::int32_t t) {
  return std::span<double>(m_refinedSamplesAt).subspan(level(k, t) * sz(m_samples), sz(m_samples));
}

double tieLineLength2(std::span<const double> tieLine, std::int32_t nc, std::int32_t gasPhase, std::int32_t oilPhase) {
  double sum = 0.0;
  for (std::int32_t k = 0; k < nc; ++k) {
    const double d = tieLine[sz(gasPhase * nc + k)] - tieLine[sz(oilPhase * nc + k)];
    sum += d * d;
  }
  return sum;
}

// For x = (0.1, 0.3, 0.6) and y = (0.7, 0.2, 0.1) the first component has the largest spread, 0.6;
// z = (0.4, 0.3, 0.3) then gives nu = 0.3 / 0.6 = 0.5 and distance2 = 0.05^2 + 0.05^2 = 0.005.
bool projectOnTieLine(std::span<const double> z, std::span<const double> tieLine, std::int32_t gasPhase,
                      std::int32_t oilPhase, std::span<double> fractions, double& distance2) {
  const auto nc = static_cast<std::int32_t>(z.size());
  const double* x = tieLine.data() + sz(oilPhase * nc);
  const double* y = tieLine.data() + sz(gasPhase * nc);
  std::int32_t a = -1;
  double largest = 0.0;
  for (std::int32_t i = 0; i < nc; ++i) {
    const double d = std::abs(y[i] - x[i]);
    if (d > largest) {
      largest = d;
      a = i;
    }
  }
  // Coinciding ends (or NaN entries) leave no line to project onto.
  if (a < 0 || !std::isfinite(largest)) return false;
  // Dividing by the largest difference keeps rounding errors in nu small. nu is not clamped: below
  // 0 or above 1 means z lies on an extension of the tie-line.
  const double nu = (z[sz(a)] - x[a]) / (y[a] - x[a]);
  fractions[sz(gasPhase)] = nu;
  fractions[sz(oilPhase)] = 1.0 - nu;
  double sum = 0.0;
  for (std::int32_t j = 0; j < nc; ++j) {
    const double d = z[sz(j)] - (x[j] + nu * (y[j] - x[j]));
    sum += d * d;
  }
  distance2 = sum;
  return std::isfinite(sum);
}

bool tieLineNuLimits(std::span<const double> tieLine, std::int32_t nc, std::int32_t gasPhase, std::int32_t oilPhase,
                     double& nuMin, double& nuMax) {
  const double* x = tieLine.data() + sz(oilPhase * nc);
  const double* y = tieLine.data() + sz(gasPhase * nc);
  double kMin = 0.0, kMax = 0.0;
  bool any = false;
  for (std::int32_t i = 0; i < nc; ++i) {
    // A component absent from both phases would give 0/0 and says nothing about the limits.
    if (std::abs(x[i]) < 1e-8 && std::abs(y[i]) < 1e-8) continue;
    const double K = y[i] / x[i];
    // A near-critical tie-line has no finite extension limits.
    if (!(std::abs(K - 1.0) >= 1e-8)) return false;
    if (!any || K < kMin) kMin = K;
    if (!any || K > kMax) kMax = K;
    any = true;
  }
  // Both sides need a component: one K above 1 and one below.
  if (!any || !(kMin < 1.0) || !(kMax > 1.0)) return false;
  // Along the line a mole fraction is x (1 + nu (K - 1)), which is zero at nu = 1 / (1 - K). The
  // smallest K bounds the gas side and the largest the oil side: K = 0.5 and 3 give limits of 2
  // and -0.5.
  nuMax = 1.0 / (1.0 - kMin) - 1e-8;
  nuMin = 1.0 / (1.0 - kMax) + 1e-8;
  return std::isfinite(nuMax) && std::isfinite(nuMin);
}

void fillNuSamples(std::int32_t S, double nuMax, double nuMin, std::span<double> samples) {
  // The three ranges share their end points, so 0 and 1 each occur twice. S = 2 with limits -0.5
  // and 1.5 gives -0.5, 0 | 0, 1/3, 2/3, 1 | 1, 1.5.
  const double oilStep = std::max(0.0, -nuMin / (S - 1));
  const double midStep = std::max(0.0, 1.0 / (2 * S - 1));
  const double gasStep = std::max(0.0, (nuMax - 1.0) / (S - 1));
  for (std::int32_t i = 0; i < S; ++i) samples[sz(i)] = nuMin + i * oilStep;
  for (std::int32_t j = 0; j < 2 * S; ++j) samples[sz(S + j)] = j * midStep;
  for (std::int32_t i = 0; i < S; ++i) samples[sz(3 * S + i)] = 1.0 + i * gasStep;
}

std::vector<double> bandFractions(std::int32_t L) {
  std::vector<double> f(sz(L), 0.0);
  if (L < 2) return f;
  // The logarithm packs the levels towards f = 0, that is, towards the critical pressure: L = 4
  // gives about 0, 0.21, 0.5, 1.
  for (std::int32_t i = 1; i <= L; ++i) f[sz(L - i)] = 1.0 - std::log(static_cast<double>(i)) / std::log(L);
  return f;
}

}  // namespace kova
