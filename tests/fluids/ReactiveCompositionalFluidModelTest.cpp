// The reactive compositional fluid model: C1 and C10 split by the equation of
// state, one aqueous species held in the oil phase. The split derivatives
// against central differences of a re-solved split, the physics of that
// split, the value-level split, and the initial state of the aqueous and
// logarithmic compositions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fluids/CompositionalFixture.hpp"
#include "fluids/ReactiveCompositionalFluidModel.hpp"
#include "input/ReactionData.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
constexpr int kGas = 0, kOil = 1;
constexpr std::size_t nc = 3, nI = nc + 1, nD = nc + 3;

struct Reactive {
  test::OneCellCompositional f{{0, 3}};
  ReactionData reactions;
  std::unique_ptr<ReactiveCompositionalFluidModel> model;
  std::vector<ADScalar> row;

  Reactive() {
    setCellPropertyLayout(f.layout, 2, 2, 1, 0, 1, 0, 1, 0);
    FluidModelInputs in = f.inputs();
    in.reactions = &reactions;
    auto made = createFluid(0, in);
    model.reset(dynamic_cast<ReactiveCompositionalFluidModel*>(made.release()));
    row = f.row();
  }
  const CellPropertyLayout& l() const { return f.layout; }
  ADScalar& at(std::int32_t position) { return row[static_cast<std::size_t>(position)]; }
  ADScalar& x(int phase, int c) { return at(l().XCP + phase * static_cast<int>(nc) + c); }
  std::vector<std::vector<int>> maps() const {
    std::vector<std::vector<int>> m(2, std::vector<int>(nc + 2, -1));
    for (int k = 0; k < 2; ++k) m[kGas][static_cast<std::size_t>(2 + k)] = static_cast<int>(nI) + k;
    for (std::size_t k = 0; k < nc; ++k) m[kOil][2 + k] = static_cast<int>(nI + 2 + k);
    return m;
  }
  // Residual of the split at X = (p, T, z0, z2) and Y, with dR/dY.
  std::vector<ADScalar> residual(const std::vector<double>& X, const std::vector<double>& Y) {
    std::vector<ADScalar> x(X.begin(), X.end()), y(Y.size()), r(nD);
    for (std::size_t j = 0; j < Y.size(); ++j) y[j] = ADScalar(Y[j], nI + j);
    const std::int32_t phases[] = {kGas, kOil};
    model->equilibriumResidual(r, x, y, maps(), phases);
    return r;
  }
  // Newton on the split's equations from Y.
  std::vector<double> solve(const std::vector<double>& X, std::vector<double> Y) {
    for (int it = 0; it < 50; ++it) {
      const std::vector<ADScalar> r = residual(X, Y);
      std::vector<std::vector<double>> a(nD, std::vector<double>(nD + 1));
      double norm = 0.0;
      for (std::size_t i = 0; i < nD; ++i) {
        for (std::size_t j = 0; j < nD; ++j) a[i][j] = r[i].derivative(nI + j);
        a[i][nD] = -r[i].value();
        norm = std::max(norm, std::abs(r[i].value()));
      }
      if (norm < 1e-15) return Y;
      for (std::size_t c = 0; c < nD; ++c) {
        std::size_t piv = c;
        for (std::size_t i = c + 1; i < nD; ++i)
          if (std::abs(a[i][c]) > std::abs(a[piv][c])) piv = i;
        std::swap(a[c], a[piv]);
        for (std::size_t i = 0; i < nD; ++i) {
          if (i == c) continue;
          const double m = a[i][c] / a[c][c];
          for (std::size_t j = c; j <= nD; ++j) a[i][j] -= m * a[c][j];
        }
      }
      double step = 0.0;
      for (std::size_t i = 0; i < nD; ++i) {
        Y[i] += a[i][nD] / a[i][i];
        step = std::max(step, std::abs(a[i][nD] / a[i][i]));
      }
      if (step < 1e-15) return Y;
    }
    ADD_FAILURE() << "split did not converge";
    return Y;
  }
};

