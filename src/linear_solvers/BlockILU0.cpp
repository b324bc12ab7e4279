/*
 * Factorizes a block matrix in place without fill and applies the factors by a forward and a
 * backward sweep. The set-up sorts the block pointers into diagonals and off-diagonals, eliminates
 * row by row, and leaves inverted diagonals, so the sweeps multiply and do not solve small
 * systems. One templated body serves both variable row sizes and sizes fixed at compile time; the
 * fixed sizes can also use a packed single-precision copy. A solve depends on the state of the
 * last set-up, and it reads the blocks of that matrix unless the packed copy is in use.
 */
#include "linear_solvers/BlockILU0.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <ostream>

#include "common/Logger.hpp"
#include "linear_solvers/DenseKernels.hpp"
#include "platform/Check.hpp"

namespace kova {

namespace {

// Row sizes and vector offsets of the matrix's block rows.
struct MatrixRowSizes {
  // 0 marks the size as unknown at compile time; substitute then takes its running sum from the
  // scratch array.
  static constexpr int fixedSize = 0;
  const BlockCSRMatrix& M;
  int size(int i) const { return blockRowSize(M, i); }
  int start(int i) const { return blockRowStart(M, i); }
};

// Every block B × B, row i's segment at i·B.
template <int B>
struct FixedRowSizes {
  static constexpr int fixedSize = B;
  static constexpr int size(int) { return B; }
  static constexpr int start(int i) { return i * B; }
};

// B when every block row of M has B rows, placed at i·B, and B is 1 to 4; else 0.
int uniformRowSize(const BlockCSRMatrix& M) {
  const int b = M.rows() > 0 ? blockRowSize(M, 0) : 0;
  // An empty matrix gets 0 here too and goes through the general loops.
  if (b < 1 || b > 4) return 0;
  for (int i = 0; i < M.rows(); ++i)
    if (blockRowSize(M, i) != b || blockRowStart(M, i) != i * b) return 0;
  return b;
}

}  // namespace

int BlockILU0::setupFacility(BlockCSRMatrix& M) {
  const int rows = M.rows();
  const int count = M.count();
  const int bs = M.blockSize();
  // The work arrays only grow, so a later matrix with smaller blocks reuses them.
  if (static_cast<int>(m_scratch.size()) < bs * bs) {
    m_scratch.assign(static_cast<std::size_t>(bs * bs), 0.0);
    m_pivots.assign(static_cast<std::size_t>(2 * bs), 0);
  }
  if (rows != m_rows || count != m_blockCount) {
    m_rows = rows;
    m_blockCount = count;
    // One slot more than there are blocks, because position rows holds no block: with 3 rows and 7
    // blocks the diagonals take 0 to 2 and the off-diagonals 4 to 7.
    m_factorBlocks.assign(static_cast<std::size_t>(count) + 1, nullptr);
    m_index.assign(static_cast<std::size_t>(count) + 1, 0);
    m_upperStart.assign(static_cast<std::size_t>(rows) + 1, 0);
    m_marker.assign(static_cast<std::size_t>(rows) + 1, 0);
  }
  m_matrix = &M;
  // Cleared before the blocks are overwritten and set again only on success, so a solve after a
  // breakdown reports it and does not use half-finished factors.
  m_factored = false;
  m_fixedBlockSize = m_fixedSizePaths ? uniformRowSize(M) : 0;
  int result = 0;
  // The general loops run when the dispatch has no case for the size, which includes 0.
  if (!withFixedBlockSize(m_fixedBlockSize, [&](auto B) { result = factorize(M, FixedRowSizes<B>{}); }))
    result = factorize(M, MatrixRowSizes{M});
  m_factored = result == 0;
  // A single-precision copy from an earlier set-up no longer matches the factors, so it is dropped
  // even if no new one is made.
  m_packed = false;
  if (m_factored && m_singlePrecision)
    withFixedBlockSize(m_fixedBlockSize, [&](auto B) { m_packed = packSingle<B>(); });
  return result;
}

// False, with the double factors left in use, when a factor lies outside
// the normal single-precision range (it would become infinite, or lose its
// digits as a subnormal).
template <int B>
bool BlockILU0::packSingle() {
  constexpr std::size_t B2 = static_cast<std::size_t>(B) * B;
  constexpr double largest = std::numeric_limits<float>::max();
  constexpr double smallest = std::numeric_limits<float>::min();
  // The copy uses the same positions as m_factorBlocks, unused slot included, so m_index and
  // m_upperStart serve both. With B = 3, position 5 starts at float 45.
  m_singleFactors.resize((static_cast<std::size_t>(m_blockCount) + 1) * B2);
  for (int p = 0; p <= m_blockCount; ++p) {
    if (p == m_rows) continue;  // the unused slot between diagonals and off-diagonals
    const double* from = m_factorBlocks[static_cast<std::size_t>(p)];
    float* to = m_singleFactors.data() + static_cast<std::size_t>(p) * B2;
    for (std::size_t k = 0; k < B2; ++k) {
      const double v = std::abs(from[k]);
      // An exact zero is accepted, since it converts without loss.
      if (v > largest || (v != 0.0 && v < smallest)) return false;
      to[k] = static_cast<float>(from[k]);
    }
  }
  return true;
}

// Row-by-row elimination. For the scalar matrix with rows (4, 2) and (2, 3), row 0 stores 1/4 as
// its diagonal; row 1 turns its left entry into 2 · 0.25 = 0.5, its diagonal into 3 - 0.5 · 2 = 2,
// and stores the inverse 0.5.
template <class Sizes>
int BlockILU0::factorize(BlockCSRMatrix& M, const Sizes& sizes) {
  const int rows = M.rows();
  const std::vector<int>& rowStarts = M.rowStarts();
  const std::vector<int>& columns = M.columns();
  const std::vector<double*>& blocks = M.blocks();
  double* scratch = m_scratch.data();

  // m_index serves two purposes: up to position rows it holds row starts, beyond that columns. In
  // the 2 × 2 example it ends as {3, 4, 5, 1, 0}.
  m_index[0] = rows + 1;
  int next = rows + 1;
  int rowBegin = rows + 1;
  for (int k = 0; k < rows; ++k) {
    const int b = sizes.size(k);
    const std::size_t uk = static_cast<std::size_t>(k);
    int diagonals = 0;
    for (int p = rowStarts[uk]; p < rowStarts[uk + 1]; ++p) diagonals += columns[static_cast<std::size_t>(p)] == k;
    KOVA_CHECK(diagonals == 1);  // one diagonal block per row keeps the positions inside count + 1
    for (int p = rowStarts[uk]; p < rowStarts[uk + 1]; ++p) {
      const int column = columns[static_cast<std::size_t>(p)];
      if (column == k) {
        m_factorBlocks[uk] = blocks[static_cast<std::size_t>(p)];
        // For row 0 this equals the value that means absent, which does no harm: row 0 has no
        // blocks to its left, so no update looks for its diagonal.
        m_marker[uk] = k;
        // Blocks met before the diagonal count as lower and those after it as upper, so the split
        // rests on the order in which the matrix lists its row.
        m_upperStart[uk] = next;
      } else {
        m_factorBlocks[static_cast<std::size_t>(next)] = blocks[static_cast<std::size_t>(p)];
        m_index[static_cast<std::size_t>(next)] = column;
        m_marker[static_cast<std::size_t>(column)] = next;
        ++next;
      }
    }
    m_index[uk + 1] = next;
    // Eliminate the blocks left of the diagonal, in ascending column order.
    for (int c = rowBegin; c < m_upperStart[uk]; ++c) {
      const int j = m_index[static_cast<std::size_t>(c)];
      // Ascending order matters because eliminating one column updates later blocks of the row,
      // which must be complete before they are used as multipliers themselves.
      KOVA_CHECK(j < k && (c == rowBegin || j > m_index[static_cast<std::size_t>(c) - 1]));
      const int d = sizes.size(j);
      double* lower = m_factorBlocks[static_cast<std::size_t>(c)];
      // Row j is finished and its diagonal already inverted, so this product gives the block of L
      // directly.
      denseRightMultiplyInPlace(b, d, lower, b, m_factorBlocks[static_cast<std::size_t>(j)], d, scratch);
      for (int e = m_upperStart[static_cast<std::size_t>(j)]; e < m_index[static_cast<std::size_t>(j) + 1]; ++e) {
        const int q = m_index[static_cast<std::size_t>(e)];
        const int target = m_marker[static_cast<std::size_t>(q)];
        // An update to a position outside the matrix's pattern is discarded; this is what keeps
        // the factorization free of fill.
        if (target == 0) continue;
        denseMultiplySubtract(b, sizes.size(q), d, m_factorBlocks[static_cast<std::size_t>(target)], b, lower, b,
                              m_factorBlocks[static_cast<std::size_t>(e)], d);
      }
    }
    // The diagonal has received all its updates by now. Its inverse replaces it, as later rows and
    // both sweeps expect.
    if (!invertDenseMatrix(b, m_factorBlocks[uk], b, m_pivots.data())) {
      Logger::instance().channel(3) << "Breakdown in bilu0_c() cell : " << k << std::endl;
      return 1;
    }
    // Only the columns this row touched are reset, so the cost follows the length of the row and
    // not the size of the matrix.
    m_marker[uk] = 0;
    for (int c = rowBegin; c < next; ++c) m_marker[static_cast<std::size_t>(m_index[static_cast<std::size_t>(c)])] = 0;
    rowBegin = next;
  }
  return 0;
}

// Works on out in place after copying in. Before the first set-up the copy itself is the answer,
// so the kernel acts as the identity.
LinearSolveResult BlockILU0::solve(const MV_Vector_double& in, MV_Vector_double& out) {
  copyVector(in, out);
  if (m_matrix == nullptr) return appliedResult();
  if (!m_factored) return appliedResult(LinearSolveResult::Status::Breakdown);
  double* x = out.data();
  // Packed factors exist only for a fixed block size; otherwise the double factors are used, with
  // the fixed size if there is one.
  if (m_packed && withFixedBlockSize(m_fixedBlockSize, [&](auto B) { substituteSingle<B>(x); }))
    return appliedResult();
  if (!withFixedBlockSize(m_fixedBlockSize, [&](auto B) { substitute(x, FixedRowSizes<B>{}); }))
    substitute(x, MatrixRowSizes{*m_matrix});
  return appliedResult();
}

// Each row's segment is updated in a running sum (a local array when the
// size is fixed, so it stays in registers; else the scratch): the same
// operations in the same order as updating the segment in place.
template <class Sizes>
void BlockILU0::substitute(double* x, const Sizes& sizes) {
  std::array<double, Sizes::fixedSize> local;
  double* sum = Sizes::fixedSize > 0 ? local.data() : m_scratch.data();
  // Forward sweep with L, whose diagonal is the identity and is not stored. With the 2 × 2 example
  // and right-hand side (8, 6), x1 becomes 6 - 0.5 · 8 = 2.
  for (int i = 0; i < m_rows; ++i) {
    const std::size_t ui = static_cast<std::size_t>(i);
    const int b = sizes.size(i);
    double* xi = x + sizes.start(i);
    for (int r = 0; r < b; ++r) sum[r] = xi[r];
    for (int c = m_index[ui]; c < m_upperStart[ui]; ++c) {
      const int j = m_index[static_cast<std::size_t>(c)];
      denseMultiplySubtractVector(b, sizes.size(j), sum, m_factorBlocks[static_cast<std::size_t>(c)], b,
                                  x + sizes.start(j));
    }
    for (int r = 0; r < b; ++r) xi[r] = sum[r];
  }
  // Backward sweep with U, last row first, since each row needs the finished values to its right.
  // The example goes on with x1 = 0.5 · 2 = 1 and x0 = 0.25 · (8 - 2 · 1) = 1.5.
  for (int i = m_rows - 1; i >= 0; --i) {
    const std::size_t ui = static_cast<std::size_t>(i);
    const int b = sizes.size(i);
    double* xi = x + sizes.start(i);
    for (int r = 0; r < b; ++r) sum[r] = xi[r];
    for (int c = m_upperStart[ui]; c < m_index[ui + 1]; ++c) {
      const int q = m_index[static_cast<std::size_t>(c)];
      denseMultiplySubtractVector(b, sizes.size(q), sum, m_factorBlocks[static_cast<std::size_t>(c)], b,
                                  x + sizes.start(q));
    }
    // x_i = D_i⁻¹ (the inverted diagonal block) times the sum.
    denseMatMul(b, 1, b, xi, b, m_factorBlocks[ui], b, sum, b);
  }
}

// The same operations in the same order as substitute, on the
// single-precision factors.
template <int B>
void BlockILU0::substituteSingle(double* x) const {
  constexpr std::size_t B2 = static_cast<std::size_t>(B) * B;
  const float* factors = m_singleFactors.data();
  const int* index = m_index.data();
  const int* upper = m_upperStart.data();
  double sum[B];
  for (int i = 0; i < m_rows; ++i) {
    double* xi = x + static_cast<std::size_t>(i) * B;
    for (int r = 0; r < B; ++r) sum[r] = xi[r];
    for (int c = index[i]; c < upper[i]; ++c) {
      const float* a = factors + static_cast<std::size_t>(c) * B2;
      const double* xj = x + static_cast<std::size_t>(index[c]) * B;
      // Blocks are column-major, so the inner loop runs down one column of the block. Each factor
      // is widened before the product, which keeps the arithmetic in double.
      for (int j = 0; j < B; ++j)
        for (int r = 0; r < B; ++r) sum[r] -= static_cast<double>(a[r + j * B]) * xj[j];
    }
    for (int r = 0; r < B; ++r) xi[r] = sum[r];
  }
  for (int i = m_rows - 1; i >= 0; --i) {
    double* xi = x + static_cast<std::size_t>(i) * B;
    for (int r = 0; r < B; ++r) sum[r] = xi[r];
    for (int c = upper[i]; c < index[i + 1]; ++c) {
      const float* a = factors + static_cast<std::size_t>(c) * B2;
      const double* xq = x + static_cast<std::size_t>(index[c]) * B;
      for (int j = 0; j < B; ++j)
        for (int r = 0; r < B; ++r) sum[r] -= static_cast<double>(a[r + j * B]) * xq[j];
    }
    // The inverted diagonal of row i sits at position i, ahead of the off-diagonals.
    const float* d = factors + static_cast<std::size_t>(i) * B2;
    for (int r = 0; r < B; ++r) {
      double v = 0.0;
      for (int j = 0; j < B; ++j) v += static_cast<double>(d[r + j * B]) * sum[j];
      xi[r] = v;
    }
  }
}

}  // namespace kova
