#include "geomechanics/ConstitutiveModel.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "geomechanics/ConstitutiveModelYield.hpp"
#include "geomechanics/StandardElements.hpp"
#include "formulations/AllocationCounter.hpp"
#include "support/ADCheck.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using tanglo::ADVector;
using Tensor = std::array<double, 9>;

// The log's console side writes to standard output; death tests match the
// dying process's standard error.
void consoleToStderr() { std::cout.rdbuf(std::cerr.rdbuf()); }

constexpr double kPi = 3.141592653589793;

Tensor diag(double a, double b, double c) { return {a, 0, 0, 0, b, 0, 0, 0, c}; }

GMCell rockCell(int model, double frictionDegrees, double cohesion) {
  GMCell cell;
  cell.model = model;
  cell.frictionAngle = frictionDegrees;
  cell.cohesion = cohesion;
  cell.lameLambda = 4000.0;
  cell.lameMu = 3000.0;
  return cell;
}

// A cell with every coupling term active: b < 1, thermal expansion,
// hardening, so the shift, the smoothing and the hardening terms all count.
GMCell coupledCell(int model) {
  GMCell cell = rockCell(model, 27.0, 3.5);
  cell.biot = 0.7;
  cell.thermalExpansion = 2.0e-5;
  cell.isoHardModulus = 150.0;
  return cell;
}

// The model with its work tensors set for one point.
struct ModelFixture {
  ConstitutiveModel model{ConstitutiveModelInputs{}};
  ADVector pressure, temperature, output;
  ADScalar yield;

  ModelFixture(double p, double dT, double p0, double dT0, double kappa) {
    pressure.assign(9, ADScalar(0.0));
    temperature.assign(9, ADScalar(0.0));
    for (int i : {0, 4, 8}) {
      pressure[static_cast<std::size_t>(i)] = p;
      temperature[static_cast<std::size_t>(i)] = dT;
      model.m_pressureValues[static_cast<std::size_t>(i)] = p0;
      model.m_temperatureValues[static_cast<std::size_t>(i)] = dT0;
    }
    model.m_hardening[0] = ADScalar(kappa, 11);
    output.assign(9, ADScalar(0.0));
  }
  void setStress(const Tensor& s, double plasticMultiplier = 0.0) {
    for (std::size_t k = 0; k < 9; ++k) model.m_stress[k].setValue(s[k]);
    model.m_plasticMultiplier[0].setValue(plasticMultiplier);
  }
  double f(const GMCell& cell) {
    return model.evaluateScalar(cell, pressure, temperature, model.m_stress, model.m_plasticMultiplier, yield);
  }
  void n(const GMCell& cell) {
    model.evaluate(cell, pressure, temperature, model.m_stress, model.m_plasticMultiplier, output);
  }
};

TEST(ConstitutiveModel, ConstantsAtThirtyDegreesMatchMohrCoulomb) {
  const YieldConstants c = yieldConstants(rockCell(1, 30.0, 1.0), 0, 0, 0, 0, 0);
  EXPECT_NEAR(c.alpha, 0.2309401076758503, 1e-16);
  EXPECT_NEAR(c.k, 1.2, 1e-15);
  EXPECT_NEAR(c.eta, 35.0 / 3.0, 1e-14);
}

// Drucker-Prager is matched to Mohr-Coulomb in compression: uniaxial
// compression (tension positive: sigma_11 = -s) of strength 2 c cos(phi) /
// (1 - sin(phi)) lies on the cone; a little less is elastic, more yields.
TEST(ConstitutiveModel, DruckerPragerMeetsMohrCoulombInUniaxialCompression) {
  struct Case {
    double phi, c;
  };
  for (const Case& tc : {Case{30.0, 1.2}, Case{15.0, 7.0}, Case{40.0, 0.3}}) {
    SCOPED_TRACE(tc.phi);
    const double r = tc.phi * kPi / 180.0;
    const double strength = 2.0 * tc.c * std::cos(r) / (1.0 - std::sin(r));
    for (int type : {1, 2}) {
      ModelFixture fx(0, 0, 0, 0, 0);
      const GMCell cell = rockCell(type, tc.phi, tc.c);
      fx.setStress(diag(-strength, 0, 0));
      EXPECT_NEAR(fx.f(cell), 0.0, 1e-12 * strength);
      fx.setStress(diag(-0.99 * strength, 0, 0));
      EXPECT_LT(fx.f(cell), 0.0);
      fx.setStress(diag(-1.01 * strength, 0, 0));
      EXPECT_GT(fx.f(cell), 0.0);
    }
  }
}

