#include "linear_solvers/SuperLUSolver.hpp"

#include <slu_ddefs.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "linear_solvers/MatrixBlock.hpp"

namespace kova {

struct SuperLUSolver::Store {
  // Factors of the last factorization, kept for the solves until the next
  // set-up or the release.
  SuperMatrix L{};
  SuperMatrix U{};
  int* permR = nullptr;
  int* permC = nullptr;
  trans_t trans = NOTRANS;
  bool haveFactors = false;
  std::vector<int> etree;
  superlu_options_t options{};
  SuperLUStat_t stat{};
  bool haveStat = false;
  // Column ordering, computed on the union of the patterns factorized since
  // the matrix size last changed. A matrix whose entries all lie in that
  // union reuses it: the Newton matrices of one run differ in which
  // derivatives happen to be exactly zero, so their patterns change at every
  // iteration while staying inside a union that settles after a few. The
  // ordering is recomputed only when an entry falls outside the union.
  std::vector<int> unionStarts;
  std::vector<int> unionColumns;
  std::vector<int> order;
  bool orderedTransposed = false;
  // Buffers of the union update, kept between calls.
  std::vector<int> mergedStarts;
  std::vector<int> mergedColumns;
  std::vector<double> unitValues;

  // True when every entry of a lies in the union (same size and storage kind).
  bool insideUnion(const CSRMatrix& a, bool transposed) const {
    if (order.empty() || transposed != orderedTransposed ||
        unionStarts.size() != static_cast<std::size_t>(a.rows) + 1 ||
        order.size() != static_cast<std::size_t>(a.columns))
      return false;
    for (int r = 0; r < a.rows; ++r) {
      int u = unionStarts[static_cast<std::size_t>(r)];
      const int uEnd = unionStarts[static_cast<std::size_t>(r) + 1];
      for (int p = a.rowStarts[r]; p < a.rowStarts[r + 1]; ++p) {
        const int c = a.columnIndices[p];
        while (u < uEnd && unionColumns[static_cast<std::size_t>(u)] < c) ++u;
        if (u == uEnd || unionColumns[static_cast<std::size_t>(u)] != c) return false;
      }
    }
    return true;
  }

