#pragma once
// One algebraic-multigrid hierarchy over hypre's BoomerAMG (Ruge-Stueben
// family: C/F splitting by strong connections, interpolation, Galerkin coarse
// operators, hybrid Gauss-Seidel smoothing, direct solve on the coarsest
// level). The AMG1R5 and SAMG entry points keep one per caller.
//
// Set-up copies the caller's compressed rows (it keeps no pointer into them)
// straight into hypre's own compressed rows (each row with its diagonal
// first, as the caller stores it); a set-up on the pattern of the previous
// one writes the new values into the matrix it already holds. A refresh gives a built hierarchy new values of
// the same pattern for its finest level and keeps the coarse levels (no
// coarsening, interpolation or Galerkin products: a lagged hierarchy whose
// finest-level smoothing and residuals use the new matrix). Solves run whole
// cycles from a zero or a given first approximation.
#include <HYPRE_IJ_mv.h>
#include <HYPRE_parcsr_ls.h>

#include "platform/VCycle.hpp"

namespace platform {

struct AmgSettings {
  int maxLevels = 25;
  // Rows of the coarsest level, which is solved directly: levels below about
  // a hundred rows cost more to set up than they save.
  int maxCoarseSize = 100;
  double strongThreshold = 0.25;
  int cycleType = 1;  // 1 V-cycle, 2 W-cycle
  int sweeps = 1;     // smoothing sweeps before and after the coarse correction
  int functions = 1;  // unknowns per node, interleaved (unknown k is component k mod functions)
  // Levels coarsened aggressively from the finest (two passes of strong
  // connections; 0 none), only on systems whose rows are longer than a 2-D
  // five-point stencil, and their interpolation (BoomerAMG's aggressive
  // types: 4 multipass, the cheapest to build and the pressure stage's choice
  // (extended+i on an aggressive level took three times the outer iterations
  // on an 18,000-cell pressure system); 6 matrix-matrix extended+i, which
  // keeps elastic blocks' iterations to 1e-12).
  int aggressiveLevels = 0;
  int aggressiveInterpolation = 4;
  // BoomerAMG's relaxation type on both legs of the cycle (0: its own
  // choice, l1 Gauss-Seidel forward on the way down and backward on the way
  // up; 3: hybrid Gauss-Seidel forward both ways, the pressure stage's).
  int relaxation = 0;
  // The strong-connection threshold as given (otherwise raised to 0.5 on 3-D
  // stencils).
  bool exactThreshold = false;
  // Solves of a fixed number of cycles without residuals: 0 run BoomerAMG's
  // cycle; 1 the own V-cycle over the built hierarchy in double (VCycle), 2
  // in float, 3 in float when the finest level holds more than
  // kSingleCycleEntries entries and else in double; the own cycle only when
  // it is the cycle BoomerAMG would run (relaxation 3, one sweep, V-cycles,
  // one unknown per node; else BoomerAMG's).
  int ownCycle = 0;
};

// Above this many entries of the finest level, ownCycle 3 cycles in float.
// Repeated cycles on 3-D seven-point pressure systems, own cycle against
// BoomerAMG's: 123,000 entries (18,000 rows) double 0.71x, float 0.77x;
// 280,000 entries double 0.84x, float 0.63x; 670,000 entries double 0.76-0.94x,
// float 0.61-0.69x (the levels no longer fit in cache, and float halves the
// bytes of every value).
constexpr int kSingleCycleEntries = 200000;

struct AmgSolveReport {
  double initialResidual = 0.0;  // ‖f − A u₀‖₂ (only when asked for)
  double finalResidual = 0.0;    // ‖f − A u‖₂ (only when asked for)
  int cycles = 0;
};

struct AmgComplexities {
  int levels = 0;
  double operatorComplexity = 0.0;  // Σ non-zeros of all levels / non-zeros of the finest
  double gridComplexity = 0.0;      // Σ rows of all levels / rows of the finest
  double interpolationRowLength = 0.0;  // interpolation weights per fine row, all levels
  int coarsestRows = 0;
};

class AmgHierarchy {
 public:
  // Error codes of set-up and solve.
  enum : int {
    OK = 0,
    NO_MPI = 1,
    NO_HIERARCHY = 2,
    SIZE_MISMATCH = 3,
    BACKEND = 4,
    NOT_FINITE = 5,
    NO_DIAGONAL_FIRST = 6,  // a row does not store its diagonal first
  };

