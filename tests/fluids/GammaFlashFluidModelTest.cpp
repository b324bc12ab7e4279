// The gamma-flash fluid model and its tie-line solver: the tie-line of a
// gamma point for the example deck's mixture in the order the gamma set-up
// gives it (known answer), equal fugacities and the lever rule for three and
// four components, the Newton iteration count, the damping, the fugacity
// test, the elimination without row exchanges, the Wilson window of the
// K-value refresh, the phase status and the cell properties with their
// derivatives against central differences of a complete re-evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fluids/CompositionalFixture.hpp"
#include "fluids/GammaExampleFluid.hpp"
#include "fluids/CompositionalPhaseModel.hpp"
#include "fluids/GammaFlashFluidModel.hpp"
#include "fluids/flash/EosFlash.hpp"
#include "input/SimulationData.hpp"
#include "common/TestHelpers.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
constexpr int kGas = 0, kOil = 1;
constexpr std::int32_t kGammaCode = 8;

test::OneCellCompositional exampleFluid() { return test::exampleGammaFluid(); }

std::unique_ptr<GammaFlashFluidModel> gammaModel(test::OneCellCompositional& f) {
  return std::make_unique<GammaFlashFluidModel>(f.inputs());
}

// Relative fugacity mismatch of x (liquid) and y (vapour) at p, T, from the
// phase model's value form, independent of the solver's own fugacities.
double fugacityMismatch(GammaFlashFluidModel& model, double p, double T, const std::vector<double>& x,
                        const std::vector<double>& y) {
  const std::size_t n = x.size();
  std::vector<double> fL(n), fV(n);
  model.setEosConditions(p, T);
  EXPECT_EQ(model.eosModel().computeFugacities(x, p, true, fL, {}), 0);
  EXPECT_EQ(model.eosModel().computeFugacities(y, p, false, fV, {}), 0);
  double worst = 0.0;
  for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(fL[i] / fV[i] - 1.0));
  return worst;
}

// NC4, C1, C10 at 100 bar and 360 K: the tie-line through gamma 0.202218
// (computed independently). With C1 first the gamma of this family folds:
// the order of the set-up matters.
TEST(GammaFlashTest, ExampleMixtureTieLineKnownAnswer) {
  test::OneCellCompositional f = exampleFluid();
  ASSERT_EQ(f.fluid.compNames, (std::vector<std::string>{"NC4", "C1", "C10"}));
  auto model = gammaModel(f);
  EXPECT_EQ(model->eosData().type, EosData::kPR);
  const double p = 100.0, T = 360.0;
  std::vector<double> K(3), x(3, -1.0), y(3, -1.0);
  model->wilsonKValues(p, T, K);
  std::int32_t iterations = 0;
  ASSERT_EQ(model->gammaFlash(p, T, std::vector{0.202218}, K, x, y, iterations), 0);
  const double xKnown[] = {0.234769, 0.315378, 0.449853};
  const double yKnown[] = {0.072014, 0.923447, 0.004540};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(x[i], xKnown[i], 1e-6) << i;
    EXPECT_NEAR(y[i], yKnown[i], 1e-6) << i;
    EXPECT_DOUBLE_EQ(K[i], y[i] / x[i]);
  }
  EXPECT_GT(iterations, 0);
}

