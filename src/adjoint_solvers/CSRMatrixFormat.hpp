#pragma once
// Compressed-row matrix of the adjoint library, 0-based: rowStart (n + 1),
// columns and values (nnz). Entries of a row need not be sorted. Other objects
// may fill the arrays and the ownership flags directly (the Schur complement
// solver points them into its own storage); the object frees only what its
// flags say it owns.
//
//   CSRMatrixFormat a;
//   a.allocate(n, n, nnz);               // owned, uninitialised
//   ... fill rowStart, columns, values ...
//   a.setMatrixMode(1);                  // operations use Aᵀ
//   a.multiply(x, y);                    // y = Aᵀ x
#include <cstdint>
#include <string>

#include "adjoint_solvers/MatrixFormat.hpp"

namespace kova {

class CSRMatrixFormat : public MatrixFormat {
 public:
  CSRMatrixFormat() = default;
  virtual ~CSRMatrixFormat();
  CSRMatrixFormat(const CSRMatrixFormat&) = delete;
  CSRMatrixFormat& operator=(const CSRMatrixFormat&) = delete;

  // Sizes, then owned uninitialised arrays.
  void allocate(std::int32_t rows, std::int32_t cols, std::int32_t entries);
  // y = A x (overwritten; an empty row gives 0).
  void multiplyNormal(const double* x, double* y) override;
  // y = Aᵀ x (all m entries overwritten).
  void multiplyTransposed(const double* x, double* y) override;
  // Bytes of what the object owns.
  double memory() override;
  // "<name>: <MB> MB" to the log when the object owns anything.
  void printMemory() override;
  // Frees what the object owns and clears both flags; sizes and pointers stay.
  virtual void clear();
  // positions[i] := position of the diagonal entry of row i; a row without
  // one ends the run (status 1).
  void diagonalPositions(std::int32_t* positions) const;
  // Position of (row, column), or -1 with a message when it is not stored.
  std::int32_t findColumn(std::int32_t row, std::int32_t column) const;
  // Replaces the matrix by its transpose (rows list their columns in
  // increasing order), owned, in mode 0.
  void transposeInPlace();

  std::string name = "UnNamed";
  std::int32_t nnz = 0;
  std::int32_t* rowStart = nullptr;
  std::int32_t* columns = nullptr;
  double* values = nullptr;
  bool ownsStructure = false;
  bool ownsValues = false;
  // The library's verbosity (3: release messages); null reads as 0.
  const std::int32_t* verbosity = nullptr;
};

}  // namespace kova
