#pragma once
// Flash of the fluids whose phases a cubic equation of state describes. Two
// modes, chosen by the caller:
//  - mode 0 (stability): the two-phase stability test of the normalised feed
//    decides one phase or two and leaves start K-values, the phase status
//    and the reference pressure of the K-value refresh;
//  - mode 1 (split): the multiphase flash solver splits the feed from the
//    caller's K-values into phase fractions and compositions (the caller
//    derives the status from the fractions) and hands back the K-values.
// Any other mode answers -1. `MultiphaseEosFlash` is the flash of the runs
// with reactions: its split carries the run's further components (beside the
// nc that take part in the equilibrium) through the extended solver.
//
// K-values: nc entries, x of the component in the second phase of the
// phase order over x in the first (with two phases gas over oil).
// Fugacities come from the owning fluid model's phase models, or from the
// fugacity model given at construction (the fluid model may then be null).
// Work storage is allocated at construction: not reentrant.
#include <cstdint>
#include <memory>
#include <vector>

#include "fluids/PhaseFlash.hpp"
#include "fluids/flash/ExtendedMultiphaseFlashSolver.hpp"
#include "fluids/flash/FugacityModel.hpp"
#include "fluids/flash/MultiphaseFlashSolver.hpp"
#include "fluids/flash/StabilityTest.hpp"

namespace kova {

// What the flash reads of the run: the phase numbering, the stability
// settings of the EOS keyword (minTPD, tolerances, iteration limit) and the
// K-value reuse window; the extended solver's settings for the reactive
// variant.
struct EosFlashSettings {
  FlashPhaseLayout phases;
  StabilitySettings stability;
  ExtendedFlashSettings extended;
};

class EosFlash : public PhaseLabellingFlash {
 public:
  // Shift of the feed normalisation.
  static constexpr double kFeedShift = 1e-6;
  // Iteration limit of the split solver.
  static constexpr int kSplitIterations = 100;

  // nc equilibrium components, np phases; fugacities: when not null, the
  // fugacity model of the stability test and the split (not owned),
  // otherwise the fluid model's phase models (fluid must then be set).
  EosFlash(std::int32_t nc, std::int32_t np, FluidModel* fluid, std::int32_t eosModelIndex, const EosData* eosData,
           StatisticsCounters& statistics, const EosFlashSettings& settings, FugacityModel* fugacities = nullptr);
  ~EosFlash() override;

  std::int32_t flash(double p, double T, const std::vector<double>& z, double ssTolerance, double newtonTolerance,
                     std::vector<double>& phaseFractions, std::vector<double>& phaseCompositions,
                     std::int32_t& status, double& referencePressure, double* kValues, double& iterations,
                     std::int32_t mode) override;
  std::int32_t flashAD(double p, double T, const tanglo::ADScalar* z, double ssTolerance, double newtonTolerance,
                       std::vector<double>& phaseFractions, std::vector<double>& phaseCompositions,
                       std::int32_t& status, double& referencePressure, double* kValues, double& iterations,
                       std::int32_t mode) override;
  // Does nothing; 0.
  std::int32_t flashStatus(double p, double T, const tanglo::ADScalar* z, double ssTolerance,
                           double newtonTolerance, std::vector<double>& phaseFractions,
                           std::vector<double>& phaseCompositions, std::int32_t& status, double& referencePressure,
                           double* kValues, double& iterations, std::int32_t mode) override;

  const std::vector<std::int32_t>& phaseOrder() const { return m_phaseOrder; }
  const std::vector<double>& splitFeed() const { return m_splitFeed; }
  StabilityTest& stabilityTest() { return m_stability; }
  MultiphaseFlashSolver& splitSolver() { return *m_splitSolver; }
  const EosFlashSettings& settings() const { return m_settings; }
  // Calls of each mode since construction.
  std::int64_t stabilityCalls() const { return m_stabilityCalls; }
  std::int64_t splitCalls() const { return m_splitCalls; }

 protected:
  // Either mode of the plain flash operations.
  template <class S>
  std::int32_t run(double p, double T, const S* z, double ssTolerance, double newtonTolerance,
                   std::vector<double>& phaseFractions, std::vector<double>& phaseCompositions, std::int32_t& status,
                   double& referencePressure, double* kValues, double& iterations, std::int32_t mode);
  // Mode 0 on the normalised feed; 0.
  template <class S>
  std::int32_t stabilityMode(double p, double T, const S* z, std::int32_t& status, double& referencePressure,
                             double* kValues, double& iterations);
  // Mode 1 from m_splitFeed through the given solver.
  std::int32_t splitMode(MultiphaseFlashSolver& solver, std::int32_t np, double p, double T, double ssTolerance,
                         double newtonTolerance, std::vector<double>& phaseFractions,
                         std::vector<double>& phaseCompositions, double* kValues, double& iterations);

  EosFlashSettings m_settings;
  std::unique_ptr<FluidModelFugacities> m_ownFugacities;
  FugacityModel* m_fugacities;
  std::unique_ptr<MultiphaseFlashSolver> m_splitSolver;
  StabilityTest m_stability;
  std::vector<std::int32_t> m_phaseOrder;
  std::vector<double> m_kBuffer;
  std::vector<double> m_splitFeed;
  tanglo::ADVector m_stabilityFeed;
  std::int64_t m_stabilityCalls = 0;
  std::int64_t m_splitCalls = 0;
};

class MultiphaseEosFlash : public EosFlash {
 public:
  // runComponents: the run's component count (at least nc); the split feed
  // holds all of them.
  MultiphaseEosFlash(std::int32_t nc, std::int32_t runComponents, std::int32_t np, FluidModel* fluid,
                     std::int32_t eosModelIndex, const EosData* eosData, StatisticsCounters& statistics,
                     const EosFlashSettings& settings, FugacityModel* fugacities = nullptr);
  ~MultiphaseEosFlash() override;

  // Split mode: the nc flashing components normalised, every further
  // component of the run copied as given.
  std::int32_t flash(double p, double T, const std::vector<double>& z, double ssTolerance, double newtonTolerance,
                     std::vector<double>& phaseFractions, std::vector<double>& phaseCompositions,
                     std::int32_t& status, double& referencePressure, double* kValues, double& iterations,
                     std::int32_t mode) override;
  // Split mode: every feed component copied as given.
  std::int32_t flashAD(double p, double T, const tanglo::ADScalar* z, double ssTolerance, double newtonTolerance,
                       std::vector<double>& phaseFractions, std::vector<double>& phaseCompositions,
                       std::int32_t& status, double& referencePressure, double* kValues, double& iterations,
                       std::int32_t mode) override;
  // flashAD; in the split mode with useThreshold false the extended
  // solver's driver with control = threshold and the limit 500.
  std::int32_t flashExtended(double p, double T, const tanglo::ADScalar* z, double ssTolerance,
                             double newtonTolerance, std::vector<double>& phaseFractions,
                             std::vector<double>& phaseCompositions, std::int32_t& status, double& referencePressure,
                             double* kValues, double& iterations, std::int32_t mode, double threshold,
                             bool useThreshold);

  std::int32_t runComponents() const { return m_runComponents; }
  ExtendedMultiphaseFlashSolver& extendedSolver() { return *m_extendedSolver; }

 private:
  std::int32_t m_runComponents;
  std::unique_ptr<ExtendedMultiphaseFlashSolver> m_extendedSolver;
};

}  // namespace kova
