#include "platform/Pardiso.hpp"

#include <umfpack.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// What one PARDISO handle holds: the analysed pattern (zero-based) and the
// UMFPACK objects. The compressed rows are read by UMFPACK as compressed
// columns, so the factorized matrix is the transpose M = Aᵀ of the caller's
// matrix; a plain solve is therefore Mᵀ x = b.
struct Handle {
  int n = 0;
  std::vector<int> rowStarts;  // zero-based copy of ia
  std::vector<int> columns;    // zero-based copy of ja
  void* symbolic = nullptr;
  void* numeric = nullptr;
  double control[UMFPACK_CONTROL];
  double info[UMFPACK_INFO];
  double symbolicPeakKB = 0.0;
  double symbolicKB = 0.0;
  double numericKB = 0.0;

  Handle() { umfpack_di_defaults(control); }
  ~Handle() {
    freeNumeric();
    if (symbolic != nullptr) umfpack_di_free_symbolic(&symbolic);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  void freeNumeric() {
    if (numeric != nullptr) umfpack_di_free_numeric(&numeric);
  }
  bool samePattern(int size, const int* ia, const int* ja) const {
    if (symbolic == nullptr || size != n) return false;
    for (int i = 0; i <= n; ++i)
      if (rowStarts[static_cast<std::size_t>(i)] != ia[i] - 1) return false;
    const int nnz = ia[n] - 1;
    for (int k = 0; k < nnz; ++k)
      if (columns[static_cast<std::size_t>(k)] != ja[k] - 1) return false;
    return true;
  }
  double kilobytes(int entry) const { return info[entry] * info[UMFPACK_SIZE_OF_UNIT] / 1024.0; }
};

int& iparmAt(int* iparm, int n) { return iparm[n - 1]; }
double& dparmAt(double* dparm, int n) { return dparm[n - 1]; }

// UMFPACK status to the PARDISO error code.
int errorCode(int status) {
  switch (status) {
    case UMFPACK_OK:
      return 0;
    case UMFPACK_WARNING_singular_matrix:
    case UMFPACK_WARNING_determinant_underflow:
    case UMFPACK_WARNING_determinant_overflow:
      return status == UMFPACK_WARNING_singular_matrix ? -4 : 0;
    case UMFPACK_ERROR_out_of_memory:
      return -2;
    case UMFPACK_ERROR_ordering_failed:
      return -3;
    case UMFPACK_ERROR_internal_error:
      return -5;
    default:
      return -1;
  }
}

bool supportedType(int mtype) { return mtype == 11 || mtype == 1; }

// One-based compressed rows of order n with ascending, unique columns in 1..n.
bool validMatrix(int n, const double* a, const int* ia, const int* ja) {
  if (n <= 0 || a == nullptr || ia == nullptr || ja == nullptr || ia[0] != 1) return false;
  for (int i = 0; i < n; ++i) {
    if (ia[i + 1] < ia[i]) return false;
    for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
      if (ja[k] < 1 || ja[k] > n) return false;
      if (k > ia[i] - 1 && ja[k] <= ja[k - 1]) return false;
    }
  }
  return true;
}

int analyse(Handle& h, int n, const double* a, const int* ia, const int* ja, int* iparm) {
  if (h.samePattern(n, ia, ja)) return 0;
  h.freeNumeric();
  if (h.symbolic != nullptr) umfpack_di_free_symbolic(&h.symbolic);
  h.n = n;
  const int nnz = ia[n] - 1;
  h.rowStarts.resize(static_cast<std::size_t>(n) + 1);
  h.columns.resize(static_cast<std::size_t>(nnz));
  for (int i = 0; i <= n; ++i) h.rowStarts[static_cast<std::size_t>(i)] = ia[i] - 1;
  for (int k = 0; k < nnz; ++k) h.columns[static_cast<std::size_t>(k)] = ja[k] - 1;
  switch (iparmAt(iparm, 2)) {
    case 0:
      h.control[UMFPACK_ORDERING] = UMFPACK_ORDERING_AMD;
      break;
    case 2:
    case 3:
      h.control[UMFPACK_ORDERING] = UMFPACK_ORDERING_METIS;
      break;
    default:
      h.control[UMFPACK_ORDERING] = UMFPACK_DEFAULT_ORDERING;
  }
  const int status =
      umfpack_di_symbolic(n, n, h.rowStarts.data(), h.columns.data(), a, &h.symbolic, h.control, h.info);
  if (status != UMFPACK_OK) {
    if (h.symbolic != nullptr) umfpack_di_free_symbolic(&h.symbolic);
    return errorCode(status) == 0 ? -1 : errorCode(status);
  }
  h.symbolicPeakKB = h.kilobytes(UMFPACK_SYMBOLIC_PEAK_MEMORY);
  h.symbolicKB = h.kilobytes(UMFPACK_SYMBOLIC_SIZE);
  return 0;
}

