// The gamma space over tie-lines that are affine in gamma, p and T: shared
// vertices, exact composition interpolation with its derivatives, the
// critical-point test with its hysteresis (also between temperature nodes),
// the vertex-sum check, failures that leave the cell's memory consistent;
// FindGamma recovering a chosen (gamma, nu), its failures and its Newton
// kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/TestHelpers.hpp"
#include "fluids/gamma/AffineTieLineSource.hpp"
#include "fluids/gamma/GammaSpace.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using tanglo::ADVector;
using test::AffineTieLineSource;

constexpr int kNc = 4;
constexpr double kMargin = 1e-15;
constexpr std::uint64_t kPVar = 5, kTVar = 6;
const double kNan = std::numeric_limits<double>::quiet_NaN();

struct Space {
  std::shared_ptr<AffineTieLineSource> source;
  std::unique_ptr<GammaSpace> space;
  ADVector compositions;
  explicit Space(std::vector<double> temperatures = {300.0}, double precision = 0.3)
      : source(std::make_shared<AffineTieLineSource>(std::vector<double>{100.0, 150.0, 200.0, 250.0},
                                                     std::move(temperatures), precision)) {
    GammaSpaceInputs inputs;
    inputs.cellCount = 4;
    space = std::make_unique<GammaSpace>(kNc, 2, kMargin, source, inputs);
    compositions.resize(2 * kNc);
  }
  // Gamma variables 0 and 1, p and T variables kPVar and kTVar.
  bool interpolate(const std::vector<double>& g, double p, double T, std::int32_t cell, bool valuesOnly,
                   bool& aboveMcp) {
    const ADScalar gamma[2] = {ADScalar(g[0], 0), ADScalar(g[1], 1)};
    const ADScalar nu[2] = {0.5, 0.5};
    return space->CSPInterpolation(ADScalar(p, kPVar), ADScalar(T, kTVar), nu, gamma, cell, nullptr, valuesOnly,
                                   compositions, {}, {}, aboveMcp);
  }
  bool interpolate(const std::vector<double>& g, double p, std::int32_t cell) {
    bool above = false;
    return interpolate(g, p, 300.0, cell, false, above);
  }
  // Overall composition on the tie-line of (g, nu) at p, T.
  static std::vector<ADScalar> feed(const std::vector<double>& g, double nu, double p, double T = 300.0) {
    std::vector<ADScalar> z;
    for (int i = 0; i < kNc; ++i)
      z.emplace_back(nu * AffineTieLineSource::fraction(0, i, g, p, T) +
                     (1 - nu) * AffineTieLineSource::fraction(1, i, g, p, T));
    return z;
  }
};

struct Memory {
  std::int32_t cube;
  std::vector<std::int32_t> key;
  std::vector<std::int32_t> ids;
  static Memory of(const GammaSpace& s, std::int32_t cell) {
    return {s.cellCube(cell), s.cellSimplex(cell), s.cellVertexIds(cell)};
  }
  bool operator==(const Memory&) const = default;
};

TEST(GammaSpaceTest, NeighbouringSimplicesShareVertices) {
  Space s;
  ASSERT_TRUE(s.interpolate({0.35, 0.1}, 160.0, 0));
  EXPECT_EQ(s.space->vertexCount(), 3);
  EXPECT_EQ(s.source->tableCount(), 3);
  // The other Kuhn simplex of the cube: one new vertex.
  ASSERT_TRUE(s.interpolate({0.1, 0.3}, 160.0, 1));
  EXPECT_EQ(s.space->vertexCount(), 4);
  // A smaller neighbouring cube whose lowest corner is a corner of the first.
  ASSERT_TRUE(s.interpolate({0.52, 0.01}, 160.0, 2));
  EXPECT_EQ(s.space->vertexCount(), 6);
  EXPECT_EQ(s.space->cellVertexIds(2)[0], s.space->cellVertexIds(0)[1]);
  // Again for cell 0: from its memory, nothing built.
  const int adds = s.source->m_addCalls;
  ASSERT_TRUE(s.interpolate({0.3, 0.05}, 160.0, 0));
  EXPECT_EQ(s.source->m_addCalls, adds);
  EXPECT_EQ(s.source->tableCount(), s.space->vertexCount());
}

