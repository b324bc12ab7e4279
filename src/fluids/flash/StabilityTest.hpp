#pragma once
// Two-phase stability test: decides whether a feed x at p [bar], T [K] stays
// one phase or splits into two by a stationary point of the tangent-plane
// distance with a trial phase: successive substitution first, then Newton's
// method on the trial mole numbers Y with an AD Jacobian. tpd = -ln(sum Y):
// negative marks an unstable feed; a magnitude not above minTPD marks the
// trivial solution (the trial collapsed onto the feed). The trial is
// evaluated as phase 0, the feed as phase 1 (the root choice of the
// equation of state). The substitution works on plain values, and the
// feed's fugacities, constants of both searches, are evaluated once per test.
// Work storage is allocated at construction: the object is not reentrant.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "tanglo/ADScalar.hpp"
#include "tanglo/ZKSolverInterface.hpp"

namespace kova {

class EosData;
class FugacityModel;

struct StabilitySettings {
  double ssiTolerance = 1e-4;   // successive substitution
  double eosTolerance = 1e-6;   // Newton search
  std::int32_t eosMaxIterations = 100;  // each search
  double minTPD = 1e-5;         // at most this |tpd|: trivial
  double kReuseWindow = 50.0;   // its negative is the reference pressure of a stable feed
};

class StabilityTest {
 public:
  // Single-phase labelling of a stable feed: 1 liquid-like, 0 vapour-like.
  using Labelling = std::function<std::int32_t(double p, double T, std::span<const tanglo::ADScalar> x)>;

  // eos supplies the critical data of the Wilson K-values; both references
  // must outlive the test.
  StabilityTest(std::int32_t nc, FugacityModel& fluid, const EosData& eos, Labelling labelling);

  // Stability mode of the flash. status in: the cell's phase status (0 one
  // phase, vapour-like); out: 2 two phases, else 1 or 0. K in: start
  // K-values; out: the last estimate. referencePressure: p when a
  // stationary point decided, else -kReuseWindow. iterations: 0.7 per
  // substitution plus 1 per Newton iteration, over both attempts.
  void testStability(double p, double T, const tanglo::ADScalar* feed, std::int32_t& status,
                     double& referencePressure, double* K, double& iterations, const StabilitySettings& settings);
  // One attempt: 2 unstable, 1 (flag 0) or 0 (flag 1) a non-trivial
  // stationary point with positive tpd, -1 trivial or no stationary point.
  // flag non-zero starts from Y = x / K, else from Y = x K.
  std::int32_t stabilityAttempt(double p, double T, double* K, std::int32_t flag, double& iterations,
                                const StabilitySettings& settings);
  // 0 converged, -1 a fugacity failure (tpd 0), -3 iteration limit (tpd 0).
  std::int32_t successiveSubstitution(double p, double T, double tolerance, std::int32_t maxIterations,
                                      double& tpd, std::int32_t& iterations);
  // 0 converged, -1 zero pivot, fugacity failure or iteration limit (tpd 0).
  std::int32_t newtonStationaryPoint(double p, double T, double tolerance, std::int32_t maxIterations,
                                     double& tpd, std::int32_t& iterations);
  // K_i = (Pc_i / p) exp(5.37 (1 + w_i) (1 - Tc_i / T)).
  void wilsonKValues(double p, double T, double* K) const;

  // The feed of the last test (values) and the trial mole numbers.
  std::span<const tanglo::ADScalar> feed() const { return {m_workFeed.data(), m_workFeed.size()}; }
  std::span<const tanglo::ADScalar> trial() const { return {m_trial.data(), m_trial.size()}; }
  double lastTpd() const { return m_lastTpd; }

 private:
  double trialSum() const;
  // tpd = -ln(sum Y) and 0 after a converged search, else tpd 0 and limitCode.
  std::int32_t finishSearch(bool converged, std::int32_t limitCode, double& tpd) const;
  // Fugacities of the feed (phase 1) into m_feedFugacities, evaluated once
  // per feed and conditions; false on failure.
  bool feedFugacities(double p, double T);

  std::int32_t m_nc;
  FugacityModel& m_fluid;
  const EosData& m_eos;
  Labelling m_labelling;
  tanglo::ADVector m_workFeed;
  tanglo::ADVector m_trial;
  tanglo::ADVector m_normalisedTrial;
  tanglo::ADVector m_updatedTrial;
  tanglo::ADVector m_fugacities;  // of the trial W, with derivatives (Newton)
  tanglo::ADVector m_residual;
  tanglo::ADScalar m_pressure, m_temperature;
  ZKSolverInterface m_newtonSystem;  // nc x nc, every pivot tested
  std::vector<double> m_newtonStep;
  // Values of the substitution: W, U and the trial's fugacities.
  std::vector<double> m_normalisedValues;
  std::vector<double> m_updatedValues;
  std::vector<double> m_trialFugacities;
  // The feed's values and fugacities, which hold for these conditions until
  // the next test sets a feed.
  std::vector<double> m_feedValues;
  std::vector<double> m_feedFugacities;
  double m_lastTpd = 0.0;
  bool m_feedFugacitiesReady = false;
  double m_feedPressure = 0.0, m_feedTemperature = 0.0;
};

// For each i: NaN in U_i or Y_i fails; |1 - Y_i/U_i| when |U_i| > 1e-8, else
// |1 - U_i/Y_i| when |Y_i| > 1e-8, else skipped; above tolerance fails.
bool trialConverged(const tanglo::ADScalar* U, const tanglo::ADScalar* Y, std::int32_t n, double tolerance);

}  // namespace kova
