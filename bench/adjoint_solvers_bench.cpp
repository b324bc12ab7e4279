// The adjoint solver library's transposed solves on the synthetic reservoir
// Jacobians of cpr_bench (three unknowns per cell, log-normal permeability),
// beside the forward GMRES_CPR0 solve of the same matrix.
//
//   adjoint_solvers_bench [cells ...] [--rhs R] [--tolerance T] [--iterations K] [--direct]
//
// For each size: the forward solve (CPR set-up + GMRES, one right-hand side,
// tolerance 1e-4 as the simulator's Newton iterations use, and the adjoint's
// tolerance), then each adjoint path on R right-hand sides with the adjoint
// settings' defaults (tolerance 1e-10, at most 30 iterations, which is also
// the GMRES basis size) unless given: the set-up (initialize:
// arrays and inner solver structure) and the solve (reduction, factorization,
// R solves, back-substitution), the time per right-hand side and its ratio to
// the forward solve, the Krylov iterations, the largest relative residual
// ‖b - Jᵀλ‖/‖b‖ over the right-hand sides, and the library registry's memory.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SyntheticReservoir.hpp"
#include "adjoint_solvers/Allocator.hpp"
#include "adjoint_solvers/Jacobian.hpp"
#include "adjoint_solvers/SchurComplementSolver.hpp"
#include "adjoint_solvers/SchurSolverParameters.hpp"
#include "adjoint_solvers/SolverStatistics.hpp"
#include "common/Statistics.hpp"
#include "linear_solvers/BlockMatrixWrapper.hpp"
#include "linear_solvers/BlockSolverSettings.hpp"
#include "linear_solvers/Fgmres.hpp"
#include "linear_solvers/LinearSystem.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "linear_solvers/TrueIMPESPre.hpp"
#include "platform/MpiSession.hpp"
#include "tanglo/ADLevelSet.hpp"
#include "tanglo/Jacobian.hpp"

namespace {

constexpr int P = bench::SyntheticReservoir::P;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Seconds of one forward GMRES_CPR0 solve (set-up and GMRES) of the matrix to
// the given relative tolerance (the fastest of three).
double forwardSolve(const bench::SyntheticReservoir& r, const std::vector<double>& rhs, double tolerance,
                    int& iterations) {
  const int n = r.n;
  kova::BlockSystemWorkspace workspace;
  kova::SubRRBlk reservoir(n, P, P, nullptr, nullptr, r.starts, r.entries, 0, 0, 0, nullptr, workspace);
  reservoir.updateSizes();
  r.assemble([&](int c) { return reservoir.diagonalBlock(c); }, [&](int e) { return reservoir.offDiagonalBlock(e); });
  kova::BlockMatrixWrapper top(1, true);
  top.setBlock(0, 0, &reservoir);
  top.setKindAtPosition(0, kova::RESERVOIR);
  top.updateSizes();
  const int unknowns = top.nRows();
  kova::MV_Vector_double b(unknowns), x(unknowns);
  for (int i = 0; i < unknowns; ++i) b[i] = rhs[static_cast<std::size_t>(i)];
  kova::Statistics& stats = kova::Statistics::instance();
  kova::BlockSolverSettings settings;
  kova::TrueIMPESPre cpr(n, P, reservoir.graphStarts(), reservoir.graphEntries(), settings, stats, 1, 0, false);
  kova::FgmresWorkspace ws;
  const int restart = 30;
  ws.resize(unknowns, restart);
  stats.newtonIteration = 1;
  cpr.setup(top, {7});  // first touch of every array, not counted
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    cpr.setup(top, {7});
    for (int i = 0; i < unknowns; ++i) x[i] = 0.0;
    iterations = 1000;
    double tol = tolerance;
    kova::fgmres(top, x, b, cpr, restart, iterations, tol, ws);
    best = std::min(best, seconds(t0, std::chrono::steady_clock::now()));
  }
  return best;
}

