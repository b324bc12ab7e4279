#pragma once
// Nested factorization of a pressure matrix in the nested layout
// (NestedMatrixImpl): the colours are eliminated in order 0 .. 3, each line
// of a colour factored as a tridiagonal block whose pivots carry a diagonal
// approximation of the Schur complement of the previous colour,
//   pivot_l[k] −= Σ_h L_{l,h}[k] · (T_h⁻¹ (0.9 U_h 1))[k],
// so M = (P + L) P⁻¹ (P + U) with P the factored lines, L and U the ELL
// couplings with the lower and upper colours.
//
//   NestedMatrix m(n, n + connections);
//   m.layout().setGrid(nx, ny, nz, cellMap);
//   m.setupFromCSR(P);    // (re)build the layout when needed, copy, factor
//   m.solve(r, z);        // z = M⁻¹ r on nested vectors
//   m.multiply(x, y);     // y = P x on nested vectors (exact)
//
// A pivot whose magnitude falls below 1e-10 of its row's largest entry (or is
// not finite) is replaced by that floor with the sign of the row's diagonal,
// so the factors stay finite on singular or badly lumped rows.
#include "common/Timer.hpp"
#include "linear_solvers/NestedMatrixImpl.hpp"

namespace kova {

class NestedMatrix {
 public:
  static constexpr double kPivotFloor = 1e-10;
  // Share of the previous colour's row sums taken into the pivots.
  static constexpr double kSchurWeight = 0.9;

  NestedMatrix(int nCells, int nonZeroEstimate);

  // Builds the layout when it is marked for rebuilding or M's pattern
  // changed (then 1, else 0), copies M's values and factors.
  int setupFromCSR(const CompressedRowMatrix& M);
  // z = M⁻¹ r on nested vectors (z may not alias r).
  void solve(const double* r, double* z);
  void multiply(const double* x, double* y) const { m_layout.multiply(x, y); }

  NestedMatrixImpl& layout() { return m_layout; }
  const NestedMatrixImpl& layout() const { return m_layout; }
  int numColours() const { return m_numColours; }
  int lineLength() const { return m_layout.lineLength(); }
  int positions() const { return m_layout.positions(); }
  // The share of the row sums (kSchurWeight unless set; 1 keeps M 1 = A 1
  // for a matrix without dropped entries). Takes effect at the next set-up.
  void setSchurWeight(double weight) { m_schurWeight = weight; }
  // Pivots replaced by the floor at the last factorization.
  int guardedPivots() const { return m_guardedPivots; }
  double inversePivot(int position) const { return m_inversePivots[static_cast<std::size_t>(position)]; }
  // Seconds spent copying values into the layout.
  double copySeconds() const { return timerSeconds(m_copyTime); }

 private:
  void factor();
  // v = T⁻¹ v for the factored line of a colour.
  void lineSolve(int colour, int line, double* v) const;

  int m_numColours = NestedMatrixImpl::kColours;
  NestedMatrixImpl m_layout;
  std::vector<double> m_pivots;         // pivots while factoring; scratch of the solve
  std::vector<double> m_inversePivots;  // per position
  std::vector<double> m_upperFactors;   // per position
  std::vector<double> m_schur;          // per position: T⁻¹ (0.9 U 1) of the previous colour
  double m_schurWeight = kSchurWeight;
  int m_guardedPivots = 0;
  TimerTicks m_copyTime = 0;
};

}  // namespace kova
