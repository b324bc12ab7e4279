#pragma once
// Nested-factorization pressure stage of CPR (TrueIMPESPre first stage 3):
// the scalar pressure system is laid out on the structured grid
// (NestedMatrixImpl: vertical lines, four zig-zag colours, ELL couplings,
// dropped entries lumped into the diagonal and restored in the product) and
// solved approximately by BiCGStab, at most 48 iterations to a relative
// residual of 0.2, preconditioned by the nested factorization (NestedMatrix).
//
//   NFPre nf(nCells, nCells + connections, statistics);
//   nf.setGrid(grid.nx, grid.ny, grid.nz, grid.cellMap);
//   nf.setupFromCSR(P);   // 1 when the layout was (re)built
//   nf.solve(b, x);       // x ≈ P⁻¹ b
//
// Without a grid the cells form one row of lines of one cell each. The
// layout is built at the first set-up and again whenever the matrix's
// pattern changes; every set-up copies the values and refactors. A result
// that is not finite (a matrix holding NaN) leaves x zero and is reported as
// NotFinite. Destruction prints the iteration total and the copy times.
#include <cstdint>
#include <vector>

#include "common/Timer.hpp"
#include "linear_solvers/LinearSolver.hpp"
#include "linear_solvers/NestedMatrix.hpp"

namespace kova {

class Statistics;

class NFPre : public LinearSolver {
 public:
  static constexpr int kMaxIterations = 48;
  static constexpr double kTolerance = 0.2;
  // BiCGStab's code when a scalar of the iteration is not finite.
  static constexpr int kNotFinite = 3;

  // n rows; nonZeroEstimate: the expected nonzeros (cells plus
  // connections). Registers the timers "  NF setup" and "  NF solve".
  NFPre(int n, int nonZeroEstimate, Statistics& statistics);
  ~NFPre() override;

  // The grid box and its structured-to-active cell map (copied); the layout
  // is rebuilt at the next set-up.
  void setGrid(int nx, int ny, int nz, const std::vector<std::int32_t>& cellMap);

  int setup(MatrixBlock& A, const SetupFlags& flags) override { return 0; }
  int setup(MatrixBlock& A) override { return 0; }
  // 1 when the layout was (re)built, else 0.
  int setupFromCSR(const CompressedRowMatrix& M) override;
  // x (sized to n unless a reference view) ≈ M⁻¹ rhs; Converged with the
  // BiCGStab iterations (also when BiCGStab stopped at its limit), NotFinite
  // (x zero) when the result is not finite, SetupFailed before a set-up.
  LinearSolveResult solve(const MV_Vector_double& rhs, MV_Vector_double& x) override;

  int totalIterations() const { return m_totalIterations; }
  // Iterations, code (0 converged, 1 limit, 2 breakdown, 3 not finite) and final relative
  // residual of the last BiCGStab run.
  int lastIterations() const { return m_lastIterations; }
  int lastCode() const { return m_lastCode; }
  double lastResidual() const { return m_lastResidual; }
  const NestedMatrix& nestedMatrix() const { return m_nestedMatrix; }

 private:
  // BiCGStab on the nested system from x = 0 (maxIterations and tol in/out).
  int bicgstab(int& maxIterations, double& tol);

  int m_n;
  int m_totalIterations = 0;
  int m_lastIterations = 0;
  int m_lastCode = 0;
  double m_lastResidual = 0.0;
  bool m_ready = false;
  TimerTicks m_vectorCopyTime = 0;
  NestedMatrix m_nestedMatrix;
  std::vector<double> m_nestedRhs;
  std::vector<double> m_nestedSolution;
  // BiCGStab work vectors.
  std::vector<double> m_r, m_rt, m_p, m_v, m_ph, m_s, m_sh, m_t;
};

}  // namespace kova