TEST(GammaSpaceTest, InterpolationIsExactWithItsDerivatives) {
  for (const std::vector<double>& temperatures : {std::vector<double>{300.0}, std::vector<double>{300.0, 350.0}}) {
    Space s(temperatures);
    const bool twoNodes = temperatures.size() > 1;
    struct Case {
      std::vector<double> gamma;
      double p, T;
    };
    for (const Case& c : {Case{{0.35, 0.1}, 160.0, 300.0}, Case{{0.12, 0.61}, 205.0, 325.0},
                          Case{{0.52, 0.47}, 100.0, 350.0}, Case{{0.2, 0.3}, 250.0, 310.0}}) {
      const double T = twoNodes ? c.T : 300.0;
      bool above = false;
      ASSERT_TRUE(s.interpolate(c.gamma, c.p, c.T, 0, false, above));
      ADVector ad = s.compositions;
      ASSERT_TRUE(s.interpolate(c.gamma, c.p, c.T, 1, true, above));
      const ADVector values = s.compositions;
      for (int k = 0; k < 2; ++k)
        for (int i = 0; i < kNc; ++i) {
          const std::size_t j = static_cast<std::size_t>(i + kNc * k);
          const double exact = AffineTieLineSource::fraction(k, i, c.gamma, c.p, T);
          // Vertices on the sum-1 face are pulled in by 1e-10.
          EXPECT_NEAR(ad[j].value(), exact, 1e-10);
          EXPECT_NEAR(values[j].value(), exact, 1e-10);
          EXPECT_TRUE(values[j].isConstant());
          // Central differences of the interpolation itself in gamma, p and T.
          const double h = 1e-6;
          const auto at = [&](std::vector<double> g, double p, double t) {
            bool flag = false;
            EXPECT_TRUE(s.interpolate(g, p, t, 3, true, flag));
            return s.compositions[j].value();
          };
          for (int g = 0; g < 2; ++g) {
            std::vector<double> up = c.gamma, down = c.gamma;
            up[g] += h;
            down[g] -= h;
            EXPECT_NEAR(ad[j].derivative(g), (at(up, c.p, c.T) - at(down, c.p, c.T)) / (2 * h), 1e-8);
          }
          const double pUp = std::min(c.p + h, 250.0), pDown = std::max(c.p - h, 100.0);
          EXPECT_NEAR(ad[j].derivative(kPVar), (at(c.gamma, pUp, c.T) - at(c.gamma, pDown, c.T)) / (pUp - pDown),
                      1e-8);
          const double tUp = std::min(c.T + h, 350.0), tDown = std::max(c.T - h, 300.0);
          const double dT = twoNodes ? (at(c.gamma, c.p, tUp) - at(c.gamma, c.p, tDown)) / (tUp - tDown) : 0.0;
          EXPECT_NEAR(ad[j].derivative(kTVar), dT, 1e-8);
        }
    }
  }
}

