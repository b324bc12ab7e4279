/*
 * Turns given phase fractions into a phase status without solving any equilibrium. Each flash
 * first normalises the feed and derives the status, then hands the result to a common last step
 * that stores it and counts the call. The second flash puts a scaling of its work vectors and
 * three hook calls between these two steps, none of which can change the status.
 */
#include "fluids/flash/GhcFlash.hpp"

#include "fluids/FluidModel.hpp"
#include "tables/PhaseStatusTable.hpp"

namespace kova {

namespace {

std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(n); }

}  // namespace

GhcFlash::GhcFlash(std::int32_t nc, std::int32_t np, FluidModel* fluid, const EosData* eosData,
                   StatisticsCounters& statistics)
    : PhaseFlash(nc, np, fluid, -1, -1, eosData, statistics), m_normalisedFeed(sz(nc), 0.0) {}

GhcFlash::~GhcFlash() = default;

// The normalised feed has no influence on the status; it is stored for normalisedFeed(). The
// fractions vector must hold at least one entry per phase.
std::int32_t GhcFlash::statusOf(const tanglo::ADScalar* z, std::vector<double>& phaseFractions) {
  normaliseFeed(z, kFeedShift, std::span<double>(m_normalisedFeed));
  return computePhaseStatus(std::span<double>(phaseFractions.data(), sz(m_numPhases)));
}

// The status is written before the failure exit, so a caller sees the negative value as well as
// the -1.
std::int32_t GhcFlash::finish(std::int32_t s, std::int32_t& status, std::int32_t mode) {
  status = s;
  if (s < 0) return -1;
  countCall(mode);
  return 0;
}

std::int32_t GhcFlash::flashAD(double, double, const tanglo::ADScalar* z, double, double,
                               std::vector<double>& phaseFractions, std::vector<double>&, std::int32_t& status,
                               double&, double*, double&, std::int32_t mode) {
  return finish(statusOf(z, phaseFractions), status, mode);
}

std::int32_t GhcFlash::flashStatus(double p, double T, const tanglo::ADScalar* z, double ssTolerance,
                                   double newtonTolerance, std::vector<double>& phaseFractions,
                                   std::vector<double>& phaseCompositions, std::int32_t& status,
                                   double& referencePressure, double*, double& iterations, std::int32_t mode) {
  // The call is virtual, so an MFlash runs its scaling and hooks here too. Its 0 or -1 is dropped
  // because status tells more: a status of 3 is returned as 3, where flashAD answers 0.
  flashAD(p, T, z, ssTolerance, newtonTolerance, phaseFractions, phaseCompositions, status, referencePressure,
          nullptr, iterations, mode);
  return status;
}

MFlash::MFlash(std::int32_t nc, std::int32_t np, FluidModel* fluid, std::int32_t propertyModelIndex,
               const EosData* eosData, StatisticsCounters& statistics)
    : GhcFlash(nc, np, fluid, eosData, statistics),
      m_phaseValuesA(sz(np), 0.0),
      m_phaseDerivativesA(sz(np * (nc + 2)), 0.0),
      m_phaseValuesB(sz(np), 0.0),
      m_phaseDerivativesB(sz(np * (nc + 2)), 0.0),
      m_compositionValues(sz(nc * np), 0.0),
      m_compositionDerivatives(sz(nc * np * (nc + 2)), 0.0) {
  // Set in the body because the member is inherited and cannot stand in this class's initialiser
  // list.
  m_propertyModelIndex = propertyModelIndex;
}

MFlash::~MFlash() = default;

std::int32_t MFlash::flashAD(double, double, const tanglo::ADScalar* z, double, double,
                             std::vector<double>& phaseFractions, std::vector<double>&, std::int32_t& status, double&,
                             double*, double&, std::int32_t mode) {
  const std::int32_t s = statusOf(z, phaseFractions);
  // Unit scaling of the work vectors (phase values A by 1000, B by 0.1).
  for (double& v : m_phaseValuesA) v *= 1000.0;
  // The factors act in place on vectors that live between calls. They start at zero and stay there
  // as long as the hooks write nothing; a 2 left in an A vector would be 2000 at the next call.
  for (double& v : m_phaseDerivativesA) v *= 1000.0;
  for (double& v : m_phaseValuesB) v *= 0.1;
  for (double& v : m_phaseDerivativesB) v *= 0.1;
  // The flash fluid model leaves the addressed entry empty: no hooks then.
  if (m_fluid != nullptr) {
    if (PropertyTable* hooks = m_fluid->phaseModelAt(m_propertyModelIndex)) {
      hooks->spareOperation1(m_phaseValuesA, m_phaseDerivativesA);
      hooks->spareOperation2(m_phaseValuesB, m_phaseDerivativesB);
      // The composition pair is passed on unscaled.
      hooks->spareOperation3(m_compositionValues, m_compositionDerivatives);
    }
  }
  // A negative status gets this far as well: the scaling and the hooks run before the failure is
  // reported.
  return finish(s, status, mode);
}

}  // namespace kova
