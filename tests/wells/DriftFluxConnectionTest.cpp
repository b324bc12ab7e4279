#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <numbers>
#include <vector>

#include "support/ADCheck.hpp"
#include "tanglo/ADScalar.hpp"
#include "formulations/AllocationCounter.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "reservoir/ReservoirFixture.hpp"
#include "input/WellSpecification.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/DriftFluxConnection.hpp"
#include "wells/DriftFluxConnectionKernel.hpp"
#include "wells/GenWell.hpp"
#include "wells/SegmentConnection.hpp"
#include "wells/SegmentNode.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using namespace driftflux;

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;

double kelvinOf(double fahrenheitValue) { return (fahrenheitValue + 459.67) / 1.8; }

// ---- interfacial tensions -------------------------------------------------------

// The correlations at their reference temperatures, written out from the
// psi / degrees F forms: API 35.0 (SG = 141.5 / 166.5), 150 bar.
TEST(DriftFluxTensionTest, ReferenceTemperaturesGiveTheTabulatedCorrelations) {
  const double sg = 141.5 / 166.5;
  const double api = 35.0;
  const double p = 150.0, psi = 14.50377 * p;
  const double s68 = (39.0 - 0.2571 * api) * 0.001, s100 = (37.5 - 0.2571 * api) * 0.001;
  const double pressureFactor = 1.0 - 0.024 * std::pow(psi, 0.45);
  const double s74 = (75.0 - 1.108 * std::pow(psi, 0.349)) * 0.001;
  const double s280 = (53.0 - 0.1048 * std::pow(psi, 0.637)) * 0.001;
  struct Case {
    double fahrenheit, gasOil, gasWater;
  };
  const Case cases[] = {
      {20.0, s68 * pressureFactor, s74},                                    // below both ranges
      {68.0, s68 * pressureFactor, s74},                                    // gas-oil lower reference
      {74.0, (s68 + (s100 - s68) * 6.0 / 32.0) * pressureFactor, s74},       // gas-water lower reference
      {84.0, (s68 + (s100 - s68) * 0.5) * pressureFactor, s74 + 10.0 * (s280 - s74) / 206.0},
      {100.0, s100 * pressureFactor, s74 + 26.0 * (s280 - s74) / 206.0},    // gas-oil upper reference
      {177.0, s100 * pressureFactor, 0.5 * (s74 + s280)},
      {280.0, s100 * pressureFactor, s280},                                 // gas-water upper reference
      {400.0, s100 * pressureFactor, s280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fahrenheit);
    const double t = kelvinOf(c.fahrenheit);
    EXPECT_NEAR(gasOilSurfaceTension(p, t, sg), c.gasOil, 1e-12);
    EXPECT_NEAR(gasWaterSurfaceTension(p, t), c.gasWater, 1e-12);
  }
  // Sanity of the numbers themselves: tensions of tens of mN/m.
  EXPECT_GT(s68 * pressureFactor, 0.005);
  EXPECT_LT(s280, s74);
}

// At very high pressure the gas-oil tension is floored at 0.001 N/m with no
// derivatives; the gas-water one has no floor.
TEST(DriftFluxTensionTest, GasOilTensionFloorIsConstant) {
  const ADScalar p(3000.0, 1), t(kelvinOf(150.0), 2);
  const ADScalar floored = gasOilSurfaceTension(p, t, 0.85);
  EXPECT_DOUBLE_EQ(floored.value(), 0.001);
  EXPECT_TRUE(floored.isConstant());
  const ADScalar water = gasWaterSurfaceTension(p, t);
  EXPECT_FALSE(water.isConstant());
}

TEST(DriftFluxTensionTest, DerivativesMatchCentralDifferences) {
  // Between the reference temperatures (both arguments move the value), and
  // outside them (temperature has no effect).
  for (const double f : {80.0, 90.0, 150.0, 300.0, 50.0}) {
    SCOPED_TRACE(f);
    test::expectMatchesCentralDifferences(
        []<class T>(const std::vector<T>& x) -> std::vector<T> {
          return {T(1000.0 * gasOilSurfaceTension(x[0], x[1], 0.83)), T(1000.0 * gasWaterSurfaceTension(x[0], x[1]))};
        },
        {120.0, kelvinOf(f)});
  }
}

