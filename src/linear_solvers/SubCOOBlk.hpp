#pragma once
// Coupling block between the items of two per-cell blocks: one dense block
// (row block's P × column block's Q, column-major, leading dimension P) per
// listed (row item, column item) pair, filled from the AD residuals. Where
// the column item has local secondary unknowns, its stored local factors fold
// them into the entry and into the row item's right-hand side, as the
// diagonal block does for its own neighbours; where the row item is partly
// explicit, the row block's stored explicit factors reduce the entry.
//
// Entries are visited in (row item, column item) order, so a row reads its
// derivatives in ascending variable order whatever order the lists give.
#include <algorithm>
#include <vector>

#include "linear_solvers/MatrixBlock.hpp"

namespace kova {

class SubRRBlk;

class SubCOOBlk : public MatrixBlock {
 public:
  // rowItems[e], colItems[e]: the items of entry e in the row and column blocks.
  SubCOOBlk(int entryCount, std::vector<int> rowItems, std::vector<int> colItems, SubRRBlk& rowBlock,
            SubRRBlk& colBlock);
  SubCOOBlk(const SubCOOBlk& other);
  SubCOOBlk& operator=(const SubCOOBlk& other);

  void multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) override;
  void multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) override;
  std::size_t valueCount() const override { return m_values.size(); }
  void saveValues(double* to) const override { std::copy(m_values.begin(), m_values.end(), to); }
  void restoreValues(const double* from) override { std::copy_n(from, m_values.size(), m_values.begin()); }
  int assemble(const tanglo::ADVector& residual) override;
  int reduce() override;
  void recoverExplicit() override;
  void updateSizes() override;
  void toCompressedRows(CompressedRowMatrix& out, bool resize) override;
  void print(std::ostream& out) const override;
  void writeTriplets(std::ostream& out, int rowOffset, int colOffset, bool binary) const override;
  // The work vector := A x (x of the column block's reduced length).
  const MV_Vector_double& multiply(const MV_Vector_double& x);

  int entryCount() const { return m_entryCount; }
  const std::vector<int>& rowItems() const { return m_rowItems; }
  const std::vector<int>& colItems() const { return m_colItems; }
  SubRRBlk& rowBlock() const { return *m_rowBlock; }
  SubRRBlk& colBlock() const { return *m_colBlock; }
  double* entry(int e) { return m_values.data() + static_cast<std::size_t>(e) * static_cast<std::size_t>(m_blockSize); }
  const double* entry(int e) const {
    return m_values.data() + static_cast<std::size_t>(e) * static_cast<std::size_t>(m_blockSize);
  }

 private:
  void sortEntries();

  std::vector<double> m_values;
  SubRRBlk* m_rowBlock;
  SubRRBlk* m_colBlock;
  int m_rowPrimary;
  int m_colPrimary;
  int m_blockSize;
  int m_entryCount;
  std::vector<int> m_rowItems;
  std::vector<int> m_colItems;
  std::vector<int> m_order;  // entries by (row item, column item)
};

}  // namespace kova
