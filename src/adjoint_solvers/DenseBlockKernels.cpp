/*
 * Multiplies, subtracts and inverts small row-major blocks in the caller's memory. Products that
 * overwrite one of their operands build the whole result in W first, because later result entries
 * still need the old values, and then copy it back. The inversion scales the matrix, eliminates
 * with full pivoting, undoes the exchanges and finally the scaling. Its failure exits share one
 * helper that dumps the matrix as it stands, so after a false result the caller's block no longer
 * holds its original values in general.
 */
#include "adjoint_solvers/DenseBlockKernels.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <utility>

#include "common/Logger.hpp"

namespace kova::adjoint {

// Row i of the result is the sum over j of V(i, j) times row j of P, so every row of P must
// survive until the last result row is formed.
void denseLeftMultiplyInPlace(int c, int r, double* P, int ldP, const double* V, int ldV, double* W) {
  for (int i = 0; i < r; ++i) {
    double* w = W + i * c;
    for (int k = 0; k < c; ++k) w[k] = 0.0;
    for (int j = 0; j < r; ++j) {
      const double v = V[i * ldV + j];
      const double* p = P + j * ldP;
      for (int k = 0; k < c; ++k) w[k] += v * p[k];
    }
  }
  // W is packed with rows of length c while P keeps its own stride, so elements between c and ldP
  // are left alone.
  for (int i = 0; i < r; ++i)
    for (int k = 0; k < c; ++k) P[i * ldP + k] = W[i * c + k];
}

// Here the overwritten matrix supplies the factors: row i of the result is the sum over j of Q(i,
// j) times row j of P.
void denseRightMultiplyInPlace(int c, int r, const double* P, int ldP, double* Q, int ldQ, double* W) {
  for (int i = 0; i < r; ++i) {
    double* w = W + i * c;
    for (int k = 0; k < c; ++k) w[k] = 0.0;
    for (int j = 0; j < c; ++j) {
      const double q = Q[i * ldQ + j];
      const double* p = P + j * ldP;
      for (int k = 0; k < c; ++k) w[k] += q * p[k];
    }
  }
  for (int i = 0; i < r; ++i)
    for (int k = 0; k < c; ++k) Q[i * ldQ + k] = W[i * c + k];
}

// C is updated while A and B are still being read, so it must not overlap either of them.
void denseMultiplySubtract(int c, int r, int q, double* C, int ldC, const double* B, int ldB, const double* A,
                           int ldA) {
  if (r == 1) {
    ldA = 0;
    ldC = 0;
  }
  for (int i = 0; i < r; ++i) {
    double* ci = C + i * ldC;
    const double* ai = A + i * ldA;
    for (int j = 0; j < q; ++j) {
      const double a = ai[j];
      const double* b = B + j * ldB;
      for (int k = 0; k < c; ++k) ci[k] -= a * b[k];
    }
  }
}

void denseTransposedMultiplyAdd(int ldB, int c, int q, const double* B, const double* x, double* y) {
  for (int j = 0; j < q; ++j) {
    const double xj = x[j];
    const double* b = B + j * ldB;
    for (int k = 0; k < c; ++k) y[k] += xj * b[k];
  }
}

void denseMultiplyAdd(int ldM, int r, int c, const double* M, const double* x, double* y) {
  for (int i = 0; i < r; ++i) {
    const double* mi = M + i * ldM;
    double sum = 0.0;
    for (int k = 0; k < c; ++k) sum += mi[k] * x[k];
    y[i] += sum;
  }
}

void denseSubtractProductTransposed(int a, int c, int q, double* P, int ldP, const double* Q, int ldQ,
                                    const double* R, int ldR, double* W) {
  for (int j = 0; j < c; ++j) {
    double* w = W + j * a;
    for (int i = 0; i < a; ++i) w[i] = P[j * ldP + i];
    const double* rj = R + j * ldR;
    for (int k = 0; k < q; ++k) {
      const double rk = rj[k];
      const double* qk = Q + k * ldQ;
      for (int i = 0; i < a; ++i) w[i] -= rk * qk[i];
    }
  }
  // Writing back transposes: with a = 2 and c = 3, W[1] (row 0, column 1) goes to P[3], the start
  // of the second row of length 3.
  for (int j = 0; j < c; ++j)
    for (int i = 0; i < a; ++i) P[i * c + j] = W[j * a + i];
}

// Same scheme as denseSubtractProductTransposed, but W starts from zero and the product is added,
// so the old Q enters as a factor only.
void denseProductTransposed(int a, int c, int q, double* Q, int ldQ, const double* R, int ldR, double* W) {
  for (int j = 0; j < c; ++j) {
    double* w = W + j * a;
    for (int i = 0; i < a; ++i) w[i] = 0.0;
    const double* rj = R + j * ldR;
    for (int k = 0; k < q; ++k) {
      const double rk = rj[k];
      const double* qk = Q + k * ldQ;
      for (int i = 0; i < a; ++i) w[i] += rk * qk[i];
    }
  }
  for (int j = 0; j < c; ++j)
    for (int i = 0; i < a; ++i) Q[i * c + j] = W[j * a + i];
}

void dumpDenseMatrix(int r, const double* A, int ld) {
  std::ofstream out("small_mat.out", std::ios::trunc);
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j < r; ++j) out << A[i + j * ld] << "   ";
    out << "\n";
  }
}

