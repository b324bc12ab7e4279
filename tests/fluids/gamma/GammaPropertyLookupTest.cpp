// Density and mobility interpolation of the gamma space: the table lookup
// of one vertex in every pressure region and along every part of the
// tie-line, and the simplex interpolation with the gas-fraction limits,
// each checked against central differences; the limit clamp and the
// critical tie-line refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "fluids/csat/TieLineTable.hpp"
#include "fluids/gamma/AffineTieLineSource.hpp"
#include "fluids/gamma/GammaPropertyLookup.hpp"
#include "fluids/gamma/GammaSpace.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// Central difference of f at x against the AD derivative.
void expectDerivative(const std::function<double(double)>& f, double x, double ad, const char* what) {
  const double h = 1e-6 * std::max(1.0, std::abs(x));
  const double fd = (f(x + h) - f(x - h)) / (2.0 * h);
  EXPECT_NEAR(ad, fd, 1e-6 * std::max(1.0, std::abs(fd))) << what;
}

// One vertex table: grid 100 .. 250 bar, critical pressure 210 bar (row 3),
// a band of 30 bar with three levels (198.9 and 180 bar below the critical
// row), three samples per extension; every entry has its own limits and
// curved sample values.
struct OneTable {
  static constexpr std::int32_t kS = 3, kL = 3;
  GammaPropertyGrid grid;
  TieLineTable table{2, 3, 4, 1, 4 * kS, kL, -1, true};

  OneTable() {
    grid.pressures = {100.0, 150.0, 200.0, 250.0};
    grid.samples = kS;
    grid.levels = kL;
    grid.bandWidth = 30.0;
    grid.bandFractions = bandFractions(kL);
    table.criticalPressure = {210.0};
    table.criticalRow = {3};
    table.bandRow = {1};
    table.refinedFailed = {false};
    for (std::int32_t e = 0; e < 6; ++e) {
      const bool refined = e >= 4;
      const std::int32_t index = refined ? e - 3 : e;
      std::span<double> s = refined ? table.refinedSamples(index, 0) : table.samples(index, 0);
      fillNuSamples(kS, 1.3 + 0.05 * e, -0.4 - 0.03 * e, s);
      for (std::int32_t m = 0; m < 4 * kS; ++m)
        for (std::int32_t j = 0; j < 2; ++j) {
          std::span<double> d = refined ? table.refinedDensity(index, 0, m) : table.density(index, 0, m);
          std::span<double> v = refined ? table.refinedMobility(index, 0, m) : table.mobility(index, 0, m);
          d[static_cast<std::size_t>(j)] = 40.0 + 15.0 * j + 1.1 * e + 0.3 * m + 0.02 * m * m;
          v[static_cast<std::size_t>(j)] = 0.2 + 0.1 * j + 0.05 * e + 0.07 * m - 0.003 * m * m;
        }
    }
  }
  double value(GammaProperty kind, GammaFractionPlace place, double p, double fraction, int phase) {
    const std::int32_t row = std::min(2, static_cast<std::int32_t>((p - 100.0) / 50.0));
    const double wP = (p - grid.pressures[static_cast<std::size_t>(row)]) / 50.0;
    double out[2] = {0.0, 0.0};
    EXPECT_TRUE(lookupTieLineProperty<double>(grid, table, kind, place, p, 0, row, wP, fraction, out));
    return out[phase];
  }
};

TEST(GammaPropertyLookupTest, LookupDerivativesMatchDifferencesInEveryRegionAndPlace) {
  OneTable t;
  const struct {
    const char* name;
    GammaProperty kind;
    GammaFractionPlace place;
    double fraction;
  } places[] = {
      {"two-phase density", GammaProperty::Density, {true, false}, 0.37},
      {"two-phase mobility", GammaProperty::Mobility, {true, false}, 0.37},
      {"gas-side density", GammaProperty::Density, {false, true}, 0.4},
      {"gas-side mobility", GammaProperty::Mobility, {false, true}, 0.4},
      {"oil-side density", GammaProperty::Density, {false, false}, 0.65},
      {"oil-side mobility", GammaProperty::Mobility, {false, false}, 0.65},
  };
  // Grid rows, below the band in the band row, inside the band.
  const double pressures[] = {120.0, 170.0, 190.0};
  for (const auto& c : places)
    for (const double p : pressures) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(p));
      const std::int32_t row = std::min(2, static_cast<std::int32_t>((p - 100.0) / 50.0));
      const ADScalar P(p, 0);
      const ADScalar wP = (P - t.grid.pressures[static_cast<std::size_t>(row)]) / 50.0;
      const ADScalar f(c.fraction, 1);
      ADScalar out[2];
      ASSERT_TRUE(lookupTieLineProperty<ADScalar>(t.grid, t.table, c.kind, c.place, P, 0, row, wP, f, out));
      for (int j = 0; j < 2; ++j) {
        EXPECT_DOUBLE_EQ(out[j].value(), t.value(c.kind, c.place, p, c.fraction, j));
        expectDerivative([&](double x) { return t.value(c.kind, c.place, x, c.fraction, j); }, p,
                         out[j].derivative(0), "pressure");
        expectDerivative([&](double x) { return t.value(c.kind, c.place, p, x, j); }, c.fraction,
                         out[j].derivative(1), "fraction");
      }
    }
}

