#include "platform/VCycle.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace platform {

namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

}  // namespace

template <class Real>
void VCycle<Real>::clear() {
  m_levels.clear();
  m_transfers.clear();
  m_u.clear();
  m_f.clear();
  m_coarseLU.clear();
  m_coarseInverse.clear();
  m_coarsePivots.clear();
  m_fromZero.clear();
  m_ready = false;
}

template <class Real>
bool VCycle<Real>::addLevel(int n, const int* rowStarts, const int* columns, const double* values) {
  m_ready = false;
  for (int i = 0; i < n; ++i)
    if (rowStarts[i + 1] <= rowStarts[i] || columns[rowStarts[i]] != i) return false;
  const int nnz = rowStarts[n];
  Operator level;
  level.rows = n;
  level.rowStarts.assign(rowStarts, rowStarts + n + 1);
  level.lowerStarts.resize(at(n));
  level.columns.resize(at(nnz));
  level.values.resize(at(nnz));
  level.source.resize(at(nnz));
  for (int i = 0; i < n; ++i) {
    int slot = rowStarts[i];
    level.source[at(slot++)] = rowStarts[i];
    for (int k = rowStarts[i] + 1; k < rowStarts[i + 1]; ++k)
      if (columns[k] > i) level.source[at(slot++)] = k;
    level.lowerStarts[at(i)] = slot;
    for (int k = rowStarts[i] + 1; k < rowStarts[i + 1]; ++k)
      if (columns[k] < i) level.source[at(slot++)] = k;
    std::sort(level.source.begin() + level.lowerStarts[at(i)], level.source.begin() + slot,
              [columns](int x, int y) { return columns[x] < columns[y]; });
  }
  for (int k = 0; k < nnz; ++k) {
    level.columns[at(k)] = columns[level.source[at(k)]];
    level.values[at(k)] = static_cast<Real>(values[level.source[at(k)]]);
  }
  scaleRows(level);
  if (!m_levels.empty()) level.source = {};  // only the finest level is refreshed
  m_levels.push_back(std::move(level));
  m_u.emplace_back(at(n), Real(0));
  m_f.emplace_back(at(n), Real(0));
  if (at(n) > m_residual.size()) m_residual.resize(at(n));
  return true;
}

template <class Real>
void VCycle<Real>::scaleRows(Operator& A) {
  A.inverseDiagonal.resize(at(A.rows));
  for (int i = 0; i < A.rows; ++i) {
    const int first = A.rowStarts[at(i)];
    const Real d = A.values[at(first)];
    const Real inverse = d != Real(0) ? Real(1) / d : Real(0);
    A.inverseDiagonal[at(i)] = inverse;
    if (inverse != Real(0))
      for (int k = first + 1; k < A.rowStarts[at(i) + 1]; ++k) A.values[at(k)] *= inverse;
  }
}

template <class Real>
void VCycle<Real>::addInterpolation(int fineRows, int coarseRows, const int* rowStarts, const int* columns,
                                            const double* values) {
  m_ready = false;
  Transfer t;
  t.coarseRows = coarseRows;
  const int nnz = rowStarts[fineRows];
  t.rowStarts.assign(rowStarts, rowStarts + fineRows + 1);
  t.columns.assign(columns, columns + nnz);
  t.values.assign(values, values + nnz);
  // The transpose, each coarse row's entries by ascending fine row.
  t.tRowStarts.assign(at(coarseRows) + 1, 0);
  for (int k = 0; k < nnz; ++k) ++t.tRowStarts[at(columns[k]) + 1];
  for (int c = 0; c < coarseRows; ++c) t.tRowStarts[at(c) + 1] += t.tRowStarts[at(c)];
  t.tColumns.resize(at(nnz));
  t.tValues.resize(at(nnz));
  std::vector<int> next(t.tRowStarts.begin(), t.tRowStarts.end() - 1);
  for (int i = 0; i < fineRows; ++i)
    for (int k = rowStarts[i]; k < rowStarts[i + 1]; ++k) {
      const int slot = next[at(columns[k])]++;
      t.tColumns[at(slot)] = i;
      t.tValues[at(slot)] = static_cast<Real>(values[k]);
    }
  m_transfers.push_back(std::move(t));
}

