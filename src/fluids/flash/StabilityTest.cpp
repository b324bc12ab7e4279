/*
 * Decides whether a feed splits by searching for a stationary point of the tangent-plane distance,
 * up to twice per test. Each attempt turns the feed and the K-values into trial mole numbers,
 * refines them by successive substitution and hands the same trial to Newton, which starts where
 * substitution stopped. Both searches report a failure as a tpd of 0, which the attempt reads as
 * trivial. The feed, the trial and the cached feed fugacities are members shared by all steps, so
 * the feed must be set by a test before an attempt or a search runs.
 */
#include "fluids/flash/StabilityTest.hpp"

#include <cmath>

#include "fluids/flash/FugacityModel.hpp"
#include "fluids/flash/MultiphaseFlashSolver.hpp"
#include "input/EosData.hpp"

namespace kova {

namespace {

std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(n); }

}  // namespace

// Compares values only, so derivatives do not influence convergence. The first component out of
// tolerance ends the check, and n = 0 counts as converged.
bool trialConverged(const tanglo::ADScalar* U, const tanglo::ADScalar* Y, std::int32_t n, double tolerance) {
  for (std::int32_t i = 0; i < n; ++i)
    if (!relativelyEqual(U[i].value(), Y[i].value(), tolerance)) return false;
  return true;
}

StabilityTest::StabilityTest(std::int32_t nc, FugacityModel& fluid, const EosData& eos, Labelling labelling)
    : m_nc(nc),
      m_fluid(fluid),
      m_eos(eos),
      m_labelling(std::move(labelling)),
      m_workFeed(sz(nc), tanglo::ADScalar(0.0), sz(nc)),
      m_trial(sz(nc), tanglo::ADScalar(0.0), sz(nc)),
      m_normalisedTrial(sz(nc), tanglo::ADScalar(0.0), sz(nc)),
      m_updatedTrial(sz(nc), tanglo::ADScalar(0.0), sz(nc)),
      m_fugacities(sz(nc), tanglo::ADScalar(0.0), sz(nc)),
      m_residual(sz(nc), tanglo::ADScalar(0.0), sz(nc)),
      m_newtonSystem(nc, true),
      m_newtonStep(sz(nc), 0.0),
      m_normalisedValues(sz(nc), 0.0),
      m_updatedValues(sz(nc), 0.0),
      m_trialFugacities(sz(nc), 0.0),
      m_feedValues(sz(nc), 0.0),
      m_feedFugacities(sz(nc), 0.0) {
  // Each trial mole number is its own independent variable. Later code changes the trial through
  // setValue only, because the Newton Jacobian is read from these seeds.
  for (std::int32_t i = 0; i < nc; ++i) m_trial[sz(i)].seed(static_cast<std::uint64_t>(i));
}

// At T = Tc_i the exponential is 1, so Pc_i = 40 and p = 20 give K_i = 2. Both p and T must be
// non-zero.
void StabilityTest::wilsonKValues(double p, double T, double* K) const {
  for (std::int32_t i = 0; i < m_nc; ++i)
    K[i] = (m_eos.pc[sz(i)] / p) * std::exp(5.37 * (1.0 + m_eos.acentric[sz(i)]) * (1.0 - m_eos.tc[sz(i)] / T));
}

// The cache is keyed on p and T alone. A new feed at the same conditions is noticed only because
// testStability clears the ready flag. A failed evaluation leaves the flag unset, so the next call
// tries again.
bool StabilityTest::feedFugacities(double p, double T) {
  // The feed carries no derivatives and stays the same through both
  // attempts: its fugacities are evaluated once per feed and conditions.
  if (m_feedFugacitiesReady && p == m_feedPressure && T == m_feedTemperature) return true;
  for (std::int32_t i = 0; i < m_nc; ++i) m_feedValues[sz(i)] = m_workFeed[sz(i)].value();
  if (m_fluid.fugacityValues(m_feedValues, p, T, 1, m_feedFugacities) < 0) return false;
  m_feedFugacitiesReady = true;
  m_feedPressure = p;
  m_feedTemperature = T;
  return true;
}

