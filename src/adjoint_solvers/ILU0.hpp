#pragma once
// Scalar incomplete LU factorization without fill of a CSR matrix: the
// preconditioner of the Krylov solver on the reduced system in CSR form. It
// applies (LU)⁻¹ in the matrix's mode 0 and (LU)⁻ᵀ in mode 1, the mode read at
// every solve, so one factorization serves both.
//
//   ILU0 ilu(context);
//   ilu.setMatrix(csr, 1);          // the pattern (rows may be unsorted)
//   if (!ilu.factorize()) ...       // a zero or non-finite pivot fails
//   if (!ilu.solve(x, b)) ...       // x = (LU)⁻¹ b or (LU)⁻ᵀ b
//
// Every row must hold its diagonal; a row without it ends the run (status
// 1). The arrays are made at setMatrix; factorize and solve allocate nothing.
#include <cstdint>
#include <vector>

#include "adjoint_solvers/SolverBase.hpp"
#include "adjoint_solvers/SolverContext.hpp"

namespace kova {

class ILU0 : public SolverBase {
 public:
  explicit ILU0(SolverContext context) : m_context(context) {}

  void setMatrix(CSRMatrixFormat& matrix, int rhsCount) override;
  bool factorize() override;
  bool solve(double* x, double* b) override;
  double memory() override;
  void printMemory() override;
  void clear() override;

 private:
  SolverContext m_context;
  CSRMatrixFormat* m_matrix = nullptr;
  bool m_factorized = false;
  // The pattern with every row sorted by column: position k holds the
  // matrix's entry m_source[k]; m_diagonal[i] is the diagonal's position.
  std::vector<std::int32_t> m_rowStart, m_columns, m_source, m_diagonal, m_marker;
  std::vector<double> m_lu;
};

}  // namespace kova
