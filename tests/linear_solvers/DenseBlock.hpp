#pragma once
// A matrix block over dense row-major values for the solver tests: y += A x,
// and its compressed rows (zeros left out).
#include <utility>
#include <vector>

#include "linear_solvers/MatrixBlock.hpp"

namespace kova::test {

// A block over dense row-major values that writes itself as compressed rows.
class DenseBlock : public MatrixBlock {
 public:
  DenseBlock(int n, std::vector<double> a, int matType = SUBRRJ) : DenseBlock(n, n, std::move(a), matType) {}
  // A rows x cols block (a coupling between two kinds).
  DenseBlock(int rows, int cols, std::vector<double> a, int matType)
      : MatrixBlock(rows, cols, matType), m_a(std::move(a)) {
    for (double v : m_a) m_nonZeroCount += v != 0.0;
  }
  void multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) override {
    for (int r = 0; r < m_nRows; ++r)
      for (int c = 0; c < m_nCols; ++c) y[r] += m_a[static_cast<std::size_t>(r * m_nCols + c)] * x[c];
  }
  void toCompressedRows(CompressedRowMatrix& out, bool resize) override {
    int nnz = 0;
    for (double v : m_a) nnz += v != 0.0;
    if (resize) out.newsize(m_nRows, m_nCols, nnz);
    int k = 0;
    for (int r = 0; r < m_nRows; ++r) {
      out.rowStarts[r] = k;
      for (int c = 0; c < m_nCols; ++c) {
        const double v = m_a[static_cast<std::size_t>(r * m_nCols + c)];
        if (v == 0.0) continue;
        out.columns[k] = c;
        out.values[k++] = v;
      }
    }
    out.rowStarts[m_nRows] = k;
  }

 private:
  std::vector<double> m_a;
};

}  // namespace kova::test
