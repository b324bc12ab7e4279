/*
 * Builds an incomplete LU factorization of the Jacobian on its own block pattern and applies it,
 * or its transpose, to a vector. The constructor lays out the pattern and sizes the arrays,
 * initialize takes the matrix and its mode, factorize overwrites the pattern's values with the
 * factors, and solve needs a successful factorize since the last initialize. L and U share one
 * value array: L left of the diagonal with an implied unit diagonal, U right of it, the inverted
 * diagonal block between them. Both solves use the same work arrays, so one object serves one
 * solve at a time.
 */
#include "adjoint_solvers/BILU0.hpp"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <string>

#include "adjoint_solvers/BlockOperations.hpp"
#include "adjoint_solvers/Jacobian.hpp"
#include "adjoint_solvers/ParallelVectorKernels.hpp"
#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

BILU0::BILU0(SolverContext context, Jacobian& jacobian) : matrix(&jacobian), m_context(context) {
  allocatorClass = m_context.allocator.registerClass("BILU0");
  initializationTimer = m_context.statistics.registerTimer("BILU0 initialization");
  factorizationTimer = m_context.statistics.registerTimer("BILU0 factorization");
  solutionTimer = m_context.statistics.registerTimer("BILU0 solution");
  m_context.statistics.start(initializationTimer);

  m_blockSize = jacobian.blockSize;
  m_cells = jacobian.cellCount;
  blockArea = jacobian.blockArea();
  const std::int32_t entries = jacobian.distinctEntryCount();
  AllocationClass& arrays = m_context.allocator.classWithID_(allocatorClass);
  arrays.allocateInts(pattern.rowStart, static_cast<std::int64_t>(m_cells) + 1, "int_array");
  arrays.allocateInts(pattern.columns, entries, "int_array");
  // Sized by all neighbour entries, repeated pairs included, while the pattern has one position
  // per distinct pair.
  arrays.allocateInts(m_entrySlot, jacobian.entryCount(), "int_array");
  arrays.allocateInts(diagonalPosition, m_cells, "int_array");
  arrays.allocateInts(m_rowMarker, m_cells, "int_array");
  arrays.allocateInts(pivots, 2 * static_cast<std::int64_t>(m_blockSize), "int_array");
  arrays.allocateDoubles(pattern.values, static_cast<std::int64_t>(entries) * blockArea, "double_array");
  arrays.allocateDoubles(forwardWork, static_cast<std::int64_t>(m_blockSize) * m_cells, "double_array");
  arrays.allocateDoubles(blockWork, 2 * static_cast<std::int64_t>(blockArea), "double_array");

  pattern.name = "BILU0 matrix";
  pattern.n = pattern.m = m_cells;
  pattern.nnz = entries;
  pattern.verbosity = &m_context.allocator.libraryVerbosity;
  jacobian.distinctStructure(pattern.rowStart, pattern.columns, m_entrySlot);
  pattern.diagonalPositions(diagonalPosition);
  // factorizeRows resets only the columns it has marked, so the whole marker must start at -1.
  std::fill(m_rowMarker, m_rowMarker + m_cells, -1);
  allocated = true;
  m_context.statistics.stop(initializationTimer);
}

BILU0::~BILU0() {
  clear();
  m_context.allocator.retireClass(allocatorClass);
}

void BILU0::initialize(Jacobian& jacobian, int /*rhsCount*/) {
  m_context.statistics.start(initializationTimer);
  // Only counts are compared here. The couplings themselves must also be the constructor's,
  // because the pattern and m_entrySlot are not laid out again.
  if (jacobian.cellCount != m_cells || jacobian.blockSize != m_blockSize ||
      jacobian.distinctEntryCount() != pattern.nnz)
    fatal("BILU0::initialize, the matrix does not have the structure the preconditioner was built for\n", 1);
  matrix = &jacobian;
  pattern.setMatrixMode(jacobian.matrixMode);
  // Factors of the earlier values must not be applied to the new matrix; solve refuses until
  // factorize succeeds again.
  m_factored = false;
  m_context.statistics.stop(initializationTimer);
}