// Two, three and four components (in the order of the gamma set-up: the smallest
// acentric factor next to last, the largest last): the tie-line has equal
// fugacities, 0.8 x + 0.2 y = gamma for the first nc - 2 components, and
// both compositions sum to 1.
TEST(GammaFlashTest, TieLinesHaveEqualFugacitiesAndTheLeverPoint) {
  struct Case {
    std::vector<int> components;  // C1 C3 C6 C10 C15 C20
    double p, T;
    std::vector<double> gamma;
  };
  const Case cases[] = {
      {{0, 3}, 100.0, 344.26, {}},  // a binary: no lever rows
      {{3, 0, 5}, 90.0, 344.26, {0.30}},
      {{1, 2, 0, 3}, 60.0, 320.0, {0.08, 0.12}},
  };
  for (const Case& c : cases) {
    test::OneCellCompositional f(c.components, kGammaCode);
    f.fluid.eosTolerance = 1e-12;
    SCOPED_TRACE(f.nc);
    auto model = gammaModel(f);
    const auto n = static_cast<std::size_t>(f.nc);
    std::vector<double> K(n), x(n), y(n);
    model->wilsonKValues(c.p, c.T, K);
    std::int32_t iterations = 0;
    ASSERT_EQ(model->gammaFlash(c.p, c.T, c.gamma, K, x, y, iterations), 0);
    double sx = 0.0, sy = 0.0, distance = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      sx += x[i];
      sy += y[i];
      distance += std::abs(x[i] - y[i]);
      EXPECT_GT(x[i], 0.0);
      EXPECT_GT(y[i], 0.0);
    }
    EXPECT_GT(distance, 0.05);  // not the trivial solution
    EXPECT_NEAR(sx, 1.0, 1e-10);
    EXPECT_NEAR(sy, 1.0, 1e-10);
    for (std::size_t i = 0; i + 2 < n; ++i) EXPECT_NEAR(0.8 * x[i] + 0.2 * y[i], c.gamma[i], 1e-10) << i;
    EXPECT_LT(fugacityMismatch(*model, c.p, c.T, x, y), 1e-10);
  }
}

// The Newton Jacobian of the tie-line solver: d f_i / d x_j of both roots
// against central differences of the phase model's value fugacities, for
// six unequal (unnormalised, one slightly negative) compositions as the
// solver meets them, with the fugacities equal to the value form's.
TEST(GammaFlashTest, FugacityJacobianMatchesCentralDifferences) {
  test::OneCellCompositional f({1, 2, 3, 4, 0, 5}, kGammaCode);
  auto model = gammaModel(f);
  const std::size_t n = 6;
  struct Case {
    std::vector<double> x;
    double p;
    std::int32_t phase;
  };
  const Case cases[] = {
      {{0.033, 0.085, 0.249, 0.187, 0.479, -0.0349}, 130.0, kOil},
      {{0.0162, 0.0079, 0.0033, 0.00032, 0.972, 1e-5}, 130.0, kGas},
      {{0.05, 0.11, 0.21, 0.13, 0.42, 0.09}, 210.0, kOil},
      {{0.04, 0.03, 0.02, 0.01, 0.89, 0.003}, 180.0, kGas},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    model->setEosConditions(c.p, 344.26);
    std::vector<double> fugacities(n), jacobian(n * n), reference(n), up(n), down(n);
    ASSERT_EQ(model->fugacityJacobian(c.x, c.p, c.phase, fugacities, jacobian), 0);
    const bool smallest = c.phase == kOil;
    ASSERT_EQ(model->eosModel().computeFugacities(c.x, c.p, smallest, reference, {}), 0);
    EXPECT_EQ(fugacities, reference);
    for (std::size_t j = 0; j < n; ++j) {
      const double h = 1e-6;
      std::vector<double> x = c.x;
      x[j] = c.x[j] + h;
      ASSERT_EQ(model->eosModel().computeFugacities(x, c.p, smallest, up, {}), 0);
      x[j] = c.x[j] - h;
      ASSERT_EQ(model->eosModel().computeFugacities(x, c.p, smallest, down, {}), 0);
      for (std::size_t i = 0; i < n; ++i) {
        const double fd = (up[i] - down[i]) / (2.0 * h);
        EXPECT_NEAR(jacobian[i * n + j], fd, 1e-6 * (std::abs(fd) + c.p)) << i << " " << j;
      }
    }
  }
}

// Started on a converged tie-line, substitution converges at once and the
// Newton stage counts exactly the iteration that detects convergence.
TEST(GammaFlashTest, NewtonCountsEveryIterationIncludingTheConvergedOne) {
  test::OneCellCompositional f = exampleFluid();
  auto model = gammaModel(f);
  std::vector<double> K(3), x(3), y(3);
  model->wilsonKValues(100.0, 360.0, K);
  std::int32_t iterations = 0;
  ASSERT_EQ(model->gammaFlash(100.0, 360.0, std::vector{0.202218}, K, x, y, iterations), 0);
  iterations = 5;
  std::vector<double> x2(3), y2(3);
  ASSERT_EQ(model->gammaFlash(100.0, 360.0, std::vector{0.202218}, K, x2, y2, iterations), 0);
  EXPECT_EQ(iterations, 6);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(x2[i], x[i], 1e-9);
}

