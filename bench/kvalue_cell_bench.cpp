// Property evaluation of one three-phase K-value cell with steam per item
// (water, gas and oil of CO2, C10 and water, the last component; thermal):
// the K-value flash on a value copy (table K-values at p and T, the
// phase-fraction solve), the implicit derivatives of the split, densities
// (water from the saturated-water table, oil by the density-ratio rule, gas
// by the equation of state), enthalpies and saturations
// (computeCellProperties), then relative permeabilities, viscosities (steam
// in the gas), mobilities and capillary pressures (computeMobilities). The
// AD runs carry derivatives with respect to the cell's four unknowns (p, T,
// z_CO2, z_C10); the value runs none. Compare with blackoil_cell_bench.
// 1e9 / items_per_second is ns per cell.
#include <benchmark/benchmark.h>

#include <vector>

#include "fluids/FlashFluidFixture.hpp"

namespace {

using tanglo::ADScalar;

void evaluateCell(benchmark::State& state, bool derivatives) {
  kova::test::ThreePhaseCell f;
  f.thermal = true;
  f.useCorrelations();
  kova::FlashFluidModel model(f.inputs());
  std::vector<ADScalar> row = f.row();
  kova::CellFlashState flashState = f.flashState();
  const auto at = [&](std::int32_t block, std::int32_t i) -> ADScalar& {
    return row[static_cast<std::size_t>(block + i)];
  };
  std::int32_t status = -1;
  bool first = true;
  for (auto _ : state) {
    // The Newton update writes the unknowns, with their seeds, each iteration.
    at(f.layout.PRES, 0) = 100.0;
    at(f.layout.TEMP, 0) = 350.0;
    at(f.layout.ZC, 0) = 0.3;
    at(f.layout.ZC, 1) = 0.3;
    if (derivatives) {
      at(f.layout.PRES, 0).seed(0);
      at(f.layout.TEMP, 0).seed(1);
      at(f.layout.ZC, 0).seed(2);
      at(f.layout.ZC, 1).seed(3);
      at(f.layout.ZC, 2) = 1.0 - at(f.layout.ZC, 0) - at(f.layout.ZC, 1);
    } else {
      at(f.layout.ZC, 2) = 0.4;
    }
    model.computeCellProperties(row, flashState, 0, status);
    model.computeMobilities(row, model.phasesOf(status));
    if (first) {  // the reservoir clears the flag once the initial state is set
      flashState.m_fresh = false;
      first = false;
    }
    benchmark::DoNotOptimize(row.data());
    benchmark::ClobberMemory();
  }
  if (status != 6) state.SkipWithError("the cell is not three-phase");
  state.SetItemsProcessed(state.iterations());
}

void BM_KValueCellAD(benchmark::State& state) { evaluateCell(state, true); }
void BM_KValueCellValues(benchmark::State& state) { evaluateCell(state, false); }

}  // namespace

BENCHMARK(BM_KValueCellAD);
BENCHMARK(BM_KValueCellValues);
BENCHMARK_MAIN();
