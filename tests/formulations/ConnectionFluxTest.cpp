#include "formulations/ConnectionFlux.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "formulations/ConnectionSamples.hpp"
#include "support/DeathTest.hpp"
#include "support/FDJacobianCheck.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// Plain flux of c for cell values u (indexed by cell).
double plainFlux(const InputConnection& c, const std::vector<double>& u, double scale = 1.0) {
  double acc = 0.0;
  computeFlux(c, acc, scale, [&u](std::int32_t cell, double& out) { out = u[static_cast<std::size_t>(cell)]; });
  return acc;
}

// AD flux of c for AD cell values.
ADScalar adFlux(const InputConnection& c, const std::vector<ADScalar>& u, double scale = 1.0) {
  ADScalar acc;
  computeFlux(c, acc, scale, [&u](std::int32_t cell, ADScalar& out) { out = u[static_cast<std::size_t>(cell)]; });
  return acc;
}

TEST(ConnectionFluxTest, TwoPointValuesAndGradients) {
  InputConnection c = test::makeConnection(TwoPointConnection, {4, 7}, {}, {-2.5, 2.5});
  std::vector<double> u(8, 0.0);
  u[4] = 180.0;
  u[7] = 195.0;
  EXPECT_DOUBLE_EQ(plainFlux(c, u), 2.5 * 15.0);
  EXPECT_DOUBLE_EQ(plainFlux(c, u, -0.3), -0.3 * 2.5 * 15.0);
  u[7] = 180.0;
  EXPECT_EQ(plainFlux(c, u), 0.0);

  // The accumulator is added to.
  double acc = 10.0;
  u[7] = 184.0;
  computeFlux(c, acc, 1.0, [&u](std::int32_t cell, double& out) { out = u[static_cast<std::size_t>(cell)]; });
  computeFlux(c, acc, 1.0, [&u](std::int32_t cell, double& out) { out = u[static_cast<std::size_t>(cell)]; });
  EXPECT_DOUBLE_EQ(acc, 10.0 + 2 * 2.5 * 4.0);

  // Multiplier with a derivative, constant cell values: T (u1 - u0) dm.
  c.multiplier = ADScalar(1.2, 40);
  ADScalar a(3.0);
  computeFlux(c, a, 1.0, [&u](std::int32_t cell) { return u[static_cast<std::size_t>(cell)]; });
  EXPECT_DOUBLE_EQ(a.value(), 3.0 + 1.2 * 2.5 * 4.0);
  EXPECT_DOUBLE_EQ(a.derivative(40), 2.5 * 4.0);

  // AD cell values, constant multiplier m: m scale T (du1 - du0).
  c.multiplier = 0.8;
  std::vector<ADScalar> ua(8, ADScalar(0.0));
  ua[4] = ADScalar(180.0, 1);
  ua[7] = ADScalar(184.0, 2);
  const ADScalar f = adFlux(c, ua, 2.0);
  EXPECT_NEAR(f.value(), 0.8 * 2.0 * 2.5 * 4.0, 1e-12);
  EXPECT_DOUBLE_EQ(f.derivative(1), -0.8 * 2.0 * 2.5);
  EXPECT_DOUBLE_EQ(f.derivative(2), 0.8 * 2.0 * 2.5);
}