// A K-value within 1e-8 of 1 stops the substitution at once; the Newton
// stage then starts from zero compositions, whose Jacobian has a zero pivot:
// the call fails with the solver's messages, leaving x and y as they were
// and K at the substitution's values.
TEST(GammaFlashTest, TrivialKValuesFailWithoutTouchingTheOutputs) {
  test::OneCellCompositional f = exampleFluid();
  auto model = gammaModel(f);
  std::vector<double> K{1.5, 1.0 + 5e-9, 2.0}, x(3, -7.0), y(3, -8.0);
  std::int32_t iterations = 0;
  const std::string log = test::captureConsoleAt(3, [&] {
    EXPECT_EQ(model->gammaFlash(100.0, 360.0, std::vector{0.2}, K, x, y, iterations), -1);
  });
  EXPECT_NE(log.find("Linear Solver FAILED... a zero pivot\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Newton Gamma flash failed\n"), std::string::npos) << log;
  EXPECT_EQ(iterations, 1);
  EXPECT_EQ(x, std::vector<double>(3, -7.0));
  EXPECT_EQ(y, std::vector<double>(3, -8.0));
  EXPECT_EQ(K, (std::vector<double>{1.5, 1.0 + 5e-9, 2.0}));
}

// Arrays too short for the components are refused before anything is read
// or written.
TEST(GammaFlashTest, ShortArraysAreRefused) {
  test::OneCellCompositional f = exampleFluid();
  auto model = gammaModel(f);
  std::vector<double> K{2.0, 3.0, 0.1}, x(3, -1.0), y(3, -1.0), shortK{2.0, 3.0}, shortX(2, -1.0);
  std::int32_t iterations = 0;
  EXPECT_EQ(model->gammaFlash(100.0, 360.0, std::vector<double>{}, K, x, y, iterations), -1);
  EXPECT_EQ(model->gammaFlash(100.0, 360.0, std::vector{0.2}, shortK, x, y, iterations), -1);
  EXPECT_EQ(model->gammaFlash(100.0, 360.0, std::vector{0.2}, K, shortX, y, iterations), -1);
  EXPECT_EQ(model->gammaFlash(100.0, 360.0, std::vector{0.2}, K, x, shortX, iterations), -1);
  EXPECT_EQ(K, (std::vector<double>{2.0, 3.0, 0.1}));
  EXPECT_EQ(x, std::vector<double>(3, -1.0));
  EXPECT_EQ(iterations, 0);
}

// The damping scales a step whose largest entry exceeds 0.1 so that this
// entry becomes exactly 0.1; a step that is not finite scales to 0 (the
// Newton stage then gives up).
TEST(GammaFlashTest, NewtonStepScale) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> step;
    double scale;
  };
  const Case cases[] = {
      {{0.05, -0.02}, 1.0},  {{0.1, -0.1}, 1.0},   {{0.4, -0.05}, 0.25},
      {{0.01, -2.0}, 0.05},  {{0.0, 0.0}, 1.0},    {{0.3, nan}, 0.0},
      {{inf, 0.0}, 0.0},
  };
  for (const Case& c : cases) {
    const double e = GammaFlashFluidModel::newtonStepScale(c.step);
    EXPECT_EQ(e, c.scale);
    double largest = 0.0;
    for (const double d : c.step) largest = std::max(largest, std::abs(e * d));
    if (e > 0.0) {
      EXPECT_LE(largest, 0.1 + 1e-17);
    }
  }
  EXPECT_DOUBLE_EQ(0.25 * 0.4, 0.1);
}