TEST(DriftFluxTest, IntegerPowerValuesAndDerivatives) {
  struct Case {
    double x;
    int n;
    double expected;
  };
  const Case cases[] = {{3.0, 2, 9.0}, {2.0, -3, 0.125}, {-1.5, 3, -3.375}, {7.0, 0, 1.0}, {0.0, 2, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_DOUBLE_EQ(integerPower(c.x, c.n), c.expected);
    const ADScalar y = integerPower(ADScalar(c.x, 0), c.n);
    EXPECT_DOUBLE_EQ(y.value(), c.expected);
    const double slope = c.n == 0 ? 0.0 : c.n * std::pow(c.x, c.n - 1);
    EXPECT_NEAR(y.derivative(0), slope, 1e-12 * (1.0 + std::abs(slope)));
  }
}

// ---- inclination factors, profile parameters, Kutateladze table ---------------

TEST(DriftFluxTest, InclinationFactorLimits) {
  const DriftFluxCoefficients tubing = DriftFluxCoefficients::tubing(), annulus = DriftFluxCoefficients::annulus();
  const double above88 = kOilWaterInclinationLimit + 1e-9;
  const double trig88 = 3.23 * std::sin(2.0 * kOilWaterInclinationLimit) + 1.07 * std::cos(kOilWaterInclinationLimit) -
                        2.32 * std::sin(3.0 * kOilWaterInclinationLimit);
  const double near88 = std::sqrt(std::cos(above88)) * std::pow(1.0 + std::sin(above88), 2);
  struct Case {
    const char* name;
    double theta;
    const DriftFluxCoefficients& row;
    double m, mTolerance, x, xTolerance;
  };
  const Case cases[] = {
      {"vertical up, tubing", 0.0, tubing, 1.85, 1e-15, 1.07, 1e-15},
      {"vertical up, annulus", 0.0, annulus, 1.6, 1e-15, 1.07, 1e-15},
      // Horizontal: |cos|^0.21 of a cosine of 6e-17 leaves m near 1e-3.
      {"horizontal, tubing", kPi / 2, tubing, 0.0, 2e-3, 0.0, 1e-7},
      {"88 degrees exactly uses the fit", kOilWaterInclinationLimit, tubing,
       1.85 * std::pow(std::cos(kOilWaterInclinationLimit), 0.21) *
           std::pow(1.0 + std::sin(kOilWaterInclinationLimit), 0.95),
       1e-14, trig88, 1e-14},
      {"just above 88 degrees", above88, tubing,
       1.85 * std::pow(std::cos(above88), 0.21) * std::pow(1.0 + std::sin(above88), 0.95), 1e-14, near88, 1e-14},
      // Downward vertical pipe: the gas-liquid factor changes sign.
      {"vertical down, tubing", kPi, tubing, -1.85, 1e-12, std::sqrt(1.0), 1e-12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(gasLiquidInclinationFactor(c.theta, c.row), c.m, c.mTolerance);
    EXPECT_NEAR(oilWaterInclinationFactor(c.theta), c.x, c.xTolerance);
  }
  // The fit and the near-horizontal form differ at 88 degrees: the threshold matters.
  EXPECT_GT(trig88 - near88, 1.0);
  // Vertical with gas: X = 1.07 (1 - alpha / 0.017) below 0.017, 0 from there on.
  EXPECT_NEAR(oilWaterInclinationFactor(0.0, 0.0085), 0.535, 1e-14);
  EXPECT_EQ(oilWaterInclinationFactor(0.0, 0.017), 0.0);
  EXPECT_EQ(oilWaterInclinationFactor(0.0, 0.5), 0.0);
  EXPECT_EQ(oilWaterInclinationFactor(-0.1, 0.0), 0.0);
}

TEST(DriftFluxTest, ProfileParametersOfTheDefaultRows) {
  const DriftFluxCoefficients tubing = DriftFluxCoefficients::tubing(), annulus = DriftFluxCoefficients::annulus();
  for (const double f : {0.0, 0.2, 0.3, 0.31, 0.5, 0.9, 1.0}) {
    SCOPED_TRACE(f);
    EXPECT_DOUBLE_EQ(gasLiquidProfileParameter(f, tubing), 1.0);
    EXPECT_DOUBLE_EQ(oilWaterProfileParameter(f, tubing), 1.0);
  }
  struct Case {
    double fraction, gasLiquid, oilWater;
  };
  const double g6 = (0.6 - 0.2) / 0.8;
  const Case cases[] = {
      {0.0, 1.06, 1.06},
      {0.2, 1.06, 1.06},
      {0.4, 1.06 / (1.0 + 0.06 * 0.0625), 1.06},
      {0.55, 1.06 / (1.0 + 0.06 * 0.4375 * 0.4375), 1.06 - 0.06 * 0.5},
      {0.6, 1.06 / (1.0 + 0.06 * g6 * g6), 1.06 - 0.06 * (0.2 / 0.3)},
      {0.7, 1.06 / (1.0 + 0.06 * 0.390625), 1.0},
      {1.0, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fraction);
    EXPECT_NEAR(gasLiquidProfileParameter(c.fraction, annulus), c.gasLiquid, 1e-14);
    EXPECT_NEAR(oilWaterProfileParameter(c.fraction, annulus), c.oilWater, 1e-14);
  }
}

TEST(DriftFluxTest, KutateladzeTableAndDriftCoefficientBlend) {
  const std::span<const double> d{kDefaultKutateladzeDiameters}, k{kDefaultKutateladzeNumbers};
  struct Case {
    double dStar, ku, slope;
  };
  const Case cases[] = {{0.0, 0.0, 0.0},  {1.99, 0.0, 0.0},   {2.0, 0.0, 0.5},   {3.0, 0.5, 0.5},  {4.0, 1.0, 0.5},
                        {7.0, 1.55, 1.1 / 6}, {24.0, 2.9, 0.025}, {50.0, 3.2, 0.0}, {80.0, 3.2, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dStar);
    const ADScalar ku = kutateladzeNumber(ADScalar(c.dStar, 3), d, k);
    EXPECT_NEAR(ku.value(), c.ku, 1e-14);
    EXPECT_NEAR(ku.derivative(3), c.slope, 1e-14);
  }
  // Drift coefficient: exactly a1 uses 1.53 / C0, exactly a2 the Kutateladze
  // number, linear in alpha between (tubing row: a1 = 0.06, a2 = 0.21).
  const DriftFluxCoefficients tubing;
  const double m = 1.85, c0 = 1.1, ku = 2.4;
  EXPECT_DOUBLE_EQ(driftCoefficient(0.06, c0, ku, m, tubing), 1.53 * m / c0);
  EXPECT_DOUBLE_EQ(driftCoefficient(0.21, c0, ku, m, tubing), ku * m);
  EXPECT_NEAR(driftCoefficient(0.135, c0, ku, m, tubing), m * 0.5 * (1.53 / c0 + ku), 1e-14);
}

// ---- the connection's slip law ------------------------------------------------

// Inputs of the two ends in one vector: per end pressure, temperature, gas,
// oil and water saturation, gas, oil and water mass density; then QM.
constexpr std::size_t kPerEnd = 8;
constexpr std::size_t kQm = 2 * kPerEnd;

struct Geometry {
  std::array<double, 2> depth{1000.0, 990.0};  // end 1 above end 0: L = 1
  std::array<double, 2> inclination{0.3, 0.35};
  std::array<double, 2> area{0.012, 0.011};
  std::array<double, 2> diameter{0.12, 0.118};
  std::array<DriftFluxCoefficients, 2> rows{DriftFluxCoefficients::annulus(), DriftFluxCoefficients::annulus()};
};

template <class T>
std::array<DriftFluxEnd<T>, 2> makeEnds(const std::vector<T>& x, const Geometry& geo) {
  std::array<DriftFluxEnd<T>, 2> ends;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t k = kPerEnd * i;
    DriftFluxEnd<T>& e = ends[i];
    e.pressure = x[k];
    e.temperature = x[k + 1];
    e.gasSaturation = x[k + 2];
    e.oilSaturation = x[k + 3];
    e.waterSaturation = x[k + 4];
    e.gasMassDensity = x[k + 5];
    e.oilMassDensity = x[k + 6];
    e.waterMassDensity = x[k + 7];
    e.depth = geo.depth[i];
    e.inclination = geo.inclination[i];
    e.area = geo.area[i];
    e.hydraulicDiameter = geo.diameter[i];
    e.coefficients = geo.rows[i];
  }
  return ends;
}

// End states with distinct values at each end: three phases, gas between a1
// and a2 of the annulus row at the upstream end.
std::vector<double> threePhaseState(double qm) {
  return {150.0, 350.0, 0.5,  0.3,  0.2,  110.0, 760.0, 1010.0,   // end 0
          148.0, 352.0, 0.55, 0.28, 0.17, 105.0, 755.0, 1005.0,   // end 1
          qm};
}

template <class T>
DriftFluxResult<T> evaluate(const std::vector<T>& x, const Geometry& geo, const DriftFluxSettings& settings) {
  DriftFluxResult<T> r;
  const int u = value(x[kQm]) > 0.0 ? 1 : 0;
  computeDriftFlux(makeEnds(x, geo), x[kQm], u, settings, r);
  return r;
}

// C0 = 1 with no drift is the homogeneous model: the gas takes its upstream
// fraction of QM and the liquid splits by the oil fraction of its upstream
// end. Drift is removed by a zero inclination scale (gas) and by water no
// denser than the oil (oil-water: zero, not the root of a negative number).
TEST(DriftFluxTest, UnitProfileWithoutDriftIsHomogeneousFlow) {
  Geometry geo;
  DriftFluxCoefficients row = DriftFluxCoefficients::tubing();
  row.m0 = 0.0;
  geo.rows = {row, row};
  for (const double qm : {250.0, -180.0}) {
    SCOPED_TRACE(qm);
    std::vector<double> x = threePhaseState(qm);
    x[7] = 740.0;    // end 0 water lighter than end 1 oil
    x[15] = 755.0;   // end 1 water as dense as the oil
    const DriftFluxResult<double> r = evaluate(x, geo, DriftFluxSettings{});
    const std::size_t u = qm > 0.0 ? 1 : 0;
    const double alpha = x[kPerEnd * u + 2];
    EXPECT_EQ(r.profileParameter[0], 1.0);
    EXPECT_EQ(r.profileParameter[1], 1.0);
    EXPECT_EQ(r.gasDrift, 0.0);
    EXPECT_EQ(r.oilDrift, 0.0);
    EXPECT_NEAR(r.gasRate, qm * alpha, 1e-12 * std::abs(qm));
    const double liquid = qm * (1.0 - alpha);
    EXPECT_NEAR(r.liquidRate, liquid, 1e-12 * std::abs(qm));
    const double so = x[kPerEnd * u + 3], sw = x[kPerEnd * u + 4];
    EXPECT_NEAR(r.oilRate, liquid * so / (so + sw), 1e-12 * std::abs(qm));
    EXPECT_NEAR(r.waterRate, liquid * sw / (so + sw), 1e-12 * std::abs(qm));
    EXPECT_EQ(r.gasUpstream, static_cast<int>(u));
    EXPECT_EQ(r.oilUpstream, static_cast<int>(u));
    EXPECT_EQ(r.waterUpstream, static_cast<int>(u));
  }
}

// Water lighter than the oil (or as dense) gives no oil-water drift instead
// of the fourth root of a negative number; with AD values too.
TEST(DriftFluxTest, WaterNotDenserThanOilHasNoOilWaterDrift) {
  Geometry geo;
  geo.inclination = {1.5, 1.52};  // X > 0 with the gas present
  for (const double water : {700.0, 760.0}) {
    SCOPED_TRACE(water);
    std::vector<double> x = threePhaseState(40.0);
    x[15] = water;  // the upper end's water against the lower end's oil (760)
    const DriftFluxResult<double> r = evaluate(x, geo, DriftFluxSettings{});
    EXPECT_EQ(r.oilWaterVelocity, 0.0);
    EXPECT_EQ(r.oilDrift, 0.0);
    EXPECT_TRUE(std::isfinite(r.oilRate) && std::isfinite(r.waterRate));
    std::vector<ADScalar> xa;
    for (std::size_t i = 0; i < x.size(); ++i) xa.emplace_back(x[i], i);
    const DriftFluxResult<ADScalar> ra = evaluate(xa, geo, DriftFluxSettings{});
    for (std::size_t i = 0; i < x.size(); ++i) {
      EXPECT_TRUE(std::isfinite(ra.oilRate.derivative(i))) << i;
      EXPECT_TRUE(std::isfinite(ra.waterRate.derivative(i))) << i;
    }
  }
  // Denser water does drift the oil upward (to L = end 1: a positive rate
  // from end 0 to end 1 with s = -1 flips it).
  const DriftFluxResult<double> r = evaluate(threePhaseState(40.0), geo, DriftFluxSettings{});
  EXPECT_GT(std::abs(r.oilDrift), 1e-3);
}

// Without a gas phase the gas rate is zero and the liquid split uses QM: the
// homogeneous split with the oil-water profile parameter when nothing drifts.
TEST(DriftFluxTest, NoGasGivesTheLiquidSplitOfQm) {
  Geometry geo;  // annulus rows: C0' = 1.06 up to an oil fraction of 0.4
  DriftFluxSettings settings;
  settings.hasGas = false;
  std::vector<double> x = threePhaseState(120.0);
  x[2] = x[10] = 0.0;
  x[3] = 0.2;  // end 0: oil fraction 0.2 / 0.4 = 0.5 (between B1 and B2)
  x[11] = 0.1;
  x[12] = 0.4;  // end 1: oil fraction 0.2 (below B1)
  x[7] = x[15] = 700.0;  // no oil-water drift
  for (const double qm : {120.0, -75.0}) {
    SCOPED_TRACE(qm);
    x[kQm] = qm;
    const DriftFluxResult<double> r = evaluate(x, geo, settings);
    EXPECT_EQ(r.gasRate, 0.0);
    EXPECT_EQ(r.liquidRate, qm);
    const double beta = qm > 0.0 ? 0.2 : 0.5;
    const double c0 = qm > 0.0 ? 1.06 : 1.06 - 0.06 * (0.1 / 0.3);
    EXPECT_NEAR(r.oilRate, c0 * beta * qm, 1e-12 * std::abs(qm));
    EXPECT_NEAR(r.waterRate, (1.0 - c0 * beta) * qm, 1e-12 * std::abs(qm));
  }
  // Oil only (no water phase): the liquid is oil.
  settings.hasWater = false;
  x[kQm] = 33.0;
  const DriftFluxResult<double> r = evaluate(x, geo, settings);
  EXPECT_EQ(r.oilRate, 33.0);
  EXPECT_EQ(r.waterRate, 0.0);
  EXPECT_EQ(r.oilUpstream, 1);
}

// Equal depths make end 1 the liquid end, as a higher end 1 does; an end 1
// below end 0 makes end 0 the liquid end and flips the sign of both drifts.
TEST(DriftFluxTest, LiquidEndAndDriftSignFollowTheDepths) {
  std::vector<double> x = threePhaseState(30.0);
  for (std::size_t k = 0; k < kPerEnd; ++k) x[kPerEnd + k] = x[k];  // the same state at both ends
  Geometry geo;
  // Steep enough that H = 0.017 exp(theta^3.28) exceeds the gas fraction:
  // the oil-water drift is not switched off by the gas.
  geo.inclination = {1.52, 1.52};
  geo.area = {0.012, 0.012};
  geo.diameter = {0.12, 0.12};
  struct Case {
    std::array<double, 2> depth;
    int upper;
    double sign;
  };
  const Case cases[] = {{{1000.0, 990.0}, 1, -1.0}, {{1000.0, 1000.0}, 1, -1.0}, {{990.0, 1000.0}, 0, 1.0}};
  geo.depth = cases[0].depth;
  const DriftFluxResult<double> reference = evaluate(x, geo, DriftFluxSettings{});
  ASSERT_GT(std::abs(reference.gasDrift), 1.0);
  ASSERT_GT(std::abs(reference.oilDrift), 1e-3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth[1]);
    geo.depth = c.depth;
    const DriftFluxResult<double> r = evaluate(x, geo, DriftFluxSettings{});
    EXPECT_EQ(r.upper, c.upper);
    EXPECT_EQ(r.lower, 1 - c.upper);
    EXPECT_NEAR(r.gasDrift, -c.sign * reference.gasDrift, 1e-12 * std::abs(reference.gasDrift));
    EXPECT_NEAR(r.oilDrift, -c.sign * reference.oilDrift, 1e-12 * std::abs(reference.oilDrift));
    // Gas drifts toward the upper end; so does the oil through the water.
    EXPECT_GT(c.sign * r.gasDrift, 0.0);
    EXPECT_GT(c.sign * r.oilDrift, 0.0);
  }
}

