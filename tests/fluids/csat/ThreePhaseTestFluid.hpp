#pragma once
// A three-component, three-phase test fluid with composition-independent
// fugacity coefficients, so every tie-simplex is known in closed form.
// Phases water 0, gas 1, oil 2; f_ji = x_ji p / K_j,i with K_0 = 1 and, for
// j = 1, 2, ln K_j,i = a_j,i s_j + b_j,i (1/T - 1/T0), s_j = max(0, 1 - p /
// Pc_j(T)), Pc_j(T) = Pc_j + c (T - T0). At s_j = 0 phase j has the
// coefficients of water: with both s zero every K is 1 and no split exists;
// with only s_2 zero water and oil coincide and only a gas-oil split is
// left. The a's are chosen from a reference triangle, so at s = 1 the
// triangle's vertices are its corners (with b = 0).
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "fluids/flash/FugacityModel.hpp"

namespace kova::test {

class ThreePhaseTestFluid : public FugacityModel {
 public:
  static constexpr int nc = 3;
  // Reference triangle: water, gas and oil corners.
  static constexpr std::array<double, 9> kCorners = {0.05, 0.05, 0.9, 0.8, 0.15, 0.05, 0.1, 0.7, 0.2};

  double T0 = 300.0;
  double pcGas = 150.0, pcOil = 150.0;  // Pc_1, Pc_2 at T0 [bar]
  double pcSlope = 0.2;                 // c [bar/K]
  std::array<double, 3> bGas{0.0, 0.0, 0.0}, bOil{0.0, 0.0, 0.0};
  int failAfter = -1, calls = 0;

  double a(int j, int i) const { return std::log(kCorners[static_cast<std::size_t>(i + nc * j)] / kCorners[static_cast<std::size_t>(i)]); }
  double s(int j, double p, double T) const {
    const double pc = (j == 1 ? pcGas : pcOil) + pcSlope * (T - T0);
    return std::max(0.0, 1.0 - p / pc);
  }
  double K(int j, int i, double p, double T) const {
    if (j == 0) return 1.0;
    const double b = (j == 1 ? bGas : bOil)[static_cast<std::size_t>(i)];
    return std::exp(a(j, i) * s(j, p, T) + b * (1.0 / T - 1.0 / T0));
  }
  // The tie-triangle at (p, T): x0 from sum x0 = sum K1 x0 = sum K2 x0 = 1
  // (Cramer's rule), x_j = K_j x0. False when the system is singular.
  bool triangle(double p, double T, std::span<double> x) const {
    double A[3][3];
    for (int i = 0; i < nc; ++i) {
      A[0][i] = 1.0;
      A[1][i] = K(1, i, p, T);
      A[2][i] = K(2, i, p, T);
    }
    auto det = [](double M[3][3]) {
      return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
             M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
    };
    const double d = det(A);
    if (std::fabs(d) < 1e-14) return false;
    for (int i = 0; i < nc; ++i) {
      double M[3][3];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) M[r][c] = c == i ? 1.0 : A[r][c];
      x[static_cast<std::size_t>(i)] = det(M) / d;
    }
    for (int j = 1; j < 3; ++j)
      for (int i = 0; i < nc; ++i) x[static_cast<std::size_t>(i + nc * j)] = K(j, i, p, T) * x[static_cast<std::size_t>(i)];
    return true;
  }

  void setConditions(double, double) override {}
  int fugacities(std::span<const tanglo::ADScalar> x, const tanglo::ADScalar& p, const tanglo::ADScalar& T,
                 int phase, std::span<tanglo::ADScalar> f, std::span<const int>) override {
    if (failAfter >= 0 && ++calls > failAfter) return -1;
    for (int i = 0; i < nc; ++i)
      f[static_cast<std::size_t>(i)] =
          x[static_cast<std::size_t>(i)] * (p.value() / K(phase, i, p.value(), T.value()));
    return 0;
  }
};

}  // namespace kova::test
