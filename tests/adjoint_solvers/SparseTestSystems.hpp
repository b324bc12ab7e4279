#pragma once
// Sparse systems for the tests of the adjoint library's direct and multigrid
// solvers: a dense matrix stored as a CSR matrix (rows in column order, or in
// a shuffled order), random nonsymmetric matrices and an anisotropic 2-D
// Laplacian with a small nonsymmetric part.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "adjoint_solvers/DenseReference.hpp"

namespace kova::test {

// The non-zeros of d (and every diagonal entry, even 0, unless dropDiagonal)
// into a, owned, in mode 0. shuffleSeed != 0 stores each row's entries in a
// random order.
inline void storeAsCsr(const DenseMatrix& d, CSRMatrixFormat& a, unsigned shuffleSeed = 0, bool dropDiagonal = false) {
  std::vector<std::int32_t> starts{0}, cols;
  std::vector<double> vals;
  std::mt19937 gen(shuffleSeed);
  for (int i = 0; i < d.rows; ++i) {
    std::vector<std::int32_t> row;
    for (int j = 0; j < d.cols; ++j)
      if (d(i, j) != 0.0 || (i == j && !dropDiagonal)) row.push_back(j);
    if (dropDiagonal) std::erase(row, i);
    if (shuffleSeed != 0) std::shuffle(row.begin(), row.end(), gen);
    for (std::int32_t j : row) {
      cols.push_back(j);
      vals.push_back(d(i, j));
    }
    starts.push_back(static_cast<std::int32_t>(cols.size()));
  }
  a.allocate(d.rows, d.cols, static_cast<std::int32_t>(cols.size()));
  std::copy(starts.begin(), starts.end(), a.rowStart);
  std::copy(cols.begin(), cols.end(), a.columns);
  std::copy(vals.begin(), vals.end(), a.values);
  a.setMatrixMode(0);
}

// n × n nonsymmetric with about fill · n off-diagonal entries per row and a
// diagonal that keeps it well conditioned.
inline DenseMatrix randomSparseMatrix(int n, double fill, unsigned seed) {
  DenseMatrix d(n, n);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0), pick(0.0, 1.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      if (j != i && pick(gen) < fill) d(i, j) = value(gen);
    d(i, i) = (i % 2 == 0 ? 3.0 : -2.5) + value(gen);
  }
  return d;
}

// 5-point Laplacian on nx × ny cells with couplings cx ≠ cy, a small shift
// and a nonsymmetric part (an upwind-like coupling of strength v along x);
// diagonally dominant.
inline DenseMatrix anisotropicLaplacian(int nx, int ny, double cx = 1.0, double cy = 3.7, double v = 0.35) {
  DenseMatrix d(nx * ny, nx * ny);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int r = i + nx * j;
      d(r, r) = 2.0 * cx + 2.0 * cy + v + 0.01 * (1 + r % 3);
      if (i > 0) d(r, r - 1) = -cx - v;
      if (i + 1 < nx) d(r, r + 1) = -cx;
      if (j > 0) d(r, r - nx) = -cy;
      if (j + 1 < ny) d(r, r + nx) = -cy;
    }
  return d;
}

inline double norm2(const std::vector<double>& v) {
  return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0));
}

// ‖b − op(d) x‖₂
inline double residualNorm(const DenseMatrix& d, const std::vector<double>& x, const std::vector<double>& b) {
  std::vector<double> r = d.times(x);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = b[i] - r[i];
  return norm2(r);
}

}  // namespace kova::test
