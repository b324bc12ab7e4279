/*
 * Factorizes and applies an approximate block elimination for a well with nodes and connections.
 * Setup inverts the connection diagonal, folds the connections' effect into the compact node block
 * and factorizes the result. The solve reduces the right-hand side to the nodes, solves for them
 * and recovers the connection values. It reuses the scaled coupling and inverted diagonal left by
 * setup, which therefore has to run first.
 */
#include "linear_solvers/GenWellBILUPre.hpp"

#include <algorithm>
#include <cmath>

#include "linear_solvers/BlockILUKernel.hpp"
#include "linear_solvers/SubCOOBlk.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "linear_solvers/SysMatwrapper_GenWell.hpp"
#include "platform/Check.hpp"

namespace kova {

GenWellBILUPre::GenWellBILUPre() = default;
GenWellBILUPre::~GenWellBILUPre() = default;

namespace {

// Compact block (i, d) of the node block, null when the pattern has none.
double* compactBlock(BlockCSRMatrix& M, int i, int d) {
  for (int p = M.rowStarts()[static_cast<std::size_t>(i)]; p < M.rowStarts()[static_cast<std::size_t>(i) + 1]; ++p)
    if (M.columns()[static_cast<std::size_t>(p)] == d) return M.block(p);
  return nullptr;
}

}  // namespace

int GenWellBILUPre::setup(MatrixBlock& matrix) {
  MatrixBlock* const A = &matrix;
  KOVA_CHECK(A->getMatType() == WRAPPER_GENWELL);
  m_matrix = static_cast<SysMatwrapper_GenWell*>(A);
  SubRRBlk& N = m_matrix->nodeBlock();
  SubRRBlk& F = m_matrix->connectionBlock();
  const SubCOOBlk& B = m_matrix->nodeConnectionCoupling();
  const SubCOOBlk& C = m_matrix->connectionNodeCoupling();
  // The elimination below subtracts from the compact values in place, so each setup has to start
  // from refreshed ones.
  N.updateCompactValues();
  if (N.nRows() != m_nodeRows || F.nRows() != m_connectionRows) {
    m_nodeRows = N.nRows();
    m_connectionRows = F.nRows();
    m_nodeWork.newsize(m_nodeRows);
    m_connectionWork.newsize(m_connectionRows);
    m_connectionInverse.assign(static_cast<std::size_t>(m_connectionRows), 0.0);
  }
  // The copy is scaled in place further down, so each setup starts again from the unscaled B;
  // otherwise F⁻¹ would be applied twice.
  if (m_coupling)
    *m_coupling = B;
  else
    m_coupling = std::make_unique<SubCOOBlk>(B);
  // F as its diagonal: one value per connection row (with one unknown per
  // connection, the connection items' 1 × 1 diagonal blocks).
  double amax = 1e-8;
  for (int c = 0; c < F.nCells(); ++c)
    for (int k = 0; k < F.implicitCount(c); ++k)
      amax = std::max(amax, std::fabs(F.diagonalBlock(c)[k + k * F.nPrimary()]));
  // Diagonals no larger than t in magnitude are replaced by +t, whatever their sign: with amax =
  // 2000, t is 2e-4 and f = 1e-5 gives 5000 instead of 100000. The floor of 1e-8 on amax keeps t
  // above zero even for an all-zero diagonal.
  const double t = 1e-7 * amax;
  for (int c = 0; c < F.nCells(); ++c)
    for (int k = 0; k < F.implicitCount(c); ++k) {
      const double f = F.diagonalBlock(c)[k + k * F.nPrimary()];
      m_connectionInverse[static_cast<std::size_t>(F.reducedRowStarts()[static_cast<std::size_t>(c)] + k)] =
          std::fabs(f) > t ? 1.0 / f : 1.0 / t;
    }
  // N -= (B F⁻¹) C, block (i, d) for every pair of entries through one
  // connection. A pair whose block the node pattern lacks is dropped, as the
  // incomplete factorization drops fill outside its pattern.
  const int P = N.nPrimary();
  const int Q = F.nPrimary();
  BlockCSRMatrix& compact = N.compactStorage();
  // A connection listed with nodes 4 and 7 has two entries, which update the blocks (4,4), (4,7),
  // (7,4) and (7,7). Entry e2 of C must couple the same pair as entry e2 of B, since the indices
  // are read from B alone.
  for (int e = 0; e < m_coupling->entryCount(); ++e) {
    const int i = m_coupling->rowItems()[static_cast<std::size_t>(e)];
    const int c = m_coupling->colItems()[static_cast<std::size_t>(e)];
    const int cRow = F.reducedRowStarts()[static_cast<std::size_t>(c)];
    const int Rc = F.implicitCount(c);
    double* scaled = m_coupling->entry(e);  // P × Q, leading dimension P
    for (int k = 0; k < Rc; ++k)
      for (int r = 0; r < P; ++r) scaled[r + k * P] *= m_connectionInverse[static_cast<std::size_t>(cRow + k)];
    const int Ri = N.implicitCount(i);
    for (int e2 = 0; e2 < m_coupling->entryCount(); ++e2) {
      if (m_coupling->colItems()[static_cast<std::size_t>(e2)] != c) continue;
      const int d = m_coupling->rowItems()[static_cast<std::size_t>(e2)];
      double* block = compactBlock(compact, i, d);
      if (block == nullptr) continue;
      const double* rows = C.entry(e2);  // Q × P, leading dimension Q
      const int Rd = N.implicitCount(d);
      for (int col = 0; col < Rd; ++col)
        for (int k = 0; k < Rc; ++k) {
          const double ckd = rows[k + col * Q];
          // Compact blocks are packed to the implicit unknowns, with leading dimension Ri, while
          // the coupling entries keep the full strides P and Q.
          for (int r = 0; r < Ri; ++r) block[r + col * Ri] -= scaled[r + k * P] * ckd;
        }
    }
  }
  return m_factor.setupFacility(compact);
}

LinearSolveResult GenWellBILUPre::solve(const MV_Vector_double& in, MV_Vector_double& out) {
  KOVA_CHECK(m_matrix != nullptr);
  if (out.size() == 0 && !out.isReference()) out.newsize(m_nodeRows + m_connectionRows);
  for (int k = 0; k < m_nodeRows; ++k) m_nodeWork[k] = in[k];
  for (int c = 0; c < m_connectionRows; ++c) m_connectionWork[c] = in[m_nodeRows + c];
  // The copy already contains F⁻¹, so the connection residual goes in unscaled.
  if (m_coupling->entryCount() > 0) subtractVector(m_nodeWork, m_coupling->multiply(m_connectionWork));
  MV_Vector_double nodes(out.data(), m_nodeRows, MV_Reference);
  const LinearSolveResult status = m_factor.solve(m_nodeWork, nodes);
  // The node solution must be complete here, as it corrects the connection residual before the
  // inverse diagonal is applied.
  if (m_connectionRows > 0 && m_matrix->connectionNodeCoupling().entryCount() > 0)
    subtractVector(m_connectionWork, m_matrix->connectionNodeCoupling().multiply(nodes));
  for (int c = 0; c < m_connectionRows; ++c)
    out[m_nodeRows + c] = m_connectionWork[c] * m_connectionInverse[static_cast<std::size_t>(c)];
  return status;
}

}  // namespace kova
