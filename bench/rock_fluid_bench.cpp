// Cost of the rock-fluid evaluation of one three-phase cell: relative
// permeabilities by Stone I (values only, and with derivatives) and capillary
// pressures with derivatives. The saturations vary from cell to cell over
// 1000 cells so every table interval and branch is visited; each saturation
// carries derivatives with respect to three unknowns of its cell, as after
// the saturation closure of a black-oil cell. Items = cells, so
// 1e9 / items_per_second is ns per cell.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fluids/RockFluidModel.hpp"
#include "input/FluidData.hpp"
#include "input/GridData.hpp"
#include "input/GridGeometryInput.hpp"
#include "tanglo/ADWorkspace.hpp"

using tanglo::ADScalar;

namespace {

constexpr int kCells = 1000;

struct Case {
  kova::FluidData fluid;
  kova::GridData grid;
  kova::GridGeometryInput geometry;
  std::vector<std::vector<double>> s;
  std::vector<std::vector<ADScalar>> sa;

  Case() {
    tanglo::setupWorkspace();
    fluid.waterOilTable.resize(21);
    fluid.waterOilTable.generateCorey(2.0, 2.5, 0.15, 0.2, 0.85);
    fluid.gasOilTable.resize(21);
    fluid.gasOilTable.generateCorey(1.8, 3.0, 0.0, 0.25, 0.9);
    for (int c = 0; c < kCells; ++c) {
      const double sw = 0.16 + 0.6 * (c % 37) / 37.0;
      const double sg = (1.0 - sw) * 0.7 * (c % 23) / 23.0;
      const double so = 1.0 - sw - sg;
      s.push_back({sg, so, sw});
      // Unknowns of cell c: 4c (pressure), 4c + 1 (S_w), 4c + 2 (S_g).
      const std::uint64_t v = 4 * static_cast<std::uint64_t>(c);
      ADScalar g(sg, v + 2), w(sw, v + 1);
      ADScalar o = 1.0 - w - g;
      sa.push_back({g, o, w});
    }
  }
};

Case& theCase() {
  static Case c;
  return c;
}

// Times evaluate(model, cell) over all cells.
template <class F>
void overCells(benchmark::State& state, F evaluate) {
  Case& c = theCase();
  const std::vector<std::int32_t> allCells;  // the cells are the full grid
  const kova::RockFluidModel model(c.fluid, c.grid, c.geometry, {0, 1, 2}, allCells);
  for (auto _ : state)
    for (int i = 0; i < kCells; ++i) evaluate(model, i);
  state.SetItemsProcessed(state.iterations() * kCells);
}

void BM_RelativePermeabilityValues(benchmark::State& state) {
  std::vector<double> kr(3);
  overCells(state, [&kr](const kova::RockFluidModel& model, int i) {
    model.computeRelativePermeabilities(theCase().s[i], kr);
    benchmark::DoNotOptimize(kr.data());
  });
}

void BM_RelativePermeabilityAD(benchmark::State& state) {
  std::vector<ADScalar> kr(3);
  overCells(state, [&kr](const kova::RockFluidModel& model, int i) {
    model.computeRelativePermeabilitiesAD(theCase().sa[i], kr);
    benchmark::DoNotOptimize(kr.data());
  });
}

void BM_RelativePermeabilityAndCapillaryAD(benchmark::State& state) {
  std::vector<ADScalar> kr(3), pc(3);
  overCells(state, [&kr, &pc](const kova::RockFluidModel& model, int i) {
    model.computeRelativePermeabilitiesAD(theCase().sa[i], kr);
    model.computeCapillaryPressures(theCase().sa[i], pc);
    benchmark::DoNotOptimize(kr.data());
    benchmark::DoNotOptimize(pc.data());
  });
}

}  // namespace

BENCHMARK(BM_RelativePermeabilityValues)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelativePermeabilityAD)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelativePermeabilityAndCapillaryAD)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
