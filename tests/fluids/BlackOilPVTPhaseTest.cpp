#include "fluids/BlackOilPVTPhase.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "fluids/BlackOilFixture.hpp"
#include "support/ADCheck.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// Live oil (Rs, p, B, mu): a saturated curve of two rows, then an
// undersaturated branch of Rs 60 in which B falls as pressure rises.
// Saturated curve extended beyond row 1: Rs = 20 + 0.8 (p - 50),
// B = 1.10 + 0.002 (p - 50), mu = 1.0 - 0.004 (p - 50).
PVTPhase liveOilTable() {
  PVTPhase t;
  t.setTable({20, 50, 1.10, 1.00,   //
              60, 100, 1.20, 0.80,  //
              60, 150, 1.18, 0.85,  //
              60, 200, 1.16, 0.90},
             "PVTO");
  t.setProperty("SurfaceDensity", 800.0);
  return t;
}

std::vector<double> grid(double first, double last, double step) {
  std::vector<double> p;
  for (double x = first; x <= last + 1e-9; x += step) p.push_back(x);
  return p;
}

// Gas 0, oil 1, water 2 with surface densities 1, 800, 1000.
BlackOilPVTPhase resampledOil() {
  BlackOilPVTPhase oil(liveOilTable(), 0, 1, 3);
  oil.resampleTable(grid(50, 200, 10), std::vector<double>{1.0, 800.0, 1000.0});
  return oil;
}

double rs(double p) { return 20 + 0.8 * (p - 50); }

// Value forms of the oil evaluations.
double volumeFactor(const BlackOilPVTPhase& oil, double p, const double* chi) {
  double r = 0.0;
  oil.volumeFactor(p, chi, r);
  return r;
}
double viscosity(const BlackOilPVTPhase& oil, double p, const double* chi) {
  double r = 0.0;
  oil.viscosity(p, chi, r);
  return r;
}
double saturatedX(double p) { return rs(p) / (rs(p) + 800.0); }

