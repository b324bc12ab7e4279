/*
 * Checks K-value lookups, fugacities, densities, viscosities and enthalpies of a phase model
 * against numbers worked out by hand or independently, and the AD forms against central
 * differences of the value forms. Small builders fill a FluidData and an EosData, and each test
 * constructs its model from these plus the phase count and phase indices. State passes between
 * calls in two ways: computeKValuesAD stores K-values that computeFugacitiesAD then divides by,
 * and the correlation tests pass one cell row through successive calls that read and overwrite it.
 * The order of calls on one model or one row therefore matters.
 */
#include "fluids/KValuePhaseModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "common/TestHelpers.hpp"
#include "input/EosData.hpp"
#include "input/FluidData.hpp"
#include "support/ADCheck.hpp"
#include "support/DeathTest.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// The slots hold the indices of gas, oil and water; -1 stands where two-phase tests have no water.
constexpr PhaseIndexSet kTwoPhases{0, 1, -1};
constexpr PhaseIndexSet kThreePhases{0, 1, 2};

// K-value tables over the given axes; values[ip][iT] holds (np - 1) nc values.
FluidData kValueFluid(std::vector<double> pressures, std::vector<double> temperatures,
                      KValueTables::Table values, std::int32_t nc, std::int32_t np) {
  FluidData fluid;
  fluid.nc = nc;
  fluid.np = np;
  // This flag, not the presence of table data, switches the K-value path on.
  // RefusedQueriesEndTheRun clears it on a fluid with full tables, and the queries then write
  // nothing.
  fluid.kvTabLimGiven = true;
  fluid.kValues.pressureGrid = std::move(pressures);
  fluid.kValues.temperatureGrid = std::move(temperatures);
  fluid.kValues.kvTable = std::move(values);
  return fluid;
}

// Sets just the molar weights, as 16 + 30 i + 1.5 i squared: three components get 16, 47.5 and 82.
// The quadratic term keeps the spacing uneven, and the mass density test repeats these numbers
// literally.
EosData components(std::int32_t nc) {
  EosData eos(nc);
  for (std::int32_t i = 0; i < nc; ++i) eos.mw[static_cast<std::size_t>(i)] = 16.0 + 30.0 * i + 1.5 * i * i;
  return eos;
}

// The 2 x 2 table of the hand computation: pressures 50 and 200 bar,
// temperatures 300 and 400 K; component 1 has a negative K at (50 bar, 400 K).
FluidData handTable() {
  // The outer index is pressure, the middle one temperature and the inner one the component, so
  // {5.0, -2.0} holds both components at 50 bar and 400 K. The negative entry is needed to reach
  // the branch that cannot take a logarithm.
  return kValueFluid({50.0, 200.0}, {300.0, 400.0},
                     {{{3.0, 0.5}, {5.0, -2.0}},   // 50 bar: 300 K, 400 K
                      {{1.5, 0.25}, {2.5, 0.4}}},  // 200 bar
                     2, 2);
}

// Three pressures, three temperatures, three components, two phases: every
// node distinct.
FluidData nodeTable() {
  KValueTables::Table t(3, std::vector<std::vector<double>>(3, std::vector<double>(3)));
  // K falls with pressure and component index and grows with temperature: the first node holds
  // 4.0, 2.8 and 1.6. The k * it term gives each component its own temperature ratio, so swapped
  // components or axes show up. Every value is positive, which keeps this table on the logarithmic
  // branch.
  for (std::size_t ip = 0; ip < 3; ++ip)
    for (std::size_t it = 0; it < 3; ++it)
      for (std::size_t k = 0; k < 3; ++k)
        t[ip][it][k] = (4.0 - 1.2 * static_cast<double>(k)) / (1.0 + 0.7 * static_cast<double>(ip)) *
                       (1.0 + 0.3 * static_cast<double>(it) + 0.05 * static_cast<double>(k * it));
  return kValueFluid({40.0, 90.0, 170.0}, {310.0, 345.0, 420.0}, t, 3, 2);
}

// The fill value -99 marks entries the model did not write; the test without tables relies on
// finding it untouched.
std::vector<double> kValuesAt(KValuePhaseModel& model, double p, double T, std::size_t n) {
  std::vector<double> out(n, -99.0);
  model.computeKValues(p, T, out);
  return out;
}

TEST(KValuePhaseModelTest, HandTableInterpolatesInInversePressureThenLogKInInverseTemperature) {
  const FluidData fluid = handTable();
  EosData eos = components(2);
  KValuePhaseModel model(eos, fluid, 2, kTwoPhases);
  // Independent evaluation (120 bar, 340 K): weight of the 50 bar row in 1/p
  // is 2/9, of the 300 K row in 1/T 9/17; component 0 in ln K, component 1
  // (the 400 K value -0.1333 is negative) linear in 1/T.
  const std::vector<double> K = kValuesAt(model, 120.0, 340.0, 2);
  EXPECT_NEAR(K[0], 2.33152913258957, 1e-12);
  EXPECT_NEAR(K[1], 0.0990196078431372, 1e-12);
  // The AD form gives the same values and the derivatives of both branches.
  const auto f = [&]<class S>(const std::vector<S>& x) -> std::vector<S> {
    // The difference helper calls this lambda with plain doubles for the reference values and with
    // seeded AD numbers for the derivatives. The AD form returns nothing itself: its results are
    // read back from the model's stored K-values, so they must be copied before the next query.
    if constexpr (std::is_same_v<S, double>) {
      return kValuesAt(model, x[0], x[1], 2);
    } else {
      model.computeKValuesAD(x[0], x[1], 0);
      return {model.kValues()[0], model.kValues()[1]};
    }
  };
  test::expectMatchesCentralDifferences(f, {120.0, 340.0});
  // Nearer the 50 bar, 400 K corner the interpolated K of component 1 is itself negative, about
  // -1.29, so the linear branch is differentiated there as well.
  test::expectMatchesCentralDifferences(f, {61.0, 391.0});
}

