#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "geomechanics/ConstitutiveModel.hpp"
#include "geomechanics/ConstitutiveModelYield.hpp"
#include "support/FDJacobianCheck.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using Tensor = std::array<double, 9>;

constexpr double kPi = 3.141592653589793;

GMCell plasticCell(int modelType, double frictionDegrees, double cohesion, double hardening = 0.0) {
  GMCell cell;
  cell.model = modelType;
  cell.frictionAngle = frictionDegrees;
  cell.cohesion = cohesion;
  cell.isoHardModulus = hardening;
  cell.lameLambda = 4000.0;
  cell.lameMu = 3000.0;
  return cell;
}

// Strain of a stress state under the cell's isotropic compliance.
Tensor strainOf(const GMCell& cell, const Tensor& s) {
  const double e = cell.lameMu * (3.0 * cell.lameLambda + 2.0 * cell.lameMu) /
                   (cell.lameLambda + cell.lameMu);
  const double nu = cell.lameLambda / (2.0 * (cell.lameLambda + cell.lameMu));
  const double trace = s[0] + s[4] + s[8];
  Tensor eps{};
  for (int k = 0; k < 9; ++k) eps[k] = ((1.0 + nu) * s[k] - (k % 4 == 0 ? nu * trace : 0.0)) / e;
  return eps;
}

struct Point {
  ConstitutiveModel model{ConstitutiveModelInputs{}};
  double yield = 0.0;
  double hardening = 0.0;
  Tensor plastic{};
  Tensor stress{};

  // Plain-value return from the elastic trial stress of the strain.
  int run(const GMCell& cell, const Tensor& strain, double p = 0.0, double dT = 0.0) {
    plastic = {};
    hardening = 0.0;
    std::vector<double> c(36);
    stress = trialStress(cell, strain);
    return model.returnMappingValues(cell, 7, p, dT, p, dT, strain.data(), plastic.data(), stress.data(),
                                     hardening, yield, false);
  }
  static Tensor trialStress(const GMCell& cell, const Tensor& e) {
    Tensor s{};
    const double tr = e[0] + e[4] + e[8];
    for (int k = 0; k < 9; ++k) s[k] = 2.0 * cell.lameMu * e[k] + (k % 4 == 0 ? cell.lameLambda * tr : 0.0);
    return s;
  }
};

TEST(LuDecomposition, InvertsMatricesWithCompletePivotingAndBridgesZeroPivotsOfZeroRows) {
  // A matrix whose leading entry is zero (a solver without pivoting fails).
  std::vector<double> a{0.0, 2.0, 1.0, 3.0, -1.0, 4.0, 1.0, 5.0, -2.0};
  const std::vector<double> a0 = a;
  std::vector<double> identity{1, 0, 0, 0, 1, 0, 0, 0, 1}, x(9);
  std::vector<int> q(3);
  ASSERT_EQ(luDecomposition(a.data(), x.data(), identity.data(), 3, 3, q.data()), 0);
  // x holds the inverse column by column: A x_j = e_j.
  for (int j = 0; j < 3; ++j)
    for (int r = 0; r < 3; ++r) {
      double s = 0.0;
      for (int c = 0; c < 3; ++c) s += a0[3 * r + c] * x[3 * j + c];
      EXPECT_NEAR(s, r == j ? 1.0 : 0.0, 1e-14) << r << " " << j;
    }
  // A singular matrix with a zero right-hand-side row continues, one with a
  // non-zero one stops.
  std::vector<double> singular{1.0, 0.0, 0.0, 0.0}, rhs{1.0, 0.0}, y(2);
  std::vector<int> q2(2);
  EXPECT_EQ(luDecomposition(singular.data(), y.data(), rhs.data(), 2, 1, q2.data()), 0);
  EXPECT_DOUBLE_EQ(y[0], 1.0);
  singular = {1.0, 0.0, 0.0, 0.0};
  rhs = {1.0, 1.0};
  EXPECT_NE(luDecomposition(singular.data(), y.data(), rhs.data(), 2, 1, q2.data()), 0);
}

