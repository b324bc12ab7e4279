// Factor and solve times of the two direct back-ends of the CSR linear system
// on nonsymmetric 2-D five-point and 3-D seven-point systems: the PARDISO
// entry points over UMFPACK (analysis kept while the pattern is unchanged, so
// a refactorization is setup + factorize on known structure) and SuperLU's
// dgssv (factorization and solve in one call; the column ordering is reused
// while the pattern stays inside the patterns already ordered).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/Logger.hpp"
#include "linear_solvers/CSRMatrix.hpp"
#include "linear_solvers/Pardiso4.hpp"
#include "linear_solvers/ParametersForLibrarySolvers.hpp"
#include "linear_solvers/SuperLUSolver.hpp"

namespace {

// Upwinded convection-diffusion on an nx × ny × nz grid (nz = 1: five-point),
// with unequal coefficients per direction so the matrix is nonsymmetric.
struct GridSystem {
  kova::CSRMatrix matrix;
  std::vector<double> rhs;
  std::vector<double> x;

  GridSystem(int nx, int ny, int nz) {
    const int n = nx * ny * nz;
    std::vector<std::int32_t> starts{0}, cols;
    std::vector<double> vals;
    auto id = [&](int i, int j, int k) { return i + nx * (j + ny * k); };
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          const int c = id(i, j, k);
          double diag = 1e-3;
          struct Nb { int col; double w; };
          std::vector<Nb> nb;
          if (k > 0) nb.push_back({id(i, j, k - 1), 0.3});
          if (j > 0) nb.push_back({id(i, j - 1, k), 1.1});
          if (i > 0) nb.push_back({id(i - 1, j, k), 2.0});
          if (i + 1 < nx) nb.push_back({id(i + 1, j, k), 1.5});
          if (j + 1 < ny) nb.push_back({id(i, j + 1, k), 0.9});
          if (k + 1 < nz) nb.push_back({id(i, j, k + 1), 0.2});
          for (const Nb& e : nb) diag += e.w;
          bool placed = false;
          for (const Nb& e : nb) {
            if (!placed && e.col > c) {
              cols.push_back(c);
              vals.push_back(diag);
              placed = true;
            }
            cols.push_back(e.col);
            vals.push_back(-e.w);
          }
          if (!placed) {
            cols.push_back(c);
            vals.push_back(diag);
          }
          starts.push_back(static_cast<std::int32_t>(cols.size()));
        }
    matrix.assign(n, n, std::move(starts), std::move(cols), std::move(vals));
    rhs.assign(static_cast<std::size_t>(n), 1.0);
    x.assign(static_cast<std::size_t>(n), 0.0);
  }
};

GridSystem makeSystem(const benchmark::State& state) {
  return GridSystem(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                    static_cast<int>(state.range(2)));
}

// setup + factorize with the analysis of the pattern kept from the first
// setup; the fourth argument is the ordering (iparm entry 2: 2 nested
// dissection, the default; 0 minimum degree).
void BM_PardisoFactor(benchmark::State& state) {
  kova::Logger::instance().setConsoleVerbosity(0);
  GridSystem s = makeSystem(state);
  kova::ParametersForLibrarySolvers p;
  p.iparm[1] = static_cast<std::int32_t>(state.range(3));
  kova::Pardiso4 solver(&p);
  solver.setup(s.matrix, 1);  // first analysis, outside the timed loop
  for (auto _ : state) {
    solver.setup(s.matrix, 1);
    solver.factorize();
  }
  if (solver.failed()) state.SkipWithError("factorization failed");
  state.counters["unknowns"] = s.matrix.rows;
  state.counters["nnz"] = s.matrix.nonZeros;
  state.counters["memKB"] = solver.memoryUsage();
}

void BM_PardisoSolve(benchmark::State& state) {
  kova::Logger::instance().setConsoleVerbosity(0);
  GridSystem s = makeSystem(state);
  kova::ParametersForLibrarySolvers p;
  kova::Pardiso4 solver(&p);
  solver.setup(s.matrix, 1);
  solver.factorize();
  for (auto _ : state) {
    solver.solve(s.x.data(), s.rhs.data());
    benchmark::DoNotOptimize(s.x.data());
  }
  if (solver.failed()) state.SkipWithError("solve failed");
  state.counters["unknowns"] = s.matrix.rows;
}

