#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "support/ADCheck.hpp"
#include "wells/SegmentConnection.hpp"
#include "wells/SegmentFixture.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using test::chain;
using test::kSegmentGravity;
using test::pipe;
using test::SegmentFixture;
using test::turbulentFactor;

std::size_t at(std::int32_t k) { return static_cast<std::size_t>(k); }

class SegmentConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
};

// The Fanning friction factor written out from the pipe-flow laws, apart
// from the class: 16 / Re (laminar), the turbulent law above 4000, the
// straight line from (2000, 0.008) to (4000, turbulent(4000)).
double expectedFactor(double re, double roughness, double diameter) {
  if (re < 2000.0) return 16.0 / re;
  if (re > 4000.0) return turbulentFactor(re, roughness, diameter);
  return 0.008 + (re - 2000.0) * (turbulentFactor(4000.0, roughness, diameter) - 0.008) / 2000.0;
}
double factorOf(double re, double roughness, double diameter) {
  ADScalar f;
  SegmentConnection::frictionFactor(ADScalar(re), roughness, diameter,
                                    SegmentConnection::transitionSlope(roughness, diameter), f);
  return f.value();
}

// Laminar below 2000, turbulent above 4000, the transition line between,
// for a smooth and a rough pipe; the three pieces meet at 2000 and 4000.
TEST_F(SegmentConnectionTest, FrictionFactorFollowsLaminarTransitionAndTurbulentLaws) {
  struct Case {
    double re;
    double roughness;
    double diameter;
  };
  const std::vector<Case> cases = {{10.0, 0.0, 0.05},    {1999.0, 2e-4, 0.05}, {2000.0, 2e-4, 0.05},
                                   {2750.0, 2e-4, 0.07}, {3999.0, 0.0, 0.05},  {4000.0, 5e-4, 0.1},
                                   {4001.0, 5e-4, 0.1},  {1e5, 2e-4, 0.05},    {1e6, 0.0, 0.05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.re);
    EXPECT_NEAR(factorOf(c.re, c.roughness, c.diameter), expectedFactor(c.re, c.roughness, c.diameter),
                1e-14 * expectedFactor(c.re, c.roughness, c.diameter));
  }
  EXPECT_DOUBLE_EQ(factorOf(1000.0, 2e-4, 0.05), 0.016);
  EXPECT_DOUBLE_EQ(factorOf(2000.0, 2e-4, 0.05), 0.008);
  // A smooth pipe at Re 1e6: Fanning factor 0.0029 (Darcy 0.0116 on the Moody chart).
  EXPECT_NEAR(factorOf(1e6, 0.0, 0.05), 0.002897, 2e-6);
  // Continuous through both ends of the transition.
  for (const double d : {0.05, 0.1}) {
    for (const double e : {0.0, 5e-4}) {
      EXPECT_NEAR(factorOf(2000.0 - 1e-9, e, d), factorOf(2000.0 + 1e-9, e, d), 1e-12);
      EXPECT_NEAR(factorOf(4000.0 - 1e-9, e, d), factorOf(4000.0 + 1e-9, e, d), 1e-12);
      EXPECT_NEAR(factorOf(4000.0, e, d), turbulentFactor(4000.0, e, d), 1e-15);
    }
  }
  // Derivatives by Re in each regime.
  for (const double re : {700.0, 3000.0, 25000.0}) {
    test::ScalarFunction law{[](const std::vector<ADScalar>& x) {
                               ADScalar f;
                               SegmentConnection::frictionFactor(x[0], 3e-4, 0.06,
                                                                 SegmentConnection::transitionSlope(3e-4, 0.06), f);
                               return std::vector<ADScalar>{f};
                             },
                             [](const std::vector<double>& x) {
                               return std::vector<double>{factorOf(x[0], 3e-4, 0.06)};
                             }};
    test::expectMatchesCentralDifferences(law, {re});
  }
}

