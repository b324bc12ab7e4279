#include "fluids/flash/ExtendedMultiphaseFlashSolver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <vector>

#include "fluids/flash/MockFugacities.hpp"

namespace kova {
namespace {

using test::MockFugacities;

constexpr int kGas = 0;
constexpr int kOil = 1;

// Two equilibrium components, K near phi_oil / phi_gas = (2, 0.5) (the
// coefficients depend a little on composition unless ideal), and one extra
// species that lives only in the oil.
std::vector<double> activityCoefficients(bool ideal) {
  std::vector<double> a;
  if (!ideal) a = {0.3, -0.2, 0.4, 0.1};
  return a;
}

struct Fixture {
  explicit Fixture(bool ideal = false) : fluid(2, {0.5, 2.0, 1.0, 1.0}, activityCoefficients(ideal)) {
    solver.setFugacityModel(&fluid);
  }
  MockFugacities fluid;
  ExtendedMultiphaseFlashSolver solver{3, 2, 2, {kGas, kOil, 2}, {0.05, true}};
  const int order[2] = {kOil, kGas};
  std::vector<double> z = {0.45, 0.45, 0.1};
  std::vector<double> K = {1.6, 0.7}, x = std::vector<double>(6, 0.0), nu = std::vector<double>(2, 0.0);
  int ss = -1, nw = -1;
  int drive(double control, bool computeK = false, double newtonTolerance = 1e-12) {
    return solver.flashDriver(2, 100.0, 350.0, control, z, order, K.data(), x.data(), nu.data(), ss, nw, true, 1e-8,
                              newtonTolerance, computeK, 500);
  }
};

TEST(ExtendedMultiphaseFlashSolverTest, ExtraSpeciesStayInTheOil) {
  for (const bool viaDriver : {true, false}) {
    Fixture f;
    const int result = viaDriver ? f.drive(0.5, true)
                                 : f.solver.flash(2, 100.0, 350.0, f.z.data(), f.order, f.K.data(), f.x.data(),
                                                  f.nu.data(), f.ss, f.nw, true, 1e-8, 1e-12, true, 500);
    ASSERT_EQ(result, 0) << viaDriver;
    EXPECT_GE(f.nw, 1);  // the extended Newton always steps
    const double* gas = f.x.data() + 3 * kGas;
    const double* oil = f.x.data() + 3 * kOil;
    EXPECT_LT(gas[2], 1e-290);  // clamped, never moved
    EXPECT_NEAR(oil[2], f.z[2] / f.nu[kOil], 1e-12);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.nu[kGas] * gas[i] + f.nu[kOil] * oil[i], f.z[i], 1e-12) << i;
    EXPECT_NEAR(oil[0] + oil[1] + oil[2], 1.0, 1e-12);
    EXPECT_NEAR(gas[0] + gas[1], 1.0, 1e-12);
    // Equal fugacities of the equilibrium components, recomputed.
    std::vector<tanglo::ADScalar> rows(f.x.begin(), f.x.end()), fug(4);
    const tanglo::ADScalar p = 100.0, T = 350.0;
    const std::span<const tanglo::ADScalar> all(rows);
    f.fluid.fugacities(all.subspan(3 * kGas, 2), p, T, kGas, std::span(fug).first(2), {});
    f.fluid.fugacities(all.subspan(3 * kOil, 2), p, T, kOil, std::span(fug).subspan(2), {});
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(fug[i].value() / fug[2 + i].value(), 1.0, 1e-11) << i;
    EXPECT_NEAR(f.K[0], gas[0] / oil[0], 1e-12);
    EXPECT_NEAR(f.K[1], gas[1] / oil[1], 1e-12);
  }
}

TEST(ExtendedMultiphaseFlashSolverTest, ControlAtTheThresholdFlashesTheRenormalisedEquilibriumPart) {
  Fixture f(true);
  ASSERT_EQ(f.drive(0.05, false, 1e-6), 0);  // control == threshold
  // z of the equilibrium components renormalised to (0.5, 0.5): V = 0.5.
  EXPECT_EQ(f.nw, 0);
  EXPECT_NEAR(f.nu[kGas], 0.5, 1e-9);
  EXPECT_NEAR(f.x[0 + 3 * kGas], 2.0 / 3.0, 1e-9);
  EXPECT_NEAR(f.x[0 + 3 * kOil], 1.0 / 3.0, 1e-9);
  EXPECT_LT(f.x[2 + 3 * kOil], 1e-290);  // the extra species are not moved
}

TEST(ExtendedMultiphaseFlashSolverTest, FailuresAndCollapsedPhases) {
  {
    // A fugacity failure in the substitution: -1 under the molar
    // formulation below the threshold, -2 otherwise.
    Fixture f(true);
    f.fluid.failAfter = 0;
    EXPECT_EQ(f.drive(0.01), -1);
    EXPECT_EQ(f.drive(0.05), -2);
    EXPECT_EQ(f.drive(0.5), -2);
  }
  {
    // Equal coefficients in both phases: Newton pulls the phases onto each
    // other, which is no split.
    MockFugacities fluid(2, {1.3, 0.7, 1.3, 0.7}, {0.3, -0.2, 0.3, -0.2});
    ExtendedMultiphaseFlashSolver solver(3, 2, 2, {kGas, kOil, 2}, {0.05, false});
    solver.setFugacityModel(&fluid);
    const int order[2] = {kOil, kGas};
    const std::vector<double> z = {0.45, 0.45, 0.1};
    std::vector<double> x = {0.7, 0.3, 0.0, 0.2, 0.6, 0.2}, nu = {0.5, 0.5};
    int it = -1;
    EXPECT_EQ(solver.extendedNewton(2, 100.0, 350.0, z.data(), order, 1e-12, 50, x.data(), nu.data(), it), -1);
    std::vector<double> xf = {0.7, 0.3, 0.0, 0.7 + 1e-7, 0.3 - 1e-7, 0.0};
    EXPECT_EQ(solver.newton(2, 100.0, 350.0, z.data(), order, 1e-12, 50, xf.data(), nu.data(), it), -1);
  }
}

}  // namespace
}  // namespace kova
