#pragma once
// Sparse LU by SuperLU's simple driver dgssv, in two roles: the direct solver
// of the CSR linear system (LibrarySolver face) and a solver of one block of
// the block Jacobian (LinearSolver face). The compressed rows are handed to
// SuperLU unchanged: read as row storage they give A x = b, read as column
// storage (transposed solver) Aᵀ x = b. factorize() computes the LU factors
// once per set-up and every solve applies them (as a preconditioner stage it
// is applied at every Krylov iteration); the COLAMD column ordering is kept
// for the union of the patterns seen at one size and reused while each new
// pattern lies inside it.
#include <memory>

#include <vector>

#include "linear_solvers/CSRMatrix.hpp"
#include "linear_solvers/CompressedRowMatrix.hpp"
#include "linear_solvers/LibrarySolver.hpp"
#include "linear_solvers/LinearSolver.hpp"

namespace kova {

class SuperLUSolver : public LibrarySolver, public LinearSolver {
 public:
  SuperLUSolver();
  explicit SuperLUSolver(const ParametersForLibrarySolvers* parameters);
  ~SuperLUSolver() override;

  // LibrarySolver face.
  void initialize(const ParametersForLibrarySolvers* parameters) override;
  void setup(CSRMatrix& matrix, int numberOfRightHandSides) override;
  void factorize() override;
  void solve(double* x, double* b) override;
  double memoryUsage() override { return 0.0; }
  void release() override;

  // LinearSolver face: the block writes itself as compressed rows, which are
  // factorized with one right-hand side; -1 when the factorization failed
  // (the solves then fail with its reason).
  int setup(MatrixBlock& A, const SetupFlags& flags) override { return setup(A); }
  int setup(MatrixBlock& A) override;
  LinearSolveResult solve(const MV_Vector_double& b, MV_Vector_double& x) override;
  int iterations() const override { return 0; }

  // Status of the last factorization (0 success, k > 0 zero pivot in column
  // k, n + 1 an empty row or column).
  int info() const { return m_info; }

 private:
  // A row or a column of the matrix without entries (structurally singular).
  bool hasEmptyRowOrColumn();
  void releaseFactors();
  struct Store;
  std::unique_ptr<Store> m_store;  // SuperLU's records
  bool m_released = true;
  bool m_factorized = false;  // factorize() ran since the set-up
  int m_nrhs = 1;
  int m_info = 0;
  // Columns seen by the check for empty rows and columns.
  std::vector<char> m_columnSeen;
  CompressedRowMatrix m_rowStorage;
  std::unique_ptr<CSRMatrix> m_blockRecord;  // record over m_rowStorage for the LinearSolver face
};

}  // namespace kova
