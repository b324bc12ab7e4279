#pragma once
// Reading Jacobian rows off AD gradients: whole residual vectors as compressed
// rows, ranges of one gradient as dense rows, small AD systems as dense
// matrices, and the reverse packing of (variable, value) lists.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace tanglo {

// The derivative pattern of a residual vector in compressed rows, built once
// while the layout of the unknowns stays and refilled with the values of each
// assembly. One row per residual with a non-empty gradient (constant
// residuals give no row); every slot of the gradient's blocks is an entry,
// zero or not, so a derivative that happens to be zero at one state does not
// change the pattern. Columns below `unknowns` form the square part; the
// columns from `unknowns` on (the seeds of parameters numbered after the
// state's unknowns) form the side part, its column j being variable
// unknowns + j.
struct JacobianPattern {
  std::uint64_t unknowns = 0;
  std::vector<int> residualRows;         // residual index of each row, ascending
  std::vector<std::uint64_t> blockStarts;  // rows + 1: each row's range in blocks
  std::vector<std::uint64_t> blocks;       // gradient blocks of the rows, ascending per row
  std::vector<std::int32_t> rowStarts;   // rows + 1, square part
  std::vector<std::int32_t> columns;
  std::vector<std::int32_t> sideRowStarts;  // rows + 1, side part
  std::vector<std::int32_t> sideColumns;
  std::int32_t sideColumnCount = 0;

  std::size_t rows() const { return residualRows.size(); }
};

// Lays out the pattern of residuals over `unknowns` state unknowns.
void buildJacobianPattern(const ADVector& residuals, std::uint64_t unknowns, JacobianPattern& pattern);

// Writes each row's residual value and its derivatives into the pattern's
// entries (rowValues: rows, entries: square entries, sideEntries: side
// entries; any may be null to skip it). False when the residuals do not fit
// the pattern (another set of constant residuals, or a gradient block the
// pattern lacks); the arrays then hold no usable values. Allocates nothing.
bool fillJacobianValues(const ADVector& residuals, const JacobianPattern& pattern, double* rowValues,
                        double* entries, double* sideEntries);

// Keeps the non-zero entries of a filled pattern's square part (a NaN is
// kept), rowStarts with rows + 1 entries. Sized from the pattern, so
// refilling allocates nothing once it has settled.
void keepNonZeros(const JacobianPattern& pattern, const double* entries, std::vector<std::int32_t>& rowStarts,
                  std::vector<std::int32_t>& columns, std::vector<double>& values);

// One CSR row per residual with a non-empty gradient (constant residuals give
// no row). rowEnds[r] is the end of row r's entries (no leading zero); columns
// at or beyond the number of rows are dropped; zero derivatives are skipped,
// NaN ones kept. The pattern of the rows, filled and without its zeros.
void residualsToCSR(const ADVector& residuals, std::vector<double>& rowValues, std::vector<int>& rowEnds,
                    std::vector<int>& columns, std::vector<double>& entries);

// Writes d/d(variables f .. f+n-1) of gradient into row[0 .. n-1] (the caller
// zeroes the row). cursor is an entry index kept by the caller between calls
// over increasing ranges, so each gradient is walked once.
void copyRangeToDense(const DerivativeVector& gradient, double* row, std::uint64_t f, std::uint64_t n,
                      std::size_t& cursor);

// values[i] = element i's value; row i of the row-major matrix (row length n)
// receives the derivatives with respect to variables 0 .. n-1. Positions for
// which the gradient has no entry are left as they are.
void copyToDense(const ADVector& v, double* values, double* matrix, std::size_t m, std::size_t n);

// target = sparse vector with value[i] at variable index[i]; negative indices
// are skipped. Indices must be ascending (a repeated variable keeps the last
// value); a block that comes back after a later one fails a check instead of
// leaving an unsorted gradient.
void pack(DerivativeVector& target, const std::vector<int>& index, const std::vector<double>& value);

}  // namespace tanglo
