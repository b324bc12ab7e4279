// Kinetic rate laws on one cell of a two-phase (gas 0, oil 1) run with four
// components (H2O, CO2, H+, Ca2+) and one mineral (calcite). Kinetic
// reaction 0: calcite -> Ca2+ + CO2 - 2 H+ in the oil row, so that the ion
// activity product is a_Ca a_CO2 / a_H^2. Statuses are bit masks of the
// members (gas, oil, calcite) minus 1.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formulations/AllocationCounter.hpp"
#include "formulations/KineticRateLaw.hpp"
#include "input/ReactionModel.hpp"
#include "support/ADCheck.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

// kCell is 1 rather than 0, so a law that mixed up cells would read the other initial mineral
// amount: 4/5 for cell 1 against 4/3 for cell 0.
constexpr int kNc = 4, kNp = 2, kCells = 2, kCell = 1;
constexpr int kGas = 0, kOil = 1;
// Gas is bit 0, oil bit 1 and calcite bit 2, so all members present is 7 - 1 = 6 and gas with
// calcite but no oil is 5 - 1 = 4.
constexpr int kAll = 0b111 - 1, kNoOil = 0b101 - 1;
constexpr double kTemperature = 320.0;

// The rate a law's template writes into its last argument.
template <class T, class F>
T rateOf(F&& compute) {
  // Starting from a constant 0 means that a law which returned without writing would also read as
  // a zero rate. MineralDissolutionCases covers that gap by handing computeRate an output that
  // starts at 7.
  T out(0.0);
  compute(out);
  return out;
}

// Holds one consistent set of reaction data, layout, status table, cell state and activities.
// Tests change single fields of it and compare a law with a formula worked out by hand, so the
// numbers in SetUp recur as literals in their expected values: change one and those literals must
// follow.
class KineticRateLawTest : public ::testing::Test {
 protected:
  // The layout of ReactionModel is static and outlives a test, so it is reset before it is set
  // here and reset again in TearDown.
  void SetUp() override {
    ReactionModel::resetLayout();
    ReactionModel::setLayout(kNc, 0, kNp, 1);
    setCellPropertyLayout(layout, kNc, kNp, kCells, 0, 0, 1, 1, 0);
    // Three members that are either present or absent give 2^3 = 8 combinations; the status table
    // below is built with the same count.
    layout.statusCount = 8;
    table.build(kNp, 1, 8, false, kNc);
    rx.ns = 1;
    rx.nkr = 1;
    // A row holds kNc entries per phase followed by one entry for the solid. The oil entry of
    // component c is therefore kNc + c, and calcite sits at index 8.
    std::vector<double> row(kNc * kNp + 1, 0.0);
    row[kNc + 1] = 1.0;   // CO2
    row[kNc + 2] = -2.0;  // H+
    row[kNc + 3] = 1.0;   // Ca2+
    row[kNc * kNp] = -1.0;  // calcite consumed by a positive rate
    rx.stoichiometry = {row};
    rx.kineticTypes = {kMineralDissolution};
    // The equilibrium constant is kept as a natural logarithm, here ln 10. The 2.0 is the rate
    // constant and the 15.0 the activation energy that the expected rates below use.
    rx.kineticMinDissPrec = {KineticReactionSpec{0, std::log(10.0), 2.0, 15.0, 0.0, 0.0, 0, 0, -1}};
    rx.mineralSurfaceAreas = {0.5};
    rx.mineralInitialAmounts = {3.0, 5.0};  // calcite in cells 0 and 1
    // One cutoff per component, then one for the solid at index kNc. Zeros here keep the cutoffs
    // out of play until a test sets one.
    rx.kineticRateCutoff = {0.0, 0.0, 0.0, 0.0, 0.0};
    rx.rxnIndex3 = 2;  // H+
    // Takes the reaction data, layout and status table together, so it has to come after the
    // stoichiometry, layout and table have been filled above.
    rx.stoichiometryWithSolids.buildAnnihilationMatrices({rx, layout, table});

    state.assign(layout.propertyCount, 0.0);
    state[layout.TEMP] = kTemperature;
    state[layout.PRES] = 150.0;
    state[layout.SAT + kOil] = 0.6;
    state[layout.SAT + kGas] = 0.4;
    state[layout.DENSITY + kOil] = 50.0;
    state[layout.SOLIDS] = 4.0;
    state[layout.PV] = 2.0;
    // The fractions sum to 1. They differ from the activities below (CO2 has 0.03 here and 0.02
    // there), so a law that reads the wrong array gives a different number.
    const double oil[kNc] = {0.95, 0.03, 0.001, 0.019};
    for (int c = 0; c < kNc; ++c) state[layout.XCP + c + kNc * kOil] = oil[c];
    activities.assign(kNc * kNp + 1, 0.0);
    activities[kNc * kOil + 0] = 1.0;
    activities[kNc * kOil + 1] = 0.02;
    activities[kNc * kOil + 2] = 0.01;
    activities[kNc * kOil + 3] = 0.03;  // IAP = 0.03 * 0.02 / 0.01^2 = 6
  }
  void TearDown() override { ReactionModel::resetLayout(); }

