// Activity models on one cell of a three-phase run (gas 0, oil 1, water 2)
// with four components (H2O, CO2, Na+, Cl-) and one mineral. Statuses are
// bit masks of the members (gas, oil, water, mineral) minus 1.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "formulations/ActivityModel.hpp"
#include "formulations/AllocationCounter.hpp"
#include "support/ADCheck.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

// Checks the activities the ideal and the ionic (B-dot) model compute from one cell state against
// values worked out by hand, and their AD derivatives against central differences. The fixture
// fills the layout, phase table, ion data and state; a test hands them to a model through inputs()
// and reads back a flat array indexed component + kNc * phase, with the mineral last. Ion lists
// start at component 2, so entry c - 2 belongs to component c. The remaining tests cover the
// coefficient table, heap use and the checks on the ion data.
constexpr int kNc = 4, kNp = 3, kGas = 0, kOil = 1, kWater = 2;
// Marks entries a model did not write; no activity expected in these tests equals it.
constexpr double kSentinel = -7.0;

class ActivityModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setCellPropertyLayout(layout, kNc, kNp, 1, 0, 0, 1, 0, 0);
    layout.statusCount = 16;
    table.build(kNp, 1, 16, false, kNc);
    // Set after build, which receives the component count. The ideal model must turn these two
    // flags into zero entries.
    table.componentPhases[3][kOil] = false;   // Cl- never in the oil phase
    table.componentPhases[2][kWater] = false;  // Na+ never in the water phase
    rx.ionCharges = {1.0, -1.0};
    rx.ionSizes = {4.0, 3.5};
    rx.rxnIndex1 = 0;
    rx.rxnIndex2 = 1;
    state.assign(layout.propertyCount, 0.0);
    state[layout.PRES] = 120.0;
    // 42.5 degrees C lies halfway between two nodes of the coefficient table, so the expected
    // coefficients are plain averages.
    state[layout.TEMP] = 273.15 + 42.5;
    // Both compositions sum to 1. The two ions differ, so swapping their indices changes the
    // results.
    const double oil[kNc] = {0.96, 0.02, 0.012, 0.008};
    const double gas[kNc] = {0.05, 0.9, 0.03, 0.02};
    for (int c = 0; c < kNc; ++c) {
      state[layout.XCP + c + kNc * kOil] = oil[c];
      state[layout.XCP + c + kNc * kGas] = gas[c];
    }
  }
  // Tests change rx and state after building a model and expect the new values to count, so the
  // model has to see the fixture's rx, not a copy of it.
  ReactionLawInputs inputs() { return {rx, layout, table, PhaseIndexSet{kGas, kOil, kWater}}; }
  std::vector<double> fresh() const { return std::vector<double>(kNc * kNp + 1, kSentinel); }
  double x(int c, int p) const { return state[layout.XCP + c + kNc * p]; }

  ReactionData rx;
  CellPropertyLayout layout;
  PhaseStatusTable table;
  std::vector<double> state;
};

