/*
 * Stores a sparse matrix in compressed rows and provides products with the matrix and its
 * transpose, lookup of entries and transposition. The entries of row i occupy positions
 * rowStart[i] up to but not including rowStart[i + 1], which each row loop relies on. Two flags
 * record whether the index arrays and the values belong to the object; allocate, clear and
 * transposeInPlace change them together with the storage, so that borrowed arrays are not freed
 * here.
 */
#include "adjoint_solvers/CSRMatrixFormat.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

CSRMatrixFormat::~CSRMatrixFormat() { clear(); }

void CSRMatrixFormat::allocate(std::int32_t rows, std::int32_t cols, std::int32_t entries) {
  // Arrays owned from an earlier use are freed before their pointers are overwritten, otherwise
  // they would leak.
  clear();
  n = rows;
  m = cols;
  nnz = entries;
  rowStart = new std::int32_t[static_cast<std::size_t>(rows) + 1];
  columns = new std::int32_t[static_cast<std::size_t>(entries)];
  values = new double[static_cast<std::size_t>(entries)];
  ownsStructure = true;
  ownsValues = true;
}

void CSRMatrixFormat::multiplyNormal(const double* x, double* y) {
  for (std::int32_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (std::int32_t k = rowStart[i]; k < rowStart[i + 1]; ++k) sum += values[k] * x[columns[k]];
    y[i] = sum;
  }
}

void CSRMatrixFormat::multiplyTransposed(const double* x, double* y) {
  // y is zeroed first because one y[j] gathers terms from several rows, so x and y must be
  // different arrays.
  for (std::int32_t j = 0; j < m; ++j) y[j] = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    const double xi = x[i];
    for (std::int32_t k = rowStart[i]; k < rowStart[i + 1]; ++k) y[columns[k]] += values[k] * xi;
  }
}

double CSRMatrixFormat::memory() {
  double bytes = 0.0;
  if (ownsStructure) bytes += 4.0 * (static_cast<double>(n) + nnz) + 28.0;
  if (ownsValues) bytes += 8.0 * nnz;
  return bytes;
}

void CSRMatrixFormat::printMemory() {
  if (!ownsStructure && !ownsValues) return;
  std::string label = name;
  if (label.size() < 21) label.insert(0, 21 - label.size(), ' ');
  Logger::instance().channel(3) << label << ": " << memory() / 1024.0 / 1024.0 << " MB\n";
}

void CSRMatrixFormat::clear() {
  const bool verbose = verbosity != nullptr && *verbosity == 3;
  auto& log = Logger::instance().channel(3);
  if (verbose) log << "clearing " << name << "\n";
  if (ownsValues) {
    if (verbose) log << "its values\n";
    delete[] values;
  }
  if (ownsStructure) {
    if (verbose) log << "and its structure\n";
    delete[] rowStart;
    delete[] columns;
  }
  // The pointers keep their old addresses, so these flags are what stops a second clear, or the
  // destructor, from freeing the arrays again.
  ownsValues = false;
  ownsStructure = false;
}

void CSRMatrixFormat::diagonalPositions(std::int32_t* positions) const {
  for (std::int32_t i = 0; i < n; ++i) {
    std::int32_t found = -1;
    for (std::int32_t k = rowStart[i]; k < rowStart[i + 1]; ++k)
      if (columns[k] == i) {
        found = k;
        break;
      }
    if (found < 0) fatal("diagonal element in row #" + std::to_string(i) + " was not found\n", 1);
    positions[i] = found;
  }
}

std::int32_t CSRMatrixFormat::findColumn(std::int32_t row, std::int32_t column) const {
  // The scan is linear because a row's columns may be unsorted; with a repeated column the first
  // position is returned.
  for (std::int32_t k = rowStart[row]; k < rowStart[row + 1]; ++k)
    if (columns[k] == column) return k;
  Logger::instance().channel(3) << "CSRMatrixFormat::findColumn, column j=" << column << " not found for row ="
                                << row << "\n";
  return -1;
}

void CSRMatrixFormat::transposeInPlace() {
  // Counting sort by column: walking the rows in order fills each new row
  // with increasing column numbers.
  auto* newStart = new std::int32_t[static_cast<std::size_t>(m) + 1];
  auto* newColumns = new std::int32_t[static_cast<std::size_t>(nnz)];
  auto* newValues = new double[static_cast<std::size_t>(nnz)];
  for (std::int32_t c = 0; c <= m; ++c) newStart[c] = 0;
  // Counts are stored one place ahead so that the running sum turns them into row starts: columns
  // 0, 2, 0 with m = 3 give 0, 2, 0, 1 and then 0, 2, 2, 3.
  for (std::int32_t k = 0; k < rowStart[n]; ++k) ++newStart[columns[k] + 1];
  for (std::int32_t c = 0; c < m; ++c) newStart[c + 1] += newStart[c];
  // The next free position of each new row advances in a copy, since newStart itself must stay
  // intact as the result.
  std::vector<std::int32_t> next(newStart, newStart + m);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t k = rowStart[i]; k < rowStart[i + 1]; ++k) {
      const std::int32_t at = next[static_cast<std::size_t>(columns[k])]++;
      newColumns[at] = i;
      newValues[at] = values[k];
    }
  const std::int32_t* keepVerbosity = verbosity;
  verbosity = nullptr;  // the release of the old arrays is not a clearing the log should show
  // The old arrays have been read for the last time; clear frees them if they are owned and leaves
  // borrowed ones unchanged.
  clear();
  verbosity = keepVerbosity;
  rowStart = newStart;
  columns = newColumns;
  values = newValues;
  std::swap(n, m);
  ownsStructure = true;
  ownsValues = true;
  name = "Transpose of an UnNamed";
  matrixMode = 0;
}

}  // namespace kova
