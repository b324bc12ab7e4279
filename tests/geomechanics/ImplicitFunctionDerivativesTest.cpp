#include "geomechanics/ImplicitFunctionDerivatives.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "common/TestHelpers.hpp"
#include "geomechanics/ConstitutiveModel.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using tanglo::ADVector;

// y0^2 - x0 = 0 and y1 - x0 x1 - y0 = 0: y0 = sqrt(x0), y1 = x0 x1 +
// sqrt(x0). With scale = 0 the first row loses its y0 term (singular).
void squareRootResidual(void* context, const ADVector& x, const ADVector& y, ADVector& f) {
  const double scale = *static_cast<const double*>(context);
  f[0] = scale * y[0] * y[0] - x[0];
  f[1] = y[1] - x[0] * x[1] - y[0];
}

ADVector vectorOf(std::size_t n) {
  ADVector v;
  v.assign(n, ADScalar(0.0));
  return v;
}

TEST(ImplicitFunctionDerivatives, AnalyticProblemGetsTheChainRuleDerivatives) {
  // x0 = g5 + 2 g6 (+ 0 g7, which must not count), x1 = 3 g9; unknowns
  // stored at positions 2 and 0 of their vector, parameters at 1 and 0.
  ADScalar g5(1.5, 5), g6(0.25, 6), g7(9.0, 7), g9(0.5, 9);
  ADVector p = vectorOf(2);
  p[1] = g5 + 2.0 * g6 + 0.0 * g7;
  p[0] = 3.0 * g9;
  const double x0 = p[1].value(), x1 = p[0].value();
  ADVector u = vectorOf(3);
  u[2] = std::sqrt(x0);
  u[0] = x0 * x1 + std::sqrt(x0);
  u[1] = ADScalar(-7.0, 3);  // not an unknown of the step: untouched
  const std::vector<int> parameters{1, 0}, unknowns{2, 0};
  double scale = 1.0;
  ASSERT_EQ(implicitFunctionDerivatives(p, parameters, u, unknowns, squareRootResidual, &scale), 0);
  // dy0/dx0 = 1 / (2 sqrt x0); dy1 = x1 dx0 + x0 dx1 + dy0.
  const double dy0 = 0.5 / std::sqrt(x0);
  const std::array<double, 4> dx0{1.0, 2.0, 0.0, 0.0}, dx1{0.0, 0.0, 0.0, 3.0};
  const std::array<std::uint64_t, 4> g{5, 6, 7, 9};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(u[2].derivative(g[k]), dy0 * dx0[k], 1e-14) << g[k];
    EXPECT_NEAR(u[0].derivative(g[k]), x1 * dx0[k] + x0 * dx1[k] + dy0 * dx0[k], 1e-14) << g[k];
  }
  EXPECT_EQ(u[2].value(), std::sqrt(x0));
  // Variables 5, 6 (block 1) and 9 (block 2): two blocks, a slot per variable.
  EXPECT_EQ(u[0].gradient().size(), 2u);
  EXPECT_EQ(u[1].derivative(3), 1.0);
  EXPECT_EQ(u[1].value(), -7.0);
}

TEST(ImplicitFunctionDerivatives, NoGradientOrASingularJacobianFailsAndLeavesTheUnknowns) {
  test::ScratchFolder scratch;
  ADVector p = vectorOf(2);
  p[0] = 2.0;
  p[1] = 0.0 * ADScalar(1.0, 4);  // a zero derivative only
  ADVector u = vectorOf(2);
  u[0] = ADScalar(1.25, 11);
  u[1] = ADScalar(3.5, 12);
  const std::vector<int> parameters{0, 1}, unknowns{0, 1};
  double scale = 1.0;
  EXPECT_EQ(implicitFunctionDerivatives(p, parameters, u, unknowns, squareRootResidual, &scale), -1);
  p[0] = ADScalar(2.0, 8);
  scale = 0.0;
  const std::string log = test::captureConsoleAt(3, 
      [&] { EXPECT_EQ(implicitFunctionDerivatives(p, parameters, u, unknowns, squareRootResidual, &scale), -1); });
  EXPECT_NE(log.find("---- in implicit geomech function!\n"), std::string::npos) << log;
  EXPECT_EQ(u[0].value(), 1.25);
  EXPECT_EQ(u[0].derivative(11), 1.0);
  EXPECT_EQ(u[1].derivative(12), 1.0);
  EXPECT_EQ(u[1].derivative(8), 0.0);
}

