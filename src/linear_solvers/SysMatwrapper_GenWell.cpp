/*
 * Presents four separately stored blocks as one square matrix by forwarding each operation to them
 * and splitting vectors at m_nodeRows: node rows first, connection rows after. updateSizes() sets
 * that split and the totals, so it has to run before the products, the gathering and scattering
 * and the conversion to compressed rows, and again when a block changes size.
 */
#include "linear_solvers/SysMatwrapper_GenWell.hpp"

#include <ostream>

#include "linear_solvers/BlockMatrixWrapper.hpp"

namespace kova {

// The base starts at 0 × 0 and gets its real size in updateSizes(). No pointer may be null, since
// valueCount() and updateSizes() dereference all four without a test.
SysMatwrapper_GenWell::SysMatwrapper_GenWell(SubRRBlk* nodeBlock, SubCOOBlk* nodeConnectionCoupling,
                                             SubCOOBlk* connectionNodeCoupling, SubRRBlk* connectionBlock)
    : MatrixBlock(0, 0, WRAPPER_GENWELL),
      m_nodeBlock(nodeBlock),
      m_nodeConnectionCoupling(nodeConnectionCoupling),
      m_connectionNodeCoupling(connectionNodeCoupling),
      m_connectionBlock(connectionBlock) {}

// With 6 node rows and 4 connection rows, entries 0 to 5 of x and y belong to the nodes and 6 to 9
// to the connections.
void SysMatwrapper_GenWell::multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) {
  const MV_Vector_double xN = viewOf(x, 0, m_nodeRows);
  MV_Vector_double yN = viewOf(y, 0, m_nodeRows);
  m_nodeBlock->multiplyAdd(xN, yN);
  if (m_connectionRows == 0) return;
  const MV_Vector_double xC = viewOf(x, m_nodeRows, m_connectionRows);
  MV_Vector_double yC = viewOf(y, m_nodeRows, m_connectionRows);
  m_nodeConnectionCoupling->multiplyAdd(xC, yN);
  m_connectionNodeCoupling->multiplyAdd(xN, yC);
  m_connectionBlock->multiplyAdd(xC, yC);
}

void SysMatwrapper_GenWell::multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) {
  const MV_Vector_double xN = viewOf(x, 0, m_nodeRows);
  MV_Vector_double yN = viewOf(y, 0, m_nodeRows);
  m_nodeBlock->multiplyTransposedAdd(xN, yN);
  if (m_connectionRows == 0) return;
  const MV_Vector_double xC = viewOf(x, m_nodeRows, m_connectionRows);
  MV_Vector_double yC = viewOf(y, m_nodeRows, m_connectionRows);
  // Transposing swaps the roles of the couplings: the node-connection block now reads the node
  // part and adds to the connection part, and the other one does the reverse.
  m_nodeConnectionCoupling->multiplyTransposedAdd(xN, yC);
  m_connectionNodeCoupling->multiplyTransposedAdd(xC, yN);
  m_connectionBlock->multiplyTransposedAdd(xC, yC);
}

std::size_t SysMatwrapper_GenWell::valueCount() const {
  return m_nodeBlock->valueCount() + m_nodeConnectionCoupling->valueCount() +
         m_connectionNodeCoupling->valueCount() + m_connectionBlock->valueCount();
}

void SysMatwrapper_GenWell::saveValues(double* to) const {
  // The blocks lie one after the other in the buffer, so this order has to be the same as in
  // restoreValues(). Counts of 10, 4, 4 and 6 put them at offsets 0, 10, 14 and 18.
  for (const MatrixBlock* b : {static_cast<const MatrixBlock*>(m_nodeBlock.get()),
                               static_cast<const MatrixBlock*>(m_nodeConnectionCoupling.get()),
                               static_cast<const MatrixBlock*>(m_connectionNodeCoupling.get()),
                               static_cast<const MatrixBlock*>(m_connectionBlock.get())}) {
    b->saveValues(to);
    to += b->valueCount();
  }
}

void SysMatwrapper_GenWell::restoreValues(const double* from) {
  for (MatrixBlock* b : {static_cast<MatrixBlock*>(m_nodeBlock.get()), static_cast<MatrixBlock*>(m_nodeConnectionCoupling.get()),
                         static_cast<MatrixBlock*>(m_connectionNodeCoupling.get()),
                         static_cast<MatrixBlock*>(m_connectionBlock.get())}) {
    b->restoreValues(from);
    from += b->valueCount();
  }
}

int SysMatwrapper_GenWell::assemble(const tanglo::ADVector& residual) {
  // The first result other than 1 is returned at once and leaves the later blocks unassembled. The
  // diagonal blocks go before the couplings, as in reduce().
  for (MatrixBlock* b : {static_cast<MatrixBlock*>(m_nodeBlock.get()), static_cast<MatrixBlock*>(m_connectionBlock.get()),
                         static_cast<MatrixBlock*>(m_nodeConnectionCoupling.get()),
                         static_cast<MatrixBlock*>(m_connectionNodeCoupling.get())})
    if (const int r = b->assemble(residual); r != 1) return r;
  return 1;
}

