#pragma once
// Small AD residual systems for the linear-system tests, with their dense
// Jacobian and LAPACK reference solutions.
#include <cmath>
#include <cstddef>
#include <vector>

#include "tanglo/ADScalar.hpp"
#include "tanglo/Jacobian.hpp"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda, const int* ipiv,
             double* b, const int* ldb, int* info);
}

namespace kova::test {

// A nonlinear, nonsymmetric residual over n unknowns x_v (AD variable v):
//   r_i = d_i x_i + 0.3 x_i² + Σ_j t_ij (x_i − x_j)(1 + 0.1 x_j)
// with neighbours i ± 1 and i ± stride (a 2-D five-point pattern), distinct
// d_i and t_ij, and values x_v distinct per unknown.
struct AdSystem {
  int n = 0;
  tanglo::ADVector residual;
  std::vector<double> jacobian;  // row-major n × n
  std::vector<double> values;

  AdSystem(int size, int stride) : n(size), residual(static_cast<std::size_t>(size), static_cast<std::size_t>(size)) {
    std::vector<tanglo::ADScalar> x;
    x.reserve(static_cast<std::size_t>(n));
    for (int v = 0; v < n; ++v) x.emplace_back(0.5 + 0.11 * v - 0.013 * v * v / (n + 1.0), static_cast<std::uint64_t>(v));
    for (int i = 0; i < n; ++i) {
      const tanglo::ADScalar& xi = x[static_cast<std::size_t>(i)];
      tanglo::ADScalar r = (2.0 + 0.37 * i) * xi + 0.3 * xi * xi;
      for (int j : {i - stride, i - 1, i + 1, i + stride}) {
        if (j < 0 || j >= n || (j == i - 1 && i % stride == 0) || (j == i + 1 && (i + 1) % stride == 0)) continue;
        const tanglo::ADScalar& xj = x[static_cast<std::size_t>(j)];
        const double t = 0.4 + 0.05 * ((i * 7 + j * 3) % 11);
        const tanglo::ADScalar d = xi - xj;
        const tanglo::ADScalar f = 1.0 + 0.1 * xj;
        r += t * d * f;
      }
      residual[static_cast<std::size_t>(i)] = r;
    }
    values.assign(static_cast<std::size_t>(n), 0.0);
    jacobian.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
    tanglo::copyToDense(residual, values.data(), jacobian.data(), static_cast<std::size_t>(n),
                        static_cast<std::size_t>(n));
  }
};

// Solves J x = b (or Jᵀ x = b) for nrhs columns of b (overwritten with x).
inline void denseSolve(const std::vector<double>& rowMajor, int n, std::vector<double>& b, int nrhs, bool transposed) {
  // LAPACK is column-major: the row-major J is Jᵀ there.
  std::vector<double> a = rowMajor;
  std::vector<int> ipiv(static_cast<std::size_t>(n));
  int info = 0;
  dgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info);
  const char trans = transposed ? 'N' : 'T';
  dgetrs_(&trans, &n, &nrhs, a.data(), &n, ipiv.data(), b.data(), &n, &info);
}

inline double relativeDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double num = 0.0, den = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    num = std::fmax(num, std::fabs(a[i] - b[i]));
    den = std::fmax(den, std::fabs(b[i]));
  }
  return num / den;
}

}  // namespace kova::test
