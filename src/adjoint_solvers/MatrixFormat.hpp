#pragma once
// The matrix a solver of the adjoint library is given, with a mode saying
// whether the operations use the matrix itself (0) or its transpose (1). The
// owner sets the mode before handing the matrix over; the solvers only call
// multiply and residual, so one solver code serves A and Aᵀ.
#include <cstdint>

namespace kova {

class MatrixFormat {
 public:
  static constexpr std::int32_t NOT_SET = -1;

  virtual void setMatrixMode(std::int32_t mode) { matrixMode = mode; }
  // y = A x (mode 0) or Aᵀ x (mode 1); any other mode ends the run (status 1).
  virtual void multiply(const double* x, double* y);
  // r = b - op(A) x over the n rows.
  virtual void residual(double* r, const double* b, const double* x);
  virtual void multiplyNormal(const double* x, double* y) = 0;
  virtual void multiplyTransposed(const double* x, double* y) = 0;
  virtual double memory() = 0;
  virtual void printMemory() = 0;

  std::int32_t n = 0;  // rows
  std::int32_t m = 0;  // columns
  std::int32_t matrixMode = NOT_SET;

 protected:
  ~MatrixFormat() = default;
};

}  // namespace kova
