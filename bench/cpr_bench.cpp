// GMRES with the CPR preconditioner (AMG pressure stage, block ILU(0) second
// stage: the GMRES_CPR0 solver) on a synthetic heterogeneous 3-D reservoir
// Jacobian with three unknowns per cell (pressure and two saturations) and
// log-normal permeability spanning more than four orders of magnitude.
//
//   cpr_bench [cells ...] [--restart N] [--tolerance T] [--newton K] [--first-stage amg|nf]
//
// --first-stage nf runs the nested-factorization pressure stage (GMRES_CPRNF's
// first stage, on the box's vertical lines) in place of AMG, once per size,
// and prints its BiCGStab iterations beside the GMRES ones.
// For each size, one time step of K Newton iterations (the saturations and
// pressures move by shrinking updates, the Jacobian is written again in
// place) solved twice: with a new AMG hierarchy at every set-up and with the
// hierarchy kept (BlockSolverSettings::keepAmgHierarchy; the stage keeps it
// across Newton iterations and time steps alike, rebuilding when the outer
// iterations degrade).
// Each prints the GMRES iterations per Newton iteration, the hierarchies
// built and refreshed, the set-up and solve times with the AMG and ILU
// shares (AMG first solve = hierarchy build plus one cycle), the time per
// unknown and the peak resident memory of the process so far (run one size
// per process for a clean peak), then the same per Newton iteration (CPR
// set-up, GMRES solve) in ms. Then the hierarchy's own costs on the last
// pressure matrix, built as the CPR's stage builds it (the first level
// coarsened aggressively): a full set-up, a refresh and one V-cycle, in ms
// (each the fastest of several rounds), with BoomerAMG's cycle and with the
// own one (platform::VCycle) in double and in float, and the own cycle's
// time against BoomerAMG's; and the time of one block product
// y += A x.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/Statistics.hpp"
#include "input/GridData.hpp"
#include "linear_solvers/AMGPre.hpp"
#include "linear_solvers/BlockMatrixWrapper.hpp"
#include "linear_solvers/BlockSolverSettings.hpp"
#include "linear_solvers/Fgmres.hpp"
#include "linear_solvers/NFPre.hpp"
#include "linear_solvers/LinearSystem.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "linear_solvers/TrueIMPESPre.hpp"
#include "platform/AmgHierarchy.hpp"
#include "platform/MpiSession.hpp"
#include "SyntheticReservoir.hpp"

namespace {

using kova::MV_Vector_double;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Milliseconds per call of f in the fastest of rounds rounds of count calls
// each: on a shared machine other work slows some rounds, and the fastest
// comes closest to the cost of the call itself.
template <typename F>
double millisecondsPerCall(int rounds, int count, F&& f) {
  double best = 0.0;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < count; ++k) f();
    const double ms = 1e3 * seconds(t0, std::chrono::steady_clock::now()) / count;
    if (r == 0 || ms < best) best = ms;
  }
  return best;
}

// What the hierarchy costs on the CPR's pressure matrix: a full set-up
// (coarsening, interpolation, Galerkin products, coarsest factorization), a
// refresh (new finest-level values and smoother weights, coarse levels kept)
// and one V-cycle.
void hierarchyCosts(const kova::CompressedRowMatrix& M) {
  const int n = M.rows;
  const int* starts = M.rowStarts.data();
  const int* columns = M.columns.data();
  const double* values = M.values.data();
  double boomerCycle = 0.0;
  for (const int own : {0, 1, 2}) {
    platform::AmgHierarchy h;
    platform::AmgSettings settings;  // as the CPR's pressure stage builds it
    settings.aggressiveLevels = kova::AMGPre::kAggressiveLevels;
    settings.relaxation = kova::AMGPre::kRelaxation;
    settings.ownCycle = own;
    const double setup = millisecondsPerCall(9, 1, [&] {
      h.setup(n, starts, columns, values, M.indexBase, settings, false);
    });
    const double refresh = millisecondsPerCall(5, 20, [&] { h.refresh(n, starts, columns, values, M.indexBase); });
    std::vector<double> f(static_cast<std::size_t>(n), 1.0), u(static_cast<std::size_t>(n));
    platform::AmgSolveReport report;
    const double cycle = millisecondsPerCall(9, 20, [&] {
      h.solve(f.data(), u.data(), true, 1, 0.0, true, false, report);
    });
    const platform::AmgComplexities c = h.complexities();
    std::printf("  pressure matrix %d rows, %d levels (operator complexity %.2f): hierarchy set-up %.2f ms, "
                "refresh %.3f ms, V-cycle %.3f ms, %s (set-up = %.1f cycles)\n",
                n, c.levels, c.operatorComplexity, setup, refresh, cycle, own == 0 ? "BoomerAMG's" : own == 1 ? "own in double" : "own in float", setup / cycle);
    if (own == 0)
      boomerCycle = cycle;
    else
      std::printf("  own V-cycle: %.2fx BoomerAMG's time\n", cycle / boomerCycle);
  }
}

