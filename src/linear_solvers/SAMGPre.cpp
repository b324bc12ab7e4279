/*
 * Wraps a multigrid library as two preconditioners that share helpers for the library call, the
 * right-hand side and the set-up switch. A set-up only copies the matrix and picks the switch
 * value; the hierarchy itself is built inside the next solve, which then moves the switch to 11
 * for the solves that follow. The row-start array serves as the handle by which a hierarchy is
 * released, so its address matters whenever the arrays grow. Full set-ups add to running sums
 * whose means are printed at destruction.
 */
#include "linear_solvers/SAMGPre.hpp"

#include <algorithm>
#include <iomanip>
#include <iostream>

#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "linear_solvers/MatrixBlock.hpp"
#include "platform/Multigrid.hpp"

namespace kova {

namespace {

MultigridTimers& samgTimers() {
  static MultigridTimers timers;
  return timers;
}

struct SamgArguments {
  int nsys;
  const int* iu;
  int ndiu;
  const int* ip;
  int ndip;
  const int* iscale;
  int nsolve;
  double eps;
  double gCmplx;
  double pCmplx;
  double wAvrge;
};

// One library call; prints the error and adds the complexities of a full
// set-up to sums (and count).
// The library's error code (0 success).
int runLibrary(const MultigridArrays& arrays, const std::vector<double>& f, MV_Vector_double& out, int iswtch,
                const SamgArguments& s, double* sums, int& count) {
  const int n = arrays.n;
  double resIn = 0.0;
  double resOut = 0.0;
  int cycles = 0;
  int ierr = 0;
  platform::SAMG(n, arrays.nnz, s.nsys, arrays.rowStarts.data(), arrays.columns.data(), arrays.values.data(),
                 f.data(), out.data(), s.iu, s.ndiu, s.ip, s.ndip, 22, s.iscale, resIn, resOut, cycles, ierr,
                 s.nsolve, 1, s.eps, 1001, iswtch, 3.0, s.gCmplx, s.pCmplx, s.wAvrge, -1.0, -1, -1);
  if (ierr != 0) {
    Logger& log = Logger::instance();
    log.channel(log.fileMessageLevel(), log.consoleMessageLevel()) << "[ERROR in SAMG, " << ierr << "] ";
  }
  // A call with 31 or 11 adds nothing here; the three entries kept are the ones printMeans labels
  // a_cmplx, g_cmplx and w_avrge.
  if (iswtch == 41) {
    int written = 0;
    double c[8] = {};
    platform::SAMG_GET_COMPLEXITIES(written, c);
    sums[0] += c[0];
    sums[1] += c[5];
    sums[2] += c[7];
    ++count;
  }
  return ierr;
}

// f = in with the recorded rows negated (rows past the end of in count as 0).
void loadRhs(const MultigridArrays& arrays, const MV_Vector_double& in, std::vector<double>& f) {
  // f only grows, so it can be longer than n after a smaller matrix; the code below fills exactly
  // the first n entries. With n = 4 and two given values a and b they become a, b, 0, 0.
  if (static_cast<int>(f.size()) < arrays.n) f.resize(static_cast<std::size_t>(arrays.n));
  const int given = std::min(in.size(), arrays.n);
  std::copy_n(in.data(), given, f.begin());
  std::fill(f.begin() + given, f.begin() + arrays.n, 0.0);
  // The set-up negated the same matrix rows, so the solution is unchanged: -2 x = 4 becomes 2 x =
  // -4, and x = -2 either way.
  for (int r : arrays.negatedRows) f[static_cast<std::size_t>(r)] = -f[static_cast<std::size_t>(r)];
}

// 41, or 31 when the counts are unchanged and the step is past its first
// Newton iteration; stores the new counts.
int setupSwitch(int rows, int nonZeros, int& storedRows, int& storedNonZeros, const Statistics& statistics) {
  // For GeoSAMGPre the compared counts are those left after small entries are dropped, so a value
  // falling to 1e-16 can force 41 even when the source matrix keeps its pattern.
  const bool changed = rows != storedRows || nonZeros != storedNonZeros;
  storedRows = rows;
  storedNonZeros = nonZeros;
  return !changed && statistics.newtonIteration > 1 ? 31 : 41;
}

// out must hold n entries for the library to write into.
bool prepareOutput(MV_Vector_double& out, int n) {
  if (!out.isReference() && out.size() != n) out.newsize(n);
  return out.size() >= n;
}

void printMeans(const double* sums, int count) {
  const double m = count > 0 ? 1.0 / count : 0.0;
  const auto precision = std::cout.precision(4);
  std::cout << "Average a_cmplx = " << sums[0] * m << ", g_cmplx = " << sums[1] * m << ", w_avrge = " << sums[2] * m
            << "\n";
  std::cout.precision(precision);
}

}  // namespace

void applySamgSettings() {
  platform::SAMG_SET_MODE_MESS(-3);
  platform::SAMG_SET_ECG(21.25);
  platform::SAMG_SET_EWT(0.2);
  platform::SAMG_SET_ETR(12.2);
  platform::SAMG_SET_LEVELX(25);
  platform::SAMG_SET_NPTMN(100);
  platform::SAMG_SET_NRD(131);
  platform::SAMG_SET_NRU(131);
  platform::SAMG_SET_NRC(7);
  platform::SAMG_SET_NCG(4);
  platform::SAMG_SET_NWT(2);
  platform::SAMG_SET_NTR(1);
  platform::SAMG_SET_NP_OPT(0);
  platform::SAMG_SET_NCGRAD_DEFAULT(0);
}

SAMGPre::SAMGPre(int n, int nnz, Statistics& statistics) : m_statistics(statistics), m_rows(n), m_nonZeros(nnz) {
  MultigridTimers& timers = samgTimers();
  statistics.registerTimer(timers.setup, "  SAMG prec. setup");
  statistics.registerTimer(timers.firstSolve, "  SAMG first solve");
  statistics.registerTimer(timers.otherSolve, "  SAMG other solve");
  m_arrays.reserve(n, nnz);
  m_f.resize(static_cast<std::size_t>(std::max(n, 0)));
  applySamgSettings();
}

SAMGPre::~SAMGPre() {
  platform::SAMG_RELEASE(m_arrays.rowStarts.data());
  printMeans(m_complexitySums, m_complexityCount);
}

int SAMGPre::setup(MatrixBlock& A) {
  CompressedRowMatrix M;
  A.toCompressedRows(M, true);
  return setupFromCSR(M);
}

int SAMGPre::setupFromCSR(const CompressedRowMatrix& M) {
  TimerTicks& timer = samgTimers().setup;
  startTimer(timer);
  // The address is read ahead of reserve because growing can move the array, and the release needs
  // the one the hierarchy was built with. The entry count comes from the row starts: {1, 3, 6}
  // with index base 1 gives 6 - 1 = 5.
  const int* before = m_arrays.rowStarts.data();
  if (m_arrays.reserve(M.rows, M.rowStarts[M.rows] - M.indexBase)) platform::SAMG_RELEASE(before);
  m_arrays.copy(M);
  m_arrays.negateRows(false);
  m_iswtch = setupSwitch(m_arrays.n, m_arrays.nnz, m_rows, m_nonZeros, m_statistics);
  stopTimer(timer);
  return 0;
}

LinearSolveResult SAMGPre::solve(const MV_Vector_double& in, MV_Vector_double& out) {
  // Chosen before the switch changes below, so the first-solve timer takes in the hierarchy work
  // that follows a set-up.
  TimerTicks& timer = m_iswtch == 11 ? samgTimers().otherSolve : samgTimers().firstSolve;
  startTimer(timer);
  int error = 0;
  if (m_iswtch != 0 && prepareOutput(out, m_arrays.n)) {
    loadRhs(m_arrays, in, m_f);
    static const int kUnused = 0;
    const SamgArguments s{1, &kUnused, 1, &kUnused, 1, &kUnused, 2, 0.1, 1.7, 0.0, 2.4};
    error = runLibrary(m_arrays, m_f, out, m_iswtch, s, m_complexitySums, m_complexityCount);
    m_iswtch = 11;
  }
  stopTimer(timer);
  return multigridResult(error);
}

GeoSAMGPre::GeoSAMGPre(Statistics& statistics) : m_statistics(statistics) { applySamgSettings(); }

GeoSAMGPre::~GeoSAMGPre() {
  platform::SAMG_RELEASE(m_arrays.rowStarts.data());
  printMeans(m_complexitySums, m_complexityCount);
}

int GeoSAMGPre::setup(MatrixBlock& A) {
  CompressedRowMatrix M;
  A.toCompressedRows(M, true);
  return setupFromCSR(M);
}

int GeoSAMGPre::setupFromCSR(const CompressedRowMatrix& M) {
  const int* before = m_arrays.rowStarts.data();
  // Reserves one extra entry per row: 3 rows with 7 entries ask for 10.
  if (m_arrays.reserve(M.rows, M.rowStarts[M.rows] - M.indexBase + M.rows)) platform::SAMG_RELEASE(before);
  m_arrays.copyDiagonalFirst(M, 1e-16);
  m_arrays.negateRows(false);
  // m_rows starts at -1, which no matrix matches, so the first set-up yields 41.
  m_iswtch = setupSwitch(m_arrays.n, m_arrays.nnz, m_rows, m_nonZeros, m_statistics);
  const int n = m_arrays.n;
  m_iu.assign(static_cast<std::size_t>(n), 0);
  m_ip.assign(static_cast<std::size_t>(n), 0);
  // For n = 6, m_iu becomes 1 2 3 1 2 3 and m_ip 1 1 1 2 2 2; both are one-based.
  for (int i = 0; i < n / 3; ++i)
    for (int j = 0; j < 3; ++j) {
      m_iu[static_cast<std::size_t>(3 * i + j)] = j + 1;
      m_ip[static_cast<std::size_t>(3 * i + j)] = i + 1;
    }
  return 0;
}

LinearSolveResult GeoSAMGPre::solve(const MV_Vector_double& in, MV_Vector_double& out) {
  // Before the first set-up the left test already decides, so out is not even resized.
  if (m_iswtch == 0 || !prepareOutput(out, m_arrays.n)) return appliedResult();
  loadRhs(m_arrays, in, m_f);
  const int n = m_arrays.n;
  static const int kScale[3] = {0, 0, 0};
  const SamgArguments s{3, m_iu.data(), n, m_ip.data(), n, kScale, 304, 0.001, 2.0, 2.0, 3.0};
  const int error = runLibrary(m_arrays, m_f, out, m_iswtch, s, m_complexitySums, m_complexityCount);
  m_iswtch = 11;
  return multigridResult(error);
}

}  // namespace kova