int factorize(Handle& h, const double* a, int* iparm, int msglvl) {
  h.freeNumeric();
  const int status = umfpack_di_numeric(h.rowStarts.data(), h.columns.data(), a, h.symbolic, &h.numeric,
                                        h.control, h.info);
  if (msglvl > 0) umfpack_di_report_info(h.control, h.info);
  if (h.numeric == nullptr) return errorCode(status) == 0 ? -1 : errorCode(status);
  h.numericKB = h.kilobytes(UMFPACK_PEAK_MEMORY);
  if (iparmAt(iparm, 18) < 0) iparmAt(iparm, 18) = -static_cast<int>(h.info[UMFPACK_LNZ] + h.info[UMFPACK_UNZ]);
  // A pivot that vanishes next to the largest one (after the row scaling) is
  // a zero pivot, even when rounding left it a few ulps away from zero.
  if (status == UMFPACK_OK && !(h.info[UMFPACK_RCOND] >= DBL_EPSILON)) return -4;
  return errorCode(status);
}

// Relative residual ‖b − A x‖∞ / ‖b‖∞ of one column (A x, or Aᵀ x when transposed).
double relativeResidual(const Handle& h, const double* a, const double* b, const double* x, bool transposed,
                        std::vector<double>& r) {
  const int n = h.n;
  r.assign(b, b + n);
  for (int i = 0; i < n; ++i) {
    for (int k = h.rowStarts[static_cast<std::size_t>(i)]; k < h.rowStarts[static_cast<std::size_t>(i) + 1]; ++k) {
      const int j = h.columns[static_cast<std::size_t>(k)];
      if (transposed)
        r[static_cast<std::size_t>(j)] -= a[k] * x[i];
      else
        r[static_cast<std::size_t>(i)] -= a[k] * x[j];
    }
  }
  double rMax = 0.0, bMax = 0.0;
  for (int i = 0; i < n; ++i) {
    rMax = std::max(rMax, std::fabs(r[static_cast<std::size_t>(i)]));
    bMax = std::max(bMax, std::fabs(b[i]));
  }
  return bMax > 0.0 ? rMax / bMax : rMax;
}

// One substitution of one right-hand side with the factors P (R M) Q = L U of
// M = Aᵀ, R the row scaling (umfpack_di_scale applies it): the forward part
// (part 1) is the first triangular solve of the whole one, the backward part
// (2) the second, so that the backward part of the forward part's result is
// the solution.
//   A x = b  (Mᵀ x = b): forward Q Uᵀ y = b,        backward Lᵀ P w = y, x = R w
//   Aᵀ x = b (M x = b):  forward Pᵀ L y = R b,      backward U Qᵀ x = y
int substitute(Handle& h, int part, bool transposed, const double* b, double* x, std::vector<double>& work) {
  const std::size_t n = static_cast<std::size_t>(h.n);
  int status = UMFPACK_OK;
  if (part == 1 && !transposed) {
    status = umfpack_di_solve(UMFPACK_Q_Ut, nullptr, nullptr, nullptr, x, b, h.numeric, h.control, h.info);
  } else if (part == 1) {
    work.resize(n);
    status = umfpack_di_scale(work.data(), b, h.numeric);
    if (status == UMFPACK_OK)
      status = umfpack_di_solve(UMFPACK_Pt_L, nullptr, nullptr, nullptr, x, work.data(), h.numeric, h.control, h.info);
  } else if (!transposed) {
    work.resize(n);
    status = umfpack_di_solve(UMFPACK_Lt_P, nullptr, nullptr, nullptr, work.data(), b, h.numeric, h.control, h.info);
    if (status >= 0) status = umfpack_di_scale(x, work.data(), h.numeric);
  } else {
    status = umfpack_di_solve(UMFPACK_U_Qt, nullptr, nullptr, nullptr, x, b, h.numeric, h.control, h.info);
  }
  return status;
}