  // Tests change rx after building a law from these inputs and expect the law to see the change,
  // as SolidAtItsCutoff does with rxnFlag6. The -1 marks the phase this run does not have.
  ReactionLawInputs inputs() { return {rx, layout, table, PhaseIndexSet{kGas, kOil, -1}}; }
  KineticReactionSpec& minDissRecord() { return rx.kineticMinDissPrec[0]; }

  ReactionData rx;
  CellPropertyLayout layout;
  PhaseStatusTable table;
  std::vector<double> state;
  std::vector<double> activities;
};

// The factor is exp(-E/R (1/T - 1/298.15)) with R = 0.008314. At the reference temperature or with
// E = 0 the exponent is zero, which allows exact comparison with 1. At 350 and E = 40 the exponent
// is about 2.39 and the factor about 10.9.
TEST_F(KineticRateLawTest, ArrheniusFactor) {
  EXPECT_EQ(arrheniusFactor(298.15, 40.0), 1.0);
  EXPECT_DOUBLE_EQ(arrheniusFactor(350.0, 40.0), std::exp((1.0 / 350.0 - 1.0 / 298.15) * 40.0 / -0.008314));
  EXPECT_EQ(arrheniusFactor(350.0, 0.0), 1.0);
  test::expectMatchesCentralDifferences([]<class T>(const std::vector<T>& x) { return arrheniusFactor(x[0], 55.0); },
                                        {330.0});
}