// Hydrostatic stress without smoothing is the cone's apex: F = 3 alpha q -
// k c, and the flow direction there is the hydrostatic axis (alpha on the
// diagonal), finite, equal to the gradient of F.
TEST(ConstitutiveModel, DruckerPragerApexWithoutSmoothingFlowsAlongHydrostaticAxis) {
  ModelFixture fx(0, 0, 0, 0, 0);
  const GMCell cell = rockCell(1, 30.0, 2.0);
  const YieldConstants c = yieldConstants(cell, 0, 0, 0, 0, 0);
  fx.setStress(diag(4.0, 4.0, 4.0));
  EXPECT_NEAR(fx.f(cell), 3.0 * c.alpha * 4.0 - c.k * 2.0, 1e-14);
  fx.n(cell);
  for (std::size_t k = 0; k < 9; ++k) {
    const double expected = k % 4 == 0 ? c.alpha : 0.0;
    EXPECT_EQ(fx.output[k].value(), expected) << k;
    EXPECT_EQ(fx.yield.derivative(k), expected) << k;
  }
}

// With a <= 0 (p0 > 0, b < 1) there is no smoothing: the plain cone.
TEST(ConstitutiveModel, DruckerPragerWithoutSmoothingIsThePlainCone) {
  GMCell cell = rockCell(2, 25.0, 1.5);
  cell.biot = 0.8;
  cell.isoHardModulus = 40.0;
  ModelFixture fx(0.3, 0, 2.0, 0, 0);
  const Tensor s = {-3.0, 0.4, -0.2, 0.4, -1.0, 0.7, -0.2, 0.7, -2.0};
  fx.setStress(s, 0.01);
  const YieldConstants c = yieldConstants(cell, 0.3, 0, 2.0, 0, 0);
  ASSERT_EQ(c.omega, 0.0);
  const double i1 = s[0] + s[4] + s[8] + 3.0 * 0.2 * 0.3;
  const double j2 = (std::pow(s[0] - s[4], 2) + std::pow(s[4] - s[8], 2) + std::pow(s[8] - s[0], 2)) / 6.0 +
                    s[1] * s[1] + s[2] * s[2] + s[5] * s[5];
  EXPECT_NEAR(fx.f(cell), c.alpha * i1 + std::sqrt(j2) - c.k * 1.5 - 40.0 * std::sqrt(2.0 / 3.0) * 0.01, 1e-13);
}

// Associated flow: evaluate writes exactly the derivatives of evaluateScalar
// by the nine stress components (variables 0..8), on a non-symmetric stress
// with every coupling term active. The plastic multiplier (variable 9) and
// the hardening variable enter F through -H only (Drucker-Prager) or not at
// all (Matsuoka-Nakai).
TEST(ConstitutiveModel, FlowDirectionIsTheGradientOfTheYieldFunction) {
  const Tensor s = {-2.1, 0.35, -0.6, 0.15, -1.3, 0.45, -0.25, 0.8, -0.7};
  for (int type : {1, 2, 3}) {
    SCOPED_TRACE(type);
    ModelFixture fx(1.7, 12.0, 0.9, 30.0, 0.02);  // a > 0: smoothing on
    const GMCell cell = coupledCell(type);
    fx.setStress(s, 0.004);
    fx.f(cell);
    fx.n(cell);
    for (std::size_t k = 0; k < 9; ++k)
      EXPECT_NEAR(fx.output[k].value(), fx.yield.derivative(k), 1e-12 * (1.0 + std::abs(fx.output[k].value())))
          << k;
    const double h = type == 3 ? 0.0 : 150.0;
    EXPECT_NEAR(fx.yield.derivative(9), -h * std::sqrt(2.0 / 3.0), 1e-12);
    EXPECT_NEAR(fx.yield.derivative(11), -h, 1e-12);
  }
}