template <class Real>
bool VCycle<Real>::finish() {
  m_ready = false;
  const std::size_t levels = m_levels.size();
  if (levels < 2 || m_transfers.size() != levels - 1) return false;
  for (std::size_t l = 0; l + 1 < levels; ++l)
    if (m_transfers[l].coarseRows != m_levels[l + 1].rows ||
        static_cast<int>(m_transfers[l].rowStarts.size()) != m_levels[l].rows + 1)
      return false;
  const Operator& c = m_levels.back();
  const int n = c.rows;
  if (n < 1 || n > kMaxCoarsestRows) return false;
  // Dense LU with partial pivoting, in double, of the coarsest operator.
  m_coarseLU.assign(at(n) * at(n), 0.0);
  for (int i = 0; i < n; ++i) {
    const int first = c.rowStarts[at(i)];
    const double d = c.values[at(first)];
    const double unscale = c.inverseDiagonal[at(i)] != Real(0) ? d : 1.0;
    m_coarseLU[at(i) * at(n) + at(i)] += d;
    for (int k = first + 1; k < c.rowStarts[at(i) + 1]; ++k)
      m_coarseLU[at(i) * at(n) + at(c.columns[at(k)])] += unscale * static_cast<double>(c.values[at(k)]);
  }
  m_coarsePivots.assign(at(n), 0);
  m_coarseWork.assign(at(n), 0.0);
  double* a = m_coarseLU.data();
  for (int j = 0; j < n; ++j) {
    int pivot = j;
    for (int i = j + 1; i < n; ++i)
      if (std::abs(a[at(i) * at(n) + at(j)]) > std::abs(a[at(pivot) * at(n) + at(j)])) pivot = i;
    const double d = a[at(pivot) * at(n) + at(j)];
    if (!(std::abs(d) > 0.0) || !std::isfinite(d)) return false;
    m_coarsePivots[at(j)] = pivot;
    if (pivot != j)
      std::swap_ranges(a + at(j) * at(n), a + at(j + 1) * at(n), a + at(pivot) * at(n));
    for (int i = j + 1; i < n; ++i) {
      double& l = a[at(i) * at(n) + at(j)];
      l /= d;
      for (int k = j + 1; k < n; ++k) a[at(i) * at(n) + at(k)] -= l * a[at(j) * at(n) + at(k)];
    }
  }
  // The inverse, column by column from the factors.
  m_coarseInverse.assign(at(n) * at(n), 0.0);
  double* x = m_coarseWork.data();
  for (int c = 0; c < n; ++c) {
    std::fill_n(x, n, 0.0);
    x[c] = 1.0;
    for (int j = 0; j < n; ++j) std::swap(x[j], x[m_coarsePivots[at(j)]]);
    for (int i = 1; i < n; ++i)
      for (int k = 0; k < i; ++k) x[i] -= a[at(i) * at(n) + at(k)] * x[k];
    for (int i = n - 1; i >= 0; --i) {
      for (int k = i + 1; k < n; ++k) x[i] -= a[at(i) * at(n) + at(k)] * x[k];
      x[i] /= a[at(i) * at(n) + at(i)];
    }
    for (int i = 0; i < n; ++i) {
      if (!std::isfinite(x[i])) return false;
      m_coarseInverse[at(i) * at(n) + at(c)] = x[i];
    }
  }
  m_ready = true;
  return true;
}

template <class Real>
void VCycle<Real>::refreshFinest(const double* values) {
  if (m_levels.empty()) return;
  Operator& fine = m_levels.front();
  for (std::size_t k = 0; k < fine.values.size(); ++k) fine.values[k] = static_cast<Real>(values[fine.source[k]]);
  scaleRows(fine);
}

// One forward Gauss-Seidel sweep on level l's A u = f (from u = 0: the
// entries right of the diagonal multiply zeros). The rows are scaled by
// their inverse diagonals, and the unknown of the row before, when it is the
// last entry, is taken from a register: from one row's result to the next
// there is one multiplication and one subtraction.
template <class Real>
void VCycle<Real>::smooth(int level, bool fromZero) {
  const Operator& A = m_levels[at(level)];
  const int* starts = A.rowStarts.data();
  const int* lower = A.lowerStarts.data();
  const int* columns = A.columns.data();
  const Real* a = A.values.data();
  const Real* inverse = A.inverseDiagonal.data();
  const Real* f = m_f[at(level)].data();
  Real* u = m_u[at(level)].data();
  Real previous = 0;
  for (int i = 0; i < A.rows; ++i) {
    if (inverse[i] == Real(0)) {
      previous = u[i];
      continue;
    }
    Real r = f[i] * inverse[i];
    if (!fromZero)
      for (int k = starts[i] + 1; k < lower[i]; ++k) r -= a[k] * u[columns[k]];
    const int end = starts[i + 1];
    if (lower[i] < end) {
      for (int k = lower[i]; k < end - 1; ++k) r -= a[k] * u[columns[k]];
      if (columns[end - 1] == i - 1)
        r -= a[end - 1] * previous;
      else
        r -= a[end - 1] * u[columns[end - 1]];
    }
    u[i] = r;
    previous = r;
  }
}

