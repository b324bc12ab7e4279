// Per-iteration cost of the block linear system's work around the solve, on
// 2-D grids with 3 primary and up to 2 local secondary unknowns per cell and
// a few wells: filling the block tree from the AD residual with the local
// eliminations (assemble), packing and the explicit eliminations (reduce),
// gather and the recoveries; one product with the reduced matrix; and, for
// comparison, the compressed rows the CSR system's assembly reads off the same
// residual.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "common/Logger.hpp"
#include "linear_solvers/BlockAdSystem.hpp"
#include "linear_solvers/BlockLinearSystem.hpp"
#include "linear_solvers/BlockSolverSettings.hpp"
#include "linear_solvers/SuperLUSolver.hpp"
#include "tanglo/Jacobian.hpp"

namespace {

using kova::test::BlockAdSystem;
using kova::test::WellSpec;

// Statuses run 0, 1, 2 from cell to cell, since 7 leaves remainder 1 on division by 3, and the c /
// 13 term shifts the cycle by one every 13 cells: cell 12 gives 84 % 3 = 0, cell 13 gives 92 % 3 =
// 2 instead of 1.
std::vector<int> statuses(int cells) {
  std::vector<int> s(static_cast<std::size_t>(cells));
  for (int c = 0; c < cells; ++c) s[static_cast<std::size_t>(c)] = (c * 7 + c / 13) % 3;
  return s;
}

// Cells are numbered along an n by n grid, so the first well runs down a diagonal: 0, 33 and 66
// for n = 32. From n = 4 up, the wells share no cell.
std::vector<WellSpec> wells(int n) {
  return {WellSpec{1, {0, n + 1, 2 * n + 2}}, WellSpec{2, {n * n / 2}}, WellSpec{1, {n * n - 1, n * n - 2}}};
}

// Members are destroyed in reverse order, so the handlers go first, then the system, and last s,
// whose level the structure points to.
struct Fixture {
  BlockAdSystem s;
  std::unique_ptr<kova::BlockLinearSystem> system;
  std::vector<std::unique_ptr<kova::MLSBHandler>> handlers;

  explicit Fixture(int n) : s(n, n, 3, 5, statuses(n * n), {}, wells(n)) {
    kova::Logger::instance().resetForTests();
    system = std::make_unique<kova::BlockLinearSystem>(4, s.cells, 3, 5, 1e-6, 100, 30,
                                                       kova::BlockSolverSettings{});
    kova::SystemStructure st;
    st.reservoirRows = s.cells * s.V;
    // Rows past the reservoir block are the facility's, all counted as primary.
    st.facilityRows = st.facilityPrimaryRows = s.rows - st.reservoirRows;
    st.cellGraphStarts = s.graphStarts;
    st.cellGraphEntries = s.graphEntries;
    st.level0 = &s.level;
    system->buildStructure(st);
    for (int w = 0; w < static_cast<int>(s.wells.size()); ++w)
      handlers.push_back(system->createHandler(s.standardWellLayout(w)));
    system->replaceIterativeSolver(std::make_unique<kova::SuperLUSolver>());
  }
};

void BM_BlockAssembleReduceRecover(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  kova::BlockLinearSystem& sys = *f.system;
  kova::BlockMatrixWrapper& m = *sys.blockMatrix();
  // An untimed assembly comes first, before nRows() sizes the vector.
  sys.assemble(1, f.s.residual, nullptr);
  kova::MV_Vector_double reduced(m.nRows());
  for (auto _ : state) {
    benchmark::DoNotOptimize(sys.assemble(1, f.s.residual, nullptr));
    benchmark::DoNotOptimize(m.reduce());
    // The reduced right-hand side is scattered back in place of a solution, so the solve stays out
    // of the timing. Recovery undoes the eliminations in reverse: explicit unknowns, then
    // secondary ones.
    m.gatherRhs(reduced.data());
    m.scatterSolution(reduced.data());
    m.recoverExplicit();
    m.recoverSecondary();
  }
  state.counters["cells"] = f.s.cells;
  state.counters["reducedRows"] = m.nRows();
  // Time divided by cells times iterations, in seconds: 2 ms per iteration on 10,000 cells gives
  // 2e-7.
  state.counters["perCell_ns"] =
      benchmark::Counter(static_cast<double>(f.s.cells), benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}

void BM_BlockProduct(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  kova::BlockMatrixWrapper& m = *f.system->blockMatrix();
  f.system->assemble(1, f.s.residual, nullptr);
  m.reduce();
  kova::MV_Vector_double x(m.nRows()), y(m.nRows());
  for (int i = 0; i < m.nRows(); ++i) x[i] = 1.0 + 1e-3 * i;
  for (auto _ : state) {
    // multiplyAdd accumulates into y, so y is cleared each time; the clearing is timed too.
    for (int i = 0; i < m.nRows(); ++i) y[i] = 0.0;
    m.multiplyAdd(x, y);
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["reducedRows"] = m.nRows();
}

void BM_CsrAssemble(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const BlockAdSystem s(n, n, 3, 5, statuses(n * n), {}, wells(n));
  std::vector<double> values, entries;
  std::vector<int> rowEnds, columns;
  for (auto _ : state) {
    tanglo::residualsToCSR(s.residual, values, rowEnds, columns, entries);
    benchmark::DoNotOptimize(entries.data());
  }
  // Read after the loop, because only the timed call fills rowEnds.
  state.counters["rows"] = static_cast<double>(rowEnds.size());
}

// The argument is the grid side, so the sizes are 1,024, 10,000 and 90,000 cells.
BENCHMARK(BM_BlockAssembleReduceRecover)->Arg(32)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockProduct)->Arg(32)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsrAssemble)->Arg(32)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it must stand outside the unnamed namespace.
BENCHMARK_MAIN();