// Types 1 and 2 are one model; type 3 ignores the plastic multiplier.
TEST(ConstitutiveModel, TypesOneAndTwoAgreeAndMatsuokaNakaiIgnoresTheMultiplier) {
  ModelFixture fx(1.7, 12.0, 0.9, 30.0, 0.02);
  const Tensor s = {-2.1, 0.35, -0.6, 0.15, -1.3, 0.45, -0.25, 0.8, -0.7};
  fx.setStress(s, 0.004);
  EXPECT_EQ(fx.f(coupledCell(1)), fx.f(coupledCell(2)));
  const double mn = fx.f(coupledCell(3));
  fx.setStress(s, 0.5);
  EXPECT_EQ(fx.f(coupledCell(3)), mn);
}

// The flow directions' own derivatives (the return mapping's Jacobian)
// against central differences, for both criteria.
TEST(ConstitutiveModel, FlowDirectionDerivativesMatchCentralDifferences) {
  const std::vector<double> s = {-2.1, 0.35, -0.6, 0.15, -1.3, 0.45, -0.25, 0.8, -0.7};
  for (int type : {1, 3}) {
    SCOPED_TRACE(type);
    const YieldConstants c = yieldConstants(coupledCell(type), 1.7, 12.0, 0.9, 30.0, 0.02);
    kova::test::expectMatchesCentralDifferences(
        [c, type]<class T>(const std::vector<T>& x) -> std::vector<T> {
          std::vector<T> n(9, T(0.0));
          YieldWork<T> w;
          if (type == 3)
            matsuokaNakaiFlow(c, x.data(), w, n.data());
          else
            druckerPragerFlow(c, x.data(), w, n.data());
          return n;
        },
        s);
  }
}

// The literal form I1 I2 - eta I3 on tension-positive stresses: hydrostatic
// compression diag(-1, -1, -1) gives eta - 9 > 0, so every compressed cell
// would yield. The model evaluates the criterion on compression-positive
// stresses: hydrostatic compression is elastic, the two Mohr-Coulomb corners
// (3, 1, 1) and (3, 3, 1) (compression positive) lie on the surface, and a
// larger deviator yields.
TEST(ConstitutiveModel, MatsuokaNakaiIsEvaluatedOnCompressionPositiveStresses) {
  const GMCell cell = rockCell(3, 30.0, 0.0);
  const double eta = 35.0 / 3.0;
  const double literal = (-3.0) * 3.0 - eta * (-1.0);
  EXPECT_GT(literal, 0.0);  // the form on tension-positive stresses yields

  ModelFixture fx(0, 0, 0, 0, 0);
  fx.setStress(diag(-1, -1, -1));
  EXPECT_NEAR(fx.f(cell), 9.0 - eta, 1e-13);
  fx.n(cell);
  for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(fx.output[k].value(), k % 4 == 0 ? eta - 9.0 : 0.0, 1e-13) << k;

  struct Case {
    Tensor stress;
    int sign;
  };
  for (const Case& tc : {Case{diag(-3, -1, -1), 0}, Case{diag(-1, -3, -3), 0}, Case{diag(-3, -3, -1), 0},
                         Case{diag(-5, -5, -5), -1}, Case{diag(-4, -1, -1), 1}, Case{diag(-2.5, -1, -1), -1}}) {
    fx.setStress(tc.stress);
    const double f = fx.f(cell);
    SCOPED_TRACE(tc.stress[0]);
    if (tc.sign == 0)
      EXPECT_NEAR(f, 0.0, 1e-12);
    else
      EXPECT_EQ(f > 0.0 ? 1 : -1, tc.sign) << f;
  }
}