int solve(Handle& h, const double* a, int nrhs, int* iparm, double* b, double* x, double* dparm, int solver) {
  if (h.numeric == nullptr || nrhs < 1 || b == nullptr || x == nullptr) return -1;
  const int part = iparmAt(iparm, 26);
  if (part < 0 || part > 2) return -1;
  const bool transposed = iparmAt(iparm, 12) == 1;
  const int sys = transposed ? UMFPACK_A : UMFPACK_At;
  const int steps = iparmAt(iparm, 8);
  h.control[UMFPACK_IRSTEP] = steps > 0 ? steps : UMFPACK_DEFAULT_IRSTEP;
  const std::size_t n = static_cast<std::size_t>(h.n);
  int code = 0;
  double stepsTaken = 0.0;
  double residual = 0.0;
  std::vector<double> r;
  for (int k = 0; k < nrhs; ++k) {
    const double* bk = b + n * static_cast<std::size_t>(k);
    double* xk = x + n * static_cast<std::size_t>(k);
    const int status = part != 0 ? substitute(h, part, transposed, bk, xk, r)
                                 : umfpack_di_solve(sys, h.rowStarts.data(), h.columns.data(), a, xk, bk,
                                                    h.numeric, h.control, h.info);
    if (status < 0) return errorCode(status);
    if (status == UMFPACK_WARNING_singular_matrix) code = -4;
    for (std::size_t i = 0; i < n; ++i)
      if (!std::isfinite(xk[i])) code = -4;
    if (part != 0) continue;  // a substitution alone neither refines nor has a residual
    stepsTaken = std::max(stepsTaken, h.info[UMFPACK_IR_TAKEN]);
    if (solver == 1) residual = std::max(residual, relativeResidual(h, a, bk, xk, transposed, r));
  }
  iparmAt(iparm, 7) = static_cast<int>(stepsTaken);
  dparmAt(dparm, 35) = stepsTaken;
  if (solver == 1) dparmAt(dparm, 34) = residual;
  return code;
}

}  // namespace

const char* pardisoErrorText(int error) {
  switch (error) {
    case -1: return "input inconsistent\n";
    case -2: return "not enough memory\n";
    case -3: return "reordering problem\n";
    case -4: return "zero pivot, numerical factorization or iterative refinement problem\n";
    case -5: return "unclassified (internal) error\n";
    case -6: return "preordering failed (matrix type 11, 13 only)\n";
    case -7: return "diagonal matrix problem\n";
    case -8: return "32 bit integer overflow problem\n";
    case -100: return "Reached maximum number of Krylov-subspace iteration in iterative solver.\n";
    case -101: return "No sufficient convergence in Krylov-subspace iteration within 25 iterations.\n";
    case -102: return "Error in Krylov-subspace iteration.\n";
    case -103: return "Break-Down in Krylov-subspace iteration.\n";
    default: return "";
  }
}

void PARDISOINIT(void* pt[64], const int& mtype, const int& solver, int* iparm, double* dparm, int& error) {
  for (int i = 0; i < 64; ++i) {
    pt[i] = nullptr;
    iparm[i] = 0;
    dparm[i] = 0.0;
  }
  iparmAt(iparm, 1) = 1;
  iparmAt(iparm, 2) = 2;
  iparmAt(iparm, 3) = 1;
  iparmAt(iparm, 10) = 13;
  iparmAt(iparm, 11) = 1;
  iparmAt(iparm, 32) = solver;
  error = (supportedType(mtype) && (solver == 0 || solver == 1)) ? 0 : -1;
}

void PARDISO(void* pt[64], const int& maxfct, const int& mnum, const int& mtype, const int& phase, const int& n,
             const double* a, const int* ia, const int* ja, int* perm, const int& nrhs, int* iparm, const int& msglvl,
             double* b, double* x, int& error, double* dparm) {
  (void)perm;  // user permutations are not used
  auto* handle = static_cast<Handle*>(pt[0]);
  if (phase == -1) {
    delete handle;
    pt[0] = nullptr;
    error = 0;
    return;
  }
  if (phase == 0) {
    if (handle != nullptr) handle->freeNumeric();
    error = 0;
    return;
  }
  const int first = phase / 10;
  const int last = phase % 10;
  if (first < 1 || last > 3 || first > last || !supportedType(mtype) || maxfct < 1 || mnum < 1 || mnum > maxfct ||
      !validMatrix(n, a, ia, ja)) {
    error = -1;
    return;
  }
  if (handle == nullptr) {
    handle = new Handle;
    pt[0] = handle;
  }
  Handle& h = *handle;
  error = 0;
  if (first == 1 || (last >= 2 && first == 2 && !h.samePattern(n, ia, ja))) {
    error = analyse(h, n, a, ia, ja, iparm);
    if (error != 0) return;
  } else if (!h.samePattern(n, ia, ja)) {
    error = -1;  // a solve with a pattern other than the factorized one
    return;
  }
  iparmAt(iparm, 15) = static_cast<int>(h.symbolicPeakKB);
  iparmAt(iparm, 16) = static_cast<int>(h.symbolicKB);
  iparmAt(iparm, 20) = 0;
  if (first <= 2 && last >= 2) {
    error = factorize(h, a, iparm, msglvl);
    iparmAt(iparm, 17) = static_cast<int>(h.numericKB);
    if (error != 0) return;
  }
  if (last == 3) error = solve(h, a, nrhs, iparm, b, x, dparm, iparmAt(iparm, 32));
}

}  // namespace platform