TEST(ActivityTableTest, ClampedInterpolation) {
  ReactionData rx;
  CellPropertyLayout layout;
  PhaseStatusTable table;
  const IonicActivityModel model({rx, layout, table, PhaseIndexSet{}});
  ASSERT_EQ(model.tableSize, 8);
  const auto at25 = model.coefficientsAt(25.0);
  EXPECT_EQ(at25.A, 0.5114);
  EXPECT_EQ(at25.B, 0.3288);
  EXPECT_EQ(at25.Bdot, 0.041);
  EXPECT_NEAR(model.coefficientsAt(42.5).A, 0.52895, 1e-15);
  // Outside the table the end values hold; nothing is extrapolated.
  const auto cold = model.coefficientsAt(-3.0), hot = model.coefficientsAt(350.0);
  EXPECT_EQ(cold.A, 0.4939);
  EXPECT_EQ(cold.Bdot, 0.0394);
  EXPECT_EQ(hot.A, 1.218);
  EXPECT_EQ(hot.B, 0.3925);
  EXPECT_EQ(hot.Bdot, 0.0);
  // Rising and falling tables, inside and outside.
  const std::vector<double> up = {0, 1, 3, 6}, down = {6, 3, 1, 0}, y = {0, 10, 30, 60};
  struct Case {
    const std::vector<double>* x;
    double v;
    int interval;
    double value, slope;
  };
  // The index is -1 up to and including the first node and 3, the last index, beyond the end. An
  // inner node belongs to the interval it starts: 3 in the rising table gives 2. In the falling
  // table 0.5 lies halfway from 1 to 0, so the value is 30 + 0.5 * 30 = 45 with slope 30 / -1 =
  // -30.
  for (const Case& c : {Case{&up, -1, -1, 0, 0}, Case{&up, 0, -1, 0, 0}, Case{&up, 2, 1, 20, 10},
                        Case{&up, 3, 2, 30, 10}, Case{&up, 7, 3, 60, 0}, Case{&down, 7, -1, 0, 0},
                        Case{&down, 2, 1, 20, -10}, Case{&down, 0.5, 2, 45, -30}, Case{&down, -1, 3, 60, 0}}) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(findInterval(*c.x, c.v), c.interval);
    // No case expects -1, so a clamped lookup that failed to write its zero slope would show.
    double slope = -1.0;
    EXPECT_DOUBLE_EQ(interpolateClamped(*c.x, y, c.v, &slope), c.value);
    EXPECT_DOUBLE_EQ(slope, c.slope);
  }
}

// Ideal model: oil mole fractions, gas P f y, water and solids 1, components
// not allowed in a phase 0; log form the logarithms (unit activity 0). An
// absent phase keeps its entries.
TEST_F(ActivityModelTest, IdealActivities) {
  const ActivityModel model(inputs());
  for (const bool logForm : {false, true}) {
    SCOPED_TRACE(logForm);
    auto f = [&](double v) { return logForm ? std::log(v) : v; };
    std::vector<double> a = fresh();
    const std::vector<std::int32_t> all = {kGas, kOil, kWater};
    model.computeActivities<double>(state, a, all, logForm);
    for (int c = 0; c < kNc; ++c) {
      EXPECT_DOUBLE_EQ(a[c + kNc * kGas], f(120.0 * 0.06894757280343135 * x(c, kGas)));
      // The zero stays outside f: a forbidden component gives 0 in log form too, not the logarithm
      // of zero.
      EXPECT_DOUBLE_EQ(a[c + kNc * kOil], c == 3 ? 0.0 : f(x(c, kOil)));
      EXPECT_EQ(a[c + kNc * kWater], c == 2 ? 0.0 : f(1.0));
    }
    EXPECT_EQ(a[kNc * kNp], f(1.0));
    a = fresh();
    model.computeActivities<double>(state, a, std::vector<std::int32_t>{kOil}, logForm);
    EXPECT_EQ(a[0 + kNc * kGas], kSentinel);
    EXPECT_EQ(a[0 + kNc * kWater], kSentinel);
    EXPECT_DOUBLE_EQ(a[1 + kNc * kOil], f(x(1, kOil)));
  }
}

