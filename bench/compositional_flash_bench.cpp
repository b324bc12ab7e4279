// Cost per cell of the equation-of-state flash core, Peng-Robinson, on the
// oil of the fifth comparative solution project at 344.26 K (argument 0) and
// on a twelve-component reservoir oil at the same temperature (argument 1):
//   - Stability: the stability test of the oil where it is one phase (the
//     successive substitution and Newton stationary-point searches of both
//     trial orientations);
//   - StabilityAndSplit: below the bubble point, the stability test finds
//     the split and the Newton flash (substitution, then Newton) makes it;
//   - Resplit: the flash alone from the converged K-values of the cell 1 bar
//     higher (the next Newton iteration or time step of a two-phase cell);
//   - StabilitySubstitution / SplitSubstitution: the substitution stages
//     alone (the Newton stages stop at their first convergence test);
//   - Fugacities: ln phi and the fugacities of one phase on plain doubles at
//     conditions already set;
//   - TwoPhaseProperties: the EOS coefficients with derivatives, then for
//     each phase Z, molar and mass density and fugacities with derivatives
//     (p, T and the phase's mole fractions seeded) and the LBC viscosity;
//   - CsatLookup: the phase status of the one-phase oil at the stable
//     pressure answered from a tie-line table (41 pressures 50 .. 450 bar at
//     the reservoir temperature, built through the oil's composition before
//     the timing), in place of the Stability case's test.
// All work storage lives in the objects, so after the first pass nothing
// allocates. 1e9 / items_per_second is ns per cell.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/Statistics.hpp"
#include "fluids/csat/TwoPhaseCSAT.hpp"
#include "fluids/flash/MultiphaseFlashSolver.hpp"
#include "fluids/flash/Spe5Fixture.hpp"
#include "fluids/flash/StabilityTest.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace {

using kova::test::kSpe5Gas;
using kova::test::kSpe5Oil;
using kova::test::kSpe5Temperature;
using tanglo::ADScalar;

// One fluid with its pressures: one phase at stablePressure, two phases at
// splitPressure (the oil of the fifth comparative solution project bubbles
// at 157.256 bar, the twelve-component oil near 175 bar).
struct BenchFluid {
  explicit BenchFluid(std::int64_t which)
      : fluid(which == 0 ? kova::test::spe5Fluid() : kova::test::twelveComponentFluid()),
        feed(which == 0 ? kova::test::kSpe5Feed : kova::test::kTwelveFeed),
        nc(static_cast<int>(feed.size())),
        stablePressure(which == 0 ? 200.0 : 250.0),
        splitPressure(which == 0 ? 140.0 : 150.0),
        feedAD(feed.begin(), feed.end()),
        stability(nc, fluid.fugacities, fluid.eos, [](double, double, std::span<const ADScalar>) { return 1; }),
        solver(nc, 2, {kSpe5Gas, kSpe5Oil, 2}),
        K(feed.size()),
        x(2 * feed.size()),
        nu(2) {
    solver.setFugacityModel(&fluid.fugacities);
  }

  // The stability test of a cell that was one phase (oil), from Wilson
  // K-values.
  std::int32_t testStability(double p, const kova::StabilitySettings& settings) {
    stability.wilsonKValues(p, kSpe5Temperature, K.data());
    std::int32_t status = 1;
    double referencePressure = 0.0, iterations = 0.0;
    stability.testStability(p, kSpe5Temperature, feedAD.data(), status, referencePressure, K.data(), iterations,
                            settings);
    return status;
  }
  // The split from the K-values in K (the stability test's for an unstable
  // feed): 0 on success.
  int split(double p, double ssTolerance, double newtonTolerance, bool computeK = false) {
    int ss = 0, newton = 0;
    return solver.flash(2, p, kSpe5Temperature, feed.data(), kOrder, K.data(), x.data(), nu.data(), ss, newton,
                        true, ssTolerance, newtonTolerance, computeK, 100);
  }

  static constexpr int kOrder[2] = {kSpe5Oil, kSpe5Gas};
  kova::test::EosFluid fluid;
  std::vector<double> feed;
  int nc;
  double stablePressure, splitPressure;
  std::vector<ADScalar> feedAD;
  kova::StabilityTest stability;
  kova::MultiphaseFlashSolver solver;
  std::vector<double> K, x, nu;
};

void label(benchmark::State& state, const BenchFluid& f) {
  state.SetLabel(std::to_string(f.nc) + " components");
  state.SetItemsProcessed(state.iterations());
}

void BM_Stability(benchmark::State& state) {
  BenchFluid f(state.range(0));
  if (f.testStability(f.stablePressure, {}) == 2) state.SkipWithError("the feed splits at the stable pressure");
  for (auto _ : state) benchmark::DoNotOptimize(f.testStability(f.stablePressure, {}));
  label(state, f);
}

void BM_StabilityAndSplit(benchmark::State& state) {
  BenchFluid f(state.range(0));
  const auto run = [&] {
    if (f.testStability(f.splitPressure, {}) != 2) return -1;
    return f.split(f.splitPressure, 1e-4, 1e-6);
  };
  if (run() != 0) state.SkipWithError("no split at the two-phase pressure");
  for (auto _ : state) benchmark::DoNotOptimize(run());
  label(state, f);
}

void BM_Resplit(benchmark::State& state) {
  BenchFluid f(state.range(0));
  const double p = f.splitPressure + 1.0;
  if (f.testStability(p, {}) != 2 || f.split(p, 1e-4, 1e-6, true) != 0) {
    state.SkipWithError("no split 1 bar above the two-phase pressure");
    return;
  }
  const std::vector<double> nearbyK = f.K;
  if (f.split(f.splitPressure, 1e-4, 1e-6) != 0) {
    state.SkipWithError("the re-split fails");
    return;
  }
  for (auto _ : state) {
    std::copy(nearbyK.begin(), nearbyK.end(), f.K.begin());
    benchmark::DoNotOptimize(f.split(f.splitPressure, 1e-4, 1e-6));
  }
  label(state, f);
}