// The phase potential and its upstream cell, on values and on AD values, for
// a two-point connection of transmissibility 2.5 between cells 4 and 7 with
// gravity term -0.8: the head takes the mean density when both cells hold
// the phase and the one density of the cell that holds it otherwise; the
// flow runs each way.
TEST(ConnectionFluxTest, PhasePotentialAndUpstreamCellOnValuesAndADValues) {
  const InputConnection c = test::makeConnection(TwoPointConnection, {4, 7}, {}, {-2.5, 2.5});
  const double g = -0.8, rho4 = 0.9, rho7 = 0.7;
  const struct {
    bool in4, in7;
    double p4, p7;
    double head;
    std::int32_t up;
  } cases[] = {
      {true, true, 180.0, 195.0, 0.5 * (rho4 + rho7) * g, 7},   // into 4 from 7
      {true, true, 195.0, 180.0, 0.5 * (rho4 + rho7) * g, 4},   // into 7 from 4
      {true, false, 180.0, 180.2, rho4 * g, 4},                 // only 4 holds it: 0.5 - 0.72 < 0
      {false, true, 180.0, 180.3, rho7 * g, 7},                 // only 7 holds it: 0.75 - 0.56 > 0
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.in4 << k.in7 << " " << k.p4 << " " << k.p7);
    const double expected = k.head + 2.5 * (k.p7 - k.p4);
    std::vector<double> u(8, 0.0);
    u[4] = k.p4;
    u[7] = k.p7;
    double potential = 0.0;
    const double head = phasePotential(c, k.in4, k.in7, rho4, rho7, g, potential,
                                       [&u](std::int32_t cell) { return u[static_cast<std::size_t>(cell)]; });
    EXPECT_DOUBLE_EQ(head, k.head);
    EXPECT_NEAR(potential, expected, 1e-12);
    ASSERT_EQ(expected > 0.0, k.up == 7);
    EXPECT_EQ(upstreamCell(c, potential), k.up);
    // AD: pressures as unknowns 0 (cell 4) and 1 (cell 7), density of cell 4 as unknown 2.
    std::vector<ADScalar> v(8, ADScalar(0.0));
    v[4] = ADScalar(k.p4, 0);
    v[7] = ADScalar(k.p7, 1);
    const ADScalar r4(rho4, 2), r7(rho7), G(g);
    ADScalar ad;
    const auto stored = [&v](std::int32_t cell) -> const ADScalar& { return v[static_cast<std::size_t>(cell)]; };
    const double adHead = phasePotential(c, k.in4, k.in7, r4, r7, G, ad, stored);
    EXPECT_EQ(adHead, head);
    EXPECT_EQ(ad.value(), potential);
    EXPECT_EQ(upstreamCell(c, ad), upstreamCell(c, potential));
    EXPECT_DOUBLE_EQ(ad.derivative(0), -2.5);
    EXPECT_DOUBLE_EQ(ad.derivative(1), 2.5);
    EXPECT_DOUBLE_EQ(ad.derivative(2), k.in4 ? (k.in7 ? 0.5 * g : g) : 0.0);
  }
  // A potential of exactly 0 (or NaN) leaves the first cell upstream.
  EXPECT_EQ(upstreamCell(c, 0.0), 4);
  EXPECT_EQ(upstreamCell(c, std::nan("")), 4);
}

TEST(ConnectionFluxTest, EmptyListsReduceToTwoPointFluxes) {
  const double u0 = 150.0, u1 = 171.0;
  const std::vector<double> u = {u0, u1, 999.0};
  const struct {
    const char* name;
    InputConnection c;
    double expected;
  } cases[] = {
      {"NTPFA-C",
       test::makeConnection(NTPFA_C, {0, 1, 2}, {{}, {}, {}, {}}, {1.0, 3.0, 2.0, 4.0, 5.0, 1.0, 2.0, 6.0}),
       // alpha 2, beta 3, gamma 3, delta 4.
       (u1 * 3.0 * 3.0 - u0 * 2.0 * 4.0) / 7.0},
      {"NTPFA-B", test::makeConnection(NTPFA_B, {0, 1, 2}, {{}, {}}, {1.0, 3.0, 2.0, 6.0}), 4.0 * u1 - 2.0 * u0},
      {"NTPFA-A", test::makeConnection(NTPFA_A, {0, 1, 2}, {{}, {}}, {0.5, 1.0, 3.0, 2.0, 6.0}),
       0.5 * (u1 - u0) + 4.0 * u1 - 2.0 * u0},
      {"NMPFA-B", test::makeConnection(NMPFA_B, {0, 1, 2}, {{}, {}}, {2.0, 5.0}), 3.5 * (u1 - u0)},
      {"NMPFA-A", test::makeConnection(NMPFA_A, {0, 1, 2}, {{}, {}}, {2.5}), 2.5 * (u1 - u0)},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(plainFlux(c.c, u), c.expected, 1e-9 * std::abs(c.expected)) << c.name;
    std::vector<ADScalar> ua = {ADScalar(u0, 0), ADScalar(u1, 1), ADScalar(999.0, 2)};
    const ADScalar f = adFlux(c.c, ua);
    EXPECT_NEAR(f.value(), c.expected, 1e-9 * std::abs(c.expected)) << c.name;
  }
}

