/*
 * Answers equilibrium requests at a given pressure and temperature by preparing the feed and
 * handing it to a stability test or to a split solver. The plain and the AD entry points meet in
 * one template that picks the mode. The reactive variant makes the same choice itself, because it
 * fills a longer feed, and then passes its own solver to the shared split step. K-values travel in
 * the caller's array, with a member buffer as the solver's working copy. The feed must be written
 * before the split step runs, and each call overwrites it.
 */
#include "fluids/flash/EosFlash.hpp"

#include <algorithm>

namespace kova {

namespace {

std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(n); }

// Phases from the last down to 0; two phases with oil 0 and gas 1 keep
// 0, 1. Either way the oil phase of the runs' numberings comes first.
std::vector<std::int32_t> phaseOrderOf(std::int32_t np, const FlashPhaseLayout& phases) {
  std::vector<std::int32_t> order(sz(np));
  for (std::int32_t k = 0; k < np; ++k) order[sz(k)] = np - 1 - k;
  // The general rule would give {1, 0} here, with gas first, and the K-values would then mean oil
  // over gas. Three phases give {2, 1, 0}.
  if (np == 2 && phases.oilPhaseIndex == 0 && phases.gasPhaseIndex == 1) order = {0, 1};
  return order;
}

}  // namespace

// The initialisers depend on the declaration order of the members: m_fugacities must be set before
// m_stability, which takes a reference to its target. eosData is dereferenced in any case and must
// not be null; fluid is dereferenced here when no fugacity model is given.
EosFlash::EosFlash(std::int32_t nc, std::int32_t np, FluidModel* fluid, std::int32_t eosModelIndex,
                   const EosData* eosData, StatisticsCounters& statistics, const EosFlashSettings& settings,
                   FugacityModel* fugacities)
    : PhaseLabellingFlash(nc, np, fluid, eosModelIndex, eosData, statistics),
      m_settings(settings),
      m_ownFugacities(fugacities == nullptr ? std::make_unique<FluidModelFugacities>(*fluid) : nullptr),
      m_fugacities(fugacities != nullptr ? fugacities : m_ownFugacities.get()),
      m_splitSolver(std::make_unique<MultiphaseFlashSolver>(nc, np, settings.phases)),
      m_stability(nc, *m_fugacities, *eosData,
                  [this](double p, double T, std::span<const tanglo::ADScalar> x) {
                    // The callback holds this, so the object must keep its address. The unique_ptr
                    // members rule out copying, and the declared destructor suppresses the
                    // implicit move.
                    return isLiquidAD(p, T, x.data());
                  }),
      m_phaseOrder(phaseOrderOf(np, settings.phases)),
      m_kBuffer(sz(nc), 0.0),
      m_splitFeed(sz(nc), 0.0),
      m_stabilityFeed(sz(nc), tanglo::ADScalar(0.0), sz(nc)) {
  m_splitSolver->setFugacityModel(m_fugacities);
}

EosFlash::~EosFlash() = default;

// Shifts each fraction so that an absent component stays above zero, then rescales: z = {1, 0}
// becomes {1.000001, 0.000001} / 1.000002, which again sums to 1. Just the values of an AD feed
// are used. The answer comes back through the reference arguments and kValues; the return is 0 in
// each case.
template <class S>
std::int32_t EosFlash::stabilityMode(double p, double T, const S* z, std::int32_t& status,
                                     double& referencePressure, double* kValues, double& iterations) {
  countCall(0);
  ++m_stabilityCalls;
  const double scale = 1.0 / (1.0 + static_cast<double>(m_numComponents) * kFeedShift);
  for (std::int32_t i = 0; i < m_numComponents; ++i)
    m_stabilityFeed[sz(i)].setValue((value(z[i]) + kFeedShift) * scale);
  m_stability.testStability(p, T, m_stabilityFeed.data(), status, referencePressure, kValues, iterations,
                            m_settings.stability);
  return 0;
}

