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
// Converged; 6 (the result is not finite) NotFinite; 5 (the back-end failed)
// Breakdown; the input errors (sizes, structure, switch, cycle control,
// unsupported layout) SetupFailed.
LinearSolveResult multigridResult(int error);

class AMGPre : public LinearSolver {
 public:
  // Sets option 4 = 1, TOLERANCE = 0, MAX_ITERATIONS = 1, option 10101 =
  // false, registers the timers and sizes the arrays for n rows and nnz
  // entries.
  AMGPre(int n, int nnz, Statistics& statistics);
  ~AMGPre() override;

  int setup(MatrixBlock& A) override;
  int setupFromCSR(const CompressedRowMatrix& M) override;
  // out = one multigrid solve of in (the library's cycles), its result
  // from the library's error code (multigridResult); zeros (Converged)
  // after a library error until the next set-up.
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override;

  int matrixCode() const { return m_matrix; }
  int switchValue() const { return m_iswtch; }
  const std::vector<int>& negatedRows() const { return m_arrays.negatedRows; }

 private:
  MultigridArrays m_arrays;
  std::vector<double> m_u;
  std::vector<double> m_f;
  std::vector<int> m_ig;
  int m_matrix = 22;
  int m_iswtch = 0;
};

// The geomechanics stage: every row rebuilt with its diagonal first and
// entries of magnitude ≤ 1e-16 dropped, rows with a negative diagonal
// negated, row 0 doubled; at most 500 cycles with acceleration, stopping at
// ‖res‖ ≤ 1e-12 ‖F‖.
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
