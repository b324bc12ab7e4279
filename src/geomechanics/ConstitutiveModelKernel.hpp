#pragma once
// Point kinematics and elastic stress of a mechanics cell, written once for
// plain values (double) and AD values (tanglo::ADScalar).
//
// Conventions: a second-order tensor is nine values row by row (entry 3 i + j
// is component (i, j)); a Voigt vector is xx, yy, zz, yz, xz, xy (tensor
// entries 0, 4, 8, 5, 2, 1); a stiffness is 6 x 6 in that order, row by row,
// acting on engineering shear strains (the shear components doubled).
// Shape-function gradients of an element with N nodes are N x 3 values,
// direction-major: entry j N + a is dN_a/dx_j.
//
// Units: stresses, moduli and the pore pressure seen here are all in bar (see
// MechanicsEquations.hpp).
#include <cstddef>

#include "geomechanics/GeomechanicalData.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {

// Isotropic stiffness of the cell (lambda + 2 mu on the normal diagonal,
// lambda off it, mu on the shear diagonal), or the region's 36 values when a
// stiffness-tensor table is given (regionStiffness: the table's row for the
// cell's region, null without a table).
inline void cellStiffness(const GMCell& cell, const double* regionStiffness, double* c36) {
  if (regionStiffness != nullptr) {
    for (int r = 0; r < 36; ++r) c36[r] = regionStiffness[r];
    return;
  }
  for (int r = 0; r < 36; ++r) c36[r] = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) c36[6 * i + j] = cell.lameLambda;
    c36[7 * i] = 2.0 * cell.lameMu + cell.lameLambda;
    c36[7 * (i + 3)] = cell.lameMu;
  }
}

// G[i][j] = sum_a u_i(node a) dN_a/dx_j; nodeDisplacements[n] points at the
// three components of mesh node n.
template <Scalar T>
void displacementGradient(const GMCell& cell, const double* gradients, T* const* nodeDisplacements, T* g9) {
  const int n = cell.nodeCount;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      T& out = g9[3 * i + j];
      out = 0.0;
      for (int a = 0; a < n; ++a) {
        const double d = gradients[j * n + a];
        if (d == 0.0) continue;
        out += d * nodeDisplacements[static_cast<std::size_t>(cell.nodes[static_cast<std::size_t>(a)])][i];
      }
    }
}

// Small strain: the symmetric part of the displacement gradient.
template <Scalar T>
void strainFromGradient(const T* g9, T* strain9) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) strain9[3 * i + j] = 0.5 * g9[3 * i + j] + 0.5 * g9[3 * j + i];
}

// sigma' = C (eps - eps_p) with engineering shear strains, expanded to the
// symmetric nine-value tensor.
template <Scalar T>
void elasticStress(const double* c36, const T* strain9, const T* plasticStrain9, T* stress9, T* work6) {
  static constexpr int kTensor[6] = {0, 4, 8, 5, 2, 1};
  for (int r = 0; r < 6; ++r) {
    const double* c = c36 + 6 * r;
    T& s = work6[r];
    s = 0.0;
    for (int k = 0; k < 6; ++k) {
      if (c[k] == 0.0) continue;
      const int t = kTensor[k];
      const double factor = k < 3 ? c[k] : 2.0 * c[k];
      s += factor * (strain9[t] - plasticStrain9[t]);
    }
  }
  stress9[0] = work6[0];
  stress9[4] = work6[1];
  stress9[8] = work6[2];
  stress9[5] = work6[3];
  stress9[7] = work6[3];
  stress9[2] = work6[4];
  stress9[6] = work6[4];
  stress9[1] = work6[5];
  stress9[3] = work6[5];
}

// Total stress of an elastic point: sigma' - (3 alpha K dT + b p) on the
// diagonal (p the pore pressure, dT the temperature change).
template <Scalar T>
void elasticTotalStress(const GMCell& cell, const T* effective9, const T& pressure, const T& temperatureChange,
                        T* total9) {
  const double bulk = cell.lameLambda + 0.6666666666666666 * cell.lameMu;
  const double thermal = 3.0 * cell.thermalExpansion * bulk;
  for (int k = 0; k < 9; ++k) total9[k] = effective9[k];
  for (int d = 0; d < 9; d += 4) {
    total9[d] -= cell.biot * pressure;
    if (thermal != 0.0) total9[d] -= thermal * temperatureChange;
  }
}

// Internal force of one integration point of weight w: residual row
// 3 node_a + i loses sum_j sigma_ij dN_a/dx_j w (AD rows or plain rows).
template <Scalar T, class Rows>
void subtractInternalForce(const GMCell& cell, const double* gradients, double w, const T* stress9, Rows& residual) {
  const int n = cell.nodeCount;
  for (int a = 0; a < n; ++a) {
    const double g0 = gradients[a] * w, g1 = gradients[n + a] * w, g2 = gradients[2 * n + a] * w;
    const std::size_t row = 3 * static_cast<std::size_t>(cell.nodes[static_cast<std::size_t>(a)]);
    for (std::size_t i = 0; i < 3; ++i)
      residual[row + i] -= stress9[3 * i] * g0 + stress9[3 * i + 1] * g1 + stress9[3 * i + 2] * g2;
  }
}

}  // namespace kova
