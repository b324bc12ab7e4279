#pragma once
// Block incomplete LU factorization with zero fill on the block pattern of
// the adjoint library's Jacobian, with inverted diagonal blocks. It follows
// the Jacobian's matrix mode: mode 0 applies (LU)⁻¹, mode 1 applies (LU)⁻ᵀ
// with the same factors, so that a Krylov method on Aᵀ sees exactly the
// transposed preconditioner.
//
//   BILU0 ilu(context, jacobian);
//   ilu.initialize(jacobian, rhsCount);   // takes the matrix mode
//   if (!ilu.factorize()) ...            // singular diagonal block
//   ilu.solve(x, b);                     // x = M⁻¹ b (mode 0) or M⁻ᵀ b (mode 1)
//
// A pair of cells coupled more than once (a well coupling beside a graph
// neighbour) has one block in the pattern: the sum of its blocks.
#include <cstdint>

#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "adjoint_solvers/SolverBase.hpp"
#include "adjoint_solvers/SolverContext.hpp"

namespace kova {

class Jacobian;

class BILU0 : public SolverBase {
 public:
  BILU0(SolverContext context, Jacobian& jacobian);
  ~BILU0() override;
  BILU0(const BILU0&) = delete;
  BILU0& operator=(const BILU0&) = delete;

  // Keeps the matrix (same structure as the constructor's) and its mode.
  void initialize(Jacobian& matrix, int rhsCount) override;
  // Copies the blocks and factorizes; false (with a message) on a singular
  // diagonal block or a mode other than 0 and 1.
  bool factorize() override;
  // False (x untouched) before a successful factorization or in a mode other
  // than 0 and 1. x and b may be the same array.
  bool solve(double* x, double* b) override;
  double memory() override;
  void printMemory() override;
  void clear() override;

  std::int64_t allocatorClass = 0;
  int initializationTimer = 0;
  int factorizationTimer = 0;
  int solutionTimer = 0;
  double* blockWork = nullptr;    // 2·P·P
  double* forwardWork = nullptr;  // P·C
  std::int32_t* diagonalPosition = nullptr;  // C
  std::int32_t* pivots = nullptr;            // 2·P
  std::int32_t blockArea = 0;
  // The block pattern over the cells; values hold one P·P block per entry,
  // column by column, the diagonal ones inverted after factorize.
  CSRMatrixFormat pattern;
  Jacobian* matrix = nullptr;

 private:
  bool factorizeRows();
  void solveNormal(double* x) const;
  void solveTransposed(double* x) const;

  SolverContext m_context;
  std::int32_t m_blockSize = 0;
  std::int32_t m_cells = 0;
  std::int32_t* m_entrySlot = nullptr;  // per Jacobian neighbour entry: its pattern position
  std::int32_t* m_rowMarker = nullptr;  // C, -1 outside a factorization step
  bool m_factored = false;
};

}  // namespace kova
