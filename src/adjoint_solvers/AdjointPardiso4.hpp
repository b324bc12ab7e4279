#pragma once
// The adjoint library's sparse direct solver over the PARDISO entry points
// (platform/Pardiso.hpp), on a CSR matrix and with the PARDISO settings of
// the library's parameter file:
//
//   AdjointPardiso4 direct(parameters);
//   direct.setMatrix(csr, rhsCount);   // analysis (phase 11) of the pattern
//   if (!direct.factorize()) ...       // phase 22 (12 for the iterative kind)
//   if (!direct.solve(x, b)) ...       // phase 33, rhsCount columns of n
//
// Each solve uses the matrix's mode at that moment: mode 1 solves Aᵀ x = b
// with the factors of A, mode 0 A x = b (a mode not set: the file's
// iparm(12)). The matrix keeps zero-based indices; they are one-based only
// during a call. The matrix must keep its pattern from setMatrix to the last
// solve, and factorize must follow every change of its values; clear and
// destruction do not read it. PARDISO wants each row's columns in increasing
// order (otherwise error -1, input inconsistent). A PARDISO error is written
// to the log ("Pardiso4 error: <code> --- <text>") and makes the operation
// return false; the solution then holds whatever PARDISO left.
#include <cstdint>

#include "adjoint_solvers/DirectSolverInterface.hpp"
#include "adjoint_solvers/SolverBase.hpp"

namespace kova {

class CSRMatrixFormat;
class SchurSolverParameters;

class AdjointPardiso4 : public SolverBase, public DirectSolverInterface {
 public:
  explicit AdjointPardiso4(SchurSolverParameters& parameters);
  // Releases all PARDISO memory (when a matrix was set).
  ~AdjointPardiso4() override;
  AdjointPardiso4(const AdjointPardiso4&) = delete;
  AdjointPardiso4& operator=(const AdjointPardiso4&) = delete;

  // Keeps the parameters and initialises PARDISO with their settings.
  void setParameters(SchurSolverParameters& parameters) override;
  void setMatrix(CSRMatrixFormat& matrix, int rhsCount) override;
  bool factorize() override;
  bool solve(double* x, double* b) override;
  // Forward (iparm(26) = 1) or backward (2) substitution only.
  bool forwardSolve(double* x, double* b) override;
  bool backwardSolve(double* x, double* b) override;
  // 1024 · max(iparm(15), iparm(16) + iparm(17)) bytes.
  double memory() override;
  void printMemory() override;
  // Releases the factors (phase 0); the matrix stays remembered.
  void clear() override;

  std::int32_t iparmAt(int n) const { return iparm[n - 1]; }
  double dparmAt(int n) const { return dparm[n - 1]; }

  SchurSolverParameters* parameters = nullptr;
  CSRMatrixFormat* matrix = nullptr;
  void* pt[64] = {};
  std::int32_t iparm[64] = {};
  double dparm[64] = {};
  std::int32_t maxfct = 1;
  std::int32_t mnum = 1;
  std::int32_t mtype = 11;
  std::int32_t msglvl = 0;
  std::int32_t phase = 0;
  std::int32_t error = 0;
  std::int32_t* perm = nullptr;
  std::int32_t nrhs = 1;
  std::int32_t solverChoice = 0;  // 0 sparse direct, 1 multi-recursive iterative

 private:
  // Runs a phase; phases that pass the matrix shift its indices to one-based
  // around the call.
  void call(int phase, double* b, double* x);
  void shiftIndices(int by);
  // Writes a non-zero error code to the log; true when there was none.
  bool reportError();
  bool partialSolve(int part, double* x, double* b);
};

}  // namespace kova
