// Cost of AD stores of typical residual expressions against the same
// derivatives written by hand into dense per-cell arrays.
//
// Grid nx x ny x nz with `nu` unknowns per cell (variables numbered cell-major,
// so a cell holds nu/4 gradient blocks). mob[c] is a cell property whose
// gradient covers all of its cell's unknowns; p[c] is the cell's first
// unknown. Three residual shapes:
//   update:  r = mob[c] * p[c]                           (2 terms, two-way merge)
//   stencil: r = 0.1 mob[c] + sum_n T mob[n] (p[n]-p[c]) (19 terms, 7-point stencil)
//   sum100:  r = sum_{i<100} w_i mob[c+i]                (100 terms, dense path)
// Items processed = stores, so 1e9 / items_per_second is ns per store. The
// residuals r[c] are reused, so after the first pass no store allocates; the
// dense rows are kept observable so the baseline's writes are not dropped.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tanglo/ADScalar.hpp"
#include "tanglo/ADWorkspace.hpp"

using tanglo::ADExpression;
using tanglo::ADScalar;

namespace {

constexpr int nx = 20, ny = 20, nz = 10;
constexpr int cells = nx * ny * nz;

struct Model {
  int nu;
  std::vector<ADScalar> p, mob, r;
  std::vector<double> pv, mobv, dmob;  // plain copies for the hand-written baseline
  std::vector<double> out;             // dense output rows