TEST(GammaSpaceTest, CriticalPointTestWithHysteresis) {
  struct Case {
    bool before;
    double belowMcp;  // p = mcp - belowMcp
    bool after;
  };
  const std::vector<Case> cases = {
      {false, 15.0, true}, {false, 15.1, false}, {true, 17.9, true}, {true, 18.1, false}, {true, -5.0, true}};
  const std::vector<double> gamma = {0.35, 0.1};
  // One temperature node, and two: the critical pressure follows T.
  for (const double T : {300.0, 325.0}) {
    Space s(T == 300.0 ? std::vector<double>{300.0} : std::vector<double>{300.0, 350.0});
    const double mcp = AffineTieLineSource::criticalPressureAt(gamma, T);
    for (const Case& c : cases) {
      bool above = c.before;
      ASSERT_TRUE(s.interpolate(gamma, mcp - c.belowMcp, T, 0, true, above));
      EXPECT_EQ(above, c.after) << T << " " << c.before << " " << c.belowMcp;
    }
  }
  // Tables that never close count as the last grid pressure.
  Space s;
  s.source->m_neverCritical = true;
  bool above = false;
  ASSERT_TRUE(s.interpolate(gamma, 236.0, 300.0, 0, true, above));
  EXPECT_TRUE(above);
  above = false;
  ASSERT_TRUE(s.interpolate(gamma, 234.0, 300.0, 0, true, above));
  EXPECT_FALSE(above);
}

TEST(GammaSpaceTest, VertexSumCheck) {
  struct Case {
    std::vector<double> point;
    bool accepted;
    double sum;
  };
  for (const Case& c : {Case{{0.5, 0.3}, true, 0.8}, Case{{0.5, 0.49999999995}, true, 0.9999999999},
                        Case{{0.6, 0.4005}, true, 0.9999999999}, Case{{0.6, 0.4015}, false, 1.0015}}) {
    std::vector<double> p = c.point;
    const std::string out = test::captureConsoleAt(3, [&] { EXPECT_EQ(GammaSpace::checkGammaSum(p), c.accepted); });
    EXPECT_NEAR(p[0] + p[1], c.sum, 1e-15);
    EXPECT_NEAR(p[0] / p[1], c.point[0] / c.point[1], 1e-12);
    EXPECT_EQ(out.find("Octree problem, sum of gamma is > 1") != std::string::npos, !c.accepted);
  }
}

TEST(GammaSpaceTest, FailuresAreResultsAndKeepTheCellConsistent) {
  Space s;
  ASSERT_TRUE(s.interpolate({0.35, 0.1}, 160.0, 0));
  const Memory before = Memory::of(*s.space, 0);
  // Off the pressure grid, off the root cube, a table that cannot be built
  // for a new cube, a failed band of a known table.
  EXPECT_FALSE(s.interpolate({0.35, 0.1}, 260.0, 0));
  EXPECT_FALSE(s.interpolate({0.35, kNan}, 160.0, 0));
  EXPECT_EQ(Memory::of(*s.space, 0), before);
  s.source->m_tableLimit = s.source->tableCount();
  const std::string out = test::captureConsole([&] { EXPECT_FALSE(s.interpolate({0.1, 0.7}, 160.0, 0)); });
  EXPECT_NE(out.find("Interpolate gamma, unable to add points into the gamma space"), std::string::npos);
  EXPECT_EQ(Memory::of(*s.space, 0), before);
  // The cube was forgotten: the next attempt registers it again.
  const std::string points = test::readFile("points.txt");
  EXPECT_FALSE(s.interpolate({0.1, 0.7}, 160.0, 0));
  EXPECT_GT(test::readFile("points.txt").size(), points.size());
  s.source->m_tableLimit = 1 << 30;
  s.source->m_failedBandTable = before.ids[1];
  EXPECT_FALSE(s.interpolate({0.35, 0.1}, 160.0, 0));
  s.source->m_failedBandTable = -1;
  // The memory still answers with the right vertices.
  ASSERT_TRUE(s.interpolate({0.3, 0.05}, 170.0, 0));
  EXPECT_NEAR(s.compositions[0].value(), AffineTieLineSource::fraction(0, 0, std::vector<double>{0.3, 0.05}, 170.0, 300.0),
              1e-10);
}