// B-dot model: water 1, CO2 and neutral species their molality, ions
// molality x 10^(-A z^2 sqrt(I) / (1 + B a sqrt(I)) + Bdot I).
TEST_F(ActivityModelTest, IonicActivities) {
  const IonicActivityModel model(inputs());
  const double A = 0.52895, B = (0.3288 + 0.3346) / 2, Bdot = (0.041 + 0.0438) / 2;
  const double xw = x(0, kOil);
  auto molality = [&](int c) { return 55.508 * x(c, kOil) / xw; };
  // Both charges have square 1, so z^2 drops out here and below. The molalities 0.694 and 0.463
  // give I = 0.578.
  const double I = 0.5 * (molality(2) + molality(3));
  for (const bool logForm : {false, true}) {
    SCOPED_TRACE(logForm);
    std::vector<double> a = fresh();
    model.computeOilActivities(std::span<const double>(state), std::span<double>(a), logForm);
    auto f = [&](double v) { return logForm ? std::log(v) : v; };
    EXPECT_EQ(a[0 + kNc * kOil], f(1.0));
    EXPECT_DOUBLE_EQ(a[1 + kNc * kOil], f(molality(1)));
    // Includes Cl-, although its oil flag is off: the ionic model does not apply that flag here.
    // For Na+ the exponent is about -0.176, so the activity is 0.667 * 0.694 = 0.463.
    for (int c = 2; c < kNc; ++c) {
      const double size = rx.ionSizes[c - 2];
      const double log10Gamma = -A * std::sqrt(I) / (1.0 + B * size * std::sqrt(I)) + Bdot * I;
      EXPECT_NEAR(a[c + kNc * kOil], f(std::pow(10.0, log10Gamma) * molality(c)), 1e-12) << c;
    }
    EXPECT_EQ(a[0 + kNc * kGas], kSentinel);
  }
  // A charge of 0.00005 counts as neutral: activity = molality, even though
  // the component may not enter the oil phase.
  rx.ionCharges[1] = 0.00005;
  std::vector<double> a = fresh();
  model.computeOilActivities(std::span<const double>(state), std::span<double>(a), false);
  EXPECT_DOUBLE_EQ(a[3 + kNc * kOil], molality(3));
}

// Small ionic strength: log10 gamma -> -A z^2 sqrt(I) (Debye-Hueckel limit).
TEST_F(ActivityModelTest, DebyeHueckelLimit) {
  const IonicActivityModel model(inputs());
  rx.ionCharges = {2.0, -2.0};
  // Exactly 25 degrees C, a table node, so A is 0.5114 without interpolation.
  state[layout.TEMP] = 298.15;
  for (const double tiny : {1e-6, 1e-8}) {
    state[layout.XCP + 2 + kNc * kOil] = tiny;
    state[layout.XCP + 3 + kNc * kOil] = tiny;
    // Two ions of charge square 4 at equal molality m give I = 4 m.
    const double m = 55.508 * tiny / x(0, kOil), I = 0.5 * 4.0 * 2.0 * m;
    std::vector<double> a = fresh();
    model.computeOilActivities(std::span<const double>(state), std::span<double>(a), false);
    const double log10Gamma = std::log10(a[2 + kNc * kOil] / m);
    // The tolerance shrinks with sqrt(I), as the neglected denominator term does: about 0.1 for
    // 1e-6 and 0.01 for 1e-8.
    EXPECT_NEAR(log10Gamma / (-0.5114 * 4.0 * std::sqrt(I)), 1.0, 5.0 * 0.3288 * 4.0 * std::sqrt(I)) << tiny;
  }
}

// Molality divides by the water fraction, so the oil activities are written only for fractions
// from 1e-4 to 1, both ends included. Outside, the checked entries keep their old values.
TEST_F(ActivityModelTest, WaterFractionWindow) {
  const IonicActivityModel model(inputs());
  for (const double xw : {0.00009, 0.0001, 1.0, 1.0000001}) {
    SCOPED_TRACE(xw);
    state[layout.XCP + 0 + kNc * kOil] = xw;
    std::vector<double> a = fresh();
    model.computeOilActivities(std::span<const double>(state), std::span<double>(a), false);
    const bool written = xw >= 1e-4 && xw <= 1.0;
    EXPECT_EQ(a[0 + kNc * kOil], written ? 1.0 : kSentinel);
    EXPECT_EQ(a[2 + kNc * kOil] != kSentinel, written);
  }
}