TEST(GammaPropertyLookupTest, LookupEdgesOfTheTable) {
  OneTable t;
  const GammaFractionPlace twoPhase{true, false}, gas{false, true}, oil{false, false};
  const auto D = [&](std::int32_t row, std::int32_t m) { return t.table.density(row, 0, m)[0]; };
  const auto M = [&](std::int32_t row, std::int32_t m) { return t.table.mobility(row, 0, m)[0]; };
  // At and above the critical pressure: the critical row alone.
  EXPECT_DOUBLE_EQ(t.value(GammaProperty::Density, twoPhase, 210.0, 0.5, 0), D(3, 3));
  EXPECT_DOUBLE_EQ(t.value(GammaProperty::Density, twoPhase, 240.0, 0.5, 0), D(3, 3));
  // Two-phase mobility at nu = 0 and 1: samples S and 3S - 1 (row 0).
  EXPECT_DOUBLE_EQ(t.value(GammaProperty::Mobility, twoPhase, 100.0, 0.0, 0), M(0, 3));
  EXPECT_DOUBLE_EQ(t.value(GammaProperty::Mobility, twoPhase, 100.0, 1.0, 0), M(0, 8));
  // Extensions: gas side h = 0 at fraction 1 (sample 3S), oil side h = 0 at
  // the lower limit (sample 0), h = 1 at fraction 0 (sample S - 1).
  EXPECT_DOUBLE_EQ(t.value(GammaProperty::Density, gas, 100.0, 0.0, 0), D(0, 9));
  EXPECT_DOUBLE_EQ(t.value(GammaProperty::Density, oil, 100.0, 0.0, 0), D(0, 0));
  EXPECT_DOUBLE_EQ(t.value(GammaProperty::Density, oil, 100.0, 1.0, 0), D(0, 2));
  // The bottom of the band reads level L - 1 alone.
  EXPECT_DOUBLE_EQ(t.value(GammaProperty::Density, twoPhase, 180.0, 0.5, 0), t.table.refinedDensity(2, 0, 3)[0]);
  // A failed band answers false and leaves the output alone.
  t.table.refinedFailed = {true};
  double out[2] = {-7.0, -7.0};
  EXPECT_FALSE(lookupTieLineProperty<double>(t.grid, t.table, GammaProperty::Density, twoPhase, 190.0, 0, 1, 0.8,
                                             0.5, out));
  EXPECT_EQ(out[0], -7.0);
  // Outside the band the failed bit does not matter.
  EXPECT_TRUE(lookupTieLineProperty<double>(t.grid, t.table, GammaProperty::Density, twoPhase, 120.0, 0, 0, 0.4,
                                            0.5, out));
}

// The simplex interpolation over a space whose vertex properties are affine
// in gamma, p and the fraction: exact values and derivatives in p, gamma
// and nu on the two-phase segment and on both extensions.
struct PropertySpace {
  std::shared_ptr<test::AffineTieLineSource> source = std::make_shared<test::AffineTieLineSource>(
      std::vector<double>{100.0, 150.0, 200.0, 250.0}, std::vector<double>{300.0}, 0.25);
  std::unique_ptr<GammaSpace> space;
  tanglo::ADVector compositions;
  ADScalar densities[2], mobilities[2];

  PropertySpace() {
    GammaSpaceInputs inputs;
    inputs.cellCount = 1;
    space = std::make_unique<GammaSpace>(4, 2, 1e-15, source, inputs);
    compositions.resize(8);
  }
  // p variable 0, gamma variables 1 and 2, nu variable 3.
  bool evaluate(double p, double g0, double g1, double nu, bool extended) {
    const ADScalar gamma[2] = {ADScalar(g0, 1), ADScalar(g1, 2)};
    const ADScalar fractions[2] = {ADScalar(nu, 3), 1.0 - ADScalar(nu, 3)};
    bool above = false;
    space->setExtendedProperties(extended);
    return space->CSPInterpolation(ADScalar(p, 0), ADScalar(300.0), fractions, gamma, 0, nullptr, false,
                                   compositions, densities, mobilities, above);
  }
};

