#include "tanglo/Jacobian.hpp"

#include "platform/Check.hpp"

namespace tanglo {

void residualsToCSR(const ADVector& residuals, std::vector<double>& rowValues, std::vector<int>& rowEnds,
                    std::vector<int>& columns, std::vector<double>& entries) {
  // One pass over the gradient sizes gives the row count and a bound on the
  // entries (four per block), so each list is sized once and never moved.
  const std::size_t m = residuals.size();
  std::size_t rows = 0;
  std::size_t bound = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t blocks = residuals[i].gradient().size();
    rows += blocks != 0 ? 1 : 0;
    bound += 4 * blocks;
  }
  rowValues.resize(rows);
  rowEnds.resize(rows);
  columns.clear();
  entries.clear();
  columns.reserve(bound);
  entries.reserve(bound);
  std::size_t r = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const ADScalar& x = residuals[i];
    if (x.isConstant()) continue;
    rowValues[r] = x.value();
    for (const DerivativeEntry& e : x.gradient()) {
      const std::uint64_t first = 4 * e.block;
      if (first >= rows) break;  // blocks ascend: the rest lie beyond too
      for (std::uint64_t j = 0; j < 4; ++j) {
        const double d = e.slots.p_data[j];
        if (d == 0.0 || first + j >= rows) continue;  // NaN is kept
        columns.push_back(static_cast<int>(first + j));
        entries.push_back(d);
      }
    }
    rowEnds[r++] = static_cast<int>(columns.size());
  }
}

void copyRangeToDense(const DerivativeVector& gradient, double* row, std::uint64_t f, std::uint64_t n,
                      std::size_t& cursor) {
  const std::size_t size = gradient.size();
  const DerivativeEntry* e = gradient.data();
  if (cursor >= size) return;
  while (e[cursor].block < (f >> 2)) {
    if (++cursor == size) return;
  }
  for (;;) {
    const std::uint64_t b = e[cursor].block;
    const std::int64_t o = static_cast<std::int64_t>(4 * b) - static_cast<std::int64_t>(f);
    const std::int64_t endInBlock = static_cast<std::int64_t>(f + n) - static_cast<std::int64_t>(4 * b);
    const std::int64_t lo = o < 0 ? -o : 0;
    const std::int64_t hi = endInBlock < 4 ? endInBlock : 4;
    for (std::int64_t s = lo; s < hi; ++s) row[o + s] = e[cursor].slots.p_data[s];
    if (endInBlock < 5) return;
    if (++cursor == size) return;
  }
}

void copyToDense(const ADVector& v, double* values, double* matrix, std::size_t m, std::size_t n) {
  for (std::size_t i = 0; i < m; ++i) {
    const ADScalar& x = v[i];
    values[i] = x.value();
    double* row = matrix + i * n;
    for (const DerivativeEntry& e : x.gradient()) {
      const std::uint64_t first = 4 * e.block;
      if (first >= n) continue;
      const std::uint64_t k = n - first < 4 ? n - first : 4;
      for (std::uint64_t s = 0; s < k; ++s) row[first + s] = e.slots.p_data[s];
    }
  }
}

void pack(DerivativeVector& target, const std::vector<int>& index, const std::vector<double>& value) {
  KOVA_CHECK((index.size() == value.size()));
  target.clear();
  for (std::size_t i = 0; i < index.size(); ++i) {
    const int v = index[i];
    if (v < 0) continue;
    const std::uint64_t b = static_cast<std::uint64_t>(v) >> 2;
    if (target.empty() || target.back().block != b) {
      // Blocks must come in increasing order to keep the gradient sorted.
      KOVA_CHECK((target.empty() || target.back().block < b));
      DerivativeEntry& e = target.append();
      e.block = b;
      e.slots.p_data[0] = e.slots.p_data[1] = e.slots.p_data[2] = e.slots.p_data[3] = 0.0;
    }
    target.back().slots[static_cast<std::size_t>(v & 3)] = value[i];
  }
}

}  // namespace tanglo
