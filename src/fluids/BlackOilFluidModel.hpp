#pragma once
// Fluid model of BLACKOIL (gas, oil, water: three phases and components) and
// DEADOIL (water and oil) decks. It works in mass fractions: component j is
// the surface component of phase j, gas dissolves in oil (live oil, PVTO) and
// the "DENSITY_%d" entries hold mass densities. Oil is saturated when its gas
// fraction equals the tabulated X(p) of saturated oil, undersaturated when all
// the cell's gas fits into it; the bubble point is found by bisection on the
// uniform pressure grid every table is resampled on.
//
// Table requirements, checked at set-up (bad input ends the run with status 1
// and a message naming the keyword): BLACKOIL needs a live-oil table (PVTO) and
// a gas table (PVDG or PVTG); DEADOIL needs a dead-oil table (PVDO); both need
// PVTW; every pressure table has at least two rows of ascending pressure.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "fluids/BlackOilPVTPhase.hpp"
#include "fluids/FluidModel.hpp"

namespace kova {

class PVTPhase;

// Bubble point by bisection of residual over [pLo, pHi]: at most 1000
// evaluations, converged when |r| < 1e-12. An end of the bracket whose
// residual is already that small is the root. False when the bisection did
// not converge; pb then holds the last midpoint.
bool bisectBubblePoint(const std::function<double(double)>& residual, double pLo, double pHi, double& pb);

class BlackOilFluidModel : public FluidModel {
 public:
  explicit BlackOilFluidModel(const FluidModelInputs& inputs);
  // Copies the tables with their tabulation (no new pressure grid).
  BlackOilFluidModel(const BlackOilFluidModel& source);
  ~BlackOilFluidModel() override;

  void computeCellProperties(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                             std::int32_t& status) override;
  std::int32_t computePhaseState(CellRow cell, CellFlashState& state, std::int32_t cellIndex, std::int32_t& status,
                                 double& scratch) override;
  bool splitPhases(CellRow cell, CellFlashState& state, std::int32_t cellIndex, double& scratch) override;
  void loadInitialState(CellRow cell, std::int32_t cellIndex, std::int32_t& status) override;
  std::int32_t computePhaseSplitAD(CellRow cell, std::span<const std::int32_t> phases) override;
  double computeCellViscosity(CellRow cell, std::int32_t phase) override;
  void computeViscosityAD(CellRow cell, std::int32_t phase, tanglo::ADScalar& result) override;
  double computeCellDensity(CellRow cell, std::int32_t phase) override;
  void computeDensitiesAD(CellRow cell, std::int32_t phase) override;
  void computeEnthalpyAD(CellRow cell, std::int32_t phase) override;
  // Fugacity-like ratios f_c = (f0_c + 1e-20) / (x_c + 1e-20): f0 is the
  // saturated composition at p for live oil, 1 for the gas component in the
  // gas phase and 0 otherwise. Equal ratios of gas and oil put oil at its
  // saturated composition. Always 0.
  std::int32_t computeFugacitiesAD(std::span<const tanglo::ADScalar> composition, const tanglo::ADScalar& p,
                                   const tanglo::ADScalar& T, std::int32_t phase,
                                   std::span<tanglo::ADScalar> fugacities) override;

  // Phase compositions of an initial state at pressure p: pure phases, oil
  // holding the saturated gas fraction X(p) in BLACKOIL runs.
  void setInitialCompositions(CellRow cell, double p);

  const std::vector<double>& pressureGrid() const { return m_pressureGrid; }
  const std::vector<double>& surfaceDensities() const { return m_surfaceDensity; }
  bool liveOil() const { return m_liveOil != nullptr; }
  // Gas mass fraction of saturated oil at p (live oil only).
  double saturatedGasFraction(double p) const;

 private:
  // A phase table resampled on the pressure grid: PVTW by its compressibility
  // law, the other tables by interpolation (the end segments extended).
  struct PhaseCurve {
    std::vector<double> pressure, volumeFactor, viscosity;
    double surfaceDensity = 0.0, linearDensity = 0.0, molarWeight = 1.0;
    double heatConstant = 0.0, temperatureReference = 0.0;
    void resample(const PVTPhase& table, const std::vector<double>& grid);
  };

  void checkTables() const;
  void setupPressureGrid();
  const PhaseCurve& curve(std::int32_t phase) const { return m_curves[static_cast<std::size_t>(phase)]; }
  // The gas fraction of undersaturated oil that drives the oil evaluation:
  // in BLACKOIL runs, for oil in a cell without free gas (S_gas < 1e-12).
  const tanglo::ADScalar* dissolvedOverride(CellRow cell, std::int32_t phase) const;
  template <class T>
  void phaseDensity(CellRow cell, std::int32_t phase, T& result);
  template <class T>
  void phaseViscosity(CellRow cell, std::int32_t phase, T& result);

  std::int32_t m_gas, m_oil, m_water;
  std::int32_t m_gridSize = 0;
  std::vector<double> m_pressureGrid;
  std::vector<double> m_surfaceDensity;
  std::vector<PhaseCurve> m_curves;              // per phase (live oil: unused entry)
  std::unique_ptr<BlackOilPVTPhase> m_liveOil;  // BLACKOIL oil
  // Value-only copy of the cell row on which the phase status is decided.
  std::vector<tanglo::ADScalar> m_cellValues;
  // Scratch of the AD evaluations.
  tanglo::ADScalar m_adScratch;
};

}  // namespace kova