TEST(GammaPropertyLookupTest, PhasePropertiesMatchDifferencesOnTheSegmentAndBothExtensions) {
  PropertySpace s;
  const double x0[4] = {137.0, 0.05, 0.04, 0.0};
  // The vertices are built first (the test source makes no property tables).
  ASSERT_TRUE(s.evaluate(x0[0], x0[1], x0[2], 0.5, false));
  const double nus[] = {0.45, 1.02, -0.1};
  for (const double nu : nus) {
    SCOPED_TRACE(nu);
    double x[4] = {x0[0], x0[1], x0[2], nu};
    ASSERT_TRUE(s.evaluate(x[0], x[1], x[2], x[3], true));
    ADScalar dens[2] = {s.densities[0], s.densities[1]}, mob[2] = {s.mobilities[0], s.mobilities[1]};
    for (int v = 0; v < 4; ++v)
      for (int j = 0; j < 2; ++j) {
        const auto f = [&](bool density) {
          return [&, density](double y) {
            double z[4] = {x[0], x[1], x[2], x[3]};
            z[v] = y;
            EXPECT_TRUE(s.evaluate(z[0], z[1], z[2], z[3], true));
            return density ? s.densities[j].value() : s.mobilities[j].value();
          };
        };
        expectDerivative(f(true), x[v], dens[j].derivative(static_cast<std::uint64_t>(v)), "density");
        expectDerivative(f(false), x[v], mob[j].derivative(static_cast<std::uint64_t>(v)), "mobility");
      }
    // On the segment the values are the affine vertex data at the point.
    if (nu >= 0.0 && nu <= 1.0) {
      const double g[2] = {x0[1], x0[2]};
      for (int j = 0; j < 2; ++j) {
        EXPECT_NEAR(dens[j].value(),
                    test::AffineTieLineSource::property(GammaProperty::Density, {true, false}, j, g, x0[0], 300.0, nu),
                    1e-10);
        EXPECT_NEAR(mob[j].value(),
                    test::AffineTieLineSource::property(GammaProperty::Mobility, {true, false}, j, g, x0[0], 300.0,
                                                        nu),
                    1e-10);
      }
    }
  }
}

TEST(GammaPropertyLookupTest, NuLimitsClampAndRefuseACriticalTieLine) {
  PropertySpace s;
  // Gas x0 and oil x1 with K = 2, 1.25, 0.5, 0.25.
  const std::vector<double> comps = {0.4, 0.25, 0.15, 0.075, 0.2, 0.2, 0.3, 0.3};
  const double upper = 1.0 / (1.0 - 0.25) - 1e-8, lower = 1.0 / (1.0 - 2.0) + 1e-8;
  const struct {
    double nu, expected;
  } cases[] = {{1.4, upper - 1e-8}, {upper, upper - 1e-8}, {-3.0, lower + 1e-8}, {lower, lower + 1e-8},
               {0.5, 0.5}, {1.2, 1.2}};
  for (const auto& c : cases) {
    double nu = c.nu, lo = 0.0, hi = 0.0;
    ASSERT_TRUE(s.space->computeNuLimits<double>(comps, nu, lo, hi));
    EXPECT_DOUBLE_EQ(hi, upper);
    EXPECT_DOUBLE_EQ(lo, lower);
    EXPECT_DOUBLE_EQ(nu, c.expected) << c.nu;
  }
  // AD: the limits carry dK/(1 - K)^2 of the extreme components; the clamp
  // moves only the value of nu.
  std::vector<ADScalar> ad(comps.begin(), comps.end());
  ad[3] = ADScalar(0.075, 0);  // K_min = x0[3] / x1[3]
  ADScalar nu(1.5, 1), lo, hi;
  ASSERT_TRUE(s.space->computeNuLimits<ADScalar>(ad, nu, lo, hi));
  EXPECT_NEAR(hi.derivative(0), (1.0 / 0.3) / ((1.0 - 0.25) * (1.0 - 0.25)), 1e-12);
  EXPECT_EQ(nu.derivative(1), 1.0);
  EXPECT_DOUBLE_EQ(nu.value(), upper - 1e-8);
  // A ratio within 1e-8 of 1: refused, nothing ends.
  std::vector<double> critical = comps;
  critical[1] = 0.2 * (1.0 + 5e-9);
  double n = 0.5, a = 0.0, b = 0.0;
  EXPECT_FALSE(s.space->computeNuLimits<double>(critical, n, a, b));
}

}  // namespace
}  // namespace kova