bool BILU0::factorize() {
  m_context.statistics.start(factorizationTimer);
  m_factored = false;
  if (pattern.matrixMode != 0 && pattern.matrixMode != 1) {
    Logger::instance().channel(3) << "BILU0::factorize, pBILU0->matrixMode = NOT_SET\n";
  } else {
    m_factored = factorizeRows();
  }
  m_context.statistics.stop(factorizationTimer);
  return m_factored;
}

bool BILU0::factorizeRows() {
  const std::int32_t p = m_blockSize;
  const std::int32_t area = blockArea;
  double* values = pattern.values;
  auto block = [&](std::int32_t position) { return values + static_cast<std::int64_t>(area) * position; };

  // The blocks, those of a pair coupled more than once added up.
  std::fill(values, values + static_cast<std::int64_t>(area) * pattern.nnz, 0.0);
  // Runs on across cells and is not reset per row, in step with m_entrySlot. If cell 0 lists cell
  // 3 twice, both entries carry the same slot and their blocks add up there.
  std::int32_t entry = 0;
  for (std::int32_t a = 0; a < m_cells; ++a)
    for (std::size_t k = 0; k < matrix->neighbourCells[a].size(); ++k, ++entry) {
      const double* source = matrix->neighbourBlock(a, k);
      double* target = block(m_entrySlot[entry]);
      for (std::int32_t e = 0; e < area; ++e) target[e] += source[e];
    }

  // Row by row: every row k above row i is complete and its diagonal block
  // already inverted when row i uses it.
  for (std::int32_t i = 0; i < m_cells; ++i) {
    const std::int32_t start = pattern.rowStart[i], end = pattern.rowStart[i + 1];
    const std::int32_t diagonal = diagonalPosition[i];
    // Maps a column to its position in row i, so the update below finds its target without
    // searching the row.
    for (std::int32_t q = start; q < end; ++q) m_rowMarker[pattern.columns[q]] = q;
    // Relies on ascending columns: each step changes blocks further right in row i, and later
    // steps take those as their own lower blocks.
    for (std::int32_t q = start; q < diagonal; ++q) {
      const std::int32_t k = pattern.columns[q];
      double* lik = block(q);
      // Forms L_ik = A_ik U_kk⁻¹ from the inverse stored on row k's diagonal. With 1 × 1 blocks
      // and the rows (4, 2) and (8, 5), row 0 stores 0.25, L_10 becomes 8 · 0.25 = 2 and the last
      // pivot 5 - 2 · 2 = 1.
      adjoint::blockRightMultiply(p, lik, block(diagonalPosition[k]), blockWork);
      for (std::int32_t r = diagonalPosition[k] + 1; r < pattern.rowStart[k + 1]; ++r) {
        const std::int32_t target = m_rowMarker[pattern.columns[r]];
        // A column that row i lacks has marker -1 and its update is dropped; this keeps the fill
        // at zero.
        if (target >= 0) adjoint::blockProductSubtract(p, block(target), lik, block(r));
      }
    }
    // Reset before the inversion, so the early return on a singular block also leaves the marker
    // at -1 for the next attempt.
    for (std::int32_t q = start; q < end; ++q) m_rowMarker[pattern.columns[q]] = -1;
    // The dense kernel works by rows and so sees the transposed block. The inverse of a transpose
    // is the transpose of the inverse, so the result is correct in column storage.
    if (!adjoint::invertDenseMatrix(p, block(diagonal), p, pivots)) {
      std::ostringstream out;
      out << "error in BILU0! A_" << i << "," << i << " block matrix is singular\n";
      Logger::instance().channel(3) << out.str();
      return false;
    }
  }
  return true;
}

bool BILU0::solve(double* x, double* b) {
  m_context.statistics.start(solutionTimer);
  bool done = false;
  if (pattern.matrixMode != 0 && pattern.matrixMode != 1) {
    Logger::instance().channel(3) << "BILU0::solve, pBILU0->matrixMode = NOT_SET\n";
  } else if (!m_factored) {
    Logger::instance().channel(3) << "BILU0::solve, no successful factorization to apply\n";
  } else {
    // The sweeps overwrite this copy instead of b, which is what allows x and b to share storage.
    adjoint::parallelCopy(m_blockSize * m_cells, b, forwardWork);
    if (pattern.matrixMode == 0)
      solveNormal(x);
    else
      solveTransposed(x);
    done = true;
  }
  m_context.statistics.stop(solutionTimer);
  return done;
}

