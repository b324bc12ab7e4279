/*
 * Incomplete block LU that admits fill up to a given level, computed in storage of its own, so the
 * input matrix keeps its values. A symbolic pass finds the filled pattern and is repeated only
 * when the input structure changes; each set-up then copies the values into that pattern and
 * factorizes them. Rows are stored with the diagonal first, then the lower and then the upper
 * blocks, and both the factorization and the sweeps rely on this order. Sizes and offsets are
 * copied as well, so a solve does not read the input matrix.
 */
#include "linear_solvers/BlockILUk.hpp"

#include <algorithm>
#include <functional>
#include <iostream>
#include <queue>

#include "linear_solvers/DenseKernels.hpp"
#include "platform/Check.hpp"

namespace kova {

// Finds the pattern row by row: input blocks have level 0, and a fill block made by eliminating
// column c gets the sum of the two levels involved plus 1. If row 2 has columns 0 and 2, and row 0
// has columns 0 and 1, then block (2, 1) gets 0 + 0 + 1 = 1, so it is kept for m_level 1 and left
// out for m_level 0.
void BlockILUk::symbolicFactorization(const BlockCSRMatrix& M) {
  const int rows = M.rows();
  const std::vector<int>& inStarts = M.rowStarts();
  const std::vector<int>& inColumns = M.columns();
  // One above the highest level kept, so the single comparison with the stored level below both
  // rejects excess fill and detects an improvement.
  const int notPresent = m_level + 1;
  // Per row: ascending (column, level) pairs of the filled pattern.
  std::vector<std::vector<std::pair<int, int>>> pattern(static_cast<std::size_t>(rows));
  std::vector<int> level(static_cast<std::size_t>(rows), notPresent);
  // Yields the smallest column first, so a column is expanded only after all smaller ones have had
  // their chance to lower its level.
  std::priority_queue<int, std::vector<int>, std::greater<int>> heap;
  for (int i = 0; i < rows; ++i) {
    const std::size_t ui = static_cast<std::size_t>(i);
    for (int p = inStarts[ui]; p < inStarts[ui + 1]; ++p) {
      const int c = inColumns[static_cast<std::size_t>(p)];
      level[static_cast<std::size_t>(c)] = 0;
      heap.push(c);
    }
    std::vector<std::pair<int, int>>& row = pattern[ui];
    while (!heap.empty()) {
      const int c = heap.top();
      while (!heap.empty() && heap.top() == c) heap.pop();
      const int levelC = level[static_cast<std::size_t>(c)];
      row.emplace_back(c, levelC);
      // Columns from the diagonal onwards belong to U; they are recorded but eliminate nothing in
      // this row.
      if (c >= i) continue;
      for (const auto& [q, levelCq] : pattern[static_cast<std::size_t>(c)]) {
        if (q <= c) continue;
        const int e = levelC + levelCq + 1;
        if (e < level[static_cast<std::size_t>(q)]) {
          // A column already waiting is pushed again when its level drops; the loop that pops
          // equal columns removes the duplicates. Since q is greater than c, it has not been
          // recorded yet.
          level[static_cast<std::size_t>(q)] = e;
          heap.push(q);
        }
      }
    }
    // Puts back only the entries this row used, leaving the level array ready for the next row.
    for (const auto& entry : row) level[static_cast<std::size_t>(entry.first)] = notPresent;
  }
  m_rowStarts.assign(static_cast<std::size_t>(rows) + 1, 0);
  m_columns.clear();
  m_upperStart.assign(static_cast<std::size_t>(rows), 0);
  for (int j = 0; j < rows; ++j) {
    const std::size_t uj = static_cast<std::size_t>(j);
    const auto& row = pattern[uj];
    KOVA_CHECK(std::any_of(row.begin(), row.end(), [j](const auto& e) { return e.first == j; }));
    // A row j = 2 with pattern {0, 1, 2, 4} is stored as 2, 0, 1, 4, and its upper part starts at
    // offset 3. The check above guarantees that the diagonal stored here belongs to the pattern.
    m_columns.push_back(j);
    for (const auto& entry : row)
      if (entry.first < j) m_columns.push_back(entry.first);
    m_upperStart[uj] = static_cast<int>(m_columns.size());
    for (const auto& entry : row)
      if (entry.first > j) m_columns.push_back(entry.first);
    m_rowStarts[uj + 1] = static_cast<int>(m_columns.size());
  }
}

int BlockILUk::setupFacility(BlockCSRMatrix& M) {
  const int rows = M.rows();
  const int bs = M.blockSize();
  if (static_cast<int>(m_scratch.size()) < bs * bs) {
    m_scratch.assign(static_cast<std::size_t>(bs * bs), 0.0);
    m_pivots.assign(static_cast<std::size_t>(2 * bs), 0);
  }
  // The pattern is rebuilt whenever the input structure differs from the one
  // it was built from (not only when the counts change).
  if (rows != m_rows || M.count() != m_blockCount || M.rowStarts() != m_inputRowStarts ||
      M.columns() != m_inputColumns || bs != m_factors.blockSize()) {
    m_rows = rows;
    m_blockCount = M.count();
    m_inputRowStarts = M.rowStarts();
    m_inputColumns = M.columns();
    symbolicFactorization(M);
    m_rowMap.assign(static_cast<std::size_t>(rows), nullptr);
    const int filled = rows > 0 ? m_rowStarts[static_cast<std::size_t>(rows)] : 0;
    m_factors.reset(rows, filled, bs);
    m_factors.rowStarts() = m_rowStarts;
    m_factors.columns() = m_columns;
    m_factors.allocateBlocks();
  } else {
    // Whole blocks are cleared: the old factors must go, and fill positions receive no input
    // value, so they have to start at zero.
    for (double* block : m_factors.blocks()) std::fill(block, block + bs * bs, 0.0);
  }
  // Refreshed on every set-up, because row sizes and offsets are not part of the structure
  // comparison above.
  m_sizes.resize(static_cast<std::size_t>(rows));
  m_starts.resize(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    m_sizes[static_cast<std::size_t>(i)] = blockRowSize(M, i);
    m_starts[static_cast<std::size_t>(i)] = blockRowStart(M, i);
  }
  // Values: copied into the zeroed blocks of the filled pattern.
  const std::vector<int>& inStarts = M.rowStarts();
  const std::vector<int>& inColumns = M.columns();
  for (int i = 0; i < rows; ++i) {
    const std::size_t ui = static_cast<std::size_t>(i);
    const int b = m_sizes[ui];
    // Maps each column of the filled row to its block, since the input and the factors order their
    // rows differently. Each input column has level 0 and is thus in the pattern, so the lookup
    // below finds a block.
    for (int p = m_rowStarts[ui]; p < m_rowStarts[ui + 1]; ++p)
      m_rowMap[static_cast<std::size_t>(m_columns[static_cast<std::size_t>(p)])] = m_factors.block(p);
    for (int p = inStarts[ui]; p < inStarts[ui + 1]; ++p) {
      const int column = inColumns[static_cast<std::size_t>(p)];
      const double* source = M.blocks()[static_cast<std::size_t>(p)];
      double* target = m_rowMap[static_cast<std::size_t>(column)];
      // The leading dimension is the row's own size, so the values are contiguous: a block of 2
      // rows and 3 columns fills the first 6 doubles, even if blockSize is larger.
      const int n = b * m_sizes[static_cast<std::size_t>(column)];
      for (int e = 0; e < n; ++e) target[e] = source[e];
    }
    for (int p = m_rowStarts[ui]; p < m_rowStarts[ui + 1]; ++p)
      m_rowMap[static_cast<std::size_t>(m_columns[static_cast<std::size_t>(p)])] = nullptr;
  }
  m_factored = numericalFact() == 0;
  return m_factored ? 0 : 1;
}

// Expects m_factors to hold the input values with zeros in the fill positions, and overwrites them
// with L, U and the inverted diagonals. Returns 1 at the first diagonal block that cannot be
// inverted, leaving the later rows unfactorized.
int BlockILUk::numericalFact() {
  if (m_rows <= 0) return 0;
  double* scratch = m_scratch.data();
  std::fill(m_rowMap.begin(), m_rowMap.end(), nullptr);
  // Row 0 has nothing to eliminate, so inverting its diagonal, stored at position 0, completes it.
  if (!invertDenseMatrix(m_sizes[0], m_factors.block(0), m_sizes[0], m_pivots.data())) {
    std::cout << "Breakdown in numericalFact() cell : " << 0 << std::endl;
    return 1;
  }
  for (int i = 1; i < m_rows; ++i) {
    const std::size_t ui = static_cast<std::size_t>(i);
    const int b = m_sizes[ui];
    const int first = m_rowStarts[ui];
    for (int p = first; p < m_rowStarts[ui + 1]; ++p)
      m_rowMap[static_cast<std::size_t>(m_columns[static_cast<std::size_t>(p)])] = m_factors.block(p);
    // Starts one past the diagonal and covers the lower blocks, in the ascending order the
    // symbolic pass gave them.
    for (int p = first + 1; p < m_upperStart[ui]; ++p) {
      const int c = m_columns[static_cast<std::size_t>(p)];
      const std::size_t uc = static_cast<std::size_t>(c);
      const int d = m_sizes[uc];
      double* lower = m_factors.block(p);
      // Multiplies by the inverted diagonal of row c, the first block of that row, which gives the
      // block of L.
      denseRightMultiplyInPlace(b, d, lower, b, m_factors.block(m_rowStarts[uc]), d, scratch);
      for (int e = m_upperStart[uc]; e < m_rowStarts[uc + 1]; ++e) {
        const int q = m_columns[static_cast<std::size_t>(e)];
        double* target = m_rowMap[static_cast<std::size_t>(q)];
        // The target lies outside the filled pattern because its level would exceed the limit, so
        // the update is dropped.
        if (target == nullptr) continue;
        denseMultiplySubtract(b, m_sizes[static_cast<std::size_t>(q)], d, target, b, lower, b, m_factors.block(e), d);
      }
    }
    // Done before the inversion, so the map is empty on the breakdown exit as well.
    for (int p = first; p < m_rowStarts[ui + 1]; ++p)
      m_rowMap[static_cast<std::size_t>(m_columns[static_cast<std::size_t>(p)])] = nullptr;
    if (!invertDenseMatrix(b, m_factors.block(first), b, m_pivots.data())) {
      std::cout << "Breakdown in numericalFact() cell : " << i << std::endl;
      return 1;
    }
  }
  return 0;
}

// Solves with L and then U directly in out, which starts as a copy of in and stays that copy after
// a breakdown. The backward sweep uses the shared scratch array, so one object cannot serve two
// solves at the same time.
LinearSolveResult BlockILUk::solve(const MV_Vector_double& in, MV_Vector_double& out) {
  copyVector(in, out);
  if (m_rows <= 0) return appliedResult();
  if (!m_factored) return appliedResult(LinearSolveResult::Status::Breakdown);
  double* x = out.data();
  // Row 0 has no lower blocks and is already final. Row i reads only segments of smaller rows,
  // which are finished by then.
  for (int i = 1; i < m_rows; ++i) {
    const std::size_t ui = static_cast<std::size_t>(i);
    double* xi = x + m_starts[ui];
    for (int p = m_rowStarts[ui] + 1; p < m_upperStart[ui]; ++p) {
      const std::size_t uc = static_cast<std::size_t>(m_columns[static_cast<std::size_t>(p)]);
      denseMultiplySubtractVector(m_sizes[ui], m_sizes[uc], xi, m_factors.block(p), m_sizes[ui], x + m_starts[uc]);
    }
  }
  double* scratch = m_scratch.data();
  for (int i = m_rows - 1; i >= 0; --i) {
    const std::size_t ui = static_cast<std::size_t>(i);
    const int b = m_sizes[ui];
    double* xi = x + m_starts[ui];
    for (int p = m_upperStart[ui]; p < m_rowStarts[ui + 1]; ++p) {
      const std::size_t uq = static_cast<std::size_t>(m_columns[static_cast<std::size_t>(p)]);
      denseMultiplySubtractVector(b, m_sizes[uq], xi, m_factors.block(p), b, x + m_starts[uq]);
    }
    // The product goes through scratch because its input xi would otherwise be overwritten while
    // still being read.
    denseMatMul(b, 1, b, scratch, b, m_factors.block(m_rowStarts[ui]), b, xi, b);
    for (int r = 0; r < b; ++r) xi[r] = scratch[r];
  }
  return appliedResult();
}

}  // namespace kova
