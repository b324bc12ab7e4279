#pragma once
// A sparse direct solver of the adjoint library seen as such: besides the
// whole solve, the forward and the backward substitution on their own (the
// backward substitution of the forward one's result is the solution).
#include "adjoint_solvers/CSRMatrixFormat.hpp"

namespace kova {

class DirectSolverInterface {
 public:
  virtual ~DirectSolverInterface() = default;
  virtual void setMatrix(CSRMatrixFormat& matrix, int rhsCount) = 0;
  // True on success.
  virtual bool factorize() = 0;
  virtual bool solve(double* x, double* b) = 0;
  virtual bool forwardSolve(double* x, double* b) = 0;
  virtual bool backwardSolve(double* x, double* b) = 0;
  // Bytes held.
  virtual double memory() = 0;
};

}  // namespace kova
