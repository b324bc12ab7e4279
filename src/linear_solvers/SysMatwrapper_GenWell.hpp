#pragma once
// Diagonal block of a general (multisegment) well: a 2 × 2 grid of its node
// block, its connection block and the two couplings between them. Rows and
// columns: the nodes' reduced unknowns, then the connections'.
#include <memory>

#include "linear_solvers/SubCOOBlk.hpp"
#include "linear_solvers/SubRRBlk.hpp"

namespace kova {

class SysMatwrapper_GenWell : public MatrixBlock {
 public:
  // Takes ownership of the four blocks.
  SysMatwrapper_GenWell(SubRRBlk* nodeBlock, SubCOOBlk* nodeConnectionCoupling, SubCOOBlk* connectionNodeCoupling,
                        SubRRBlk* connectionBlock);

  void multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) override;
  void multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) override;
  std::size_t valueCount() const override;
  void saveValues(double* to) const override;
  void restoreValues(const double* from) override;
  int assemble(const tanglo::ADVector& residual) override;
  int reduce() override;
  void recoverExplicit() override;
  void recoverSecondary() override;
  void gatherRhs(double* reducedRhs) override;
  void scatterSolution(const double* reducedSolution) override;
  void updateSizes() override;
  void toCompressedRows(CompressedRowMatrix& out, bool resize) override;
  void print(std::ostream& out) const override;
  void writeTriplets(std::ostream& out, int rowOffset, int colOffset, bool binary) const override;

  SubRRBlk& nodeBlock() const { return *m_nodeBlock; }
  SubRRBlk& connectionBlock() const { return *m_connectionBlock; }
  SubCOOBlk& nodeConnectionCoupling() const { return *m_nodeConnectionCoupling; }
  SubCOOBlk& connectionNodeCoupling() const { return *m_connectionNodeCoupling; }
  int nodeRows() const { return m_nodeRows; }
  int connectionRows() const { return m_connectionRows; }

 private:
  std::unique_ptr<SubRRBlk> m_nodeBlock;
  std::unique_ptr<SubCOOBlk> m_nodeConnectionCoupling;
  std::unique_ptr<SubCOOBlk> m_connectionNodeCoupling;
  std::unique_ptr<SubRRBlk> m_connectionBlock;
  int m_nodeRows = 0;
  int m_connectionRows = 0;
};

}  // namespace kova