// A vertical producing column of water, three nodes of unequal length and
// diameter: with the momentum rows solved node by node from the top, each
// pressure difference is rho g dz + 2 f rho v^2 L / D (mean density of the
// two nodes in the head; the upstream (lower) node's density, viscosity,
// diameter and area in the friction; L the mean of the two lengths), in the
// laminar, transition and turbulent regimes, with HF and HFA (no inflow:
// no acceleration).
TEST_F(SegmentConnectionTest, VerticalPipePressureDropIsHydrostaticPlusFanningFriction) {
  const std::vector<double> lengths{30.0, 45.0, 60.0}, diameters{0.05, 0.062, 0.074};
  struct Case {
    int32_t pressureTerms;
    double reynolds;
  };
  for (const Case c : {Case{0, 800.0}, Case{0, 3100.0}, Case{0, 25000.0}, Case{1, 800.0}, Case{1, 3100.0},
                       Case{1, 25000.0}}) {
    SCOPED_TRACE(testing::Message() << "code " << c.pressureTerms << ", Re " << c.reynolds);
    SegmentFixture s(pipe(lengths, diameters, 1000.0), chain(3), -1, c.pressureTerms, 1);
    const CellPropertyLayout& l = s.layout();
    for (int32_t i = 0; i < 3; ++i) s.setNode(i, 150.0 + 3.0 * i, 1.0);
    // The same rate through both inner connections, chosen for the target
    // Reynolds number in the lower connection's upstream node.
    SegmentNode& deep = s.node(2);
    const double rate = c.reynolds * deep.mixtureViscosity().value() * deep.area() * 86400.0 /
                        (1000.0 * deep.mixtureDensity().value() * deep.hydraulicDiameter());
    for (int32_t j = 1; j < 3; ++j) s.connection(j).rate() = rate;
    for (int32_t j = 1; j < 3; ++j) {
      SegmentConnection& con = s.connection(j);
      SegmentNode& top = s.node(j - 1);
      SegmentNode& low = s.node(j);
      for (int it = 0; it < 50; ++it) {
        con.computeTerms();
        ADScalar residual;
        double scale = 0.0;
        con.momentumResidual(residual, scale);
        s.setNode(j, low.row[at(l.PRES)].value() - residual.value(), 1.0);
      }
      con.computeTerms();
      EXPECT_EQ(con.upstreamEnds, (std::vector<int32_t>{1, 1}));
      const double rhoTop = top.mixtureDensity().value(), rhoLow = low.mixtureDensity().value();
      const double mu = low.mixtureViscosity().value();
      const double d = diameters[at(j)], area = std::numbers::pi * d * d / 4.0;
      EXPECT_NEAR(low.area(), area, 1e-15);
      const double v = rate / 86400.0 / area;                  // m/s
      const double re = rhoLow * v * d / (mu * 1e-3);          // viscosity cP -> Pa s
      const double f = expectedFactor(re, s.node(j).record.roughness, d);
      const double meanLength = 0.5 * (lengths[at(j - 1)] + lengths[at(j)]);
      const double head = 0.5 * (rhoTop + rhoLow) * 9.80665 * lengths[at(j)] * 1e-5;
      const double wall = 2.0 * f * rhoLow * v * v * meanLength / d * 1e-5;
      const double drop = low.row[at(l.PRES)].value() - top.row[at(l.PRES)].value();
      EXPECT_NEAR(drop, head + wall, 1e-8 * (head + wall));
      EXPECT_NEAR(con.friction.value(), wall, 1e-8 * wall);
      EXPECT_GT(wall, 1e-6 * head);
      EXPECT_EQ(con.acceleration.value(), 0.0);
      // The densities follow the pressures: the Reynolds number stays near its target.
      if (j == 2) EXPECT_NEAR(re, c.reynolds, 1e-2 * c.reynolds);
    }
  }
}

