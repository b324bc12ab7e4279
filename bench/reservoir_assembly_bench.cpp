// Assembly of the reservoir rows (cell terms and fluxes) of a 10 x 10 x 3
// grid, pressures and saturations varying from cell to cell, as the Newton
// solver runs it once per iteration: the black-oil fluid under the natural
// variable formulation, and water with dead oil under a small test
// formulation. Reported: time per cell and per connection of one assembly;
// for the natural black-oil block also the time per cell of one evaluation of
// the cell properties. (That a warm assembly allocates nothing is checked by
// the reservoir tests with a counting allocator.) The linearize cases time
// what one Newton iteration assembles with a block linear system: the cell
// terms, the fluxes with their derivative sums left beside the rows, and the
// fill of the reservoir's block matrix, which reads the rows and adds the
// sums (ms per iteration, ns per cell and per connection).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "linear_solvers/MatrixBlock.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "reservoir/ReservoirFixture.hpp"
#include "tanglo/ADWorkspace.hpp"

namespace {

// Times one assembly (cell terms, then fluxes; only the fluxes when
// fluxesOnly) of the fixture's block.
template <class Fixture>
void timeAssembly(benchmark::State& state, Fixture& f, bool fluxesOnly = false) {
  kova::ReservoirBlock& block = *f.block;
  const auto n = static_cast<std::size_t>(block.numItems());
  const std::size_t rows = n * static_cast<std::size_t>(f.layout().updateStride);
  std::vector<tanglo::ADScalar> residual(rows);
  std::vector<double> accumulation(rows, 0.0);
  const auto assemble = [&] {
    for (tanglo::ADScalar& r : residual) r = 0.0;
    block.assembleCellTerms(residual, accumulation);
    block.assembleFluxes(residual, accumulation, 1.5);
  };
  assemble();  // warm: gradient buffers reach their sizes
  for (auto _ : state) {
    if (fluxesOnly) {
      // The rows start again from the cell terms, untimed.
      state.PauseTiming();
      for (tanglo::ADScalar& r : residual) r = 0.0;
      block.assembleCellTerms(residual, accumulation);
      state.ResumeTiming();
      block.assembleFluxes(residual, accumulation, 1.5);
    } else {
      assemble();
    }
    benchmark::DoNotOptimize(residual.data());
  }
  const auto per = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
  state.counters["s_per_cell"] = benchmark::Counter(static_cast<double>(n), per);
  state.counters["s_per_connection"] = benchmark::Counter(static_cast<double>(block.numExtraItems()), per);
}

// Times one linearization of the fixture's block as a Newton iteration with
// a block linear system runs it: cell terms, fluxes with deferred sums, then
// the block matrix fill of the reservoir rows (SubRRBlk::assemble).
template <class Fixture>
void timeLinearize(benchmark::State& state, Fixture& f) {
  kova::ReservoirBlock& block = *f.block;
  const auto n = static_cast<std::size_t>(block.numItems());
  const auto stride = static_cast<std::size_t>(block.valuesPerItem());
  const std::size_t rows = n * stride;
  tanglo::ADVector residual(rows, tanglo::ADScalar(0.0), rows);
  std::vector<double> accumulation(rows, 0.0);
  // The cells' neighbours, ascending: the item graph of the block matrix.
  std::vector<std::vector<int>> neighbours(n);
  for (const kova::InputConnection& c : block.connections()) {
    if (c.cells.size() < 2 || c.cells[0] == c.cells[1]) continue;
    neighbours[static_cast<std::size_t>(c.cells[0])].push_back(c.cells[1]);
    neighbours[static_cast<std::size_t>(c.cells[1])].push_back(c.cells[0]);
  }
  std::vector<int> starts{0}, entries;
  for (std::vector<int>& list : neighbours) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    entries.insert(entries.end(), list.begin(), list.end());
    starts.push_back(static_cast<int>(entries.size()));
  }
  const int cells = block.numItems(), primary = block.unknownsPerItem(), variables = block.valuesPerItem();
  std::vector<double> solution(rows, 0.0), primaryWork(n * static_cast<std::size_t>(primary), 0.0);
  kova::BlockSystemWorkspace ws;
  ws.solution = &solution;
  ws.primaryWork = &primaryWork;
  ws.schur.resize(variables, primary);
  ws.fill.residual = &residual;
  ws.fill.residualRows = 0;
  ws.fill.solutionBase = 0;
  ws.fill.derivativeCursors.assign(rows, 0);
  kova::SubRRBlk matrix(cells, primary, variables, nullptr, nullptr, starts, entries, 0, 0, 0, &f.unknowns.levels[0],
                        ws);
  matrix.updateSizes();
  const std::span<tanglo::ADScalar> view(residual.data(), residual.size());
  bool attached = true;
  const auto linearize = [&] {
    for (tanglo::ADScalar& r : view) r = 0.0;
    block.assembleCellTerms(view, accumulation);
    block.deferFluxSums(true);
    block.assembleFluxes(view, accumulation, 1.5);
    block.deferFluxSums(false);
    attached = matrix.attachRowSums(block.pendingFluxSums()) && attached;
    matrix.assemble(residual);
  };
  linearize();  // warm: gradient buffers reach their sizes
  for (auto _ : state) {
    linearize();
    benchmark::DoNotOptimize(residual.data());
  }
  if (!attached) state.SkipWithError("the block matrix refused the flux sums");
  const auto per = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
  state.counters["s_per_cell"] = benchmark::Counter(static_cast<double>(n), per);
  state.counters["s_per_connection"] = benchmark::Counter(static_cast<double>(block.numExtraItems()), per);
}