// A Drucker-Prager point beyond yield. The strain depends on three global
// variables (40, 41, 47) with distinct coefficients per component; the
// converged stresses and multiplier differentiated by the implicit-function
// step match central differences of the plain-value return mapping, and the
// return mapping's own consistent tangent.
TEST(ImplicitFunctionDerivatives, PlasticityTangentMatchesCentralDifferencesOfTheReturnMapping) {
  GMCell cell;
  cell.model = 1;
  cell.frictionAngle = 28.0;
  cell.cohesion = 2.0;
  cell.isoHardModulus = 35.0;
  cell.lameLambda = 4000.0;
  cell.lameMu = 3000.0;
  cell.biot = 0.7;
  const double p = 12.0, dT = 0.0;
  const std::array<double, 3> g0{1.0, -0.5, 0.25};
  const std::array<std::uint64_t, 3> ids{40, 41, 47};
  // strain_k = base_k + sum_m c_km g_m (symmetric tensor).
  const std::array<double, 9> base{-3e-3, 3e-4, -1e-4, 3e-4, 1.5e-3, 2e-4, -1e-4, 2e-4, 1e-3};
  const auto coefficient = [](int k, int m) {
    const int r = k / 3, c = k % 3;
    const int s = std::min(r, c) * 3 + std::max(r, c);
    return 1e-4 * std::sin(1.0 + 2.0 * s + 3.0 * m);
  };
  const auto strainAt = [&](const std::array<double, 3>& g) {
    std::array<double, 9> e = base;
    for (int k = 0; k < 9; ++k)
      for (int m = 0; m < 3; ++m) e[k] += coefficient(k, m) * g[m];
    return e;
  };
  const auto trialStress = [&](const std::array<double, 9>& e) {
    std::array<double, 9> s{};
    const double tr = e[0] + e[4] + e[8];
    for (int k = 0; k < 9; ++k) s[k] = 2.0 * cell.lameMu * e[k] + (k % 4 == 0 ? cell.lameLambda * tr : 0.0);
    return s;
  };
  ConstitutiveModel model{ConstitutiveModelInputs{}};
  // Local unknowns (nine stresses, the multiplier) of the plain-value return.
  const auto solve = [&](const std::array<double, 3>& g) {
    const std::array<double, 9> e = strainAt(g);
    std::array<double, 9> s = trialStress(e), plastic{};
    double hardening = 0.02, yield = 0.0;
    EXPECT_EQ(model.returnMappingValues(cell, 0, p, dT, p, dT, e.data(), plastic.data(), s.data(), hardening, yield,
                                        false),
              1);
    std::array<double, 10> y{};
    for (std::size_t k = 0; k < 9; ++k) y[k] = model.m_stress[k].value();
    y[9] = model.m_plasticMultiplier[0].value();
    return y;
  };
  std::array<std::array<double, 10>, 3> fd{};
  for (int m = 0; m < 3; ++m) {
    const double h = 1e-4;
    std::array<double, 3> up = g0, down = g0;
    up[m] += h;
    down[m] -= h;
    const std::array<double, 10> a = solve(up), b = solve(down);
    for (int i = 0; i < 10; ++i) fd[m][i] = (a[i] - b[i]) / (2.0 * h);
  }

  // The AD return mapping at g0, then the implicit-function step on its
  // converged unknowns.
  ADVector strain = vectorOf(9), stress = vectorOf(9), plasticStrain = vectorOf(9);
  const std::array<double, 9> e0 = strainAt(g0);
  const std::array<double, 9> s0 = trialStress(e0);
  for (std::size_t k = 0; k < 9; ++k) {
    strain[k] = e0[k];
    for (std::size_t m = 0; m < 3; ++m) strain[k] += coefficient(static_cast<int>(k), static_cast<int>(m)) * ADScalar(g0[m], ids[m]);
    strain[k].setValue(e0[k]);
    stress[k] = s0[k];
  }
  ADScalar hardening(0.02);
  double yield = 0.0;
  ASSERT_EQ(model.returnMapping(cell, 0, ADScalar(p), ADScalar(dT), p, dT, strain.data(), plasticStrain.data(),
                                stress.data(), hardening, yield, false),
            1);
  ADVector y = vectorOf(10);
  for (std::size_t k = 0; k < 9; ++k) y[k] = model.m_stress[k].value();
  y[9] = model.m_plasticMultiplier[0].value();
  const std::vector<double> compliance = model.m_compliance;
  const std::vector<double> start = model.m_plasticStrainStart;
  ASSERT_EQ(model.tangentByImplicitFunction(y, strain, compliance.data(), start.data(), p, dT, cell), 0);

  double largest = 0.0;
  for (int m = 0; m < 3; ++m)
    for (int i = 0; i < 10; ++i) largest = std::max(largest, std::abs(fd[m][i]));
  ASSERT_GT(largest, 1e-3);
  for (int m = 0; m < 3; ++m)
    for (std::size_t i = 0; i < 10; ++i) {
      EXPECT_NEAR(y[i].derivative(ids[static_cast<std::size_t>(m)]), fd[m][i], 1e-6 * largest) << m << " " << i;
      // The return mapping's stress output (shifted by a constant) carries the same tangent.
      if (i < 9)
        EXPECT_NEAR(stress[i].derivative(ids[static_cast<std::size_t>(m)]), y[i].derivative(ids[static_cast<std::size_t>(m)]),
                    1e-9 * largest)
            << m << " " << i;
    }
  EXPECT_EQ(y[0].value(), model.m_stress[0].value());
}

}  // namespace
}  // namespace kova
