// Dense extraction of Jacobian rows at every alignment of a range against the
// four-variable gradient blocks, with distinct values in every slot and
// sentinels around the output so that a lost or stray write shows.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tanglo/ADScalar.hpp"
#include "tanglo/Jacobian.hpp"

using tanglo::ADScalar;
using tanglo::ADVector;
using tanglo::DerivativeVector;

namespace {

constexpr double kSentinel = -777.0;

// A gradient over the given blocks whose derivative with respect to variable v
// is 100 + v + offset (distinct in every slot and between gradients).
DerivativeVector distinctGradient(const std::vector<std::uint64_t>& blocks, double offset) {
  DerivativeVector g;
  g.resize_discard(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    g[i].block = blocks[i];
    for (std::uint64_t s = 0; s < 4; ++s) g[i].slots[s] = 100.0 + static_cast<double>(4 * blocks[i] + s) + offset;
  }
  return g;
}

// Expected row entry: the derivative where the gradient has the variable's
// block, else the value the caller left there.
double expected(const DerivativeVector& g, std::uint64_t v, double left) {
  for (const tanglo::DerivativeEntry& e : g)
    if (e.block == v >> 2) return e.slots.p_data[v & 3];
  return left;
}

}  // namespace

// Every range [f, f + n) over blocks 1, 2, 3 and 5 (block 4 missing): first
// with a fresh cursor, then as consecutive ranges sharing one cursor (as the
// per-cell extraction walks a residual's gradient).
TEST(JacobianExtraction, RangesAtEveryAlignmentMatchTheGradient) {
  const DerivativeVector g = distinctGradient({1, 2, 3, 5}, 0.25);
  for (std::uint64_t f = 0; f < 26; ++f) {
    for (std::uint64_t n = 1; n <= 10; ++n) {
      SCOPED_TRACE(testing::Message() << "range " << f << " + " << n);
      std::vector<double> row(n + 2, kSentinel);
      std::size_t cursor = 0;
      tanglo::copyRangeToDense(g, row.data() + 1, f, n, cursor);
      EXPECT_EQ(row.front(), kSentinel);
      EXPECT_EQ(row.back(), kSentinel);
      for (std::uint64_t i = 0; i < n; ++i)
        ASSERT_EQ(row[1 + i], expected(g, f + i, kSentinel)) << "variable " << f + i;
    }
  }
  for (const std::vector<std::uint64_t>& widths :
       {std::vector<std::uint64_t>{5, 5, 5, 5, 5}, {3, 3, 3, 3, 3, 3, 3, 3}, {1, 4, 9, 2, 6, 2}, {6, 7, 6, 6}}) {
    std::size_t cursor = 0;
    std::uint64_t f = 0;
    for (std::uint64_t n : widths) {
      SCOPED_TRACE(testing::Message() << "consecutive range " << f << " + " << n);
      std::vector<double> row(n + 2, kSentinel);
      tanglo::copyRangeToDense(g, row.data() + 1, f, n, cursor);
      EXPECT_EQ(row.front(), kSentinel);
      EXPECT_EQ(row.back(), kSentinel);
      for (std::uint64_t i = 0; i < n; ++i)
        ASSERT_EQ(row[1 + i], expected(g, f + i, kSentinel)) << "variable " << f + i;
      f += n;
    }
  }
}

// Rows of lengths that end inside a block: the last block is cut at the row's
// end, nothing is written into the next row or past the matrix.
TEST(JacobianExtraction, DenseRowsEndingInsideABlock) {
  for (std::size_t n : {1, 2, 3, 5, 6, 7, 9}) {
    SCOPED_TRACE(testing::Message() << "row length " << n);
    ADVector v(3, 3);
    v[0] = ADScalar(1.5);
    v[0].gradient() = distinctGradient({0, 1, 2}, 0.5);
    v[1] = ADScalar(-2.5);
    v[1].gradient() = distinctGradient({1, 2}, 0.75);  // no entry for variables 0 .. 3
    v[2] = ADScalar(3.5);
    v[2].gradient() = distinctGradient({0, 2}, 0.125);
    const std::size_t m = 3;
    std::vector<double> values(m + 1, kSentinel), matrix(m * n + 4, kSentinel);
    tanglo::copyToDense(v, values.data(), matrix.data(), m, n);
    for (std::size_t i = 0; i < m; ++i) {
      EXPECT_EQ(values[i], v[i].value());
      for (std::size_t j = 0; j < n; ++j)
        EXPECT_EQ(matrix[i * n + j], expected(v[i].gradient(), j, kSentinel)) << "row " << i << " column " << j;
    }
    EXPECT_EQ(values[m], kSentinel);
    for (std::size_t k = m * n; k < matrix.size(); ++k) EXPECT_EQ(matrix[k], kSentinel) << "past the matrix";
  }
}

// The compressed rows of a residual vector with gradients over several
// blocks (some beyond the row count), read into lists left over from a larger
// call: the lists hold exactly the new rows, equal to those read into fresh
// lists and to the gradients' own derivatives.
TEST(JacobianExtraction, CSRIntoListsOfALargerCallMatchesFreshLists) {
  ADVector large(40, 40);
  for (std::size_t i = 0; i < large.size(); ++i) {
    large[i].setValue(1.0 + static_cast<double>(i));
    large[i].gradient() = distinctGradient({i / 4, i / 4 + 1, i / 4 + 3}, static_cast<double>(i));
  }
  ADVector small(10, 10);
  for (std::size_t i = 0; i < small.size(); ++i) {
    small[i].setValue(-2.0 - static_cast<double>(i));
    if (i == 4) continue;  // constant: no row
    // Blocks 0..3 hold variables 0..15: only 0..8 lie below the 9 rows.
    small[i].gradient() =
        distinctGradient(i % 2 == 0 ? std::vector<std::uint64_t>{0, 2, 3} : std::vector<std::uint64_t>{1, 9},
                         0.5 * static_cast<double>(i));
  }
  std::vector<double> values, entries, freshValues, freshEntries;
  std::vector<int> rowEnds, columns, freshRowEnds, freshColumns;
  tanglo::residualsToCSR(large, values, rowEnds, columns, entries);
  EXPECT_EQ(rowEnds.size(), 40u);
  tanglo::residualsToCSR(small, values, rowEnds, columns, entries);
  tanglo::residualsToCSR(small, freshValues, freshRowEnds, freshColumns, freshEntries);
  EXPECT_EQ(values, freshValues);
  EXPECT_EQ(rowEnds, freshRowEnds);
  EXPECT_EQ(columns, freshColumns);
  EXPECT_EQ(entries, freshEntries);
  ASSERT_EQ(values.size(), 9u);
  std::size_t k = 0;
  for (std::size_t i = 0, r = 0; i < small.size(); ++i) {
    if (i == 4) continue;
    EXPECT_EQ(values[r], small[i].value());
    std::vector<int> expectedColumns;
    for (int v = 0; v < 9; ++v)
      if (small[i].derivative(static_cast<std::uint64_t>(v)) != 0.0) expectedColumns.push_back(v);
    EXPECT_EQ(static_cast<std::size_t>(rowEnds[r]), k + expectedColumns.size()) << "row " << r;
    for (int v : expectedColumns) {
      EXPECT_EQ(columns[k], v);
      EXPECT_EQ(entries[k], small[i].derivative(static_cast<std::uint64_t>(v)));
      ++k;
    }
    ++r;
  }
  EXPECT_EQ(columns.size(), k);
}
