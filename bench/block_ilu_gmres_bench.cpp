// Block GMRES preconditioned by the block ILU of the reservoir block on a
// synthetic heterogeneous 3-D three-phase system: log-normal permeability
// over more than four orders of magnitude (seeded, so every run sees the
// same field), 3 unknowns per cell (pressure and two saturations), upwinded
// fluxes on a seven-point stencil and a compressible accumulation term.
// Reports GMRES iterations, set-up and solve times, time per unknown, the
// Krylov storage of the restart length and the peak resident memory.
//
//   block_ilu_gmres_bench --benchmark_filter='BM_BlockIluGmres/.*'
// Arguments: cells per side (n × n × n), ILU level, restart length.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "linear_solvers/BlockCSRMatrix.hpp"
#include "linear_solvers/BlockJacobiPre.hpp"
#include "linear_solvers/Fgmres.hpp"
#include "linear_solvers/MatrixBlock.hpp"

namespace {

using kova::BlockCSRMatrix;

constexpr int kUnknowns = 3;
constexpr int kB2 = kUnknowns * kUnknowns;

// Deterministic standard normal numbers (64-bit LCG and Box-Muller).
struct Normal {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  double uniform() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
  }
  double operator()() { return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()); }
};

// The system on n³ cells: blocks in the compact layout of the per-cell block
// (neighbours below the diagonal, diagonal, neighbours above).
struct HeterogeneousSystem {
  int n, cells;
  BlockCSRMatrix A;
  std::vector<int> slots;
  std::vector<double> rhs;
  double permMin = 1e300, permMax = 0.0;

  explicit HeterogeneousSystem(int side) : n(side), cells(side * side * side) {
    Normal normal;
    std::vector<double> perm(static_cast<std::size_t>(cells));
    for (double& k : perm) {
      k = std::exp(2.0 * normal());  // σ = 2 in ln k: about six orders over 10⁴ cells
      permMin = std::min(permMin, k);
      permMax = std::max(permMax, k);
    }
    std::vector<double> pressure(static_cast<std::size_t>(cells)), s1(perm.size()), s2(perm.size());
    for (int c = 0; c < cells; ++c) {
      const int z = c / (n * n);
      pressure[static_cast<std::size_t>(c)] = 200.0 + 0.5 * z + 2.0 * normal();
      s1[static_cast<std::size_t>(c)] = 0.2 + 0.6 * normal.uniform();
      s2[static_cast<std::size_t>(c)] = (1.0 - s1[static_cast<std::size_t>(c)]) * 0.5 * normal.uniform();
    }
    std::vector<int> starts{0}, entries;
    auto id = [this](int i, int j, int k) { return i + n * (j + n * k); };
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          if (k > 0) entries.push_back(id(i, j, k - 1));
          if (j > 0) entries.push_back(id(i, j - 1, k));
          if (i > 0) entries.push_back(id(i - 1, j, k));
          if (i + 1 < n) entries.push_back(id(i + 1, j, k));
          if (j + 1 < n) entries.push_back(id(i, j + 1, k));
          if (k + 1 < n) entries.push_back(id(i, j, k + 1));
          starts.push_back(static_cast<int>(entries.size()));
        }
    kova::buildBlockStructure(A, slots, starts, entries, cells, kUnknowns);
    A.allocateBlocks();
    // Mobilities of the three phases and their saturation derivatives.
    auto mobility = [](double sa, double sb, double* lam, double* dlam1, double* dlam2) {
      const double so = std::max(1.0 - sa - sb, 0.0);
      lam[0] = sa * sa;
      lam[1] = sb * sb / 0.2;
      lam[2] = so * so / 5.0;
      dlam1[0] = 2.0 * sa, dlam1[1] = 0.0, dlam1[2] = -2.0 * so / 5.0;
      dlam2[0] = 0.0, dlam2[1] = 2.0 * sb / 0.2, dlam2[2] = -2.0 * so / 5.0;
    };
    const double poreVolumeOverDt = 1e-2;
    for (int c = 0; c < cells; ++c) {
      double* D = A.block(slots[static_cast<std::size_t>(c)]);
      const double sa = s1[static_cast<std::size_t>(c)], sb = s2[static_cast<std::size_t>(c)];
      // Accumulation: d(φ S_a ρ_a)/dp through the compressibilities, d/dS.
      const double comp[3] = {4e-5, 1e-3, 1e-4};
      const double sat[3] = {sa, sb, 1.0 - sa - sb};
      for (int a = 0; a < 3; ++a) D[a] = poreVolumeOverDt * comp[a] * sat[a];
      D[0 + 3] = poreVolumeOverDt, D[1 + 3] = 0.0, D[2 + 3] = -poreVolumeOverDt;
      D[0 + 6] = 0.0, D[1 + 6] = poreVolumeOverDt, D[2 + 6] = -poreVolumeOverDt;
    }
    for (int c = 0; c < cells; ++c) {
      const int cz = c / (n * n);
      for (int e = starts[static_cast<std::size_t>(c)]; e < starts[static_cast<std::size_t>(c) + 1]; ++e) {
        const int m = entries[static_cast<std::size_t>(e)];
        const bool vertical = (m / (n * n)) != cz;
        const double kc = perm[static_cast<std::size_t>(c)], km = perm[static_cast<std::size_t>(m)];
        const double T = (vertical ? 0.1 : 1.0) * 2.0 * kc * km / (kc + km);
        const double dp = pressure[static_cast<std::size_t>(c)] - pressure[static_cast<std::size_t>(m)];
        const int up = dp >= 0.0 ? c : m;
        double lam[3], dl1[3], dl2[3];
        mobility(s1[static_cast<std::size_t>(up)], s2[static_cast<std::size_t>(up)], lam, dl1, dl2);
        double* D = A.block(slots[static_cast<std::size_t>(c)]);
        double* O = A.block(slots[static_cast<std::size_t>(cells + e)]);
        double* U = up == c ? D : O;
        for (int a = 0; a < 3; ++a) {  // flux of phase a out of c: T λ_a (p_c − p_m)
          D[a] += T * lam[a];
          O[a] -= T * lam[a];
          U[a + 3] += T * dl1[a] * dp;
          U[a + 6] += T * dl2[a] * dp;
        }
      }
    }
    rhs.resize(static_cast<std::size_t>(cells) * kUnknowns);
    for (double& r : rhs) r = normal();
  }
};

