// Property evaluation of one black-oil cell per item: phase status on a value
// copy, phase split, densities, saturations (computeCellProperties), then
// relative permeabilities, viscosities, mobilities and capillary pressures
// (computeMobilities). The AD runs carry derivatives with respect to the
// cell's three unknowns (p, z_gas, z_oil); the value runs none. The row is
// reused, so after the first pass nothing allocates. 1e9 / items_per_second is
// ns per cell.
#include <benchmark/benchmark.h>

#include <vector>

#include "fluids/BlackOilFixture.hpp"

namespace {

using tanglo::ADScalar;

struct CellCase {
  double p, zGas, zOil;
};
// Saturated with free gas, and undersaturated (all gas dissolved).
constexpr CellCase kCases[] = {{143.0, 0.3, 0.4}, {157.0, 0.05, 0.65}};

void evaluateCell(benchmark::State& state, bool derivatives) {
  const CellCase c = kCases[state.range(0)];
  kova::test::OneCellFluid f(1);
  const std::unique_ptr<kova::BlackOilFluidModel> model = f.model();
  std::vector<ADScalar> row = f.row();
  kova::CellFlashState flashState = f.flashState();
  const auto at = [&](std::int32_t block, std::int32_t i) -> ADScalar& {
    return row[static_cast<std::size_t>(block + i)];
  };
  std::int32_t status = 6;
  for (auto _ : state) {
    // The Newton update writes the unknowns, with their seeds, each iteration.
    at(f.layout.PRES, 0) = c.p;
    if (derivatives) {
      at(f.layout.PRES, 0).seed(0);
      at(f.layout.ZC, 0) = c.zGas;
      at(f.layout.ZC, 0).seed(1);
      at(f.layout.ZC, 1) = c.zOil;
      at(f.layout.ZC, 1).seed(2);
      at(f.layout.ZC, 2) = 1.0 - at(f.layout.ZC, 0) - at(f.layout.ZC, 1);
    } else {
      at(f.layout.ZC, 0) = c.zGas;
      at(f.layout.ZC, 1) = c.zOil;
      at(f.layout.ZC, 2) = 1.0 - c.zGas - c.zOil;
    }
    model->computeCellProperties(row, flashState, 0, status);
    model->computeMobilities(row, model->phasesOf(status));
    benchmark::DoNotOptimize(row.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BlackOilCellAD(benchmark::State& state) { evaluateCell(state, true); }
void BM_BlackOilCellValues(benchmark::State& state) { evaluateCell(state, false); }

}  // namespace

BENCHMARK(BM_BlackOilCellAD)->Arg(0)->Arg(1);
BENCHMARK(BM_BlackOilCellValues)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
