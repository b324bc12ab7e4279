#pragma once
// Flashes that split nothing: the caller hands in the cell's phase
// fractions and the flash derives the phase status from them (fractions
// below 1e-12 dropped, the rest renormalised). `GhcFlash` serves GHCFLASH,
// `MFlash` MFLASH; `MFlash` also scales three pairs of its work vectors and
// hands them to the spare hooks of one property model of its fluid model
// (hooks that every property model leaves empty).
//
// A successful call (status >= 0) counts a flash for mode <= 98 and a
// re-flash from mode 99 on; a call that leaves no phase counts nothing and
// answers -1.
#include <cstdint>
#include <vector>

#include "fluids/PhaseFlash.hpp"

namespace kova {

class GhcFlash : public PhaseFlash {
 public:
  static constexpr double kFeedShift = 5e-6;

  GhcFlash(std::int32_t nc, std::int32_t np, FluidModel* fluid, const EosData* eosData,
           StatisticsCounters& statistics);
  ~GhcFlash() override;

  void setup() override {}
  // Only z, the phase fractions, the status and the mode are used.
  std::int32_t flashAD(double p, double T, const tanglo::ADScalar* z, double ssTolerance, double newtonTolerance,
                       std::vector<double>& phaseFractions, std::vector<double>& phaseCompositions,
                       std::int32_t& status, double& referencePressure, double* kValues, double& iterations,
                       std::int32_t mode) override;
  // flashAD without K-values; the status it wrote.
  std::int32_t flashStatus(double p, double T, const tanglo::ADScalar* z, double ssTolerance,
                           double newtonTolerance, std::vector<double>& phaseFractions,
                           std::vector<double>& phaseCompositions, std::int32_t& status, double& referencePressure,
                           double* kValues, double& iterations, std::int32_t mode) override;
  std::int32_t isLiquid(double T, const std::vector<double>& z) const override { return -1; }
  std::int32_t isLiquidAt(double p, double T, const std::vector<double>& z) const override { return -1; }
  std::int32_t isLiquidAD(double p, double T, const tanglo::ADScalar* z) const override { return -1; }

  const std::vector<double>& normalisedFeed() const { return m_normalisedFeed; }

 protected:
  // Normalised feed and the status of the fractions (renormalised in place).
  std::int32_t statusOf(const tanglo::ADScalar* z, std::vector<double>& phaseFractions);
  // Status into status; counts a successful call; 0, or -1 without a phase.
  std::int32_t finish(std::int32_t s, std::int32_t& status, std::int32_t mode);

  std::vector<double> m_normalisedFeed;
};

class MFlash : public GhcFlash {
 public:
  // propertyModelIndex: the entry of the fluid model's phase models whose
  // hooks receive the work vectors (the flash fluid model passes 0).
  MFlash(std::int32_t nc, std::int32_t np, FluidModel* fluid, std::int32_t propertyModelIndex,
         const EosData* eosData, StatisticsCounters& statistics);
  ~MFlash() override;

  std::int32_t flashAD(double p, double T, const tanglo::ADScalar* z, double ssTolerance, double newtonTolerance,
                       std::vector<double>& phaseFractions, std::vector<double>& phaseCompositions,
                       std::int32_t& status, double& referencePressure, double* kValues, double& iterations,
                       std::int32_t mode) override;

  const std::vector<double>& phaseValuesA() const { return m_phaseValuesA; }
  const std::vector<double>& phaseDerivativesB() const { return m_phaseDerivativesB; }

 private:
  // Per phase one value and its nc + 2 partial derivatives (A, B), and per
  // phase and component one value and its derivatives.
  std::vector<double> m_phaseValuesA, m_phaseDerivativesA;
  std::vector<double> m_phaseValuesB, m_phaseDerivativesB;
  std::vector<double> m_compositionValues, m_compositionDerivatives;
};

}  // namespace kova
