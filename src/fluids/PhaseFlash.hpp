#pragma once
// Flash objects: for one mixture at pressure p [bar] and temperature T [K]
// they decide which phases are present and how the mixture splits between
// them. Every fluid model that flashes holds one; `PhaseFlash` is the
// interface, `PhaseLabellingFlash` the intermediate base that labels a
// single-phase mixture liquid-like or vapour-like and flashes nothing.
//
// Conventions of the flash operations:
//  - feed z: nc overall mole fractions (of an AD array only the values are
//    read);
//  - phase fractions: np doubles indexed by phase number; phase compositions:
//    np*nc doubles, component i of phase j at j*nc + i;
//  - phase status: bitmask of the present phases minus 1 (-1: no phase);
//  - iterations: the work of the call, 0.7 per successive-substitution
//    iteration plus 1 per Newton iteration.
// A flash keeps per-call scratch in its members: it is not reentrant.
#include <cstdint>
#include <span>
#include <vector>

#include "tanglo/ADScalar.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {

class CellFlashState;
class EosData;
class FluidModel;
struct StatisticsCounters;

class PhaseFlash {
 public:
  // Mode from which a call counts as a re-flash (the formulations' re-flash
  // passes 99).
  static constexpr std::int32_t kReflashMode = 99;

  PhaseFlash(std::int32_t numComponents, std::int32_t numPhases, FluidModel* fluid,
             std::int32_t eosModelIndex, std::int32_t propertyModelIndex, const EosData* eosData,
             StatisticsCounters& statistics);
  PhaseFlash(const PhaseFlash&) = delete;
  PhaseFlash& operator=(const PhaseFlash&) = delete;
  virtual ~PhaseFlash();

  // Flash of a plain feed vector. The base does nothing and returns 0.
  virtual std::int32_t flash(double p, double T, const std::vector<double>& z, double ssTolerance,
                             double newtonTolerance, std::vector<double>& phaseFractions,
                             std::vector<double>& phaseCompositions, std::int32_t& status,
                             double& referencePressure, double* kValues, double& iterations,
                             std::int32_t mode);
  // Flash of a feed given as AD values (values read).
  virtual std::int32_t flashAD(double p, double T, const tanglo::ADScalar* z, double ssTolerance,
                               double newtonTolerance, std::vector<double>& phaseFractions,
                               std::vector<double>& phaseCompositions, std::int32_t& status,
                               double& referencePressure, double* kValues, double& iterations,
                               std::int32_t mode) = 0;
  // Returns the phase status of the feed.
  virtual std::int32_t flashStatus(double p, double T, const tanglo::ADScalar* z, double ssTolerance,
                                   double newtonTolerance, std::vector<double>& phaseFractions,
                                   std::vector<double>& phaseCompositions, std::int32_t& status,
                                   double& referencePressure, double* kValues, double& iterations,
                                   std::int32_t mode) = 0;
  // Called once right after construction by the fluid models that need it.
  virtual void setup() {}
  // Single-phase labelling: 1 liquid-like, 0 vapour-like, -1 no labelling.
  virtual std::int32_t isLiquid(double T, const std::vector<double>& z) const = 0;
  virtual std::int32_t isLiquidAt(double p, double T, const std::vector<double>& z) const = 0;
  virtual std::int32_t isLiquidAD(double p, double T, const tanglo::ADScalar* z) const = 0;
  // Hooks without a caller in this system.
  virtual void spareOperation1() {}
  virtual void spareOperation2() {}
  virtual bool spareQuery() { return false; }
  // Distance of a cell from its last stability test (negative: no by-pass).
  virtual double bypassMeasure(std::span<const tanglo::ADScalar> cell, const CellFlashState& state) const;

  std::int32_t numComponents() const { return m_numComponents; }
  std::int32_t numPhases() const { return m_numPhases; }
  FluidModel* fluid() const { return m_fluid; }
  const EosData* eosData() const { return m_eosData; }
  std::int32_t eosModelIndex() const { return m_eosModelIndex; }
  std::int32_t propertyModelIndex() const { return m_propertyModelIndex; }

 protected:
  // Counts one call in the run statistics: a flash for mode <= 98, a re-flash
  // from mode 99 on.
  void countCall(std::int32_t mode);

  FluidModel* m_fluid;      // owning fluid model, not owned; may be null
  const EosData* m_eosData;  // component data, not owned; may be null
  std::int32_t m_numComponents;
  std::int32_t m_numPhases;
  std::int32_t m_eosModelIndex;
  std::int32_t m_propertyModelIndex;
  StatisticsCounters& m_statistics;
};

// Feed normalisation: out_i = (z_i + shift) / (1 + n shift) for the n entries
// of out (n = the flash's component count), so every fraction is positive and
// a feed summing to 1 still sums to 1. Only values of z are read.
template <class T>
  requires Scalar<T>
void normaliseFeed(const T* z, double shift, std::span<double> out) {
  const double scale = 1.0 / (1.0 + static_cast<double>(out.size()) * shift);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (value(z[i]) + shift) * scale;
}

// Labels a single-phase mixture by its volume-weighted pseudo-critical
// temperature Tpc = sum z_i Vc_i Tc_i / sum z_i Vc_i (critical data of the EOS
// data): liquid-like (1) when T < Tpc, else 0. Splits nothing: the flash
// operations return -1.
class PhaseLabellingFlash : public PhaseFlash {
 public:
  PhaseLabellingFlash(std::int32_t numComponents, std::int32_t numPhases, FluidModel* fluid,
                      std::int32_t eosModelIndex, const EosData* eosData, StatisticsCounters& statistics);

  std::int32_t flash(double p, double T, const std::vector<double>& z, double ssTolerance,
                     double newtonTolerance, std::vector<double>& phaseFractions,
                     std::vector<double>& phaseCompositions, std::int32_t& status,
                     double& referencePressure, double* kValues, double& iterations,
                     std::int32_t mode) override;
  std::int32_t flashAD(double p, double T, const tanglo::ADScalar* z, double ssTolerance,
                       double newtonTolerance, std::vector<double>& phaseFractions,
                       std::vector<double>& phaseCompositions, std::int32_t& status,
                       double& referencePressure, double* kValues, double& iterations,
                       std::int32_t mode) override;
  std::int32_t flashStatus(double p, double T, const tanglo::ADScalar* z, double ssTolerance,
                           double newtonTolerance, std::vector<double>& phaseFractions,
                           std::vector<double>& phaseCompositions, std::int32_t& status,
                           double& referencePressure, double* kValues, double& iterations,
                           std::int32_t mode) override;
  std::int32_t isLiquid(double T, const std::vector<double>& z) const override;
  std::int32_t isLiquidAt(double p, double T, const std::vector<double>& z) const override;
  std::int32_t isLiquidAD(double p, double T, const tanglo::ADScalar* z) const override;

 private:
  template <class S>
  std::int32_t label(double T, const S* z) const;
};

}  // namespace kova
