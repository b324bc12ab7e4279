#include "tanglo/ZKSolverInterface.hpp"

#include <algorithm>

#include "common/DenseSolve.hpp"
#include "common/Logger.hpp"
#include "platform/Check.hpp"
#include "tanglo/Jacobian.hpp"

namespace kova {

ZKSolverInterface::ZKSolverInterface(int size, bool testLastPivot, bool rowExchangesOnZeroPivot)
    : mN(size),
      m_testLastPivot(testLastPivot),
      m_rowExchangesOnZeroPivot(rowExchangesOnZeroPivot),
      m_residual(static_cast<std::size_t>(size), 0.0),
      m_jacobian(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0.0) {}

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
  if (!m_rowExchangesOnZeroPivot) return solve(x);
  if (gaussianElimination(m_jacobian.data(), m_residual.data(), x, mN, m_testLastPivot) == 0) return true;
  // The elimination overwrote the system: load it again.
  std::fill(m_jacobian.begin(), m_jacobian.end(), 0.0);
  setProblem(inProblem);
  if (gaussianEliminationPivoted(m_jacobian.data(), m_residual.data(), x, mN) == 0) return true;
  Logger::instance().channel(3) << "Linear Solver FAILED... a zero pivot" << "\n";
  return false;
}

}  // namespace kova
