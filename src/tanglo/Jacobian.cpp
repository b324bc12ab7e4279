/*
 * Turns sparse AD gradients into compressed or dense Jacobian rows, and packs index/value lists
 * back into a gradient. The compressed route has two stages: a pattern records which blocks each
 * non-constant residual holds, then a fill walks the residuals in the same order and writes values
 * by running position. A pattern must therefore be built before it is filled, and rebuilt once a
 * fill returns false. The one-shot CSR conversion chains build, fill and zero removal over a
 * temporary pattern.
 */
#include "tanglo/Jacobian.hpp"

#include <type_traits>

#include "platform/Check.hpp"

namespace tanglo {

void buildJacobianPattern(const ADVector& residuals, std::uint64_t unknowns, JacobianPattern& p) {
  p.unknowns = unknowns;
  p.residualRows.clear();
  p.blockStarts.assign(1, 0);
  p.blocks.clear();
  p.rowStarts.assign(1, 0);
  p.columns.clear();
  p.sideRowStarts.assign(1, 0);
  p.sideColumns.clear();
  // Starting at unknowns makes the side column count 0 when no gradient reaches past the unknowns.
  std::uint64_t lastColumn = unknowns;
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    const ADScalar& x = residuals[i];
    if (x.isConstant()) continue;
    p.residualRows.push_back(static_cast<int>(i));
    for (const DerivativeEntry& e : x.gradient()) {
      p.blocks.push_back(e.block);
      for (std::uint64_t s = 0; s < 4; ++s) {
        const std::uint64_t column = 4 * e.block + s;
        // The split is per slot, not per block: with 6 unknowns, block 1 gives square columns 4
        // and 5 and side columns 0 and 1.
        if (column < unknowns) {
          p.columns.push_back(static_cast<std::int32_t>(column));
        } else {
          p.sideColumns.push_back(static_cast<std::int32_t>(column - unknowns));
          if (column + 1 > lastColumn) lastColumn = column + 1;
        }
      }
    }
    p.blockStarts.push_back(p.blocks.size());
    p.rowStarts.push_back(static_cast<std::int32_t>(p.columns.size()));
    p.sideRowStarts.push_back(static_cast<std::int32_t>(p.sideColumns.size()));
  }
  // This is a width, not a count of the columns present: with 6 unknowns and block 2 as the only
  // side block, lastColumn is 12 and the width 6, although side columns 0 and 1 never occur.
  p.sideColumnCount = static_cast<std::int32_t>(lastColumn - unknowns);
}

bool fillJacobianValues(const ADVector& residuals, const JacobianPattern& p, double* rowValues, double* entries,
                        double* sideEntries) {
  const std::size_t rows = p.rows();
  std::size_t r = 0;
  std::size_t k = 0;     // square entry
  std::size_t side = 0;  // side entry
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    const ADScalar& x = residuals[i];
    const bool listed = r < rows && static_cast<std::size_t>(p.residualRows[r]) == i;
    // Fails both ways: a listed residual that has become constant, and an unlisted one that now
    // has derivatives.
    if (x.isConstant() != !listed) return false;
    if (!listed) continue;
    if (rowValues != nullptr) rowValues[r] = x.value();
    const DerivativeEntry* g = x.gradient().data();
    const DerivativeEntry* gEnd = g + x.gradient().size();
    for (std::uint64_t b = p.blockStarts[r]; b < p.blockStarts[r + 1]; ++b) {
      const std::uint64_t block = p.blocks[b];
      // Both block lists ascend, so a gradient block below the current pattern block can't turn up
      // later in the row. The opposite case, a pattern block the gradient lacks, is filled with
      // zeros.
      if (g != gEnd && g->block < block) return false;  // a block the pattern lacks
      const bool present = g != gEnd && g->block == block;
      for (std::uint64_t s = 0; s < 4; ++s) {
        const double d = present ? g->slots.p_data[s] : 0.0;
        if (4 * block + s < p.unknowns) {
          if (entries != nullptr) entries[k] = d;
          ++k;
        } else {
          if (sideEntries != nullptr) sideEntries[side] = d;
          ++side;
        }
      }
      if (present) ++g;
    }
    // Entries left over lie beyond the row's last pattern block.
    if (g != gEnd) return false;
    ++r;
  }
  // Rows remain unmatched when the residual vector ends before the last listed index.
  return r == rows;
}

void keepNonZeros(const JacobianPattern& p, const double* entries, std::vector<std::int32_t>& rowStarts,
                  std::vector<std::int32_t>& columns, std::vector<double>& values) {
  const std::size_t rows = p.rows();
  rowStarts.resize(rows + 1);
  rowStarts[0] = 0;
  columns.clear();
  values.clear();
  columns.reserve(p.columns.size());
  values.reserve(p.columns.size());
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::int32_t k = p.rowStarts[r]; k < p.rowStarts[r + 1]; ++k) {
      const double d = entries[k];
      if (d == 0.0) continue;  // NaN is kept
      columns.push_back(p.columns[static_cast<std::size_t>(k)]);
      values.push_back(d);
    }
    rowStarts[r + 1] = static_cast<std::int32_t>(columns.size());
  }
}

void residualsToCSR(const ADVector& residuals, std::vector<double>& rowValues, std::vector<int>& rowEnds,
                    std::vector<int>& columns, std::vector<double>& entries) {
  std::size_t rows = 0;
  for (std::size_t i = 0; i < residuals.size(); ++i) rows += residuals[i].isConstant() ? 0 : 1;
  JacobianPattern pattern;
  // Passing the row count as the number of unknowns sends columns at or beyond it to the side
  // part, which the fill then skips through its null pointer.
  buildJacobianPattern(residuals, rows, pattern);
  std::vector<double> all(pattern.columns.size());
  rowValues.resize(rows);
  const bool filled = fillJacobianValues(residuals, pattern, rowValues.data(), all.data(), nullptr);
  KOVA_CHECK(filled);
  static_assert(std::is_same_v<int, std::int32_t>);
  keepNonZeros(pattern, all.data(), rowEnds, columns, entries);
  rowEnds.erase(rowEnds.begin());  // row ends, without the leading zero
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
    // Example with f = 6, n = 4: block 1 has o = -2 and copies slots 2 and 3 to row[0] and row[1];
    // block 2 has o = 2, endInBlock = 2 and copies slots 0 and 1 to row[2] and row[3].
    const std::int64_t o = static_cast<std::int64_t>(4 * b) - static_cast<std::int64_t>(f);
    const std::int64_t endInBlock = static_cast<std::int64_t>(f + n) - static_cast<std::int64_t>(4 * b);
    const std::int64_t lo = o < 0 ? -o : 0;
    const std::int64_t hi = endInBlock < 4 ? endInBlock : 4;
    for (std::int64_t s = lo; s < hi; ++s) row[o + s] = e[cursor].slots.p_data[s];
    // The cursor stays on this entry because the next range may start inside the same block.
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
    // Only a change of block opens an entry, so variables 4, 6, 9 give block 1 with slots 0 and 2
    // set and block 2 with slot 1 set.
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
