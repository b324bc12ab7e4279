#pragma once
// One-cell black-oil and dead-oil fixtures: fluid data built in code, the
// property layout and phase-status table of the run, a property row and a
// cell flash state.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/Statistics.hpp"
#include "fluids/BlackOilFluidModel.hpp"
#include "fluids/CellFlashState.hpp"
#include "input/FluidData.hpp"
#include "input/GridData.hpp"
#include "input/GridGeometryInput.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tables/PhaseStatusTable.hpp"

namespace kova::test {

// Live oil (Rs, p, B, mu): saturated rows at 50 and 100 bar, then an
// undersaturated branch of Rs 60. Extended saturated curve:
// Rs = 20 + 0.8 (p - 50), Bo = 1.10 + 0.002 (p - 50), mu = 1.0 - 0.004 (p - 50).
inline const std::vector<double> kLiveOil = {20, 50, 1.10, 1.00, 60, 100, 1.20, 0.80,
                                             60, 150, 1.18, 0.85, 60, 200, 1.16, 0.90};
// Dry gas (p, Bg, mu).
inline const std::vector<double> kDryGas = {50, 0.020, 0.012, 100, 0.010, 0.014, 150, 0.007, 0.016, 200, 0.005, 0.018};
// Dead oil (p, Bo, mu).
inline const std::vector<double> kDeadOil = {100, 1.05, 2.0, 200, 1.04, 2.1, 300, 1.03, 2.2};

struct OneCellFluid {
  FluidData fluid;
  GridData grid;
  GridGeometryInput geometry;
  std::vector<std::int32_t> activeCells;
  CellPropertyLayout layout;
  PhaseStatusTable phaseStatus;
  StatisticsCounters statistics;
  std::int32_t code = 1;
  std::int32_t gas = 0, oil = 1, water = 2;

  // BLACKOIL: gas 0, oil 1, water 2; DEADOIL: water 0, oil 1.
  explicit OneCellFluid(std::int32_t fluidCode) : code(fluidCode) {
    const std::int32_t n = fluidCode == 1 ? 3 : 2;
    if (fluidCode != 1) {
      gas = -1;
      water = 0;
    }
    fluid.nc = fluid.np = n;
    fluid.pres_sc = 1.01325;
    if (fluidCode == 1) {
      fluid.oilTable.setTable(kLiveOil, "PVTO");
      fluid.gasTable.setTable(kDryGas, "PVDG");
      fluid.waterTable.setTable({100, 1.02, 4e-5, 0.5, 0}, "PVTW");
      fluid.oilTable.setProperty("SurfaceDensity", 800.0);
      fluid.waterTable.setProperty("SurfaceDensity", 1000.0);
      fluid.gasTable.setProperty("SurfaceDensity", 1.0);
    } else {
      fluid.oilTable.setTable(kDeadOil, "PVDO");
      fluid.waterTable.setTable({200, 1.02, 4.5e-5, 0.5, 0}, "PVTW");
      fluid.oilTable.setProperty("SurfaceDensity", 850.0);
      fluid.waterTable.setProperty("SurfaceDensity", 1025.0);
    }
    // Sw krw krow Pc; Sg krg krog Pc (stored with the sign reversed).
    fluid.waterOilTable.fromKeywordRows({0.2, 0.0, 0.9, 0.4, 0.5, 0.15, 0.35, 0.2, 0.8, 0.5, 0.05, 0.1, 1.0, 1.0, 0.0, 0.0});
    fluid.gasOilTable.fromKeywordRows({0.0, 0.0, 0.9, -0.0, 0.3, 0.1, 0.4, -0.3, 0.6, 0.4, 0.1, -0.6, 0.8, 0.9, 0.0, -0.9});
    grid.nb = 1;
    grid.pressure = {150.0};
    grid.temperature = {350.0};
    setCellPropertyLayout(CellPropertyLayout::instance(), n, n, 1, 0, 0, 0, 0, 0);
    layout = CellPropertyLayout::instance();
    CellPropertyLayout::reset();
    // Statuses 0 .. 2^n - 2: the phases of bitmask status + 1.
    for (std::int32_t s = 0; s < (1 << n); ++s) {
      std::vector<std::int32_t> phases;
      for (std::int32_t j = 0; j < n; ++j)
        if (s + 1 < (1 << n) && ((s + 1) >> j) & 1) phases.push_back(j);
      phaseStatus.phasesOfStatus.push_back(phases);
    }
  }

  FluidModelInputs inputs() {
    return FluidModelInputs{fluid,      grid,  geometry, activeCells, layout, phaseStatus,
                            statistics, code,  false,    gas,         oil,    water};
  }
  std::unique_ptr<BlackOilFluidModel> model() { return std::make_unique<BlackOilFluidModel>(inputs()); }
  std::vector<tanglo::ADScalar> row() const {
    return std::vector<tanglo::ADScalar>(static_cast<std::size_t>(layout.propertyCount));
  }
  // The flash state of a reservoir cell of this fluid.
  CellFlashState flashState() const {
    return CellFlashState(layout.numComponents, layout.numPhases, -fluid.kReuseWindow);
  }
};

// A flash state for calls that take one but whose state the test does not
// read; sized for the largest black-oil case (3 components, 3 phases).
inline CellFlashState& unusedFlashState() {
  static CellFlashState state(3, 3, -50.0);
  return state;
}

}  // namespace kova::test
