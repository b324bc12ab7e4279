#pragma once
// One three-phase K-value cell (water 0, gas 1, oil 2) of CO2, C10 and
// water (the last component) for the flash fluid model, with K-value tables
// over 50 and 150 bar, 330 and 370 K; every property by the equation of
// state, or (useCorrelations) by the K-value model's correlations with the
// gas density by the equation of state and water and steam from the
// saturated-water table.
#include <cstdint>
#include <vector>

#include "common/Statistics.hpp"
#include "fluids/CellFlashState.hpp"
#include "fluids/FlashFluidModel.hpp"
#include "input/FluidData.hpp"
#include "input/GridData.hpp"
#include "input/GridGeometryInput.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tables/PhaseStatusTable.hpp"

namespace kova::test {

struct ThreePhaseCell {
  FluidData fluid;
  GridData grid;
  GridGeometryInput geometry;
  std::vector<std::int32_t> activeCells;
  CellPropertyLayout layout;
  PhaseStatusTable phaseStatus;
  StatisticsCounters statistics;
  std::int32_t code;
  bool thermal = false;
  static constexpr std::int32_t nc = 3;
  static constexpr std::int32_t np = 3;

  explicit ThreePhaseCell(std::int32_t fluidCode = 3, bool tables = true) : code(fluidCode) {
    fluid.nc = nc;
    fluid.np = np;
    fluid.compNames = {"CO2", "C10", "H2O"};
    fluid.eosSsiTolerance = 1e-12;
    fluid.eosTolerance = 1e-12;
    fluid.gasOilTable.fromKeywordRows({0.0, 0.0, 1.0, 0.0, 0.5, 0.25, 0.25, 0.0, 1.0, 1.0, 0.0, 0.0});
    fluid.waterOilTable.fromKeywordRows({0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 0.0});
    if (tables) {
      fluid.kvTabLimGiven = true;
      KValueTables& k = fluid.kValues;
      k.pressureGrid = {50.0, 150.0};
      k.temperatureGrid = {330.0, 370.0};
      // [p][T]: gas block (CO2, C10, H2O), then water block.
      k.kvTable = {{{4.0, 0.004, 0.30, 0.06, 0.0010, 30.0}, {5.0, 0.008, 0.60, 0.08, 0.0015, 24.0}},
                   {{1.8, 0.002, 0.12, 0.05, 0.0008, 26.0}, {2.4, 0.005, 0.25, 0.07, 0.0012, 21.0}}};
    }
    // Methods (density, viscosity, enthalpy) per phase: the equation of state.
    fluid.propertyModels.assign(3, std::vector<std::int32_t>(3, 0));
    grid.nb = 1;
    grid.pressure = {100.0};
    grid.temperature = {350.0};
    setCellPropertyLayout(CellPropertyLayout::instance(), nc, np, 1, 0, 0, 0, 0, 0);
    layout = CellPropertyLayout::instance();
    CellPropertyLayout::reset();
    phaseStatus.phasesOfStatus = {{0}, {1}, {0, 1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  }
  FluidModelInputs inputs() {
    return FluidModelInputs{fluid, grid, geometry, activeCells, layout, phaseStatus, statistics, code, thermal,
                            1,     2,    0};
  }
  // Default property selection on the K-value model's correlations: oil
  // densities by the density-ratio rule, liquid viscosities from an OILVISC
  // table, water from the saturated-water table, steam in the gas.
  void useCorrelations() {
    fluid.propertyModels.assign(3, std::vector<std::int32_t>(3, -1));
    fluid.correlations.arrays[0] = {1.10, 0.73, 1.0};     // density ratios
    fluid.correlations.arrays[1] = {1.5e-3, 8e-4, 4e-4};  // thermal expansion [1/K]
    fluid.correlations.arrays[2] = {3e-4, 8e-5, 4.5e-5};  // compressibility [1/bar]
    fluid.viscosity.oilAxis = {300.0, 400.0};
    fluid.viscosity.oilRows = {{0.08, 1.6, 0.85}, {0.05, 0.6, 0.22}};
  }
  std::vector<tanglo::ADScalar> row() const {
    return std::vector<tanglo::ADScalar>(static_cast<std::size_t>(layout.propertyCount));
  }
  CellFlashState flashState() const { return CellFlashState(nc, np, -fluid.kReuseWindow); }
  std::size_t x(int phase, int c) const { return static_cast<std::size_t>(layout.XCP + phase * nc + c); }
  std::size_t at(std::int32_t block, int j) const { return static_cast<std::size_t>(block + j); }
};

}  // namespace kova::test