// The fugacity test: relative to the side above 1e-8, both below 1e-8
// agree, one zero against a non-zero disagrees, a NaN never agrees.
TEST(GammaFlashTest, FugacityAgreement) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> a, b;
    bool agree;
  };
  const Case cases[] = {
      {{10.0, 2.0}, {10.0 * (1 + 9e-7), 2.0}, true},
      {{10.0, 2.0}, {10.0 * (1 + 2e-6), 2.0}, false},
      {{0.0, 5e-9}, {3e-9, 0.0}, true},
      {{0.0, 1.0}, {1e-3, 1.0}, false},
      {{1e-3, 1.0}, {0.0, 1.0}, false},
      {{1.0, nan}, {1.0, 1.0}, false},
      {{1.0, 1.0}, {1.0, nan}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GammaFlashFluidModel::fugacitiesAgree(c.a, c.b, 1e-6), c.agree) << c.a[0] << " " << c.b[0];
  }
}

// Elimination without row exchanges: a known solution; a zero (or NaN)
// pivot fails even when the matrix is regular.
TEST(GammaFlashTest, EliminationWithoutRowExchanges) {
  std::vector<double> a{4.0, 1.0, 2.0, 2.0, 5.0, 1.0, 1.0, 2.0, 6.0};
  const std::vector<double> s0{1.0, -2.0, 3.0};
  std::vector<double> b(3, 0.0);
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) b[r] += a[r * 3 + c] * s0[c];
  std::vector<double> s(3, 0.0);
  ASSERT_TRUE(GammaFlashFluidModel::solveWithoutPivoting(3, a, b, s));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(s[i], s0[i], 1e-14);
  std::vector<double> swapped{0.0, 1.0, 1.0, 0.0}, rhs{1.0, 2.0}, out(2, 0.0);
  EXPECT_FALSE(GammaFlashFluidModel::solveWithoutPivoting(2, swapped, rhs, out));
  std::vector<double> tiny{1e-65, 1.0, 1.0, 0.0}, notANumber{std::nan(""), 1.0, 1.0, 1.0};
  EXPECT_FALSE(GammaFlashFluidModel::solveWithoutPivoting(2, tiny, rhs, out));
  EXPECT_FALSE(GammaFlashFluidModel::solveWithoutPivoting(2, notANumber, rhs, out));
}

// ---- the fluid model ----------------------------------------------------------------------

struct GammaCell {
  test::OneCellCompositional f;
  std::unique_ptr<GammaFlashFluidModel> model;
  std::vector<ADScalar> row;
  CellFlashState state;
  std::int32_t status = -1;

  explicit GammaCell(test::OneCellCompositional fluid)
      : f(std::move(fluid)), model(gammaModel(f)), row(f.row()), state(f.flashState()) {}

  const CellPropertyLayout& l() const { return f.layout; }
  ADScalar& at(std::int32_t position) { return row[static_cast<std::size_t>(position)]; }
  // p, T and z as independent variables 0, 1 and 2 + c (the last fraction
  // closes the sum) when seeded.
  void set(double p, double T, const std::vector<double>& z, bool seeded) {
    const std::int32_t nc = f.nc;
    row.assign(row.size(), ADScalar(0.0));
    at(l().PRES) = ADScalar(p);
    at(l().TEMP) = ADScalar(T);
    if (seeded) {
      at(l().PRES).seed(0);
      at(l().TEMP).seed(1);
    }
    ADScalar& last = at(l().ZC + nc - 1);
    last = 1.0;
    for (std::int32_t c = 0; c < nc - 1; ++c) {
      ADScalar& zc = at(l().ZC + c);
      zc = z[static_cast<std::size_t>(c)];
      if (seeded) zc.seed(static_cast<std::uint64_t>(2 + c));
      last -= zc;
    }
  }
  // A new cell: the status decision, then the properties.
  void evaluate(double p, double T, const std::vector<double>& z, bool seeded) {
    state = f.flashState();
    set(p, T, z, seeded);
    model->determinePhaseStatus(row, state, 0, status);
    set(p, T, z, seeded);
    model->computeCellProperties(row, state, 0, status);
  }
};

