#pragma once
// Fluid model of BLACKOIL (gas, oil, water: three phases and components) and
// DEADOIL (water and oil) decks. It works in mass fractions: component j is
// the surface component of phase j, gas dissolves in oil (live oil, PVTO) and
// the "DENSITY_%d" entries hold mass densities. Oil is saturated when its gas
// fraction equals the tabulated X(p) of saturated oil, undersaturated when all
// the cell's gas fits into it; the bubble point is solved on the uniform
// pressure grid every table is resampled on. The phase properties come from
// the phase tables through the property-model maps of the base: water and gas
// PVTPhase, oil a BlackOilPVTPhase (BLACKOIL) or a PVTPhase (DEADOIL).
//
// Table requirements, checked at set-up (bad input ends the run with status 1
// and a message naming the keyword): BLACKOIL needs a live-oil table (PVTO) and
// a gas table (PVDG or PVTG); DEADOIL needs a dead-oil table (PVDO); both need
// PVTW; every pressure table has at least two rows of ascending pressure, and
// no table holds a value no fluid has (PVTPhase::findFault, named with the
// table and row). The rock law's pore volume must stay positive over the
// pressure range of the oil and gas tables.
//
// The pressure grid steps at the smallest pressure gap of the oil and gas
// tables, at most 10 bar, with at most 20001 points: a smaller gap widens the
// step (with a warning naming the rows), and a span that even 10 bar steps
// cannot cover in that many points is refused, naming the rows at its ends.
#include <cstdint>
#include <memory>
#include <vector>

#include "fluids/BlackOilPVTPhase.hpp"
#include "fluids/FluidModel.hpp"

namespace kova {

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

  // Phase compositions of an initial state at pressure p: pure phases, oil
  // holding the saturated gas fraction X(p) in BLACKOIL runs.
  void setInitialCompositions(CellRow cell, double p);

  const std::vector<double>& pressureGrid() const { return m_pressureGrid; }
  const std::vector<double>& surfaceDensities() const { return m_surfaceDensity; }
  bool liveOil() const { return m_liveOil != nullptr; }
  // Gas mass fraction of saturated oil at p (live oil only).
  double saturatedGasFraction(double p) const;

 private:
  void checkTables() const;
  void setupPressureGrid();
  // Fresh copies of the fluid data's tables in m_phaseModels (the oil a
  // BlackOilPVTPhase with three phases), with the run's gas phase.
  void createPhaseModels();
  std::int32_t m_gas, m_oil, m_water;
  std::int32_t m_gridSize = 0;
  std::vector<double> m_pressureGrid;
  std::vector<double> m_surfaceDensity;
  BlackOilPVTPhase* m_liveOil = nullptr;  // the oil model of BLACKOIL runs (in m_phaseModels)
  // Value-only copy of the cell row on which the phase status is decided.
  std::vector<tanglo::ADScalar> m_cellValues;
};

}  // namespace kova
