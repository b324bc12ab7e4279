#pragma once
// Reading Jacobian rows off AD gradients: whole residual vectors as compressed
// rows, ranges of one gradient as dense rows, small AD systems as dense
// matrices, and the reverse packing of (variable, value) lists.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace tanglo {

// One CSR row per residual with a non-empty gradient (constant residuals give
// no row). rowEnds[r] is the end of row r's entries (no leading zero); columns
// at or beyond the number of rows are dropped; zero derivatives are skipped,
// NaN ones kept.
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