// A cell of the example components near the known tie-line (100 bar,
// 360 K, z = 0.2 NC4, 0.45 C1, 0.35 C10) splits;
// the split's derivatives (compositions, fractions, densities, saturations)
// equal central differences of a complete re-evaluation.
TEST(GammaFlashFluidModelTest, SplitDerivativesMatchCentralDifferences) {
  GammaCell cell(exampleFluid());
  const double p0 = 100.0, T0 = 360.0;
  const std::vector<double> z0{0.2, 0.45};  // NC4, C1; C10 closes
  cell.evaluate(p0, T0, z0, true);
  ASSERT_EQ(cell.status, 2);
  const CellPropertyLayout& l = cell.l();
  ASSERT_GT(cell.at(l.NU + kGas).value(), 0.05);
  ASSERT_GT(cell.at(l.NU + kOil).value(), 0.05);
  std::vector<std::int32_t> outputs;
  for (std::int32_t j = 0; j < 2; ++j) {
    for (std::int32_t k = 0; k < 3; ++k) outputs.push_back(l.XCP + j * 3 + k);
    outputs.push_back(l.NU + j);
    outputs.push_back(l.DENSITY + j);
    outputs.push_back(l.MASS_DENSITY + j);
    outputs.push_back(l.SAT + j);
  }
  std::vector<ADScalar> ad;
  for (const std::int32_t o : outputs) ad.push_back(cell.at(o));
  EXPECT_NE(ad[0].derivative(0), 0.0);
  EXPECT_NEAR(cell.at(l.NU + kGas).value() + cell.at(l.NU + kOil).value(), 1.0, 1e-14);
  EXPECT_NEAR(cell.at(l.SAT + kGas).value() + cell.at(l.SAT + kOil).value(), 1.0, 1e-14);
  for (std::int32_t v = 0; v < 4; ++v) {
    SCOPED_TRACE(v);
    const double h = v < 2 ? 1e-3 : 1e-5;
    std::vector<std::vector<double>> sides;
    for (const double sign : {1.0, -1.0}) {
      double p = p0, T = T0;
      std::vector<double> z = z0;
      if (v == 0) p += sign * h;
      if (v == 1) T += sign * h;
      if (v >= 2) z[static_cast<std::size_t>(v - 2)] += sign * h;
      cell.evaluate(p, T, z, false);
      ASSERT_EQ(cell.status, 2);
      std::vector<double> values;
      for (const std::int32_t o : outputs) values.push_back(cell.at(o).value());
      sides.push_back(values);
    }
    for (std::size_t k = 0; k < outputs.size(); ++k) {
      const double fd = (sides[0][k] - sides[1][k]) / (2.0 * h);
      EXPECT_NEAR(ad[k].derivative(static_cast<std::uint64_t>(v)), fd, 1e-5 * (1.0 + std::abs(fd)))
          << "output " << k << " at " << outputs[k];
    }
  }
}