// A vertex whose table could not be built is asked of the source once:
// later requests, from the same cell or another, fail at once, while other
// new vertices are still built.
TEST(GammaSpaceTest, AVertexWhoseTableFailedIsNotBuiltAgain) {
  Space s;
  ASSERT_TRUE(s.interpolate({0.35, 0.1}, 160.0, 0));
  const std::int32_t tables = s.source->tableCount();
  s.source->m_tableLimit = tables;
  const int calls = s.source->m_addCalls;
  EXPECT_FALSE(s.interpolate({0.1, 0.7}, 160.0, 0));
  EXPECT_EQ(s.source->m_addCalls, calls + 1);
  const std::string out = test::captureConsoleAt(3, [&] { EXPECT_FALSE(s.interpolate({0.1, 0.7}, 160.0, 1)); });
  EXPECT_NE(out.find("Problem in MCP calculations (the vertex failed before)"), std::string::npos) << out;
  s.source->m_tableLimit = 1 << 30;
  EXPECT_FALSE(s.interpolate({0.1, 0.7}, 160.0, 0));
  EXPECT_EQ(s.source->m_addCalls, calls + 1);
  ASSERT_TRUE(s.interpolate({0.62, 0.15}, 160.0, 0));
  EXPECT_GT(s.source->tableCount(), tables);
  EXPECT_NEAR(s.compositions[0].value(), AffineTieLineSource::fraction(0, 0, std::vector<double>{0.62, 0.15}, 160.0, 300.0),
              1e-10);
}

TEST(GammaSpaceTest, FindGammaRecoversAChosenTieLineAndFraction) {
  struct Case {
    std::vector<double> target;
    double nu;
    std::vector<double> start;
    double nuStart;
    double p;
  };
  const std::vector<Case> cases = {
      {{0.3, 0.2}, 0.4, {0.3, 0.2}, 0.4, 160.0},     // on the start's tie-line: pass 0
      {{0.3, 0.2}, 0.4, {0.1, 0.1}, 0.5, 160.0},
      {{0.62, 0.15}, 0.8, {0.2, 0.2}, 0.5, 120.0},   // other cubes
      {{0.05, 0.85}, -0.5, {0.1, 0.7}, 0.0, 230.0},  // beyond the oil end
      {{0.45, 0.1}, 1.3, {0.1, 0.2}, 0.2, 199.0},    // beyond the gas end
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    Space s({300.0}, 0.1);
    const std::vector<ADScalar> z = Space::feed(c.target, c.nu, c.p);
    ADScalar gamma[2] = {c.start[0], c.start[1]};
    ADScalar fractions[2] = {c.nuStart, 1 - c.nuStart};
    fractions[0].seed(3);
    bool above = false;
    ASSERT_TRUE(s.space->FindGamma(ADScalar(c.p), ADScalar(300.0), z.data(), fractions, gamma, 1, nullptr, above))
        << n;
    EXPECT_NEAR(gamma[0].value(), c.target[0], 1e-6) << n;
    EXPECT_NEAR(gamma[1].value(), c.target[1], 1e-6) << n;
    EXPECT_NEAR(fractions[0].value(), c.nu, 1e-6) << n;
    EXPECT_NEAR(fractions[1].value(), 1 - c.nu, 1e-6) << n;
    // The fraction's own gradient is kept; its complement mirrors it.
    EXPECT_EQ(fractions[0].derivative(3), 1.0);
    EXPECT_EQ(fractions[1].derivative(3), -1.0);
    const double mcp = AffineTieLineSource::criticalPressureAt(c.target, 300.0);
    EXPECT_EQ(above, c.p >= mcp - 18.0) << n;
    if (n == 0) {
      EXPECT_EQ(s.space->vertexCount(), 3);
    }
    // The cell's memory answers the interpolation at the solution.
    ASSERT_TRUE(s.interpolate({gamma[0].value(), gamma[1].value()}, c.p, 1));
    EXPECT_EQ(s.space->vertexIds(), s.space->cellVertexIds(1));
  }
}