// Expects m_splitFeed to be filled by the caller and the two output vectors to be sized already,
// since the solver gets bare pointers. The K-values are copied back whatever the solver returns,
// so after a failure the caller's array may no longer hold its start values.
std::int32_t EosFlash::splitMode(MultiphaseFlashSolver& solver, std::int32_t np, double p, double T,
                                 double ssTolerance, double newtonTolerance, std::vector<double>& phaseFractions,
                                 std::vector<double>& phaseCompositions, double* kValues, double& iterations) {
  std::copy_n(kValues, m_numComponents, m_kBuffer.begin());
  int ss = 0, newton = 0;
  const std::int32_t r = solver.flash(np, p, T, m_splitFeed.data(), m_phaseOrder.data(), m_kBuffer.data(),
                                      phaseCompositions.data(), phaseFractions.data(), ss, newton, true, ssTolerance,
                                      newtonTolerance, false, kSplitIterations);
  std::copy_n(m_kBuffer.begin(), m_numComponents, kValues);
  // Weighted count: a substitution step counts 0.7 of a Newton step, so 10 and 3 of them give 7 +
  // 3 = 10.
  iterations = 0.7 * ss + newton;
  return r;
}

// iterations is zeroed before the mode is looked at, so an unknown mode still leaves it defined.
// In the split mode status and referencePressure keep the caller's values. The stability mode
// counts its own call.
template <class S>
std::int32_t EosFlash::run(double p, double T, const S* z, double ssTolerance, double newtonTolerance,
                           std::vector<double>& phaseFractions, std::vector<double>& phaseCompositions,
                           std::int32_t& status, double& referencePressure, double* kValues, double& iterations,
                           std::int32_t mode) {
  iterations = 0.0;
  if (mode == 0) return stabilityMode(p, T, z, status, referencePressure, kValues, iterations);
  if (mode != 1) return -1;
  countCall(mode);
  ++m_splitCalls;
  normaliseFeed(z, kFeedShift, std::span<double>(m_splitFeed).first(sz(m_numComponents)));
  return splitMode(*m_splitSolver, m_numPhases, p, T, ssTolerance, newtonTolerance, phaseFractions,
                   phaseCompositions, kValues, iterations);
}

std::int32_t EosFlash::flash(double p, double T, const std::vector<double>& z, double ssTolerance,
                             double newtonTolerance, std::vector<double>& phaseFractions,
                             std::vector<double>& phaseCompositions, std::int32_t& status, double& referencePressure,
                             double* kValues, double& iterations, std::int32_t mode) {
  return run(p, T, z.data(), ssTolerance, newtonTolerance, phaseFractions, phaseCompositions, status,
             referencePressure, kValues, iterations, mode);
}

// The feed's derivatives end here: the split works on a feed of plain doubles, and the results are
// plain doubles too.
std::int32_t EosFlash::flashAD(double p, double T, const tanglo::ADScalar* z, double ssTolerance,
                               double newtonTolerance, std::vector<double>& phaseFractions,
                               std::vector<double>& phaseCompositions, std::int32_t& status,
                               double& referencePressure, double* kValues, double& iterations, std::int32_t mode) {
  return run(p, T, z, ssTolerance, newtonTolerance, phaseFractions, phaseCompositions, status, referencePressure,
             kValues, iterations, mode);
}

std::int32_t EosFlash::flashStatus(double, double, const tanglo::ADScalar*, double, double, std::vector<double>&,
                                   std::vector<double>&, std::int32_t&, double&, double*, double&, std::int32_t) {
  return 0;
}

// A runComponents below nc is raised to nc: 3 with nc = 5 gives 5. m_runComponents must be
// initialised before the extended solver, which is sized by it.
MultiphaseEosFlash::MultiphaseEosFlash(std::int32_t nc, std::int32_t runComponents, std::int32_t np,
                                       FluidModel* fluid, std::int32_t eosModelIndex, const EosData* eosData,
                                       StatisticsCounters& statistics, const EosFlashSettings& settings,
                                       FugacityModel* fugacities)
    : EosFlash(nc, np, fluid, eosModelIndex, eosData, statistics, settings, fugacities),
      m_runComponents(std::max(runComponents, nc)),
      m_extendedSolver(
          std::make_unique<ExtendedMultiphaseFlashSolver>(m_runComponents, np, nc, settings.phases, settings.extended)) {
  m_extendedSolver->setFugacityModel(m_fugacities);
  // The base class allocated nc entries; the extended solver's feed needs room for the further
  // components as well.
  m_splitFeed.assign(sz(m_runComponents), 0.0);
}