// The split of C1 0.55, C10 0.40 and an aqueous 0.05 at 90 bar: balances and
// equal fugacities hold, and computePhaseSplitAD's gradients of x and nu in
// p, T, z_0 and z_2 (z_1 closing the sum) equal central differences of the
// re-solved split.
TEST(ReactiveCompositionalFluidModelTest, SplitDerivativesMatchCentralDifferences) {
  Reactive r;
  ASSERT_EQ(r.l().numComponents, 3);
  const std::vector<double> X = {90.0, 344.26, 0.55, 0.05};
  // Start from the value-level split of the flash.
  r.at(r.l().PRES) = X[0];
  r.at(r.l().TEMP) = X[1];
  r.at(r.l().ZC + 0) = X[2];
  r.at(r.l().ZC + 1) = 1.0 - X[2] - X[3];
  r.at(r.l().ZC + 2) = X[3];
  r.x(kOil, 2) = 0.07;
  CellFlashState state = r.f.flashState();
  double iterations = 0.0;
  r.model->updateKValues(X[0], X[1], state.m_refPressure, state.m_kValues, 0);
  ASSERT_TRUE(r.model->splitPhases(r.row, state, 0, iterations));
  const double nuG0 = r.at(r.l().NU + kGas).value();
  ASSERT_GT(nuG0, 0.05);
  ASSERT_LT(nuG0, 0.95);
  // The aqueous species is all in the oil: its fraction there is z / nu_o
  // (not the 0.07 it held), and every species closes z = sum nu_j x_j (to
  // the flash's tolerance).
  EXPECT_NEAR(r.x(kOil, 2).value(), X[3] / (1.0 - nuG0), 1e-15);
  EXPECT_NEAR(r.at(r.l().NU + kOil).value(), 1.0 - nuG0, 1e-15);
  for (int k = 0; k < 2; ++k)
    EXPECT_NEAR(nuG0 * r.x(kGas, k).value() + (1.0 - nuG0) * r.x(kOil, k).value(), r.at(r.l().ZC + k).value(), 1e-6)
        << k;
  std::vector<double> Y0 = {r.x(kGas, 0).value(), r.x(kGas, 1).value(), r.x(kOil, 0).value(),
                            r.x(kOil, 1).value(), 0.05 / (1.0 - nuG0), nuG0};
  const std::vector<double> Y = r.solve(X, Y0);
  // Physics of the solved split.
  const double z[] = {X[2], 1.0 - X[2] - X[3], X[3]};
  for (std::size_t k = 0; k < nc; ++k) {
    const double gas = k < 2 ? Y[5] * Y[k] : 0.0;
    EXPECT_NEAR(gas + (1.0 - Y[5]) * Y[2 + k], z[k], 1e-13) << k;
  }
  EXPECT_NEAR(Y[0] + Y[1], 1.0, 1e-13);
  EXPECT_NEAR(Y[2] + Y[3] + Y[4], 1.0, 1e-13);
  {
    std::vector<ADScalar> xg = {Y[0], Y[1]}, xo = {Y[2], Y[3]}, fg(2), fo(2);
    r.model->setEosConditionsAD(ADScalar(X[0]), ADScalar(X[1]));
    ASSERT_GE(r.model->computeFugacitiesAD(xg, ADScalar(X[0]), ADScalar(X[1]), kGas, fg, {}), 0);
    ASSERT_GE(r.model->computeFugacitiesAD(xo, ADScalar(X[0]), ADScalar(X[1]), kOil, fo, {}), 0);
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(fg[k].value(), fo[k].value(), 1e-10 * std::abs(fg[k].value())) << k;
  }

  // The AD row: X seeded 0..3, Y at the solution.
  const std::int32_t outputs[] = {r.l().XCP + 0, r.l().XCP + 1, r.l().XCP + 3, r.l().XCP + 4,
                                  r.l().XCP + 5, r.l().NU + kGas, r.l().NU + kOil};
  r.at(r.l().PRES) = ADScalar(X[0], 0);
  r.at(r.l().TEMP) = ADScalar(X[1], 1);
  r.at(r.l().ZC + 0) = ADScalar(X[2], 2);
  r.at(r.l().ZC + 2) = ADScalar(X[3], 3);
  r.at(r.l().ZC + 1) = 1.0 - r.at(r.l().ZC + 0) - r.at(r.l().ZC + 2);
  for (std::size_t j = 0; j < 5; ++j) r.at(outputs[j]) = Y[j];
  r.at(r.l().NU + kGas) = Y[5];
  r.at(r.l().NU + kOil) = 1.0 - Y[5];
  const std::int32_t phases[] = {kGas, kOil};
  EXPECT_EQ(r.model->computePhaseSplitAD(r.row, phases), 0);
  EXPECT_NEAR(r.at(r.l().NU + kGas).value() + r.at(r.l().NU + kOil).value(), 1.0, 1e-15);
  EXPECT_NE(r.x(kGas, 0).derivative(0), 0.0);
  EXPECT_GT(r.x(kOil, 2).derivative(3), 0.5);  // the aqueous fraction follows its overall fraction
  for (std::size_t v = 0; v < nI; ++v) {
    SCOPED_TRACE(v);
    const double h = v < 2 ? 1e-3 : 1e-6;
    std::vector<double> Xp = X, Xm = X;
    Xp[v] += h;
    Xm[v] -= h;
    const std::vector<double> Yp = r.solve(Xp, Y), Ym = r.solve(Xm, Y);
    for (std::size_t o = 0; o < 7; ++o) {
      const double fd = o < 6 ? (Yp[o] - Ym[o]) / (2 * h) : -(Yp[5] - Ym[5]) / (2 * h);
      const double ad = r.at(outputs[o]).derivative(v);
      EXPECT_NEAR(ad, fd, 1e-6 * (1.0 + std::abs(fd))) << "output " << o;
    }
  }
}

