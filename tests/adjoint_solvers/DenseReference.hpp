/*
 * Gives the solver tests a plain dense implementation to compare against, simple enough to check
 * by reading. Matrices are filled entry by entry or from a seeded generator, then multiplied,
 * transposed or passed to an elimination solve. The results come back as vectors or new matrices,
 * and the largest absolute difference measures how far a tested kernel is off. Sizes are not
 * checked, so callers must pass operands that fit.
 */
#pragma once
// Dense reference algebra of the adjoint library's tests: row-major matrices
// in std::vector, products and a solve by Gaussian elimination with partial
// pivoting, and reproducible random fill.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <utility>
#include <vector>

namespace kova::test {

struct DenseMatrix {
  int rows = 0;
  int cols = 0;
  // Holds rows * cols entries; code that assigns it directly must keep that length, since both
  // access operators rely on it.
  std::vector<double> a;  // row-major

  DenseMatrix() = default;
  DenseMatrix(int r, int c) : rows(r), cols(c), a(static_cast<std::size_t>(r) * c, 0.0) {}
  double& operator()(int i, int j) { return a[static_cast<std::size_t>(i) * cols + j]; }
  double operator()(int i, int j) const { return a[static_cast<std::size_t>(i) * cols + j]; }

  DenseMatrix transposed() const {
    DenseMatrix t(cols, rows);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) t(j, i) = (*this)(i, j);
    return t;
  }
  std::vector<double> times(const std::vector<double>& x) const {
    std::vector<double> y(static_cast<std::size_t>(rows), 0.0);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) y[i] += (*this)(i, j) * x[j];
    return y;
  }
  DenseMatrix times(const DenseMatrix& b) const {
    DenseMatrix c(rows, b.cols);
    for (int i = 0; i < rows; ++i)
      for (int k = 0; k < cols; ++k)
        for (int j = 0; j < b.cols; ++j) c(i, j) += (*this)(i, k) * b(k, j);
    return c;
  }
};

// x with A x = b (A square, regular).
inline std::vector<double> denseSolve(DenseMatrix A, std::vector<double> b) {
  const int n = A.rows;
  for (int k = 0; k < n; ++k) {
    int p = k;
    // The strict comparison keeps the earlier row on ties.
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(A(i, k)) > std::fabs(A(p, k))) p = i;
    if (p != k) {
      for (int j = 0; j < n; ++j) std::swap(A(k, j), A(p, j));
      std::swap(b[k], b[p]);
    }
    for (int i = k + 1; i < n; ++i) {
      // The factor is taken before the row update, whose first step, j = k, overwrites A(i, k).
      const double f = A(i, k) / A(k, k);
      for (int j = k; j < n; ++j) A(i, j) -= f * A(k, j);
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(static_cast<std::size_t>(n), 0.0);
  // Back substitution runs upwards, because x[i] needs the unknowns after it.
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int j = i + 1; j < n; ++j) s -= A(i, j) * x[j];
    x[i] = s / A(i, i);
  }
  return x;
}

// Entries uniform in [lo, hi), reproducible from the seed.
inline std::vector<double> randomVector(std::size_t n, unsigned seed, double lo = -1.0, double hi = 1.0) {
  // A new generator for each call makes the values depend only on the arguments, not on earlier
  // calls.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = dist(gen);
  return v;
}

inline DenseMatrix randomMatrix(int r, int c, unsigned seed, double lo = -1.0, double hi = 1.0) {
  DenseMatrix m(r, c);
  m.a = randomVector(m.a.size(), seed, lo, hi);
  return m;
}

inline double maxAbsDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  // Vectors of unequal length give infinity, so a test for a small difference fails instead of
  // comparing only the common part.
  return a.size() == b.size() ? d : INFINITY;
}

}  // namespace kova::test
