#pragma once
// Block-sparse matrix of the adjoint library over the reservoir cells: one
// P × P block per cell (the diagonal) and one per connection between two
// cells, each stored column by column (element (i, j) at i + j·P: equation i
// of the row cell, unknown j of the neighbour cell). Connections (a, b) with
// a < b are upper, the others lower (a pair listed twice gives two
// connections; the products add them all).
//
//   Jacobian jac(context, P, levelSet, C, graphRowStarts, graphNeighbours, toCells, fromCells);
//   jac.blocks = arena;                 // P·N diagonal doubles, then U upper, then L lower blocks
//   jac.setMatrixMode(1);
//   jac.multiply(x, y);                 // y = Aᵀ x, x and y of P·C doubles
//
// The block array belongs to whoever fills it (the Schur complement solver);
// the Jacobian owns its connection lists through the "Jacobian" allocation
// class, and the arrays of the scalar CSR copies it builds.
#include <cstdint>
#include <span>
#include <vector>

#include "adjoint_solvers/MatrixFormat.hpp"
#include "adjoint_solvers/SolverContext.hpp"

namespace tanglo {
class ADLevelSet;
}

namespace kova {

class CSRMatrixFormat;

class Jacobian final : public MatrixFormat {
 public:
  // rowStart (C + 1) and neighbours: the reservoir block's cell graph (no
  // cell listed as its own neighbour); toCells and fromCells (same length):
  // extra couplings, pair t coupling row cell fromCells[t] to toCells[t].
  // Cell numbers out of range end the run (status 1). Counts the active
  // unknowns at once (see countActiveUnknowns).
  Jacobian(SolverContext context, std::int32_t blockSize, const tanglo::ADLevelSet& levelSet, std::int32_t cellCount,
           std::span<const std::int32_t> rowStart, std::span<const std::int32_t> neighbours,
           std::span<const std::int32_t> toCells, std::span<const std::int32_t> fromCells);
  ~Jacobian();
  Jacobian(const Jacobian&) = delete;
  Jacobian& operator=(const Jacobian&) = delete;

  // y = A x over the blocks (y overwritten).
  void multiplyNormal(const double* x, double* y) override;
  // y = Aᵀ x over the blocks (y overwritten).
  void multiplyTransposed(const double* x, double* y) override;
  double memory() override { return 0.0; }
  void printMemory() override {}
  // Releases the arrays of the "Jacobian" class and empties the neighbour lists.
  void clear();

  // Active unknowns of each cell from the status of its item on the level
  // set's first level; activeTotal their sum (it places the connection blocks).
  void countActiveUnknowns();

  double* diagonalBlock(std::int32_t c) const { return blocks + static_cast<std::int64_t>(blockArea()) * c; }
  double* upperBlock(std::int32_t u) const {
    return blocks + static_cast<std::int64_t>(blockSize) * activeTotal + static_cast<std::int64_t>(blockArea()) * u;
  }
  double* lowerBlock(std::int32_t l) const { return upperBlock(upperCount + l); }
  // f(block, a, b) for every lower, then every upper connection (a, b).
  template <class F>
  void forEachConnection(F&& f) const {
    for (std::int32_t l = 0; l < lowerCount; ++l) f(lowerBlock(l), pConnectionsL[2 * l], pConnectionsL[2 * l + 1]);
    for (std::int32_t u = 0; u < upperCount; ++u) f(upperBlock(u), pConnectionsU[2 * u], pConnectionsU[2 * u + 1]);
  }
  // The block of neighbour entry k of cell a.
  double* neighbourBlock(std::int32_t a, std::size_t k) const;

  // Scalar structure of this matrix (P·C rows; row a·P+j lists, for each
  // neighbour of a in order, its P columns), values 0. The csr's arrays
  // belong to this Jacobian (valid until clear or another build).
  void buildPrimaryCSR(CSRMatrixFormat& csr);
  // The block values into the structure buildPrimaryCSR made.
  void copyPrimaryBlocks(CSRMatrixFormat& csr) const;
  // The blocks of every cell's neighbour entries in order, P·P doubles each as
  // stored, into target.values (target.nnz blocks); a different count is
  // reported and only what fits is copied.
  void extractPrimaryToBCSR(CSRMatrixFormat& target) const;

  // The block structure with every coupled cell once: rowStart (C + 1) and
  // columns (increasing within a row, the diagonal included) of
  // distinctEntryCount() entries, and for each neighbour entry of every cell
  // in order (entryCount() of them) the position of its cell in that row, so
  // that blocks of a pair listed more than once can be added up.
  std::int32_t distinctEntryCount() const;
  void distinctStructure(std::int32_t* rowStart, std::int32_t* columns, std::int32_t* entrySlot) const;

  std::int32_t blockArea() const { return blockSize * blockSize; }
  // Number of neighbour entries (C + U + L).
  std::int32_t entryCount() const { return cellCount + upperCount + lowerCount; }

  std::int64_t allocatorClass = 0;
  // Per cell: the coupled cells, itself included, in increasing order, and
  // parallel to it the connection index (upper when the neighbour is larger,
  // lower when smaller, -1 for the cell itself).
  std::vector<std::vector<std::int32_t>> neighbourCells;
  std::vector<std::vector<std::int32_t>> neighbourConnections;
  double* blocks = nullptr;
  std::int32_t blockSize = 0;
  std::int32_t cellCount = 0;
  std::int32_t upperCount = 0;
  std::int32_t lowerCount = 0;
  std::int32_t activeTotal = 0;
  // Pairs (a, b): lower a >= b, upper a < b.
  std::int32_t* pConnectionsL = nullptr;
  std::int32_t* pConnectionsU = nullptr;
  std::int32_t* pNumberOfActiveVariablesPerCell = nullptr;
  const tanglo::ADLevelSet* levelSet = nullptr;

 private:
  SolverContext m_context;
  // Arrays of the scalar CSR copy.
  std::int32_t* m_csrRows = nullptr;
  std::int32_t* m_csrColumns = nullptr;
  double* m_csrValues = nullptr;
};

}  // namespace kova
