/*
 * Wraps the Fortran LAPACK and BLAS routines for dense column-major matrices and picks how many
 * singular values to keep. Scalars go to Fortran by address, and the LAPACK calls leave a status
 * in info that is turned into a fatal message. computeSvd, matrixMultiply and invertMatrix take
 * their inputs by value, so the routines can overwrite them without touching the caller's data.
 */
#include "optimization/DenseLinearAlgebra.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "common/Fatal.hpp"

extern "C" {
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc);
}

namespace kova {

// A must be a private copy because dgesvd destroys its input. With m or n at 0 both results are
// empty and LAPACK is not called. A 5 x 3 matrix gives 3 values in S and 15 entries in U.
void computeSvd(std::int32_t m, std::int32_t n, std::vector<double> A, std::vector<double>& S,
                std::vector<double>& U) {
  const int k = std::min(m, n);
  S.assign(static_cast<std::size_t>(std::max(k, 0)), 0.0);
  U.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(std::max(k, 0)), 0.0);
  if (k <= 0) return;
  const int lda = std::max(m, 1);
  const int ldvt = std::max(n, 1);
  double vt = 0.0;
  double query = 0.0;
  // A work size of -1 only asks dgesvd for the best workspace length, returned in query. The real
  // run follows if that succeeded, and the checks below serve both calls.
  int lwork = -1;
  int info = 0;
  dgesvd_("S", "N", &m, &n, A.data(), &lda, S.data(), U.data(), &lda, &vt, &ldvt, &query, &lwork, &info);
  if (info == 0) {
    lwork = std::max(1, static_cast<int>(query));
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dgesvd_("S", "N", &m, &n, A.data(), &lda, S.data(), U.data(), &lda, &vt, &ldvt, work.data(), &lwork, &info);
  }
  std::ostringstream msg;
  if (info < 0) {
    msg << "\nCLAPACK (SVD) error: the " << -info << "-th argument had an illegal value!\n\n";
    fatal(msg.str(), 1);
  }
  if (info > 0) {
    msg << "\nCLAPACK (SVD) error: DBDSQR has not converged.\n"
        << info << " superdiagonal(s) of an intermediate bidiagonal form B did not converge to zero!\n\n";
    fatal(msg.str(), 1);
  }
}

void gemm(bool transA, bool transB, std::int32_t M, std::int32_t N, std::int32_t K, double alpha, const double* A,
          std::int32_t lda, const double* B, std::int32_t ldb, double beta, double* C, std::int32_t ldc) {
  // An empty C returns at once. K = 0 still goes through: dgemm then just scales C by beta, and
  // leading dimensions are raised to 1 because BLAS rejects 0.
  if (M <= 0 || N <= 0) return;
  const int la = std::max(lda, 1);
  const int lb = std::max(ldb, 1);
  const int lc = std::max(ldc, 1);
  dgemm_(transA ? "T" : "N", transB ? "T" : "N", &M, &N, &K, &alpha, A, &la, B, &lb, &beta, C, &lc);
}

// The copies of A and B let C be the same vector as one of them, which dgemm itself does not
// permit.
void matrixMultiply(double alpha, double beta, std::int32_t M, std::int32_t N, std::int32_t K, std::vector<double> A,
                    std::vector<double> B, std::vector<double>& C) {
  gemm(false, false, M, N, K, alpha, A.data(), M, B.data(), K, beta, C.data(), M);
}

// Factors the matrix in out, then replaces the factors by the inverse in the same buffer. One
// vector may be passed as both A and out.
void invertMatrix(std::int32_t n, std::vector<double> A, std::vector<double>& out) {
  out = std::move(A);
  out.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
  if (n <= 0) return;
  std::vector<int> pivots(static_cast<std::size_t>(n) + 1);
  int info = 0;
  dgetrf_(&n, &n, out.data(), &n, pivots.data(), &info);
  std::ostringstream msg;
  if (info < 0) {
    msg << "\nCLAPACK (LUFactorization) error: the " << -info << "-th argument had an illegal value!\n\n";
    fatal(msg.str(), 1);
  }
  if (info > 0) {
    msg << "\nCLAPACK (LUFactorization) error: U(" << info << "," << info << ") is exactly zero.\n"
        << "The factorization has been completed, but the factor U is exactly singular,\n"
        << "and division by zero will occur if it is used to solve a system of equations!\n\n";
    fatal(msg.str(), 1);
  }
  int lwork = n * n;
  std::vector<double> work(static_cast<std::size_t>(lwork));
  dgetri_(&n, out.data(), &n, pivots.data(), work.data(), &lwork, &info);
  if (info < 0) {
    msg << "\nCLAPACK (InverseMatrix) error: the " << -info << "-th argument had an illegal value!\n\n";
    fatal(msg.str(), 1);
  }
  if (info > 0) {
    msg << "\nCLAPACK (InverseMatrix) error: U(" << info << "," << info << ") is exactly zero.\n"
        << "The matrix is singular and its inverse could not be computed!\n\n";
    fatal(msg.str(), 1);
  }
}

// The values must be in descending order, as computeSvd returns them. For 2, 1, 1 and a fraction
// of 0.8 the total is 6: 4/6 falls short, 5/6 reaches it, so 2 are kept and fraction becomes about
// 0.833.
std::int32_t keepComponents(const std::vector<double>& singularValues, std::int32_t limit, double& fraction,
                            const char* fractionError, const char* fractionErrorTail) {
  // A NaN fraction fails the range test too.
  if (!(fraction > 0.0 && fraction <= 1.0)) {
    std::ostringstream msg;
    msg << fractionError << fraction << fractionErrorTail;
    fatal(msg.str(), 1);
  }
  double total = 0.0;
  for (double s : singularValues)
    if (s > 0.0) total += s * s;
  const std::int32_t count = std::min(limit, static_cast<std::int32_t>(singularValues.size()));
  double cumulative = 0.0;
  // If limit cuts in before the share is reached, count stands and fraction reports the smaller
  // share. With a total of 0 the quotient is NaN, the test below fails, and the result is count
  // with a fraction of 0.
  std::int32_t kept = count;
  for (std::int32_t j = 0; j < count; ++j) {
    const double s = singularValues[static_cast<std::size_t>(j)];
    cumulative += s * s;
    if (cumulative / total >= fraction) {
      kept = j + 1;
      break;
    }
  }
  fraction = total > 0.0 ? cumulative / total : 0.0;
  return kept;
}

}  // namespace kova
