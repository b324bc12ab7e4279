/*
 * Factors the pressure matrix colour by colour and applies the factors as a preconditioner. The
 * layout decides where each entry lives, and the pivots, their inverses and the upper factors are
 * held here, one per position. Set-up has to run in the order build, copy, factor, since building
 * fixes only the structure and factoring reads the copied values. A solve sweeps forward through
 * the colours and then backward, and both sweeps rely on the tridiagonal line solve that factoring
 * also uses.
 */
#include "linear_solvers/NestedMatrix.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace kova {

namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

}  // namespace

NestedMatrix::NestedMatrix(int nCells, int nonZeroEstimate) : m_layout(nCells, nonZeroEstimate) {}

int NestedMatrix::setupFromCSR(const CompressedRowMatrix& M) {
  int rebuilt = 0;
  if (m_layout.needsBuild(M)) {
    m_layout.build(M);
    const std::size_t T = at(m_layout.positions());
    m_pivots.assign(T, 0.0);
    m_inversePivots.assign(T, 0.0);
    m_upperFactors.assign(T, 0.0);
    m_schur.assign(T, 0.0);
    rebuilt = 1;
  }
  startTimer(m_copyTime);
  m_layout.copyValues(M);
  stopTimer(m_copyTime);
  factor();
  return rebuilt;
}

// Forward elimination, then back substitution, in place. With diagonal 4, 4 and off-diagonals 1
// the factors are pivots 4 and 3.75 and u[0] = 0.25; v = (5, 5) becomes (1.25, 1) going down and
// (1, 1) coming back. The factors are indexed by global position, the lower entries from the start
// of the colour.
void NestedMatrix::lineSolve(int colour, int line, double* v) const {
  const int nz = m_layout.lineLength();
  const int first = m_layout.colourOffset(colour) + line * nz;
  const double* lo = m_layout.lines(colour).lower.data() + at(line) * at(nz);
  const double* inv = m_inversePivots.data() + at(first);
  const double* u = m_upperFactors.data() + at(first);
  v[0] *= inv[0];
  for (int k = 1; k < nz; ++k) v[k] = (v[k] - lo[k] * v[k - 1]) * inv[k];
  for (int k = nz - 2; k >= 0; --k) v[k] -= u[k] * v[k + 1];
}

void NestedMatrix::factor() {
  const int nz = m_layout.lineLength();
  m_guardedPivots = 0;
  for (int c = 0; c < m_numColours; ++c) {
    if (c >= 1) {
      // w_m = T_m⁻¹ (0.9 × the row sums of line m's couplings with colour c).
      const ColourCoupling& up = m_layout.upperCoupling(c - 1);
      const int prevFirst = m_layout.colourOffset(c - 1);
      // These line solves need the previous colour's inverse pivots and upper factors, so colours
      // cannot be factored out of order or at the same time.
      for (int m = 0; m < m_layout.lines(c - 1).lines; ++m) {
        double* w = m_schur.data() + at(prevFirst + m * nz);
        std::fill_n(w, nz, 0.0);
        for (int s = 0; s < up.width; ++s) {
          if (up.neighbours[at(m) * at(up.width) + at(s)] < 0) continue;
          const double* v = up.values.data() + (at(m) * at(up.width) + at(s)) * at(nz);
          for (int k = 0; k < nz; ++k) w[k] += v[k];
        }
        for (int k = 0; k < nz; ++k) w[k] *= m_schurWeight;
        lineSolve(c - 1, m, w);
      }
    }
    const LineBlock& lines = m_layout.lines(c);
    const ColourCoupling& low = m_layout.lowerCoupling(c);
    const int colourFirst = m_layout.colourOffset(c);
    for (int l = 0; l < lines.lines; ++l) {
      const int first = colourFirst + l * nz;
      double* piv = m_pivots.data() + at(first);
      const double* di = lines.diagonal.data() + at(l) * at(nz);
      const double* lo = lines.lower.data() + at(l) * at(nz);
      const double* up = lines.upper.data() + at(l) * at(nz);
      // Pivots restart from the matrix diagonal at each factorization; whatever a solve left in
      // this array is overwritten.
      std::copy_n(di, nz, piv);
      if (c >= 1) {
        const int prevFirst = m_layout.colourOffset(c - 1);
        for (int s = 0; s < low.width; ++s) {
          const int h = low.neighbours[at(l) * at(low.width) + at(s)];
          if (h < 0) continue;
          const double* v = low.values.data() + (at(l) * at(low.width) + at(s)) * at(nz);
          const double* wh = m_schur.data() + at(prevFirst + h * nz);
          for (int k = 0; k < nz; ++k) piv[k] -= wh[k] * v[k];
        }
      }
      double* inv = m_inversePivots.data() + at(first);
      double* u = m_upperFactors.data() + at(first);
      for (int k = 0; k < nz; ++k) {
        // The upper factor of the layer above in the loop must be final, so a guarded pivot also
        // shapes the rest of its line.
        if (k > 0) piv[k] -= lo[k] * u[k - 1];
        const double floor = kPivotFloor * m_layout.rowScale(first + k);
        // The negated comparison is also true for NaN. With a row scale of 200 the floor is 2e-8,
        // so a pivot of 1e-9 on a row with a negative diagonal becomes -2e-8.
        if (!(std::abs(piv[k]) >= floor)) {
          piv[k] = di[k] < 0.0 ? -floor : floor;
          ++m_guardedPivots;
        }
        inv[k] = 1.0 / piv[k];
        u[k] = inv[k] * up[k];
      }
    }
  }
}

void NestedMatrix::solve(const double* r, double* z) {
  const int nz = m_layout.lineLength();
  // Forward: (P + L) z = r, colour by colour.
  for (int c = 0; c < m_numColours; ++c) {
    const ColourCoupling& low = m_layout.lowerCoupling(c);
    const int colourFirst = m_layout.colourOffset(c);
    for (int j = 0; j < m_layout.lines(c).lines; ++j) {
      const int first = colourFirst + j * nz;
      double* zj = z + first;
      if (c >= 1) {
        // The pivot array is free as scratch because lineSolve reads only the inverses. It also
        // means two solves on one object must not run at the same time.
        double* s = m_pivots.data() + at(first);
        std::fill_n(s, nz, 0.0);
        low.addProduct(j, z + m_layout.colourOffset(c - 1), s);
        for (int k = 0; k < nz; ++k) zj[k] = r[first + k] - s[k];
      } else {
        std::copy_n(r + first, nz, zj);
      }
      lineSolve(c, j, zj);
    }
  }
  // Backward: (I + P⁻¹ U) z = z, from the last colour but one down.
  for (int c = m_numColours - 2; c >= 0; --c) {
    const ColourCoupling& up = m_layout.upperCoupling(c);
    const int colourFirst = m_layout.colourOffset(c);
    // The next higher colour already holds its final values, and lines of one colour do not read
    // each other. The last colour has no upper coupling and is final after the forward sweep.
    for (int j = 0; j < m_layout.lines(c).lines; ++j) {
      const int first = colourFirst + j * nz;
      double* s = m_pivots.data() + at(first);
      std::fill_n(s, nz, 0.0);
      up.addProduct(j, z + m_layout.colourOffset(c + 1), s);
      lineSolve(c, j, s);
      for (int k = 0; k < nz; ++k) z[first + k] -= s[k];
    }
  }
}

}  // namespace kova