// The AD residual rows of the synthetic Jacobian: cell c's unknowns are AD
// variables 3c .. 3c+2, its rows 3c .. 3c+2.
void residualRows(const bench::SyntheticReservoir& r, tanglo::ADVector& rows) {
  const int n = r.n;
  std::vector<double> diagonal(static_cast<std::size_t>(n) * P * P), off(r.entries.size() * P * P);
  r.assemble([&](int c) { return diagonal.data() + static_cast<std::size_t>(c) * P * P; },
             [&](int e) { return off.data() + static_cast<std::size_t>(e) * P * P; });
  rows = tanglo::ADVector(static_cast<std::size_t>(n) * P, static_cast<std::size_t>(n) * P);
  std::vector<int> index;
  std::vector<double> value;
  for (int c = 0; c < n; ++c)
    for (int a = 0; a < P; ++a) {
      index.clear();
      value.clear();
      auto add = [&](int cell, const double* block) {
        for (int j = 0; j < P; ++j) {
          index.push_back(P * cell + j);
          value.push_back(block[a + j * P]);
        }
      };
      bool own = false;
      for (int e = r.starts[static_cast<std::size_t>(c)]; e < r.starts[static_cast<std::size_t>(c) + 1]; ++e) {
        const int m = r.entries[static_cast<std::size_t>(e)];
        if (!own && m > c) {
          add(c, diagonal.data() + static_cast<std::size_t>(c) * P * P);
          own = true;
        }
        add(m, off.data() + static_cast<std::size_t>(e) * P * P);
      }
      if (!own) add(c, diagonal.data() + static_cast<std::size_t>(c) * P * P);
      rows[static_cast<std::size_t>(c) * P + a] = 0.0;
      tanglo::pack(rows[static_cast<std::size_t>(c) * P + a].gradient(), index, value);
    }
}