template <class Real>
void VCycle<Real>::descend(int level) {
  const std::size_t l = at(level);
  if (l + 1 == m_levels.size()) {
    // u = A⁻¹ f, the inverse stored row by row: independent sums, where
    // the triangular solves would chain every row to the ones before.
    const int n = m_levels[l].rows;
    const Real* f = m_f[l].data();
    double* x = m_coarseWork.data();
    for (int i = 0; i < n; ++i) x[i] = f[i];
    Real* u = m_u[l].data();
    const double* inverse = m_coarseInverse.data();
    for (int i = 0; i < n; ++i) {
      const double* row = inverse + at(i) * at(n);
      double s0 = 0.0, s1 = 0.0;
      int k = 0;
      for (; k + 1 < n; k += 2) {
        s0 += row[k] * x[k];
        s1 += row[k + 1] * x[k + 1];
      }
      if (k < n) s0 += row[k] * x[k];
      u[i] = static_cast<Real>(s0 + s1);
    }
    return;
  }
  smooth(level, m_fromZero[l]);
  // residual, restricted
  const Operator& A = m_levels[l];
  const int* starts = A.rowStarts.data();
  const int* columns = A.columns.data();
  const Real* a = A.values.data();
  const Real* u = m_u[l].data();
  const Real* f = m_f[l].data();
  Real* r = m_residual.data();
  const Real* inverse = A.inverseDiagonal.data();
  for (int i = 0; i < A.rows; ++i) {
    // Scaled rows: r = d (f / d − u − Σ (a / d) u); unscaled where d = 0.
    const int first = starts[i];
    const bool scaled = inverse[i] != Real(0);
    Real s = scaled ? f[i] * inverse[i] - u[i] : f[i];
    for (int k = first + 1; k < starts[i + 1]; ++k) s -= a[k] * u[columns[k]];
    r[i] = scaled ? a[first] * s : s;
  }
  const Transfer& t = m_transfers[l];
  Real* fc = m_f[l + 1].data();
  for (int c = 0; c < t.coarseRows; ++c) {
    Real s = Real(0);
    for (int k = t.tRowStarts[at(c)]; k < t.tRowStarts[at(c) + 1]; ++k) s += t.tValues[at(k)] * r[t.tColumns[at(k)]];
    fc[c] = s;
  }
  m_fromZero[l + 1] = true;
  descend(level + 1);
  // prolonged correction, then the second sweep
  const Real* uc = m_u[l + 1].data();
  Real* uf = m_u[l].data();
  for (int i = 0; i < A.rows; ++i) {
    Real s = Real(0);
    for (int k = t.rowStarts[at(i)]; k < t.rowStarts[at(i) + 1]; ++k) s += t.values[at(k)] * uc[t.columns[at(k)]];
    uf[i] += s;
  }
  smooth(level, false);
}

template <class Real>
bool VCycle<Real>::cycle(const double* f, double* u, bool zeroStart, int cycles) {
  const int n = m_levels.front().rows;
  Real* ff = m_f.front().data();
  Real* uf = m_u.front().data();
  for (int i = 0; i < n; ++i) ff[i] = static_cast<Real>(f[i]);
  if (zeroStart)
    std::fill_n(uf, n, Real(0));
  else
    for (int i = 0; i < n; ++i) uf[i] = static_cast<Real>(u[i]);
  m_fromZero.assign(m_levels.size(), false);
  for (int c = 0; c < cycles; ++c) {
    m_fromZero[0] = zeroStart && c == 0;
    descend(0);
  }
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(uf[i])) return false;
  for (int i = 0; i < n; ++i) u[i] = uf[i];
  return true;
}

template class VCycle<double>;
template class VCycle<float>;

}  // namespace platform
