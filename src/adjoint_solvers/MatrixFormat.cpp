/*
 * Picks the plain or the transposed product by the matrix's mode and builds the residual from it.
 */
#include "adjoint_solvers/MatrixFormat.hpp"

#include <string>

#include "common/Fatal.hpp"

namespace kova {

void MatrixFormat::multiply(const double* x, double* y) {
  if (matrixMode == 0)
    multiplyNormal(x, y);
  else if (matrixMode == 1)
    multiplyTransposed(x, y);
  else
    fatal("matrixMode not set, it is = " + std::to_string(matrixMode) + "\n", 1);
}

void MatrixFormat::residual(double* r, const double* b, const double* x) {
  // r holds the product first, so it must not share storage with b.
  multiply(x, r);
  for (std::int32_t i = 0; i < n; ++i) r[i] = b[i] - r[i];
}

}  // namespace kova