double StabilityTest::trialSum() const {
  double sum = 0.0;
  for (std::int32_t i = 0; i < m_nc; ++i) sum += m_trial[sz(i)].value();
  return sum;
}

// A trial sum of 1.25 gives tpd = -0.223, an unstable feed, and 0.8 gives +0.223. Without
// convergence tpd becomes 0, which callers take as the trivial solution.
std::int32_t StabilityTest::finishSearch(bool converged, std::int32_t limitCode, double& tpd) const {
  if (!converged) {
    tpd = 0.0;
    return limitCode;
  }
  tpd = -std::log(trialSum());
  return 0;
}

// The first attempt uses the caller's K-values and the second Wilson's, with the opposite flag. An
// incoming status of 0 starts with Y = x / K and then tries Y = x K; any other status reverses
// this. Only a result above 0 ends the test, so a positive tpd found with flag 1 (result 0) does
// not settle it by itself.
void StabilityTest::testStability(double p, double T, const tanglo::ADScalar* feed, std::int32_t& status,
                                  double& referencePressure, double* K, double& iterations,
                                  const StabilitySettings& settings) {
  m_fluid.setConditions(p, T);
  // Copying the value alone drops the caller's derivatives, which keeps the feed constant in the
  // Newton system.
  for (std::int32_t i = 0; i < m_nc; ++i) m_workFeed[sz(i)] = feed[i].value();
  m_feedFugacitiesReady = false;
  iterations = 0.0;
  std::int32_t r = stabilityAttempt(p, T, K, status == 0 ? 1 : 0, iterations, settings);
  if (r > 0) {
    referencePressure = p;
    status = r;
    return;
  }
  // Replaces whatever the first attempt left in K, so the second start does not depend on it.
  wilsonKValues(p, T, K);
  r = stabilityAttempt(p, T, K, status != 0 ? 1 : 0, iterations, settings);
  if (r > 0) {
    referencePressure = p;
    status = r;
    return;
  }
  // A status that came in as 0 stays 0 without asking the labelling. The negative reference
  // pressure, -50 with the default settings, tells this outcome from a p set by a deciding
  // stationary point.
  if (status != 0) status = m_labelling(p, T, StabilityTest::feed());
  referencePressure = -settings.kReuseWindow;
}

std::int32_t StabilityTest::stabilityAttempt(double p, double T, double* K, std::int32_t flag, double& iterations,
                                             const StabilitySettings& settings) {
  for (std::int32_t i = 0; i < m_nc; ++i) {
    const double x = m_workFeed[sz(i)].value();
    m_trial[sz(i)].setValue(flag != 0 ? x / K[i] : x * K[i]);
  }
  double tpd = 0.0;
  std::int32_t count = 0;
  successiveSubstitution(p, T, settings.ssiTolerance, settings.eosMaxIterations, tpd, count);
  iterations += 0.7 * count;
  m_lastTpd = tpd;
  // The negated comparison also catches a NaN tpd. The search's return code can be ignored because
  // each of its failures sets tpd to 0. K keeps its start values on this return.
  if (!(std::fabs(tpd) > settings.minTPD)) return -1;
  newtonStationaryPoint(p, T, settings.eosTolerance, settings.eosMaxIterations, tpd, count);
  iterations += count;
  m_lastTpd = tpd;
  if (!(std::fabs(tpd) > settings.minTPD)) return -1;
  // Inverts the start formula for the same flag, so K reproduces the trial found: x = 0.4 and y =
  // 0.2 with flag 1 give K = 2, and x / K is 0.2 again.
  for (std::int32_t i = 0; i < m_nc; ++i) {
    const double x = m_workFeed[sz(i)].value(), y = m_trial[sz(i)].value();
    K[i] = flag != 0 ? x / y : y / x;
  }
  if (tpd <= 0.0) return 2;
  return flag != 0 ? 0 : 1;
}

