#pragma once
// Diagonal block of one unit of the block Jacobian (the reservoir cells, one
// well, the nodes or connections of a general well, the mechanics items): one
// dense P × P block per item and one per connection of the item graph, filled
// straight from the AD residuals.
//
// Two eliminations keep the global system small:
// - at assembly, the local secondary unknowns of an item (those its phase
//   status has beyond the P primary ones, paired with its local secondary
//   equations) are removed by a Schur complement;
// - before the solve (reduce), the explicit unknowns of the adaptive implicit
//   method (primary unknowns beyond the item's implicit count R) are removed
//   the same way.
// After the global solve both are recovered and the item's full update is
// written into the system's solution in the item's unknown order.
//
// Per item i with V variables per item: residual rows and solution rows
// solutionBase + i·V + k; packed primary vector at workBase + i·P in the
// system's primary work vector; the AD variables of the item start at the
// level's first variable of item topBlock + i.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/CellRowSums.hpp"
#include "linear_solvers/BlockCSRMatrix.hpp"
#include "linear_solvers/MatrixBlock.hpp"

namespace tanglo {
class ADLevel;
}

namespace kova {

class SubRRBlk : public MatrixBlock {
 public:
  // implicitCounts: R per item (null: all P; kept by reference, so the owner
  // may change it and call updateSizes). implicitFlags: P flags per item, or
  // null. graphStarts/graphEntries: each item's neighbour items, ascending.
  SubRRBlk(int nCells, int nPrimary, int nEquations, const std::vector<int>* implicitCounts,
           const std::vector<char>* implicitFlags, std::vector<int> graphStarts, std::vector<int> graphEntries,
           int topBlock, std::size_t solutionBase, std::size_t workBase, const tanglo::ADLevel* levelRecord,
           BlockSystemWorkspace& workspace);