// Times one evaluation of the cell properties of the fixture's block.
template <class Fixture>
void timeProperties(benchmark::State& state, Fixture& f) {
  kova::ReservoirBlock& block = *f.block;
  block.computeAllCellProperties();  // warm: gradient buffers reach their sizes
  for (auto _ : state) block.computeAllCellProperties();
  const auto per = benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert;
  state.counters["s_per_cell"] = benchmark::Counter(static_cast<double>(block.numItems()), per);
}

// Water saturations and pressures of n cells of a water-oil box, varying
// from cell to cell.
struct WaterOilState {
  std::vector<double> swat, pressure;
};
WaterOilState waterOilState(std::size_t n) {
  WaterOilState s{std::vector<double>(n), std::vector<double>(n)};
  for (std::size_t c = 0; c < n; ++c) {
    s.swat[c] = 0.25 + 0.05 * static_cast<double>(c % 11);
    s.pressure[c] = 180.0 + 0.7 * static_cast<double>((c * 7) % 53);
  }
  return s;
}

// Water and dead oil under the two-component test formulation.
void reservoirAssembly(benchmark::State& state) {
  tanglo::setupWorkspace();
  const kova::test::TinyGrid grid = kova::test::box(10, 10, 3);
  const WaterOilState s = waterOilState(static_cast<std::size_t>(grid.nb()));
  kova::test::ReservoirFixture f(grid, s.swat, s.pressure);
  f.build();
  timeAssembly(state, f);
}
BENCHMARK(reservoirAssembly)->Unit(benchmark::kMicrosecond);

// The natural black-oil box of the benchmark's arguments (cells in x, y, z).
std::unique_ptr<kova::test::NaturalBlackOilFixture> blackOilBox(const benchmark::State& state) {
  return kova::test::naturalBlackOilBox(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                        static_cast<int>(state.range(2)));
}

// Live oil, dry gas and water under the natural variable formulation; two
// thirds of the cells three-phase, the others oil-water. On 10 x 10 x 3
// cells everything stays in cache; 30 x 30 x 10 cells is the size of the
// 9,000-cell bench deck, where the memory the cells' values take counts.
void blackOilNaturalAssembly(benchmark::State& state) {
  tanglo::setupWorkspace();
  const std::unique_ptr<kova::test::NaturalBlackOilFixture> f = blackOilBox(state);
  timeAssembly(state, *f);
}
BENCHMARK(blackOilNaturalAssembly)->Args({10, 10, 3})->Args({30, 30, 10})->Unit(benchmark::kMicrosecond);