// A flagged species that is absent keeps a vanishing oil fraction: w = ln(1e-20)
// and x = exp(w) = 1e-20 with the gradient of w; a present one gets its
// logarithm. With the molality switch the aqueous fractions come from the
// molalities (0.55508 mol/kg gives 0.01), and the solids from their initial
// amounts.
TEST(ReactiveCompositionalFluidModelTest, InitialAqueousAndLogarithmicCompositions) {
  struct Case {
    double molality;  // < 0: switch off
    double z2;
    double x2;  // expected oil fraction
  };
  const Case cases[] = {{-1.0, 0.0, 1e-20}, {-1.0, 0.02, 0.02}, {0.55508, 0.3, 0.01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z2);
    Reactive r;
    r.reactions.rxnFlag1 = true;
    r.reactions.rxnFlag6 = c.molality >= 0.0;
    r.reactions.ionInitialMolality = {c.molality};
    r.reactions.logXcp = {false, false, true};
    r.at(r.l().PRES) = 200.0;
    r.at(r.l().TEMP) = 344.26;
    r.at(r.l().ZC + 0) = 0.30;
    r.at(r.l().ZC + 1) = 0.70 - c.z2;
    r.at(r.l().ZC + 2) = c.z2;
    r.at(r.l().COMP_AUX + 2) = ADScalar(0.0, 5);
    CellFlashState state = r.f.flashState();
    std::int32_t status = -1;
    r.model->determinePhaseStatus(r.row, state, 0, status);
    EXPECT_GE(status, 0);
    EXPECT_NEAR(r.x(kOil, 2).value(), c.x2, 1e-12 * c.x2);
    EXPECT_NEAR(r.at(r.l().COMP_AUX + 2).value(), std::log(c.x2), 1e-12);
    EXPECT_NEAR(r.x(kOil, 2).derivative(5), c.x2, 1e-12 * c.x2);
    if (c.molality >= 0.0) EXPECT_NEAR(r.at(r.l().ZC + 2).value(), 0.01, 1e-15);
  }
}

// Equation-of-state fractions summing to 0.8 are flashed as (0.375, 0.625)
// and leave the phase-state decision as they came, values and gradients; a
// lone phase gets nu = S = 1 and the other 0.
TEST(ReactiveCompositionalFluidModelTest, PhaseStateRestoresTheEosFractions) {
  Reactive r;
  r.at(r.l().PRES) = 200.0;
  r.at(r.l().TEMP) = 344.26;
  r.at(r.l().ZC + 0) = ADScalar(0.3, 2);
  r.at(r.l().ZC + 2) = ADScalar(0.2, 3);
  r.at(r.l().ZC + 1) = 1.0 - r.at(r.l().ZC + 0) - r.at(r.l().ZC + 2);
  CellFlashState state = r.f.flashState();
  std::int32_t status = -1;
  double iterations = 0.0;
  ASSERT_GE(r.model->computePhaseState(r.row, state, 0, status, iterations), 0);
  ASSERT_TRUE(status == 0 || status == 1) << status;
  const double expected[][3] = {{0.3, 1.0, 0.0}, {0.5, -1.0, -1.0}, {0.2, 0.0, 1.0}};
  for (int k = 0; k < 3; ++k) {
    const ADScalar& z = r.at(r.l().ZC + k);
    EXPECT_NEAR(z.value(), expected[k][0], 1e-15) << k;
    EXPECT_NEAR(z.derivative(2), expected[k][1], 1e-15) << k;
    EXPECT_NEAR(z.derivative(3), expected[k][2], 1e-15) << k;
  }
  EXPECT_EQ(r.at(r.l().NU + status).value(), 1.0);
  EXPECT_EQ(r.at(r.l().SAT + status).value(), 1.0);
  EXPECT_EQ(r.at(r.l().NU + 1 - status).value(), 0.0);
  EXPECT_EQ(r.at(r.l().SAT + 1 - status).value(), 0.0);
}

}  // namespace
}  // namespace kova