// The mineral law in its activity and log forms, case by case against the
// closed form k arr S f area (1 - IAP/K) (1 + w (n/N0 - 1)) a_H^h.
TEST_F(KineticRateLawTest, MineralDissolutionCases) {
  // The defaults describe a plain dissolution, and a case names only what it changes. Designated
  // initializers must follow the order of declaration, so a new field has to be placed with the
  // existing cases in mind.
  struct Case {
    std::string name;
    int status = kAll;
    // The case with 0.01 expects exactly zero, so a saturation equal to the minimum already counts
    // as too little oil.
    double saturation = 0.6;
    // 1 lets only precipitation (negative rate) through, -1 only dissolution, and 0 both.
    int direction = 0;
    int rateSwitch = -1;
    // With K = 10 the driving factor is 1 - 6/10 = 0.4. The cases with K = 3 give 1 - 6/3 = -1,
    // which is precipitation.
    double log10K = 1.0;  // K = 10 > IAP = 6: dissolution (positive rate)
    int amountScaling = 0;
    double hydrogenExponent = 0.0;
    // Compared with the Ca2+ mole fraction of 0.019, not with its activity, and only when
    // direction is 1. A cutoff of 0.02 stops the rate; one of 0.019, equal to the fraction, does
    // not.
    double caCutoff = 0.0;
    // Zero makes the activity product 0 and the driving factor 1. In the log form the law then
    // receives minus infinity and must still return that finite rate.
    double caActivity = 0.03;
    // Compared with the 4.0 of calcite in the cell. A cutoff of 4.5 stops dissolution, which would
    // consume the solid, but not precipitation, which adds to it.
    double solidCutoff = 0.0;
    bool zero = false;
  };
  const std::vector<Case> cases = {
      {.name = "dissolution"},
      {.name = "amount scaling", .amountScaling = 1},
      {.name = "hydrogen factor", .hydrogenExponent = 0.5},
      {.name = "no oil phase", .status = kNoOil, .zero = true},
      {.name = "saturation at the minimum", .saturation = 0.01, .zero = true},
      {.name = "direction 1 stops dissolution", .direction = 1, .zero = true},
      {.name = "direction -1 keeps dissolution", .direction = -1},
      {.name = "direction -1 stops precipitation", .direction = -1, .log10K = std::log10(3.0), .zero = true},
      {.name = "direction 1 keeps precipitation", .direction = 1, .log10K = std::log10(3.0)},
      {.name = "cutoff stops direction 1", .direction = 1, .log10K = std::log10(3.0), .caCutoff = 0.02, .zero = true},
      {.name = "cutoff ignored otherwise", .log10K = std::log10(3.0), .caCutoff = 0.02},
      {.name = "cutoff above the fraction", .direction = 1, .log10K = std::log10(3.0), .caCutoff = 0.019},
      {.name = "rate switch off", .rateSwitch = 0, .zero = true},
      {.name = "zero activity", .caActivity = 0.0},
      {.name = "solid below its cutoff", .solidCutoff = 4.5, .zero = true},
      {.name = "precipitation ignores the solid cutoff", .log10K = std::log10(3.0), .solidCutoff = 4.5},
  };
  for (const bool logForm : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (logForm ? " (log form)" : ""));
      // The record fields and cutoffs that the cases vary are written anew on each pass, so no
      // case inherits a setting from the one before it.
      minDissRecord().value1 = c.log10K * std::log(10.0);
      minDissRecord().value4 = c.hydrogenExponent;
      minDissRecord().int1 = c.amountScaling;
      minDissRecord().int2 = c.direction;
      minDissRecord().int3 = c.rateSwitch;
      rx.kineticRateCutoff[3] = c.caCutoff;
      rx.kineticRateCutoff[kNc] = c.solidCutoff;
      rx.rxnFlag6 = logForm;
      std::vector<double> s = state;
      s[layout.SAT + kOil] = c.saturation;
      std::vector<double> a = activities;
      a[kNc * kOil + 3] = c.caActivity;
      const double iap = c.caActivity * 0.02 / 1e-4;
      // For the plain case this is 2 * 1.51 * 0.6 * 0.5 * 0.4, about 0.363. Amount scaling
      // multiplies by 1 + (4/5 - 1) = 0.8, and the hydrogen exponent 0.5 by 0.01^0.5 = 0.1.
      double expected = 2.0 * arrheniusFactor(kTemperature, 15.0) * c.saturation * 0.5 *
                        (1.0 - iap / std::pow(10.0, c.log10K)) * (c.amountScaling == 1 ? 4.0 / 5.0 : 1.0) *
                        std::pow(0.01, c.hydrogenExponent);
      if (c.zero) expected = 0.0;
      // The unused gas and solid entries are 0 and become minus infinity here. Multiplying them by
      // their zero coefficients would give NaN, so the comparison below also shows that they stay
      // out of the sum.
      if (logForm)
        for (double& v : a) v = std::log(v);
      MineralDissolutionRateLaw law(inputs());
      const double rate = rateOf<double>([&](double& o) { law.rate<double>(s, 0, kCell, c.status, a, o); });
      EXPECT_NEAR(rate, expected, 1e-12 * (1.0 + std::abs(expected)));
      // The AD form has the same value; an early return leaves a constant 0.
      std::vector<tanglo::ADScalar> sAD(s.begin(), s.end()), aAD(a.begin(), a.end());
      // Starts with a value of 7 and a derivative, so a zero case passes only if computeRate
      // overwrites what the output held before.
      tanglo::ADScalar out(7.0, 3);
      law.computeRate(sAD, out, 0, kCell, c.status, aAD);
      EXPECT_NEAR(out.value(), rate, 1e-13 * (1.0 + std::abs(rate)));
      if (c.zero) EXPECT_EQ(out.value(), 0.0);
    }
  }
}

