#pragma once
// The compressed-row record handed to the direct solvers: zero-based int32
// row starts and column indices and double values. The arrays are either
// owned by the record or a view of someone else's (ownsArrays false).
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace kova {

class CSRMatrix {
 public:
  CSRMatrix() = default;
  virtual ~CSRMatrix() = default;
  CSRMatrix(const CSRMatrix&) = delete;
  CSRMatrix& operator=(const CSRMatrix&) = delete;

  // Takes the three arrays (rows + 1 row starts); the record owns them.
  void assign(int rows, int columns, std::vector<std::int32_t>&& rowStarts, std::vector<std::int32_t>&& columnIndices,
              std::vector<double>&& values);
  // Like assign, but swaps: the caller gets the record's previous arrays back
  // (their storage is reused by the next fill, so refilling allocates nothing
  // once the sizes have settled).
  void exchange(int rows, int columns, std::vector<std::int32_t>& rowStarts, std::vector<std::int32_t>& columnIndices,
                std::vector<double>& values);
  // Points the record at arrays it does not own.
  void view(int rows, int columns, int nonZeros, std::int32_t* rowStarts, std::int32_t* columnIndices,
            double* values);

  // Format 0 of a matrix dump. Binary: rows, columns, non-zeros (int32), row
  // starts, column indices (int32), values (double), nothing between. Text:
  // "rows columns nonZeros", then the row starts, the column indices and the
  // values on one line each, every entry followed by a blank.
  void writeArrays(std::ostream& out, bool binary) const;
  // Format 1: a text line "rows columns nonZeros" in both modes, then one
  // (row, column, value) triplet per entry, zero-based: binary int32, int32,
  // double; text separated by tabs, one per line.
  void writeTriplets(std::ostream& out, bool binary) const;

  bool flag = false;
  bool ownsArrays = true;
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  std::int32_t nonZeros = 0;
  std::int32_t* rowStarts = nullptr;
  std::int32_t* columnIndices = nullptr;
  double* values = nullptr;

 private:
  std::vector<std::int32_t> m_rowStarts;
  std::vector<std::int32_t> m_columnIndices;
  std::vector<double> m_values;
};

}  // namespace kova