// Single-phase cells: the gas and the oil of the example components. The
// other phase has density 1, mass density 0, fraction and saturation 0; the
// present phase holds z with its derivatives and its density carries the
// derivatives of a re-evaluation. The phase status labels them so even when
// the row holds two-phase fractions of another state.
TEST(GammaFlashFluidModelTest, SinglePhaseCells) {
  struct Case {
    double p;
    std::vector<double> z;
    int phase;
  };
  // The last mixture does not split (its flash fails): the label decides.
  const Case cases[] = {{30.0, {0.02, 0.9795}, kGas}, {200.0, {0.2, 0.05}, kOil}, {400.0, {0.2, 0.45}, kOil}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    GammaCell cell(exampleFluid());
    const CellPropertyLayout& l = cell.l();
    cell.set(c.p, 360.0, c.z, true);
    cell.at(l.NU + kGas) = 0.5;
    cell.at(l.NU + kOil) = 0.5;
    cell.model->determinePhaseStatus(cell.row, cell.state, 0, cell.status);
    ASSERT_EQ(cell.status, c.phase);
    cell.evaluate(c.p, 360.0, c.z, true);
    ASSERT_EQ(cell.status, c.phase);
    const int s = c.phase, o = 1 - c.phase;
    EXPECT_EQ(cell.at(l.NU + s).value(), 1.0);
    EXPECT_EQ(cell.at(l.NU + o).value(), 0.0);
    EXPECT_EQ(cell.at(l.SAT + s).value(), 1.0);
    EXPECT_EQ(cell.at(l.SAT + o).value(), 0.0);
    EXPECT_EQ(cell.at(l.DENSITY + o).value(), 1.0);
    EXPECT_EQ(cell.at(l.MASS_DENSITY + o).value(), 0.0);
    for (std::int32_t k = 0; k < 3; ++k) {
      const ADScalar& x = cell.at(l.XCP + s * 3 + k);
      EXPECT_EQ(x.value(), cell.at(l.ZC + k).value());
      for (std::uint64_t v = 0; v < 4; ++v) EXPECT_EQ(x.derivative(v), cell.at(l.ZC + k).derivative(v));
    }
    const ADScalar rho = cell.at(l.DENSITY + s);
    for (std::uint64_t v = 0; v < 4; ++v) {
      const double h = v < 2 ? 1e-3 : 1e-6;
      double sides[2];
      for (int k = 0; k < 2; ++k) {
        const double d = k == 0 ? h : -h;
        std::vector<double> z = c.z;
        if (v >= 2) z[v - 2] += d;
        cell.evaluate(c.p + (v == 0 ? d : 0.0), 360.0 + (v == 1 ? d : 0.0), z, false);
        ASSERT_EQ(cell.status, c.phase);
        sides[k] = cell.at(l.DENSITY + s).value();
      }
      const double fd = (sides[0] - sides[1]) / (2.0 * h);
      EXPECT_NEAR(rho.derivative(v), fd, 1e-5 * (1.0 + std::abs(fd))) << v;
    }
    // The gamma formulation's single-phase statuses.
    EXPECT_EQ(cell.model->singlePhaseStatus(c.p, 360.0, &cell.at(l.ZC)), c.phase == kOil ? 4 : 3);
  }
}

// Wilson K-values at T = Tc are Pc / p; the refresh follows the window:
// |p - reference| above it recomputes, at or below it keeps the K-values;
// after a trivial flash the reference is -window, so any positive p
// recomputes.
TEST(GammaFlashFluidModelTest, WilsonWindowOfTheKValueRefresh) {
  test::OneCellCompositional f = exampleFluid();
  f.fluid.kReuseWindow = 20.0;
  auto model = gammaModel(f);
  ASSERT_EQ(model->kReuseWindow(), 20.0);
  const EosData& eos = model->eosData();
  std::vector<double> K(3);
  model->wilsonKValues(80.0, eos.tc[1], K);
  EXPECT_DOUBLE_EQ(K[1], eos.pc[1] / 80.0);
  model->wilsonKValues(80.0, 330.0, K);
  EXPECT_DOUBLE_EQ(K[2], eos.pc[2] / 80.0 * std::exp(5.37 * (1.0 + eos.acentric[2]) * (1.0 - eos.tc[2] / 330.0)));
  struct Case {
    double reference, p;
    bool refreshed;
  };
  const Case cases[] = {{100.0, 120.0, false}, {100.0, 80.0, false}, {100.0, 120.5, true},
                        {100.0, 79.5, true},   {-20.0, 0.5, true},   {-20.0, 0.0, false}};
  for (const Case& c : cases) {
    std::vector<double> k{7.0, 7.0, 7.0};
    double reference = c.reference;
    model->updateKValues(c.p, 330.0, reference, k, 0);
    EXPECT_EQ(k[0] != 7.0, c.refreshed) << c.reference << " " << c.p;
    EXPECT_EQ(reference, c.reference);
  }
  // A flash that fails (no K-values held, the reference within the window)
  // labels the cell and resets the reference; a status of 3 stays 3.
  GammaCell cell(exampleFluid());
  cell.set(30.0, 360.0, {0.02, 0.9795}, false);
  for (const std::int32_t entry : {1, 3}) {
    std::fill(cell.state.m_kValues.begin(), cell.state.m_kValues.end(), 0.0);
    cell.state.m_refPressure = 30.0;
    std::int32_t status = entry;
    double work = 0.0;
    EXPECT_LT(cell.model->computePhaseState(cell.row, cell.state, 0, status, work), 0);
    EXPECT_EQ(status, entry == 3 ? 3 : kGas);
    EXPECT_EQ(cell.state.m_refPressure, -cell.model->kReuseWindow());
  }
  // The next call starts from Wilson K-values at any positive pressure: this
  // split leaves the whole mixture in the gas (a negative oil fraction).
  std::int32_t status = 3;
  double work = 0.0;
  EXPECT_EQ(cell.model->computePhaseState(cell.row, cell.state, 0, status, work), 0);
  EXPECT_EQ(status, 0);
  EXPECT_GT(cell.at(cell.l().NU + kGas).value(), 1.0);
  EXPECT_EQ(cell.at(cell.l().NU + kOil).value(), 1.0 - cell.at(cell.l().NU + kGas).value());
  EXPECT_EQ(cell.state.m_refPressure, 30.0);
  cell.model->determinePhaseStatus(cell.row, cell.state, 0, status);
  EXPECT_EQ(status, kGas);
  // A two-phase split stores the cell's pressure as the reference and
  // reports both phases.
  cell.set(100.0, 360.0, {0.2, 0.45}, false);
  cell.model->wilsonKValues(100.0, 360.0, cell.state.m_kValues);
  cell.at(cell.l().XCP).seed(3);  // a stale derivative goes
  status = 1;
  EXPECT_EQ(cell.model->computePhaseState(cell.row, cell.state, 0, status, work), 0);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(cell.state.m_refPressure, 100.0);
  const double nu = cell.at(cell.l().NU + kGas).value();
  EXPECT_GT(nu, 0.1);
  EXPECT_LT(nu, 0.9);
  EXPECT_TRUE(cell.at(cell.l().XCP).isConstant());
}