// A solid exactly at its cutoff: the activity form keeps a rate that consumes
// it, the log form zeroes it.
TEST_F(KineticRateLawTest, SolidAtItsCutoff) {
  // Equal to the 4.0 in the state, so the two forms differ only in how they treat equality.
  rx.kineticRateCutoff[kNc] = 4.0;
  MineralDissolutionRateLaw law(inputs());
  EXPECT_GT(rateOf<double>([&](double& o) { law.rate<double>(state, 0, kCell, kAll, activities, o); }), 0.0);
  rx.rxnFlag6 = true;
  std::vector<double> logs = activities;
  for (double& v : logs) v = std::log(v);
  EXPECT_EQ(rateOf<double>([&](double& o) { law.rate<double>(state, 0, kCell, kAll, logs, o); }), 0.0);
}

// The status still says that calcite is present, but its solid column is set to -1. The law has to
// notice this in the column map itself, and it ends with exit code 255 where the input checks of
// this suite end with 1.
TEST_F(KineticRateLawTest, AbsentKineticSolidEndsTheRun) {
  rx.stoichiometryWithSolids.m_pSolidColIndex[kAll] = {-1};
  MineralDissolutionRateLaw law(inputs());
  KOVA_EXPECT_EXIT(rateOf<double>([&](double& o) { law.rate<double>(state, 0, kCell, kAll, activities, o); }), 255,
                   "Error: kinetic solids should always be present.");
}

// Every law's AD derivatives by saturation, temperature, density, mineral
// amount, mole fractions and activities against central differences.
TEST_F(KineticRateLawTest, DerivativesMatchCentralDifferences) {
  minDissRecord().value4 = 0.5;  // hydrogen factor
  minDissRecord().int1 = 1;      // amount scaling
  rx.kineticElementary = {KineticRateRecord{0, 3.0, 20.0}};
  rx.kineticAnorthVarSurface = {KineticRateRecord{0, 4.0, 25.0}};
  rx.kineticMinDissAnorthite = {KineticReactionSpec{0, 0.7, 1.5, 0.8, 1.2, 30.0, 1, 0, 0}};
  // (H+ fraction 0.05: its power -2 stays smooth on the difference step.)
  const std::vector<double> x0 = {0.6, kTemperature, 50.0, 4.0, 0.03, 0.05, 0.019, 0.02, 0.01, 0.03};
  // Copies the fixture as constants first and then overwrites the ten unknowns, so derivatives can
  // enter through those entries alone.
  auto build = [this](const auto& x, auto& s, auto& a) {
    for (std::size_t i = 0; i < state.size(); ++i) s[i] = state[i];
    for (std::size_t i = 0; i < activities.size(); ++i) a[i] = activities[i];
    s[layout.SAT + kOil] = x[0];
    s[layout.TEMP] = x[1];
    s[layout.DENSITY + kOil] = x[2];
    s[layout.SOLIDS] = x[3];
    for (int c = 1; c < kNc; ++c) s[layout.XCP + c + kNc * kOil] = x[3 + c];
    for (int c = 1; c < kNc; ++c) a[kNc * kOil + c] = x[6 + c];
  };
  for (const bool logForm : {false, true}) {
    SCOPED_TRACE(logForm ? "log form" : "activity form");
    rx.rxnFlag6 = logForm;
    const ReactionLawInputs in = inputs();
    test::expectMatchesCentralDifferences(
        [&]<class T>(const std::vector<T>& x) {
          std::vector<T> s(state.size()), a(activities.size());
          build(x, s, a);
          // The logarithm is taken after seeding, so the derivatives are still by the activities
          // themselves and the chain rule through the logarithm is tested as well.
          if (logForm)
            for (int c = 1; c < kNc; ++c) a[kNc * kOil + c] = T(log(a[kNc * kOil + c]));
          MineralDissolutionRateLaw law(in);
          return rateOf<T>([&](T& o) { law.rate<T>(s, 0, kCell, kAll, a, o); });
        },
        x0);
  }
  rx.rxnFlag6 = false;
  const ReactionLawInputs in = inputs();
  for (int type : {kElementaryRate, kAnorthiteDissolution, kAnorthiteSurface}) {
    SCOPED_TRACE(type);
    // The records of the three types were filled above; changing the type selects which list
    // reaction 0 reads.
    rx.kineticTypes = {type};
    test::expectMatchesCentralDifferences(
        [&]<class T>(const std::vector<T>& x) {
          std::vector<T> s(state.size()), a(activities.size());
          build(x, s, a);
          if (type == kElementaryRate) return rateOf<T>([&](T& o) { KineticRateLaw(in).elementaryRate<T>(s, 0, kAll, o); });
          // The activity factor of this law is a plain number by design.
          a[kNc * kOil + 2] = activities[kNc * kOil + 2];
          if (type == kAnorthiteDissolution) return rateOf<T>([&](T& o) { AnorthiteDissolutionRateLaw(in).rate<T>(s, 0, kAll, a, o); });
          return rateOf<T>([&](T& o) { AnorthiteSurfaceRateLaw(in).rate<T>(s, 0, kCell, kAll, o); });
        },
        x0);
  }
}