// y += A x on the block storage (all blocks 3 × 3).
class BlockOperator : public kova::MatrixBlock {
 public:
  explicit BlockOperator(const BlockCSRMatrix& A)
      : MatrixBlock(A.rows() * kUnknowns, A.rows() * kUnknowns, kova::SUBRRJ), m_A(A) {}
  void multiplyAdd(const kova::MV_Vector_double& x, kova::MV_Vector_double& y) override {
    for (int i = 0; i < m_A.rows(); ++i) {
      double* yi = y.data() + i * kUnknowns;
      for (int p = m_A.rowStarts()[static_cast<std::size_t>(i)]; p < m_A.rowStarts()[static_cast<std::size_t>(i) + 1];
           ++p) {
        const double* b = m_A.blocks()[static_cast<std::size_t>(p)];
        const double* xj = x.data() + m_A.columns()[static_cast<std::size_t>(p)] * kUnknowns;
        for (int c = 0; c < kUnknowns; ++c)
          for (int r = 0; r < kUnknowns; ++r) yi[r] += b[r + c * kUnknowns] * xj[c];
      }
    }
  }

 private:
  const BlockCSRMatrix& m_A;
};

void copyValues(const BlockCSRMatrix& from, BlockCSRMatrix& to) {
  for (int p = 0; p < from.count(); ++p)
    for (int e = 0; e < kB2; ++e) to.blocks()[static_cast<std::size_t>(p)][e] = from.blocks()[static_cast<std::size_t>(p)][e];
}

void BM_BlockIluGmres(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const int level = static_cast<int>(state.range(1));
  const int restart = static_cast<int>(state.range(2));
  HeterogeneousSystem sys(side);
  const int unknowns = sys.cells * kUnknowns;
  // The factorization works on a copy (level 0 overwrites its input).
  BlockCSRMatrix work;
  std::vector<int> slots;
  std::vector<int> gs{0}, ge;
  for (int i = 0; i < sys.cells; ++i) {
    for (int p = sys.A.rowStarts()[static_cast<std::size_t>(i)]; p < sys.A.rowStarts()[static_cast<std::size_t>(i) + 1]; ++p)
      if (sys.A.columns()[static_cast<std::size_t>(p)] != i) ge.push_back(sys.A.columns()[static_cast<std::size_t>(p)]);
    gs.push_back(static_cast<int>(ge.size()));
  }
  kova::buildBlockStructure(work, slots, gs, ge, sys.cells, kUnknowns);
  work.allocateBlocks();
  BlockOperator op(sys.A);
  kova::BlockJacobiPre pre(level, "");
  kova::FgmresWorkspace ws;
  kova::MV_Vector_double b(sys.rhs.data(), unknowns), x(unknowns);
  double setupSeconds = 0.0, solveSeconds = 0.0, residual = 0.0;
  int iterations = 0, converged = 0, runs = 0;
  for (auto _ : state) {
    copyValues(sys.A, work);
    const auto t0 = std::chrono::steady_clock::now();
    if (pre.setupFromBlocks(work, runs == 0) != 0) state.SkipWithError("block ILU breakdown");
    const auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < unknowns; ++i) x[i] = 0.0;
    int it = 2000;
    double tol = 1e-4;
    converged += kova::fgmres(op, x, b, pre, restart, it, tol, ws) == 0;
    const auto t2 = std::chrono::steady_clock::now();
    setupSeconds += std::chrono::duration<double>(t1 - t0).count();
    solveSeconds += std::chrono::duration<double>(t2 - t1).count();
    iterations = it;
    residual = tol;
    ++runs;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["cells"] = sys.cells;
  state.counters["perm_orders"] = std::log10(sys.permMax / sys.permMin);
  state.counters["iterations"] = iterations;
  state.counters["converged"] = converged == runs ? 1 : 0;
  state.counters["rel_residual"] = residual;
  state.counters["setup_s"] = setupSeconds / runs;
  state.counters["solve_s"] = solveSeconds / runs;
  state.counters["us_per_unknown"] = 1e6 * (setupSeconds + solveSeconds) / runs / unknowns;
  state.counters["krylov_MB"] = 2.0 * (restart + 1) * unknowns * 8.0 / 1048576.0;
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_BlockIluGmres)
    ->ArgNames({"side", "level", "restart"})
    ->Args({22, 0, 30})
    ->Args({22, 0, 100})
    ->Args({22, 1, 30})
    ->Args({46, 0, 30})
    ->Args({46, 0, 100})
    ->Args({46, 1, 30})
    ->Args({100, 0, 30})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
