// Phase-fraction grid and lazily filled status table of a tie-simplex node.
// A point (nu1, nu2) of the tie-simplex's plane stands for the composition
// (1 - nu1 - nu2) x0 + nu1 x1 + nu2 x2; the grid covers the part of the
// plane where every component stays positive (the feasible region of the
// K-values), and each grid point's phase status is computed once, when a
// lookup first needs it.
#include <algorithm>
#include <array>
#include <cmath>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "fluids/ClampValues.hpp"
#include "fluids/csat/TieSimplexBuilder.hpp"
#include "tables/PhaseStatusTable.hpp"

namespace kova {

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

constexpr double kCompositionLow = 1e-9;
constexpr double kCompositionHigh = 0.999999999;
// Relative pull of both ends of a range inside the bounds (per division).
constexpr double kEndPull = 1e-15;
// Shortest nu2 range, and nu1 range below which an outer sample is
// degenerate.
constexpr double kShortestOuterRange = 1e-12;
constexpr double kShortestInnerRange = 1e-15;

[[noreturn]] void duplicateKey() { fatal("CSAT Problem (CRITICAL): non unique key in status table\n", 1); }

}  // namespace

bool TieSimplexBuilder::sampleNuBounds(std::span<const double> K) {
  Logger& log = Logger::instance();
  const int N = m_samples;
  if (N < 2 || m_np != 3) return false;
  if (!m_nuSolver.prepareNuBounds(m_np, m_nc, K.data())) return false;
  m_fixedNu.assign(sz(m_np - 1), 0.0);
  std::fill(m_bounds.begin(), m_bounds.end(), 0.0);
  bool first = true;
  m_nuSolver.getNuBounds(m_nc, m_np, m_np - 1, K.data(), m_fixedNu.data(), first, m_bounds.data());
  // No feasible vertex at all: no region to sample.
  const double lo = first ? 0.0 : m_bounds[2], hi = first ? -1.0 : m_bounds[3];
  // Inverted or empty bounds (NaN included) leave no grid: the node gets no
  // status instead of ending the run.
  if (!(hi >= lo)) {
    log.channel(3) << "CSAT: Nu bounds problems\n";
    return false;
  }
  if (!(hi - lo >= kShortestOuterRange)) {
    log.channel(3) << "CSAT: Nu1 bounds, problem\n";
    return false;
  }
  NuBounds& b = m_scratch;
  const double h = (hi - lo) * (1.0 / N) * kEndPull;
  b.outerStart = lo + h;
  b.outerStep = (hi - b.outerStart) / (N - 1);
  b.outerStep -= b.outerStep * h;
  b.outerEnd = (N - 1) * b.outerStep + b.outerStart;
  b.innerStep.assign(sz(N), 0.0);
  b.innerStart.assign(sz(N), 0.0);
  b.innerEnd.assign(sz(N), 0.0);
  b.degenerate.assign(sz(N), false);
  for (int i = 0; i < N; ++i) {
    m_fixedNu[0] = 0.0;
    m_fixedNu[1] = b.outerStart + i * b.outerStep;
    first = true;
    m_nuSolver.getNuBounds(m_nc, m_np, m_np - 2, K.data(), m_fixedNu.data(), first, m_bounds.data());
    // An outer sample without a feasible vertex has an empty nu1 range.
    const double lo1 = first ? 0.0 : m_bounds[0], hi1 = first ? 0.0 : m_bounds[1];
    if (!(hi1 >= lo1)) {
      log.channel(3) << "CSAT: Nu bounds problems\n";
      return false;
    }
    double a = 0.0, start = 0.0;
    if (hi1 - lo1 < kShortestInnerRange) {
      b.degenerate[sz(i)] = true;
      a = 1e-12;
      start = lo1;
    } else {
      a = (hi1 - lo1) * (1.0 / N) * kEndPull;
      start = lo1 + a;
    }
    b.innerStart[sz(i)] = start;
    double step = (hi1 - start) / (N - 1);
    step -= step * a;
    b.innerStep[sz(i)] = step;
    b.innerEnd[sz(i)] = (N - 1) * step + start;
  }
  return true;
}

bool TieSimplexBuilder::defineNuBounds(int it, int ip, TieLineTable& table) {
  const int N = m_samples;
  simplexKValues(table.composition(ip, it).data(), m_nc, m_np, m_order.data(), m_K);
  const bool defined = sampleNuBounds(m_K);
  if (!defined) {
    // No grid for this node: every sample answers -1 and the lookup falls
    // back to the fluid model's own test.
    Logger::instance().channel(3) << "CSAT: Problems in defineNuBounds\n";
    m_scratch = NuBounds{};
    m_scratch.innerStep.assign(sz(std::max(N, 0)), 0.0);
    m_scratch.innerStart.assign(sz(std::max(N, 0)), 0.0);
    m_scratch.innerEnd.assign(sz(std::max(N, 0)), 0.0);
    m_scratch.degenerate.assign(sz(std::max(N, 0)), true);
  }
  table.setBoundsDefined(ip, it, true);
  table.nuBounds(ip, it) = m_scratch;
  IntMap& map = table.statusMap(ip, it);
  for (int i = 0; i < N; ++i) {
    if (!m_scratch.degenerate[sz(i)]) continue;
    for (int j = 0; j < N; ++j) {
      const int key = i + N * j;
      if (map.count(key) != 0) duplicateKey();
      map[key] = -1;
    }
  }
  return defined;
}

