/*
 * Stores the derivatives of a set of residuals in compressed rows and multiplies or solves with
 * them. fill writes the pattern and value arrays that the products read; the solves lend the same
 * arrays to a direct solver through m_record. Plain and transposed solves share one path and
 * differ only in the solver object passed in.
 */
#include "linear_solvers/LinearizedSystem.hpp"

#include <algorithm>
#include <cstring>

#include "linear_solvers/CSRMatrix.hpp"
#include "linear_solvers/SuperLUSolver.hpp"

namespace kova {

LinearizedSystem::LinearizedSystem()
    : m_record(std::make_unique<CSRMatrix>()),
      m_direct(std::make_unique<SuperLUSolver>()),
      m_transposedDirect(std::make_unique<SuperLUSolver>()) {
  m_transposedDirect->setTransposed(true);
}

LinearizedSystem::~LinearizedSystem() {
  // The solvers release their factors through the record.
  m_direct.reset();
  m_transposedDirect.reset();
  m_record.reset();
}

void LinearizedSystem::fill(const tanglo::ADVector& residuals, std::int64_t unknowns) {
  std::uint64_t n = 0;
  if (unknowns >= 0) {
    n = static_cast<std::uint64_t>(unknowns);
  } else {
    // Without a given count the matrix is taken as square: three residuals of which one is
    // constant give n = 2.
    for (std::size_t i = 0; i < residuals.size(); ++i) n += residuals[i].isConstant() ? 0 : 1;
  }
  // The count is compared first, so a differing one goes straight to a new layout. When the fill
  // itself returns false, control also falls through, and assign overwrites whatever it had
  // already written.
  if (m_patternValid && n == m_pattern.unknowns &&
      tanglo::fillJacobianValues(residuals, m_pattern, m_residualValues.data(), m_values.data(), m_seedValues.data()))
    return;
  tanglo::buildJacobianPattern(residuals, n, m_pattern);
  m_values.assign(m_pattern.columns.size(), 0.0);
  m_seedValues.assign(m_pattern.sideColumns.size(), 0.0);
  m_residualValues.assign(m_pattern.rows(), 0.0);
  tanglo::fillJacobianValues(residuals, m_pattern, m_residualValues.data(), m_values.data(), m_seedValues.data());
  m_patternValid = true;
  ++m_patternBuilds;
}

void LinearizedSystem::multiply(int k, const double* x, double* y) const {
  const std::size_t m = m_pattern.rows();
  const std::size_t n = m_pattern.unknowns;
  for (int v = 0; v < k; ++v) {
    // x advances by unknowns and y by rows, as the matrix need not be square. y is written while x
    // is still being read, so the two must not overlap.
    const double* xv = x + static_cast<std::size_t>(v) * n;
    double* yv = y + static_cast<std::size_t>(v) * m;
    for (std::size_t r = 0; r < m; ++r) {
      double sum = 0.0;
      for (std::int32_t e = m_pattern.rowStarts[r]; e < m_pattern.rowStarts[r + 1]; ++e)
        sum += m_values[static_cast<std::size_t>(e)] * xv[m_pattern.columns[static_cast<std::size_t>(e)]];
      yv[r] = sum;
    }
  }
}

namespace {
// y = Aᵀ x for one part of the pattern (rows × columns entries).
void transposedProduct(int k, std::size_t rows, std::size_t columns, const std::vector<std::int32_t>& starts,
                       const std::vector<std::int32_t>& indices, const std::vector<double>& values, const double* x,
                       double* y) {
  // Rows scatter into columns here, so y must start at zero. With rows (1 2) and (0 3) and x = (1,
  // 10), row 0 adds 1 and 2, row 1 adds 30 to the second column, giving y = (1, 32).
  std::fill_n(y, static_cast<std::size_t>(k) * columns, 0.0);
  for (int v = 0; v < k; ++v) {
    const double* xv = x + static_cast<std::size_t>(v) * rows;
    double* yv = y + static_cast<std::size_t>(v) * columns;
    for (std::size_t r = 0; r < rows; ++r) {
      const double xr = xv[r];
      for (std::int32_t e = starts[r]; e < starts[r + 1]; ++e)
        yv[indices[static_cast<std::size_t>(e)]] += values[static_cast<std::size_t>(e)] * xr;
    }
  }
}
}  // namespace

void LinearizedSystem::multiplyTransposed(int k, const double* x, double* y) const {
  transposedProduct(k, m_pattern.rows(), m_pattern.unknowns, m_pattern.rowStarts, m_pattern.columns, m_values, x, y);
}

void LinearizedSystem::multiplySeedsTransposed(int k, const double* x, double* y) const {
  transposedProduct(k, m_pattern.rows(), static_cast<std::size_t>(m_pattern.sideColumnCount), m_pattern.sideRowStarts,
                    m_pattern.sideColumns, m_seedValues, x, y);
}

bool LinearizedSystem::directSolve(SuperLUSolver& solver, int k, const double* b, double* x) {
  const std::size_t m = m_pattern.rows();
  // An empty system is reported as a failure, not as trivially solved.
  if (m == 0 || m != m_pattern.unknowns || k <= 0) return false;
  // The solver reads the pattern's arrays in place and factorizes into its
  // own storage: the stored values stay as they are.
  m_record->view(static_cast<int>(m), static_cast<int>(m), static_cast<int>(m_values.size()),
                 m_pattern.rowStarts.data(), m_pattern.columns.data(), m_values.data());
  // Every call sets up and factorizes again, even for an unchanged matrix, so passing k vectors
  // together costs one factorization instead of k.
  solver.setup(*m_record, k);
  if (solver.failed()) return false;
  solver.factorize();
  if (solver.failed()) return false;
  const std::size_t count = m * static_cast<std::size_t>(k);
  // The solver is given x as both input and output, so b is copied in first; memmove also copes
  // with partly overlapping b and x. From here on x is overwritten even if the solve fails.
  if (x != b) std::memmove(x, b, sizeof(double) * count);
  solver.solve(x, x);
  return !solver.failed();
}

bool LinearizedSystem::solve(int k, const double* b, double* x) { return directSolve(*m_direct, k, b, x); }

bool LinearizedSystem::solveTransposed(int k, const double* c, double* y) {
  return directSolve(*m_transposedDirect, k, c, y);
}

}  // namespace kova
