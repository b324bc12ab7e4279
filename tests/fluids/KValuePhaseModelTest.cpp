#include "fluids/KValuePhaseModel.hpp"

#include <gtest/gtest.h>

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

constexpr PhaseIndexSet kTwoPhases{0, 1, -1};
constexpr PhaseIndexSet kThreePhases{0, 1, 2};

// K-value tables over the given axes; values[ip][iT] holds (np - 1) nc values.
FluidData kValueFluid(std::vector<double> pressures, std::vector<double> temperatures,
                      KValueTables::Table values, std::int32_t nc, std::int32_t np) {
  FluidData fluid;
  fluid.nc = nc;
  fluid.np = np;
  fluid.kvTabLimGiven = true;
  fluid.kValues.pressureGrid = std::move(pressures);
  fluid.kValues.temperatureGrid = std::move(temperatures);
  fluid.kValues.kvTable = std::move(values);
  return fluid;
}

EosData components(std::int32_t nc) {
  EosData eos(nc);
  for (std::int32_t i = 0; i < nc; ++i) eos.mw[static_cast<std::size_t>(i)] = 16.0 + 30.0 * i + 1.5 * i * i;
  return eos;
}

// The 2 x 2 table of the hand computation: pressures 50 and 200 bar,
// temperatures 300 and 400 K; component 1 has a negative K at (50 bar, 400 K).
FluidData handTable() {
  return kValueFluid({50.0, 200.0}, {300.0, 400.0},
                     {{{3.0, 0.5}, {5.0, -2.0}},   // 50 bar: 300 K, 400 K
                      {{1.5, 0.25}, {2.5, 0.4}}},  // 200 bar
                     2, 2);
}