// The same with every connection flux in the AD form (the dense two-cell
// pass off): the reference the dense pass is measured against.
void blackOilNaturalAssemblyADFluxes(benchmark::State& state) {
  tanglo::setupWorkspace();
  const std::unique_ptr<kova::test::NaturalBlackOilFixture> f = blackOilBox(state);
  f->block->setDenseFluxes(false);
  timeAssembly(state, *f);
}
BENCHMARK(blackOilNaturalAssemblyADFluxes)->Args({10, 10, 3})->Args({30, 30, 10})->Unit(benchmark::kMicrosecond);

// The flux pass alone.
void blackOilNaturalFluxes(benchmark::State& state) {
  tanglo::setupWorkspace();
  const std::unique_ptr<kova::test::NaturalBlackOilFixture> f = blackOilBox(state);
  timeAssembly(state, *f, true);
}
BENCHMARK(blackOilNaturalFluxes)->Args({10, 10, 3})->Args({30, 30, 10})->Unit(benchmark::kMicrosecond);

// One Newton iteration's linearization of the same block, block matrix fill
// included (the sums of the dense flux pass go to the block matrix).
void blackOilNaturalLinearize(benchmark::State& state) {
  tanglo::setupWorkspace();
  const std::unique_ptr<kova::test::NaturalBlackOilFixture> f = blackOilBox(state);
  timeLinearize(state, *f);
}
BENCHMARK(blackOilNaturalLinearize)->Args({10, 10, 3})->Args({30, 30, 10})->Unit(benchmark::kMillisecond);

// The cell properties of the same block (PVT, closure, overall composition,
// relative permeabilities and mobilities), as the Newton solver evaluates
// them once per iteration before the assembly.
void blackOilNaturalProperties(benchmark::State& state) {
  tanglo::setupWorkspace();
  const std::unique_ptr<kova::test::NaturalBlackOilFixture> f = blackOilBox(state);
  timeProperties(state, *f);
}
BENCHMARK(blackOilNaturalProperties)->Args({10, 10, 3})->Args({30, 30, 10})->Unit(benchmark::kMicrosecond);

// Water and dead oil under the natural variable formulation (the two-phase
// waterflood case): the cell properties of a 30 x 30 x 20 box.
struct NaturalDeadOilFixture : kova::test::BasicReservoirFixture<kova::NaturalVariableFormulation> {
  NaturalDeadOilFixture(kova::test::TinyGrid grid, std::vector<double> swat, std::vector<double> pressure)
      : BasicReservoirFixture(2, std::move(grid), std::move(swat), std::move(pressure)) {
    simulation.solverControl.model.fluidType = kova::FluidType::DeadOil;
    kova::gasPhaseIndex = fluidData.gas;
    kova::oilPhaseIndex = fluidData.oil;
    kova::waterPhaseIndex = fluidData.water;
    simulation.phases = kova::currentPhaseIndices();
  }
  ~NaturalDeadOilFixture() { kova::resetPhaseIndices(); }
  NaturalDeadOilFixture(const NaturalDeadOilFixture&) = delete;
  NaturalDeadOilFixture& operator=(const NaturalDeadOilFixture&) = delete;
};

// Runs time(state, fixture) on the dead-oil 30 x 30 x 20 box.
template <class Time>
void onDeadOilBox(benchmark::State& state, Time time) {
  tanglo::setupWorkspace();
  const kova::test::TinyGrid grid = kova::test::box(30, 30, 20);
  const WaterOilState s = waterOilState(static_cast<std::size_t>(grid.nb()));
  NaturalDeadOilFixture f(grid, s.swat, s.pressure);
  f.build();
  time(state, f);
}

void deadOilNaturalProperties(benchmark::State& state) {
  onDeadOilBox(state, [](benchmark::State& st, NaturalDeadOilFixture& f) { timeProperties(st, f); });
}
BENCHMARK(deadOilNaturalProperties)->Unit(benchmark::kMicrosecond);

// One Newton iteration's linearization of the same 30 x 30 x 20 box (the
// two-phase waterflood's case), block matrix fill included.
void deadOilNaturalLinearize(benchmark::State& state) {
  onDeadOilBox(state, [](benchmark::State& st, NaturalDeadOilFixture& f) { timeLinearize(st, f); });
}
BENCHMARK(deadOilNaturalLinearize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
