#pragma once
// Yield criteria of the rock model, written once for doubles and AD values.
//
// Stresses are nine values row by row (entry 3 i + j holds sigma_ij, the
// tensor need not be symmetric), tension positive as the cell evaluation
// forms them. The effective-stress shift s0 = (1 - b) p - 3 alphaT K dT is
// added to the diagonal before a criterion is evaluated.
//
// Smoothed Drucker-Prager (model types 1 and 2), matched to Mohr-Coulomb in
// triaxial compression:
//   F = alpha I1 + sqrt(J2 + omega) - k c - H (kappa + sqrt(2/3) dlambda)
// with alpha = 2 sin(phi) / (sqrt3 (3 - sin(phi))), k = 6 cos(phi) /
// (sqrt3 (3 - sin(phi))) and the apex smoothing omega = (alpha a)^2 for a > 0.
// At the apex without smoothing (J2 + omega = 0) sqrt is not differentiable:
// the root is taken as a constant 0 there, so F keeps finite derivatives and
// the flow direction points along the hydrostatic axis (alpha on the
// diagonal).
//
// Matsuoka-Nakai (type 3), in its compression-positive form: with sigma_c =
// -(sigma + s0 I), F = I1(sigma_c) I2(sigma_c) - eta I3(sigma_c), eta = (9 -
// sin^2 phi) / (1 - sin^2 phi). F < 0 inside (hydrostatic compression) and 0
// on the Mohr-Coulomb corners. In the invariants of sigma' = sigma + s0 I:
// F = eta I3 - I1 I2.
//
// A cell whose cohesion is kCohesionBeyondLimit (an input cohesion above the
// largest scaled value) never yields: F = kNoYieldValue, flow direction 0.
//
// Both flow directions are the exact derivatives of their F by the nine
// stress components (associated flow).
#include <cmath>

#include "geomechanics/GeomechanicalData.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {

// Scaled cohesion stored for input cohesions above kMaxScaledCohesion.
inline constexpr double kCohesionBeyondLimit = -999.0;
inline constexpr double kMaxScaledCohesion = 5000.0;
// Yield value of a cell that never yields.
inline constexpr double kNoYieldValue = -1.0e30;

// Constants of one evaluation, from the cell record and the plain inputs.
struct YieldConstants {
  int model = 0;
  double alpha = 0.0;  // Drucker-Prager slope
  double k = 0.0;      // Drucker-Prager cohesion factor
  double eta = 0.0;    // Matsuoka-Nakai constant
  double shift = 0.0;  // s0, added to the diagonal
  double omega = 0.0;  // apex smoothing
  double cohesion = 0.0;
  double isoHardModulus = 0.0;
  double sqrtTwoThirds = 0.816496580927726;
  bool neverYields = false;
};

// p, dT: scaled pore pressure and temperature change of the point; p0, dT0:
// their start-of-step values; kappa: the hardening variable's value.
inline YieldConstants yieldConstants(const GMCell& cell, double p, double dT, double p0, double dT0,
                                     double kappa) {
  YieldConstants c;
  c.model = cell.model;
  const double phi = cell.frictionAngle * 3.141592653589793 / 180.0;
  const double s = std::sin(phi);
  c.alpha = s * 2.0 / (3.0 - s) / std::sqrt(3.0);
  c.k = std::cos(phi) * 6.0 / (3.0 - s) / std::sqrt(3.0);
  c.eta = (9.0 - s * s) / (1.0 - s * s);
  const double bulk = cell.lameMu * 0.6666666666666666 + cell.lameLambda;
  c.shift = (1.0 - cell.biot) * p - 3.0 * cell.thermalExpansion * bulk * dT;
  const double a = 9.0 * cell.thermalExpansion * bulk * dT0 - 3.0 * (1.0 - cell.biot) * p0 +
                   cell.isoHardModulus * kappa;
  c.omega = a > 0.0 ? (c.alpha * a) * (c.alpha * a) : 0.0;
  c.cohesion = cell.cohesion;
  c.isoHardModulus = cell.isoHardModulus;
  c.neverYields = cell.cohesion == kCohesionBeyondLimit;
  return c;
}

// Intermediate values of one evaluation. The model keeps one of these as a
// member, so an AD evaluation reuses its gradient buffers and allocates
// nothing once they have grown.
template <Scalar T>
struct YieldWork {
  T d01, d12, d20, j2, root, r6, r2;  // Drucker-Prager
  T a, b, d, i1, i2, i3;              // Matsuoka-Nakai: shifted diagonal, invariants
};

