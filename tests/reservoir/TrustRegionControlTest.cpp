// Trust-region set-up against the analytic fractional flow of Corey relative
// permeabilities, and the per-connection points against analytic roots.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "reservoir/ReservoirFixture.hpp"
#include "reservoir/TrustRegionControl.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

constexpr std::int32_t kSat = 1, kMob = 4, kRho = 7, kWidth = 10;

// Quadratic relative permeability between a residual and a maximum
// saturation (flat at 1 above the maximum).
struct Corey {
  double residual, maximum;
  template <typename T>
  T kr(const T& s) const {
    if (value(s) <= residual) return T(0.0);
    if (value(s) >= maximum) return T(1.0);
    const T x = (s - residual) * (1.0 / (maximum - residual));
    return T(x * x);
  }
  static double value(double s) { return s; }
  static double value(const ADScalar& s) { return s.value(); }
};

// Three phases; phase 2 is the lighter and phase 0 the heavier of the two
// densest (phase 1 is the lightest and not watched).
struct AnalyticFluid : TrustRegionFluid {
  std::vector<Corey> rel{{0.1, 1.0}, {0.0, 1.0}, {0.2, 0.9}};
  std::vector<double> viscosity{0.5, 0.02, 1.0};
  std::vector<double> density{1000.0, 150.0, 700.0};
  int frozenCalls = 0;
  void mobilities(std::span<ADScalar> row, std::span<const std::int32_t> phases) override {
    for (const std::int32_t p : phases) {
      const auto i = static_cast<std::size_t>(p);
      const ADScalar k = rel[i].kr(row[kSat + i]);
      row[kMob + i] = k * (1.0 / viscosity[i]);
    }
  }
  void mobilitiesFrozenViscosity(std::span<ADScalar> row, std::span<const std::int32_t> phases) override {
    ++frozenCalls;
    mobilities(row, phases);
  }
  void massDensity(std::span<ADScalar> row, std::int32_t phase) override {
    row[kRho + static_cast<std::size_t>(phase)] = density[static_cast<std::size_t>(phase)];
  }
  // Plain mobilities at lighter saturation s.
  double light(double s) const { return rel[2].kr(s) / viscosity[2]; }
  double heavy(double s) const { return rel[0].kr(1.0 - s) / viscosity[0]; }
};

CellPropertyLayout threePhaseLayout() {
  CellPropertyLayout layout;
  layout.numPhases = 3;
  layout.SAT = kSat;
  layout.MOBILITY = kMob;
  layout.MASS_DENSITY = kRho;
  layout.propertyCount = kWidth;
  return layout;
}

struct TrustFixture {
  CellPropertyLayout layout = threePhaseLayout();
  AnalyticFluid* fluid = nullptr;
  std::unique_ptr<TrustRegionControl> trust;
  std::vector<ADScalar> properties = std::vector<ADScalar>(3 * kWidth, 0.0);
  std::vector<double> depth{1200.0, 1210.0, 1210.0};

  TrustFixture() {
    auto owned = std::make_unique<AnalyticFluid>();
    fluid = owned.get();
    trust = std::make_unique<TrustRegionControl>(1e-4, std::move(owned), layout);
    trust->setup(properties, depth);
  }
};

// Argmax of |g| on [a, b] by a fine grid.
template <typename F>
double argmaxAbs(F g, double a, double b, double step) {
  double best = a, bestValue = -1.0;
  for (double s = a; s <= b; s += step)
    if (std::abs(g(s)) > bestValue) {
      bestValue = std::abs(g(s));
      best = s;
    }
  return best;
}

TEST(TrustRegionControlTest, SetupFindsTheAnalyticInflectionPoint) {
  TrustFixture t;
  ASSERT_EQ(t.trust->phases().size(), 2u);
  EXPECT_EQ(t.trust->phases()[0], 2);
  EXPECT_EQ(t.trust->phases()[1], 0);
  const AnalyticFluid& f = *t.fluid;
  const auto fractional = [&f](double s) { return f.light(s) / (f.light(s) + f.heavy(s)); };
  const double h = 1e-7;
  const auto slope = [&](double s) { return (fractional(s + h) - fractional(s - h)) / (2 * h); };
  const double expected = argmaxAbs(slope, 0.2 + 1e-6, 0.9 - 1e-6, 1e-6);
  EXPECT_NEAR(t.trust->inflectionPoint(), expected, 1e-4);
  EXPECT_NEAR(t.trust->residualSaturation(), 0.2, 1e-12);
  EXPECT_NEAR(t.trust->maximumSaturation(), 0.9, 1e-12);
  TrustRegionCellData* cell = t.trust->cellData(2);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->phase, 2);
  EXPECT_EQ(cell->pivot, t.trust->inflectionPoint());
  EXPECT_EQ(t.trust->cellData(3), nullptr);
}