void run(int requested, int rhsCount, double tolerance, int maxIterations, bool direct) {
  bench::SyntheticReservoir r(requested);
  const int n = r.n, unknowns = n * P;
  std::uniform_real_distribution<double> uniform(-0.5, 0.5);
  std::vector<double> b(static_cast<std::size_t>(unknowns) * rhsCount);
  for (double& v : b) v = uniform(r.random);
  std::printf("%9d cells (%dx%dx%d) %9d unknowns, %d right-hand sides, adjoint tolerance %.0e, %d iterations at "
              "most\n",
              n, r.nx, r.ny, r.nz, unknowns, rhsCount, tolerance, maxIterations);
  // The forward solve as the Newton iterations run it, and to the adjoint's
  // tolerance (the ratios below are against the latter).
  int forwardIterations = 0;
  const double newtonForward = forwardSolve(r, b, 1e-4, forwardIterations);
  std::printf("  %-36s %8.1f ms per right-hand side (%d GMRES iterations, tolerance 1e-4)\n",
              "forward GMRES_CPR0", 1e3 * newtonForward, forwardIterations);
  const double forward = forwardSolve(r, b, tolerance, forwardIterations);
  std::printf("  %-36s %8.1f ms per right-hand side (%d GMRES iterations, tolerance %.0e)\n",
              "forward GMRES_CPR0", 1e3 * forward, forwardIterations, tolerance);

  tanglo::ADLevelSet levels;
  levels.levels.emplace_back();
  tanglo::ADLevel& level = levels.levels.back();
  level.allocate(static_cast<std::uint64_t>(n), P);
  const int table[P] = {0, 1, 2};
  level.record.init(static_cast<std::uint64_t>(n), 1, P, table);
  for (int c = 0; c < n; ++c) {
    level.statuses[static_cast<std::size_t>(c)] = 0;
    level.firstVariable[static_cast<std::size_t>(c)] = static_cast<std::uint64_t>(P) * c;
  }
  tanglo::ADVector rows;
  residualRows(r, rows);
  const std::vector<std::int32_t> none;

  const char* words[] = {"SCHUR_PARDISO", "SCHUR_KRYLOV_GMRES@RIGHT+BILU0", "SCHUR_KRYLOV_FGMRES+CPR_AMG",
                         "SCHUR_KRYLOV_GMRES@RIGHT+CPR_AMG", "SCHUR_KRYLOV_BICGSTAB@RIGHT+CPR_AMG"};
  for (const char* word : words) {
    if (std::string(word) == "SCHUR_PARDISO" && n > 50000 && !direct) {
      std::printf("  %-36s (skipped above 50,000 cells: the factors of a 3-D grid grow too large; --direct runs it)\n",
                  word);
      continue;
    }
    kova::Allocator allocator;
    kova::SolverStatistics statistics;
    const kova::SolverContext context{allocator, statistics};
    kova::SchurSolverParameters parameters;
    parameters.tolerance = tolerance;
    parameters.maxiterations = maxIterations;
    kova::Jacobian jacobian(context, P, levels, n, r.starts, r.entries, none, none);
    jacobian.setMatrixMode(1);
    std::string option = word;
    kova::SchurComplementSolver schur(option, P, rows, parameters, jacobian, context);
    const auto t0 = std::chrono::steady_clock::now();
    schur.initialize(jacobian, rhsCount);
    const auto t1 = std::chrono::steady_clock::now();
    std::vector<double> x(b.size(), 0.0), rhs = b;
    const bool solved = schur.solve(x.data(), rhs.data());
    const auto t2 = std::chrono::steady_clock::now();
    // ‖b - Jᵀλ‖ / ‖b‖ per right-hand side (the blocks hold J: no secondary unknowns).
    double worst = 0.0;
    std::vector<double> residual(static_cast<std::size_t>(unknowns));
    for (int k = 0; k < rhsCount; ++k) {
      const double* bk = b.data() + static_cast<std::size_t>(k) * unknowns;
      jacobian.residual(residual.data(), bk, x.data() + static_cast<std::size_t>(k) * unknowns);
      double rr = 0.0, bb = 0.0;
      for (int i = 0; i < unknowns; ++i) {
        rr += residual[static_cast<std::size_t>(i)] * residual[static_cast<std::size_t>(i)];
        bb += bk[i] * bk[i];
      }
      worst = std::max(worst, std::sqrt(rr / bb));
    }
    const double perRhs = seconds(t0, t2) / rhsCount;
    std::printf("  %-36s %8.1f ms per right-hand side (%.2fx forward; set-up %.1f ms, solve %.1f ms), "
                "%s, iterations of the last %d, residual %.1e, registry %.1f MB, solver %.1f MB\n",
                word, 1e3 * perRhs, perRhs / forward, 1e3 * seconds(t0, t1), 1e3 * seconds(t1, t2),
                solved ? "solved" : "FAILED", schur.iterations, worst, allocator.bytes() / 1048576.0,
                schur.memory() / 1048576.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const platform::MpiSession mpi;
  platform::ensureMpi();  // start-up outside the timings
  std::vector<int> sizes;
  // The adjoint settings' defaults.
  int rhsCount = 10;
  double tolerance = 1e-10;
  int maxIterations = 30;
  bool direct = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rhs" && i + 1 < argc)
      rhsCount = std::atoi(argv[++i]);
    else if (a == "--direct")
      direct = true;
    else if (a == "--iterations" && i + 1 < argc)
      maxIterations = std::atoi(argv[++i]);
    else if (a == "--tolerance" && i + 1 < argc)
      tolerance = std::atof(argv[++i]);
    else
      sizes.push_back(std::atoi(a.c_str()));
  }
  if (sizes.empty()) sizes = {10000, 100000};
  for (int cells : sizes) run(cells, rhsCount, tolerance, maxIterations, direct);
  return 0;
}
