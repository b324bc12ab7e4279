// The line minimization of the gradient optimizers on functions of one
// variable with known minima: the bracket holds the minimum and the values of
// its points, Brent's search lands on the vertex of a parabola, both stop at
// their limits with their flags, and points without a value (failed
// simulations, +infinity) are never taken.
#include "optimization/LineMinimization.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"

namespace kova {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A function that records every point it is asked for.
struct Recorded {
  std::function<double(double)> f;
  std::vector<double> points, values;
  LineFunction line() {
    return [this](double t) {
      const double v = f(t);
      points.push_back(t);
      values.push_back(v);
      return v;
    };
  }
  double best() const { return *std::min_element(values.begin(), values.end()); }
};

// Progress messages only where a test reads them.
class LineMinimizationTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().setConsoleVerbosity(0); }
  void TearDown() override { Logger::instance().setConsoleVerbosity(1); }
};

// The three points hold their own values, bx lies strictly inside and below
// both ends.
void expectBracket(const LineBracket& b, const std::function<double(double)>& f) {
  EXPECT_EQ(b.fa, f(b.ax));
  EXPECT_EQ(b.fb, f(b.bx));
  EXPECT_EQ(b.fc, f(b.cx));
  EXPECT_GT((b.bx - b.ax) * (b.cx - b.bx), 0.0) << b.ax << " " << b.bx << " " << b.cx;
  EXPECT_LE(b.fb, b.fa);
  EXPECT_LT(b.fb, b.fc);
}

TEST_F(LineMinimizationTest, BracketHoldsTheMinimumFromDownhillShortAndUphillStarts) {
  struct Case {
    const char* name;
    std::function<double(double)> f;
    double minimizer, ax, bx;
    bool uphill;
    double firstTrial;  // cx = bx + 0.618034(bx − ax), or a shorter step 0.381966·bx
  };
  const std::vector<Case> cases = {
      // A first step far too short: parabolic extrapolation up to its limit.
      {"far", [](double t) { return (t - 5.0) * (t - 5.0); }, 5.0, 0.0, 1e-2, false, 1.618034e-2},
      // A first step too long: shorter steps towards ax.
      {"short", [](double t) { return (t - 0.3) * (t - 0.3) + 2.0; }, 0.3, 0.0, 1.0, false, 0.381966009608737},
      // Not a parabola, from the default first step.
      {"exp", [](double t) { return std::exp(t) - 2.0 * t; }, std::log(2.0), 0.0, 1e-8, false, 1.618034e-8},
      // The minimum lies behind ax: after four shorter steps the search turns.
      {"behind", [](double t) { return (t + 3.0) * (t + 3.0); }, -3.0, 0.0, 1.0, true, 0.381966009608737},
      // Started with ax to the right of bx.
      {"reversed", [](double t) { return (t - 2.0) * (t - 2.0) * (1.0 + 0.1 * t * t); }, 2.0, 4.0, 3.9, false, 3.9 - 0.0618034},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded r{c.f};
    LineBracket b{c.ax, c.bx, 0.0, c.f(c.ax), c.f(c.bx), 0.0};
    int evaluations = 2;
    bool up = true, br = true;
    mnbrak(b, evaluations, 50, 200.0, r.line(), up, br);
    EXPECT_FALSE(br);
    EXPECT_EQ(up, c.uphill);
    EXPECT_EQ(evaluations, 2 + static_cast<int>(r.points.size()));
    ASSERT_FALSE(r.points.empty());
    EXPECT_NEAR(r.points.front(), c.firstTrial, 1e-12 * std::abs(c.firstTrial));
    expectBracket(b, c.f);
    EXPECT_LT(std::min(b.ax, b.cx), c.minimizer);
    EXPECT_GT(std::max(b.ax, b.cx), c.minimizer);
  }
}

TEST_F(LineMinimizationTest, EvaluationLimitEndsTheBracketingKeepingTheBestPoints) {
  // Downhill for ever: no bracket exists.
  const auto f = [](double t) { return -t - 0.01 * t * t; };
  for (const int limit : {3, 6, 11}) {
    SCOPED_TRACE(limit);
    Recorded r{f};
    LineBracket b{0.0, 1.0, 0.0, f(0.0), f(1.0), 0.0};
    int evaluations = 2;
    bool up = false, br = false;
    const std::string console = test::captureConsoleAt(1, [&] { mnbrak(b, evaluations, limit, 200.0, r.line(), up, br); });
    EXPECT_TRUE(br);
    EXPECT_FALSE(up);
    EXPECT_EQ(evaluations, limit);
    EXPECT_EQ(static_cast<int>(r.points.size()), limit - 2);
    EXPECT_NE(console.find("MIN search: Could not bracket the minimum! Bugging out ..."), std::string::npos);
    EXPECT_EQ(b.fa, f(b.ax));
    EXPECT_EQ(b.fb, f(b.bx));
    EXPECT_EQ(b.fc, f(b.cx));
    // The lowest value met is one of the three.
    EXPECT_EQ(std::min({b.fa, b.fb, b.fc}), r.best());
  }
}

