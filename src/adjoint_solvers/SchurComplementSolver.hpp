#pragma once
// Solves the transposed systems Jᵀ λ = b of the adjoint gradient over the
// reservoir cells, for all right-hand sides of a time step at once.
//
// Each cell has n_c active unknowns (by its phase status): the first P are
// primary, the others secondary, and its first P equations are primary. The
// secondary equations involve only the cell's own unknowns, so every cell's
// secondary unknowns are eliminated locally (a per-cell Schur complement from
// the AD rows of the residual); the remaining system of P unknowns per cell
// is solved by an inner solver of the library (PARDISO on its CSR form, or a
// Krylov method on its CSR or block form); the secondary unknowns follow by
// back-substitution.
//
//   std::string option = "SCHUR_KRYLOV_GMRES@RIGHT+CPR";
//   SchurComplementSolver schur(option, J, residual, parameters, jacobian, context);
//   schur.initialize(jacobian, rhsCount);    // after every change of phase states
//   if (!schur.solve(x, b)) ...              // b, x: rhsCount blocks of J·C
//
// The Jacobian must be in mode 1 (the transposed system). A singular
// secondary block of a cell, or a failure of the inner solver, makes solve
// return false.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "adjoint_solvers/SolverBase.hpp"
#include "adjoint_solvers/SolverContext.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class SchurSolverParameters;

class SchurComplementSolver : public SolverBase {
 public:
  // option: the adjoint solver name; its text up to the first "_" is removed
  // (SCHUR_KRYLOV_GMRES@RIGHT+CPR becomes KRYLOV_GMRES@RIGHT+CPR) and the rest
  // becomes the parameters' librarysolver. updateStride: positions per cell
  // in the residual and in the right-hand sides.
  SchurComplementSolver(std::string& option, std::int32_t updateStride, const tanglo::ADVector& residualRows,
                        SchurSolverParameters& parameters, Jacobian& jacobian, SolverContext context);
  ~SchurComplementSolver() override;
  SchurComplementSolver(const SchurComplementSolver&) = delete;
  SchurComplementSolver& operator=(const SchurComplementSolver&) = delete;

  void initialize(Jacobian& matrix, int rhsCount) override;
  void setParameters(SchurSolverParameters& p) override { parameters = &p; }
  bool factorize() override { return true; }
  // b: rhsCount blocks of J·C doubles (cell c's unknown v at k·J·C + c·J + v);
  // x receives the solutions in the same layout, 0 at the padded positions.
  bool solve(double* x, double* b) override;
  double memory() override;
  void printMemory() override;
  void clear() override;
  // Sizes of the system, to the log at verbosity 3.
  virtual void printStatistics();

  // 1 PARDISO on the reduced CSR matrix, 2 Krylov on the reduced CSR matrix,
  // 3 Krylov on the reduced block matrix.
  std::int32_t solverKind = 0;
  std::string solverType;
  std::string krylovType;
  std::string preconditionerName;
  std::unique_ptr<SolverBase> innerSolver;
  CSRMatrixFormat reducedMatrix;

 private:
  // Eliminates the secondary unknowns of every cell into the Jacobian's
  // blocks and the compact right-hand sides; false on a singular block.
  bool reduce_();
  // Back-substitution of the secondary unknowns into the compact solution.
  void backSubstitute_(double* y);
  // The rows first .. first + rows - 1 of the residual expanded over the
  // columns of cell `cell` into a row-major dense block (rows × n_cell).
  void expandRows_(std::int64_t firstRow, std::int32_t rows, std::int32_t cell, double* dense) const;

  SolverContext m_context;
  SchurSolverParameters* parameters;
  Jacobian& m_jacobian;
  const tanglo::ADVector& m_residual;
  std::int32_t m_stride;
  std::int64_t m_class;
  int m_timerInitialization, m_timerFactorization, m_timerSolution, m_timerSchur;

  std::int32_t m_P = 0, m_C = 0, m_U = 0, m_L = 0;
  std::int32_t m_rhsCount = 0;
  std::int32_t m_maxActive = 0;
  std::int64_t m_activeTotal = 0;
  const std::int32_t* m_active = nullptr;
  const std::uint64_t* m_first = nullptr;

  // Through the allocator class: compact positions, per-cell and
  // per-connection offsets, the arena of every block, the compact right-hand
  // sides and the inversion scratch.
  std::int32_t* m_cellOffset = nullptr;
  std::int32_t* m_fOffset = nullptr;        // F_c = A_ss⁻¹ A_sp in the diagonal region
  std::int32_t* m_couplingOffset = nullptr;  // G_c, then H of each connection
  std::int32_t* m_secondaryOffset = nullptr;
  std::int32_t* m_pivots = nullptr;
  double* m_arena = nullptr;
  double* m_rhsCopy = nullptr;
  double* m_work = nullptr;
  std::vector<char> m_repeatedConnection;  // upper, then lower connections
  std::vector<double> m_reducedRhs;
  std::vector<double> m_primarySolution;
  std::vector<double> m_residualCheck;
};

}  // namespace kova
