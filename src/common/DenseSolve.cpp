#include "common/DenseSolve.hpp"

#include <cmath>
#include <fstream>
#include <utility>

#include "common/Logger.hpp"

namespace kova {

namespace {

// The elimination of invertDenseMatrix for a run-time (int) or compile-time
// (BlockSize) order.
template <class N>
bool invertBody(N order, double* A, int lda, int* pivots) {
  const int n = order;
  auto a = [&](int r, int c) -> double& { return A[r + c * lda]; };
  // A pivot is zero when adding it to 1 changes nothing. The test is absolute
  // on purpose: the blocks mix rows of very different scale (a fugacity ratio
  // of a trace component has derivatives near 1e20 next to rows of order 1),
  // and a test relative to the largest entry would call such a well-posed
  // block singular.
  for (int d = 0; d < n; ++d) {
    int pr = d, pc = d;
    double best = std::fabs(a(d, d));
    for (int c = d; c < n; ++c) {
      for (int r = d; r < n; ++r) {
        if (std::fabs(a(r, c)) > best) {
          best = std::fabs(a(r, c));
          pr = r;
          pc = c;
        }
      }
    }
    pivots[d] = pc;
    pivots[n + d] = pr;
    if (best + 1.0 == 1.0) {  // false for a NaN pivot
      dumpDenseMatrix(n, A, lda, "small_mat.out");
      Logger::instance().channel(3) << "Matrix D can't be inversed ----" << "\n";
      return false;
    }
    if (pc != d)
      for (int r = 0; r < n; ++r) std::swap(a(r, d), a(r, pc));
    if (pr != d)
      for (int c = 0; c < n; ++c) std::swap(a(d, c), a(pr, c));
    const double inv = 1.0 / a(d, d);
    a(d, d) = inv;
    for (int r = 0; r < n; ++r)
      if (r != d) a(r, d) *= inv;
    for (int c = 0; c < n; ++c) {
      if (c == d) continue;
      const double adc = a(d, c);
      for (int r = 0; r < n; ++r)
        if (r != d) a(r, c) -= a(r, d) * adc;
    }
    for (int c = 0; c < n; ++c)
      if (c != d) a(d, c) = -a(d, c) * inv;
  }
  for (int j = n - 1; j >= 0; --j) {
    const int pr = pivots[n + j];
    const int pc = pivots[j];
    if (pr != j)
      for (int r = 0; r < n; ++r) std::swap(a(r, j), a(r, pr));
    if (pc != j)
      for (int c = 0; c < n; ++c) std::swap(a(j, c), a(pc, c));
  }
  return true;
}

}  // namespace

bool invertDenseMatrix(int n, double* A, int lda, int* pivots) {
  bool inverted = false;
  if (withFixedBlockSize(n, [&](auto B) { inverted = invertBody(B, A, lda, pivots); })) return inverted;
  return invertBody(n, A, lda, pivots);
}

void dumpDenseMatrix(int n, const double* A, int lda, const std::string& fileName) {
  std::ofstream out(fileName, std::ios::out | std::ios::trunc);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) out << A[r + c * lda] << "   ";
    out << "\n" << std::flush;
  }
}

namespace {

// The elimination of gaussianElimination for a run-time (int) or
// compile-time (BlockSize) order: the same operations in the same order.
template <class N>
int eliminateBody(N order, double* A, double* b, double* x, bool testLastPivot) {
  const int n = order;
  for (int k = 0; k + 1 < n; ++k) {
    const double pivot = A[k * n + k];
    if (std::fabs(pivot) < 1e-64) return 1;
    for (int r = k + 1; r < n; ++r) {
      const double f = A[r * n + k] / pivot;
      for (int c = k + 1; c < n; ++c) A[r * n + c] -= f * A[k * n + c];
      b[r] -= f * b[k];
    }
  }
  if (testLastPivot && n > 0 && !(std::fabs(A[(n - 1) * n + n - 1]) >= 1e-64)) return 1;
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int c = i + 1; c < n; ++c) s -= A[i * n + c] * x[c];
    x[i] = s / A[i * n + i];
  }
  return 0;
}

}  // namespace

int gaussianElimination(double* A, double* b, double* x, int n, bool testLastPivot) {
  int status = 0;
  if (withFixedBlockSize(n, [&](auto B) { status = eliminateBody(B, A, b, x, testLastPivot); })) return status;
  return eliminateBody(n, A, b, x, testLastPivot);
}

int gaussianEliminationPivoted(double* A, double* b, double* x, int n) {
  for (int k = 0; k < n; ++k) {
    int row = k;
    for (int r = k + 1; r < n; ++r)
      if (std::fabs(A[r * n + k]) > std::fabs(A[row * n + k])) row = r;
    if (!(std::fabs(A[row * n + k]) >= 1e-64)) return 1;
    if (row != k) {
      for (int c = k; c < n; ++c) std::swap(A[k * n + c], A[row * n + c]);
      std::swap(b[k], b[row]);
    }
    const double pivot = A[k * n + k];
    for (int r = k + 1; r < n; ++r) {
      const double f = A[r * n + k] / pivot;
      for (int c = k + 1; c < n; ++c) A[r * n + c] -= f * A[k * n + c];
      b[r] -= f * b[k];
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int c = i + 1; c < n; ++c) s -= A[i * n + c] * x[c];
    x[i] = s / A[i * n + i];
  }
  return 0;
}

}  // namespace kova