TEST(TrustRegionControlTest, EqualDensitiesKeepTheLowerIndexFirstAndMobileFromZero) {
  const CellPropertyLayout layout = threePhaseLayout();
  auto fluid = std::make_unique<AnalyticFluid>();
  fluid->density = {800.0, 800.0, 100.0};
  fluid->rel[1] = {0.0, 1.0};  // the lighter of the pair (phase 1) mobile from s = 0 on
  TrustRegionControl trust(1e-4, std::move(fluid), layout);
  std::vector<ADScalar> properties(kWidth, 0.0);
  const std::vector<double> depth{1.0};
  trust.setup(properties, depth);
  ASSERT_EQ(trust.phases().size(), 2u);
  EXPECT_EQ(trust.phases()[0], 1);
  EXPECT_EQ(trust.phases()[1], 0);
  EXPECT_NEAR(trust.residualSaturation(), 1e-4, 1e-15);
}

TEST(TrustRegionControlTest, ConnectionPointsGoToTheUpperCell) {
  TrustFixture t;
  const AnalyticFluid& f = *t.fluid;
  // Phase gravity terms: heavier (0) minus lighter (2) = -1.
  const std::vector<double> gravity{-1.5, 7.0, -0.5};
  const double u = -0.1;
  const std::int32_t deeperSecond[] = {0, 1};
  t.trust->clearCellLists();
  t.trust->processConnection(t.properties, deeperSecond, gravity, u);
  ASSERT_EQ(t.trust->cellData(0)->points.size(), 1u);
  EXPECT_TRUE(t.trust->cellData(1)->points.empty());
  const std::array<double, 3> p = t.trust->cellData(0)->points[0];

  // Reference flux 0 (the total flow enters the upper cell): the flux-match
  // point is the root of G, where lambda_h = u / Delta.
  const double root = 0.9 - 0.9 * std::sqrt(0.1 * 0.5);
  EXPECT_NEAR(p[2], root, TrustRegionControl::kSearchWidth);
  const auto G = [&](double s) { return f.light(s) * (u + f.heavy(s)) / (f.light(s) + f.heavy(s)); };
  const double h = 1e-7;
  const auto slope = [&](double s) { return (G(s + h) - G(s - h)) / (2 * h); };
  double peak = 0.2;
  for (double s = 0.2; s <= 0.9; s += 1e-5)
    if (G(s) > G(peak)) peak = s;
  EXPECT_NEAR(p[0], argmaxAbs(slope, 0.2 + 1e-6, peak, 1e-5), 2 * TrustRegionControl::kSearchWidth);
  EXPECT_NEAR(p[1], argmaxAbs(slope, peak, 0.9 - 1e-6, 1e-5), 2 * TrustRegionControl::kSearchWidth);
  EXPECT_GT(t.fluid->frozenCalls, 0);

  // Equal depths: the second cell is the upper one; clearing empties lists.
  const std::int32_t level[] = {2, 1};
  t.trust->processConnection(t.properties, level, gravity, u);
  EXPECT_EQ(t.trust->cellData(1)->points.size(), 1u);
  t.trust->clearCellLists();
  EXPECT_TRUE(t.trust->cellData(0)->points.empty());
  EXPECT_TRUE(t.trust->cellData(1)->points.empty());
}


