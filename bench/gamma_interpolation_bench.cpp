// Cost per cell of the gamma formulation's phase compositions: the oil of
// the fifth comparative solution project at 344.26 K in the component order
// of the gamma set-up (C3 C6 C10 C15 C1 C20, d = 4), tie-line tables built
// by the gamma flash on 13 pressure nodes 100 .. 460 bar. The cell's gamma
// point and gas fraction come from FindGamma on the oil at 140 bar.
//   - CspInterpolation: the phase compositions with derivatives (p, T and
//     the four gamma coordinates seeded) from the five vertex tables of the
//     cell's simplex, the simplex remembered from the previous call (a
//     Newton iteration of a cell that stays in its simplex);
//   - CspInterpolationValues: the same, values only, with the
//     critical-pressure test (the status test of every Newton update).
// Compare with BM_TwoPhaseProperties/0 of compositional_flash_bench (the
// equation-of-state properties of both phases of the same oil).
// 1e9 / items_per_second is ns per cell.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "common/Statistics.hpp"
#include "fluids/CompositionalFixture.hpp"
#include "fluids/GammaFlashFluidModel.hpp"
#include "fluids/csat/CsatTestFluids.hpp"
#include "fluids/csat/TwoPhaseCSAT.hpp"
#include "fluids/gamma/GammaCSATTieLines.hpp"
#include "fluids/gamma/GammaSpace.hpp"

namespace {

using tanglo::ADScalar;

constexpr double kT = 344.26;
constexpr double kP = 140.0;

struct GammaBenchSpace {
  kova::test::OneCellCompositional f{{1, 2, 3, 4, 0, 5}, 8};
  kova::GammaFlashFluidModel model{f.inputs()};
  kova::StatisticsCounters statistics;
  std::shared_ptr<kova::GammaCSAT> csat;
  std::unique_ptr<kova::GammaSpace> space;
  ADScalar gamma[4];
  ADScalar fractions[2] = {0.5, 0.5};
  tanglo::ADVector compositions;
  bool found = false;

  GammaBenchSpace() {
    const kova::CsatSettings settings = kova::test::twoPhaseSettings(6, 13, 100.0, 460.0, 1, kT, kT);
    csat = std::make_shared<kova::GammaCSAT>(settings, kova::CsatRunContext{statistics, 1e-4, 1e-8, 0, 1, -1, 8});
    kova::GammaSpaceInputs inputs;
    inputs.cellCount = 1;
    space = std::make_unique<kova::GammaSpace>(6, 2, 1e-15, std::make_shared<kova::GammaCSATTieLines>(csat), inputs);
    compositions.resize(12);
    // C3 C6 C10 C15 C1 C20 of the oil 0.5 C1, 0.03 C3, 0.07 C6, 0.2 C10,
    // 0.15 C15, 0.05 C20.
    const std::vector<ADScalar> z = {0.03, 0.07, 0.2, 0.15, 0.5, 0.05};
    for (ADScalar& g : gamma) g = 0.1;
    bool above = true;
    found = space->FindGamma(ADScalar(kP), ADScalar(kT), z.data(), fractions, gamma, 0, &model, above);
  }
};

void BM_CspInterpolation(benchmark::State& state) {
  GammaBenchSpace s;
  if (!s.found) {
    state.SkipWithError("FindGamma did not find the oil's tie-line");
    return;
  }
  ADScalar seeded[4];
  for (int i = 0; i < 4; ++i) seeded[i] = ADScalar(s.gamma[i].value(), static_cast<std::uint64_t>(2 + i));
  const ADScalar p(kP, 0), T(kT, 1);
  bool above = false;
  for (auto _ : state) {
    const bool ok = s.space->CSPInterpolation(p, T, s.fractions, seeded, 0, &s.model, false, s.compositions, {}, {},
                                              above);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(s.compositions[0].value());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["vertices"] = s.space->vertexCount();
}
BENCHMARK(BM_CspInterpolation);

void BM_CspInterpolationValues(benchmark::State& state) {
  GammaBenchSpace s;
  if (!s.found) {
    state.SkipWithError("FindGamma did not find the oil's tie-line");
    return;
  }
  const ADScalar p(kP), T(kT);
  for (auto _ : state) {
    bool above = false;
    const bool ok = s.space->CSPInterpolation(p, T, s.fractions, s.gamma, 0, &s.model, true, s.compositions, {}, {},
                                              above);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(above);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CspInterpolationValues);

}  // namespace

BENCHMARK_MAIN();