TEST(ConnectionFluxTest, NmpfaACorrectionsOfOppositeSignCancel) {
  // S_A = 0.5 (u2 - u0) = 10, S_B = -0.5 (u3 - u1) = -10: F = t0 (u1 - u0).
  const InputConnection c = test::makeConnection(NMPFA_A, {0, 1, 2, 3}, {{2}, {3}}, {1.5, 0.5, -0.5});
  const std::vector<double> u = {100.0, 130.0, 120.0, 150.0};
  EXPECT_NEAR(plainFlux(c, u), 1.5 * 30.0, 1e-12);
  // One side zero: the correction vanishes.
  const std::vector<double> v = {100.0, 130.0, 100.0, 150.0};
  EXPECT_NEAR(plainFlux(c, v), 1.5 * 30.0, 1e-9);
}

// A plain (or dense two-cell) linear stencil sum owes nothing to the
// connection computed before it: a nonlinear one, whose list sums leave their
// last term in the kernel's scratch, followed by a two-point one, and the
// same two-point sum over dense two-cell values. The coefficients are not
// opposite, so that a stale term would not cancel.
TEST(ConnectionFluxTest, TwoPointFluxAfterANonlinearOneIsItsOwn) {
  const InputConnection nonlinear = test::makeConnection(NMPFA_A, {0, 1, 2, 3}, {{2}, {3}}, {1.5, 0.5, -0.5});
  const InputConnection twoPoint = test::makeConnection(TwoPointConnection, {1, 3}, {}, {-2.5, 2.25});
  const std::vector<double> u = {100.0, 130.0, 121.0, 157.0};
  EXPECT_GT(std::abs(plainFlux(nonlinear, u)), 0.0);
  EXPECT_DOUBLE_EQ(plainFlux(twoPoint, u), 2.25 * 157.0 - 2.5 * 130.0);

  TwoPointStencil compact;
  ASSERT_TRUE(TwoPointStencil::of(twoPoint, compact));
  using Local = tanglo::LocalScalar<4>;
  const auto cellValue = [&u](std::int32_t cell, Local& out) {
    out = Local(u[static_cast<std::size_t>(cell)]);
    out.d[cell == 1 ? 0 : 2] = 1.0;  // d/du1 in the first half, d/du3 in the second
  };
  Local f(0.0);
  computeFlux(compact, f, 2.0, cellValue);
  EXPECT_DOUBLE_EQ(f.value(), 2.0 * (2.25 * 157.0 - 2.5 * 130.0));
  EXPECT_DOUBLE_EQ(f.d[0], -5.0);
  EXPECT_DOUBLE_EQ(f.d[2], 4.5);
  EXPECT_EQ(f.d[1], 0.0);
  EXPECT_EQ(f.d[3], 0.0);
}