// An input cohesion above the largest scaled value is stored as
// kCohesionBeyondLimit. Entered in F as it stands, F = -k c > 0 at zero
// stress: the strongest rock would yield at once. The model treats it as a
// rock that never yields, also far beyond the uniaxial strength of any
// cohesion it could have been given.
TEST(ConstitutiveModel, CohesionBeyondLimitNeverYields) {
  const double c = scaledCohesion(6.0e8, 1.0e5);
  ASSERT_EQ(c, kCohesionBeyondLimit);
  EXPECT_EQ(scaledCohesion(4.0e8, 1.0e5), 4000.0);
  const GMCell cell = rockCell(1, 30.0, c);
  const YieldConstants k = yieldConstants(cell, 0, 0, 0, 0, 0);
  EXPECT_GT(-k.k * c, 0.0);  // the stored value entered as it stands

  ModelFixture fx(0, 0, 0, 0, 0);
  const double strength = 2.0 * 5000.0 * std::cos(kPi / 6) / (1.0 - std::sin(kPi / 6));
  for (double s : {0.0, 1.0, 100.0, 10.0 * strength}) {
    fx.setStress(diag(-s, 0, 0));
    EXPECT_LT(fx.f(cell), 0.0) << s;
  }
  fx.n(cell);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(fx.output[i].value(), 0.0);
}

TEST(ConstitutiveModel, WrongModelTypeEndsTheRunWithFailure) {
  for (int type : {0, 4}) {
    ModelFixture fx(0, 0, 0, 0, 0);
    const GMCell cell = rockCell(type, 30.0, 1.0);
    fx.setStress(diag(-1, -2, -3));
    EXPECT_EXIT((consoleToStderr(), fx.n(cell)), ::testing::ExitedWithCode(1),
                "Wrong model type : " + std::to_string(type));
    // The yield function of any type but 3 is the Drucker-Prager cone.
    const double dp = fx.f(rockCell(1, 30.0, 1.0));
    EXPECT_EQ(fx.f(cell), dp);
  }
}

// The return mapping calls the models at every local iteration of every
// integration point: once warm, they allocate nothing.
TEST(ConstitutiveModel, WarmEvaluationsAllocateNothing) {
  const long start = kova::test::allocationCount.load();
  ModelFixture fx(1.7, 12.0, 0.9, 30.0, 0.02);
  ASSERT_GT(kova::test::allocationCount.load(), start) << "the counter counts";
  const Tensor s = {-2.1, 0.35, -0.6, 0.15, -1.3, 0.45, -0.25, 0.8, -0.7};
  fx.setStress(s, 0.004);
  const GMCell dp = coupledCell(1), mn = coupledCell(3);
  fx.f(dp);
  fx.n(dp);
  fx.f(mn);
  fx.n(mn);
  const long before = kova::test::allocationCount.load();
  for (int it = 0; it < 3; ++it) {
    fx.setStress(s, 0.001 * it);
    fx.f(dp);
    fx.n(dp);
    fx.f(mn);
    fx.n(mn);
  }
  EXPECT_EQ(kova::test::allocationCount.load(), before);
}

TEST(ConstitutiveModel, ConstructorSeedsTheTenLocalUnknowns) {
  const ConstitutiveModel model{ConstitutiveModelInputs{}};
  for (std::size_t k = 0; k < 9; ++k) {
    EXPECT_EQ(model.m_stress[k].value(), 0.0);
    for (std::uint64_t v = 0; v < 12; ++v) EXPECT_EQ(model.m_stress[k].derivative(v), v == k ? 1.0 : 0.0);
  }
  EXPECT_EQ(model.m_plasticMultiplier[0].derivative(9), 1.0);
  EXPECT_EQ(model.m_flowDirection.size(), 21u);
  EXPECT_NEAR(model.m_sqrtTwoThirds, 0.816496580927726, 1e-15);
}

// Two phases with distinct values in every slot and derivatives on pressure
// (variable 0), temperature (1), densities (2, 3) and saturations (4, 5).
struct FlowCellFixture {
  CellPropertyLayout layout;
  std::vector<ADScalar> row;
  std::vector<double> porosity = {0.0, 1.0, 0.25};
  FlowCellFixture() {
    setCellPropertyLayout(layout, 2, 2, 3, 3, 0, 0, 0, 0);
    row.assign(static_cast<std::size_t>(layout.propertyCount), ADScalar(0.0));
    at(layout.PRES) = ADScalar(2.0e7, 0);
    at(layout.TEMP) = ADScalar(350.0, 1);
    at(layout.DENSITY) = ADScalar(800.0, 2);
    at(layout.DENSITY + 1) = ADScalar(1000.0, 3);
    at(layout.SAT) = ADScalar(0.3, 4);
    at(layout.SAT + 1) = ADScalar(0.7, 5);
    at(layout.PC) = ADScalar(-2.0e4);
    at(layout.PC + 1) = ADScalar(5.0e4);
  }
  ADScalar& at(std::int32_t i) { return row[static_cast<std::size_t>(i)]; }
  ConstitutiveModelInputs inputs() const {
    ConstitutiveModelInputs in;
    in.layout = &layout;
    in.porosity = porosity;
    return in;
  }
};