namespace yield_detail {

// sqrt(J2 + omega) into w.root, a constant 0 where the argument vanishes.
template <Scalar T>
void smoothedRoot(const YieldConstants& c, const T* s, YieldWork<T>& w) {
  w.d01 = s[0] - s[4];
  w.d12 = s[4] - s[8];
  w.d20 = s[8] - s[0];
  w.j2 = (w.d01 * w.d01 + w.d12 * w.d12 + w.d20 * w.d20) / 6.0 + s[3] * s[1] + s[6] * s[2] + s[7] * s[5];
  if (!(value(w.j2) + c.omega > 0.0))
    w.root = 0.0;
  else
    w.root = sqrt(w.j2 + c.omega);
}

// Invariants of sigma' = sigma + shift I.
template <Scalar T>
void shiftedInvariants(const YieldConstants& c, const T* s, YieldWork<T>& w) {
  w.a = s[0] + c.shift;
  w.b = s[4] + c.shift;
  w.d = s[8] + c.shift;
  w.i1 = w.a + w.b + w.d;
  w.i2 = w.a * w.b + w.b * w.d + w.a * w.d - s[1] * s[3] - s[2] * s[6] - s[5] * s[7];
  w.i3 = w.a * (w.b * w.d - s[5] * s[7]) - s[1] * (s[3] * w.d - s[5] * s[6]) + s[2] * (s[3] * s[7] - w.b * s[6]);
}

}  // namespace yield_detail

template <Scalar T>
void druckerPragerYield(const YieldConstants& c, const T* s, const T& plasticMultiplier, const T& hardening,
                        YieldWork<T>& w, T& f) {
  if (c.neverYields) {
    f = kNoYieldValue;
    return;
  }
  yield_detail::smoothedRoot(c, s, w);
  f = c.alpha * (s[0] + s[4] + s[8] + 3.0 * c.shift) + w.root - c.k * c.cohesion -
      c.isoHardModulus * (hardening + c.sqrtTwoThirds * plasticMultiplier);
}

template <Scalar T>
void druckerPragerFlow(const YieldConstants& c, const T* s, YieldWork<T>& w, T* n) {
  if (c.neverYields) {
    for (int i = 0; i < 9; ++i) n[i] = 0.0;
    return;
  }
  yield_detail::smoothedRoot(c, s, w);
  if (value(w.root) == 0.0) {
    // Apex without smoothing: the hydrostatic axis.
    for (int i = 0; i < 9; ++i) n[i] = i % 4 == 0 ? c.alpha : 0.0;
    return;
  }
  w.r6 = 1.0 / (6.0 * w.root);
  w.r2 = 1.0 / (2.0 * w.root);
  n[0] = (2.0 * s[0] - s[4] - s[8]) * w.r6 + c.alpha;
  n[4] = (2.0 * s[4] - s[8] - s[0]) * w.r6 + c.alpha;
  n[8] = (2.0 * s[8] - s[0] - s[4]) * w.r6 + c.alpha;
  n[1] = s[3] * w.r2;
  n[2] = s[6] * w.r2;
  n[3] = s[1] * w.r2;
  n[5] = s[7] * w.r2;
  n[6] = s[2] * w.r2;
  n[7] = s[5] * w.r2;
}

template <Scalar T>
void matsuokaNakaiYield(const YieldConstants& c, const T* s, YieldWork<T>& w, T& f) {
  yield_detail::shiftedInvariants(c, s, w);
  f = c.eta * w.i3 - w.i1 * w.i2;
}

template <Scalar T>
void matsuokaNakaiFlow(const YieldConstants& c, const T* s, YieldWork<T>& w, T* n) {
  yield_detail::shiftedInvariants(c, s, w);
  const T& a = w.a;
  const T& b = w.b;
  const T& d = w.d;
  // n_ij = eta C_ij - I2 delta_ij - I1 dI2/dsigma_ij, C the cofactors of sigma'.
  n[0] = c.eta * (b * d - s[5] * s[7]) - w.i2 - w.i1 * (b + d);
  n[1] = c.eta * (s[5] * s[6] - s[3] * d) + w.i1 * s[3];
  n[2] = c.eta * (s[3] * s[7] - b * s[6]) + w.i1 * s[6];
  n[3] = c.eta * (s[2] * s[7] - s[1] * d) + w.i1 * s[1];
  n[4] = c.eta * (a * d - s[2] * s[6]) - w.i2 - w.i1 * (a + d);
  n[5] = c.eta * (s[1] * s[6] - a * s[7]) + w.i1 * s[7];
  n[6] = c.eta * (s[1] * s[5] - s[2] * b) + w.i1 * s[2];
  n[7] = c.eta * (s[2] * s[3] - a * s[5]) + w.i1 * s[5];
  n[8] = c.eta * (a * b - s[1] * s[3]) - w.i2 - w.i1 * (a + b);
}

}  // namespace kova
