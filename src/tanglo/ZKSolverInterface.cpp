#include "tanglo/ZKSolverInterface.hpp"

#include <algorithm>
#include <cmath>

#include "common/DenseSolve.hpp"
#include "common/Logger.hpp"
#include "platform/Check.hpp"
#include "tanglo/Jacobian.hpp"

namespace kova {

ZKSolverInterface::ZKSolverInterface(int size, bool testLastPivot, bool rowExchanges)
    : mN(size),
      m_testLastPivot(testLastPivot),
      m_rowExchanges(rowExchanges),
      m_residual(static_cast<std::size_t>(size), 0.0),
      m_jacobian(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0.0),
      m_savedResidual(rowExchanges ? m_residual.size() : 0, 0.0),
      m_savedJacobian(rowExchanges ? m_jacobian.size() : 0, 0.0) {}

void ZKSolverInterface::setProblem(const tanglo::ADVector& inProblem) {
  KOVA_CHECK(static_cast<int>(inProblem.size()) == mN);
  const std::size_t n = static_cast<std::size_t>(mN);
  tanglo::copyToDense(inProblem, m_residual.data(), m_jacobian.data(), n, n);
}

bool ZKSolverInterface::solve(double* x) {
  if (gaussianElimination(m_jacobian.data(), m_residual.data(), x, mN, m_testLastPivot) != 0) {
    Logger::instance().channel(3) << "Linear Solver FAILED... a zero pivot" << "\n";
    return false;
  }
  return true;
}

bool ZKSolverInterface::solveProblem(const tanglo::ADVector& inProblem, double* x) {
  std::fill(m_jacobian.begin(), m_jacobian.end(), 0.0);
  setProblem(inProblem);
  if (!m_rowExchanges) return solve(x);
  // The elimination overwrites the system: keep it for the check and for
  // the pivoted solve.
  std::copy(m_jacobian.begin(), m_jacobian.end(), m_savedJacobian.begin());
  std::copy(m_residual.begin(), m_residual.end(), m_savedResidual.begin());
  if (gaussianElimination(m_jacobian.data(), m_residual.data(), x, mN, m_testLastPivot) == 0 && accurate(x))
    return true;
  std::copy(m_savedJacobian.begin(), m_savedJacobian.end(), m_jacobian.begin());
  std::copy(m_savedResidual.begin(), m_savedResidual.end(), m_residual.begin());
  if (gaussianEliminationPivoted(m_jacobian.data(), m_residual.data(), x, mN) == 0) return true;
  Logger::instance().channel(3) << "Linear Solver FAILED... a zero pivot" << "\n";
  return false;
}

bool ZKSolverInterface::accurate(const double* x) const {
  const std::size_t n = static_cast<std::size_t>(mN);
  double largest = 0.0, worst = 0.0;
  for (std::size_t r = 0; r < n; ++r) {
    double s = -m_savedResidual[r];
    for (std::size_t c = 0; c < n; ++c) s += m_savedJacobian[r * n + c] * x[c];
    largest = std::max(largest, std::fabs(m_savedResidual[r]));
    worst = std::max(worst, std::fabs(s));
  }
  // A NaN fails.
  return worst <= kAccurateSolve * largest;
}

}  // namespace kova
