/*
 * Solves phase fractions and compositions from K-values that the caller has looked up. An ordinary
 * call with a known status and more than two phases ends after the stability test, which edits the
 * caller's fractions and compositions in place; other calls go through the phase-fraction solver.
 * The status is recomputed after each change to the fractions, since the later steps choose their
 * path from it. The member K-values are a working copy that the second stage overwrites.
 */
#include "fluids/flash/KValueFlash.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iomanip>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "tables/PhaseStatusTable.hpp"

namespace kova {

namespace {

std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(n); }

constexpr double kAbsentFraction = 1e-12;

}  // namespace

KValueFlash::KValueFlash(std::int32_t nc, std::int32_t np, FluidModel* fluid, StatisticsCounters& statistics,
                         const KValueFlashPhases& phases)
    : PhaseFlash(nc, np, fluid, -1, -1, nullptr, statistics),
      m_phases(phases),
      m_feed(sz(nc), 0.0),
      m_solver(std::make_unique<MultiphaseFlashSolver>(nc, np, FlashPhaseLayout{phases.gas, phases.oil, np})),
      m_phaseOrder(sz(np)),
      m_pairOrder(sz(np), 0),
      m_kValues(sz((np - 1) * nc), 0.0),
      m_trialComposition(sz(nc), 0.0) {
  for (std::int32_t k = 0; k < np; ++k) m_phaseOrder[sz(k)] = np - 1 - k;
}

KValueFlash::~KValueFlash() = default;

std::int32_t KValueFlash::flashStatus(double, double, const tanglo::ADScalar*, double, double, std::vector<double>&,
                                      std::vector<double>&, std::int32_t&, double&, double*, double&, std::int32_t) {
  return 0;
}

bool KValueFlash::isStableAgainstPhase(std::int32_t a, const std::vector<double>& nu, const double* K,
                                       const std::vector<double>& x, std::vector<double>& trial, double& sum) {
  const std::int32_t nc = m_numComponents;
  const std::int32_t gas = m_phases.gas, oil = m_phases.oil, water = m_phases.water;
  trial.assign(sz(nc), 0.0);
  sum = 0.0;
  const double* kGas = K;
  const double* kWater = K + nc;
  const auto row = [&](std::int32_t phase) { return x.data() + sz(phase * nc); };
  const auto present = [&](std::int32_t phase) { return phase >= 0 && nu[sz(phase)] > 0.0; };
  if (present(oil)) {
    // The K-values are relative to oil, so one product gives the trial. Oil (0.6, 0.4) with K_gas
    // (2, 0.2) gives (1.2, 0.08) and a sum of 1.28: gas appears. With K_gas (1.5, 0.2) the sum is
    // 0.98 and it stays absent.
    const double* ka = a == gas ? kGas : kWater;
    for (std::int32_t i = 0; i < nc; ++i) trial[sz(i)] = row(oil)[i] * ka[i];
  } else if (a == oil) {
    // Oil is the reference, so its trial is the source row divided by that phase's K-value. With
    // neither gas nor water present there is nothing to test from: the trial stays zero and the
    // oil counts as stable.
    if (present(gas))
      for (std::int32_t i = 0; i < nc; ++i) trial[sz(i)] = row(gas)[i] / kGas[i];
    else if (present(water))
      for (std::int32_t i = 0; i < nc; ++i) trial[sz(i)] = row(water)[i] / kWater[i];
    else
      return true;
  } else if (a == water) {
    // The oil composition cancels in K_water / K_gas, leaving the water to gas ratio: a gas entry
    // of 0.5 with K_gas = 2 and K_water = 0.1 gives 0.025.
    for (std::int32_t i = 0; i < nc; ++i) trial[sz(i)] = row(gas)[i] * kWater[i] / kGas[i];
  } else if (a == gas) {
    for (std::int32_t i = 0; i < nc; ++i) trial[sz(i)] = row(water)[i] * kGas[i] / kWater[i];
  } else {
    // Ends the run: written at level 0 so that the reason is always seen.
    fatal("Bug in Kvalues stability\n", 1);
  }
  for (const double t : trial) sum += t;
  return !(sum > 1.0);
}