// (LU)⁻¹ y with y in forwardWork: forward through the unit lower blocks, then
// backward through the upper blocks and the inverted diagonal.
void BILU0::solveNormal(double* x) const {
  const std::int32_t p = m_blockSize;
  const double* values = pattern.values;
  auto block = [&](std::int32_t position) { return values + static_cast<std::int64_t>(blockArea) * position; };
  double* y = forwardWork;
  // Row 0 has nothing left of its diagonal. With the factors 0.25, 2, 2, 1 of the example in
  // factorizeRows and b = (8, 18), y_1 = 18 - 2 · 8 = 2, then x_1 = 2 and x_0 = (8 - 2 · 2) · 0.25
  // = 1.
  for (std::int32_t i = 1; i < m_cells; ++i)
    for (std::int32_t q = pattern.rowStart[i]; q < diagonalPosition[i]; ++q)
      adjoint::blockMultiplySubtract(p, block(q), y + p * pattern.columns[q], y + p * i);
  adjoint::parallelCopy(p * m_cells, y, x);
  double* work = blockWork;
  for (std::int32_t i = m_cells - 1; i >= 0; --i) {
    double* xi = x + p * i;
    for (std::int32_t q = pattern.rowStart[i + 1] - 1; q > diagonalPosition[i]; --q)
      adjoint::blockMultiplySubtract(p, block(q), x + p * pattern.columns[q], xi);
    // xi is the input of the product, so the result needs its own buffer, and that must start at
    // zero because the kernel adds to it.
    std::fill(work, work + p, 0.0);
    adjoint::blockMultiplyAdd(p, block(diagonalPosition[i]), xi, work);
    std::copy(work, work + p, xi);
  }
}

// (LU)⁻ᵀ y = L⁻ᵀ U⁻ᵀ y: forward through Uᵀ (column by column of U), then
// backward through Lᵀ.
void BILU0::solveTransposed(double* x) const {
  const std::int32_t p = m_blockSize;
  const double* values = pattern.values;
  auto block = [&](std::int32_t position) { return values + static_cast<std::int64_t>(blockArea) * position; };
  double* y = forwardWork;
  double* work = blockWork;
  double* scratch = blockWork + blockArea;
  for (std::int32_t i = 0; i < m_cells; ++i) {
    double* yi = y + p * i;
    std::fill(work, work + p, 0.0);
    adjoint::blockTransposedMultiplyAdd(p, block(diagonalPosition[i]), yi, work);
    std::copy(work, work + p, yi);
    // Row i of U is column i of Uᵀ, so the finished y_i is subtracted from the later cells at
    // once. With the same factors and b = (12, 7), y_0 = 12 · 0.25 = 3 and y_1 = 7 - 2 · 3 = 1.
    for (std::int32_t q = diagonalPosition[i] + 1; q < pattern.rowStart[i + 1]; ++q)
      adjoint::blockTransposedMultiplySubtract(p, block(q), yi, y + p * pattern.columns[q], scratch);
  }
  adjoint::parallelCopy(p * m_cells, y, x);
  // Descending, because x_i must be final before it is spread to earlier cells through row i of L.
  // In the example x_0 = 3 - 2 · 1 = 1; the unit diagonal needs no step.
  for (std::int32_t i = m_cells - 1; i >= 0; --i)
    for (std::int32_t q = pattern.rowStart[i]; q < diagonalPosition[i]; ++q)
      adjoint::blockTransposedMultiplySubtract(p, block(q), x + p * i, x + p * pattern.columns[q], scratch);
}

double BILU0::memory() { return m_context.allocator.classWithID_(allocatorClass).bytes(); }

void BILU0::printMemory() {
  std::ostringstream out;
  out << std::setw(23) << "BILU0: " << memory() / 1024.0 / 1024.0 << " MB\n";
  Logger::instance().channel(3) << out.str();
}

void BILU0::clear() {
  // Lets the destructor call this again after an explicit clear without effect.
  if (!allocated) return;
  if (m_context.verbosity() == 3) Logger::instance().channel(3) << "clearing BILU0\n";
  m_context.allocator.classWithID_(allocatorClass).releaseAll();
  allocated = false;
  m_factored = false;
}

}  // namespace kova