TEST(BlackOilPVTPhaseTest, SaturationRowEndsTheSaturatedCurve) {
  struct Case {
    const char* name;
    std::vector<double> b;
    int row;
  };
  const Case cases[] = {
      {"falling tail", {1.10, 1.20, 1.18, 1.16}, 1},
      {"rising to the end", {1.10, 1.20, 1.25, 1.30}, 3},
      {"equal pair in the tail", {1.10, 1.20, 1.18, 1.18}, 3},
      {"falling everywhere", {1.30, 1.20, 1.10, 1.00}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PVTPhase t;
    std::vector<double> rows;
    for (int i = 0; i < 4; ++i) rows.insert(rows.end(), {10.0 * i, 50.0 + 50 * i, c.b[i], 1.0});
    t.setTable(rows, "PVTO");
    BlackOilPVTPhase oil(t, 0, 1, 3);
    oil.resampleTable(grid(50, 200, 50), std::vector<double>{1.0, 800.0, 1000.0});
    EXPECT_EQ(oil.saturationRow(), c.row);
    EXPECT_DOUBLE_EQ(oil.pressureReference(), 50.0 + 50 * c.row);
    EXPECT_DOUBLE_EQ(oil.referenceVolumeFactor(), c.b[static_cast<std::size_t>(c.row)]);
  }
}

TEST(BlackOilPVTPhaseTest, ResamplesTheSaturatedCurveAndItsComposition) {
  const BlackOilPVTPhase oil = resampledOil();
  ASSERT_EQ(oil.resampledRows(), 16);
  EXPECT_DOUBLE_EQ(oil.viscosityReference(), 0.80);
  for (std::size_t i = 0; i < 16; ++i) {
    const double p = 50 + 10.0 * i;
    SCOPED_TRACE(p);
    EXPECT_NEAR(oil.column(4)[i], p, 1e-12);
    EXPECT_NEAR(oil.column(5)[i], rs(p), 1e-12);  // beyond row 1: the extended curve, not the branch
    EXPECT_NEAR(oil.column(7)[i], 1.10 + 0.002 * (p - 50), 1e-12);
    EXPECT_NEAR(oil.column(6)[i], 1.0 - 0.004 * (p - 50), 1e-12);
    EXPECT_NEAR(oil.compositionColumn(0)[i], saturatedX(p), 1e-15);
    EXPECT_NEAR(oil.compositionColumn(1)[i], 1.0 - saturatedX(p), 1e-15);
    EXPECT_EQ(oil.compositionColumn(2)[i], 0.0);
  }
  // Surface densities 1 and 800 with Rs 100: 100 / 900.
  double x = 0.0;
  oil.saturatedComposition(150.0, 0, x);
  EXPECT_NEAR(x, 100.0 / 900.0, 1e-15);
  EXPECT_NEAR(oil.saturationPressure(rs(130.0)), 130.0, 1e-12);
}

TEST(BlackOilPVTPhaseTest, UndersaturatedOilScalesOrShiftsTheBranch) {
  const BlackOilPVTPhase oil = resampledOil();
  // Saturated: the resampled curve at p.
  EXPECT_NEAR(volumeFactor(oil, 130.0, static_cast<const double*>(nullptr)), 1.26, 1e-12);
  const double negative = -1.0;
  EXPECT_NEAR(volumeFactor(oil, 130.0, &negative), 1.26, 1e-12);
  // Bubble point 80 below the table's saturation pressure 100: the branch at
  // 150 + 100 - 80 = 170 (B 1.172, mu 0.87) scaled by the saturated value at
  // 80 over the value at the saturation row.
  const double chi80 = saturatedX(80);
  EXPECT_NEAR(volumeFactor(oil, 150.0, &chi80), 1.172 * 1.16 / 1.20, 1e-10);
  EXPECT_NEAR(viscosity(oil, 150.0, &chi80), 0.87 * 0.88 / 0.80, 1e-10);
  // Bubble point 120 above it: the branch at 160 + 100 - 120 = 140 (B 1.184,
  // mu 0.84) shifted by the saturated value at 120 minus the reference.
  const double chi120 = saturatedX(120);
  EXPECT_NEAR(volumeFactor(oil, 160.0, &chi120), 1.184 - 1.20 + 1.24, 1e-10);
  EXPECT_NEAR(viscosity(oil, 160.0, &chi120), 0.84 - 0.80 + 0.72, 1e-10);
  // Density: surface density over Bo and the oil's own fraction.
  double rho = 0.0;
  oil.density(160.0, 1.0 - chi120, &chi120, rho);
  EXPECT_NEAR(rho, 800.0 / ((1.184 - 1.20 + 1.24) * (1.0 - chi120)), 1e-9);
}

// Oil holding more gas than saturated oil at p (below its own bubble point,
// as a Newton iterate may be) goes on along the branch's first segment (B
// slope (1.18 - 1.20) / 50), shifted or scaled as above: it stays
// compressible, its volume factor falling and its density rising with
// pressure, and meets the branch at the bubble point. The saturated rows of
// the table, where B rises with pressure, are not read.
TEST(BlackOilPVTPhaseTest, OilBelowItsBubblePointStaysCompressible) {
  const BlackOilPVTPhase oil = resampledOil();
  const double slope = -0.02 / 50.0;
  const struct {
    const char* name;
    double bubblePoint;
    double (*expected)(double p, double slope);
  } cases[] = {
      {"shifted (bubble point 120)", 120.0, [](double p, double m) { return 1.24 + m * (p - 120.0); }},
      {"scaled (bubble point 80)", 80.0, [](double p, double m) { return (1.20 + m * (p - 80.0)) * 1.16 / 1.20; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double chi = saturatedX(c.bubblePoint);
    double previous = 0.0;
    for (const double p : {c.bubblePoint - 30.0, c.bubblePoint - 10.0, c.bubblePoint - 1e-6, c.bubblePoint}) {
      SCOPED_TRACE(p);
      const double b = volumeFactor(oil, p, &chi);
      EXPECT_NEAR(b, c.expected(p, slope), 1e-9);
      if (previous > 0.0) {
        EXPECT_LT(b, previous);
      }
      previous = b;
    }
    // Continuous with the branch above the bubble point.
    EXPECT_NEAR(volumeFactor(oil, c.bubblePoint + 1e-6, &chi), c.expected(c.bubblePoint, slope), 1e-8);
  }
}

// Derivatives through p and the dissolved fraction, on both branches and on
// the saturated curve, away from grid nodes and table rows.
TEST(BlackOilPVTPhaseTest, DerivativesMatchCentralDifferences) {
  const BlackOilPVTPhase oil = resampledOil();
  const auto properties = [&oil]<class T>(const std::vector<T>& x) -> std::vector<T> {
    const T* chi = value(x[1]) < 0.0 ? nullptr : &x[1];
    std::vector<T> r(5, T(0.0));
    oil.viscosity(x[0], chi, r[0]);
    oil.volumeFactor(x[0], chi, r[1]);
    oil.density(x[0], x[2], chi, r[2]);
    oil.saturatedComposition(x[0], 0, r[3]);
    oil.fugacityRatio(x[0], x[2], 1, r[4]);
    return r;
  };
  struct Case {
    const char* name;
    double p, chi, xOil;
  };
  const Case cases[] = {
      {"saturated", 133.0, -1.0, 0.93},
      {"undersaturated, scaled", 153.0, saturatedX(83.0), 1.0 - saturatedX(83.0)},
      {"undersaturated, shifted", 167.0, saturatedX(123.0), 1.0 - saturatedX(123.0)},
      {"below its bubble point", 113.0, saturatedX(123.0), 1.0 - saturatedX(123.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::expectMatchesCentralDifferences(properties, {c.p, c.chi, c.xOil});
  }
}

// The property-model slots of a cell row compute the undersaturated density,
// the viscosity kept beside it and the fugacity-like ratios on the
// derivative window of their inputs: the same values and derivatives as the
// AD forms of density, viscosity and fugacityRatio, bit for bit, on both
// branches, at the table ends (a constant bubble point or branch), for
// inputs over one, two and four derivative blocks and for inputs too far
// apart for one window (the AD form then).
TEST(BlackOilPVTPhaseTest, CellSlotsGiveTheADFormsBitForBit) {
  const test::OneCellFluid f(1);
  const CellPropertyLayout& l = f.layout;
  const auto xcp = [&l](int phase, int c) { return static_cast<std::size_t>(l.XCP + phase * l.numComponents + c); };
  struct Case {
    const char* name;
    double p, chi;
    std::array<std::uint64_t, 3> vars;  // of p, chi and the oil's own fraction
  };
  const Case cases[] = {
      {"scaled, one block", 153.0, saturatedX(83.0), {0, 1, 2}},
      {"shifted, two blocks", 167.0, saturatedX(123.0), {1, 6, 5}},
      {"below its bubble point, four blocks", 113.0, saturatedX(123.0), {0, 9, 14}},
      {"bubble point above the grid", 190.0, 0.3, {3, 2, 1}},
      {"pressure beyond the table", 400.0, saturatedX(83.0), {0, 1, 2}},
      {"inputs too far apart for one window", 153.0, saturatedX(83.0), {0, 1, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlackOilPVTPhase oil = resampledOil();
    const BlackOilPVTPhase reference = resampledOil();
    std::vector<ADScalar> row = f.row();
    const ADScalar p(c.p, c.vars[0]);
    // The gas fraction moves with the pressure as well (two variables).
    const ADScalar chi = ADScalar(c.chi, c.vars[1]) + 1e-4 * (p - c.p);
    const ADScalar xOil = 1.0 - ADScalar(c.chi, c.vars[2]);
    row[static_cast<std::size_t>(l.PRES)] = p;
    row[static_cast<std::size_t>(l.TEMP)] = 350.0;
    row[xcp(1, 0)] = chi;
    row[xcp(1, 1)] = xOil;
    row[xcp(1, 2)] = 0.0;
    row[static_cast<std::size_t>(l.SAT)] = 0.0;  // no free gas: undersaturated
    const auto expectSame = [](const ADScalar& got, const ADScalar& expected, const char* what) {
      SCOPED_TRACE(what);
      EXPECT_EQ(got.value(), expected.value());
      for (std::uint64_t v = 0; v < 48; ++v) EXPECT_EQ(got.gradient().derivative(v), expected.gradient().derivative(v)) << v;
    };
    oil.computeDensitiesAD(row, l, 1, {}, {});
    ADScalar rho, mu;
    reference.density(p, xOil, &chi, rho);
    reference.viscosity(p, &chi, mu);
    expectSame(row[static_cast<std::size_t>(l.DENSITY + 1)], rho, "density");
    expectSame(row[static_cast<std::size_t>(l.MASS_DENSITY + 1)], rho, "mass density");
    if (c.chi < saturatedX(200.0)) EXPECT_NE(rho.gradient().derivative(c.vars[1]), 0.0);
    EXPECT_NE(rho.gradient().derivative(c.vars[2]), 0.0);
    ADScalar kept;
    oil.computeViscosityAD(row, l, 1, kept, 0);
    expectSame(kept, mu, "viscosity");
    std::vector<ADScalar> ratios(3), expected(3);
    oil.computeFugacitiesAD(std::span<const ADScalar>(row).subspan(xcp(1, 0), 3), p, row[static_cast<std::size_t>(l.TEMP)],
                            1, ratios, {});
    for (int k = 0; k < 3; ++k) {
      reference.fugacityRatio(p, row[xcp(1, k)], k, expected[static_cast<std::size_t>(k)]);
      expectSame(ratios[static_cast<std::size_t>(k)], expected[static_cast<std::size_t>(k)], "fugacity ratio");
    }
  }
}

}  // namespace
}  // namespace kova