int SysMatwrapper_GenWell::reduce() {
  for (MatrixBlock* b : {static_cast<MatrixBlock*>(m_nodeBlock.get()), static_cast<MatrixBlock*>(m_connectionBlock.get()),
                         static_cast<MatrixBlock*>(m_nodeConnectionCoupling.get()),
                         static_cast<MatrixBlock*>(m_connectionNodeCoupling.get())})
    if (const int r = b->reduce(); r != 1) return r;
  return 1;
}

void SysMatwrapper_GenWell::recoverExplicit() {
  // The couplings go before the diagonal blocks, the opposite of reduce().
  m_nodeConnectionCoupling->recoverExplicit();
  m_connectionNodeCoupling->recoverExplicit();
  m_nodeBlock->recoverExplicit();
  m_connectionBlock->recoverExplicit();
}

void SysMatwrapper_GenWell::recoverSecondary() {
  m_nodeConnectionCoupling->recoverSecondary();
  m_connectionNodeCoupling->recoverSecondary();
  m_nodeBlock->recoverSecondary();
  m_connectionBlock->recoverSecondary();
}

void SysMatwrapper_GenWell::gatherRhs(double* reducedRhs) {
  m_nodeBlock->gatherRhs(reducedRhs);
  m_connectionBlock->gatherRhs(reducedRhs + m_nodeRows);
}

void SysMatwrapper_GenWell::scatterSolution(const double* reducedSolution) {
  m_nodeBlock->scatterSolution(reducedSolution);
  m_connectionBlock->scatterSolution(reducedSolution + m_nodeRows);
}

void SysMatwrapper_GenWell::updateSizes() {
  m_nodeBlock->updateSizes();
  m_connectionBlock->updateSizes();
  m_nodeConnectionCoupling->updateSizes();
  m_connectionNodeCoupling->updateSizes();
  m_nodeRows = m_nodeBlock->nRows();
  // Taken from the coupling's rows; the connection block has to have the same number, since both
  // fill the lower rows.
  m_connectionRows = m_connectionNodeCoupling->nRows();
  m_nRows = m_nCols = m_nodeRows + m_connectionRows;
  m_nonZeroCount = m_nodeBlock->nonZeroCount() + m_connectionBlock->nonZeroCount() +
                   m_nodeConnectionCoupling->nonZeroCount() + m_connectionNodeCoupling->nonZeroCount();
  m_workVector.newsize(m_nRows);
}

// Pieces 0 to 3 hold the four blocks, 4 and 5 the upper and lower halves joined from them, and the
// halves are then stacked into out. With resize false, out must already have room for
// m_nonZeroCount entries.
void SysMatwrapper_GenWell::toCompressedRows(CompressedRowMatrix& out, bool resize) {
  if (resize) out.newsize(m_nRows, m_nCols, m_nonZeroCount);
  // Sized before top and bottom are bound, because a later growth of the vector would leave those
  // references dangling.
  m_csrPieces.resize(6);
  m_nodeBlock->toCompressedRows(m_csrPieces[0], true);
  m_nodeConnectionCoupling->toCompressedRows(m_csrPieces[1], true);
  m_connectionNodeCoupling->toCompressedRows(m_csrPieces[2], true);
  m_connectionBlock->toCompressedRows(m_csrPieces[3], true);
  CompressedRowMatrix& top = m_csrPieces[4];
  CompressedRowMatrix& bottom = m_csrPieces[5];
  top.newsize(m_nodeRows, m_nCols, m_csrPieces[0].nonZeros + m_csrPieces[1].nonZeros);
  joinColumns(2, m_csrPieces.data(), top);
  bottom.newsize(m_connectionRows, m_nCols, m_csrPieces[2].nonZeros + m_csrPieces[3].nonZeros);
  joinColumns(2, m_csrPieces.data() + 2, bottom);
  stackRows(2, m_csrPieces.data() + 4, out);
}

void SysMatwrapper_GenWell::print(std::ostream& out) const {
  MatrixBlock::print(out);
  out << "\n  RR: " << matTypeName(m_nodeBlock->getMatType()) << ", FF: " << matTypeName(m_connectionBlock->getMatType())
      << ", RF: " << matTypeName(m_nodeConnectionCoupling->getMatType())
      << ", FR: " << matTypeName(m_connectionNodeCoupling->getMatType()) << "\n";
  out << "\n% RR part\n";
  m_nodeBlock->print(out);
  out << "\n% FF part\n";
  m_connectionBlock->print(out);
  out << "\n% RF part\n";
  m_nodeConnectionCoupling->print(out);
  out << "\n% FR part\n";
  m_connectionNodeCoupling->print(out);
}

// Shifts each block to its place in the whole matrix: with rowOffset 10 and 6 node rows, the
// connection rows are written from row 16.
void SysMatwrapper_GenWell::writeTriplets(std::ostream& out, int rowOffset, int colOffset, bool binary) const {
  m_nodeBlock->writeTriplets(out, rowOffset, colOffset, binary);
  m_nodeConnectionCoupling->writeTriplets(out, rowOffset, colOffset + m_nodeBlock->nCols(), binary);
  m_connectionNodeCoupling->writeTriplets(out, rowOffset + m_nodeRows, colOffset, binary);
  m_connectionBlock->writeTriplets(out, rowOffset + m_nodeRows, colOffset + m_nodeBlock->nCols(), binary);
}

}  // namespace kova