  void multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) override;
  void multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) override;
  std::size_t valueCount() const override { return m_diagonalBlocks.size() + m_offDiagonalBlocks.size(); }
  void saveValues(double* to) const override;
  void restoreValues(const double* from) override;
  int assemble(const tanglo::ADVector& residual) override;
  // Derivative sums of the cells' rows for the next assemble to add to the
  // blocks it reads from the rows (and zero); null withdraws them. False,
  // with none attached, when the sums' cells or slots do not fit this
  // block: every slot's cell must be the row's cell or one of its neighbours.
  bool attachRowSums(CellRowSums* sums);
  int reduce() override { return reduceImplicitLevel(); }
  int reduceImplicitLevel();
  void recoverExplicit() override;
  void gatherRhs(double* reducedRhs) override;
  void scatterSolution(const double* reducedSolution) override;
  void recoverSecondary() override;
  void updateSizes() override;
  void toCompressedRows(CompressedRowMatrix& out, bool resize) override;
  void print(std::ostream& out) const override;
  void writeTriplets(std::ostream& out, int rowOffset, int colOffset, bool binary) const override;

  // Compact block-CSR copy of the implicit parts for the block ILU kernels:
  // the layout when the structure changed, the values at every set-up.
  void updateCompactLayout();
  void updateCompactValues();
  BlockCSRMatrix& compactStorage() { return m_compactStorage; }
  const std::vector<int>& compactSlotMap() const { return m_compactSlotMap; }

  // Reads of the coupling blocks and preconditioners.
  int nCells() const { return m_nCells; }
  int nPrimary() const { return m_nPrimary; }
  int nEquations() const { return m_nEquations; }
  int nConns() const { return m_nConns; }
  int topBlock() const { return m_topBlock; }
  std::size_t solutionBase() const { return m_solutionBase; }
  std::size_t workBase() const { return m_workBase; }
  int implicitCount(int item) const { return (*m_implicitCounts)[static_cast<std::size_t>(item)]; }
  const std::vector<int>& implicitCounts() const { return *m_implicitCounts; }
  // P when every item is fully implicit (R = P, so item i's reduced rows
  // start at i·P) and P is 1 to 4: the products and the preconditioners then
  // take their fixed-size paths. 0 otherwise, or with the fixed-size paths
  // switched off. Set by updateSizes.
  int uniformBlockSize() const { return m_fixedSizePaths ? m_uniformBlockSize : 0; }
  // On by default; off runs the general loops everywhere (they give the same
  // bits; tests compare the two).
  void setFixedSizePaths(bool enabled) { m_fixedSizePaths = enabled; }
  const std::vector<int>& reducedRowStarts() const { return m_reducedRowStarts; }
  const std::vector<int>& graphStarts() const { return m_graphStarts; }
  const std::vector<int>& graphEntries() const { return m_graphEntries; }
  // Unknown count of the item's phase status and its first AD variable.
  int activeCount(int item) const;
  std::size_t firstVariable(int item) const;
  int columnOrder(int item, int slot) const {
    return m_columnOrder[static_cast<std::size_t>(item) * static_cast<std::size_t>(m_nEquations) +
                         static_cast<std::size_t>(slot)];
  }
  int rowPosition(int item, int slot) const {
    return m_rowPosition[static_cast<std::size_t>(item) * static_cast<std::size_t>(m_nEquations) +
                         static_cast<std::size_t>(slot)];
  }
  double* diagonalBlock(int item) { return m_diagonalBlocks.data() + static_cast<std::size_t>(item) * m_p2; }
  const double* diagonalBlock(int item) const {
    return m_diagonalBlocks.data() + static_cast<std::size_t>(item) * m_p2;
  }
  double* offDiagonalBlock(int entry) { return m_offDiagonalBlocks.data() + static_cast<std::size_t>(entry) * m_p2; }
  const double* offDiagonalBlock(int entry) const {
    return m_offDiagonalBlocks.data() + static_cast<std::size_t>(entry) * m_p2;
  }
  // D⁻¹C of the item's local elimination (S × P, leading dimension S).
  const double* secondaryFactor(int item) const {
    return m_diagonalBlocks.data() + static_cast<std::size_t>(m_nCells) * m_p2 +
           static_cast<std::size_t>(item) * m_secondarySize;
  }
  // The item's rows in the system's solution and its packed primary vector.
  double* solutionRows(int item) {
    return m_workspace.solution->data() + m_solutionBase +
           static_cast<std::size_t>(item) * static_cast<std::size_t>(m_nEquations);
  }
  double* packedVector(int item) {
    return m_workspace.primaryWork->data() + m_workBase +
           static_cast<std::size_t>(item) * static_cast<std::size_t>(m_nPrimary);
  }
  BlockSystemWorkspace& workspace() { return m_workspace; }
  // Moves the shared cursors of every row of this block back to the start of
  // their gradients.
  void resetCursors();

 private:
  void refreshColumnOrder();
  // multiplyAdd (multiplyTransposedAdd when Transposed) with every block B × B.
  template <int B, bool Transposed>
  void multiplyAddFixed(const double* x, double* y) const;
  double* secondaryFactorData(int item) {
    return m_diagonalBlocks.data() + static_cast<std::size_t>(m_nCells) * m_p2 +
           static_cast<std::size_t>(item) * m_secondarySize;
  }
  // Row index of residual row r of this block, counted from the context's first row.
  std::size_t contextRow(std::size_t r) const;

  BlockSystemWorkspace& m_workspace;
  CellRowSums* m_rowSums = nullptr;
  std::uint64_t m_checkedPattern = 0;  // the sums' pattern last found to fit
  // For that pattern: each item's own slot and each graph entry's slot
  // (kNoSlot when the item's sums have none for that neighbour).
  static constexpr std::uint32_t kNoSlot = 0xffffffffu;
  std::vector<std::uint32_t> m_ownSlot;
  std::vector<std::uint32_t> m_entrySlot;
  std::vector<double> m_diagonalBlocks;  // P² per item, then the secondary factors
  std::vector<double> m_offDiagonalBlocks;
  // Per connection block, P x (V - P) columns of the neighbour's secondary
  // unknowns between the read of the rows and their elimination in assemble.
  std::vector<double> m_neighbourCoupling;
  std::vector<int> m_reducedRowStarts;
  int m_topBlock;
  std::vector<int> m_rowPosition;
  std::vector<int> m_columnOrder;
  std::vector<int> m_ownedImplicitCounts;
  const std::vector<int>* m_implicitCounts;
  const std::vector<char>* m_implicitFlags;
  std::vector<int> m_graphStarts;
  std::vector<int> m_graphEntries;
  int m_nCells;
  int m_nPrimary;
  int m_nEquations;
  int m_nConns;
  int m_uniformBlockSize = 0;
  bool m_fixedSizePaths = true;
  std::size_t m_p2;
  std::size_t m_secondarySize;
  std::size_t m_solutionBase;
  std::size_t m_workBase;
  const tanglo::ADLevel* m_levelRecord;
  std::vector<int> m_compactSlotMap;
  std::vector<int> m_compactDiagonalStarts;
  BlockCSRMatrix m_compactStorage;
};

}  // namespace kova
