#pragma once
// The linear system of the direct-solver codes (PARDISO 0, PARDISO_TRANSPOSE 1,
// SUPERLU 2, SUPERLU_TRANSPOSE 3): the derivatives of all residual rows as one
// scalar compressed-row matrix, solved by a sparse direct solver, with
// several right-hand sides when asked (the adjoint's transposed solves).
//
// Rows whose residual is a constant (empty gradient) get no matrix row and a
// zero update. The derivative pattern is laid out once per structure change
// and refilled at each assembly (LinearizedSystem); the solver receives its
// non-zero entries. Column j of the matrix is AD variable j; the system must be
// square, so a row that keeps no derivative below the number of equations
// makes the assembly fail (32) instead of handing a non-square matrix on.
// A failed factorization or solve is reported as 32 and never yields an update.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "linear_solvers/LinearSystem.hpp"

namespace kova {

class CSRMatrix;
class LibrarySolver;
class ParametersForLibrarySolvers;

class CSRLinearSystem : public LinearSystem {
 public:
  // Reads programFolder + "../input/LibrarySolverParameters" when it exists
  // (defaults otherwise) and builds the direct solver of the code; code 12
  // builds none (such a system cannot be assembled). Other codes end the run.
  CSRLinearSystem(int code, int cellCount, int primaryPerCell, int variablesPerCell, const std::string& programFolder);
  ~CSRLinearSystem() override;

  void buildStructure(const SystemStructure& structure) override;
  int assemble(int rhsCount, const tanglo::ADVector& residual, const double* extraRhs) override;
  int solve(LinearSolveResult& result) override;
  void writeMatrix(const std::string& baseName, int format, bool binary) override;

  int solverCode() const { return m_solverCode; }
  const std::vector<int>& keptRows() const { return m_keptRows; }
  const std::vector<double>& savedRhs() const { return m_savedRhs; }
  const CSRMatrix& matrix() const { return *m_csrMatrix; }
  LibrarySolver* librarySolver() { return m_librarySolver.get(); }
  const ParametersForLibrarySolvers& parameters() const { return *m_solverParameters; }

 private:
  // Builds the matrix and right-hand sides; false when the kept rows do not
  // form a square system.
  bool assembleMatrix(const tanglo::ADVector& residual, int rhsCount, const double* extraRhs);

  std::vector<double> m_compressedSolution;
  std::vector<double> m_savedRhs;
  std::vector<int> m_keptRows;
  int m_solverCode;
  std::unique_ptr<ParametersForLibrarySolvers> m_solverParameters;
  std::unique_ptr<LibrarySolver> m_librarySolver;
  std::unique_ptr<CSRMatrix> m_csrMatrix;
  // Fill buffers, swapped with the matrix record's arrays at every assembly.
  std::vector<std::int32_t> m_rowStarts;
  std::vector<std::int32_t> m_columns;
  std::vector<double> m_values;
};

}  // namespace kova
