/*
 * Solves a scalar pressure system approximately with preconditioned BiCGStab on a reordered,
 * padded copy of the matrix. setupFromCSR passes the matrix to the nested layout, which copies and
 * factors it, and has to run before solve. solve scatters the right-hand side into nested order,
 * iterates, and gathers the result back through the same position map. The set-up and solve timers
 * are shared by all instances in the process, while the iteration total and copy times belong to
 * one object.
 */
#include "linear_solvers/NFPre.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>

#include "common/Statistics.hpp"

namespace kova {

namespace {

struct NfTimers {
  TimerTicks setup = 0;
  TimerTicks solve = 0;
};

// Process lifetime: the registry keeps the counters' addresses.
NfTimers& nfTimers() {
  static NfTimers timers;
  return timers;
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

double norm(const std::vector<double>& a) { return std::sqrt(dot(a, a)); }

// The NaN written to tol becomes m_lastResidual, so a failed run does not report a finite
// residual.
int notFinite(double& tol) {
  tol = std::numeric_limits<double>::quiet_NaN();
  return NFPre::kNotFinite;
}

}  // namespace

NFPre::NFPre(int n, int nonZeroEstimate, Statistics& statistics) : m_n(n), m_nestedMatrix(n, nonZeroEstimate) {
  NfTimers& timers = nfTimers();
  statistics.registerTimer(timers.setup, "  NF setup");
  statistics.registerTimer(timers.solve, "  NF solve");
}

NFPre::~NFPre() {
  std::printf("Total NF iterations = %d\n", m_totalIterations);
  std::printf("Total RHS/solution vector copy time = %.4fs\n", timerSeconds(m_vectorCopyTime));
  std::printf("Total nested matrix copy time = %.4fs\n", m_nestedMatrix.copySeconds());
}

void NFPre::setGrid(int nx, int ny, int nz, const std::vector<std::int32_t>& cellMap) {
  m_nestedMatrix.layout().setGrid(nx, ny, nz, cellMap);
}

int NFPre::setupFromCSR(const CompressedRowMatrix& M) {
  NfTimers& timers = nfTimers();
  startTimer(timers.setup);
  const int rebuilt = m_nestedMatrix.setupFromCSR(M);
  // The vector lengths depend only on the layout, so they are kept while it stays. They count
  // positions, not cells, and lines with gaps make the two differ.
  if (rebuilt) {
    m_n = M.rows;
    const std::size_t T = static_cast<std::size_t>(m_nestedMatrix.positions());
    m_nestedRhs.assign(T, 0.0);
    m_nestedSolution.assign(T, 0.0);
    for (std::vector<double>* w : {&m_r, &m_rt, &m_p, &m_v, &m_ph, &m_s, &m_sh, &m_t}) w->assign(T, 0.0);
  }
  m_ready = true;
  stopTimer(timers.setup);
  return rebuilt;
}

// For one cell with matrix 4 and right-hand side 8, the first pass gives rho = 64, ph = 2, v = 8,
// alpha = 1 and s = 0, so x becomes 2 and the run returns 0 with one iteration.
int NFPre::bicgstab(int& maxIterations, double& tol) {
  const NestedMatrix& A = m_nestedMatrix;
  std::fill(m_nestedSolution.begin(), m_nestedSolution.end(), 0.0);
  std::vector<double>& x = m_nestedSolution;
  double normb = norm(m_nestedRhs);
  // A zero right-hand side would give 0/0 below; dividing by 1 makes the residual 0, and the run
  // returns the zero solution at once.
  if (normb == 0.0) normb = 1.0;
  m_r = m_nestedRhs;
  m_rt = m_r;
  double resid = norm(m_r) / normb;
  // This test is false for a NaN residual, which then reaches the finite check on the denominator.
  if (tol >= resid) {
    tol = resid;
    maxIterations = 0;
    return 0;
  }
  double rho = 0.0, rhoPrev = 0.0, alpha = 0.0, omega = 0.0;
  const std::size_t T = x.size();
  for (int i = 1; i <= maxIterations; ++i) {
    rho = dot(m_rt, m_r);
    if (rho == 0.0 || T == 0) {
      tol = norm(m_r) / normb;
      return 2;
    }
    if (i == 1) {
      m_p = m_r;
    } else {
      // Neither divisor can be zero here: a zero rho or omega has already ended the run in the
      // previous pass.
      const double beta = (rho / rhoPrev) * (alpha / omega);
      for (std::size_t k = 0; k < T; ++k) m_p[k] = m_r[k] + beta * (m_p[k] - omega * m_v[k]);
    }
    m_nestedMatrix.solve(m_p.data(), m_ph.data());
    A.multiply(m_ph.data(), m_v.data());
    const double denominator = dot(m_rt, m_v);
    if (!std::isfinite(denominator)) return notFinite(tol);
    if (denominator == 0.0) {
      tol = norm(m_r) / normb;
      return 2;
    }
    alpha = rho / denominator;
    for (std::size_t k = 0; k < T; ++k) m_s[k] = m_r[k] - alpha * m_v[k];
    resid = norm(m_s) / normb;
    if (!std::isfinite(resid)) return notFinite(tol);
    // The half step is good enough, so x takes only the alpha part and the second preconditioner
    // solve and product are saved.
    if (resid < tol) {
      for (std::size_t k = 0; k < T; ++k) x[k] += alpha * m_ph[k];
      tol = resid;
      maxIterations = i;
      return 0;
    }
    m_nestedMatrix.solve(m_s.data(), m_sh.data());
    A.multiply(m_sh.data(), m_t.data());
    const double tt = dot(m_t, m_t);
    omega = tt > 0.0 ? dot(m_t, m_s) / tt : 0.0;
    if (!std::isfinite(omega)) return notFinite(tol);
    for (std::size_t k = 0; k < T; ++k) x[k] += alpha * m_ph[k] + omega * m_sh[k];
    if (omega == 0.0) {
      // The next direction would divide by ω: stop with the iterate so far.
      tol = resid;
      return 2;
    }
    for (std::size_t k = 0; k < T; ++k) m_r[k] = m_s[k] - omega * m_t[k];
    rhoPrev = rho;
  }
  tol = resid;
  return 1;
}

LinearSolveResult NFPre::solve(const MV_Vector_double& rhs, MV_Vector_double& x) {
  NfTimers& timers = nfTimers();
  startTimer(timers.solve);
  if (!x.isReference() && x.size() != m_n) x.newsize(m_n);
  const int count = std::min({m_n, rhs.size(), x.size()});
  if (!m_ready) {
    for (int i = 0; i < x.size(); ++i) x[i] = 0.0;
    stopTimer(timers.solve);
    return appliedResult(LinearSolveResult::Status::SetupFailed);
  }
  const NestedMatrixImpl& layout = m_nestedMatrix.layout();
  startTimer(m_vectorCopyTime);
  // Only positions that hold a cell are written; the others keep the zero from set-up, and their
  // rows are identity rows. Rows beyond a short rhs count as zero.
  for (int i = 0; i < m_n; ++i) m_nestedRhs[static_cast<std::size_t>(layout.position(i))] = i < count ? rhs[i] : 0.0;
  stopTimer(m_vectorCopyTime);
  int iterations = kMaxIterations;
  double tol = kTolerance;
  m_lastCode = bicgstab(iterations, tol);
  m_lastIterations = iterations;
  m_lastResidual = tol;
  m_totalIterations += iterations;
  bool finite = m_lastCode != kNotFinite;
  // The iterate is scanned as well, because the scalar checks do not cover an overflow in the last
  // update of x.
  for (double v : m_nestedSolution) finite = finite && std::isfinite(v);
  startTimer(m_vectorCopyTime);
  for (int i = 0; i < count; ++i)
    x[i] = finite ? m_nestedSolution[static_cast<std::size_t>(layout.position(i))] : 0.0;
  for (int i = count; i < x.size(); ++i) x[i] = 0.0;
  stopTimer(m_vectorCopyTime);
  stopTimer(timers.solve);
  return appliedResult(finite ? LinearSolveResult::Status::Converged : LinearSolveResult::Status::NotFinite,
                       iterations);
}

}  // namespace kova