// The AD flux agrees with the plain one, and its derivatives with respect to
// the cell values and to two coefficients with central differences; kinds 4
// and 5 with the weight terms halved.
TEST(ConnectionFluxTest, DerivativesOfEveryKindMatchFiniteDifferences) {
  const std::vector<double> u0 = {201.0, 188.0, 214.0, 179.0};
  for (const test::SampleConnection& sample : test::sampleConnections(0, 1, 2, 3)) {
    SCOPED_TRACE(sample.name);
    const InputConnection base = sample.connection;
    // Unknowns: the four cell values, the multiplier and the first coefficient.
    std::vector<double> x0 = u0;
    x0.push_back(1.3);
    x0.push_back(base.coefficients[0].value());
    const auto flux = [&base](const std::vector<ADScalar>& x) {
      InputConnection c = base;
      c.multiplier = x[4];
      c.coefficients[0] = x[5];
      const std::vector<ADScalar> u(x.begin(), x.begin() + 4);
      return std::vector<ADScalar>{adFlux(c, u, 0.7)};
    };
    const bool halved = base.kind == NMPFA_A || base.kind == NMPFA_B;
    if (!halved) {
      test::expectJacobianMatches(flux, x0);
      continue;
    }
    // Kinds 4 and 5: expected derivative = frozen-weight part + half the
    // weight part; the frozen-weight flux is written out here.
    const int n = 4;
    const auto weightsAt = [&](const std::vector<double>& u, double& sA, double& sB, double& wA, double& wB) {
      const int cA = base.cells[n], cB = base.cells[n + 1];
      const int h = InputConnection::headerCount(base.kind);
      sA = sB = 0.0;
      for (int j = 0; j < cA; ++j)
        sA += base.coefficients[static_cast<std::size_t>(h + j)].value() *
              (u[static_cast<std::size_t>(base.cells[static_cast<std::size_t>(n + 2 + j)])] - u[0]);
      for (int j = 0; j < cB; ++j)
        sB += base.coefficients[static_cast<std::size_t>(h + cA + j)].value() *
              (u[static_cast<std::size_t>(base.cells[static_cast<std::size_t>(n + 2 + cA + j)])] - u[1]);
      const double a = sA * sA / std::sqrt(sA * sA + 1e-4), b = sB * sB / std::sqrt(sB * sB + 1e-4);
      const double e = base.kind == NMPFA_A ? 0.0 : 1e-5;
      wA = (b + e) / (a + b + 2e-5);
      wB = (a + e) / (a + b + 2e-5);
    };
    double sA, sB, wA0, wB0;
    weightsAt(u0, sA, sB, wA0, wB0);
    const auto frozen = [&](const std::vector<double>& u) {
      double a, b, wa, wb;
      weightsAt(u, a, b, wa, wb);
      const double t0 = base.coefficients[0].value();
      const double k = base.kind == NMPFA_A ? t0 : t0 * wA0 + base.coefficients[1].value() * wB0;
      return 1.3 * 0.7 * (wA0 * a + wB0 * b + k * (u[1] - u[0]));
    };
    std::vector<ADScalar> seeded;
    for (int i = 0; i < 4; ++i) seeded.emplace_back(u0[static_cast<std::size_t>(i)], static_cast<std::uint64_t>(i));
    InputConnection c = base;
    c.multiplier = 1.3;
    const ADScalar f = adFlux(c, seeded, 0.7);
    for (int i = 0; i < 4; ++i) {
      const double h = 1e-5 * std::abs(u0[static_cast<std::size_t>(i)]);
      std::vector<double> up = u0, dn = u0;
      up[static_cast<std::size_t>(i)] += h;
      dn[static_cast<std::size_t>(i)] -= h;
      const double full = (plainFlux(c, up, 0.7) - plainFlux(c, dn, 0.7)) / (2 * h);
      const double still = (frozen(up) - frozen(dn)) / (2 * h);
      const double expected = still + 0.5 * (full - still);
      EXPECT_NEAR(f.derivative(static_cast<std::uint64_t>(i)), expected, 1e-6 * (1.0 + std::abs(expected)))
          << "cell " << i;
    }
    EXPECT_NEAR(f.value(), plainFlux(c, u0, 0.7), 1e-10 * (1.0 + std::abs(f.value())));
  }
}