// The AD laws reuse their work values and the output's storage: a warm
// evaluation allocates nothing.
TEST_F(KineticRateLawTest, WarmEvaluationAllocatesNothing) {
  minDissRecord().value4 = 0.5;
  minDissRecord().int1 = 1;
  rx.kineticElementary = {KineticRateRecord{0, 3.0, 20.0}};
  std::vector<tanglo::ADScalar> s(state.size()), a(activities.size());
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = tanglo::ADScalar(state[i], i);
  // Activity seeds are offset by 200 from those of the state. The values are passed as they are
  // even for the log form, since only allocations and the presence of derivatives are checked.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = tanglo::ADScalar(activities[i], 200 + i);
  const MineralDissolutionRateLaw mineral(inputs());
  const KineticRateLaw elementary(inputs());
  tanglo::ADScalar out;
  for (const bool logForm : {false, true}) {
    rx.rxnFlag6 = logForm;
    rx.kineticTypes = {kMineralDissolution};
    // The first call may allocate while work values and output grow to size; only the second one
    // is counted. The elementary law below is handled the same way.
    mineral.computeRate(s, out, 0, kCell, kAll, a);
    long before = test::allocationCount.load();
    mineral.computeRate(s, out, 0, kCell, kAll, a);
    EXPECT_EQ(test::allocationCount.load() - before, 0) << logForm;
    // Rules out an early return, which would leave a constant and pass the allocation check
    // without computing anything.
    EXPECT_FALSE(out.isConstant());
    rx.kineticTypes = {kElementaryRate};
    elementary.computeRate(s, out, 0, kCell, kAll, a);
    before = test::allocationCount.load();
    elementary.computeRate(s, out, 0, kCell, kAll, a);
    EXPECT_EQ(test::allocationCount.load() - before, 0);
  }
}