TEST(ReturnMapping, DruckerPragerUniaxialCompressionYieldsAtTheMohrCoulombStress) {
  // Uniaxial compression yields at 2 c cos(phi) / (1 - sin(phi)).
  struct Case {
    double friction, cohesion;
  };
  for (const Case c : {Case{30.0, 2.0}, Case{15.0, 7.5}, Case{0.0, 1.0}}) {
    const GMCell cell = plasticCell(1, c.friction, c.cohesion);
    const double phi = c.friction * kPi / 180.0;
    const double sy = 2.0 * c.cohesion * std::cos(phi) / (1.0 - std::sin(phi));
    Point below, above;
    EXPECT_EQ(below.run(cell, strainOf(cell, {-sy * (1.0 - 1e-9), 0, 0, 0, 0, 0, 0, 0, 0})), 0) << c.friction;
    EXPECT_LT(below.yield, 0.0);
    EXPECT_EQ(above.run(cell, strainOf(cell, {-sy * (1.0 + 1e-6), 0, 0, 0, 0, 0, 0, 0, 0})), 1) << c.friction;
  }
}

TEST(ReturnMapping, ReturnsOntoTheYieldSurfaceWithAssociatedPlasticStrainAndHardening) {
  struct Case {
    int model;
    double hardening;
    Tensor stress;  // trial stress, bar
  };
  const Case cases[] = {
      {1, 0.0, {-60.0, 4.0, 1.0, 4.0, -20.0, -3.0, 1.0, -3.0, -10.0}},
      {2, 250.0, {-80.0, 2.0, 0.0, 2.0, -5.0, 5.0, 0.0, 5.0, -2.0}},
      // Matsuoka-Nakai at stresses of a hundred bar: the cubic yield row
      // must still meet the local tolerance.
      {3, 0.0, {-300.0, 10.0, 5.0, 10.0, -40.0, 0.0, 5.0, 0.0, -30.0}},
  };
  for (const Case& c : cases) {
    const GMCell cell = plasticCell(c.model, 30.0, 2.0, c.hardening);
    Point pt;
    const Tensor strain = strainOf(cell, c.stress);
    ASSERT_EQ(pt.run(cell, strain), 1) << c.model;
    // F = 0 at the returned state (the yield value of the last iterate).
    const double scale = c.model == 3 ? 300.0 * 300.0 * 300.0 : 100.0;
    EXPECT_NEAR(pt.yield, 0.0, 1e-10 * scale) << c.model;
    // Associated flow: the plastic strain is dlambda times dF/dsigma, so it
    // is parallel to the flow direction at the returned stress.
    const double dl = (pt.hardening - 0.0) / std::sqrt(2.0 / 3.0);
    EXPECT_GT(dl, 0.0);
    ConstitutiveModel probe{ConstitutiveModelInputs{}};
    tanglo::ADVector zero, n;
    zero.assign(9, ADScalar(0.0));
    n.assign(21, ADScalar(0.0));
    for (std::size_t k = 0; k < 9; ++k) probe.m_stress[k].setValue(pt.stress[k]);
    probe.m_hardening[0] = 0.0;  // the start-of-step value the mapping used
    probe.evaluate(cell, zero, zero, probe.m_stress, probe.m_plasticMultiplier, n);
    for (std::size_t k = 0; k < 9; ++k)
      EXPECT_NEAR(pt.plastic[k], dl * n[k].value(), 1e-9 * (1.0 + std::abs(pt.plastic[k])) + 1e-12)
          << c.model << " " << k;
    // Elastic part of the strain gives the returned stress.
    const Tensor elastic = Point::trialStress(cell, [&] {
      Tensor e{};
      for (int k = 0; k < 9; ++k) e[k] = strain[k] - pt.plastic[k];
      return e;
    }());
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(elastic[k], pt.stress[k], 1e-9 * scale) << c.model << " " << k;
  }
}

TEST(ReturnMapping, ElasticPointsAndElasticModelReturnZeroAndLeaveTheState) {
  Point pt;
  const GMCell dp = plasticCell(1, 30.0, 2.0);
  EXPECT_EQ(pt.run(dp, strainOf(dp, {-0.5, 0, 0, 0, -0.5, 0, 0, 0, -0.5})), 0);
  EXPECT_LT(pt.yield, 0.0);
  // Type 0 never yields, whatever the stress.
  GMCell elastic = plasticCell(0, 30.0, 2.0);
  EXPECT_EQ(pt.run(elastic, strainOf(elastic, {-500.0, 0, 0, 0, 0, 0, 0, 0, 0})), 0);
  EXPECT_GT(pt.yield, 0.0);
  for (double v : pt.plastic) EXPECT_EQ(v, 0.0);
}

