#pragma once
// Triplet output of dense blocks for the matrix dumps: per entry the row, the
// column and the value; text as "row\tcolumn\tvalue\n" in the stream's
// format, binary as int32 row, int32 column, double value.
#include <iosfwd>

namespace kova {

// Entry (l, m) of a column-major rows × cols block (leading dimension ld) at
// row r0 + l, column c0 + m; rows outer, columns inner.
void writeBlockTriplets(std::ostream& out, bool binary, const double* block, int rows, int cols, int ld, int r0,
                        int c0);

}  // namespace kova
