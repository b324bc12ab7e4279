// Cost of the formulation's connection flux per connection: two phases, two
// components, a thermal run with conduction, over a line of 1000 cells whose
// states vary from cell to cell (both flow directions occur). Items =
// connections, so 1e9 / items_per_second is ns per connection. A second case
// times the nonlinear two-point kind (NTPFA-B) over the same cells.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "formulations/ConnectionSamples.hpp"
#include "formulations/FluxTestModel.hpp"
#include "formulations/FormulationTestSupport.hpp"
#include "support/TinyGrids.hpp"
#include "tanglo/ADWorkspace.hpp"

using tanglo::ADScalar;

namespace {

constexpr int kCells = 1000;

void fluxOverLine(benchmark::State& state, bool nonlinear) {
  tanglo::setupWorkspace();
  kova::test::RunSettings run(2, 2, true);
  kova::test::BareFormulation f(run.inputs());
  const kova::test::TinyGrid line = kova::test::line(kCells);
  std::vector<kova::InputConnection> conns = line.grid.conns;
  if (nonlinear) {
    // NTPFA-B over each pair and its outer neighbours.
    conns.clear();
    for (int i = 1; i + 2 < kCells; ++i)
      conns.push_back(kova::test::makeConnection(kova::NTPFA_B, {i, i + 1, i - 1, i + 2}, {{0, 2}, {1, 3}},
                                                 {2.2, 1.4, 1.8, 2.5, 0.6, 0.35, -0.45, -0.25}));
  }
  for (kova::InputConnection& c : conns) c.geomCoefficients = c.coefficients;
  std::vector<double> depths(kCells);
  for (int i = 0; i < kCells; ++i) depths[static_cast<std::size_t>(i)] = 2000.0 + 0.5 * (i % 7);
  kova::test::FluxTestModel model(kova::CellPropertyLayout::instance(), depths, conns);
  model.conductivity.assign(kCells, 2.0);
  std::vector<ADScalar> x;
  for (int i = 0; i < kCells; ++i) {
    const std::uint64_t v = 4 * static_cast<std::uint64_t>(i);
    x.emplace_back(200.0 + 5.0 * ((i * 7) % 11), v);
    x.emplace_back(0.2 + 0.05 * (i % 9), v + 1);
    x.emplace_back(340.0 + (i % 5), v + 2);
  }
  model.evaluate(x);
  const kova::ReservoirView view = model.view();
  std::vector<ADScalar> flux(3);
  const auto n = static_cast<std::int32_t>(conns.size());
  for (auto _ : state) {
    for (std::int32_t k = 0; k < n; ++k) f.computeConnectionFlux(view, flux, k, 1.0, {}, {});
    benchmark::DoNotOptimize(flux[0].value());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_TwoPointFlux(benchmark::State& state) { fluxOverLine(state, false); }
void BM_NtpfaBFlux(benchmark::State& state) { fluxOverLine(state, true); }

}  // namespace

BENCHMARK(BM_TwoPointFlux);
BENCHMARK(BM_NtpfaBFlux);
BENCHMARK_MAIN();