TEST(ReturnMapping, PorePressureAndTemperatureShiftTheDiagonalOfTheReturnedStress) {
  // Output stress = sigma + (1 - b) p - 3 alpha K dT on the diagonal; the
  // off-diagonal entries are the local solution.
  GMCell cell = plasticCell(1, 30.0, 2.0);
  cell.biot = 0.6;
  cell.thermalExpansion = 1e-5;
  const double p = 40.0, dT = 20.0;
  Point pt;
  ASSERT_EQ(pt.run(cell, strainOf(cell, {-90.0, 3.0, 0.0, 3.0, -10.0, 2.0, 0.0, 2.0, -5.0}), p, dT), 1);
  const ADScalar pa(p), ta(dT);
  const double bulk = cell.lameLambda + 2.0 * cell.lameMu / 3.0;
  const double shift = (1.0 - cell.biot) * p - 3.0 * cell.thermalExpansion * bulk * dT;
  // The local solution is what the yield function sees: F(sigma_out - shift) = 0.
  ConstitutiveModel probe{ConstitutiveModelInputs{}};
  tanglo::ADVector pt9, t9;
  pt9.assign(9, ADScalar(0.0));
  t9.assign(9, ADScalar(0.0));
  for (std::size_t k : {0u, 4u, 8u}) {
    pt9[k] = p;
    t9[k] = dT;
  }
  for (std::size_t k = 0; k < 9; ++k) probe.m_stress[k].setValue(pt.stress[k] - (k % 4 == 0 ? shift : 0.0));
  ADScalar f;
  EXPECT_NEAR(probe.evaluateScalar(cell, pt9, t9, probe.m_stress, probe.m_plasticMultiplier, f), 0.0, 1e-9);
}

TEST(ReturnMapping, ConsistentTangentMatchesCentralDifferences) {
  // The AD stress, plastic strain and hardening against central differences
  // of the plain-value mapping, strain components as the unknowns.
  for (int model : {1, 3}) {
    const GMCell cell = plasticCell(model, 28.0, 2.0, model == 1 ? 120.0 : 0.0);
    const Tensor s0{-70.0, 5.0, 2.0, 5.0, -25.0, -4.0, 2.0, -4.0, -12.0};
    const Tensor e0 = strainOf(cell, s0);
    ConstitutiveModel model0{ConstitutiveModelInputs{}};
    const auto outputs = [&](const std::vector<ADScalar>& x) {
      std::vector<ADScalar> strain(9), plastic(9, ADScalar(0.0)), stress(9);
      for (std::size_t k = 0; k < 9; ++k) strain[k] = x[k];
      for (std::size_t k = 0; k < 9; ++k) {
        double tr = x[0].value() + x[4].value() + x[8].value();
        stress[k] = 2.0 * cell.lameMu * x[k].value() + (k % 4 == 0 ? cell.lameLambda * tr : 0.0);
      }
      ADScalar hardening(0.0);
      double f = 0.0;
      EXPECT_EQ(model0.returnMapping(cell, 3, ADScalar(0.0), ADScalar(0.0), 0.0, 0.0, strain.data(), plastic.data(),
                                     stress.data(), hardening, f, false),
                1);
      std::vector<ADScalar> rows(stress);
      rows.insert(rows.end(), plastic.begin(), plastic.end());
      rows.push_back(hardening);
      return rows;
    };
    test::FDJacobianOptions options;
    options.relativeStep = 1e-4;
    options.stepFloor = 1e-4;
    options.relativeTolerance = 1e-5;
    options.absoluteTolerance = 1e-6;
    for (std::uint64_t v = 0; v < 9; ++v) options.variables.push_back(20 + v);
    test::expectJacobianMatches(outputs, std::vector<double>(e0.begin(), e0.end()), options);
  }
}

}  // namespace
}  // namespace kova
