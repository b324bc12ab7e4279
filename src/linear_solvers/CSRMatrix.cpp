/*
 * Keeps a compressed-row matrix behind three raw pointers that lead either to the record's own
 * vectors or to a caller's arrays, and writes it out in two formats. Readers go through the
 * pointers and so need not know which case applies.
 */
#include "linear_solvers/CSRMatrix.hpp"

#include <ostream>

namespace kova {

namespace {
template <typename T>
void raw(std::ostream& out, const T* p, std::size_t count) {
  if (count > 0) out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(sizeof(T) * count));
}
}  // namespace

// The named parameters are lvalues here and can bind to exchange, so the caller's vectors end up
// with the record's former arrays, not necessarily empty.
void CSRMatrix::assign(int nRows, int nColumns, std::vector<std::int32_t>&& starts, std::vector<std::int32_t>&& indices,
                       std::vector<double>&& entries) {
  exchange(nRows, nColumns, starts, indices, entries);
}

void CSRMatrix::exchange(int nRows, int nColumns, std::vector<std::int32_t>& starts,
                         std::vector<std::int32_t>& indices, std::vector<double>& entries) {
  m_rowStarts.swap(starts);
  m_columnIndices.swap(indices);
  m_values.swap(entries);
  ownsArrays = true;
  rows = nRows;
  columns = nColumns;
  nonZeros = static_cast<std::int32_t>(m_values.size());
  // The pointers must be taken again after the swap, since the old ones lead to storage that now
  // belongs to the caller.
  rowStarts = m_rowStarts.data();
  columnIndices = m_columnIndices.data();
  values = m_values.data();
  flag = false;
}

// Ownership stays with the caller, whose arrays must outlive their use through this record.
void CSRMatrix::view(int nRows, int nColumns, int nnz, std::int32_t* starts, std::int32_t* indices, double* entries) {
  m_rowStarts.clear();
  m_columnIndices.clear();
  m_values.clear();
  ownsArrays = false;
  rows = nRows;
  columns = nColumns;
  nonZeros = nnz;
  rowStarts = starts;
  columnIndices = indices;
  values = entries;
}

void CSRMatrix::writeArrays(std::ostream& out, bool binary) const {
  const std::size_t n = static_cast<std::size_t>(rows);
  const std::size_t nnz = static_cast<std::size_t>(nonZeros);
  if (binary) {
    raw(out, &rows, 1);
    raw(out, &columns, 1);
    raw(out, &nonZeros, 1);
    raw(out, rowStarts, n + 1);
    raw(out, columnIndices, nnz);
    raw(out, values, nnz);
    return;
  }
  out << rows << " " << columns << " " << nonZeros << "\n";
  // Runs to n inclusive, as there is one more row start than rows; the last one closes the final
  // row.
  for (std::size_t i = 0; i <= n; ++i) out << rowStarts[i] << " ";
  out << "\n";
  for (std::size_t k = 0; k < nnz; ++k) out << columnIndices[k] << " ";
  out << "\n";
  for (std::size_t k = 0; k < nnz; ++k) out << values[k] << " ";
  out << "\n";
}

void CSRMatrix::writeTriplets(std::ostream& out, bool binary) const {
  out << rows << " " << columns << " " << nonZeros << "\n";
  for (std::int32_t r = 0; r < rows; ++r) {
    // With row starts {0, 2, 3}, row 0 writes entries 0 and 1 and row 1 writes entry 2; an empty
    // row writes nothing.
    for (std::int32_t k = rowStarts[r]; k < rowStarts[r + 1]; ++k) {
      if (binary) {
        raw(out, &r, 1);
        raw(out, &columnIndices[k], 1);
        raw(out, &values[k], 1);
      } else {
        out << r << "\t" << columnIndices[k] << "\t" << values[k] << "\n";
      }
    }
  }
}

}  // namespace kova
