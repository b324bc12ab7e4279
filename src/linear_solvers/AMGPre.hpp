#pragma once
// Multigrid preconditioners over the AMG1R5 entry point (platform/Multigrid):
// AMGPre, the pressure stage of CPR, and GeoAMGPre, the stage of the
// geomechanics block. Each application runs the library's cycles on the
// scalar matrix of the last set-up.
//
// The library wants positive diagonals stored first in each row: rows whose
// diagonal is not positive are negated in the matrix and in every right-hand
// side (the solution keeps its sign); row 0 and F[0] are doubled as well
// (again the solution is unchanged).
//
// The library's arrays are sized from the matrix of each set-up and grow when
// a later matrix is larger (a pressure system with wells as rows has more rows
// and entries than cells and connections). The hierarchy itself is kept by
// the back-end, so the arrays carry no extra room for coarse levels.
#include <vector>

#include "common/Timer.hpp"
#include "linear_solvers/LinearSolver.hpp"

namespace kova {

class Statistics;

// Set-up and solve timers of one kind of stage. They live as long as the
// process: the timer registry keeps their addresses after a stage is gone.
struct MultigridTimers {
  TimerTicks setup = 0;
  TimerTicks firstSolve = 0;
  TimerTicks otherSolve = 0;
};

// One-based copies of a scalar matrix for the multigrid libraries, with the
// negated rows recorded.
struct MultigridArrays {
  std::vector<double> values;
  std::vector<int> rowStarts;  // one-based
  std::vector<int> columns;    // one-based
  std::vector<int> negatedRows;
  int n = 0;
  int nnz = 0;

  // Capacity for n rows and nnz entries; true when the arrays moved.
  bool reserve(int rows, int nonZeros);
  // Copies M (zero- or one-based) as one-based arrays.
  void copy(const CompressedRowMatrix& M);
  // Negates every row whose first stored entry is negative (or also zero with
  // zeroToo) and records it.
  void negateRows(bool zeroToo);
  // Rebuilds each row with its diagonal first (also when the diagonal was not
  // stored, then 0) and drops the other entries of magnitude ≤ dropBelow.
  void copyDiagonalFirst(const CompressedRowMatrix& M, double dropBelow);
};

// Classifies a one-based matrix with its diagonal first as the MATRIX code of
// AMG1R5: tens digit 1 symmetric (‖A − Aᵀ‖ / ‖A‖ < 1e-12 over the measure
// below) or 2 not; units digit 1 every row sums to zero (|Σⱼ aᵢⱼ| ≤ 1e-12 aᵢᵢ)
// or 2 not. The measure adds aᵢᵢ² to the total; a pair aᵢⱼ, aⱼᵢ adds
// (aᵢⱼ − aⱼᵢ)² to the difference and (aᵢⱼ + aⱼᵢ)² to the total; an entry
// without a transposed partner adds aᵢⱼ² to both.
int multigridMatrixCode(int n, const int* rowStarts, const int* columns, const double* values);

// The result of one multigrid application from the library's error code: 0
// Converged; 6 (the result is not finite) NotFinite; 8 (the tolerance not
// reached) MaxIterations; 5 (the back-end failed)
// Breakdown; the input errors (sizes, structure, switch, cycle control,
// unsupported layout) SetupFailed.
LinearSolveResult multigridResult(int error);

// When the pressure stage keeps its hierarchy (keepHierarchy), a set-up
// builds a new one only when it has to; otherwise the kept hierarchy takes
// the new matrix for its finest level (values and smoother weights) and keeps
// its coarse levels (AMG1R5_REFRESH), and the solves cycle on it at once
// (ISWTCH 3). The hierarchy carries over from one time step to the next: a
// build costs about twenty cycles on a reservoir pressure system, more than
// the extra outer iterations a refreshed hierarchy takes while the rule below
// keeps them in check. A new hierarchy (ISWTCH 4, built by the next solve) is
// due
//   - at the first set-up, after a library error, and when the matrix's
//     pattern differs from the kept hierarchy's (wells opened or closed);
//   - at the first set-up after a time step was cut (the run statistics'
//     count of wasted steps changed): the retried step starts afresh;
//   - when the outer solve failed (a result that is not Converged);
//   - until an outer solver reports on the first solve after a build (a stage
//     used on its own builds at every set-up, as without keeping);
//   - when the caller asks for one (rebuildHierarchy: a structure change).
// The outer solve after a build sets the yardstick: its iterations. On a
// refreshed hierarchy, the application past max(kMinDegradedIterations,
// kDegradationFactor × yardstick) in one outer solve builds a new hierarchy
// for the current matrix at once, and the remaining applications use it (the
// outer GMRES is flexible). The limit is tight (a quarter over the
// yardstick): on an 18,000-cell waterflood the hierarchy kept across steps
// then takes 9 % more outer iterations than one built at every step, and
// with twice the yardstick it took twice as many.
class AMGPre : public LinearSolver {
 public:
  // Outer iterations that never count as degraded, and the growth over the
  // yardstick that does.
  static constexpr int kMinDegradedIterations = 5;
  static constexpr double kDegradationFactor = 1.25;
  // Levels of the hierarchy coarsened aggressively (on 3-D pressure
  // systems): on an 18,000-cell waterflood's pressure system the first level
  // so coarsened took 40 % off the build and the cycle for 12-16 % more
  // outer iterations (operator complexity 2.8 to 1.6).
  static constexpr int kAggressiveLevels = 1;
  // Smoothing: hybrid Gauss-Seidel forward on both legs of the cycle
  // (BoomerAMG type 3) in place of the l1 forward/backward pair. On the
  // 18,000-cell waterflood a cycle costs 16 % less (0.67 against 0.80 ms)
  // and the outer iterations fall 5 % (2397 to 2278); on the 9,000-cell
  // three-phase deck 2 % (1411 to 1380).
  static constexpr int kRelaxation = 3;
  // Cycles on a built hierarchy: the own V-cycle (platform::VCycle,
  // AMG1R5_OWN_CYCLE kind 3), in double on pressure systems that fit in
  // cache and in float on larger ones (platform::kSingleCycleEntries).
  static constexpr int kOwnCycle = 3;