// A liquid not denser than the gas has D* = 0 and V = 0: the gas moves with
// QM C0 alpha only.
TEST(DriftFluxTest, LiquidNotDenserThanGasHasNoGasDrift) {
  const Geometry geo;
  std::vector<double> x = threePhaseState(60.0);
  for (const std::size_t k : {5u, 13u}) x[k] = 1200.0;  // gas heavier than any liquid
  const DriftFluxResult<double> r = evaluate(x, geo, DriftFluxSettings{});
  EXPECT_EQ(r.dimensionlessDiameter, 0.0);
  EXPECT_EQ(r.kutateladze, 0.0);
  EXPECT_EQ(r.characteristicVelocity, 0.0);
  EXPECT_EQ(r.gasDrift, 0.0);
  EXPECT_NEAR(r.gasRate, 60.0 * r.profileParameter[1] * 0.55, 1e-12);
}

// The phase rates, the convective and drift parts and the thermal velocity
// terms against central differences, over the branches of the law: gas in
// the blend (a1 < alpha < a2) and above it, oil fraction inside and outside
// the C0' ramp, flow either way, inclined and vertical pipes, depths either
// way.
TEST(DriftFluxTest, DerivativesMatchCentralDifferences) {
  struct Case {
    const char* name;
    double qm;
    double gasUpstream;  // gas saturation at the upstream end
    double oilUpper;     // oil saturation at end 1
    std::array<double, 2> depth;
    std::array<double, 2> inclination;
    double diameter;  // 0.03 puts D* inside the Kutateladze table
    bool hasGas;
  };
  const Case cases[] = {
      {"upward, blend, inclined", 40.0, 0.6, 0.28, {1000.0, 990.0}, {0.3, 0.35}, 0.12, true},
      {"downward flow, above a2", -25.0, 0.9, 0.28, {1000.0, 990.0}, {0.3, 0.35}, 0.03, true},
      {"end 0 upper, low gas", 15.0, 0.1, 0.05, {990.0, 1000.0}, {0.0, 0.02}, 0.03, true},
      {"near horizontal, oil-water drift", 80.0, 0.5, 0.4, {1000.0, 999.0}, {1.5, 1.52}, 0.12, true},
      {"no gas, inclined", 35.0, 0.0, 0.28, {1000.0, 990.0}, {0.3, 0.35}, 0.12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Geometry geo;
    geo.depth = c.depth;
    geo.inclination = c.inclination;
    geo.diameter = {c.diameter, 1.1 * c.diameter};
    std::vector<double> x0 = threePhaseState(c.qm);
    const std::size_t u = c.qm > 0.0 ? 1 : 0;
    x0[kPerEnd * u + 2] = c.gasUpstream;
    x0[kPerEnd + 3] = c.oilUpper;
    for (const bool thermal : {false, true}) {
      DriftFluxSettings settings;
      settings.thermal = thermal;
      settings.hasGas = c.hasGas;
      // Away from every branch switch: check that the plain result is smooth there.
      test::expectMatchesCentralDifferences(
          [geo, settings]<class T>(const std::vector<T>& x) -> std::vector<T> {
            DriftFluxResult<T> r = evaluate(x, geo, settings);
            std::vector<T> out{r.gasRate, r.oilRate, r.waterRate, r.gasDrift, r.oilDrift};
            if (settings.thermal) {
              out.push_back(r.gasVelocity);
              out.push_back(r.oilVelocity);
            }
            return out;
          },
          x0);
    }
    // The derivatives are not trivially zero.
    std::vector<ADScalar> xa;
    for (std::size_t i = 0; i < x0.size(); ++i) xa.emplace_back(x0[i], 5 * i);
    DriftFluxSettings settings;
    settings.hasGas = c.hasGas;
    const DriftFluxResult<ADScalar> r = evaluate(xa, geo, settings);
    EXPECT_NE(r.oilRate.derivative(5 * kQm), 0.0);
    if (c.hasGas) {
      EXPECT_NE(r.gasRate.derivative(5 * (kPerEnd * u + 2)), 0.0);
    }
    // The cases reach the branches they are named for.
    if (c.hasGas && c.diameter < 0.05) {
      EXPECT_GT(r.dimensionlessDiameter.value(), kDefaultKutateladzeDiameters.front());
      EXPECT_LT(r.dimensionlessDiameter.value(), kDefaultKutateladzeDiameters.back());
    }
  }
}

// ---- the connection class on two nodes of a well ------------------------------

// A multisegment well that is not set up: the test binds the layout, the two
// node rows and the connection's rate record itself.
class BoundGenWell : public GenWell {
 public:
  explicit BoundGenWell(const WellSpecification& spec)
      : GenWell("P1", -1, {0}, {1000.0}, {ADScalar(1.0)}, {}, spec, {0}) {}
  void bindLayout(const CellPropertyLayout& l) { m_layout = &l; }
  void bindFormulation(NonlinearFormulation* f) { m_formulation = f; }
};

// Phases in an order other than gas-oil-water (water 0, gas 1, oil 2) and two
// components, so a swapped phase or component index shows.
constexpr int kWater = 0, kGas = 1, kOil = 2;
constexpr int32_t kNc = 2, kNp = 3;

CellPropertyLayout twoNodeLayout() {
  CellPropertyLayout l;
  l.numPhases = kNp;
  l.numComponents = kNc;
  l.unknownsPerCell = kNc + 1;
  l.PRES = 0;
  l.TEMP = 1;
  l.SAT = 2;
  l.DENSITY = 5;
  l.MASS_DENSITY = 8;
  l.ENTHALPY = 11;
  l.XCP = 14;  // kNp x kNc
  l.PV = 20;
  l.propertyCount = 21;
  l.connectionRateIndex = 0;
  l.connectionPhaseRateIndex = 1;
  return l;
}

// Inputs per end: pressure, temperature, gas, oil, water saturation, their
// mass densities and molar densities; then QM.
constexpr std::size_t kClassPerEnd = 11;
constexpr std::size_t kClassQm = 2 * kClassPerEnd;

struct TwoNodeWell {
  CellPropertyLayout layout = twoNodeLayout();
  std::unique_ptr<BoundGenWell> well;
  std::array<std::vector<ADScalar>, 2> rows;
  std::vector<ADScalar> record;
  std::unique_ptr<DriftFluxConnection> drift;
  std::unique_ptr<SegmentConnection> plain;

  // Node 0 deep, node 1 above it along a deviated annulus (end 1 is L).
  explicit TwoNodeWell(double oilSpecificGravity = 0.86) {
    gasPhaseIndex = kGas;
    oilPhaseIndex = kOil;
    waterPhaseIndex = kWater;
    WellSpecification spec;
    SegmentSpec a;
    a.length = 12.0;
    a.depth = 1000.0;
    a.flowPath = 1;
    a.diameter = 0.06;
    a.outerDiameter = 0.16;
    a.roughness = 1e-5;
    a.inclination = 1.5;  // steep enough for an oil-water drift beside the gas
    SegmentSpec b = a;
    b.depth = 990.0;
    b.inclination = 1.52;
    b.outerDiameter = 0.15;
    spec.segments = {a, b};
    spec.segmentConnections = {{-1, 0}, {0, 1}};
    well = std::make_unique<BoundGenWell>(spec);
    well->bindLayout(layout);
    well->gravity = 0.0000980665;
    for (auto& r : rows) r.assign(static_cast<std::size_t>(layout.propertyCount), ADScalar(0.0));
    record.assign(1 + kNp, ADScalar(0.0));
    well->nodeRows = {rows[0], rows[1]};
    well->connectionRecords = {std::span<ADScalar>(), record};
    for (int32_t i = 0; i < 2; ++i) {
      well->nodes.push_back(std::make_unique<SegmentNode>(*well, spec.segments[static_cast<std::size_t>(i)], i));
      well->nodes.back()->computeGeometry();
    }
    drift = std::make_unique<DriftFluxConnection>(*well, std::pair<int32_t, int32_t>{0, 1}, 1);
    const std::array<double, 9> tubing{1.0, 0.3, 0.06, 0.21, 0.4, 0.7, 1.85, 0.21, 0.95};
    const std::array<double, 9> annulus{1.06, 0.2, 0.44, 0.77, 0.4, 0.7, 1.6, 0.21, 0.95};
    const std::array<std::array<double, 9>, 2> rowsIn{tubing, annulus};
    drift->setModelData(rowsIn, kDefaultKutateladzeDiameters, kDefaultKutateladzeNumbers, oilSpecificGravity);
    plain = std::make_unique<SegmentConnection>(*well, std::pair<int32_t, int32_t>{0, 1}, 1);
  }
  ~TwoNodeWell() { resetPhaseIndices(); }

  // Writes x into both rows and the rate; compositions are fixed, distinct.
  void load(const std::vector<ADScalar>& x) {
    const CellPropertyLayout& l = layout;
    for (std::size_t e = 0; e < 2; ++e) {
      std::vector<ADScalar>& r = rows[e];
      const std::size_t k = kClassPerEnd * e;
      r[static_cast<std::size_t>(l.PRES)] = x[k];
      r[static_cast<std::size_t>(l.TEMP)] = x[k + 1];
      const int phases[3] = {kGas, kOil, kWater};
      for (std::size_t q = 0; q < 3; ++q) {
        const auto p = static_cast<std::size_t>(phases[q]);
        r[static_cast<std::size_t>(l.SAT) + p] = x[k + 2 + q];
        r[static_cast<std::size_t>(l.MASS_DENSITY) + p] = x[k + 5 + q];
        r[static_cast<std::size_t>(l.DENSITY) + p] = x[k + 8 + q];
        const double first = 0.15 + 0.2 * static_cast<double>(q) + 0.05 * static_cast<double>(e);
        r[static_cast<std::size_t>(l.XCP) + p * kNc] = first;
        r[static_cast<std::size_t>(l.XCP) + p * kNc + 1] = 1.0 - first;
      }
    }
    record[0] = x[kClassQm];
  }
};

std::vector<double> classState(double qm) {
  // Saturations add up to 1 at each end.
  return {150.0, 350.0, 0.5,  0.3,  0.2,  110.0, 760.0, 1010.0, 5.1, 4.2, 55.0,   // node 0
          148.0, 352.0, 0.55, 0.28, 0.17, 105.0, 755.0, 1005.0, 4.9, 4.1, 55.3,   // node 1
          qm};
}

std::vector<ADScalar> constants(const std::vector<double>& x) { return {x.begin(), x.end()}; }

// An evaluation of the connection on AD inputs as the derivative check's
// function: its plain side runs the same evaluation on constants.
test::ScalarFunction bothWays(std::function<std::vector<ADScalar>(const std::vector<ADScalar>&)> run) {
  return {run, [run](const std::vector<double>& x) {
            const std::vector<ADScalar> y = run(constants(x));
            std::vector<double> v;
            for (const ADScalar& a : y) v.push_back(a.value());
            return v;
          }};
}

// Phase rates then the component flows of each phase.
std::vector<ADScalar> flowsOf(SegmentConnection& c) {
  std::vector<ADScalar> out;
  for (int32_t p = 0; p < kNp; ++p) out.push_back(c.phaseRate(p));
  for (int32_t p = 0; p < kNp; ++p)
    for (int32_t k = 0; k < kNc; ++k) out.push_back(c.componentFlow(p, k));
  return out;
}

// The rates of the connection are the kernel's, put at the run's phase
// positions, and the component flows carry each part of a phase rate with
// the composition and molar density of the end it comes from.
TEST(DriftFluxConnectionTest, PhaseRatesAndComponentFlowsFollowTheSlipLaw) {
  TwoNodeWell t;
  const std::vector<double> x = classState(45.0);
  t.load(constants(x));
  t.drift->computePhaseFlows(1);
  const DriftFluxResult<ADScalar>& r = t.drift->lastResult();
  EXPECT_EQ(t.drift->settings().gravity, 9.80665);
  EXPECT_EQ(t.drift->settings().oilSpecificGravity, 0.86);
  EXPECT_TRUE(t.drift->settings().hasGas && t.drift->settings().hasWater);
  // Both ends are annulus nodes: C0 = 1.06 / (1 + 0.06 gamma^2) above alpha = 0.2.
  const double g1 = (0.55 - 0.2) / 0.8;
  EXPECT_NEAR(t.drift->profileParameter()[1].value(), 1.06 / (1.0 + 0.06 * g1 * g1), 1e-14);
  EXPECT_EQ(r.upper, 1);
  ASSERT_GT(std::abs(r.gasDrift.value()), 1.0);
  EXPECT_DOUBLE_EQ(t.drift->phaseRate(kGas).value(), r.gasRate.value());
  EXPECT_DOUBLE_EQ(t.drift->phaseRate(kOil).value(), r.oilRate.value());
  EXPECT_DOUBLE_EQ(t.drift->phaseRate(kWater).value(), r.waterRate.value());
  EXPECT_NEAR(r.gasRate.value() + r.oilRate.value() + r.waterRate.value(), 45.0, 1e-10);
  EXPECT_EQ(t.drift->upstreamEnds[kGas], r.gasUpstream);
  EXPECT_EQ(t.drift->upstreamEnds[kWater], r.waterUpstream);
  // Gas: the drift with the lower end's (node 0) gas, the convective part with
  // the upstream end's (node 1).
  const double xg0 = 0.15, xg1 = 0.20;  // component 0 in gas at node 0 and node 1
  EXPECT_NEAR(t.drift->componentFlow(kGas, 0).value(),
              xg0 * 5.1 * r.gasDrift.value() + xg1 * 4.9 * r.gasConvective.value(), 1e-10);
  EXPECT_NEAR(t.drift->componentFlow(kGas, 1).value(),
              (1 - xg0) * 5.1 * r.gasDrift.value() + (1 - xg1) * 4.9 * r.gasConvective.value(), 1e-10);
  // Oil: the drift with the lower end's oil, the rest with the liquid end's.
  ASSERT_GT(std::abs(r.oilDrift.value()), 1e-3);
  const double xo0 = 0.35, xoL = r.liquidEnd == 1 ? 0.40 : 0.35, noL = r.liquidEnd == 1 ? 4.1 : 4.2;
  EXPECT_NEAR(t.drift->componentFlow(kOil, 0).value(),
              xo0 * 4.2 * r.oilDrift.value() + xoL * noL * r.oilConvective.value(), 1e-10);
  // Water: its whole rate with its upstream end's water.
  const double xw = r.waterUpstream == 1 ? 0.60 : 0.55, nw = r.waterUpstream == 1 ? 55.3 : 55.0;
  EXPECT_NEAR(t.drift->componentFlow(kWater, 0).value(), xw * nw * r.waterRate.value(), 1e-10);
}

// With C0 = 1 and no drift the connection moves the same phase and
// component flows as the homogeneous connection (saturations adding to 1).
TEST(DriftFluxConnectionTest, UnitProfileWithoutDriftMatchesTheHomogeneousConnection) {
  TwoNodeWell t;
  const std::array<double, 9> noDrift{1.0, 0.3, 0.06, 0.21, 0.4, 0.7, 0.0, 0.21, 0.95};
  const std::array<std::array<double, 9>, 2> rowsIn{noDrift, noDrift};
  t.drift->setModelData(rowsIn, {}, {}, 0.86);
  for (const double qm : {45.0, -30.0}) {
    SCOPED_TRACE(qm);
    std::vector<double> x = classState(qm);
    x[7] = x[18] = 700.0;  // water lighter than the oil: no oil-water drift
    t.load(constants(x));
    const int32_t u = qm > 0.0 ? 1 : 0;
    t.drift->computePhaseFlows(u);
    t.plain->computePhaseFlows(u);
    const std::vector<ADScalar> a = flowsOf(*t.drift), b = flowsOf(*t.plain);
    for (std::size_t k = 0; k < a.size(); ++k)
      EXPECT_NEAR(a[k].value(), b[k].value(), 1e-11 * (1.0 + std::abs(b[k].value()))) << k;
    for (int32_t p = 0; p < kNp; ++p) EXPECT_EQ(t.drift->upstreamEnds[static_cast<std::size_t>(p)], u);
  }
}

// Phase rates and component flows against central differences in every
// input of both ends (the plain evaluation runs the class on constants).
TEST(DriftFluxConnectionTest, FlowDerivativesMatchCentralDifferences) {
  TwoNodeWell t;
  const auto run = [&t](const std::vector<ADScalar>& x) {
    t.load(x);
    t.drift->computePhaseFlows(x[kClassQm].value() > 0.0 ? 1 : 0);
    return flowsOf(*t.drift);
  };
  const test::ScalarFunction f = bothWays(run);
  for (const double qm : {45.0, -30.0}) {
    SCOPED_TRACE(qm);
    test::expectMatchesCentralDifferences(f, classState(qm));
  }
}

TEST(DriftFluxConnectionTest, SurfaceTensionMembersUseTheWellsOilGravity) {
  TwoNodeWell t(0.8);
  const ADScalar p(100.0), temp(kelvinOf(90.0));
  EXPECT_DOUBLE_EQ(t.drift->gasOilSurfaceTension(p, temp).value(), gasOilSurfaceTension(100.0, kelvinOf(90.0), 0.8));
  EXPECT_DOUBLE_EQ(DriftFluxConnection::gasWaterSurfaceTension(p, temp).value(),
                   gasWaterSurfaceTension(100.0, kelvinOf(90.0)));
}

// A warm connection evaluates its flows without a heap allocation: no
// container of the connection or the kernel is built per evaluation.
TEST(DriftFluxConnectionTest, WarmEvaluationAllocatesNothing) {
  TwoNodeWell t;
  std::vector<ADScalar> x;
  const std::vector<double> x0 = classState(45.0);
  for (std::size_t i = 0; i < x0.size(); ++i) x.emplace_back(x0[i], 5 * i);
  t.load(x);
  t.drift->computePhaseFlows(1);
  const long before = test::allocationCount.load();
  t.drift->computePhaseFlows(1);
  EXPECT_EQ(test::allocationCount.load() - before, 0);
}

// Thermal runs: the per-phase rates are the phase velocities times the
// area in m3/s (gas and oil from the slip law, water its rate over its
// saturation), and each phase carries QP n (H + 0.5 v^2 / A^2) from its
// upstream end; every energy flow has central-difference derivatives.
TEST(DriftFluxConnectionTest, ThermalEnergyFlowsCarryEnthalpyAndKineticEnergy) {
  TwoNodeWell t;
  SimulationData simulation;
  simulation.solverControl.model.thermal = true;
  CellPropertyLayout scratch = t.layout;  // the formulation rewrites its layout's counts
  PhaseStatusTable statuses;
  test::TwoComponentFormulation formulation(FormulationInputs{simulation, scratch, statuses});
  ASSERT_TRUE(formulation.isThermalRun());
  t.well->bindFormulation(&formulation);
  const auto run = [&t](const std::vector<ADScalar>& x) {
    t.load(x);
    for (std::size_t e = 0; e < 2; ++e)
      for (std::size_t p = 0; p < kNp; ++p)
        t.rows[e][static_cast<std::size_t>(t.layout.ENTHALPY) + p] = 1000.0 * (1.0 + static_cast<double>(p + 3 * e));
    t.drift->computePhaseFlows(x[kClassQm].value() > 0.0 ? 1 : 0);
    std::vector<ADScalar> out;
    for (int32_t p = 0; p < kNp; ++p) out.push_back(t.drift->componentFlow(p, kNc));
    for (int32_t p = 0; p < kNp; ++p) out.push_back(t.drift->phaseRates[static_cast<std::size_t>(p)]);
    return out;
  };
  const std::vector<double> x0 = classState(45.0);
  const std::vector<ADScalar> y = run(constants(x0));
  const DriftFluxResult<ADScalar>& r = t.drift->lastResult();
  // In-situ phase rates in m3/day, the unit the node's terms read them in.
  EXPECT_NEAR(y[3 + kGas].value(), r.gasVelocity.value(), 1e-12 * std::abs(r.gasVelocity.value()));
  EXPECT_NEAR(y[3 + kOil].value(), r.oilVelocity.value(), 1e-12 * std::abs(r.oilVelocity.value()));
  const std::size_t we = static_cast<std::size_t>(r.waterUpstream);
  const double sw = x0[kClassPerEnd * we + 4];
  EXPECT_NEAR(y[3 + kWater].value(), r.waterRate.value() / sw, 1e-12 * std::abs(r.waterRate.value() / sw));
  for (const int p : {kGas, kOil, kWater}) {
    SCOPED_TRACE(p);
    const std::size_t e = static_cast<std::size_t>(t.drift->upstreamEnds[static_cast<std::size_t>(p)]);
    const double area = t.well->nodes[e]->area();
    const double v = y[3 + static_cast<std::size_t>(p)].value();
    const std::size_t q = p == kGas ? 0 : p == kOil ? 1 : 2;
    const double n = x0[kClassPerEnd * e + 8 + q];
    const double h = 1000.0 * (1.0 + static_cast<double>(static_cast<std::size_t>(p) + 3 * e));
    // Specific kinetic energy 0.5 (v / A)^2 in J/kg (v in m3/s) times the
    // kilograms per amount (mass density over the amount per litre).
    const double mass = t.rows[e][static_cast<std::size_t>(t.layout.MASS_DENSITY + p)].value();
    const double kinetic = 0.5 * (v / 86400.0) * (v / 86400.0) / (area * area) * mass / (1000.0 * n);
    EXPECT_NEAR(y[static_cast<std::size_t>(p)].value(), t.drift->phaseRate(p).value() * n * (h + kinetic),
                1e-10 * std::abs(y[static_cast<std::size_t>(p)].value()));
  }
  const test::ScalarFunction f = bothWays(run);
  test::ADCheckOptions options;
  options.valueTolerance = 1e-13;
  test::expectMatchesCentralDifferences(f, x0, options);
}

}  // namespace
}  // namespace kova