  // Adds a's pattern to the union (restarting it when the size or the
  // storage kind changed) and orders the columns of the union by COLAMD,
  // read the way dgssv reads the arrays (as column storage).
  void orderUnion(const CSRMatrix& a, bool transposed) {
    const bool restart = transposed != orderedTransposed ||
                         unionStarts.size() != static_cast<std::size_t>(a.rows) + 1 ||
                         order.size() != static_cast<std::size_t>(a.columns);
    mergedStarts.assign(1, 0);
    mergedColumns.clear();
    for (int r = 0; r < a.rows; ++r) {
      int p = a.rowStarts[r];
      const int pEnd = a.rowStarts[r + 1];
      int u = restart ? 0 : unionStarts[static_cast<std::size_t>(r)];
      const int uEnd = restart ? 0 : unionStarts[static_cast<std::size_t>(r) + 1];
      while (p < pEnd || u < uEnd) {
        const int c = p < pEnd ? a.columnIndices[p] : a.columns;
        const int d = u < uEnd ? unionColumns[static_cast<std::size_t>(u)] : a.columns;
        mergedColumns.push_back(c < d ? c : d);
        if (c <= d) ++p;
        if (d <= c) ++u;
      }
      mergedStarts.push_back(static_cast<int>(mergedColumns.size()));
    }
    unionStarts.swap(mergedStarts);
    unionColumns.swap(mergedColumns);
    orderedTransposed = transposed;
    unitValues.assign(unionColumns.size(), 1.0);
    SuperMatrix pattern;
    dCreate_CompCol_Matrix(&pattern, a.columns, a.rows, static_cast<int>(unionColumns.size()), unitValues.data(),
                           unionColumns.data(), unionStarts.data(), SLU_NC, SLU_D, SLU_GE);
    order.resize(static_cast<std::size_t>(a.columns));
    get_perm_c(COLAMD, &pattern, order.data());
    Destroy_SuperMatrix_Store(&pattern);
  }
};

SuperLUSolver::SuperLUSolver() : m_store(std::make_unique<Store>()) {}

SuperLUSolver::SuperLUSolver(const ParametersForLibrarySolvers* parameters) : SuperLUSolver() {
  m_parameters = parameters;
}

SuperLUSolver::~SuperLUSolver() { release(); }

void SuperLUSolver::initialize(const ParametersForLibrarySolvers* parameters) { m_parameters = parameters; }

void SuperLUSolver::setup(CSRMatrix& matrix, int numberOfRightHandSides) {
  // Whatever the previous cycle left (also after a factorize without a solve).
  release();
  clearFailure();
  m_nrhs = numberOfRightHandSides;
  m_matrix = &matrix;
  set_default_options(&m_store->options);
  // The column ordering comes from the kept union pattern (see Store).
  m_store->options.ColPerm = MY_PERMC;
  StatInit(&m_store->stat);
  m_store->haveStat = true;
  m_released = false;
}

void SuperLUSolver::factorize() {
  if (m_released || m_failed) return;  // no set-up, or a failed one
  releaseFactors();
  m_factorized = true;
  const CSRMatrix& a = *m_matrix;
  const int n = a.rows;
  if (hasEmptyRowOrColumn()) {
    // Structurally singular: the library's pivot search writes out of bounds
    // on an empty row or column, so the factorization is not tried.
    m_info = n + 1;
    fail(LinearSolveResult::Status::Breakdown);
    return;
  }
  if (!m_store->insideUnion(a, m_transposed)) m_store->orderUnion(a, m_transposed);
  // The arrays are factorized read as column storage: that is the matrix
  // itself for the transposed solver and its transpose otherwise, which the
  // solves undo (see m_store->trans).
  SuperMatrix A;
  dCreate_CompCol_Matrix(&A, a.columns, a.rows, a.nonZeros, a.values, a.columnIndices, a.rowStarts, SLU_NC, SLU_D,
                         SLU_GE);
  m_store->trans = m_transposed ? NOTRANS : TRANS;
  m_store->permR = intMalloc(a.rows);
  m_store->permC = intMalloc(a.columns);
  std::copy(m_store->order.begin(), m_store->order.end(), m_store->permC);
  m_store->etree.resize(static_cast<std::size_t>(a.columns));
  SuperMatrix AC;
  sp_preorder(&m_store->options, &A, m_store->permC, m_store->etree.data(), &AC);
  GlobalLU_t glu{};
  dgstrf(&m_store->options, &AC, sp_ienv(2), sp_ienv(1), m_store->etree.data(), nullptr, 0, m_store->permC,
         m_store->permR, &m_store->L, &m_store->U, &glu, &m_store->stat, &m_info);
  Destroy_CompCol_Permuted(&AC);
  Destroy_SuperMatrix_Store(&A);
  // The factors exist when complete or with an exactly zero pivot; past n the
  // library ran out of memory.
  m_store->haveFactors = m_info >= 0 && m_info <= n;
  if (m_info > 0 && m_info <= n)
    fail(LinearSolveResult::Status::Breakdown);  // an exactly zero pivot
  else if (m_info != 0)
    fail(LinearSolveResult::Status::Failed);
}

bool SuperLUSolver::hasEmptyRowOrColumn() {
  const CSRMatrix& a = *m_matrix;
  m_columnSeen.assign(static_cast<std::size_t>(a.columns), 0);
  for (int r = 0; r < a.rows; ++r) {
    if (a.rowStarts[r + 1] == a.rowStarts[r]) return true;
    for (int p = a.rowStarts[r]; p < a.rowStarts[r + 1]; ++p)
      m_columnSeen[static_cast<std::size_t>(a.columnIndices[p])] = 1;
  }
  for (char seen : m_columnSeen)
    if (seen == 0) return true;
  return false;
}

void SuperLUSolver::solve(double* x, double* b) {
  if (m_matrix == nullptr || m_released) {  // no set-up: nothing to solve with
    fail(LinearSolveResult::Status::SetupFailed);
    return;
  }
  // A caller that went from set-up straight to the solve.
  if (!m_factorized) factorize();
  const int n = m_matrix->rows;
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(m_nrhs);
  if (x != b) std::memcpy(x, b, sizeof(double) * count);
  m_iterations = 1;
  // A failed factorization keeps its failure: x holding b is no solution.
  if (!m_factorized || m_info != 0) {
    if (!m_failed) fail(LinearSolveResult::Status::SetupFailed);
    return;
  }
  clearFailure();  // of an earlier solve with the same factors
  SuperMatrix B;
  dCreate_Dense_Matrix(&B, n, m_nrhs, x, n, SLU_DN, SLU_D, SLU_GE);
  int info = 0;
  dgstrs(m_store->trans, &m_store->L, &m_store->U, m_store->permC, m_store->permR, &B, &m_store->stat, &info);
  Destroy_SuperMatrix_Store(&B);
  bool finite = true;
  for (std::size_t i = 0; i < count && finite; ++i) finite = std::isfinite(x[i]);
  if (info != 0)
    fail(LinearSolveResult::Status::Failed);
  else if (!finite)
    fail(LinearSolveResult::Status::NotFinite);
}

void SuperLUSolver::releaseFactors() {
  if (m_store->haveFactors) {
    Destroy_SuperNode_Matrix(&m_store->L);
    Destroy_CompCol_Matrix(&m_store->U);
  }
  m_store->haveFactors = false;
  if (m_store->permR != nullptr) SUPERLU_FREE(m_store->permR);
  if (m_store->permC != nullptr) SUPERLU_FREE(m_store->permC);
  m_store->permR = nullptr;
  m_store->permC = nullptr;
  m_factorized = false;
  m_info = 0;
}

void SuperLUSolver::release() {
  releaseFactors();
  if (m_store->haveStat) StatFree(&m_store->stat);
  m_store->haveStat = false;
  m_released = true;
}

int SuperLUSolver::setup(MatrixBlock& A) {
  A.toCompressedRows(m_rowStorage, true);
  if (!m_blockRecord) m_blockRecord = std::make_unique<CSRMatrix>();
  m_blockRecord->view(m_rowStorage.rows, m_rowStorage.cols, m_rowStorage.nonZeros, m_rowStorage.rowStarts.data(),
                      m_rowStorage.columns.data(), m_rowStorage.values.data());
  setup(*m_blockRecord, 1);
  factorize();
  return m_failed ? -1 : 0;
}

LinearSolveResult SuperLUSolver::solve(const MV_Vector_double& b, MV_Vector_double& x) {
  if (!x.isReference()) x.newsize(b.size());
  solve(x.data(), const_cast<double*>(b.data()));
  return result();
}

}  // namespace kova