TEST(GammaSpaceTest, FindGammaFailuresRestoreTheCell) {
  struct Case {
    const char* name;
    double p;
    double zNan;
    bool degenerate;
    bool noNewTables;
  };
  for (const Case& c : {Case{"off grid", 300.0, 0.0, false, false}, Case{"nan feed", 160.0, kNan, false, false},
                        Case{"coinciding phases", 160.0, 0.0, true, false},
                        Case{"no new tables", 160.0, 0.0, false, true}}) {
    Space s({300.0}, 0.1);
    ASSERT_TRUE(s.interpolate({0.05, 0.05}, 160.0, 2));
    const Memory before = Memory::of(*s.space, 2);
    std::vector<ADScalar> z = Space::feed({0.62, 0.15}, 0.8, 160.0);
    z[1] = z[1].value() + c.zNan;
    s.source->m_degenerate = c.degenerate;
    if (c.noNewTables) s.source->m_tableLimit = s.source->tableCount();
    ADScalar gamma[2] = {0.05, 0.05};
    ADScalar fractions[2] = {0.5, 0.5};
    bool above = false;
    EXPECT_FALSE(s.space->FindGamma(ADScalar(c.p), ADScalar(300.0), z.data(), fractions, gamma, 2, nullptr, above))
        << c.name;
    EXPECT_EQ(gamma[0].value(), 0.05) << c.name;
    EXPECT_EQ(gamma[1].value(), 0.05) << c.name;
    EXPECT_EQ(fractions[0].value(), 0.5) << c.name;
    EXPECT_EQ(Memory::of(*s.space, 2), before) << c.name;
    s.source->m_degenerate = false;
    s.source->m_tableLimit = 1 << 30;
    ASSERT_TRUE(s.interpolate({0.06, 0.04}, 160.0, 2)) << c.name;
    EXPECT_NEAR(s.compositions[4].value(),
                AffineTieLineSource::fraction(1, 0, std::vector<double>{0.06, 0.04}, 160.0, 300.0), 1e-13)
        << c.name;
  }
}

TEST(GammaSpaceTest, NewtonKernels) {
  const auto vec = [](std::vector<double> v) {
    ADVector a;
    a.resize(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) a[i] = v[i];
    return a;
  };
  // Bounds: a coordinate pushed below the margin lands at twice the margin.
  const double eps = 1e-15;
  EXPECT_DOUBLE_EQ(GammaSpace::limitGammaBounds(vec({-0.5, 0.2}), vec({0.5, 0.2}), 2, eps), (2 * eps - 0.5) / -1.0);
  EXPECT_DOUBLE_EQ(GammaSpace::limitGammaBounds(vec({0.3, 1.5}), vec({0.3, 0.5}), 2, eps), (1 - 2 * eps - 0.5));
  EXPECT_EQ(GammaSpace::limitGammaBounds(vec({0.3, 0.5}), vec({0.2, 0.1}), 2, eps), 1.0);
  // Sum: to 0.99 from inside; no move when the step keeps a sum of 1 or more.
  EXPECT_DOUBLE_EQ(GammaSpace::limitGammaSum(vec({0.6, 0.6}), vec({0.4, 0.4}), 2), 0.475);
  EXPECT_EQ(GammaSpace::limitGammaSum(vec({0.5, 0.499}), vec({0.4, 0.4}), 2), 1.0);
  EXPECT_EQ(GammaSpace::limitGammaSum(vec({0.7, 0.4}), vec({0.6, 0.5}), 2), 0.0);
  // Convergence: 1e-6 passes, just above and not-a-number do not.
  EXPECT_TRUE(GammaSpace::residualConverged(vec({1e-6, -1e-6}), 2));
  EXPECT_FALSE(GammaSpace::residualConverged(vec({1.0000001e-6, 0.0}), 2));
  EXPECT_FALSE(GammaSpace::residualConverged(vec({0.0, kNan}), 2));
  EXPECT_TRUE(GammaSpace::residualConverged(vec({}), 0));
}

}  // namespace
}  // namespace kova