TEST(ConstitutiveModel, CouplingQuantitiesOfAFlowCell) {
  FlowCellFixture fc;
  ConstitutiveModel model(fc.inputs());
  GMCell cell;
  cell.referenceTemperature = 330.0;
  cell.density = 2500.0;
  ADScalar out;

  model.scaledPressure(0, 0, fc.row, out);
  EXPECT_DOUBLE_EQ(out.value(), 200.0);
  EXPECT_DOUBLE_EQ(out.derivative(0), 1.0e-5);

  model.temperatureChange(0, cell, fc.row, out);
  EXPECT_DOUBLE_EQ(out.value(), 20.0);
  EXPECT_DOUBLE_EQ(out.derivative(1), 1.0);

  model.bulkDensity(0, cell, fc.row, out);  // porosity 0: the rock alone
  EXPECT_DOUBLE_EQ(out.value(), 2500.0);
  EXPECT_TRUE(out.isConstant());
  model.bulkDensity(1, cell, fc.row, out);  // porosity 1: the fluids alone
  EXPECT_DOUBLE_EQ(out.value(), 800.0 * 0.3 + 1000.0 * 0.7);
  model.bulkDensity(2, cell, fc.row, out);
  EXPECT_DOUBLE_EQ(out.value(), 0.75 * 2500.0 + 0.25 * (800.0 * 0.3 + 1000.0 * 0.7));
  EXPECT_DOUBLE_EQ(out.derivative(2), 0.25 * 0.3);
  EXPECT_DOUBLE_EQ(out.derivative(3), 0.25 * 0.7);
  EXPECT_DOUBLE_EQ(out.derivative(4), 0.25 * 800.0);
  EXPECT_DOUBLE_EQ(out.derivative(5), 0.25 * 1000.0);

  phaseWeightedPressure(fc.row, fc.layout, out);
  EXPECT_DOUBLE_EQ(out.value(), 0.3 * (2.0e7 - 2.0e4) + 0.7 * (2.0e7 + 5.0e4));
  EXPECT_DOUBLE_EQ(out.derivative(0), 1.0);
  EXPECT_DOUBLE_EQ(out.derivative(4), 2.0e7 - 2.0e4);
  EXPECT_DOUBLE_EQ(out.derivative(5), 2.0e7 + 5.0e4);

  cellTemperature(fc.row, fc.layout, out);
  EXPECT_EQ(out.value(), 350.0);
  EXPECT_EQ(out.derivative(1), 1.0);
}