// AD derivatives by pressure and mole fractions against central differences
// (the table coefficients carry no temperature derivative).
TEST_F(ActivityModelTest, DerivativesMatchCentralDifferences) {
  // Pressure, the four oil mole fractions, then the CO2 fraction in the gas.
  const std::vector<double> x0 = {120.0, 0.96, 0.02, 0.012, 0.008, 0.9};
  for (const bool ionic : {false, true}) {
    for (const bool logForm : {false, true}) {
      SCOPED_TRACE(std::string(ionic ? "ionic" : "ideal") + (logForm ? " log" : ""));
      const ReactionLawInputs in = inputs();
      test::expectMatchesCentralDifferences(
          [&]<class T>(const std::vector<T>& x) {
            std::vector<T> s(state.size()), a(kNc * kNp + 1);
            // Entries not overwritten below enter as constants and carry no derivative.
            for (std::size_t i = 0; i < state.size(); ++i) s[i] = state[i];
            s[layout.PRES] = x[0];
            for (int c = 0; c < kNc; ++c) s[layout.XCP + c + kNc * kOil] = x[1 + c];
            s[layout.XCP + 1 + kNc * kGas] = x[5];
            const std::vector<std::int32_t> phases = {kGas, kOil, kWater};
            if (ionic) IonicActivityModel(in).computeActivities<T>(s, a, phases, logForm);
            else ActivityModel(in).computeActivities<T>(s, a, phases, logForm);
            std::vector<T> out;
            // Cl- is left out for the ideal model, where its oil entry is a fixed zero.
            for (int c = 0; c < kNc; ++c)
              if (c != 3 || ionic) out.push_back(a[c + kNc * kOil]);
            // The gas entry P * y brings in the pressure and the gas fraction.
            out.push_back(a[1 + kNc * kGas]);
            return out;
          },
          x0);
    }
  }
}

TEST_F(ActivityModelTest, WarmEvaluationAllocatesNothing) {
  std::vector<tanglo::ADScalar> s(state.size()), a(kNc * kNp + 1);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = tanglo::ADScalar(state[i], i);
  const std::vector<std::int32_t> phases = {kGas, kOil, kWater};
  const IonicActivityModel model(inputs());
  for (const bool logForm : {false, true}) {
    // The first call may still allocate; only the second, with the same arguments, is counted.
    model.computeActivities<tanglo::ADScalar>(s, a, phases, logForm);
    const long before = test::allocationCount.load();
    model.computeActivities<tanglo::ADScalar>(s, a, phases, logForm);
    EXPECT_EQ(test::allocationCount.load() - before, 0) << logForm;
    // Guards against a hollow pass: constants without gradients would not exercise derivative
    // storage.
    EXPECT_FALSE(a[2 + kNc * kOil].isConstant());
  }
}

TEST_F(ActivityModelTest, InputPreconditions) {
  // Valid data must return normally. Each index fault below is undone before the next, and the
  // messages count components from 1, so index 3 reads as component 4.
  IonicActivityModel::checkInputs(rx, kNc);
  rx.rxnIndex2 = 3;
  KOVA_EXPECT_EXIT(IonicActivityModel::checkInputs(rx, kNc), 1, "component 2 must be CO2 \\(found component 4\\)");
  rx.rxnIndex2 = 1;
  rx.rxnIndex1 = -1;
  KOVA_EXPECT_EXIT(IonicActivityModel::checkInputs(rx, kNc), 1, "component 1 must be H2O \\(found none\\)");
  rx.rxnIndex1 = 0;
  rx.ionSizes = {4.0};
  KOVA_EXPECT_EXIT(IonicActivityModel::checkInputs(rx, kNc), 1, "component 4 has no size");
  // The size list is still too short, yet the missing charge of component 3 is reported first.
  rx.ionCharges = {};
  KOVA_EXPECT_EXIT(IonicActivityModel::checkInputs(rx, kNc), 1, "component 3 has no charge");
}

}  // namespace
}  // namespace kova