// Closed forms of the other laws.
TEST_F(KineticRateLawTest, ElementaryAndAnorthiteLaws) {
  rx.kineticElementary = {KineticRateRecord{0, 3.0, 0.0}};
  rx.kineticAnorthVarSurface = {KineticRateRecord{0, 4.0, 0.0}};
  rx.kineticMinDissAnorthite = {KineticReactionSpec{0, 0.7, 1.5, 0.8, 1.2, 30.0, 1, 0, 0}};
  // Mole fractions raised to their coefficients: 0.03 * 0.001^-2 * 0.019 = 570. The elementary
  // rate is then 50 * 0.6 * 3 * 570 = 51300; calcite does not enter the product despite its
  // coefficient of -1.
  const double product = 0.03 * std::pow(0.001, -2.0) * 0.019;
  rx.kineticTypes = {kElementaryRate};
  EXPECT_DOUBLE_EQ(rateOf<double>([&](double& o) { KineticRateLaw(inputs()).elementaryRate<double>(state, 0, kAll, o); }), 50.0 * 0.6 * 3.0 * product);
  // Adds the ratio of present to initial calcite, 4/5, to the form above: 0.8 * 0.6 * 50 * 4 * 570
  // = 54720.
  rx.kineticTypes = {kAnorthiteSurface};
  EXPECT_DOUBLE_EQ(rateOf<double>([&](double& o) { AnorthiteSurfaceRateLaw(inputs()).rate<double>(state, 0, kCell, kAll, o); }),
                   4.0 / 5.0 * 0.6 * 50.0 * 4.0 * product);
  rx.kineticTypes = {kAnorthiteDissolution};
  // Activity of component + 1 = 2 (H+), no derivative through it.
  EXPECT_DOUBLE_EQ(rateOf<double>([&](double& o) { AnorthiteDissolutionRateLaw(inputs()).rate<double>(state, 0, kAll, activities, o); }),
                   std::pow(0.01, 0.7) * 1.5 * arrheniusFactor(kTemperature, 30.0) * 0.8 * 1.2 * 4.0);
  // Neither saturation nor density appears in this law's closed form, so the zero without oil has
  // to come from the status.
  EXPECT_EQ(rateOf<double>([&](double& o) { AnorthiteDissolutionRateLaw(inputs()).rate<double>(state, 0, kNoOil, activities, o); }), 0.0);
}

// Mixed kinetic types: each reaction reads its record from its own type's list.
TEST_F(KineticRateLawTest, MixedTypesPickTheirOwnSpec) {
  // The record index is the number of earlier reactions of the same type. Reaction 2 is the second
  // elementary one and reads record 1, while reaction 3 is the first of its type and reads record
  // 0.
  rx.kineticTypes = {kElementaryRate, kMineralDissolution, kElementaryRate, kAnorthiteSurface};
  rx.kineticElementary = {KineticRateRecord{0, 1.0, 0.0}, KineticRateRecord{0, 7.0, 0.0}};
  rx.kineticAnorthVarSurface = {KineticRateRecord{0, 9.0, 0.0}};
  EXPECT_EQ(rx.kineticRecordIndex(2), 1);
  EXPECT_EQ(rx.simpleReactionRecord(2).rateConstant, 7.0);
  EXPECT_EQ(rx.simpleReactionRecord(3).rateConstant, 9.0);
  EXPECT_EQ(rx.mineralReactionRecord(1).rateConstant, 2.0);
  // Indices are zero-based but messages count from 1, so index 0 is reported as reaction 1.
  KOVA_EXPECT_EXIT(rx.mineralReactionRecord(0), 1, "Kinetic reaction 1 is not of type MINDISSPREC");
  // Makes a third elementary reaction while the list holds two records, so its record index 2 is
  // out of range.
  rx.kineticTypes.push_back(kElementaryRate);
  KOVA_EXPECT_EXIT(rx.simpleReactionRecord(4), 1, "Kinetic reaction 5: no KINRXNDATA record of type ELEMENTARYRATELAW");
}

