#pragma once
// One-cell compositional fluids: gas 0, oil 1, no water; Peng-Robinson data
// of the fifth comparative solution project components (C1 C3 C6 C10 C15
// C20) or a subset of them, built in code, with the property layout and the
// phase-status table of the run.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/Statistics.hpp"
#include "fluids/CellFlashState.hpp"
#include "fluids/CompositionalFluidModel.hpp"
#include "input/FluidData.hpp"
#include "input/GridData.hpp"
#include "input/GridGeometryInput.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tables/PhaseStatusTable.hpp"

namespace kova::test {

struct OneCellCompositional {
  FluidData fluid;
  GridData grid;
  GridGeometryInput geometry;
  std::vector<std::int32_t> activeCells;
  CellPropertyLayout layout;
  PhaseStatusTable phaseStatus;
  StatisticsCounters statistics;
  std::int32_t code = 0;
  std::int32_t nc = 0;
  bool thermal = false;

  // components: indices into C1 C3 C6 C10 C15 C20.
  explicit OneCellCompositional(std::vector<int> components = {0, 1, 2, 3, 4, 5}, std::int32_t fluidCode = 0)
      : code(fluidCode), nc(static_cast<std::int32_t>(components.size())) {
    constexpr double kPsia = 0.0689475729;
    const double tcRankine[] = {343.0, 665.7, 913.4, 1111.8, 1270.0, 1380.0};
    const double pcPsia[] = {667.8, 616.3, 436.9, 304.0, 200.0, 162.0};
    const double acentric[] = {0.0130, 0.1524, 0.3007, 0.4885, 0.6500, 0.8500};
    const double mw[] = {16.04, 44.10, 86.18, 142.29, 206.0, 282.0};
    const auto n = static_cast<std::size_t>(nc);
    fluid.nc = nc;
    fluid.np = 2;
    fluid.pres_sc = 1.01325;
    fluid.temp_sc = 288.15;
    fluid.eos = EosData(nc);
    fluid.eos.type = EosData::kPR;
    for (std::size_t i = 0; i < n; ++i) {
      const int k = components[i];
      fluid.compNames.push_back("X" + std::to_string(k));
      fluid.eos.tc[i] = tcRankine[k] / 1.8;
      fluid.eos.pc[i] = pcPsia[k] * kPsia;
      fluid.eos.acentric[i] = acentric[k];
      fluid.eos.mw[i] = mw[k];
      fluid.eos.zc[i] = 0.29;  // critical volumes from ZCRIT, as a deck gives them
    }
    fluid.eos.bic.assign(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        const int a = components[i], b = components[j];
        if ((a == 0 && b >= 4) || (b == 0 && a >= 4)) fluid.eos.bic[i * n + j] = 0.05;
        if ((a == 1 && b >= 4) || (b == 1 && a >= 4)) fluid.eos.bic[i * n + j] = 0.005;
      }
    fluid.eosSsiTolerance = 1e-8;
    fluid.eosTolerance = 1e-12;
    // Gas-oil Corey-like table: Sg krg krog Pc.
    fluid.gasOilTable.fromKeywordRows({0.0, 0.0, 1.0, 0.0, 0.5, 0.25, 0.25, 0.0, 1.0, 1.0, 0.0, 0.0});
    fluid.waterOilTable.fromKeywordRows({0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 0.0});
    grid.nb = 1;
    grid.pressure = {150.0};
    grid.temperature = {344.26};
    setCellPropertyLayout(CellPropertyLayout::instance(), nc, 2, 1, 0, 0, 0, 0, 0);
    layout = CellPropertyLayout::instance();
    CellPropertyLayout::reset();
    phaseStatus.phasesOfStatus = {{0}, {1}, {0, 1}};
  }

  FluidModelInputs inputs() {
    return FluidModelInputs{fluid, grid, geometry, activeCells, layout, phaseStatus, statistics, code, thermal,
                            0,     1,    -1};
  }
  std::unique_ptr<CompositionalFluidModel> model() { return std::make_unique<CompositionalFluidModel>(inputs()); }
  std::vector<tanglo::ADScalar> row() const {
    return std::vector<tanglo::ADScalar>(static_cast<std::size_t>(layout.propertyCount));
  }
  CellFlashState flashState() const { return CellFlashState(nc, 2, -fluid.kReuseWindow); }
};

}  // namespace kova::test
