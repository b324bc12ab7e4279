#pragma once
// Scalar compressed-row matrix of the solvers (zero-based), and the joins of
// several such pieces into one: rows stacked, columns side by side, or pieces
// along the diagonal. The output of a join is sized by the caller.
#include "linear_solvers/MVVector.hpp"

namespace kova {

struct CompressedRowMatrix {
  MV_Vector_double values;    // one per stored entry
  MV_Vector_int rowStarts;    // rows + 1
  MV_Vector_int columns;      // one per stored entry
  int indexBase = 0;
  int nonZeros = 0;
  int rows = 0;
  int cols = 0;

  // Sets the sizes; contents uninitialised.
  void newsize(int nRows, int nCols, int nnz) {
    rows = nRows;
    cols = nCols;
    nonZeros = nnz;
    values.newsize(nnz);
    rowStarts.newsize(nRows + 1);
    columns.newsize(nnz);
  }
};

// The pieces' rows one after the other.
void stackRows(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out);
void stackRows(int count, const CompressedRowMatrix* const* pieces, CompressedRowMatrix& out);
// Pieces with the rows of the first side by side; pieces without columns are skipped.
void joinColumns(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out);
void joinColumns(int count, const CompressedRowMatrix* const* pieces, CompressedRowMatrix& out);
// Pieces along the diagonal: rows stacked, columns shifted past the earlier pieces.
void joinDiagonal(int count, const CompressedRowMatrix* pieces, CompressedRowMatrix& out);
void joinDiagonal(int count, const CompressedRowMatrix* const* pieces, CompressedRowMatrix& out);

}  // namespace kova
