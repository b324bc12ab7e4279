/*
 * Keeps a private copy of a CSR matrix in the form the multigrid library reads, and solves with
 * that copy. setMatrix sizes it, factorize fills it and solve passes the vectors through it;
 * factorize and solve log a line and return false when the step before them is missing. The copy
 * and negatedRows belong together: solve flips the right-hand-side rows whose matrix rows
 * factorize flipped.
 */
#include "adjoint_solvers/MultigridSolver.hpp"

#include <iomanip>
#include <sstream>
#include <utility>

#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "adjoint_solvers/ParallelVectorKernels.hpp"
#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

using adjoint::parallelCopy;
using adjoint::parallelCopyInts;

MultigridSolver::MultigridSolver(SolverContext context, std::string name)
    : m_context(context), m_name(std::move(name)) {
  allocatorClass = m_context.allocator.registerClass(m_name);
  setupTimer = m_context.statistics.registerTimer(m_name + " setup");
  solveTimer = m_context.statistics.registerTimer(m_name + " solve");
}

void MultigridSolver::setMatrix(CSRMatrixFormat& a, int /*rhsCount*/) {
  matrix = &a;
  // The hierarchy goes first, while the arrays it was built from are still in place;
  // allocateCopies may replace them.
  releaseHierarchy();
  allocateCopies(a);
  m_rows = a.n;
  m_entries = a.nnz;
  allocated = true;
  m_factorized = false;
}

bool MultigridSolver::factorize() {
  if (matrix == nullptr || !allocated) {
    Logger::instance().channel(3) << m_name << "::factorize() without a matrix\n";
    return false;
  }
  CSRMatrixFormat& a = *matrix;
  // The copies were sized for these counts, so a matrix that has grown since would be written past
  // their end.
  if (a.n != m_rows || a.nnz != m_entries) {
    Logger::instance().channel(3) << m_name << "::factorize() the matrix is no longer the one of setMatrix ("
                                  << a.n << " rows and " << a.nnz << " entries, not " << m_rows << " and "
                                  << m_entries << ")\n";
    return false;
  }
  m_context.statistics.start(setupTimer);
  negatedRows.clear();
  if (a.matrixMode == 1) {
    Logger::instance().channel(3) << m_name << "::factorize() transposing the matrix ...\n";
    a.transposeInPlace();
  }
  const int n = a.n;
  parallelCopy(a.nnz, a.values, values);
  parallelCopyInts(a.nnz, a.columns, columns);
  parallelCopyInts(n + 1, a.rowStart, rowStart);
  for (int i = 0; i < n; ++i) {
    // d is looked up in the matrix but indexes the copy too: both are still zero-based, and row i
    // has the same order in each.
    const std::int32_t d = a.findColumn(i, i);
    if (d < 0)
      fatal(m_name + "::factorize(): row " + std::to_string(i) +
                " of the matrix stores no diagonal entry (CSRMatrixFormat::findColumn, column j=" +
                std::to_string(i) + " not found for row =" + std::to_string(i) + ")\n",
            1);
    const int f = rowStart[i];
    // If row 2 has columns 0, 2, 3 and values 1, -4, 2, it becomes -1, 4, -2 and, after the swaps,
    // 4, -1, -2 with columns 2, 0, 3 (3, 1, 4 once one-based).
    if (values[d] < 0.0) {
      for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) values[k] = -values[k];
      negatedRows.push_back(i);
    }
    std::swap(values[f], values[d]);
    std::swap(columns[f], columns[d]);
  }
  // The copy is the library's alone: it is made one-based once here rather
  // than around every solve.
  for (int i = 0; i <= n; ++i) ++rowStart[i];
  for (int k = 0; k < a.nnz; ++k) ++columns[k];
  m_factorized = true;
  m_context.statistics.stop(setupTimer);
  return true;
}

bool MultigridSolver::solve(double* x, double* b) {
  if (!m_factorized) {
    Logger::instance().channel(3) << m_name << "::solve() before factorize\n";
    return false;
  }
  // The solve that builds the hierarchy is set-up time.
  const int timer = setupPending() ? setupTimer : solveTimer;
  m_context.statistics.start(timer);
  parallelCopy(m_rows, b, rightHand);
  parallelCopy(m_rows, x, solution);
  // Negating both sides of an equation leaves its solution unchanged, so x needs no correction
  // afterwards.
  for (const std::int32_t r : negatedRows) rightHand[r] = -rightHand[r];
  // This call moves the phase switch on, which is why the timer is chosen before it.
  const int code = callLibrary();
  parallelCopy(m_rows, solution, x);
  m_context.statistics.stop(timer);
  report(code);
  return code == 0;
}

double MultigridSolver::memory() { return arrays().bytes(); }

void MultigridSolver::printMemory() {
  std::ostringstream line;
  line << std::setw(23) << (m_name + ": ") << memory() / 1024.0 / 1024.0 << " MB\n";
  Logger::instance().channel(3) << line.str();
}

void MultigridSolver::clear() {
  negatedRows.clear();
  m_factorized = false;
  // Before setMatrix the class may be shared with another solver's arrays.
  if (!allocated) return;
  releaseHierarchy();
  arrays().releaseAll();
  allocated = false;
}

}  // namespace kova