// An affine map x = A xi + t of the reference element has J[i][j] = A[j][i]
// everywhere; a flattened cell is refused with its number.
TEST(ConstitutiveModel, ElementJacobianOfMappedCells) {
  StandardElements elements;
  const double a[9] = {2.0, 0.3, -0.1, 0.2, 1.5, 0.4, -0.3, 0.1, 0.8};
  const double t[3] = {10.0, -4.0, 7.0};
  for (int kind : {StandardElements::Tetrahedron4, StandardElements::Hexahedron8}) {
    SCOPED_TRACE(kind);
    const StandardElement& ref = elements.kind(kind);
    std::vector<double> coordinates;
    GMCell cell;
    cell.elementKind = kind;
    cell.nodeCount = ref.slotCount;
    for (int slot = 0; slot < ref.slotCount; ++slot) {
      const std::vector<double>& xi = ref.nodes[static_cast<std::size_t>(ref.slotBasis[static_cast<std::size_t>(slot)][0])];
      for (int j = 0; j < 3; ++j)
        coordinates.push_back(a[3 * j] * xi[0] + a[3 * j + 1] * xi[1] + a[3 * j + 2] * xi[2] + t[j]);
      cell.nodes.push_back(slot);
    }
    ConstitutiveModelInputs in;
    in.standardElements = &elements;
    in.nodeCoordinates = &coordinates;
    ConstitutiveModel model(in);
    std::vector<double> jac, inv;
    model.elementJacobian(cell, 0, {0.2, 0.1, 0.3}, jac, inv);
    ASSERT_EQ(jac.size(), 9u);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(jac[static_cast<std::size_t>(3 * i + j)], a[3 * j + i], 1e-13);
        double product = 0.0;
        for (int k = 0; k < 3; ++k) product += jac[static_cast<std::size_t>(3 * i + k)] * inv[static_cast<std::size_t>(3 * k + j)];
        EXPECT_NEAR(product, i == j ? 1.0 : 0.0, 1e-13);
      }
    for (std::size_t n = 0; n < coordinates.size(); n += 3) coordinates[n + 2] = 5.0;  // flatten
    EXPECT_EXIT((consoleToStderr(), model.elementJacobian(cell, 17, {0.2, 0.1, 0.3}, jac, inv)),
                ::testing::ExitedWithCode(1), "Degenerate geomechanics cell 17");
  }
}

TEST(ConstitutiveModel, ElasticConstantsOfACell) {
  GMCell cell;
  EXPECT_EQ(cell.plasticBeta, 1.0);  // no keyword gives it
  EXPECT_EQ(cell.biot, 1.0);
  setCellElasticConstants(cell, 0, 1.0e4, 0.25, 1.0e5);
  EXPECT_NEAR(cell.lameLambda, 4000.0, 1e-9);
  EXPECT_NEAR(cell.lameMu, 4000.0, 1e-9);
  EXPECT_NEAR(cell.modulusTerm, 750.0, 1e-10);
  EXPECT_NEAR(cell.bulkModulus, (4000.0 + 8000.0 / 3.0) * 1.0e5, 1e-3);
  setCellElasticConstants(cell, 0, 3.0e4, -0.5, 1.0e5);  // auxetic rock is admissible
  EXPECT_NEAR(cell.lameMu, 3.0e4, 1e-9);

  for (double nu : {0.5, -1.0, 0.7, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EXIT((consoleToStderr(), setCellElasticConstants(cell, 12, 1.0e4, nu, 1.0e5)),
                ::testing::ExitedWithCode(1), "GMCELL_POISSON: Poisson ratio .* of geomechanics cell 12");
  }
  EXPECT_EXIT((consoleToStderr(), setCellElasticConstants(cell, 3, -1.0, 0.2, 1.0e5)), ::testing::ExitedWithCode(1),
              "GMCELL_YOUNG: .* cell 3");
}

TEST(ConstitutiveModel, SetUpRefusesRockModelsNoEvaluationCouldServe) {
  for (int type : {0, 1, 2, 3}) checkCellRockModel(rockCell(type, 30.0, 1.0), 0);
  checkCellRockModel(rockCell(1, 0.0, kCohesionBeyondLimit), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    GMCell cell;
    const char* message;
  };
  GMCell hard = rockCell(2, 30.0, 1.0);
  hard.isoHardModulus = nan;
  const std::vector<Case> cases = {
      {rockCell(4, 30.0, 1.0), "GMCELL_MODEL: unknown model type 4 of geomechanics cell 9"},
      {rockCell(-1, 30.0, 1.0), "GMCELL_MODEL: unknown model type -1"},
      {rockCell(3, 90.0, 1.0), "GMCELL_FRICTION: friction angle outside .* 90 of geomechanics cell 9"},
      {rockCell(1, -5.0, 1.0), "GMCELL_FRICTION"},
      {rockCell(1, nan, 1.0), "GMCELL_FRICTION"},
      {rockCell(1, 30.0, nan), "GMCELL_COHESION"},
      {hard, "GMCELL_ISO_HARD_MODULUS"},
  };
  for (const Case& tc : cases)
    EXPECT_EXIT((consoleToStderr(), checkCellRockModel(tc.cell, 9)), ::testing::ExitedWithCode(1), tc.message);
}

}  // namespace
}  // namespace kova