// A query outside an axis takes the end row and logs a message: 10 bar at 345 K returns the 40 bar
// row. Each case names the node whose tabulated values must come back. Standing exactly on an end
// node must not log.
TEST(KValuePhaseModelTest, InteriorNodesAreExactAndEndsClampWithMessages) {
  const FluidData fluid = nodeTable();
  EosData eos = components(3);
  KValuePhaseModel model(eos, fluid, 2, kTwoPhases);
  const KValueTables::Table& t = fluid.kValues.kvTable;
  struct Case {
    const char* name;
    double p, T;
    std::size_t ip, it;
    const char* message;  // expected in the log, or nullptr for none
  };
  const Case cases[] = {
      {"interior node", 90.0, 345.0, 1, 1, nullptr},
      {"first pressure, last temperature", 40.0, 420.0, 0, 2, nullptr},
      {"last pressure, first temperature", 170.0, 310.0, 2, 0, nullptr},
      {"pressure below", 10.0, 345.0, 0, 1, "Pressure 10 is out of Kvalue tables range\n"},
      {"pressure above", 500.0, 345.0, 2, 1, "Pressure 500 is out of Kvalue tables range\n"},
      {"temperature below", 90.0, 250.0, 1, 0, "Temperature 250 is out of Kvalue tables range\n"},
      {"temperature above", 170.0, 600.0, 2, 2, "Temperature 600 is out of Kvalue tables range\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> K;
    const std::string log = test::captureConsoleAt(3, [&] { K = kValuesAt(model, c.p, c.T, 3); });
    // The tolerance is relative and not zero because a node value may pass through a logarithm and
    // an exponential on its way back.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(K[k], t[c.ip][c.it][k], 1e-13 * t[c.ip][c.it][k]) << k;
    if (c.message == nullptr) {
      EXPECT_EQ(log.find("out of Kvalue tables range"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
    // The AD form agrees on the values.
    model.computeKValuesAD(ADScalar(c.p, 0), ADScalar(c.T, 1), 0);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(model.kValues()[k].value(), K[k], 1e-13 * K[k]);
  }
  // Pressure exactly on an interior node: the result is the tabulated row at
  // that pressure to the last bit (the other row gets weight zero).
  const std::vector<double> K = kValuesAt(model, 90.0, 330.0, 3);
  // The comparison model holds just the 90 bar row, so both models do the same temperature
  // interpolation at 330 K. Bitwise equality then shows that the neighbouring pressure row
  // contributed nothing, not even rounding.
  FluidData single = nodeTable();
  single.kValues.pressureGrid = {90.0};
  single.kValues.kvTable = {t[1]};
  KValuePhaseModel oneRow(eos, single, 2, kTwoPhases);
  const std::vector<double> K1 = kValuesAt(oneRow, 90.0, 330.0, 3);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(K[k], K1[k]);
}

TEST(KValuePhaseModelTest, SingleRowAxesUseTheirRowWithoutInterpolation) {
  const FluidData base = nodeTable();
  EosData eos = components(3);
  // One pressure: every pressure gives the row's temperature interpolation.
  FluidData onePressure = base;
  onePressure.kValues.pressureGrid = {90.0};
  onePressure.kValues.kvTable = {base.kValues.kvTable[1]};
  KValuePhaseModel byT(eos, onePressure, 2, kTwoPhases);
  // The two pressures lie on either side of the single 90 bar row, so an extrapolation in pressure
  // would make the results differ.
  const std::vector<double> a = kValuesAt(byT, 20.0, 380.0, 3);
  const std::vector<double> b = kValuesAt(byT, 300.0, 380.0, 3);
  const std::vector<double> c = kValuesAt(byT, 90.0, 345.0, 3);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(a[k], b[k]);
    EXPECT_NEAR(c[k], base.kValues.kvTable[1][1][k], 1e-13);
    // 380 K lies between the 345 K and 420 K rows, so the result must fall strictly between their
    // values. This catches a lookup that returns the nearest row instead of interpolating.
    EXPECT_GT(a[k], std::min(base.kValues.kvTable[1][1][k], base.kValues.kvTable[1][2][k]));
    EXPECT_LT(a[k], std::max(base.kValues.kvTable[1][1][k], base.kValues.kvTable[1][2][k]));
  }
  // One temperature: linear in 1/p only, the same at every temperature.
  FluidData oneTemperature = base;
  oneTemperature.kValues.temperatureGrid = {345.0};
  // Keeps the 345 K entry at each pressure. The braces copy row[1] into a temporary list before
  // the assignment replaces the row, so reading from the row being overwritten is well defined.
  for (auto& row : oneTemperature.kValues.kvTable) row = {row[1]};
  KValuePhaseModel byP(eos, oneTemperature, 2, kTwoPhases);
  const std::vector<double> d = kValuesAt(byP, 60.0, 300.0, 3);
  const std::vector<double> e = kValuesAt(byP, 60.0, 450.0, 3);
  // Weight of the 40 bar row in inverse pressure: 0.005556 / 0.013889 = 0.4. Interpolating in
  // pressure itself would give 0.6, so the check tells the two rules apart. For component 0 the
  // result is 3.0588 + 0.4 * (5.2 - 3.0588) = 3.915.
  const double w = (1.0 / 60.0 - 1.0 / 90.0) / (1.0 / 40.0 - 1.0 / 90.0);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(d[k], e[k]);
    const double K0 = base.kValues.kvTable[0][1][k], K1 = base.kValues.kvTable[1][1][k];
    EXPECT_NEAR(d[k], K1 + (K0 - K1) * w, 1e-13);
  }
  // AD of the single-axis forms.
  const auto f = [&]<class S>(const std::vector<S>& x) -> std::vector<S> {
    if constexpr (std::is_same_v<S, double>) {
      // Both models' results are joined in the order the AD branch uses, byT before byP. Each
      // model ignores one of the two inputs, so the helper also checks that the matching
      // derivatives are zero.
      std::vector<double> r = kValuesAt(byT, x[0], x[1], 3), s = kValuesAt(byP, x[0], x[1], 3);
      r.insert(r.end(), s.begin(), s.end());
      return r;
    } else {
      std::vector<S> r;
      byT.computeKValuesAD(x[0], x[1], 0);
      for (std::size_t k = 0; k < 3; ++k) r.push_back(byT.kValues()[k]);
      byP.computeKValuesAD(x[0], x[1], 0);
      for (std::size_t k = 0; k < 3; ++k) r.push_back(byP.kValues()[k]);
      return r;
    }
  };
  test::expectMatchesCentralDifferences(f, {70.0, 360.0});
}

// The K-value table of examples/kvalue.txt (KVTABLIM 3 2 50 150 330 370,
// GASLIQKV for CO2, C4, C10).
FluidData exampleDeckTable() {
  // The literals are indexed by temperature, then pressure, one array per component. The loop
  // below turns them into pressure, temperature, component order: co2[1][0] = 4.6, at 370 K and 50
  // bar, becomes t[0][1][0].
  const double co2[2][3] = {{4.0, 2.2, 1.6}, {4.6, 2.6, 1.9}};
  const double c4[2][3] = {{0.40, 0.25, 0.20}, {0.55, 0.33, 0.26}};
  const double c10[2][3] = {{0.002, 0.0015, 0.0012}, {0.004, 0.0030, 0.0025}};
  KValueTables::Table t(3, std::vector<std::vector<double>>(2, std::vector<double>(3)));
  for (std::size_t ip = 0; ip < 3; ++ip)
    for (std::size_t it = 0; it < 2; ++it) t[ip][it] = {co2[it][ip], c4[it][ip], c10[it][ip]};
  return kValueFluid({50.0, 100.0, 150.0}, {330.0, 370.0}, t, 3, 2);
}

TEST(KValuePhaseModelTest, ExampleDeckKValuesMakeItsInitialCellsLiquid) {
  const FluidData fluid = exampleDeckTable();
  EosData eos = components(3);
  KValuePhaseModel model(eos, fluid, 2, kTwoPhases);
  // 100 bar is a grid pressure, so only temperature is interpolated. The 330 K weight is 6600 /
  // 14000 = 0.4714, and for CO2 the logarithms of 2.2 and 2.6 combine to ln K = 0.8768, or K =
  // 2.4031.
  const std::vector<double> K = kValuesAt(model, 100.0, 350.0, 3);
  EXPECT_NEAR(K[0], 2.403095, 1e-6);
  EXPECT_NEAR(K[1], 0.289516, 1e-6);
  EXPECT_NEAR(K[2], 0.0021640, 1e-6);
  // Rachford-Rice root of z = (0.1, 0.4, 0.5) by bisection between the poles:
  // negative, so the mixture is all liquid.
  const double z[3] = {0.1, 0.4, 0.5};
  // The sum decreases with V between two neighbouring poles. At V = 0 it equals the sum of z K
  // minus 1, about -0.643 here, so the root must lie below zero.
  const auto rr = [&](double V) {
    double s = 0.0;
    for (std::size_t i = 0; i < 3; ++i) s += z[i] * (K[i] - 1.0) / (1.0 + V * (K[i] - 1.0));
    return s;
  };
  // The largest and smallest K give the nearest poles, about -0.713 and 1.002. The small offsets
  // keep the bracket ends off them, where a denominator vanishes.
  double lo = 1.0 / (1.0 - K[0]) + 1e-12, hi = 1.0 / (1.0 - K[2]) - 1e-12;
  // The conditional picks which end the midpoint replaces: a positive sum means the root lies
  // above, so lo moves up. 200 halvings are far more than a double can resolve, so no convergence
  // test is needed.
  for (int i = 0; i < 200; ++i) (rr(0.5 * (lo + hi)) > 0.0 ? lo : hi) = 0.5 * (lo + hi);
  EXPECT_NEAR(lo, -0.5255, 1e-4);
}

TEST(KValuePhaseModelTest, FugacitiesAreCompositionOverKPerPhaseBlock) {
  // Three phases, two components: block 0 gas, block 1 water.
  KValueTables::Table t(1, std::vector<std::vector<double>>(1, {2.0, 0.0, 0.5, 4.0}));
  // A single node holds (np - 1) * nc = 4 values: 2.0 and 0.0 for gas, then 0.5 and 4.0 for water.
  // Oil has no block because the K-values are taken relative to it.
  const FluidData fluid = kValueFluid({100.0}, {350.0}, t, 2, 3);
  EosData eos = components(2);
  KValuePhaseModel model(eos, fluid, 3, kThreePhases);
  // Must run before the fugacity calls, which take no K-values as arguments and divide by the ones
  // stored here.
  model.computeKValuesAD(ADScalar(100.0, 0), ADScalar(350.0, 1), 0);
  // The compositions use variables 2 and 3, leaving 0 and 1 to pressure and temperature. The
  // derivative of x / K with respect to its own x must then be 1 / K, for example 0.5 for K = 2.
  std::vector<ADScalar> x = {ADScalar(0.3, 2), ADScalar(0.7, 3)};
  std::vector<ADScalar> f(2);
  std::string log = test::captureConsoleAt(2, [&] {
    EXPECT_EQ(model.computeFugacitiesAD(x, ADScalar(100.0), ADScalar(350.0), 0, f, {}), 0);
  });
  EXPECT_DOUBLE_EQ(f[0].value(), 0.3 / 2.0);
  EXPECT_DOUBLE_EQ(f[0].derivative(2), 0.5);
  // A zero K would divide by zero; the model returns a zero fugacity with zero derivative and logs
  // it, while the call still reports success.
  EXPECT_EQ(f[1].value(), 0.0);  // K = 0
  EXPECT_EQ(f[1].derivative(3), 0.0);
  EXPECT_NE(log.find("FUGACITY trouble fug = 0\n"), std::string::npos) << log;
  // Phase 2 must use the second block: 0.3 / 0.5 = 0.6 and 0.7 / 4 = 0.175.
  EXPECT_EQ(model.computeFugacitiesAD(x, ADScalar(100.0), ADScalar(350.0), 2, f, {}), 0);
  EXPECT_DOUBLE_EQ(f[0].value(), 0.3 / 0.5);
  EXPECT_DOUBLE_EQ(f[1].value(), 0.7 / 4.0);
  EXPECT_DOUBLE_EQ(f[1].derivative(3), 0.25);
  // For the reference phase 1 the fugacity is the composition itself, value and derivative,
  // without any division.
  EXPECT_EQ(model.computeFugacitiesAD(x, ADScalar(100.0), ADScalar(350.0), 1, f, {}), 0);
  EXPECT_EQ(f[0].value(), 0.3);
  EXPECT_EQ(f[1].value(), 0.7);
  EXPECT_EQ(f[1].derivative(3), 1.0);

  // The derivatives of x / K through p and T.
  const FluidData deck = exampleDeckTable();
  EosData eos3 = components(3);
  KValuePhaseModel gas(eos3, deck, 2, kTwoPhases);
  const auto g = [&]<class S>(const std::vector<S>& v) -> std::vector<S> {
    if constexpr (std::is_same_v<S, double>) {
      const std::vector<double> K = kValuesAt(gas, v[0], v[1], 3);
      return {v[2] / K[0], v[3] / K[1], v[4] / K[2]};
    } else {
      // The K-values are recomputed from seeded pressure and temperature, so their derivatives
      // enter x / K along with those of the composition. The subspan skips the two leading
      // entries, p and T.
      gas.computeKValuesAD(v[0], v[1], 0);
      std::vector<S> out(3);
      gas.computeFugacitiesAD(std::span<const S>(v).subspan(2, 3), v[0], v[1], 0, out, {});
      return out;
    }
  };
  test::expectMatchesCentralDifferences(g, {85.0, 352.0, 0.2, 0.5, 0.3});
}

TEST(KValuePhaseModelTest, MassDensityIsMolarWeightTimesMolarDensity) {
  const FluidData fluid = exampleDeckTable();
  EosData eos = components(3);
  KValuePhaseModel model(eos, fluid, 2, kTwoPhases);
  CellPropertyLayout layout;
  setCellPropertyLayout(layout, 3, 2, 1, 0, 0, 0, 0, 0);
  const auto f = [&]<class S>(const std::vector<S>& v) -> S {
    // The layout has three components per phase, so XCP + 3 starts the composition of phase 1. The
    // row is first filled with bare values; the AD branch then overwrites the same entries with
    // seeded ones.
    std::vector<ADScalar> row(static_cast<std::size_t>(layout.propertyCount), ADScalar(0.0));
    for (std::size_t i = 0; i < 3; ++i)
      row[static_cast<std::size_t>(layout.XCP + 3 + static_cast<std::int32_t>(i))] = ADScalar(value(v[i]));
    row[static_cast<std::size_t>(layout.DENSITY + 1)] = ADScalar(value(v[3]));
    if constexpr (std::is_same_v<S, double>) {
      model.computeMassDensityAD(row, layout, 1);
      return row[static_cast<std::size_t>(layout.MASS_DENSITY + 1)].value();
    } else {
      for (std::size_t i = 0; i < 3; ++i) row[static_cast<std::size_t>(layout.XCP + 3) + i] = v[i];
      row[static_cast<std::size_t>(layout.DENSITY + 1)] = v[3];
      model.computeMassDensityAD(row, layout, 1);
      return row[static_cast<std::size_t>(layout.MASS_DENSITY + 1)];
    }
  };
  // The mixture's molar weight is 3.2 + 14.25 + 41 = 58.45, and times the molar density 8 this
  // gives 467.6.
  EXPECT_NEAR(f(std::vector<double>{0.2, 0.3, 0.5, 8.0}), (0.2 * 16.0 + 0.3 * 47.5 + 0.5 * 82.0) * 8.0, 1e-12);
  test::expectMatchesCentralDifferences(f, {0.2, 0.3, 0.5, 8.0});
}

TEST(KValuePhaseModelDeathTest, RefusedQueriesEndTheRun) {
  const FluidData fluid = exampleDeckTable();
  FluidData noTables = fluid;
  // The table data stay in place and just the flag is cleared, which shows that the flag alone
  // decides.
  noTables.kvTabLimGiven = false;
  EosData eos = components(3);
  KValuePhaseModel model(eos, fluid, 2, kTwoPhases);
  KValuePhaseModel plain(eos, noTables, 2, kTwoPhases);
  double out = 0.0;
  // The pattern must match the model's message letter for letter, its spelling included. The
  // refusal does not depend on the arguments, so empty ones will do.
  KOVA_EXPECT_EXIT(model.computeViscosity(100.0, 350.0, {}, {}, 0, out), 1, "Should bot be used here -- VISCOSITY");
  KOVA_EXPECT_EXIT(model.computeCellViscosity({}, CellPropertyLayout{}, 0, out), 1,
                   "Should bot be used here -- VISCOSITY");
  KOVA_EXPECT_EXIT(model.computeDensity(100.0, 350.0, {}, 0, out), 1, "Should bot be used here -- DENSITY");
  std::vector<ADScalar> x(3, ADScalar(0.3)), f(3);
  KOVA_EXPECT_EXIT(plain.computeFugacitiesAD(x, ADScalar(100.0), ADScalar(350.0), 0, f, {}), 1,
                   "Should bot be used here -- FUGACITY");
  // Without tables the K-value queries write nothing.
  const std::vector<double> K = kValuesAt(plain, 100.0, 350.0, 3);
  EXPECT_EQ(K, std::vector<double>(3, -99.0));
}

// ---- Water, steam and the phase correlations ----

constexpr int kGas = 0;
constexpr int kOil = 1;
constexpr int kWater = 2;

// Methane, decane and water (last) with distinct data in every slot; three
// phases gas 0, oil 1, water 2; no K-value tables.
struct CorrelationFluid {
  FluidData fluid;
  EosData eos{3};
  CellPropertyLayout layout;

  CorrelationFluid() {
    fluid.nc = 3;
    fluid.np = 3;
    // These reference conditions are where the density corrections and the enthalpies start: the
    // tests use T - 288.15 and p - 1.01325, and the oil enthalpy at 288.15 K is zero.
    fluid.pres_sc = 1.01325;
    fluid.temp_sc = 288.15;
    eos.tc = {190.6, 617.7, 647.1};
    eos.pc = {46.0, 21.1, 220.6};
    eos.mw = {16.04, 142.28, 18.015};
    eos.vc = {0.099, 0.6, 0.056};
    eos.shiftVolume = {-0.004, 0.011, 0.0};
    eos.lbcFactor = {0.048, 0.031, 0.02};
    eos.cpg1 = {19.25, -7.913, 32.24};
    eos.cpg2 = {0.05213, 0.9609, 0.001924};
    eos.cpg3 = {1.197e-5, -5.288e-4, 1.055e-5};
    eos.cpg4 = {-1.132e-8, 1.131e-7, -3.596e-9};
    eos.cpl1 = {55.0, 310.0, 75.3};
    eos.hvapr = {8180.0, 38750.0, 40650.0};
    eos.tb = {111.7, 447.3, 373.15};
    // The zero in the water slot takes that component out of the oil density sum instead of
    // dividing by it.
    fluid.correlations.arrays[KValuePhaseModel::kOilDensityRatio] = {0.3, 0.73, 0.0};
    fluid.correlations.arrays[KValuePhaseModel::kOilThermalExpansion] = {1e-3, 7e-4, 2e-4};
    fluid.correlations.arrays[KValuePhaseModel::kLiquidCompressibility] = {1e-4, 6e-5, 4.5e-5};
    // Rows follow the temperature axis, columns the components. The tests use 350 K to hit a row
    // exactly, and 322 K and 361 K to land in either interval.
    fluid.viscosity.oilAxis = {300.0, 350.0, 420.0};
    fluid.viscosity.oilRows = {{0.02, 2.5, 0.9}, {0.015, 1.4, 0.37}, {0.012, 0.8, 0.2}};
    // Gas compressibility factors with temperature as the first axis and pressure as the second.
    // At 150 bar the column is 0.8 at 300 K and 0.88 at 400 K.
    fluid.auxTables.first = {300.0, 400.0};
    fluid.auxTables.second = {50.0, 150.0};
    fluid.auxTables.tables = {{0.9, 0.8}, {0.95, 0.88}};
    setCellPropertyLayout(layout, 3, 3, 1, 0, 0, 0, 0, 0);
  }
  std::size_t x(int phase, int i) const { return static_cast<std::size_t>(layout.XCP + phase * 3 + i); }
  std::size_t at(std::int32_t offset, int phase = 0) const { return static_cast<std::size_t>(offset + phase); }
  // A row from v = (p, T, x_gas[3], x_oil[3], x_water[3], gas molar density).
  template <class S>
  std::vector<ADScalar> row(const std::vector<S>& v) const {
    // Entries not set here stay zero until a model call fills them. The elements of v may be plain
    // or seeded, so one builder serves both forms of the derivative checks.
    std::vector<ADScalar> r(static_cast<std::size_t>(layout.propertyCount), ADScalar(0.0));
    r[at(layout.PRES)] = v[0];
    r[at(layout.TEMP)] = v[1];
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) r[x(j, i)] = v[static_cast<std::size_t>(2 + 3 * j + i)];
    r[at(layout.DENSITY, kGas)] = v[11];
    return r;
  }
};

// The three compositions each sum to 1, and the last entry is the gas molar density that the gas
// viscosity reads.
const std::vector<double> kState = {152.0, 361.0, 0.6, 0.15, 0.25, 0.2, 0.5, 0.3, 0.01, 0.02, 0.97, 6.5};

TEST(KValuePhaseModelTest, SaturationTableLookupsAndClamps) {
  CorrelationFluid f;
  KValuePhaseModel m(f.eos, f.fluid, 3, kThreePhases);
  // Independent water values at 373.15 K.
  EXPECT_NEAR(m.steamTableValue(1, 0, 373.15), 1.013529322, 1e-12);
  EXPECT_NEAR(m.waterDensityValue(1.013529322, 373.15), 52.30348662, 1e-9);
  EXPECT_NEAR(m.steamDensityValue(1.013529322, 373.15), 0.033177482, 1e-12);
  // Away from saturation the steam density scales with the saturation temperature over T: 0.033177
  // * 373.15 / 400 = 0.03095.
  EXPECT_NEAR(m.steamDensityValue(1.013529322, 400.0), 0.033177482 * 373.15 / 400.0, 1e-12);
  struct Case {
    const char* name;
    int column, axis;
    double x, expected;
  };
  // Axis 0 searches the table by temperature and axis 1 by pressure; column 0 returns the
  // temperature and column 1 the pressure. Row numbers run from 0 to 67, and between rows the
  // lookup is linear in the search variable.
  const Case cases[] = {
      {"T below the table: row 0", 5, 0, 250.0, 0.01163005},
      {"T at the first row", 5, 0, 272.594444444444, 0.01163005},
      {"T above the table: row 67", 5, 0, 700.0, 33126.21566},
      {"T at the last row", 3, 0, 639.8166667, 26.94422038},
      {"p below the table: row 0", 0, 1, 0.001, 272.594444444444},
      {"p at the first pressure: row 0, not row 1", 0, 1, 0.006136334, 272.594444444444},
      {"p above the table: row 67", 0, 1, 400.0, 639.8166667},
      {"p at an interior row", 2, 1, 15.54878085, 0.436505798},
      {"p halfway between rows 19 and 20", 4, 1, 0.5 * (1.013529322 + 1.231403652), 0.5 * (48215.45652 + 48369.73272)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(m.steamTableValue(c.column, c.axis, c.x), c.expected, 1e-9 * std::abs(c.expected));
    ADScalar r;
    m.steamTableValueAD(c.column, c.axis, ADScalar(c.x, 4), r);
    EXPECT_NEAR(r.value(), c.expected, 1e-9 * std::abs(c.expected));
    // The condition looks at the number alone, whichever axis it belongs to, and picks out two
    // cases: 0.001 bar and 700 K.
    if (c.x < 0.006 || c.x > 639.9) EXPECT_EQ(r.derivative(4), 0.0);  // flat outside the table
  }
  // Just above the first pressure the lookup interpolates rows 1 and 2.
  const double p = 0.006136334 + 1e-4;
  // Rows 0 and 1 share the first pressure, so the interval between them has no width. Starting
  // from row 1 avoids dividing by it: the result is 273.15 + 5.5556 * 0.03453 = 273.34 K.
  EXPECT_NEAR(m.steamTableValue(0, 1, p), 273.15 + (278.705555555556 - 273.15) * 1e-4 / (0.009032132 - 0.006136334),
              1e-9);
  // Viscosities at 373.15 K.
  ADScalar mu;
  KValuePhaseModel::steamViscosity(ADScalar(373.15), mu);
  // The steam viscosity is linear in temperature: 1.89e-5 * 1.8 * 373.15 - 2.87763e-4 = 0.0124068.
  // The gas viscosity test below uses the same expression for its steam share.
  EXPECT_NEAR(mu.value(), 0.0124068, 1e-12);
  KValuePhaseModel::waterViscosity(ADScalar(373.15), mu);
  EXPECT_NEAR(mu.value(), 0.275028982557004, 1e-12);
}

TEST(KValuePhaseModelTest, WaterAndSteamDerivativesMatchDifferences) {
  CorrelationFluid f;
  KValuePhaseModel m(f.eos, f.fluid, 3, kThreePhases);
  const auto props = [&]<class S>(const std::vector<S>& v) -> std::vector<S> {
    // The inputs are wrapped without a seed, so the AD functions give plain values for the
    // differences. The two densities are also compared with their separate value forms at each
    // point visited.
    if constexpr (std::is_same_v<S, double>) {
      std::vector<ADScalar> a = {ADScalar(v[0]), ADScalar(v[1])};
      std::vector<ADScalar> out(7);
      ADScalar rho, h;
      m.waterDensity(a[0], a[1], out[0]);
      m.steamDensity(a[0], a[1], out[1]);
      m.steamEnthalpy(a[0], a[1], out[2]);
      m.waterEnthalpy(a[1], out[3]);
      KValuePhaseModel::steamViscosity(a[1], out[4]);
      KValuePhaseModel::waterViscosity(a[1], out[5]);
      m.saturationTemperature(a[0], out[6]);
      std::vector<double> r;
      for (const ADScalar& o : out) r.push_back(o.value());
      EXPECT_DOUBLE_EQ(r[0], m.waterDensityValue(v[0], v[1]));
      EXPECT_DOUBLE_EQ(r[1], m.steamDensityValue(v[0], v[1]));
      return r;
    } else {
      std::vector<S> out(7);
      m.waterDensity(v[0], v[1], out[0]);
      m.steamDensity(v[0], v[1], out[1]);
      m.steamEnthalpy(v[0], v[1], out[2]);
      m.waterEnthalpy(v[1], out[3]);
      KValuePhaseModel::steamViscosity(v[1], out[4]);
      KValuePhaseModel::waterViscosity(v[1], out[5]);
      m.saturationTemperature(v[0], out[6]);
      return out;
    }
  };
  test::expectMatchesCentralDifferences(props, {12.7, 431.0});
  test::expectMatchesCentralDifferences(props, {0.5, 301.0});
  // The same through the cell row, by kind; kind 3 writes nothing.
  struct Case {
    int kind;
    std::vector<int> written;  // outputs the kind writes
  };
  // The numbers follow the output order of computeCorrelationProperties, set out in the block
  // below: steam density, viscosity and enthalpy, the same three for water, then saturation
  // temperature. This differs from the order in props above. Kind 0 leaves out the saturation
  // temperature, which kind -1 alone writes.
  const Case cases[] = {{0, {0, 1, 2, 3, 4, 5}}, {1, {2, 5}}, {2, {0, 1, 3, 4}}, {-1, {6}}, {3, {}}};
  std::vector<ADScalar> cell = f.row(kState);
  std::vector<double> direct(7);
  {
    std::vector<ADScalar> out(7);
    m.steamDensity(cell[f.at(f.layout.PRES)], cell[f.at(f.layout.TEMP)], out[0]);
    KValuePhaseModel::steamViscosity(cell[f.at(f.layout.TEMP)], out[1]);
    m.steamEnthalpy(cell[f.at(f.layout.PRES)], cell[f.at(f.layout.TEMP)], out[2]);
    m.waterDensity(cell[f.at(f.layout.PRES)], cell[f.at(f.layout.TEMP)], out[3]);
    KValuePhaseModel::waterViscosity(cell[f.at(f.layout.TEMP)], out[4]);
    m.waterEnthalpy(cell[f.at(f.layout.TEMP)], out[5]);
    m.saturationTemperature(cell[f.at(f.layout.PRES)], out[6]);
    for (std::size_t k = 0; k < 7; ++k) direct[k] = out[k].value();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    std::array<ADScalar, 7> out;
    // The marker -7 shows which outputs a kind leaves alone; an output written by mistake fails
    // the exact comparison.
    for (ADScalar& o : out) o = -7.0;
    m.computeCorrelationProperties(cell, f.layout, out, c.kind);
    for (int k = 0; k < 7; ++k) {
      const bool written = std::find(c.written.begin(), c.written.end(), k) != c.written.end();
      EXPECT_EQ(out[static_cast<std::size_t>(k)].value(), written ? direct[static_cast<std::size_t>(k)] : -7.0) << k;
    }
  }
}

TEST(KValuePhaseModelTest, PhaseDensitiesByCorrelation) {
  CorrelationFluid f;
  KValuePhaseModel m(f.eos, f.fluid, 3, kThreePhases);
  std::vector<ADScalar> cell = f.row(std::vector<double>{150.0, 360.0, 0.6, 0.15, 0.25, 0.2, 0.5, 0.3, 0.0, 0.0, 1.0, 6.5});
  // Runs the AD form, which stores molar and mass density in the row, then the value form on that
  // same row. Later checks read the mass density left behind, so a call here must come before
  // them.
  const auto density = [&](int phase) {
    m.computeDensitiesAD(cell, f.layout, phase, {}, {});
    double value = 0.0;
    const double returned = m.computeCellDensity(cell, f.layout, phase, value);
    EXPECT_EQ(returned, value);
    return std::pair{cell[f.at(f.layout.DENSITY, phase)].value(), value};
  };
  // Oil by the ratio rule, the water component (ratio 0) left out.
  auto [oil, oilValue] = density(kOil);
  // Each remaining component adds x M / (ratio * (1 - expansion * 71.85 + compressibility *
  // 148.99)): 11.34 for methane and 101.66 for decane. 999.07 / 113.00 gives 8.842. The fractions
  // are not rescaled after water is dropped.
  EXPECT_NEAR(oil, 8.84171384872313, 1e-11);
  EXPECT_NEAR(oilValue, oil, 1e-12);
  // The molar weight still counts all three components, water included, although the molar density
  // left water out.
  EXPECT_NEAR(cell[f.at(f.layout.MASS_DENSITY, kOil)].value(), oil * (0.2 * 16.04 + 0.5 * 142.28 + 0.3 * 18.015),
              1e-9);
  // Water without ratios: the saturation-table density, in both forms.
  auto [water, waterValue] = density(kWater);
  EXPECT_DOUBLE_EQ(water, m.waterDensityValue(150.0, 360.0));
  EXPECT_DOUBLE_EQ(waterValue, water);
  // Gas of pure steam: the steam density.
  cell[f.x(kGas, 0)] = 0.0;
  cell[f.x(kGas, 1)] = 0.0;
  cell[f.x(kGas, 2)] = 1.0;
  EXPECT_NEAR(density(kGas).first, m.steamDensityValue(150.0, 360.0), 1e-12);
  // Dry gas: p / (Z R T) - shift with Z of the table at (150 bar, 360 K).
  cell[f.x(kGas, 0)] = 0.8;
  cell[f.x(kGas, 1)] = 0.2;
  cell[f.x(kGas, 2)] = 0.0;
  // The temperature weight is (360 - 300) / 100 = 0.6, so Z = 0.848.
  const double Z = 0.8 + (0.88 - 0.8) * 0.6;
  // The molar volume is 0.16921 before the shift. The mixture's shift is -0.0032 + 0.0022 =
  // -0.001, and subtracting it raises the volume to 0.17021, a density of 5.875.
  EXPECT_NEAR(density(kGas).first, 1.0 / (Z * 0.083143 * 360.0 / 150.0 - (0.8 * -0.004 + 0.2 * 0.011)), 1e-12);

  // Water density ratios given: the AD form follows them, the value form
  // keeps the saturation-table density.
  CorrelationFluid g;
  g.fluid.correlations.arrays[KValuePhaseModel::kWaterDensityRatio] = {0.0, 0.0, 1.02};
  g.fluid.correlations.arrays[KValuePhaseModel::kWaterThermalExpansion] = {0.0, 0.0, 3e-4};
  g.fluid.correlations.arrays[KValuePhaseModel::kWaterCompressibility] = {0.0, 0.0, 4e-5};
  KValuePhaseModel w(g.eos, g.fluid, 3, kThreePhases);
  w.computeDensitiesAD(cell, g.layout, kWater, {}, {});
  // The water phase is still pure, so only the third slot counts: the correction factor is 0.98440
  // * 1.02 = 1.00409, which gives about 55.68.
  EXPECT_NEAR(cell[g.at(g.layout.DENSITY, kWater)].value(),
              999.07153731 / (18.015 / ((1.0 - 3e-4 * (360.0 - 288.15) + 4e-5 * (150.0 - 1.01325)) * 1.02)), 1e-10);
  double value = 0.0;
  EXPECT_DOUBLE_EQ(w.computeCellDensity(cell, g.layout, kWater, value), w.waterDensityValue(150.0, 360.0));

  // MOLDENCMG coefficients: oil and water from them, the gas unaffected.
  CorrelationFluid c;
  c.fluid.correlations.arrays[KValuePhaseModel::kReferenceMolarDensity] = {20000.0, 6000.0, 55000.0};
  KValuePhaseModel coef(c.eos, c.fluid, 3, kThreePhases);
  // Taken with the dry gas composition still in the row, before the loop changes oil and water, so
  // that the coefficient model can be compared on identical gas input.
  const double gasBefore = density(kGas).first;
  for (const int phase : {kOil, kWater}) {
    // Both liquid phases get the same composition, so one expected density serves for both and
    // shows that they share the rule.
    cell[f.x(phase, 0)] = 0.2;
    cell[f.x(phase, 1)] = 0.5;
    cell[f.x(phase, 2)] = 0.3;
    coef.computeDensitiesAD(cell, c.layout, phase, {}, {});
    EXPECT_NEAR(cell[c.at(c.layout.DENSITY, phase)].value(), 10.2184776797206, 1e-11) << phase;
    EXPECT_NEAR(coef.computeCellDensity(cell, c.layout, phase, value), 10.2184776797206, 1e-11) << phase;
  }
  coef.computeDensitiesAD(cell, c.layout, kGas, {}, {});
  EXPECT_DOUBLE_EQ(cell[c.at(c.layout.DENSITY, kGas)].value(), gasBefore);
}

TEST(KValuePhaseModelTest, ViscositiesByCorrelation) {
  CorrelationFluid f;
  KValuePhaseModel m(f.eos, f.fluid, 3, kThreePhases);
  std::vector<ADScalar> cell = f.row(kState);
  // T on the interior OILVISC row: exp(sum x ln mu) of that row, for oil and water.
  cell[f.at(f.layout.TEMP)] = 350.0;
  for (const int phase : {kOil, kWater}) {
    ADScalar mu;
    m.computeViscosityAD(cell, f.layout, phase, mu, 0);
    double expected = 0.0;
    // For oil the sum is 0.2 ln 0.015 + 0.5 ln 1.4 + 0.3 ln 0.37 = -0.970, a viscosity of about
    // 0.379. Water reads the same row with its own composition.
    for (int i = 0; i < 3; ++i) expected += cell[f.x(phase, i)].value() * std::log(f.fluid.viscosity.oilRows[1][static_cast<std::size_t>(i)]);
    EXPECT_NEAR(mu.value(), std::exp(expected), 1e-12) << phase;
  }
  // GASVISCCMG: a function of T only.
  CorrelationFluid g;
  g.fluid.gasViscCorrelation = true;
  KValuePhaseModel cmg(g.eos, g.fluid, 3, kThreePhases);
  cell[f.at(f.layout.TEMP)] = 373.15;
  ADScalar mu;
  cmg.computeViscosityAD(cell, g.layout, kGas, mu, 0);
  // The factor 100 is the temperature in degrees Celsius, 373.15 - 273.15.
  EXPECT_NEAR(mu.value(), (100.0 * 0.0044 + 1.574) * 0.00864, 1e-15);
  // GASVISC table: exp(sum x tau) over the hydrocarbons plus steam.
  CorrelationFluid t;
  // These rows hold the exponents themselves, so no logarithm is taken, unlike the oil rows. The
  // water slot is zero because steam is added separately, outside the exponential.
  t.fluid.viscosity.gasAxis = {300.0, 420.0};
  t.fluid.viscosity.gasRows = {{-4.2, -3.5, 0.0}, {-4.0, -3.3, 0.0}};
  KValuePhaseModel table(t.eos, t.fluid, 3, kThreePhases);
  cell[f.at(f.layout.TEMP)] = 330.0;
  table.computeViscosityAD(cell, t.layout, kGas, mu, 0);
  const double w = 30.0 / 120.0;
  // At w = 0.25 the exponent is 0.6 * -4.15 + 0.15 * -3.45 = -3.0075, giving 0.04941; the steam
  // share adds 0.00273.
  EXPECT_NEAR(mu.value(),
              std::exp(0.6 * (-4.2 + 0.2 * w) + 0.15 * (-3.5 + 0.2 * w)) + 0.25 * (1.89e-5 * 1.8 * 330.0 - 2.87763e-4),
              1e-14);
}

TEST(KValuePhaseModelTest, EnthalpiesByCorrelation) {
  CorrelationFluid f;
  KValuePhaseModel m(f.eos, f.fluid, 3, kThreePhases);
  std::vector<ADScalar> cell = f.row(kState);
  cell[f.at(f.layout.TEMP)] = 288.15;
  m.computeEnthalpyAD(cell, f.layout, kOil);
  // 288.15 K is the reference temperature, so the enthalpy must be exactly zero whatever the
  // composition.
  EXPECT_EQ(cell[f.at(f.layout.ENTHALPY, kOil)].value(), 0.0);
  cell[f.at(f.layout.TEMP)] = 380.0;
  m.computeEnthalpyAD(cell, f.layout, kWater);
  const double h = cell[f.at(f.layout.ENTHALPY, kWater)].value();
  // The composition changes while temperature stays at 380 K; an identical result shows that the
  // water enthalpy depends on temperature alone.
  cell[f.x(kWater, 0)] = 0.5;
  cell[f.x(kWater, 2)] = 0.48;
  m.computeEnthalpyAD(cell, f.layout, kWater);
  EXPECT_EQ(cell[f.at(f.layout.ENTHALPY, kWater)].value(), h);
  // Linear between two table rows: the fraction 1.2944 / 5.5556 = 0.233 gives about 8071.1.
  EXPECT_NEAR(h, 7972.501619 + (8395.747051 - 7972.501619) * (380.0 - 378.7055556) / (384.2611111 - 378.7055556), 1e-8);
  // Gas: component 0 by hand at 380 K, the others zero.
  cell[f.x(kGas, 0)] = 1.0;
  cell[f.x(kGas, 1)] = 0.0;
  cell[f.x(kGas, 2)] = 0.0;
  m.computeEnthalpyAD(cell, f.layout, kGas);
  const double T = 380.0, Tb = 111.7;
  // The path runs as liquid from 288.15 K to the boiling point, then vaporises there, then heats
  // as vapour to T. Methane boils below the reference, so the liquid term is negative: 55 *
  // -176.45 = -9704.75.
  const double expected = 55.0 * (Tb - 288.15) + 8180.0 + 19.25 * (T - Tb) + 0.05213 / 2 * (T * T - Tb * Tb) +
                          1.197e-5 / 3 * (std::pow(T, 3) - std::pow(Tb, 3)) -
                          1.132e-8 / 4 * (std::pow(T, 4) - std::pow(Tb, 4));
  EXPECT_NEAR(cell[f.at(f.layout.ENTHALPY, kGas)].value(), expected, 1e-8 * std::abs(expected));
}

// Every correlation against central differences in p, T, the compositions
// and the gas molar density, on the three property rules of each phase.
TEST(KValuePhaseModelTest, CorrelationDerivativesMatchDifferences) {
  CorrelationFluid base;
  CorrelationFluid withRatios;
  withRatios.fluid.correlations.arrays[KValuePhaseModel::kWaterDensityRatio] = {0.5, 0.9, 1.02};
  withRatios.fluid.correlations.arrays[KValuePhaseModel::kWaterThermalExpansion] = {1e-4, 2e-4, 3e-4};
  withRatios.fluid.correlations.arrays[KValuePhaseModel::kWaterCompressibility] = {5e-5, 6e-5, 4e-5};
  withRatios.fluid.viscosity.gasAxis = {300.0, 420.0};
  withRatios.fluid.viscosity.gasRows = {{-4.2, -3.5, 0.0}, {-4.0, -3.3, 0.0}};
  CorrelationFluid coefficients;
  coefficients.fluid.correlations.arrays[KValuePhaseModel::kReferenceMolarDensity] = {20000.0, 6000.0, 55000.0};
  coefficients.fluid.gasViscCorrelation = true;
  // The three fluids select different rules: saturation-table water with density-dependent gas
  // viscosity, density ratios with a gas viscosity table, and molar density coefficients with the
  // temperature-only gas viscosity.
  for (CorrelationFluid* f : {&base, &withRatios, &coefficients}) {
    KValuePhaseModel m(f->eos, f->fluid, 3, kThreePhases);
    const auto props = [&]<class S>(const std::vector<S>& v) -> std::vector<S> {
      // The row is rebuilt from v on each call, since the property calls overwrite parts of it and
      // one evaluation must not affect the next.
      std::vector<ADScalar> cell = f->row(v);
      std::vector<ADScalar> out;
      for (const int phase : {kOil, kWater, kGas}) {
        // Kept with its derivative, because computing the gas density replaces this entry and
        // would break the dependence on input 11.
        ADScalar rho = cell[f->at(f->layout.DENSITY, kGas)];
        m.computeDensitiesAD(cell, f->layout, phase, {}, {});
        out.push_back(cell[f->at(f->layout.DENSITY, phase)]);
        out.push_back(cell[f->at(f->layout.MASS_DENSITY, phase)]);
        cell[f->at(f->layout.DENSITY, kGas)] = rho;  // the gas viscosity reads the input density
        ADScalar mu;
        m.computeViscosityAD(cell, f->layout, phase, mu, 0);
        out.push_back(mu);
        m.computeEnthalpyAD(cell, f->layout, phase);
        // Dividing by 1000 brings enthalpies of several thousand near the size of the other
        // outputs that share the comparison.
        out.push_back(cell[f->at(f->layout.ENTHALPY, phase)] / 1000.0);
      }
      if constexpr (std::is_same_v<S, double>) {
        std::vector<double> r;
        for (const ADScalar& o : out) r.push_back(o.value());
        return r;
      } else {
        return out;
      }
    };
    test::expectMatchesCentralDifferences(props, kState);
    // The second state falls in another interval of the oil viscosity table, 300 to 350 K instead
    // of 350 to 420 K, and inside the pressure range of the compressibility table.
    test::expectMatchesCentralDifferences(props, {61.0, 322.0, 0.3, 0.3, 0.4, 0.1, 0.6, 0.3, 0.05, 0.1, 0.85, 2.2});
  }
}

}  // namespace
}  // namespace kova