// Code 8 makes the gamma-flash model, kind 3, and its copy evaluates like
// it with its own flash and EOS data.
TEST(GammaFlashFluidModelTest, FactoryCodeAndCopy) {
  test::OneCellCompositional f = exampleFluid();
  const std::unique_ptr<FluidModel> model = createFluid(kGammaCode, f.inputs());
  auto* gamma = dynamic_cast<GammaFlashFluidModel*>(model.get());
  ASSERT_NE(gamma, nullptr);
  EXPECT_EQ(model->modelKind(), FluidModel::kGammaFlash);
  EXPECT_NE(dynamic_cast<EosFlash*>(model->getFlash()), nullptr);
  EXPECT_EQ(model->getEosData(), nullptr);
  const std::unique_ptr<FluidModel> copy = createFluidCopy(*model, 4);
  auto* twin = dynamic_cast<GammaFlashFluidModel*>(copy.get());
  ASSERT_NE(twin, nullptr);
  EXPECT_NE(copy->getFlash(), model->getFlash());
  EXPECT_NE(&twin->eosData(), &gamma->eosData());
  std::vector<double> K1(3), K2(3), x1(3), y1(3), x2(3), y2(3);
  gamma->wilsonKValues(100.0, 360.0, K1);
  twin->wilsonKValues(100.0, 360.0, K2);
  std::int32_t n1 = 0, n2 = 0;
  ASSERT_EQ(gamma->gammaFlash(100.0, 360.0, std::vector{0.202218}, K1, x1, y1, n1), 0);
  ASSERT_EQ(twin->gammaFlash(100.0, 360.0, std::vector{0.202218}, K2, x2, y2, n2), 0);
  EXPECT_EQ(x1, x2);
  EXPECT_EQ(n1, n2);
}

TEST(GammaFlashFluidModelDeathTest, ThreePhasesAreRefused) {
  test::OneCellCompositional f = exampleFluid();
  setCellPropertyLayout(f.layout, 3, 3, 1, 0, 0, 0, 0, 0);
  KOVA_EXPECT_EXIT(GammaFlashFluidModel model(f.inputs()), 1, "gamma-flash fluid model needs two phases");
}

}  // namespace
}  // namespace kova
