#pragma once
// Trust-region Newton update control (NONLINEAR TRUSTREGION): the saturation
// values a Newton update of the transport unknowns must not jump across. The
// inflection point of the fractional flow of the two densest phases is found
// once at set-up; per flux assembly every connection with a depth difference
// adds to its upper cell the steepest points of its gravity-driven flux
// function below and above the flux maximum and the saturation at which the
// lighter phase's flux matches the connection's reference flux.
//
// Flux functions of the lighter (l) and heavier (h) phase of the pair, with
// the lighter saturation s and the heavier 1 - s:
//   f(s) = lambda_l / (lambda_l + lambda_h)
//   G(s) = lambda_l (u - lambda_h Delta) / (lambda_l + lambda_h)
// u the connection's total flux, Delta the heavier minus the lighter phase's
// gravity term. Derivatives come from AD with s as variable 0.
//
//   auto trust = makeTrustRegion(fluidModel, layout);   // sampling step 1e-4
//   trust->setup(properties, depth);                    // initial state
//   trust->clearCellLists(); ... processConnection per connection
//   trust->cellData(cell)                               // read by the update
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "formulations/TrustRegionCellData.hpp"
#include "reservoir/TrustRegion.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

struct CellPropertyLayout;
class FluidModel;

// The fluid operations the trust region evaluates on its scratch row.
class TrustRegionFluid {
 public:
  virtual ~TrustRegionFluid() = default;
  // MOBILITY of the listed phases (AD, from the row's saturations).
  virtual void mobilities(std::span<tanglo::ADScalar> row, std::span<const std::int32_t> phases) = 0;
  // The same with the viscosities taken as plain values.
  virtual void mobilitiesFrozenViscosity(std::span<tanglo::ADScalar> row, std::span<const std::int32_t> phases) = 0;
  // MASS_DENSITY of one phase.
  virtual void massDensity(std::span<tanglo::ADScalar> row, std::int32_t phase) = 0;
};

class TrustRegionControl : public TrustRegion {
 public:
  // Interval width at which the saturation searches stop.
  static constexpr double kSearchWidth = 0.002;

  TrustRegionControl(double samplingStep, std::unique_ptr<TrustRegionFluid> fluid, const CellPropertyLayout& layout);
  ~TrustRegionControl() override;

  std::span<const std::int32_t> phases() const override { return m_phasePair; }
  void clearCellLists() override;
  // properties: the cell property store (the first row is the template);
  // depth: one value per cell.
  void setup(std::span<const tanglo::ADScalar> properties, std::span<const double> depth) override;
  // nullptr before the set-up or without two phases.
  TrustRegionCellData* cellData(std::int32_t cell) override;
  void processConnection(std::span<const tanglo::ADScalar> properties, std::span<const std::int32_t> cells,
                         std::span<const double> gravity, double totalFlux) override;

  double inflectionPoint() const { return m_inflectionPoint; }
  double residualSaturation() const { return m_residualSaturation; }
  double maximumSaturation() const { return m_maximumSaturation; }

 private:
  struct Steepest {
    double point;
    double slope;
  };
  // Saturations of the scratch row: the lighter s (AD variable 0 when
  // seeded), the heavier 1 - s, every other phase 0.
  void setSaturations_(double s, bool seeded);
  // G and G' at s (mobilities with derivatives).
  double fluxSlope_(double s);
  double fluxValue_(double s);
  Steepest steepest_(double x, double e, double a, double c);

  std::unique_ptr<TrustRegionFluid> m_fluid;
  const CellPropertyLayout& m_layout;
  std::span<const double> m_depth;
  double m_inflectionPoint = 0.0;
  std::vector<TrustRegionCellData> m_cellLists;
  std::vector<std::int32_t> m_phasePair;
  std::vector<tanglo::ADScalar> m_work;
  double m_residualSaturation = 0.0;
  double m_maximumSaturation = 1.0;
  double m_samplingStep;
  // Flux function of the connection in progress.
  double m_totalFlux = 0.0;
  double m_gravityDifference = 0.0;
  tanglo::ADScalar m_flux;
};

// The trust region of a run over its fluid model, sampling step 1e-4.
std::unique_ptr<TrustRegion> makeTrustRegion(FluidModel& fluid, const CellPropertyLayout& layout);

}  // namespace kova
