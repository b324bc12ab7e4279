#pragma once
// Base of the sparse direct solvers of the CSR linear system. Calling order:
// setup(matrix, right-hand sides), factorize(), then solve(x, b) once or more.
//
// A solver records whether its last setup, factorization or solve failed
// (failed()) and why (result()); a failed factorization or solve must not be
// used as a result.
#include <cstdint>
#include <limits>

#include "common/StepFailure.hpp"

namespace kova {

class CSRMatrix;
class ParametersForLibrarySolvers;

class LibrarySolver {
 public:
  LibrarySolver() = default;
  virtual ~LibrarySolver();
  LibrarySolver(const LibrarySolver&) = delete;
  LibrarySolver& operator=(const LibrarySolver&) = delete;

  virtual void initialize(const ParametersForLibrarySolvers* parameters) = 0;
  // Takes the matrix (not owned; it must outlive the solves) and the number
  // of right-hand sides of the solves.
  virtual void setup(CSRMatrix& matrix, int numberOfRightHandSides) = 0;
  virtual void factorize() = 0;
  // x and b: n × right-hand sides doubles, column after column.
  virtual void solve(double* x, double* b) = 0;
  // Kilobytes.
  virtual double memoryUsage() = 0;
  virtual void release() = 0;

  bool transposed() const { return m_transposed; }
  void setTransposed(bool on) { m_transposed = on; }
  // Iterations of the last solve.
  std::int32_t iterationCount() const { return m_iterations; }
  // True when the last setup, factorize or solve failed (cleared by setup).
  bool failed() const { return m_failed; }
  const CSRMatrix* matrix() const { return m_matrix; }
  // Outcome of the last setup, factorization or solve: Converged unless
  // failed(), then the reason; the iterations of the last solve; the final
  // relative residual when the library reports one (NaN otherwise).
  LinearSolveResult result() const {
    LinearSolveResult r;
    r.status = m_failed ? m_failure : LinearSolveResult::Status::Converged;
    r.iterations = m_iterations;
    r.residualNorm = m_residualNorm;
    return r;
  }

 protected:
  // Marks the last step failed for the given reason.
  void fail(LinearSolveResult::Status reason) {
    m_failed = true;
    m_failure = reason;
  }
  // Clears the failure and the residual (at setup).
  void clearFailure() {
    m_failed = false;
    m_failure = LinearSolveResult::Status::Converged;
    m_residualNorm = std::numeric_limits<double>::quiet_NaN();
  }

  bool m_transposed = false;
  std::int32_t m_iterations = 0;
  const ParametersForLibrarySolvers* m_parameters = nullptr;
  CSRMatrix* m_matrix = nullptr;
  bool m_failed = false;
  LinearSolveResult::Status m_failure = LinearSolveResult::Status::Converged;
  double m_residualNorm = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace kova