  AmgHierarchy() = default;
  ~AmgHierarchy();
  AmgHierarchy(const AmgHierarchy&) = delete;
  AmgHierarchy& operator=(const AmgHierarchy&) = delete;

  // Builds the hierarchy of the n × n matrix (row starts n + 1, columns and
  // values, indices counted from base; every row stores its diagonal first). With keepCoarse and the pattern of the
  // previous set-up (of more than one level), it is refreshed instead: only
  // the finest level takes the new values and the coarse levels of the
  // previous set-up stay (a lagged preconditioner).
  int setup(int n, const int* rowStarts, const int* columns, const double* values, int base,
            const AmgSettings& settings, bool keepCoarse);
  // The finest level takes the values of a matrix on the pattern of the last
  // set-up (its smoother weights follow them); the coarse levels stay.
  // NO_HIERARCHY without a built hierarchy or when it has a single level (its
  // direct solve was factored from the old values), SIZE_MISMATCH when the
  // pattern differs: the caller then sets up anew.
  int refresh(int n, const int* rowStarts, const int* columns, const double* values, int base);
  // At most maxCycles cycles on A u = f. tolerance 0 runs exactly maxCycles
  // cycles; otherwise they stop once ‖f − A u‖₂ ≤ tolerance · ‖f − A u₀‖₂
  // (relativeToStart) or ≤ tolerance. zeroStart ignores u on entry.
  // withResiduals fills the residual norms of the report.
  int solve(const double* f, double* u, bool zeroStart, int maxCycles, double tolerance, bool relativeToStart,
            bool withResiduals, AmgSolveReport& report);
  // A u = f from a zero first approximation by restarted GMRES (right
  // preconditioned: its residual is the true one) with one cycle of the built
  // hierarchy as its preconditioner (the hierarchy is not rebuilt); the
  // matrix need not be symmetric. At most maxIterations iterations; they
  // stop once ‖f − A u‖₂ ≤ tolerance · ‖f‖₂. The report holds ‖f‖₂, the true ‖f − A u‖₂ of the
  // result and the iterations; reaching the tolerance is the caller's test
  // on it (not an error here). GMRES and its Krylov vectors are kept for
  // the later solves on the same pattern.
  int krylovSolve(const double* f, double* u, int maxIterations, double tolerance, AmgSolveReport& report);

  bool ready() const { return m_solver != nullptr; }
  int size() const { return m_n; }
  // Levels of the built hierarchy (0 without one).
  int levels() const;
  AmgComplexities complexities() const;

 private:
  bool samePattern(int n, const int* rowStarts, const int* columns, int base) const;
  // hypre's compressed rows of the caller's pattern, values not yet set;
  // false when a row does not store its diagonal first.
  bool createMatrix(int n, const int* rowStarts, const int* columns, int base);
  // Copies the values of the caller's entries into the matrix (the same
  // order entry for entry).
  void storeValues(const double* values);
  // Smoother weights of the finest level from its current values.
  void refreshFineSmoother();
  // Clears the report and hypre's errors, copies f and the first
  // approximation (zero with zeroStart, else u); false without a hierarchy.
  bool loadSystem(const double* f, const double* u, bool zeroStart, AmgSolveReport& report);
  void release();
  void releaseSolver();
  // The own cycle's copy of the hierarchy just built (not ready when hypre's
  // levels do not fit it).
  template <class Real>
  void buildOwnCycle(VCycle<Real>& cycle);
  void releaseKrylov();
  double residualNorm();

  int m_n = 0;
  HYPRE_IJVector m_rhs = nullptr;
  HYPRE_IJVector m_solution = nullptr;
  HYPRE_IJVector m_work = nullptr;
  HYPRE_ParCSRMatrix m_parMatrix = nullptr;
  HYPRE_ParVector m_parRhs = nullptr;
  HYPRE_ParVector m_parSolution = nullptr;
  HYPRE_ParVector m_parWork = nullptr;
  HYPRE_Solver m_solver = nullptr;
  // GMRES of krylovSolve, kept with its vectors for later solves on the
  // same pattern (Krylov dimension m_krylovDimension).
  HYPRE_Solver m_krylov = nullptr;
  int m_krylovDimension = 0;
  VCycle<double> m_cycle;
  VCycle<float> m_singleCycle;
};

}  // namespace platform