// A new analysis every time (a changed pattern): what the kept analysis saves.
void BM_PardisoAnalyseAndFactor(benchmark::State& state) {
  kova::Logger::instance().setConsoleVerbosity(0);
  GridSystem s = makeSystem(state);
  kova::ParametersForLibrarySolvers p;
  for (auto _ : state) {
    kova::Pardiso4 solver(&p);
    solver.setup(s.matrix, 1);
    solver.factorize();
    if (solver.failed()) state.SkipWithError("factorization failed");
  }
  state.counters["unknowns"] = s.matrix.rows;
}

// One cycle of the CSR system's calls: setup, factorize, solve.
void superLUCycle(kova::SuperLUSolver& solver, GridSystem& s) {
  solver.setup(s.matrix, 1);
  solver.factorize();
  solver.solve(s.x.data(), s.rhs.data());
  benchmark::DoNotOptimize(s.x.data());
}

// dgssv orders, factorizes and solves in one call; a new solver each time
// computes the column ordering as well.
void BM_SuperLUFirstSolve(benchmark::State& state) {
  kova::Logger::instance().setConsoleVerbosity(0);
  GridSystem s = makeSystem(state);
  for (auto _ : state) {
    kova::SuperLUSolver solver(nullptr);
    superLUCycle(solver, s);
    if (solver.failed()) state.SkipWithError("SuperLU failed");
  }
  state.counters["unknowns"] = s.matrix.rows;
}

// Refactorization and solve on a known pattern: the column ordering is reused.
void BM_SuperLURefactorAndSolve(benchmark::State& state) {
  kova::Logger::instance().setConsoleVerbosity(0);
  GridSystem s = makeSystem(state);
  kova::SuperLUSolver solver(nullptr);
  superLUCycle(solver, s);  // orders the pattern once
  for (auto _ : state) superLUCycle(solver, s);
  if (solver.failed()) state.SkipWithError("SuperLU failed");
  state.counters["unknowns"] = s.matrix.rows;
}

// Newton matrices of one pattern whose derivatives turn exactly zero here and
// there: the compressed rows differ at every iteration. Four variants of the
// grid system, each without a different eighth of its off-diagonal entries,
// are factorized in turn; the ordering computed for the first pattern (which
// holds the others) serves them all.
void BM_SuperLURefactorChangingZeros(benchmark::State& state) {
  kova::Logger::instance().setConsoleVerbosity(0);
  GridSystem s = makeSystem(state);
  std::vector<std::unique_ptr<GridSystem>> variants;
  for (int v = 0; v < 4; ++v) {
    auto g = std::make_unique<GridSystem>(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                          static_cast<int>(state.range(2)));
    std::vector<std::int32_t> starts{0}, cols;
    std::vector<double> vals;
    const kova::CSRMatrix& a = s.matrix;
    for (int r = 0; r < a.rows; ++r) {
      for (int q = a.rowStarts[r]; q < a.rowStarts[r + 1]; ++q) {
        const int c = a.columnIndices[q];
        if (c != r && (r + 3 * c + v) % 8 == 0) continue;  // this variant's zero derivatives
        cols.push_back(c);
        vals.push_back(a.values[q]);
      }
      starts.push_back(static_cast<std::int32_t>(cols.size()));
    }
    g->matrix.assign(a.rows, a.columns, std::move(starts), std::move(cols), std::move(vals));
    variants.push_back(std::move(g));
  }
  kova::SuperLUSolver solver(nullptr);
  superLUCycle(solver, s);  // orders the full pattern once
  std::size_t k = 0;
  for (auto _ : state) superLUCycle(solver, *variants[k++ % variants.size()]);
  if (solver.failed()) state.SkipWithError("SuperLU failed");
  state.counters["unknowns"] = s.matrix.rows;
}

#define GRIDS Args({100, 100, 1})->Args({300, 300, 1})->Args({22, 22, 22})->Args({46, 46, 46})
BENCHMARK(BM_PardisoFactor)
    ->Args({100, 100, 1, 2})->Args({300, 300, 1, 2})->Args({22, 22, 22, 2})->Args({46, 46, 46, 2})
    ->Args({100, 100, 1, 0})->Args({300, 300, 1, 0})->Args({22, 22, 22, 0})->Args({46, 46, 46, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PardisoSolve)->GRIDS->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PardisoAnalyseAndFactor)->GRIDS->Unit(benchmark::kMillisecond);
// The 3-D grid of 10^5 unknowns takes SuperLU minutes per factorization: once.
BENCHMARK(BM_SuperLUFirstSolve)->Args({100, 100, 1})->Args({300, 300, 1})->Args({22, 22, 22})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuperLURefactorAndSolve)->GRIDS->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuperLURefactorChangingZeros)
    ->Args({100, 100, 1})->Args({14, 14, 14})->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