// The Newton stages stop at their first convergence test.
void BM_StabilitySubstitution(benchmark::State& state) {
  BenchFluid f(state.range(0));
  kova::StabilitySettings settings;
  settings.eosTolerance = 1e-2;
  for (auto _ : state) benchmark::DoNotOptimize(f.testStability(f.stablePressure, settings));
  label(state, f);
}

void BM_SplitSubstitution(benchmark::State& state) {
  BenchFluid f(state.range(0));
  if (f.testStability(f.splitPressure, {}) != 2) state.SkipWithError("no split at the two-phase pressure");
  const std::vector<double> stabilityK = f.K;
  for (auto _ : state) {
    std::copy(stabilityK.begin(), stabilityK.end(), f.K.begin());
    benchmark::DoNotOptimize(f.split(f.splitPressure, 1e-4, 1e-2));
  }
  label(state, f);
}

void BM_Fugacities(benchmark::State& state) {
  BenchFluid f(state.range(0));
  f.fluid.eos.setConditions(f.splitPressure, kSpe5Temperature);
  std::vector<double> fugacities(f.feed.size());
  for (auto _ : state) {
    f.fluid.model.computeFugacities(f.feed, f.splitPressure, true, fugacities, {});
    benchmark::DoNotOptimize(fugacities.data());
    benchmark::ClobberMemory();
  }
  label(state, f);
}

void BM_TwoPhaseProperties(benchmark::State& state) {
  BenchFluid f(state.range(0));
  if (f.testStability(f.splitPressure, {}) != 2 || f.split(f.splitPressure, 1e-4, 1e-10) != 0) {
    state.SkipWithError("no split at the two-phase pressure");
    return;
  }
  kova::CellPropertyLayout layout;
  kova::setCellPropertyLayout(layout, f.nc, 2, 1, 0, 0, 0, 0, 0);
  std::vector<ADScalar> row(static_cast<std::size_t>(layout.propertyCount));
  const auto at = [&](std::int32_t i) -> ADScalar& { return row[static_cast<std::size_t>(i)]; };
  std::vector<ADScalar> fugacities(2 * f.feed.size());
  ADScalar viscosity[2];
  const std::size_t nc = f.feed.size();
  for (auto _ : state) {
    // The Newton update writes the cell's unknowns with their seeds.
    at(layout.PRES) = ADScalar(f.splitPressure, 0);
    at(layout.TEMP) = ADScalar(kSpe5Temperature, 1);
    for (int phase : {kSpe5Gas, kSpe5Oil})
      for (std::size_t i = 0; i < nc; ++i)
        at(layout.XCP + phase * f.nc + static_cast<std::int32_t>(i)) =
            ADScalar(f.x[i + nc * static_cast<std::size_t>(phase)], 2 + i + nc * static_cast<std::size_t>(phase));
    f.fluid.eos.setConditionsAD(at(layout.PRES), at(layout.TEMP));
    for (int phase : {kSpe5Gas, kSpe5Oil}) {
      const std::span<ADScalar> phaseFugacities(fugacities.data() + nc * static_cast<std::size_t>(phase), nc);
      f.fluid.model.computeDensitiesAD(row, layout, phase, phaseFugacities, {});
      f.fluid.model.computeViscosityAD(row, layout, phase, viscosity[phase], 0);
    }
    benchmark::DoNotOptimize(row.data());
    benchmark::DoNotOptimize(fugacities.data());
    benchmark::ClobberMemory();
  }
  label(state, f);
}

void BM_CsatLookup(benchmark::State& state) {
  BenchFluid f(state.range(0));
  kova::CsatSettings settings;
  settings.np = 2;
  settings.nc = f.nc;
  settings.nPressures = 41;
  settings.pMin = 50.0;
  settings.pMax = 450.0;
  settings.nTemperatures = 1;
  settings.tMin = settings.tMax = kSpe5Temperature;
  settings.tolDist = settings.tolCheck = 0.02;
  settings.flashTolMult = 10.0;
  settings.shiftP = 20.0;
  settings.nRefine = 10;
  settings.nSamples = 2;
  settings.octreePrecision = 0.1;
  kova::StatisticsCounters statistics;
  kova::TwoPhaseCSAT csat(settings, kova::CsatRunContext{statistics, 1e-4, 1e-8, kSpe5Gas, kSpe5Oil, -1, 0},
                          nullptr, &f.fluid.fugacities, &f.fluid.eos);
  const ADScalar p(f.stablePressure), T(kSpe5Temperature);
  std::int32_t status = -1;
  if (!csat.CSATInterpolation(p, T, f.feedAD, status) || status != kSpe5Oil || statistics.csatTieLines != 1) {
    state.SkipWithError(("the table does not answer the one-phase oil: status " + std::to_string(status) + ", tables " + std::to_string(statistics.csatTieLines)).c_str());
    return;
  }
  for (auto _ : state) {
    csat.CSATInterpolation(p, T, f.feedAD, status);
    benchmark::DoNotOptimize(status);
  }
  if (statistics.csatTieLines != 1) state.SkipWithError("a lookup built another table");
  label(state, f);
}

}  // namespace

BENCHMARK(BM_CsatLookup)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stability)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StabilityAndSplit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Resplit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StabilitySubstitution)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SplitSubstitution)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fugacities)->Arg(0)->Arg(1);
BENCHMARK(BM_TwoPhaseProperties)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