  // statistics: the timer registry and the count of wasted (cut) steps.
  // Sets option 4 = 1, TOLERANCE = 0, MAX_ITERATIONS = 1, option 10101 =
  // false, registers the timers and sizes the arrays for n rows and nnz
  // entries.
  AMGPre(int n, int nnz, Statistics& statistics, bool keepHierarchy = true);
  ~AMGPre() override;

  int setup(MatrixBlock& A) override;
  int setupFromCSR(const CompressedRowMatrix& M) override;
  // out = one multigrid solve of in (the library's cycles), its result
  // from the library's error code (multigridResult); zeros (Converged)
  // after a library error until the next set-up.
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override;
  // Decides from the outer result whether the next set-up builds anew.
  void outerSolveDone(const LinearSolveResult& result) override;
  // The next set-up builds a new hierarchy.
  void rebuildHierarchy() { m_rebuildDue = true; }

  int matrixCode() const { return m_matrix; }
  int switchValue() const { return m_iswtch; }
  const std::vector<int>& negatedRows() const { return m_arrays.negatedRows; }
  bool keepsHierarchy() const { return m_keepHierarchy; }
  // Hierarchies built (by the solves after a set-up) and set-ups that
  // refreshed the kept one, since construction.
  int hierarchyBuilds() const { return m_builds; }
  int hierarchyRefreshes() const { return m_refreshes; }
  // Of the builds, those made during an outer solve on a degraded refreshed
  // hierarchy.
  int lateHierarchyBuilds() const { return m_lateBuilds; }
  // Outer iterations on the last built hierarchy in the outer solve after
  // its build (-1 before one is reported).
  int yardstickIterations() const { return m_yardstick; }
  // Applications in one outer solve past which a refreshed hierarchy counts
  // as degraded.
  int degradedLimit() const;

 private:
  MultigridArrays m_arrays;
  std::vector<double> m_u;
  std::vector<double> m_f;
  std::vector<int> m_ig;
  int m_matrix = 22;
  int m_iswtch = 0;
  Statistics& m_statistics;
  bool m_keepHierarchy;
  bool m_hierarchyKept = false;  // built by a solve, no library error since
  bool m_rebuildDue = true;
  bool m_awaitingYardstick = false;
  int m_yardstick = -1;
  bool m_onRefreshed = false;  // the hierarchy in use took its values at a refresh
  int m_applications = 0;      // since the last set-up or outer solve
  int m_applicationsBeforeBuild = 0;
  int m_builds = 0;
  int m_refreshes = 0;
  int m_lateBuilds = 0;
  int m_stepsWastedSeen = 0;
};

// The geomechanics stage: every row rebuilt with its diagonal first and
// entries of magnitude ≤ 1e-16 dropped, rows with a negative diagonal
// negated, row 0 doubled; GMRES preconditioned by BoomerAMG with three
// unknowns per node (unknown 3 i + c is component c of node i), at most
// MAX_ITERATIONS (500) iterations, stopping at ‖res‖ ≤ tolerance (1e-12) ‖F‖.
// The hierarchy is kept between solves with the same matrix. A solve short
// of the tolerance returns MaxIterations (its last iterate in out), a
// non-finite one NotFinite.
class GeoAMGPre : public LinearSolver {
 public:
  GeoAMGPre();
  ~GeoAMGPre() override;

  int setup(MatrixBlock& A) override;
  int setupFromCSR(const CompressedRowMatrix& M) override;
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override;

  const MultigridArrays& arrays() const { return m_arrays; }

 private:
  MultigridArrays m_arrays;
  std::vector<double> m_u;
  std::vector<double> m_f;
  std::vector<int> m_ig;
  int m_iswtch = 0;
};

}  // namespace kova
