/*
 * Drives the PARDISO library through its phases: initialization, analysis, factorization, solve
 * and release. Every phase goes through one wrapper that shares the solver handle, the parameter
 * arrays and the error code, and library errors become solver failure states. The matrix is
 * borrowed, so setup must come before factorize and solve, and the matrix has to stay alive as
 * long as this object may still call the library.
 */
#include "linear_solvers/Pardiso4.hpp"

#include <cmath>
#include <cstddef>
#include <iostream>

#include "common/Logger.hpp"
#include "linear_solvers/CSRMatrix.hpp"
#include "linear_solvers/ParametersForLibrarySolvers.hpp"
#include "platform/Check.hpp"
#include "platform/Pardiso.hpp"

namespace kova {

namespace {

// The reason of a library error: a zero pivot or a broken-down Krylov
// iteration is a breakdown, an iteration limit of the iterative kind its own
// reason, any other error of the analysis or factorization phases a failed
// set-up.
LinearSolveResult::Status failureOf(int error, int phase) {
  using Status = LinearSolveResult::Status;
  switch (error) {
    case -4:
    case -103: return Status::Breakdown;
    case -100:
    case -101: return Status::MaxIterations;
    default: return phase == 33 ? Status::Failed : Status::SetupFailed;
  }
}

// 1-based numbers of the entries taken from the parameters; the others keep what PARDISOINIT put
// into m_iparm.
constexpr int kParameterEntries[] = {1, 2, 3, 4, 5, 8, 10, 11, 12, 13, 18, 19, 21, 28, 29, 32};

}  // namespace

Pardiso4::Pardiso4(const ParametersForLibrarySolvers* parameters) {
  m_iterations = 0;
  m_matrix = nullptr;
  m_perm = nullptr;
  Pardiso4::initialize(parameters);
  m_transposed = false;
}

Pardiso4::~Pardiso4() {
  Logger::instance().channel(3) << "in ~Pardiso4()\n";
  // Phase -1 frees all the library's memory. The wrapper reads the matrix, so the call is made
  // only once setup has supplied one.
  if (m_matrix != nullptr) call(-1, nullptr, nullptr);
  Logger::instance().channel(3) << "Pardiso4 destructed\n";
}

void Pardiso4::initialize(const ParametersForLibrarySolvers* parameters) {
  KOVA_CHECK(parameters != nullptr);
  // The pointer is kept and asked again in setup, factorize and solve, so the parameters must
  // outlive their use here.
  m_parameters = parameters;
  m_maxfct = parameters->maxfct;
  m_mnum = parameters->mnum;
  m_mtype = parameters->mtype;
  m_msglvl = parameters->msglvl;
  m_nrhs = 1;
  m_solver = parameters->iparmAt(32);
  m_perm = nullptr;
  platform::PARDISOINIT(m_pt, m_mtype, m_solver, m_iparm, m_dparm, m_error);
  reportError();
  // Has to follow PARDISOINIT, which fills m_iparm with its own defaults and would overwrite these
  // values.
  for (int n : kParameterEntries) m_iparm[n - 1] = parameters->iparmAt(n);
  if (parameters->iparmAt(32) == 1) {
    std::cout << "Using Iterative Solver Strategy\n";
    m_dparm[1] = 1e-12;
    m_dparm[4] = 1e-6;
    m_dparm[6] = 10.0;
  }
}

// Changes the caller's index arrays in place between 0-based and the 1-based form the library
// expects. Row starts have rows + 1 elements, the last being the end: 0 2 3 becomes 1 3 4.
void Pardiso4::shiftIndices(int by) {
  CSRMatrix& a = *m_matrix;
  for (int i = 0; i <= a.rows; ++i) a.rowStarts[i] += by;
  for (int k = 0; k < a.nonZeros; ++k) a.columnIndices[k] += by;
}

void Pardiso4::call(int phase, double* b, double* x) {
  m_phase = phase;
  double dummy = 0.0;
  // The release phases 0 and -1 do not need the matrix entries, so the indices stay untouched.
  const bool passesMatrix = phase > 0;
  CSRMatrix& a = *m_matrix;
  if (passesMatrix) shiftIndices(1);
  platform::PARDISO(m_pt, m_maxfct, m_mnum, m_mtype, m_phase, a.rows, a.values, a.rowStarts, a.columnIndices, m_perm,
                    m_nrhs, m_iparm, m_msglvl, b != nullptr ? b : &dummy, x != nullptr ? x : &dummy, m_error,
                    m_dparm);
  // Restores the caller's 0-based indices; otherwise the next call would shift them twice.
  if (passesMatrix) shiftIndices(-1);
}

void Pardiso4::reportError() {
  if (m_error == 0) return;
  fail(failureOf(m_error, m_phase));
  std::cout << "Pardiso4 error: " << m_error << " --- " << platform::pardisoErrorText(m_error);
}

void Pardiso4::setup(CSRMatrix& matrix, int numberOfRightHandSides) {
  m_matrix = &matrix;
  clearFailure();
  m_nrhs = numberOfRightHandSides;
  m_error = 0;
  // Phase 11 analyses the pattern for the direct solver. The iterative solver has no separate
  // analysis here; factorize covers it with phase 12.
  if (m_parameters->iparmAt(32) == 0) call(11, nullptr, nullptr);
  if (m_transposed) m_iparm[11] = 1;
  reportError();
}

void Pardiso4::factorize() {
  call(m_parameters->iparmAt(32) == 0 ? 22 : 12, nullptr, nullptr);
  reportError();
}

void Pardiso4::solve(double* x, double* b) {
  const std::size_t count =
      m_matrix != nullptr ? static_cast<std::size_t>(m_matrix->rows) * static_cast<std::size_t>(m_nrhs) : 0;
  bool finiteRhs = true;
  // Checked before the call, so the verdict concerns the right-hand side as it was given.
  for (std::size_t i = 0; i < count && finiteRhs; ++i) finiteRhs = std::isfinite(b[i]);
  call(33, b, x);
  if (m_parameters->iparmAt(32) == 1) {
    m_iterations = static_cast<std::int32_t>(m_dparm[34]);
    m_residualNorm = m_dparm[33];
    std::cout << "PARDISO multi-recursive residual = " << m_dparm[33] << "\n";
  } else {
    m_iterations = 1;
  }
  reportError();
  // The library reports a solution that is not finite as a zero pivot; from
  // a right-hand side holding NaN or infinity it is the input's fault.
  if (!finiteRhs) fail(LinearSolveResult::Status::NotFinite);
  if (m_failed) return;
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(x[i])) {
      fail(LinearSolveResult::Status::NotFinite);
      return;
    }
}

double Pardiso4::memoryUsage() {
  // The larger of two needs counts: with a peak of 500 and a sum of 300 + 400 the result is 700.
  const int peak = m_iparm[14];
  const int sum = m_iparm[15] + m_iparm[16];
  return static_cast<double>(peak > sum ? peak : sum);
}

void Pardiso4::release() {
  // Phase 0 frees only the factors of matrix m_mnum, unlike phase -1 in the destructor.
  if (m_matrix != nullptr) call(0, nullptr, nullptr);
}

void Pardiso4::forwardSolve(double* x, double* b) {
  // IPARM(26) restricts phase 33 to the forward step (1) or the backward step (2); it returns to 0
  // so that a later solve does both.
  m_iparm[25] = 1;
  solve(x, b);
  m_iparm[25] = 0;
}

void Pardiso4::backwardSolve(double* x, double* b) {
  m_iparm[25] = 2;
  solve(x, b);
  m_iparm[25] = 0;
}

}  // namespace kova
