#pragma once
// The interface of every solver and preconditioner of the adjoint library
// (Schur complement, Krylov, BILU0, CPR, the direct and multigrid wrappers).
// A solver is handed its matrix, factorized once per change of the matrix's
// values, then solves any number of right-hand sides:
//
//   solver.initialize(jacobian, rhsCount);   // block matrices
//   solver.setMatrix(csr, rhsCount);         // scalar CSR matrices
//   if (!solver.factorize()) ...             // singular, library error
//   if (!solver.solve(x, b)) ...             // breakdown, no convergence
//
// factorize and solve report failure by their result, so that a failed
// transposed solve reaches the gradient as a failure, never as a zero or
// garbage adjoint. Library text goes to the log at level 3.
#include <cstdint>

namespace kova {

class CSRMatrixFormat;
class Jacobian;
class SchurSolverParameters;

class SolverBase {
 public:
  virtual ~SolverBase() = default;

  // A block matrix and the number of right-hand sides; empty by default.
  virtual void initialize(Jacobian& /*matrix*/, int /*rhsCount*/) {}
  // A scalar CSR matrix and the number of right-hand sides; empty by default.
  virtual void setMatrix(CSRMatrixFormat& /*matrix*/, int /*rhsCount*/) {}
  virtual void setParameters(SchurSolverParameters& /*parameters*/) {}
  // True on success.
  virtual bool factorize() = 0;
  // x: starting guess where the method uses one, then the solution; b the
  // right-hand side. True on success.
  virtual bool solve(double* x, double* b) = 0;
  // Bytes held.
  virtual double memory() = 0;
  // The memory line of this object and of the objects it owns, to the log.
  virtual void printMemory() = 0;
  // Releases the work arrays.
  virtual void clear() = 0;

  // Set once the work arrays exist, cleared when they are released.
  bool allocated = false;
  // Iterations of the last solve (a direct solver: 1).
  std::int32_t iterations = 0;
};

}  // namespace kova