// QM > 0 flows from NODE1 to NODE0: NODE1 is upstream; QM < 0 and QM = 0:
// NODE0. The phase rates carry the upstream saturations, the friction the
// upstream diameter and the sign of QM; at rest no friction, the head stays.
TEST_F(SegmentConnectionTest, UpstreamEndFollowsTheSignOfTheRate) {
  struct Case {
    double rate;
    int32_t upstream;
  };
  for (const Case c : {Case{35.0, 1}, Case{-35.0, 0}, Case{0.0, 0}}) {
    SCOPED_TRACE(c.rate);
    SegmentFixture s(pipe({20.0, 40.0}, {0.05, 0.08}, 1500.0), chain(2));
    const CellPropertyLayout& l = s.layout();
    s.setNode(0, 160.0, 0.8);
    s.setNode(1, 165.0, 0.3);
    SegmentConnection& con = s.connection(1);
    con.rate() = c.rate;
    con.computeTerms();
    EXPECT_EQ(con.upstreamEnds, (std::vector<int32_t>{c.upstream, c.upstream}));
    const SegmentNode& up = s.node(c.upstream);
    for (int32_t p = 0; p < 2; ++p) {
      const double sat = up.row[at(l.SAT + p)].value();
      EXPECT_DOUBLE_EQ(con.phaseRate(p).value(), c.rate * sat);
      for (int32_t k = 0; k < 2; ++k)
        EXPECT_DOUBLE_EQ(con.componentFlow(p, k).value(), c.rate * sat * up.row[at(l.XCP + 2 * p + k)].value() *
                                                              up.row[at(l.DENSITY + p)].value());
    }
    const double head =
        0.5 * kSegmentGravity * 40.0 * (s.node(0).mixtureDensity().value() + s.node(1).mixtureDensity().value());
    EXPECT_NEAR(con.hydrostatic.value(), head, 1e-15 * head);
    if (c.rate == 0.0) {
      EXPECT_EQ(con.friction.value(), 0.0);
      EXPECT_TRUE(con.friction.isConstant());
      continue;
    }
    const double d = up.record.diameter, area = std::numbers::pi * d * d / 4.0, v = std::abs(c.rate) / 86400.0 / area;
    const double rho = up.mixtureDensity().value();
    const double re = rho * v * d / (up.mixtureViscosity().value() * 1e-3);
    const double wall = 2.0 * expectedFactor(re, up.record.roughness, d) * rho * v * v * 30.0 / d * 1e-5;
    EXPECT_NEAR(con.friction.value(), std::copysign(wall, c.rate), 1e-10 * wall);
  }
}

// Momentum residual, phase rates and component flows of a connection
// between two two-phase nodes against central differences in both nodes'
// unknowns (PRES, ZC(water)), QM and the perforation phase rates of the
// lower node (the acceleration term under HFA), for either flow direction.
TEST_F(SegmentConnectionTest, MomentumResidualAndFlowsMatchCentralDifferences) {
  for (const double rate : {240.0, -180.0}) {
    for (const int32_t code : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "QM " << rate << ", code " << code);
      SegmentFixture s(pipe({25.0, 35.0}, {0.05, 0.07}, 1200.0), chain(2), -1, code, 1);
      const CellPropertyLayout& l = s.layout();
      const auto evaluate = [&](const std::vector<ADScalar>& x) {
        for (int32_t i = 0; i < 2; ++i) {
          SegmentNode& n = s.node(i);
          n.row[at(l.PRES)] = x[at(2 * i)];
          n.row[at(l.ZC)] = x[at(2 * i + 1)];
          n.computeProperties(s.f.unknowns, n.row, 2);
        }
        SegmentConnection& con = s.connection(1);
        con.rate() = x[4];
        s.w().perforationPhaseRates[0] = x[5];
        s.w().perforationPhaseRates[1] = x[6];
        con.computeTerms();
        std::vector<ADScalar> out(1);
        double scale = 0.0;
        con.momentumResidual(out[0], scale);
        EXPECT_EQ(scale, std::max(x[0].value(), x[2].value()));
        for (int32_t p = 0; p < 2; ++p) {
          out.push_back(con.phaseRate(p));
          for (int32_t k = 0; k < 2; ++k) {
            out.push_back(con.componentFlow(p, k));
            out.push_back(con.volumeComponentFlow(p, k));
          }
        }
        return out;
      };
      test::ScalarFunction f{evaluate, [&](const std::vector<double>& x) {
                               std::vector<ADScalar> in(x.begin(), x.end());
                               std::vector<double> v;
                               for (const ADScalar& a : evaluate(in)) v.push_back(a.value());
                               return v;
                             }};
      test::ADCheckOptions options;
      options.derivativeTolerance = 1e-5;
      options.valueTolerance = 1e-12;
      test::expectMatchesCentralDifferences(f, {160.0, 0.7, 168.0, 0.35, rate, 12.0, 30.0}, options);
      if (code == 1 && rate > 0.0) EXPECT_NE(s.connection(1).acceleration.value(), 0.0);
      if (code == 0 || rate < 0.0) EXPECT_EQ(s.connection(1).acceleration.value(), 0.0);
    }
  }
}