  explicit Model(int unknowns) : nu(unknowns) {
    tanglo::setupWorkspace();
    p.reserve(cells);
    mob.reserve(cells);
    r.resize(cells);
    for (int c = 0; c < cells; ++c) {
      const std::uint64_t first = static_cast<std::uint64_t>(c) * nu;
      p.emplace_back(100.0 + 0.01 * c, first);
      ADScalar m(0.5 + 1e-4 * c);
      auto& g = m.gradient();
      g.resize_discard(static_cast<std::size_t>(nu / 4));
      for (int b = 0; b < nu / 4; ++b) {
        g[b].block = first / 4 + b;
        for (int s = 0; s < 4; ++s) g[b].slots[s] = 0.01 * (s + 1) + 1e-3 * b;
      }
      mob.push_back(m);
      pv.push_back(p.back().value());
      mobv.push_back(m.value());
      for (int u = 0; u < nu; ++u) dmob.push_back(m.derivative(first + u));
    }
    out.assign(static_cast<std::size_t>(cells) * 7 * nu, 0.0);
  }
};

constexpr double T = 2.5;

bool inner(int c) {
  const int i = c % nx, j = (c / nx) % ny, k = c / (nx * ny);
  return i > 0 && i < nx - 1 && j > 0 && j < ny - 1 && k > 0 && k < nz - 1;
}
const int kOffsets[6] = {-1, 1, -nx, nx, -nx * ny, nx * ny};

// ---- two-term update --------------------------------------------------------------
void BM_Update_AD(benchmark::State& state) {
  Model m(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (int c = 0; c < cells; ++c) m.r[c] = m.mob[c] * m.p[c];
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * cells);
}
void BM_Update_Dense(benchmark::State& state) {
  Model m(static_cast<int>(state.range(0)));
  const int nu = m.nu;
  for (auto _ : state) {
    for (int c = 0; c < cells; ++c) {
      double* row = &m.out[static_cast<std::size_t>(c) * 7 * nu];
      const double* dm = &m.dmob[static_cast<std::size_t>(c) * nu];
      const double pc = m.pv[c];
      for (int u = 0; u < nu; ++u) row[u] = pc * dm[u];
      row[0] += m.mobv[c];
      m.out[static_cast<std::size_t>(c) * 7 * nu + 6] = m.mobv[c] * pc;  // value
    }
    benchmark::DoNotOptimize(m.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * cells);
}

// ---- 7-point stencil flux sum ---------------------------------------------------------
void BM_Stencil_AD(benchmark::State& state) {
  Model m(static_cast<int>(state.range(0)));
  std::int64_t stores = 0;
  for (auto _ : state) {
    for (int c = 0; c < cells; ++c) {
      if (!inner(c)) continue;
      ADExpression e = m.mob[c] * 0.1;
      for (int o : kOffsets) {
        const int n = c + o;
        e = std::move(e) + (m.mob[n] * (m.p[n] - m.p[c])) * T;
      }
      m.r[c] = std::move(e);
      ++stores;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(stores);
}
void BM_Stencil_Dense(benchmark::State& state) {
  Model m(static_cast<int>(state.range(0)));
  const int nu = m.nu;
  std::int64_t stores = 0;
  for (auto _ : state) {
    for (int c = 0; c < cells; ++c) {
      if (!inner(c)) continue;
      // Row blocks: 0 for the cell itself, 1..6 for the neighbours.
      double* row = &m.out[static_cast<std::size_t>(c) * 7 * nu];
      const double* dmc = &m.dmob[static_cast<std::size_t>(c) * nu];
      for (int u = 0; u < nu; ++u) row[u] = 0.1 * dmc[u];
      for (int k = 1; k < 7; ++k)
        for (int u = 0; u < nu; ++u) row[k * nu + u] = 0.0;
      double value = 0.1 * m.mobv[c];
      for (int k = 0; k < 6; ++k) {
        const int n = c + kOffsets[k];
        const double dp = m.pv[n] - m.pv[c];
        const double* dmn = &m.dmob[static_cast<std::size_t>(n) * nu];
        double* rn = row + (k + 1) * nu;
        const double a = T * dp;
        for (int u = 0; u < nu; ++u) rn[u] += a * dmn[u];
        rn[0] += T * m.mobv[n];
        row[0] -= T * m.mobv[n];
        value += T * m.mobv[n] * dp;
      }
      benchmark::DoNotOptimize(value);
      ++stores;
    }
    benchmark::DoNotOptimize(m.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(stores);
}

// ---- 100-term sum -------------------------------------------------------------------
void BM_Sum100_AD(benchmark::State& state) {
  Model m(static_cast<int>(state.range(0)));
  std::int64_t stores = 0;
  for (auto _ : state) {
    for (int c = 0; c + 100 <= cells; c += 7) {
      ADExpression e = m.mob[c] * 1.0;
      for (int i = 1; i < 100; ++i) e = std::move(e) + m.mob[c + i] * (1.0 + 0.01 * i);
      m.r[c] = std::move(e);
      ++stores;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(stores);
}
void BM_Sum100_Dense(benchmark::State& state) {
  Model m(static_cast<int>(state.range(0)));
  const int nu = m.nu;
  std::vector<double> row(static_cast<std::size_t>(100) * nu);
  std::int64_t stores = 0;
  for (auto _ : state) {
    for (int c = 0; c + 100 <= cells; c += 7) {
      double value = 0.0;
      for (int i = 0; i < 100; ++i) {
        const double w = i == 0 ? 1.0 : 1.0 + 0.01 * i;
        const double* dm = &m.dmob[static_cast<std::size_t>(c + i) * nu];
        double* ri = &row[static_cast<std::size_t>(i) * nu];
        for (int u = 0; u < nu; ++u) ri[u] = w * dm[u];
        value += w * m.mobv[c + i];
      }
      benchmark::DoNotOptimize(value);
      benchmark::DoNotOptimize(row.data());
      ++stores;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(stores);
}

}  // namespace

#define KOVA_UNKNOWNS Arg(4)->Arg(16)->Arg(64)
BENCHMARK(BM_Update_AD)->KOVA_UNKNOWNS;
BENCHMARK(BM_Update_Dense)->KOVA_UNKNOWNS;
BENCHMARK(BM_Stencil_AD)->KOVA_UNKNOWNS;
BENCHMARK(BM_Stencil_Dense)->KOVA_UNKNOWNS;
BENCHMARK(BM_Sum100_AD)->KOVA_UNKNOWNS;
BENCHMARK(BM_Sum100_Dense)->KOVA_UNKNOWNS;

BENCHMARK_MAIN();
