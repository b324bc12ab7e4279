/*
 * Factorizes a sparse matrix into L and U inside its own pattern and applies the inverse of the
 * product, or of its transpose, by two triangular sweeps. setMatrix lays down a column-sorted copy
 * of the pattern and remembers where each value comes from; factorize then fetches the current
 * values through that map, so new values in the same pattern need no new setMatrix. The matrix is
 * kept by pointer and must stay alive, since factorize reads its values and solve its mode. L has
 * an implied unit diagonal, and both factors share one array, split in each row at the diagonal's
 * position.
 */
#include "adjoint_solvers/ILU0.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

void ILU0::setMatrix(CSRMatrixFormat& matrix, int /*rhsCount*/) {
  if (matrix.n != matrix.m)
    fatal("ILU0: the matrix is not square (" + std::to_string(matrix.n) + " x " + std::to_string(matrix.m) + ")\n",
          1);
  m_matrix = &matrix;
  m_factorized = false;
  const std::int32_t n = matrix.n;
  const std::int32_t nnz = matrix.rowStart[n];
  m_rowStart.assign(matrix.rowStart, matrix.rowStart + n + 1);
  m_source.resize(static_cast<std::size_t>(nnz));
  m_columns.resize(static_cast<std::size_t>(nnz));
  m_diagonal.assign(static_cast<std::size_t>(n), -1);
  m_marker.assign(static_cast<std::size_t>(n), -1);
  m_lu.resize(static_cast<std::size_t>(nnz));
  // Sorting moves positions, not the matrix: if row 2 holds columns 4, 0, 2 at positions 10 to 12,
  // m_source becomes 11, 12, 10, m_columns 0, 2, 4, and the diagonal is at 11.
  for (std::int32_t i = 0; i < n; ++i) {
    const auto begin = m_source.begin() + m_rowStart[i], end = m_source.begin() + m_rowStart[i + 1];
    std::iota(begin, end, m_rowStart[i]);
    std::sort(begin, end, [&](std::int32_t a, std::int32_t b) { return matrix.columns[a] < matrix.columns[b]; });
    for (std::int32_t k = m_rowStart[i]; k < m_rowStart[i + 1]; ++k) {
      m_columns[k] = matrix.columns[m_source[k]];
      if (m_columns[k] == i) m_diagonal[i] = k;
    }
    if (m_diagonal[i] < 0) fatal("ILU0: diagonal element in row #" + std::to_string(i) + " was not found\n", 1);
  }
  allocated = true;
}

bool ILU0::factorize() {
  m_factorized = false;
  if (m_matrix == nullptr) return false;
  const std::int32_t n = m_matrix->n;
  for (std::size_t k = 0; k < m_lu.size(); ++k) m_lu[k] = m_matrix->values[m_source[k]];
  // Row by row (IKJ): l_ik = a_ik / u_kk for the columns k < i of row i, and
  // a_ij -= l_ik u_kj where (i, j) is in the pattern.
  for (std::int32_t i = 0; i < n; ++i) {
    // For the row in work, m_marker gives the position of each stored column and -1 for the
    // others, which makes the pattern test below a single lookup.
    for (std::int32_t k = m_rowStart[i]; k < m_rowStart[i + 1]; ++k) m_marker[m_columns[k]] = k;
    // Columns must be taken in increasing order, because l_ik is final only after the updates from
    // all smaller columns of the row.
    for (std::int32_t p = m_rowStart[i]; p < m_diagonal[i]; ++p) {
      const std::int32_t k = m_columns[p];
      m_lu[p] /= m_lu[m_diagonal[k]];
      const double l = m_lu[p];
      for (std::int32_t q = m_diagonal[k] + 1; q < m_rowStart[k + 1]; ++q) {
        const std::int32_t at = m_marker[m_columns[q]];
        // An update that falls outside the row's pattern is dropped, so no fill arises.
        if (at >= 0) m_lu[at] -= l * m_lu[q];
      }
    }
    // Only the entries set above are reset; this comes before the pivot test so that a failed
    // factorization also leaves the marker clean for the next one.
    for (std::int32_t k = m_rowStart[i]; k < m_rowStart[i + 1]; ++k) m_marker[m_columns[k]] = -1;
    // Later rows divide by this pivot, so it is checked as soon as its row is complete.
    const double pivot = m_lu[m_diagonal[i]];
    if (pivot == 0.0 || !std::isfinite(pivot)) {
      Logger::instance().channel(3) << "ILU0::factorize, pivot " << pivot << " in row #" << i << "\n";
      return false;
    }
  }
  m_factorized = true;
  return true;
}

bool ILU0::solve(double* x, double* b) {
  if (!m_factorized) return false;
  const std::int32_t n = m_matrix->n;
  // The sweeps work in place on x, so b stays unchanged unless the caller passes the same array
  // for both.
  for (std::int32_t i = 0; i < n; ++i) x[i] = b[i];
  if (m_matrix->matrixMode == 1) {
    // (LU)ᵀ x = b: Uᵀ w = b (forward, by columns of Uᵀ = rows of U), then
    // Lᵀ x = w (backward, unit diagonal).
    for (std::int32_t i = 0; i < n; ++i) {
      x[i] /= m_lu[m_diagonal[i]];
      const double w = x[i];
      for (std::int32_t q = m_diagonal[i] + 1; q < m_rowStart[i + 1]; ++q) x[m_columns[q]] -= m_lu[q] * w;
    }
    for (std::int32_t i = n - 1; i >= 0; --i) {
      const double v = x[i];
      for (std::int32_t p = m_rowStart[i]; p < m_diagonal[i]; ++p) x[m_columns[p]] -= m_lu[p] * v;
    }
  } else if (m_matrix->matrixMode == 0) {
    // Forward sweep with L; its unit diagonal needs no division.
    for (std::int32_t i = 0; i < n; ++i) {
      double s = x[i];
      for (std::int32_t p = m_rowStart[i]; p < m_diagonal[i]; ++p) s -= m_lu[p] * x[m_columns[p]];
      x[i] = s;
    }
    // Backward sweep with U: each row uses the unknowns after it, which are already final.
    for (std::int32_t i = n - 1; i >= 0; --i) {
      double s = x[i];
      for (std::int32_t q = m_diagonal[i] + 1; q < m_rowStart[i + 1]; ++q) s -= m_lu[q] * x[m_columns[q]];
      x[i] = s / m_lu[m_diagonal[i]];
    }
  } else {
    Logger::instance().channel(3) << "ILU0::solve, matrixMode = NOT_SET\n";
    return false;
  }
  iterations = 1;
  return true;
}

double ILU0::memory() {
  return 4.0 * static_cast<double>(m_rowStart.size() + m_columns.size() + m_source.size() + m_diagonal.size() +
                                   m_marker.size()) +
         8.0 * static_cast<double>(m_lu.size());
}

void ILU0::printMemory() { Logger::instance().channel(3) << "                 ILU0: " << memory() / 1048576.0 << " MB\n"; }

void ILU0::clear() {
  m_rowStart.clear(), m_columns.clear(), m_source.clear(), m_diagonal.clear(), m_marker.clear(), m_lu.clear();
  m_rowStart.shrink_to_fit(), m_columns.shrink_to_fit(), m_source.shrink_to_fit(), m_diagonal.shrink_to_fit(),
      m_marker.shrink_to_fit(), m_lu.shrink_to_fit();
  // The pattern is gone as well as the factors, so setMatrix has to run again before the next
  // factorize.
  m_factorized = false;
  allocated = false;
}

}  // namespace kova
