#include "linear_solvers/AMGPre.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "common/Statistics.hpp"
#include "linear_solvers/MatrixBlock.hpp"
#include "platform/Multigrid.hpp"

namespace kova {

namespace {

MultigridTimers& amgTimers() {
  static MultigridTimers timers;
  return timers;
}

constexpr double kCorrectionLimit = 1e16;

// The multigrid entries' code of a solve that stopped short of its tolerance,
constexpr int kNotConverged = 8;
// ... and of a non-finite right-hand side or result.
constexpr int kNotFinite = 6;

// The fixed arguments of both stages.
constexpr int kIout = 13;
constexpr int kIprint = 16666;
constexpr int kIfirst = 11;
constexpr int kNsolco = 1;
constexpr double kEcg2 = 0.25;
constexpr double kEwt2 = 0.35;
constexpr int kNwt = 2;

struct StageArguments {
  int matrix;
  int levelx;
  int ncyc;
  double eps;
  int madapt;
  int nrd;
  int nru;
  double ecg1;
  int ntr;
};

// One library call on the arrays; U holds the result (zero after an error,
// which is printed). Returns IERR.
int runLibrary(const MultigridArrays& arrays, std::vector<double>& u, std::vector<double>& f, std::vector<int>& ig,
               int iswtch, const StageArguments& s) {
  const int n = arrays.n;
  const int nda = std::max(arrays.nnz, 1);
  const int ndia = n + 1;
  const int ndu = n;
  const int ndig = static_cast<int>(ig.size());
  int ierr = 0;
  platform::AMG1R5_1990(arrays.values.data(), arrays.rowStarts.data(), arrays.columns.data(), u.data(), f.data(),
                        ig.data(), nda, ndia, nda, ndu, ndu, ndig, n, s.matrix, iswtch, kIout, kIprint, s.levelx,
                        kIfirst, s.ncyc, s.eps, s.madapt, s.nrd, kNsolco, s.nru, s.ecg1, kEcg2, kEwt2, kNwt, s.ntr,
                        ierr);
  if (ierr != 0) {
    std::cout << "[ERROR in AMG, " << ierr << "] ";
    std::fill_n(u.begin(), n, 0.0);
  }
  return ierr;
}

// f = in with the recorded rows negated and f[0] doubled (rows past the end
// of a shorter in count as 0).
void loadRhs(const MultigridArrays& arrays, const MV_Vector_double& in, std::vector<double>& f) {
  const int given = std::min(in.size(), arrays.n);
  std::copy_n(in.data(), given, f.begin());
  std::fill(f.begin() + given, f.begin() + arrays.n, 0.0);
  for (int r : arrays.negatedRows) f[static_cast<std::size_t>(r)] = -f[static_cast<std::size_t>(r)];
  if (arrays.n > 0) f[0] *= 2.0;
}

void sizeOutput(MV_Vector_double& out, int n) {
  if (!out.isReference() && out.size() != n) out.newsize(n);
}

// out = the first entries of u (as many as both have).
void storeResult(const std::vector<double>& u, int n, MV_Vector_double& out) {
  const int count = std::min(n, out.size());
  for (int i = 0; i < count; ++i) out[i] = u[static_cast<std::size_t>(i)];
}

void doubleRowZero(MultigridArrays& arrays) {
  if (arrays.n == 0) return;
  for (int k = arrays.rowStarts[0] - 1; k < arrays.rowStarts[1] - 1; ++k)
    arrays.values[static_cast<std::size_t>(k)] *= 2.0;
}

}  // namespace

bool MultigridArrays::reserve(int rows, int nonZeros) {
  const std::size_t needRows = static_cast<std::size_t>(rows) + 1;
  const std::size_t needEntries = static_cast<std::size_t>(std::max(nonZeros, 1));
  const bool moved = needRows > rowStarts.size() || needEntries > values.size();
  if (needRows > rowStarts.size()) rowStarts.resize(needRows);
  if (needEntries > values.size()) {
    values.resize(needEntries);
    columns.resize(needEntries);
  }
  return moved;
}

void MultigridArrays::copy(const CompressedRowMatrix& M) {
  n = M.rows;
  const int base = M.indexBase;
  nnz = M.rowStarts[n] - base;
  reserve(n, nnz);
  const int shift = 1 - base;
  for (int i = 0; i <= n; ++i) rowStarts[static_cast<std::size_t>(i)] = M.rowStarts[i] + shift;
  for (int k = 0; k < nnz; ++k) {
    columns[static_cast<std::size_t>(k)] = M.columns[k] + shift;
    values[static_cast<std::size_t>(k)] = M.values[k];
  }
}

void MultigridArrays::negateRows(bool zeroToo) {
  negatedRows.clear();
  for (int i = 0; i < n; ++i) {
    const int first = rowStarts[static_cast<std::size_t>(i)] - 1;
    const int end = rowStarts[static_cast<std::size_t>(i) + 1] - 1;
    if (first >= end) continue;
    const double d = values[static_cast<std::size_t>(first)];
    if (d < 0.0 || (zeroToo && d == 0.0)) {
      negatedRows.push_back(i);
      for (int k = first; k < end; ++k) values[static_cast<std::size_t>(k)] = -values[static_cast<std::size_t>(k)];
    }
  }
}

void MultigridArrays::copyDiagonalFirst(const CompressedRowMatrix& M, double dropBelow) {
  n = M.rows;
  const int base = M.indexBase;
  const int stored = M.rowStarts[n] - base;
  reserve(n, stored + n);  // room for a diagonal that was not stored
  int k = 0;
  for (int i = 0; i < n; ++i) {
    rowStarts[static_cast<std::size_t>(i)] = k + 1;
    const std::size_t diagonalSlot = static_cast<std::size_t>(k);
    columns[diagonalSlot] = i + 1;
    values[diagonalSlot] = 0.0;
    ++k;
    for (int p = M.rowStarts[i] - base; p < M.rowStarts[i + 1] - base; ++p) {
      const int c = M.columns[p] - base;
      const double v = M.values[p];
      if (c == i) {
        values[diagonalSlot] = v;
      } else if (std::abs(v) > dropBelow) {
        columns[static_cast<std::size_t>(k)] = c + 1;
        values[static_cast<std::size_t>(k)] = v;
        ++k;
      }
    }
  }
  rowStarts[static_cast<std::size_t>(n)] = k + 1;
  nnz = k;
}

LinearSolveResult multigridResult(int error) {
  using Status = LinearSolveResult::Status;
  switch (error) {
    case 0: return appliedResult();
    case 5: return appliedResult(Status::Breakdown);
    case 6: return appliedResult(Status::NotFinite);
    case kNotConverged: return appliedResult(Status::MaxIterations);
    default: return appliedResult(Status::SetupFailed);
  }
}

int multigridMatrixCode(int n, const int* rowStarts, const int* columns, const double* values) {
  const int nnz = rowStarts[n] - 1;
  std::vector<char> paired(static_cast<std::size_t>(nnz), 0);
  double difference = 0.0;
  double total = 0.0;
  bool zeroRowSums = true;
  for (int i = 0; i < n; ++i) {
    const int first = rowStarts[i] - 1;
    const int end = rowStarts[i + 1] - 1;
    if (first >= end) continue;
    const double diagonal = values[first];
    total += diagonal * diagonal;
    double rowSum = diagonal;
    for (int k = first + 1; k < end; ++k) {
      const int j = columns[k] - 1;
      const double a = values[k];
      rowSum += a;
      if (j == i || paired[static_cast<std::size_t>(k)]) {
        if (j == i) total += a * a;
        continue;
      }
      int partner = -1;
      if (j > i)
        for (int p = rowStarts[j]; p < rowStarts[j + 1] - 1; ++p)
          if (columns[p] - 1 == i) {
            partner = p;
            break;
          }
      if (partner >= 0) {
        const double b = values[partner];
        paired[static_cast<std::size_t>(partner)] = 1;
        difference += (a - b) * (a - b);
        total += (a + b) * (a + b);
      } else {
        difference += a * a;
        total += a * a;
      }
    }
    if (std::abs(rowSum) > 1e-12 * diagonal) zeroRowSums = false;
  }
  const bool symmetric = total > 0.0 ? std::sqrt(difference) / std::sqrt(total) < 1e-12 : true;
  return (symmetric ? 10 : 20) + 1 + (zeroRowSums ? 0 : 1);
}

AMGPre::AMGPre(int n, int nnz, Statistics& statistics, bool keepHierarchy)
    : m_statistics(statistics), m_keepHierarchy(keepHierarchy), m_stepsWastedSeen(statistics.stepsWasted) {
  setIntOption(MULTIGRID_OPTION, 1);
  setToleranceOption(0.0);
  setIntOption(MAX_ITERATIONS, 1);
  setBoolOption(false);
  MultigridTimers& timers = amgTimers();
  statistics.registerTimer(timers.setup, "  AMG prec. setup");
  statistics.registerTimer(timers.firstSolve, "  AMG first solve");
  statistics.registerTimer(timers.otherSolve, "  AMG other solve");
  m_arrays.reserve(n, nnz);
  m_u.resize(static_cast<std::size_t>(std::max(n, 0)));
  m_f.resize(static_cast<std::size_t>(std::max(n, 0)));
  m_ig.resize(1);
  platform::AMG1R5_AGGRESSIVE(m_ig.data(), kAggressiveLevels);
  platform::AMG1R5_RELAXATION(m_ig.data(), kRelaxation);
  platform::AMG1R5_OWN_CYCLE(m_ig.data(), kOwnCycle);
}

AMGPre::~AMGPre() { platform::AMG1R5_RELEASE(m_ig.data()); }

int AMGPre::setup(MatrixBlock& A) {
  CompressedRowMatrix M;
  A.toCompressedRows(M, true);
  return setupFromCSR(M);
}

int AMGPre::setupFromCSR(const CompressedRowMatrix& M) {
  TimerTicks& timer = amgTimers().setup;
  startTimer(timer);
  m_arrays.copy(M);
  const int n = m_arrays.n;
  if (static_cast<int>(m_u.size()) < n) {
    m_u.resize(static_cast<std::size_t>(n));
    m_f.resize(static_cast<std::size_t>(n));
  }
  m_iswtch = 4;
  m_arrays.negateRows(true);
  doubleRowZero(m_arrays);
  const auto flag = options().find(MULTIGRID_FLAG);
  if (flag != options().end() && flag->second.boolValue)
    m_matrix = multigridMatrixCode(n, m_arrays.rowStarts.data(), m_arrays.columns.data(), m_arrays.values.data());
  m_applications = 0;
  m_onRefreshed = false;
  // A retried time step (a step was cut since the last set-up) builds anew;
  // otherwise the hierarchy carries over into the next step.
  if (m_statistics.stepsWasted != m_stepsWastedSeen) m_rebuildDue = true;
  m_stepsWastedSeen = m_statistics.stepsWasted;
  if (m_keepHierarchy && m_hierarchyKept && !m_rebuildDue) {
    int ierr = 0;
    platform::AMG1R5_REFRESH(m_arrays.values.data(), m_arrays.rowStarts.data(), m_arrays.columns.data(), n,
                             m_ig.data(), ierr);
    if (ierr == 0) {
      m_iswtch = 3;
      m_onRefreshed = true;
      ++m_refreshes;
    } else {
      m_hierarchyKept = ierr != 5;  // a failed back-end freed it
    }
  }
  stopTimer(timer);
  return 0;
}

int AMGPre::degradedLimit() const {
  return std::max(kMinDegradedIterations, static_cast<int>(kDegradationFactor * m_yardstick));
}

void AMGPre::outerSolveDone(const LinearSolveResult& result) {
  const int before = m_applicationsBeforeBuild;
  m_applications = 0;
  m_applicationsBeforeBuild = 0;
  if (!m_keepHierarchy) return;
  if (!result.ok()) {
    m_rebuildDue = true;
    m_awaitingYardstick = false;
    return;
  }
  m_rebuildDue = false;
  // A hierarchy built during the solve served only its last iterations, after
  // a Krylov space built with the old one: the next outer solve, on it
  // refreshed, sets the yardstick.
  if (m_awaitingYardstick && before == 0) {
    m_yardstick = result.iterations;
    m_awaitingYardstick = false;
  }
}

LinearSolveResult AMGPre::solve(const MV_Vector_double& in, MV_Vector_double& out) {
  const int n = m_arrays.n;
  sizeOutput(out, n);
  if (m_iswtch == 0) {
    for (int i = 0; i < out.size(); ++i) out[i] = 0.0;
    return appliedResult();
  }
  const double eps = getToleranceOption();
  StageArguments s{m_matrix, 0, 0, eps, 0, 0, 0, 0.0, 0};
  s.ncyc = 10000 * getIntOption(MULTIGRID_OPTION) + 100 * (1 + (eps > 0.0 ? 1 : 0)) + getIntOption(MAX_ITERATIONS);
  ++m_applications;
  if (m_onRefreshed && m_applications > degradedLimit()) {
    // The outer solve is slower than the yardstick allows on the refreshed
    // hierarchy: a new one for this matrix from this application on (the
    // outer GMRES is flexible, its preconditioner may change).
    m_iswtch = 4;
    m_onRefreshed = false;
    m_applicationsBeforeBuild = m_applications - 1;
    ++m_lateBuilds;
  }
  TimerTicks& timer = m_iswtch == 4 ? amgTimers().firstSolve : amgTimers().otherSolve;
  startTimer(timer);
  loadRhs(m_arrays, in, m_f);
  const int ierr = runLibrary(m_arrays, m_u, m_f, m_ig, m_iswtch, s);
  if (m_iswtch == 4 && ierr == 0) {
    ++m_builds;
    m_hierarchyKept = true;
    m_rebuildDue = true;  // until the outer solve sets the yardstick
    m_awaitingYardstick = true;
  }
  if (ierr != 0) m_hierarchyKept = false;
  m_iswtch = ierr != 0 ? 0 : 3;
  if (ierr == 0)
    for (int i = 0; i < n; ++i)
      m_u[static_cast<std::size_t>(i)] = std::clamp(m_u[static_cast<std::size_t>(i)], -kCorrectionLimit,
                                                    kCorrectionLimit);
  storeResult(m_u, n, out);
  stopTimer(timer);
  return multigridResult(ierr);
}

GeoAMGPre::GeoAMGPre() {
  setIntOption(MULTIGRID_OPTION, 1);
  setToleranceOption(1e-12);
  setIntOption(MAX_ITERATIONS, 500);
  m_ig.resize(1);
}

GeoAMGPre::~GeoAMGPre() { platform::AMG1R5_RELEASE(m_ig.data()); }

int GeoAMGPre::setup(MatrixBlock& A) {
  CompressedRowMatrix M;
  A.toCompressedRows(M, true);
  return setupFromCSR(M);
}

int GeoAMGPre::setupFromCSR(const CompressedRowMatrix& M) {
  m_arrays.copyDiagonalFirst(M, 1e-16);
  const int n = m_arrays.n;
  if (static_cast<int>(m_u.size()) < n) {
    m_u.resize(static_cast<std::size_t>(n));
    m_f.resize(static_cast<std::size_t>(n));
  }
  m_arrays.negateRows(false);
  doubleRowZero(m_arrays);
  m_iswtch = 4;
  return 0;
}

LinearSolveResult GeoAMGPre::solve(const MV_Vector_double& in, MV_Vector_double& out) {
  const int n = m_arrays.n;
  sizeOutput(out, n);
  if (m_iswtch == 0) {
    for (int i = 0; i < out.size(); ++i) out[i] = 0.0;
    return appliedResult();
  }
  // Row 0 is doubled and so is f[0]: the same equation, but the matrix is no
  // longer symmetric (nor is it once rows of mixed signs are negated, or with
  // the columns of fixed displacements kept), so the Krylov method is GMRES,
  // not conjugate gradients.
  // Three displacement components per node, node after node.
  const int functions = n % 3 == 0 ? 3 : 1;
  const int maxIterations = getIntOption(MAX_ITERATIONS);
  const double tolerance = getToleranceOption();
  loadRhs(m_arrays, in, m_f);
  int iterations = 0;
  double relative = 0.0;
  int ierr = 0;
  platform::AMG1R5_KRYLOV(m_arrays.values.data(), m_arrays.rowStarts.data(), m_arrays.columns.data(), m_u.data(),
                          m_f.data(), m_ig.data(), n, functions, m_iswtch, maxIterations, tolerance,
                          iterations, relative, ierr);
  if (ierr != 0 && ierr != kNotConverged) {
    std::cout << "[ERROR in AMG, " << ierr << "] ";
    std::fill_n(m_u.begin(), n, 0.0);
  }
  // The hierarchy stays usable after a solve that ran out of iterations or
  // met a non-finite right-hand side; after any other error the next solve
  // builds anew (and fails again rather than pass zeros as converged).
  const bool hierarchyKept = ierr == 0 || ierr == kNotConverged || ierr == kNotFinite;
  m_iswtch = hierarchyKept ? 3 : 4;
  storeResult(m_u, n, out);
  LinearSolveResult result = multigridResult(ierr);
  result.iterations = iterations;
  result.residualNorm = relative;
  return result;
}

}  // namespace kova