// Flow in through the connection to the outside (QM < 0 flows from NODE0,
// the outside, into node 0): the flows come from the boundary row, which
// holds node 0's state, with the injection temperature and composition for
// an injector (a producer whose head flow reverses keeps node 0's own),
// evaluated again by the fluid copy; only QM carries derivatives into them.
TEST_F(SegmentConnectionTest, OutsideUpstreamEndTakesTheInjectedStreamOrTheHeadNodeState) {
  struct Case {
    int32_t wellType;
    double temperature, water;
  };
  for (const Case c : {Case{1, 330.0, 0.9}, Case{-1, 345.0, 0.4}}) {
    SCOPED_TRACE(c.wellType);
    SegmentFixture s(pipe({20.0, 40.0}, {0.05, 0.08}, 1500.0), chain(2), c.wellType);
    const CellPropertyLayout& l = s.layout();
    s.setNode(0, 210.0, 0.4, 345.0);
    s.setNode(1, 214.0, 0.3, 350.0);
    SegmentConnection& con = s.connection(0);
    EXPECT_TRUE(con.isOutside(0));
    con.rate() = ADScalar(-50.0, 77);
    con.hydrostatic = 9.0;
    con.computeTerms();
    EXPECT_EQ(con.upstreamEnds, (std::vector<int32_t>{1, 1}));
    const std::vector<ADScalar>& b = s.w().boundaryRow;
    EXPECT_EQ(b[at(l.PRES)].value(), 210.0);
    EXPECT_EQ(b[at(l.TEMP)].value(), c.temperature);
    EXPECT_EQ(b[at(l.ZC)].value(), c.water);
    EXPECT_NEAR(b[at(l.ZC + 1)].value(), 1.0 - c.water, 1e-15);
    // Node 0's pressure unknown.
    const std::uint64_t pressure = s.f.unknowns.levels[0].firstVariable[at(s.node(0).itemIndex())];
    EXPECT_EQ(s.node(0).row[at(l.PRES)].derivative(pressure), 1.0);
    double total = 0.0;
    for (int32_t p = 0; p < 2; ++p)
      for (int32_t k = 0; k < 2; ++k) {
        const ADScalar& q = con.componentFlow(p, k);
        const double perRate =
            b[at(l.SAT + p)].value() * b[at(l.XCP + 2 * p + k)].value() * b[at(l.DENSITY + p)].value();
        EXPECT_DOUBLE_EQ(q.value(), -50.0 * perRate);
        EXPECT_DOUBLE_EQ(q.derivative(77), perRate);
        EXPECT_EQ(q.derivative(pressure), 0.0);
        total += perRate;
      }
    EXPECT_GT(total, 0.0);
    // The control row is this connection's: no momentum terms are formed.
    EXPECT_EQ(con.hydrostatic.value(), 9.0);
    EXPECT_DOUBLE_EQ(con.applyUpdate(-4.0), -46.0);
    EXPECT_EQ(con.rate().derivative(77), 1.0);
  }
}

// Connection table: 1-based node numbers, the outside as 0, QM and the
// phase rates at precision 4.
TEST_F(SegmentConnectionTest, ConnectionTableNumbersNodesFromOne) {
  SegmentFixture s(pipe({20.0, 40.0}, {0.05, 0.08}, 1500.0), chain(2));
  s.setNode(0, 160.0, 0.8);
  s.setNode(1, 165.0, 0.3);
  s.connection(0).rate() = 12.345678;
  s.connection(0).computeTerms();
  std::ostringstream out;
  s.connection(0).writeHeader(out);
  s.connection(0).writeRow(out);
  std::ostringstream expected;
  expected << " NODE0 NODE1          QM         QP0         QP1\n"
           << "     0     1" << std::setw(12) << std::setprecision(4) << 12.345678 << std::setw(12)
           << s.connection(0).phaseRate(0).value() << std::setw(12) << s.connection(0).phaseRate(1).value() << "\n";
  EXPECT_EQ(out.str(), expected.str());
  EXPECT_NE(out.str().find("       12.35"), std::string::npos);
}

}  // namespace
}  // namespace kova