bool TieSimplexBuilder::sampleComposition(double nu2, double nu1, const double* x, tanglo::ADScalar* z,
                                          bool clamp) const {
  const int nc = m_nc;
  bool outside = false;
  for (int i = 0; i < nc; ++i) {
    const double v = (1.0 - nu1 - nu2) * x[i] + nu1 * x[i + nc] + nu2 * x[i + 2 * nc];
    z[i] = v;
    // A NaN is outside too.
    if (!(v >= kCompositionLow && v <= kCompositionHigh)) {
      if (!clamp) return false;
      outside = true;
    }
  }
  if (outside) clampValues(kCompositionLow, kCompositionHigh, kCompositionLow, kCompositionHigh, {z, sz(nc)});
  return true;
}

int TieSimplexBuilder::phaseStatusNear(double p, double T, const double* z, const double* simplex,
                                       const double* sampleFractions) {
  // Three-phase flash from the tie-simplex's K-values. A phase with a
  // negative fraction is absent: with one such phase the composition lies
  // beyond the opposite edge and the two other phases are flashed on their
  // own to tell a two-phase from a single-phase state.
  simplexKValues(simplex, m_nc, m_np, m_order.data(), m_K);
  int ss = 0, newton = 0;
  if (m_solver->flash(m_np, p, T, z, m_order.data(), m_K.data(), m_x.data(), m_nu.data(), ss, newton, true,
                      m_ssTolerance, m_newtonTolerance, true, kMaxFlashIterations) < 0) {
    // On the border of the status grid a component vanishes and the
    // three-phase split of the mixture of the others fails. The sample's
    // fractions in the node's tie-simplex, the split that the flash finds
    // wherever it converges, stand for the flash's.
    if (sampleFractions == nullptr) return -1;
    for (int j = 0; j < 3; ++j) m_nu[sz(j)] = sampleFractions[j];
    simplexKValues(simplex, m_nc, m_np, m_order.data(), m_K);
  }
  std::array<int, 3> present{};
  int count = 0;
  for (int j = 0; j < 3; ++j)
    if (m_nu[sz(j)] > 1e-12) present[sz(count++)] = j;
  if (count == 3 && simplexArea(m_x.data(), m_nc) >= kCollapsedArea) return 6;
  if (count == 1) return (1 << present[0]) - 1;
  if (count != 2) return -1;
  const int a = present[0], b = present[1];
  for (int i = 0; i < m_nc; ++i) m_K[sz(i)] = simplex[i + m_nc * b] / simplex[i + m_nc * a];
  if (!twoPhaseFlashOf(p, T, z, a, b, m_ssTolerance, m_newtonTolerance)) return -1;
  for (int j = 0; j < 3; ++j) m_pairNu[sz(j)] = m_nu[sz(j)];
  return computePhaseStatus(std::span<double>(m_pairNu));
}

int TieSimplexBuilder::statusAtSample(int h, int ip, int it, int i, int j, bool clamp) {
  TieLineTable& table = *m_tables[sz(h)];
  const NuBounds& b = table.nuBounds(ip, it);
  const double nu2 = i * b.outerStep + b.outerStart;
  const double nu1 = j * b.innerStep[sz(i)] + b.innerStart[sz(i)];
  auto simplex = table.composition(ip, it);
  int status = -1;
  if (!sampleComposition(nu2, nu1, simplex.data(), m_zAD.data(), clamp)) {
    Logger::instance().channel(3) << "CSAT: Problems with nu bounds. Negative oevrall composition\n";
  } else {
    for (int k = 0; k < m_nc; ++k) m_sampleZ[sz(k)] = m_zAD[sz(k)].value();
    const double fractions[3] = {1.0 - nu1 - nu2, nu1, nu2};
    status = phaseStatusNear(m_pressures[sz(ip)], m_temperatures[sz(it)], m_sampleZ.data(), simplex.data(),
                             fractions);
    if (status >= 0) ++m_statistics.csatSupportingPoints;
  }
  IntMap& map = table.statusMap(ip, it);
  const int key = i + m_samples * j;
  if (map.count(key) != 0) duplicateKey();
  map[key] = status;
  return status;
}

}  // namespace kova
