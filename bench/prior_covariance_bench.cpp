// Set-up cost of the dense history-matching priors: the PCA basis of 100 log
// samples and the SECOND_ORDER and CM_ENSEMBLE inverse prior covariances.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/Regularization.hpp"

namespace {

// Builds a deterministic sample matrix and times three prior set-ups on it or on a square grid.
// The set-ups work on instances shared by the whole process, so each timed pass resets its object
// before building, and that reset counts in the time. Every case is registered with one iteration,
// so the reported time is that of a single build.
constexpr std::int32_t kSamples = 100;

// Smooth, distinct log samples: no two columns equal, every row varies.
std::vector<double> samples(std::int32_t n, std::int32_t count) {
  // Column-major: sample j fills n consecutive values from j * n, so with n = 10000 component 2 of
  // sample 1 is X[10002].
  std::vector<double> X(static_cast<std::size_t>(n) * static_cast<std::size_t>(count));
  for (std::int32_t j = 0; j < count; ++j)
    for (std::int32_t i = 0; i < n; ++i)
      X[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * n] =
          std::sin(0.001 * (i + 1) * (j + 1)) + 0.01 * std::cos(0.37 * i * j + j);
  return X;
}

// One regularization entry of the given kind and sample count, all components.
void oneEntry(kova::Regularization& reg, std::int32_t kind, std::int32_t count) {
  // The lists below are parallel, index 0 of each describing the one entry, so they must keep
  // equal lengths.
  reg.reset();
  reg.regularizationKinds = {kind};
  reg.regularizationWeights = {1.0};
  reg.covariancePaths = {""};
  reg.covarianceSampleCounts = {count};
  reg.singularValueCounts = {-1};
  reg.varianceFractions = {1.0};
}

void BM_BuildPca(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<double> X = samples(n, kSamples);
  kova::ControlSpaceReduction& csr = kova::ControlSpaceReduction::instance();
  for (auto _ : state) {
    csr.reset();
    csr.buildPcaFromSamples(n, kSamples, X);
    benchmark::DoNotOptimize(csr.pcaBasis.data());
  }
  // Read after the loop, so it reports the component count left by the last build.
  state.counters["K"] = csr.pcaComponents;
}
BENCHMARK(BM_BuildPca)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SecondOrderSetUp(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  kova::Regularization& reg = kova::Regularization::instance();
  for (auto _ : state) {
    oneEntry(reg, kova::kSecondOrder, 1);
    // The argument is the grid side, not the component count: 100 gives 100 * 100 = 10000
    // components in one layer.
    reg.buildRegularizationMatrix(side * side, side, side, 1);
    benchmark::DoNotOptimize(reg.inversePriorCovariance.data());
  }
}
BENCHMARK(BM_SecondOrderSetUp)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EnsembleSetUp(benchmark::State& state) {
  const auto n = static_cast<std::int32_t>(state.range(0));
  const std::vector<double> X = samples(n, kSamples);
  kova::Regularization& reg = kova::Regularization::instance();
  for (auto _ : state) {
    oneEntry(reg, kova::kCmEnsemble, kSamples);
    // The ensemble term is added to the matrix, which must therefore be n by n and zero
    // beforehand. This fill is timed too: n = 10000 means 1e8 doubles, 800 MB.
    reg.inversePriorCovariance.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
    reg.addEnsembleTerm(0, n, kSamples, X);
    benchmark::DoNotOptimize(reg.inversePriorCovariance.data());
  }
}
BENCHMARK(BM_EnsembleSetUp)->Arg(2500)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