void run(int requested, int restart, double tolerance, int newtonIterations, bool nested) {
  bench::SyntheticReservoir r(requested);
  const int n = r.n;
  const std::vector<int>& starts = r.starts;
  const std::vector<int>& entries = r.entries;
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::mt19937& random = r.random;
  constexpr int P = bench::SyntheticReservoir::P;
  kova::BlockSystemWorkspace workspace;
  kova::SubRRBlk reservoir(n, P, P, nullptr, nullptr, starts, entries, 0, 0, 0, nullptr, workspace);
  reservoir.updateSizes();
  // The Jacobian at the current state, written in place.
  auto assemble = [&] {
    r.assemble([&](int c) { return reservoir.diagonalBlock(c); }, [&](int e) { return reservoir.offDiagonalBlock(e); });
  };
  kova::BlockMatrixWrapper top(1, true);
  top.setBlock(0, 0, &reservoir);
  top.setKindAtPosition(0, kova::RESERVOIR);
  top.updateSizes();
  const int unknowns = top.nRows();

  MV_Vector_double b(unknowns), x(unknowns);
  for (int i = 0; i < unknowns; ++i) b[i] = uniform(random) - 0.5;
  const std::vector<double> sw0 = r.sw, pressure0 = r.pressure;
  kova::Statistics& stats = kova::Statistics::instance();
  auto timer = [&](const char* name) {
    const kova::TimerTicks* t = stats.timers().find(name);
    return t != nullptr ? kova::timerSeconds(*t) : 0.0;
  };
  std::printf("%9d cells (%dx%dx%d) %9d unknowns, restart %d, tolerance %.0e\n", n, r.nx, r.ny, r.nz, unknowns,
              restart, tolerance);
  // The box of the nested-factorization stage: every cell active.
  kova::GridData grid;
  grid.nx = r.nx, grid.ny = r.ny, grid.nz = r.nz, grid.nb = n;
  grid.setIdentityCellMap();
  // One time step of newtonIterations Newton iterations on the same states,
  // with a new hierarchy at every set-up and with the hierarchy kept (AMG),
  // or once with the nested factorization.
  const std::vector<bool> passes = nested ? std::vector<bool>{true} : std::vector<bool>{false, true};
  for (const bool keep : passes) {
    r.sw = sw0;
    r.pressure = pressure0;
    kova::BlockSolverSettings settings;
    settings.keepAmgHierarchy = keep;
    settings.grid = &grid;
    kova::TrueIMPESPre cpr(n, P, reservoir.graphStarts(), reservoir.graphEntries(), settings, stats,
                           nested ? 3 : 1, 0, nested);
    kova::FgmresWorkspace ws;
    ws.resize(unknowns, restart);
    // A cold round first pays for the allocations (first touch of every
    // array); its time is not counted.
    assemble();
    stats.newtonIteration = 1;
    cpr.setup(top, {7});
    for (const auto& e : stats.timers().entries()) *e.counter = 0;
    double setupTotal = 0.0, solveTotal = 0.0;
    int iterationTotal = 0;
    for (int round = 1; round <= newtonIterations; ++round) {
      r.advance(round);
      assemble();
      stats.newtonIteration = round;
      const auto t0 = std::chrono::steady_clock::now();
      const int setup = cpr.setup(top, {round == 1 ? 7 : 0});
      const auto t1 = std::chrono::steady_clock::now();
      for (int i = 0; i < unknowns; ++i) x[i] = 0.0;
      int iterations = 1000;
      double tol = tolerance;
      const int status = kova::fgmres(top, x, b, cpr, restart, iterations, tol, ws);
      const auto t2 = std::chrono::steady_clock::now();
      kova::LinearSolveResult result;
      result.iterations = iterations;
      if (status != 0) result.status = kova::LinearSolveResult::Status::MaxIterations;
      cpr.outerSolveDone(result);
      setupTotal += seconds(t0, t1);
      solveTotal += seconds(t1, t2);
      iterationTotal += iterations;
      if (setup != 0 || status != 0)
        std::printf("  round %d: set-up %s, GMRES %s\n", round, setup == 0 ? "ok" : "FAILED",
                    status == 0 ? "converged" : "NOT converged");
      if (nested)
        std::printf("  nested factorization, Newton iteration %d: %3d GMRES iterations\n", round, iterations);
      else
        std::printf("  %s hierarchy, Newton iteration %d: %3d GMRES iterations\n", keep ? "kept" : "new ", round,
                    iterations);
    }
    if (nested) {
      const auto& nf = static_cast<const kova::NFPre&>(cpr.firstStage());
      std::printf("  nested factorization: %d GMRES iterations, %d BiCGStab iterations; CPR set-up %.1f ms, GMRES "
                  "%.1f ms (NF set-up %.1f ms, NF solves %.1f ms, BILU set-up %.1f ms, BILU solves %.1f ms), %.3f "
                  "us/unknown per Newton iteration | peak RSS %.0f MB\n",
                  iterationTotal, nf.totalIterations(), 1e3 * setupTotal, 1e3 * solveTotal, 1e3 * timer("  NF setup"),
                  1e3 * timer("  NF solve"), 1e3 * timer("  BILU prec. setup"), 1e3 * timer("  BILU prec. solve"),
                  1e6 * (setupTotal + solveTotal) / unknowns / newtonIterations, peakMegabytes());
      continue;
    }
    const auto& amg = static_cast<kova::AMGPre&>(cpr.firstStage());
    std::printf("  %s hierarchy: %d builds, %d refreshes; %d GMRES iterations; CPR set-up %.1f ms, GMRES %.1f ms "
                "(AMG set-up arrays/refresh %.1f ms, AMG first solve = build + cycle %.1f ms, AMG other cycles "
                "%.1f ms, BILU set-up %.1f ms, BILU solves %.1f ms), %.3f us/unknown per Newton iteration | peak "
                "RSS %.0f MB\n",
                keep ? "kept" : "new ", amg.hierarchyBuilds(), amg.hierarchyRefreshes(), iterationTotal,
                1e3 * setupTotal, 1e3 * solveTotal, 1e3 * timer("  AMG prec. setup"),
                1e3 * timer("  AMG first solve"), 1e3 * timer("  AMG other solve"), 1e3 * timer("  BILU prec. setup"),
                1e3 * timer("  BILU prec. solve"), 1e6 * (setupTotal + solveTotal) / unknowns / newtonIterations,
                peakMegabytes());
    std::printf("  %s hierarchy per Newton iteration: CPR set-up %.2f ms, GMRES solve %.2f ms (%.1f iterations)\n",
                keep ? "kept" : "new ", 1e3 * setupTotal / newtonIterations, 1e3 * solveTotal / newtonIterations,
                static_cast<double>(iterationTotal) / newtonIterations);
    if (keep) hierarchyCosts(cpr.pressureMatrix());
  }
  // The block product of GMRES on its own: y += A x over the whole matrix.
  {
    MV_Vector_double y(unknowns);
    for (int i = 0; i < unknowns; ++i) y[i] = 0.0;
    const int products = 200;
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < products; ++k) reservoir.multiplyAdd(b, y);
    const double each = seconds(t0, std::chrono::steady_clock::now()) / products;
    std::printf("  block product: %.3f ms each, %.2f ns per block (check %.3e)\n", 1e3 * each,
                1e9 * each / (n + reservoir.nConns()), y[unknowns / 2]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const platform::MpiSession mpi;
  platform::ensureMpi();  // start-up outside the timings
  std::vector<int> sizes;
  int restart = 30;
  double tolerance = 1e-4;
  int newtonIterations = 4;
  bool nested = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--restart" && i + 1 < argc)
      restart = std::atoi(argv[++i]);
    else if (a == "--newton" && i + 1 < argc)
      newtonIterations = std::atoi(argv[++i]);
    else if (a == "--tolerance" && i + 1 < argc)
      tolerance = std::atof(argv[++i]);
    else if (a == "--first-stage" && i + 1 < argc)
      nested = std::string(argv[++i]) == "nf";
    else
      sizes.push_back(std::atoi(a.c_str()));
  }
  if (sizes.empty()) sizes = {10000, 100000};
  for (int cells : sizes) run(cells, restart, tolerance, newtonIterations, nested);
  return 0;
}