namespace {

void swapRows(int r, double* A, int ld, int a, int b) {
  for (int k = 0; k < r; ++k) std::swap(A[a * ld + k], A[b * ld + k]);
}

void swapColumns(int r, double* A, int ld, int a, int b) {
  for (int k = 0; k < r; ++k) std::swap(A[k * ld + a], A[k * ld + b]);
}

// Returns false so that each failure exit of the inversion can report and leave in one statement.
bool singular(int r, double* A, int ld) {
  dumpDenseMatrix(r, A, ld);
  Logger::instance().channel(3) << "Matrix D can't be inversed ----\n";
  return false;
}

}  // namespace

bool invertDenseMatrix(int r, double* A, int ld, int* pivots) {
  // Equilibration: rows, then columns, are scaled by their largest magnitude.
  // The inverse of S A T is T⁻¹ A⁻¹ S⁻¹, so once the scaled matrix is
  // inverted, row i is multiplied by t_i and column j by s_j. The pivot test
  // then judges every row and column against its own scale, whichever way a
  // caller's block is laid out (column-major blocks arrive here transposed).
  constexpr int kStack = 16;
  double stackScales[2 * kStack];
  std::unique_ptr<double[]> heapScales;
  double* rowScales = stackScales;
  if (r > kStack) {
    heapScales = std::make_unique<double[]>(2 * static_cast<std::size_t>(r));
    rowScales = heapScales.get();
  }
  // Both scale arrays share one buffer, the column scales behind the row scales: for r = 20 they
  // take places 20 to 39 of the heap array, for r up to 16 they start at place 16 of the stack
  // array.
  double* columnScales = rowScales + (r > kStack ? r : kStack);
  for (int i = 0; i < r; ++i) {
    double largest = 0.0;
    for (int k = 0; k < r; ++k) {
      const double v = A[i * ld + k];
      // NaN needs its own test, since std::max called this way would keep the old value and pass
      // over it.
      if (std::isnan(v)) return singular(r, A, ld);
      largest = std::max(largest, std::fabs(v));
    }
    if (!(largest > 0.0) || std::isinf(largest)) return singular(r, A, ld);
    rowScales[i] = 1.0 / largest;
    for (int k = 0; k < r; ++k) A[i * ld + k] *= rowScales[i];
  }
  for (int k = 0; k < r; ++k) {
    double largest = 0.0;
    for (int i = 0; i < r; ++i) largest = std::max(largest, std::fabs(A[i * ld + k]));
    if (!(largest > 0.0)) return singular(r, A, ld);
    columnScales[k] = 1.0 / largest;
    for (int i = 0; i < r; ++i) A[i * ld + k] *= columnScales[k];
  }

  for (int m = 0; m < r; ++m) {
    double t = 0.0;
    int pr = m, pc = m;
    // The largest remaining magnitude becomes the pivot; rows and columns before m have already
    // been used.
    for (int o = m; o < r; ++o)
      for (int k = m; k < r; ++k) {
        const double v = std::fabs(A[o * ld + k]);
        if (v > t) {
          t = v;
          pr = o;
          pc = k;
        }
      }
    // Both exchanges are recorded even when nothing moves, because the undo loop reads all 2·r
    // entries.
    pivots[m] = pr;
    pivots[r + m] = pc;
    if (t + 1.0 == 1.0 || !std::isfinite(t)) return singular(r, A, ld);
    if (pr != m) swapRows(r, A, ld, m, pr);
    if (pc != m) swapColumns(r, A, ld, m, pc);
    const double v = 1.0 / A[m * ld + m];
    // The pivot's place takes its reciprocal, so the inverse grows in the memory of the matrix and
    // the loops below must skip column m.
    A[m * ld + m] = v;
    for (int k = 0; k < r; ++k)
      if (k != m) A[m * ld + k] *= v;
    for (int w = 0; w < r; ++w) {
      if (w == m) continue;
      const double f = A[w * ld + m];
      for (int k = 0; k < r; ++k)
        if (k != m) A[w * ld + k] -= A[m * ld + k] * f;
    }
    // Column m is rewritten only now, as the elimination above still needed its old values as
    // factors f.
    for (int w = 0; w < r; ++w)
      if (w != m) A[w * ld + m] = -A[w * ld + m] * v;
  }
  // Exchanges are undone in reverse order and with the roles swapped: a column exchange of the
  // matrix is a row exchange of its inverse, and the other way round.
  for (int m = r - 1; m >= 0; --m) {
    if (pivots[r + m] != m) swapRows(r, A, ld, m, pivots[r + m]);
    if (pivots[m] != m) swapColumns(r, A, ld, m, pivots[m]);
  }
  // For the 1 × 1 matrix 4 the row scale is 0.25 and the column scale 1; the scaled inverse 1
  // becomes 1 · 1 · 0.25 = 0.25.
  for (int i = 0; i < r; ++i)
    for (int k = 0; k < r; ++k) A[i * ld + k] *= columnScales[i] * rowScales[k];
  // Catches overflow and any NaN that the pivot search passed over, as comparisons with NaN are
  // false.
  for (int i = 0; i < r * r; ++i)
    if (!std::isfinite(A[(i / r) * ld + i % r])) return singular(r, A, ld);
  return true;
}

}  // namespace kova::adjoint