// Three pressures, three temperatures, three components, two phases: every
// node distinct.
FluidData nodeTable() {
  KValueTables::Table t(3, std::vector<std::vector<double>>(3, std::vector<double>(3)));
  for (std::size_t ip = 0; ip < 3; ++ip)
    for (std::size_t it = 0; it < 3; ++it)
      for (std::size_t k = 0; k < 3; ++k)
        t[ip][it][k] = (4.0 - 1.2 * static_cast<double>(k)) / (1.0 + 0.7 * static_cast<double>(ip)) *
                       (1.0 + 0.3 * static_cast<double>(it) + 0.05 * static_cast<double>(k * it));
  return kValueFluid({40.0, 90.0, 170.0}, {310.0, 345.0, 420.0}, t, 3, 2);
}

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
    if constexpr (std::is_same_v<S, double>) {
      return kValuesAt(model, x[0], x[1], 2);
    } else {
      model.computeKValuesAD(x[0], x[1], 0);
      return {model.kValues()[0], model.kValues()[1]};
    }
  };
  test::expectMatchesCentralDifferences(f, {120.0, 340.0});
  test::expectMatchesCentralDifferences(f, {61.0, 391.0});
}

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
  const std::vector<double> a = kValuesAt(byT, 20.0, 380.0, 3);
  const std::vector<double> b = kValuesAt(byT, 300.0, 380.0, 3);
  const std::vector<double> c = kValuesAt(byT, 90.0, 345.0, 3);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(a[k], b[k]);
    EXPECT_NEAR(c[k], base.kValues.kvTable[1][1][k], 1e-13);
    EXPECT_GT(a[k], std::min(base.kValues.kvTable[1][1][k], base.kValues.kvTable[1][2][k]));
    EXPECT_LT(a[k], std::max(base.kValues.kvTable[1][1][k], base.kValues.kvTable[1][2][k]));
  }
  // One temperature: linear in 1/p only, the same at every temperature.
  FluidData oneTemperature = base;
  oneTemperature.kValues.temperatureGrid = {345.0};
  for (auto& row : oneTemperature.kValues.kvTable) row = {row[1]};
  KValuePhaseModel byP(eos, oneTemperature, 2, kTwoPhases);
  const std::vector<double> d = kValuesAt(byP, 60.0, 300.0, 3);
  const std::vector<double> e = kValuesAt(byP, 60.0, 450.0, 3);
  const double w = (1.0 / 60.0 - 1.0 / 90.0) / (1.0 / 40.0 - 1.0 / 90.0);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(d[k], e[k]);
    const double K0 = base.kValues.kvTable[0][1][k], K1 = base.kValues.kvTable[1][1][k];
    EXPECT_NEAR(d[k], K1 + (K0 - K1) * w, 1e-13);
  }
  // AD of the single-axis forms.
  const auto f = [&]<class S>(const std::vector<S>& x) -> std::vector<S> {
    if constexpr (std::is_same_v<S, double>) {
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
  const std::vector<double> K = kValuesAt(model, 100.0, 350.0, 3);
  EXPECT_NEAR(K[0], 2.403095, 1e-6);
  EXPECT_NEAR(K[1], 0.289516, 1e-6);
  EXPECT_NEAR(K[2], 0.0021640, 1e-6);
  // Rachford-Rice root of z = (0.1, 0.4, 0.5) by bisection between the poles:
  // negative, so the mixture is all liquid.
  const double z[3] = {0.1, 0.4, 0.5};
  const auto rr = [&](double V) {
    double s = 0.0;
    for (std::size_t i = 0; i < 3; ++i) s += z[i] * (K[i] - 1.0) / (1.0 + V * (K[i] - 1.0));
    return s;
  };
  double lo = 1.0 / (1.0 - K[0]) + 1e-12, hi = 1.0 / (1.0 - K[2]) - 1e-12;
  for (int i = 0; i < 200; ++i) (rr(0.5 * (lo + hi)) > 0.0 ? lo : hi) = 0.5 * (lo + hi);
  EXPECT_NEAR(lo, -0.5255, 1e-4);
}

TEST(KValuePhaseModelTest, FugacitiesAreCompositionOverKPerPhaseBlock) {
  // Three phases, two components: block 0 gas, block 1 water.
  KValueTables::Table t(1, std::vector<std::vector<double>>(1, {2.0, 0.0, 0.5, 4.0}));
  const FluidData fluid = kValueFluid({100.0}, {350.0}, t, 2, 3);
  EosData eos = components(2);
  KValuePhaseModel model(eos, fluid, 3, kThreePhases);
  model.computeKValuesAD(ADScalar(100.0, 0), ADScalar(350.0, 1), 0);
  std::vector<ADScalar> x = {ADScalar(0.3, 2), ADScalar(0.7, 3)};
  std::vector<ADScalar> f(2);
  std::string log = test::captureConsoleAt(2, [&] {
    EXPECT_EQ(model.computeFugacitiesAD(x, ADScalar(100.0), ADScalar(350.0), 0, f, {}), 0);
  });
  EXPECT_DOUBLE_EQ(f[0].value(), 0.3 / 2.0);
  EXPECT_DOUBLE_EQ(f[0].derivative(2), 0.5);
  EXPECT_EQ(f[1].value(), 0.0);  // K = 0
  EXPECT_EQ(f[1].derivative(3), 0.0);
  EXPECT_NE(log.find("FUGACITY trouble fug = 0\n"), std::string::npos) << log;
  EXPECT_EQ(model.computeFugacitiesAD(x, ADScalar(100.0), ADScalar(350.0), 2, f, {}), 0);
  EXPECT_DOUBLE_EQ(f[0].value(), 0.3 / 0.5);
  EXPECT_DOUBLE_EQ(f[1].value(), 0.7 / 4.0);
  EXPECT_DOUBLE_EQ(f[1].derivative(3), 0.25);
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
  EXPECT_NEAR(f(std::vector<double>{0.2, 0.3, 0.5, 8.0}), (0.2 * 16.0 + 0.3 * 47.5 + 0.5 * 82.0) * 8.0, 1e-12);
  test::expectMatchesCentralDifferences(f, {0.2, 0.3, 0.5, 8.0});
}

TEST(KValuePhaseModelDeathTest, RefusedQueriesEndTheRun) {
  const FluidData fluid = exampleDeckTable();
  FluidData noTables = fluid;
  noTables.kvTabLimGiven = false;
  EosData eos = components(3);
  KValuePhaseModel model(eos, fluid, 2, kTwoPhases);
  KValuePhaseModel plain(eos, noTables, 2, kTwoPhases);
  double out = 0.0;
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

}  // namespace
}  // namespace kova
