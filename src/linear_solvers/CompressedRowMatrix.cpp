/*
 * Joins compressed-row pieces into one matrix: one above the other, side by side, or along the
 * diagonal. The output's arrays must already be large enough, since they are filled by index and
 * neither resized here nor given new dimensions.
 */
#include "linear_solvers/CompressedRowMatrix.hpp"

namespace kova {

namespace {

// These two overloads let the same templates serve an array of matrices and an array of pointers
// to them.
const CompressedRowMatrix& at(const CompressedRowMatrix* pieces, int i) { return pieces[i]; }
const CompressedRowMatrix& at(const CompressedRowMatrix* const* pieces, int i) { return *pieces[i]; }

// Rows of every piece in turn; columns shifted by the columns of the earlier
// pieces when shiftColumns is set.
template <typename Pieces>
void stack(int count, Pieces pieces, CompressedRowMatrix& out, bool shiftColumns) {
  int row = 0;
  int entry = 0;
  int columnShift = 0;
  for (int p = 0; p < count; ++p) {
    const CompressedRowMatrix& m = at(pieces, p);
    // A piece may start at a non-zero offset, which is taken out here. Starts {5, 7, 8} with 4
    // entries already written become 4 and 6, and its 3 entries are read from index 5 on.
    const int base = m.rows > 0 ? m.rowStarts[0] : 0;
    for (int r = 0; r < m.rows; ++r) out.rowStarts[row + r] = entry + m.rowStarts[r] - base;
    const int nnz = m.rows > 0 ? m.rowStarts[m.rows] - base : 0;
    for (int k = 0; k < nnz; ++k) {
      out.values[entry + k] = m.values[base + k];
      out.columns[entry + k] = m.columns[base + k] + (shiftColumns ? columnShift : 0);
    }
    row += m.rows;
    entry += nnz;
    columnShift += m.cols;
  }
  out.rowStarts[row] = entry;
}

template <typename Pieces>
void sideBySide(int count, Pieces pieces, CompressedRowMatrix& out) {
  // The first piece sets the row count, so the other pieces that have columns need at least as
  // many rows.
  const int rows = count > 0 ? at(pieces, 0).rows : 0;
  int entry = 0;
  for (int r = 0; r < rows; ++r) {
    out.rowStarts[r] = entry;
    int columnShift = 0;
    for (int p = 0; p < count; ++p) {
      const CompressedRowMatrix& m = at(pieces, p);
      // A piece without columns adds neither entries nor shift, and its row starts are not read.
      if (m.cols == 0) continue;
      for (int k = m.rowStarts[r]; k < m.rowStarts[r + 1]; ++k) {
        out.values[entry] = m.values[k];
        out.columns[entry] = m.columns[k] + columnShift;
        ++entry;
      }
      // After a piece of 3 columns, column 1 of the next piece becomes column 4.
      columnShift += m.cols;
    }
  }
  out.rowStarts[rows] = entry;
}

}  // namespace

void stackRows(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out) {
  stack(count, pieces, out, false);
}
void stackRows(int count, const CompressedRowMatrix* const* pieces, CompressedRowMatrix& out) {
  stack(count, pieces, out, false);
}
void joinColumns(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out) {
  sideBySide(count, pieces, out);
}
void joinColumns(int count, const CompressedRowMatrix* const* pieces, CompressedRowMatrix& out) {
  sideBySide(count, pieces, out);
}
// A piece without rows still moves the later pieces right by its columns.
void joinDiagonal(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out) {
  stack(count, pieces, out, true);
}
void joinDiagonal(int count, const CompressedRowMatrix* const* pieces, CompressedRowMatrix& out) {
  stack(count, pieces, out, true);
}

}  // namespace kova