TEST_F(LineMinimizationTest, BrentReturnsTheVertexOfAParabola) {
  struct Case {
    double curvature, vertex, height, ax, bx, cx;
  };
  const std::vector<Case> cases = {
      {1.0, 3.0, 0.0, 0.0, 1.0, 10.0},
      {2.5, -0.7, 4.0, 1.0, 0.0, -2.0},       // ax to the right of cx
      {1e-3, 1e4, -5.0, 0.0, 5e3, 3e4},       // wide and flat
      {40.0, 1e-3, 1e6, -1.0, 0.002, 0.01},   // narrow, vertex near bx
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vertex);
    const auto f = [&](double t) { return c.curvature * (t - c.vertex) * (t - c.vertex) + c.height; };
    Recorded r{f};
    LineBracket b{c.ax, c.bx, c.cx, f(c.ax), f(c.bx), f(c.cx)};
    int iterations = -1;
    bool cv = true;
    Brent(b, 1e-8, 50, iterations, r.line(), cv);
    EXPECT_FALSE(cv);
    const double scale = std::max(1.0, std::abs(c.vertex));
    // The parabola through the bracket is the function: its first step lands
    // on the vertex.
    ASSERT_FALSE(r.points.empty());
    EXPECT_NEAR(r.points.front(), c.vertex, 1e-9 * scale);
    EXPECT_NEAR(b.bx, c.vertex, 1e-7 * scale);
    EXPECT_NEAR(b.fb, c.height, 1e-9 * std::max(1.0, std::abs(c.height)));
    // One value per iteration, but none for a step that lands on x.
    EXPECT_LE(static_cast<int>(r.points.size()), iterations);
    EXPECT_LT(iterations, 15);
  }
}

TEST_F(LineMinimizationTest, BrentConvergesOnAQuarticAndFlagsARunOutLimit) {
  // Minimum at (3/4)^(1/3).
  const auto f = [](double t) { return t * t * t * t - 3.0 * t; };
  const double minimizer = std::cbrt(0.75);
  for (const int limit : {100, 2}) {
    SCOPED_TRACE(limit);
    LineBracket b{0.0, 0.5, 2.0, f(0.0), f(0.5), f(2.0)};
    int iterations = 0;
    bool cv = false;
    const std::string console = test::captureConsoleAt(1, [&] { Brent(b, 1e-6, limit, iterations, f, cv); });
    EXPECT_EQ(b.fb, f(b.bx));
    if (limit == 2) {
      EXPECT_TRUE(cv);
      EXPECT_EQ(iterations, 2);
      EXPECT_NE(console.find("Brent: No convergence in 2 iterations."), std::string::npos);
      EXPECT_LT(b.fb, f(0.5));
    } else {
      EXPECT_FALSE(cv);
      EXPECT_LT(iterations, 30);
      EXPECT_NEAR(b.bx, minimizer, 1e-5);
    }
  }
}

TEST_F(LineMinimizationTest, PointsWithoutAValueAreNeverTaken) {
  struct Case {
    const char* name;
    double failAbove;  // +infinity beyond this step
    double bx;
    double lowest, highest;  // where the line search may end
  };
  const std::vector<Case> cases = {
      // The minimum at 5 lies in the failing region: the search ends below 2.
      {"beyond", 2.0, 1e-2, 1.5, 2.0},
      // Every positive step fails: the search turns round and keeps t <= 0,
      // where the function rises.
      {"everywhere ahead", 0.0, 1.0, -1e-3, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = [&](double t) { return t > c.failAbove ? kInf : (t - 5.0) * (t - 5.0); };
    Recorded r{f};
    LineBracket b{0.0, c.bx, 0.0, f(0.0), f(c.bx), 0.0};
    int evaluations = 2, iterations = 0;
    bool up = false, br = false, cv = false;
    mnbrak(b, evaluations, 30, 200.0, r.line(), up, br);
    ASSERT_FALSE(br);
    for (const double t : {b.ax, b.bx, b.cx}) EXPECT_FALSE(std::isnan(t));
    EXPECT_TRUE(std::isfinite(b.fb));
    Brent(b, 1e-6, 40, iterations, r.line(), cv);
    for (const double t : r.points) EXPECT_FALSE(std::isnan(t));
    EXPECT_TRUE(std::isfinite(b.fb));
    EXPECT_EQ(b.fb, f(b.bx));
    EXPECT_GE(b.bx, c.lowest);
    EXPECT_LE(b.bx, c.highest);
    EXPECT_EQ(b.fb, std::min(r.best(), f(0.0)));
  }
}

}  // namespace
}  // namespace kova