std::int32_t StabilityTest::successiveSubstitution(double p, double T, double tolerance, std::int32_t maxIterations,
                                                   double& tpd, std::int32_t& iterations) {
  iterations = 0;
  while (iterations < maxIterations) {
    const double sum = trialSum();
    for (std::int32_t i = 0; i < m_nc; ++i) m_normalisedValues[sz(i)] = m_trial[sz(i)].value() / sum;
    // A failed evaluation leaves no stationary point: the attempt counts as
    // trivial.
    if (m_fluid.fugacityValues(m_normalisedValues, p, T, 0, m_trialFugacities) < 0 || !feedFugacities(p, T)) {
      tpd = 0.0;
      return -1;
    }
    // U_i = W_i f_i(x) / f_i(W); converged when every U_i agrees with Y_i.
    bool converged = true;
    for (std::int32_t i = 0; i < m_nc; ++i) {
      const double u = m_normalisedValues[sz(i)] * m_feedFugacities[sz(i)] / m_trialFugacities[sz(i)];
      m_updatedValues[sz(i)] = u;
      if (!relativelyEqual(u, m_trial[sz(i)].value(), tolerance)) converged = false;
    }
    if (converged) break;
    for (std::int32_t i = 0; i < m_nc; ++i) m_trial[sz(i)].setValue(m_updatedValues[sz(i)]);
    // Counts completed updates. The converging pass breaks out before this line, so a count below
    // the limit marks convergence. An update that reaches the limit is not checked again and the
    // search ends as unconverged.
    ++iterations;
  }
  return finishSearch(iterations < maxIterations, -3, tpd);
}

std::int32_t StabilityTest::newtonStationaryPoint(double p, double T, double tolerance, std::int32_t maxIterations,
                                                  double& tpd, std::int32_t& iterations) {
  iterations = 0;
  const std::size_t n = sz(m_nc);
  while (iterations < maxIterations) {
    const double sum = trialSum();
    // dW_i/dY_j = delta_ij / S: the sum is held constant.
    for (std::int32_t i = 0; i < m_nc; ++i) m_normalisedTrial[sz(i)] = m_trial[sz(i)] * (1.0 / sum);
    m_pressure = p;
    m_temperature = T;
    if (m_fluid.fugacities({m_normalisedTrial.data(), n}, m_pressure, m_temperature, 0,
                           {m_fugacities.data(), n}, {}) < 0 ||
        !feedFugacities(p, T)) {
      tpd = 0.0;
      return -1;
    }
    // The feed's fugacities are constants of the search.
    for (std::int32_t i = 0; i < m_nc; ++i)
      m_updatedTrial[sz(i)] = m_normalisedTrial[sz(i)] * m_feedFugacities[sz(i)] / m_fugacities[sz(i)];
    if (trialConverged(m_updatedTrial.data(), m_trial.data(), m_nc, tolerance)) break;
    // The residual Y - U(Y) carries its derivatives with respect to Y, which form the Jacobian of
    // the linear solve. Subtracting the solution below is the Newton step.
    for (std::int32_t i = 0; i < m_nc; ++i) m_residual[sz(i)] = m_trial[sz(i)] - m_updatedTrial[sz(i)];
    // A zero pivot is logged by the system; the attempt counts as trivial.
    if (!m_newtonSystem.solveProblem(m_residual, m_newtonStep.data())) {
      tpd = 0.0;
      return -1;
    }
    for (std::int32_t i = 0; i < m_nc; ++i)
      m_trial[sz(i)].setValue(m_trial[sz(i)].value() - m_newtonStep[sz(i)]);
    ++iterations;
  }
  return finishSearch(iterations < maxIterations, -1, tpd);
}

}  // namespace kova