MultiphaseEosFlash::~MultiphaseEosFlash() = default;

std::int32_t MultiphaseEosFlash::flash(double p, double T, const std::vector<double>& z, double ssTolerance,
                                       double newtonTolerance, std::vector<double>& phaseFractions,
                                       std::vector<double>& phaseCompositions, std::int32_t& status,
                                       double& referencePressure, double* kValues, double& iterations,
                                       std::int32_t mode) {
  iterations = 0.0;
  if (mode == 0) return stabilityMode(p, T, z.data(), status, referencePressure, kValues, iterations);
  if (mode != 1) return -1;
  countCall(mode);
  ++m_splitCalls;
  // Normalisation covers the first nc entries alone. With nc = 3, five run components and a z of
  // four entries, entry 3 is then copied as given and entry 4 becomes 0.
  normaliseFeed(z.data(), kFeedShift, std::span<double>(m_splitFeed).first(sz(m_numComponents)));
  // Every further component comes from this feed too: none is left from an
  // earlier call.
  for (std::int32_t i = m_numComponents; i < m_runComponents; ++i)
    m_splitFeed[sz(i)] = sz(i) < z.size() ? z[sz(i)] : 0.0;
  return splitMode(*m_extendedSolver, m_numPhases, p, T, ssTolerance, newtonTolerance, phaseFractions,
                   phaseCompositions, kValues, iterations);
}

std::int32_t MultiphaseEosFlash::flashAD(double p, double T, const tanglo::ADScalar* z, double ssTolerance,
                                         double newtonTolerance, std::vector<double>& phaseFractions,
                                         std::vector<double>& phaseCompositions, std::int32_t& status,
                                         double& referencePressure, double* kValues, double& iterations,
                                         std::int32_t mode) {
  // With the flag true the shared split step is taken, so the 0.0 passed as threshold is never
  // read.
  return flashExtended(p, T, z, ssTolerance, newtonTolerance, phaseFractions, phaseCompositions, status,
                       referencePressure, kValues, iterations, mode, 0.0, true);
}

// In the split mode z must point to at least m_runComponents entries: a bare pointer carries no
// length, so nothing is filled in for missing ones as flash does. The values are neither shifted
// nor rescaled. The stability mode reads the first nc.
std::int32_t MultiphaseEosFlash::flashExtended(double p, double T, const tanglo::ADScalar* z, double ssTolerance,
                                               double newtonTolerance, std::vector<double>& phaseFractions,
                                               std::vector<double>& phaseCompositions, std::int32_t& status,
                                               double& referencePressure, double* kValues, double& iterations,
                                               std::int32_t mode, double threshold, bool useThreshold) {
  iterations = 0.0;
  if (mode == 0) return stabilityMode(p, T, z, status, referencePressure, kValues, iterations);
  if (mode != 1) return -1;
  countCall(mode);
  ++m_splitCalls;
  for (std::int32_t i = 0; i < m_runComponents; ++i) m_splitFeed[sz(i)] = z[i].value();
  if (useThreshold)
    return splitMode(*m_extendedSolver, m_numPhases, p, T, ssTolerance, newtonTolerance, phaseFractions,
                     phaseCompositions, kValues, iterations);
  std::copy_n(kValues, m_numComponents, m_kBuffer.begin());
  int ss = 0, newton = 0;
  // Repeats the buffer handling of splitMode, because the driver takes the threshold and allows
  // 500 iterations where the shared step passes kSplitIterations, 100.
  const std::int32_t r = m_extendedSolver->flashDriver(
      m_numPhases, p, T, threshold, m_splitFeed, m_phaseOrder.data(), m_kBuffer.data(), phaseCompositions.data(),
      phaseFractions.data(), ss, newton, true, ssTolerance, newtonTolerance, false, 500);
  std::copy_n(m_kBuffer.begin(), m_numComponents, kValues);
  iterations = 0.7 * ss + newton;
  return r;
}

}  // namespace kova