// Salt law: dissolution below the ionic-strength limit with shares capped by
// the stored salt, precipitation at the limit, nothing without salt.
TEST_F(KineticRateLawTest, SaltPrecipitation) {
  rx.ionCharges = {1.0, 2.0};  // H+, Ca2+
  rx.cellAmounts.assign(kCells * kNc, 0.0);
  // The 9.0 is a leftover value that the law must overwrite, including for components that get no
  // share.
  rx.cellCoefficients.assign(kCells * kNc, 9.0);
  rx.cellRates.resize(kCells);
  const double dt = 0.5, poreVolume = 2.0;
  // I = sum 0.5 m_c z_c^2, m_c = 55.508 x_c / x_1 (component 1 taken as water).
  auto ionicStrength = [&](const std::vector<double>& s) {
    const double x1 = s[layout.XCP + 1 + kNc * kOil];
    double sum = 0.0;
    sum += 0.5 * (55.508 * s[layout.XCP + 2 + kNc * kOil] / x1) * 1.0 * 1.0;
    sum += 0.5 * (55.508 * s[layout.XCP + 3 + kNc * kOil] / x1) * 2.0 * 2.0;
    return sum;
  };
  std::vector<double> s = state;
  s[layout.XCP + 1 + kNc * kOil] = 0.9;
  s[layout.XCP + 2 + kNc * kOil] = 0.01;
  s[layout.XCP + 3 + kNc * kOil] = 0.02;
  const double I = ionicStrength(s);
  ASSERT_LT(I, 10.0);
  SaltPrecipitationRateLaw law(inputs());
  EXPECT_EQ(law.ionicStrengthLimit, 10.0);
  EXPECT_EQ(law.firstIonComponent, 2);

  // No salt stored: rate and shares stay 0.
  law.computeSaltRateOf<double>(s, kCell, kAll, dt);
  EXPECT_EQ(rx.cellRates[kCell].value(), 0.0);
  for (int c = 0; c < kNc; ++c) EXPECT_EQ(rx.cellCoefficients[kCell * kNc + c], 0.0);

  // Salt of the two ions: shares by amount, each capped so that no more than
  // its store dissolves in dt (the large rate constant caps both).
  rx.cellAmounts[kCell * kNc + 2] = 1e-9;
  // The two stores differ by more than nine orders of magnitude, so the shares are about 3.3e-10
  // and 1.
  rx.cellAmounts[kCell * kNc + 3] = 3.0;
  const double salt = 3.0 + 1e-9;
  for (const double constant : {1e-10, 100.0}) {
    SCOPED_TRACE(constant);
    // The salt law uses rxnTolerance as its rate constant.
    rx.rxnTolerance = constant;
    law.computeSaltRateOf<double>(s, kCell, kAll, dt);
    const double rate = 0.6 * constant * (1.0 - I / 10.0);
    EXPECT_DOUBLE_EQ(rx.cellRates[kCell].value(), rate);
    EXPECT_TRUE(rx.cellRates[kCell].isConstant());
    EXPECT_EQ(rx.cellCoefficients[kCell * kNc + 0], 0.0);
    EXPECT_EQ(rx.cellCoefficients[kCell * kNc + 1], 0.0);
    for (int c = 2; c < kNc; ++c) {
      const double amount = rx.cellAmounts[kCell * kNc + c], share = amount / salt;
      const double dissolved = share * rate * dt * poreVolume;
      EXPECT_DOUBLE_EQ(rx.cellCoefficients[kCell * kNc + c], amount < dissolved ? share * amount / dissolved : share);
      EXPECT_LE(rx.cellCoefficients[kCell * kNc + c] * rate * dt * poreVolume, amount * (1.0 + 1e-12));
    }
  }

  // I = 10 exactly counts as precipitation: rate x 1e-10, shares 1.
  s[layout.XCP + 3 + kNc * kOil] = 0.0;
  double x = 10.0 / (0.5 * 55.508 / 0.9);
  for (int i = 0; i < 200; ++i) {
    s[layout.XCP + 2 + kNc * kOil] = x;
    const double v = ionicStrength(s);
    if (v == 10.0) break;
    x = std::nextafter(x, v < 10.0 ? 1.0 : 0.0);
  }
  ASSERT_EQ(ionicStrength(s), 10.0);
  law.computeSaltRateOf<double>(s, kCell, kAll, dt);
  EXPECT_EQ(rx.cellRates[kCell].value(), 0.0);  // 1 - I/limit = 0
  // The rate is 0 here just as it is without oil or salt; shares of 1 instead of 0 are what show
  // that the precipitation branch ran.
  for (int c = 2; c < kNc; ++c) EXPECT_EQ(rx.cellCoefficients[kCell * kNc + c], 1.0);
  s[layout.XCP + 2 + kNc * kOil] *= 1.5;
  law.computeSaltRateOf<double>(s, kCell, kAll, dt);
  EXPECT_DOUBLE_EQ(rx.cellRates[kCell].value(), 0.6 * 100.0 * (1.0 - ionicStrength(s) / 10.0) * 1e-10);
  // Without salt, precipitation still runs (I >= limit).
  rx.cellAmounts.assign(kCells * kNc, 0.0);
  law.computeSaltRateOf<double>(s, kCell, kAll, dt);
  EXPECT_LT(rx.cellRates[kCell].value(), 0.0);
  // No oil phase: nothing.
  law.computeSaltRateOf<double>(s, kCell, kNoOil, dt);
  EXPECT_EQ(rx.cellRates[kCell].value(), 0.0);
  EXPECT_EQ(rx.cellCoefficients[kCell * kNc + 2], 0.0);
}