// The trust region of a black-oil run, set up and fed by the reservoir block
// of a three-cell column. Oil is the lighter of the two densest phases
// (water, oil); the water-oil table makes oil mobile from the first sample on
// and stops its relative permeability growing at connate water 0.2.
TEST(TrustRegionControlTest, BlackOilColumnThroughTheReservoirBlock) {
  test::NaturalBlackOilFixture f(test::verticalColumn(), {0.3, 0.5, 0.7}, {0.0, 0.0, 0.0}, {200.0, 203.0, 207.0});
  f.grid().rs.assign(3, 50.0);
  auto fluid = f.fluidData.model();
  auto owned = makeTrustRegion(*fluid, f.layout());
  auto* trust = dynamic_cast<TrustRegionControl*>(owned.get());
  ASSERT_NE(trust, nullptr);
  f.build(true, std::move(owned));
  ASSERT_EQ(trust->phases().size(), 2u);
  EXPECT_EQ(trust->phases()[0], f.fluidData.oil);
  EXPECT_EQ(trust->phases()[1], f.fluidData.water);
  EXPECT_NEAR(trust->residualSaturation(), 1e-4, 1e-12);
  EXPECT_NEAR(trust->maximumSaturation(), 0.8, 1e-9);
  EXPECT_GT(trust->inflectionPoint(), trust->residualSaturation());
  EXPECT_LT(trust->inflectionPoint(), trust->maximumSaturation());

  const std::size_t rows = 3 * static_cast<std::size_t>(f.layout().updateStride);
  std::vector<ADScalar> residual(rows);
  std::vector<double> accumulation(rows, 0.0);
  f.block->assembleFluxes(residual, accumulation, 1.0);
  for (std::int32_t c = 0; c < 2; ++c) {  // each the upper cell of one connection
    const TrustRegionCellData* cell = trust->cellData(c);
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->points.size(), 1u) << c;
    EXPECT_EQ(cell->phase, f.fluidData.oil);
    for (const double point : cell->points[0]) {
      EXPECT_TRUE(point == -1.0 || (point >= trust->residualSaturation() && point <= trust->maximumSaturation()))
          << c << " " << point;
    }
  }
  EXPECT_TRUE(trust->cellData(2)->points.empty());
}

// A Newton update under NONLINEAR TRUSTREGION that would carry the oil
// saturation of the bottom cell (no connection points: it is nobody's upper
// cell) across the inflection point stops 0.001 short of it.
TEST(TrustRegionControlTest, NewtonUpdateStopsShortOfTheInflectionPoint) {
  test::NaturalBlackOilFixture f(test::verticalColumn(), {0.3, 0.5, 0.7}, {0.0, 0.0, 0.0}, {200.0, 203.0, 207.0});
  f.grid().rs.assign(3, 50.0);
  f.control.nonlinear.nonlinearUpdate = NonlinearUpdate::TrustRegion;
  auto fluid = f.fluidData.model();
  auto owned = makeTrustRegion(*fluid, f.layout());
  const TrustRegionControl* trust = dynamic_cast<TrustRegionControl*>(owned.get());
  f.build(true, std::move(owned));
  const CellPropertyLayout& L = f.layout();
  const std::int32_t oil = f.fluidData.oil, water = f.fluidData.water;
  const double pivot = trust->inflectionPoint();
  const double so = f.value(2, L.SAT + oil), sw = f.value(2, L.SAT + water);
  ASSERT_GT(std::abs(so - pivot), 0.01);
  const double target = so < pivot ? pivot + 0.05 : pivot - 0.05;
  const double stop = so < pivot ? pivot - 0.001 : pivot + 0.001;

  // Move oil (or, when oil is no unknown of the cell, water the other way).
  const tanglo::ADLevel& level = f.unknowns.levels[0];
  const int* indicator = level.indicatorRow(2);
  const std::size_t stride = static_cast<std::size_t>(L.updateStride);
  std::vector<double> increment(3 * stride, 0.0);
  if (indicator[L.SAT + oil] >= 0)
    increment[2 * stride + static_cast<std::size_t>(indicator[L.SAT + oil])] = so - target;
  else if (indicator[L.SAT + water] >= 0)
    increment[2 * stride + static_cast<std::size_t>(indicator[L.SAT + water])] = target - so;
  else
    GTEST_SKIP() << "no saturation unknown in this status";
  ASSERT_EQ(f.block->updateVariables(increment), 0);
  EXPECT_NEAR(f.value(2, L.SAT + oil), stop, 1e-9);
  // Water takes the same share of its proposed change.
  const double ratio = (stop - so) / (target - so);
  EXPECT_NEAR(f.value(2, L.SAT + water), sw - ratio * (target - so), 1e-9);
}

}  // namespace
}  // namespace kova