std::int32_t KValueFlash::flashAD(double p, double T, const tanglo::ADScalar* z, double ssTolerance,
                                  double newtonTolerance, std::vector<double>& nu, std::vector<double>& x,
                                  std::int32_t& status, double&, double* K, double&, std::int32_t mode) {
  const std::int32_t nc = m_numComponents;
  const std::int32_t np = m_numPhases;
  const std::size_t nk = m_kValues.size();
  // Counted on entry, so calls that fail later are included.
  countCall(mode);
  bool tableStabilityRan = false;
  if (mode < kReflashMode) {
    std::copy(K, K + nk, m_kValues.begin());
    if (status >= 0 && np > 2) {
      // An added phase is present at once for the phases tested after it. With only water present
      // at first, a gas added at a = 1 becomes the source for the oil test at a = 2.
      for (std::int32_t a = 0; a < np; ++a) {
        if (nu[sz(a)] > kAbsentFraction) continue;
        double sum = 0.0;
        if (isStableAgainstPhase(a, nu, m_kValues.data(), x, m_trialComposition, sum)) continue;
        // The sum is above 1 here, so the division is defined and the new row adds up to 1.
        for (std::int32_t i = 0; i < nc; ++i) x[sz(a * nc + i)] = m_trialComposition[sz(i)] / sum;
        nu[sz(a)] = kAppearingFraction;
      }
      // The added 1e-6 was not taken from the other phases, so the fractions total slightly more
      // than 1 until this call renormalises them.
      status = computePhaseStatus(std::span<double>(nu.data(), sz(np)));
      tableStabilityRan = true;
    }
  }
  normaliseFeed(z, kFeedShift, std::span<double>(m_feed));
  // Re-flash calls skipped the copy above and get their K-values here. The copy must precede the
  // solves, which work on m_kValues.
  std::copy(K, K + nk, m_kValues.begin());
  if (tableStabilityRan && status >= 0) return 0;

  // Stage 1: every phase, bounded by the given fractions first when there
  // are more than two, then plain.
  const bool bounded = np > 2;
  bool solved = m_solver->phaseFractions(np, m_feed.data(), m_phaseOrder.data(), ssTolerance, kIterationLimit,
                                         m_kValues.data(), nu.data(), x.data(), bounded);
  // Stays false when the plain solve had to step in, and that is what opens stage 2. With two
  // phases stage 2 cannot run, as it needs at least two present and at least one absent.
  const bool boundedFirstCall = bounded && solved;
  if (!solved)
    solved = m_solver->phaseFractions(np, m_feed.data(), m_phaseOrder.data(), ssTolerance, kIterationLimit,
                                      m_kValues.data(), nu.data(), x.data(), false);
  if (!solved) {
    logFailure(1, p, T);
    status = -1;
    return -1;
  }
  status = computePhaseStatus(std::span<double>(nu.data(), sz(np)));

  // Stage 2: a part of the phases is present after a plain solve.
  std::int32_t present = 0;
  for (std::int32_t j = 0; j < np; ++j) present += nu[sz(j)] > 0.0 ? 1 : 0;
  if (!boundedFirstCall && present >= 2 && present < np) {
    if (!solvePresentPair(newtonTolerance, nu, x)) {
      logFailure(2, p, T);
      status = -1;
      return -1;
    }
    status = computePhaseStatus(std::span<double>(nu.data(), sz(np)));
  }

  // status + 1 is a bit mask with bit j for phase j. Status 3 gives 4, one bit, so phase 2 is
  // alone; status 5 gives 6, phases 1 and 2, and the solved compositions stand.
  if (status >= 0 && std::popcount(static_cast<unsigned>(status + 1)) == 1) {
    const std::int32_t lone = std::countr_zero(static_cast<unsigned>(status + 1));
    // A lone phase holds the whole feed, so its row becomes the normalised feed and the rows of
    // the absent phases are cleared.
    std::fill(x.begin(), x.begin() + sz(np * nc), 0.0);
    for (std::int32_t i = 0; i < nc; ++i) x[sz(lone * nc + i)] = m_feed[sz(i)];
  }
  return 0;
}

bool KValueFlash::solvePresentPair(double newtonTolerance, std::vector<double>& nu, std::vector<double>& x) {
  const std::int32_t nc = m_numComponents;
  // Clears all blocks, since the two-phase solve fills only the first nc entries and the rest
  // would keep values relative to another reference.
  std::fill(m_kValues.begin(), m_kValues.end(), 0.0);
  const auto present = [&](std::int32_t phase) { return phase >= 0 && nu[sz(phase)] > 0.0; };
  const std::int32_t gas = m_phases.gas, oil = m_phases.oil, water = m_phases.water;
  std::int32_t first = -1, second = -1;
  if (present(gas) && present(oil)) {
    first = oil;
    second = gas;
  } else if (present(gas) && present(water)) {
    first = water;
    second = gas;
  } else if (present(oil) && present(water)) {
    first = oil;
    second = water;
  }
  if (first < 0) return false;  // two present phases outside gas, oil and water
  m_pairOrder[0] = first;
  m_pairOrder[1] = second;
  // first is the reference phase, so its entries must be nonzero. With 0.6 in the gas and 0.3 in
  // the oil, K = 2. The solve below gets the same pair through m_pairOrder, in the same order.
  for (std::int32_t i = 0; i < nc; ++i) m_kValues[sz(i)] = x[sz(second * nc + i)] / x[sz(first * nc + i)];
  return m_solver->phaseFractions(2, m_feed.data(), m_pairOrder.data(), newtonTolerance, kIterationLimit,
                                  m_kValues.data(), nu.data(), x.data(), false);
}

void KValueFlash::logFailure(int stage, double p, double T) const {
  Logger& log = Logger::instance();
  log.channel(1) << "K-val flash failed stage " << stage << ".\n Interpolated table for P = " << p << " and T = " << T
                 << " is thermodynamically inconsistent.\n";
  LogChannel& detail = log.channel(2);
  detail << std::setprecision(20) << "P = " << p << ", " << "T = " << T << "\n";
  detail << "Zc = \n";
  // Prints the normalised feed that the solver worked on, not the caller's z; flashAD fills it
  // before either stage can fail.
  for (const double f : m_feed) detail << std::setprecision(20) << f << "\n";
}

}  // namespace kova