// Breaks one input at a time and repairs it before the next, so that the expected message is the
// one reached. The calls without an exit check must simply return.
TEST_F(KineticRateLawTest, InputPreconditions) {
  const PhaseIndexSet phases{kGas, kOil, -1};
  checkKineticReactionInputs(rx, layout, phases);
  minDissRecord().value4 = 1.0;
  rx.rxnIndex3 = -1;
  KOVA_EXPECT_EXIT(checkKineticReactionInputs(rx, layout, phases), 1,
                   "kinetic reaction 1: a hydrogen exponent needs a component named H\\+");
  rx.rxnIndex3 = 2;
  minDissRecord().int1 = 1;
  // Amount scaling divides by the initial amount, so a zero is refused even though only the second
  // cell has it.
  rx.mineralInitialAmounts = {3.0, 0.0};
  KOVA_EXPECT_EXIT(checkKineticReactionInputs(rx, layout, phases), 1, "not positive in cell 2");
  rx.mineralInitialAmounts = {3.0, 5.0};
  rx.kineticTypes = {kAnorthiteDissolution};
  // The law reads the activity of component + 1, so with four components the largest usable value
  // is 2; 3 would point past the last one.
  rx.kineticMinDissAnorthite = {KineticReactionSpec{0, 0.7, 1.5, 0.8, 1.2, 30.0, 3, 0, 0}};
  KOVA_EXPECT_EXIT(checkKineticReactionInputs(rx, layout, phases), 1, "kinetic reaction 1: component 3");
  rx.kineticTypes = {kElementaryRate};
  rx.kineticElementary = {KineticRateRecord{0, 1.0, 0.0}};
  // Turns on the requirement for ion charges. They start at component index 2, which the message
  // reports as component 3.
  rx.rxnFlag4 = true;
  KOVA_EXPECT_EXIT(checkKineticReactionInputs(rx, layout, phases), 1, "charge \\(IONCHARGE\\) of component 3");
  rx.ionCharges = {1.0, 2.0};
  checkKineticReactionInputs(rx, layout, phases);
  KOVA_EXPECT_EXIT(checkKineticReactionInputs(rx, layout, PhaseIndexSet{0, -1, -1}), 1, "OIL \\(aqueous\\) phase");
  // The charges are cleared along with the component count, since a single component leaves no
  // ions for them to belong to.
  layout.numComponents = 1;
  rx.ionCharges.clear();
  KOVA_EXPECT_EXIT(checkKineticReactionInputs(rx, layout, phases), 1, "two or more components");
}

}  // namespace
}  // namespace kova