TEST(ConnectionFluxTest, StencilChecksAtSetUp) {
  std::vector<InputConnection> ok;
  for (const test::SampleConnection& s : test::sampleConnections(0, 1, 2, 3)) ok.push_back(s.connection);
  // A linear stencil has no size limit.
  std::vector<std::int32_t> longStencil;
  std::vector<double> coefficients;
  for (int i = 0; i < 20; ++i) {
    longStencil.push_back(i);
    coefficients.push_back(i == 0 ? -1.0 : 1.0 / 19.0);
  }
  ok.push_back(test::makeConnection(TwoPointConnection, longStencil, {}, coefficients));
  checkFluxStencils(ok);  // returns
  EXPECT_EQ(fluxStencilCapacity(NTPFA_C), 14);
  EXPECT_EQ(fluxStencilCapacity(NMPFA_A), 8);
  EXPECT_EQ(fluxStencilCapacity(TwoPointConnection), 0);
}

TEST(ConnectionFluxDeathTest, LongStencilsBadListsAndSignViolationsAreRefused) {
  std::vector<std::int32_t> nine = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<InputConnection> tooLong = {
      test::makeConnection(NMPFA_B, nine, {{2}, {3}}, {1.0, 1.0, 0.5, -0.5})};
  KOVA_EXPECT_EXIT(checkFluxStencils(tooLong), 1,
                   "Connection 0 \\(kind 4, 9 stencil cells\\): a stencil of this kind holds at most 8 cells");
  std::vector<std::int32_t> fifteen;
  for (int i = 0; i < 15; ++i) fifteen.push_back(i);
  const std::vector<InputConnection> tooLongC = {test::makeConnection(
      NTPFA_C, fifteen, {{}, {}, {}, {}}, {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0})};
  KOVA_EXPECT_EXIT(checkFluxStencils(tooLongC), 1, "holds at most 14 cells");
  // The kernel refuses it as well, before writing past its scratch.
  double acc = 0.0;
  KOVA_EXPECT_EXIT(computeFlux(tooLong[0], acc, 1.0, [](std::int32_t, double& out) { out = 1.0; }), 1,
                   "stencil within the flux scratch");
  // A list position outside the stencil.
  std::vector<InputConnection> badPosition = {test::makeConnection(NTPFA_B, {0, 1, 2}, {{2}, {1}}, {1, 1, 1, 1, 1, 1})};
  badPosition[0].cells[5] = 3;
  KOVA_EXPECT_EXIT(checkFluxStencils(badPosition), 1, "list position 3 lies outside the stencil");
  KOVA_EXPECT_EXIT(computeFlux(badPosition[0], acc, 1.0, [](std::int32_t, double& out) { out = 1.0; }), 1,
                   "list position within the stencil");

  const std::vector<double> u = {100.0, 120.0, 110.0, 90.0};
  const auto f = [&u](std::int32_t cell, double& out) { out = u[static_cast<std::size_t>(cell)]; };
  const InputConnection t0 = test::makeConnection(NMPFA_A, {0, 1, 2}, {{}, {}}, {0.0});
  KOVA_EXPECT_EXIT(computeFlux(t0, acc, 1.0, f), 1, "T>0\\.0");
  const InputConnection aSign = test::makeConnection(NMPFA_A, {0, 1, 2}, {{2}, {}}, {1.0, -0.1});
  KOVA_EXPECT_EXIT(computeFlux(aSign, acc, 1.0, f), 1, "trans\\[pidaoff_t\\+mp\\] >= 0\\.0");
  const InputConnection bSign = test::makeConnection(NMPFA_A, {0, 1, 2}, {{}, {2}}, {1.0, 0.1});
  KOVA_EXPECT_EXIT(computeFlux(bSign, acc, 1.0, f), 1, "trans\\[pidboff_t\\+mp\\] <= 0\\.0");
  InputConnection badKind = test::makeConnection(TwoPointConnection, {0, 1}, {}, {-1.0, 1.0});
  badKind.kind = 9;
  KOVA_EXPECT_EXIT(computeFlux(badKind, acc, 1.0, f), 1, "failed the check: false");
}

}  // namespace
}  // namespace kova
