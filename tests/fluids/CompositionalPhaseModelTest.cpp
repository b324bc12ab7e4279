#include "fluids/CompositionalPhaseModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "input/EosData.hpp"
#include "formulations/AllocationCounter.hpp"
#include "support/ADCheck.hpp"
#include "support/DeathTest.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

constexpr int kGas = 0;
constexpr int kOil = 1;

// Methane, n-butane and n-decane with the data of the compositional example
// deck (critical volumes from ZCRIT), plus unequal shifts and interactions so
// a swapped index shows.
EosData exampleFluid(std::int32_t type = EosData::kPR) {
  EosData eos(3);
  eos.type = type;
  eos.tc = {190.56, 425.12, 617.7};
  eos.pc = {45.99, 37.96, 21.1};
  eos.acentric = {0.011, 0.200, 0.490};
  eos.mw = {16.04, 58.12, 142.28};
  const double zc[] = {0.286, 0.274, 0.254};
  for (std::size_t i = 0; i < 3; ++i) eos.vc[i] = zc[i] * EosData::kGasConstant * eos.tc[i] / eos.pc[i];
  eos.bic = {0.0, 0.0, 0.05,  //
             0.0, 0.0, 0.0,   //
             0.05, 0.0, 0.0};
  eos.volumeShift = {-0.154, -0.064, 0.085};
  eos.lbcCoefficients = {0.1023, 0.023364, 0.058533, -0.040758, 0.0093324};
  EXPECT_EQ(eos.setEosConstants(), 0);
  return eos;
}

// One pure component of the example fluid.
EosData pureComponent(std::size_t i) {
  const EosData all = exampleFluid();
  EosData eos(1);
  eos.type = EosData::kPR;
  eos.tc = {all.tc[i]};
  eos.pc = {all.pc[i]};
  eos.acentric = {all.acentric[i]};
  eos.mw = {all.mw[i]};
  eos.vc = {all.vc[i]};
  EXPECT_EQ(eos.setEosConstants(), 0);
  return eos;
}

TEST(CompositionalPhaseModelTest, CubicRootCases) {
  struct Case {
    const char* name;
    double a, b, c;
    int count;
    std::vector<double> roots;  // sorted
  };
  const Case cases[] = {
      {"three real roots (x-1)(x-2)(x-3)", -6.0, 11.0, -6.0, 3, {1.0, 2.0, 3.0}},
      {"three real roots with a negative one", -1.0, -0.61, 0.05, 3, {}},
      {"one real root (x-2)(x^2+1)", -2.0, 1.0, -2.0, 1, {2.0}},
      {"one real root x^3 - 1", 0.0, 0.0, -1.0, 1, {1.0}},
      {"R = 0: triple root (x-1)^3", -3.0, 3.0, -1.0, 1, {1.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double roots[3] = {0.0, 0.0, 0.0};
    ASSERT_EQ(CompositionalPhaseModel::solveCubic(c.a, c.b, c.c, roots), c.count);
    std::vector<double> found(roots, roots + c.count);
    for (double x : found) EXPECT_NEAR(((x + c.a) * x + c.b) * x + c.c, 0.0, 1e-12) << x;
    std::sort(found.begin(), found.end());
    for (std::size_t k = 0; k < c.roots.size(); ++k) EXPECT_NEAR(found[k], c.roots[k], 1e-12);
  }
}

TEST(CompositionalPhaseModelTest, CubicRootsADMatchCentralDifferences) {
  EosData eos = exampleFluid();
  CompositionalPhaseModel model(eos, kGas);
  for (const std::vector<double>& abc : {std::vector<double>{-6.0, 11.0, -6.0}, {-2.0, 1.0, -2.0}}) {
    const auto roots = [&model]<class T>(const std::vector<T>& v) -> std::vector<T> {
      T r[3] = {T(0.0), T(0.0), T(0.0)};
      int n = 0;
      if constexpr (std::is_same_v<T, double>) {
        n = CompositionalPhaseModel::solveCubic(v[0], v[1], v[2], r);
      } else {
        n = model.solveCubicAD(v[0], v[1], v[2], r);
      }
      return std::vector<T>(r, r + n);
    };
    test::expectMatchesCentralDifferences(roots, abc);
  }
}

// A pure component at T = 0.7 Tc: the pressure at which the liquid and the
// vapour root have equal fugacities, by p <- p phi_L / phi_V from the Wilson
// estimate.
double vapourPressure(std::size_t component) {
  EosData eos = pureComponent(component);
  CompositionalPhaseModel model(eos, kGas);
  const double T = 0.7 * eos.tc[0];
  double p = eos.pc[0] * std::exp(5.37 * (1.0 + eos.acentric[0]) * (1.0 - 1.0 / 0.7));
  const double x[] = {1.0};
  for (int it = 0; it < 500; ++it) {
    EXPECT_TRUE(eos.setConditions(p, T));
    double lnL = 0.0, lnV = 0.0;
    EXPECT_EQ(model.computeFugacities(x, p, true, {}, {&lnL, 1}), 0);
    const double zL = model.compressibility().value();
    EXPECT_EQ(model.computeFugacities(x, p, false, {}, {&lnV, 1}), 0);
    const double zV = model.compressibility().value();
    EXPECT_LT(zL, zV) << "no two-root state at " << p;
    p *= std::exp(lnL - lnV);
    if (std::abs(lnL - lnV) < 1e-13) return p;
  }
  ADD_FAILURE() << "no convergence";
  return p;
}

TEST(CompositionalPhaseModelTest, PengRobinsonVapourPressuresAtReducedTemperatureSevenTenths) {
  struct Case {
    std::size_t component;
    double pressure;  // bar
  };
  for (const Case c : {Case{0, 4.5092}, Case{1, 2.3864}, Case{2, 0.68795}}) {
    SCOPED_TRACE(c.component);
    EXPECT_NEAR(vapourPressure(c.component), c.pressure, 1e-4 * c.pressure);
  }
}

TEST(CompositionalPhaseModelTest, RootChoiceByPhase) {
  // Pure decane at 0.7 Tc and 0.5 bar: three roots, liquid and vapour.
  EosData eos = pureComponent(2);
  const double T = 0.7 * eos.tc[0], p = 0.5;
  ASSERT_TRUE(eos.setConditions(p, T));
  CompositionalPhaseModel model(eos, kGas);
  const double x[] = {1.0};
  ASSERT_EQ(model.solveEos(x, p, false), 0);
  const double zGas = model.compressibility().value();
  ASSERT_EQ(model.solveEos(x, p, true), 0);
  const double zLiquid = model.compressibility().value();
  EXPECT_GT(zGas, 0.9);
  EXPECT_LT(zLiquid, 0.01);
  EXPECT_GT(zLiquid, eos.bI[0].value());  // the liquid root, not the one below B

  // Densities per phase: gas phase 0 takes the largest root, oil the
  // smallest; with no gas phase in the run both take the smallest.
  const double composition[] = {1.0, 1.0};
  double rhoGas = 0.0, rhoOil = 0.0;
  model.computeDensity(p, T, composition, kGas, rhoGas);
  model.computeDensity(p, T, composition, kOil, rhoOil);
  EXPECT_NEAR(rhoGas, 1.0 / (zGas * 0.083143 * T / p), 1e-12 * rhoGas);
  EXPECT_NEAR(rhoOil, 1.0 / (zLiquid * 0.083143 * T / p), 1e-12 * rhoOil);
  CompositionalPhaseModel noGas(eos, -1);
  double rho0 = 0.0;
  noGas.computeDensity(p, T, composition, 0, rho0);
  EXPECT_DOUBLE_EQ(rho0, rhoOil);

  // Above the critical temperature there is one root: both phases agree.
  ASSERT_TRUE(eos.setConditions(50.0, 1.3 * eos.tc[0]));
  ASSERT_EQ(model.solveEos(x, 50.0, true), 0);
  const double z1 = model.compressibility().value();
  ASSERT_EQ(model.solveEos(x, 50.0, false), 0);
  EXPECT_EQ(model.compressibility().value(), z1);

  // A composition of zeros: A = B = 0, Z^3 - Z^2 = 0; every phase gets Z = 1.
  const double none[] = {0.0};
  for (bool smallest : {true, false}) {
    ASSERT_EQ(model.solveEos(none, 50.0, smallest), 0);
    EXPECT_NEAR(model.compressibility().value(), 1.0, 1e-15);
  }
}

TEST(CompositionalPhaseModelTest, NonPositiveRootNeverReusesAnEarlierZ) {
  EosData eos = exampleFluid();
  eos.nc = 1;
  eos.aIJ.resize(1);
  eos.bI.resize(1);
  CompositionalPhaseModel model(eos, kGas);
  const double x[] = {1.0};
  const ADScalar xAD[] = {ADScalar(1.0, 0)};
  double fugacity = 7.0;
  ADScalar fugacityAD(8.0);

  // A healthy evaluation first, so a stale Z would be at hand.
  eos.aIJ[0] = 0.3;
  eos.bI[0] = 0.05;
  ASSERT_EQ(model.solveEos(x, 100.0, true), 0);
  EXPECT_GT(model.compressibility().value(), 0.0);

  // RK with A = -0.5, B = 0.1: roots of negative, small and large size; the
  // liquid choice (the negative one) falls back to the largest root.
  eos.type = EosData::kRK;
  eos.setEosConstants();
  eos.aIJ[0] = -0.5;
  eos.bI[0] = 0.1;
  ASSERT_EQ(model.solveEos(x, 100.0, false), 0);
  const double zLargest = model.compressibility().value();
  ASSERT_EQ(model.solveEos(x, 100.0, true), 0);
  EXPECT_EQ(model.compressibility().value(), zLargest);

  // PR with A = 5, B = -1: z^3 - 2z^2 + 4z + 5, one real root, negative.
  eos.type = EosData::kPR;
  eos.setEosConstants();
  eos.aIJ[0] = 5.0;
  eos.bI[0] = -1.0;
  for (bool smallest : {true, false}) {
    EXPECT_EQ(model.solveEos(x, 100.0, smallest), -1);
    EXPECT_TRUE(std::isnan(model.compressibility().value()));
    EXPECT_EQ(model.computeFugacities(x, 100.0, smallest, {&fugacity, 1}, {}), -1);
    EXPECT_EQ(fugacity, 7.0);
  }
  EXPECT_EQ(model.computeFugacitiesAD(xAD, ADScalar(100.0), ADScalar(300.0), kOil, {&fugacityAD, 1}, {}), -1);
  EXPECT_EQ(fugacityAD.value(), 8.0);
  double rho = 1.0;
  const double composition[] = {1.0, 1.0};
  model.computeDensity(100.0, 300.0, composition, kOil, rho);
  EXPECT_TRUE(std::isnan(rho));
}

TEST(CompositionalPhaseModelTest, WilsonKValues) {
  EosData eos = exampleFluid();
  CompositionalPhaseModel model(eos, kGas);
  double k[3] = {};
  // At T = Tc of a component its K-value is Pc / p.
  for (std::size_t i = 0; i < 3; ++i) {
    model.computeKValues(70.0, eos.tc[i], k);
    EXPECT_NEAR(k[i], eos.pc[i] / 70.0, 1e-15);
  }
  model.computeKValues(70.0, 360.0, k);
  EXPECT_NEAR(k[2], 21.1 / 70.0 * std::exp(5.37 * 1.49 * (1.0 - 617.7 / 360.0)), 1e-15);
  EXPECT_GT(k[0], 1.0);
  EXPECT_LT(k[2], k[1]);
}

TEST(CompositionalPhaseModelTest, UnevaluatedEosTypesAndShortDataAreRefused) {
  for (std::int32_t type : {EosData::kGHCRK, EosData::kPRE, EosData::kSRKPlus}) {
    EosData eos = exampleFluid();
    eos.type = type;
    const std::string name = EosData::typeName(type) == std::string("SRK+") ? "SRK\\+" : EosData::typeName(type);
    KOVA_EXPECT_EXIT(CompositionalPhaseModel model(eos, kGas), 1, "EOS.*type " + name);
  }
  // Component data shorter than the component count.
  EosData eos = exampleFluid();
  eos.pc.resize(2);
  KOVA_EXPECT_EXIT(CompositionalPhaseModel model(eos, kGas), 1, "Keyword PCRIT: 2 values for 3 components");
}

// One cell of a two-phase, three-component layout (gas 0, oil 1).
struct Cell {
  Cell() {
    setCellPropertyLayout(layout, 3, 2, 1, 0, 0, 0, 0, 0);
    row.resize(static_cast<std::size_t>(layout.propertyCount));
  }
  CellPropertyLayout layout;
  std::vector<ADScalar> row;
  ADScalar& at(std::int32_t i) { return row[static_cast<std::size_t>(i)]; }
};

// Inputs: p, T, then three mole fractions (independent variables: they need
// not sum to one). Outputs: Z, molar and mass density, three fugacities.
std::vector<double> kLiquidState = {112.0, 352.0, 0.31, 0.22, 0.47};
std::vector<double> kVapourState = {112.0, 352.0, 0.88, 0.09, 0.03};

TEST(CompositionalPhaseModelTest, DensitiesAndFugacitiesMatchCentralDifferences) {
  for (std::int32_t type : {EosData::kPR, EosData::kSRK, EosData::kRK}) {
    for (int phase : {kGas, kOil}) {
      SCOPED_TRACE(testing::Message() << EosData::typeName(type) << " phase " << phase);
      EosData eos = exampleFluid(type);
      CompositionalPhaseModel model(eos, kGas);
      Cell cell;
      const CellPropertyLayout& l = cell.layout;
      const auto properties = [&]<class T>(const std::vector<T>& v) -> std::vector<T> {
        const std::int32_t xcp = l.XCP + phase * l.numComponents;
        std::vector<T> out;
        if constexpr (std::is_same_v<T, double>) {
          EXPECT_TRUE(eos.setConditions(v[0], v[1]));
          for (int i = 0; i < 3; ++i) cell.at(xcp + i) = v[2 + i];
          cell.at(l.PRES) = v[0];
          cell.at(l.TEMP) = v[1];
          double rho = 0.0, f[3] = {};
          EXPECT_EQ(model.computeCellDensity(cell.row, l, phase, rho), rho);
          out.push_back(model.compressibility().value());
          out.push_back(rho);
          out.push_back(rho * (v[2] * 16.04 + v[3] * 58.12 + v[4] * 142.28));
          EXPECT_EQ(model.computeFugacities(std::vector<double>(v.begin() + 2, v.end()), v[0], phase != kGas, f, {}),
                    0);
          out.insert(out.end(), f, f + 3);
        } else {
          EXPECT_TRUE(eos.setConditionsAD(v[0], v[1]));
          for (int i = 0; i < 3; ++i) cell.at(xcp + i) = v[2 + i];
          cell.at(l.PRES) = v[0];
          cell.at(l.TEMP) = v[1];
          ADScalar f[3];
          model.computeDensitiesAD(cell.row, l, phase, f, {});
          out.push_back(model.compressibility());
          out.push_back(cell.at(l.DENSITY + phase));
          out.push_back(cell.at(l.MASS_DENSITY + phase));
          out.insert(out.end(), f, f + 3);
          // The fugacity operation gives the same as the density operation.
          ADScalar g[3];
          EXPECT_EQ(model.computeFugacitiesAD(std::span<const ADScalar>(&cell.at(xcp), 3), v[0], v[1], phase, g, {}), 0);
          for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(g[i].value(), f[i].value());
            EXPECT_DOUBLE_EQ(g[i].derivative(0), f[i].derivative(0));
            EXPECT_DOUBLE_EQ(g[i].derivative(15), f[i].derivative(15));
          }
        }
        return out;
      };
      test::ADCheckOptions options;
      options.valueTolerance = 1e-12;
      test::expectMatchesCentralDifferences(properties, phase == kGas ? kVapourState : kLiquidState, options);
    }
  }
}

TEST(CompositionalPhaseModelTest, FugacitiesEqualForPureComponentAtVapourPressure) {
  // Both roots of pure n-butane at its vapour pressure: equal fugacities, and
  // the liquid is the denser.
  const double p = vapourPressure(1);
  EosData eos = pureComponent(1);
  CompositionalPhaseModel model(eos, kGas);
  ASSERT_TRUE(eos.setConditions(p, 0.7 * eos.tc[0]));
  const double x[] = {1.0};
  double fL = 0.0, fV = 0.0;
  ASSERT_EQ(model.computeFugacities(x, p, true, {&fL, 1}, {}), 0);
  ASSERT_EQ(model.computeFugacities(x, p, false, {&fV, 1}, {}), 0);
  EXPECT_NEAR(fL, fV, 1e-10 * fV);
  EXPECT_LT(fV, p);  // phi < 1 for a subcritical vapour
}

TEST(CompositionalPhaseModelTest, LbcViscosity) {
  EosData eos = exampleFluid();
  CompositionalPhaseModel model(eos, kGas);
  Cell cell;
  const CellPropertyLayout& l = cell.layout;
  // Derivatives through T, the oil's mole fractions and its molar density.
  const auto viscosity = [&]<class T>(const std::vector<T>& v) -> T {
    if constexpr (std::is_same_v<T, double>) {
      const double compositions[] = {0.0, 0.0, 0.0, v[1], v[2], v[3]};
      const double densities[] = {1.0, v[4]};
      double mu = 0.0;
      model.computeViscosity(123.0, v[0], compositions, densities, kOil, mu);
      return mu;
    } else {
      cell.at(l.TEMP) = v[0];
      for (int i = 0; i < 3; ++i) cell.at(l.XCP + l.numComponents + i) = v[1 + i];
      cell.at(l.DENSITY + kOil) = v[4];
      ADScalar mu;
      model.computeViscosityAD(cell.row, l, kOil, mu, 0);
      double muValues = 0.0;
      std::vector<ADScalar> values(cell.row.size());
      for (std::size_t i = 0; i < values.size(); ++i) values[i] = cell.row[i].value();
      model.computeCellViscosity(values, l, kOil, muValues);
      EXPECT_DOUBLE_EQ(muValues, mu.value());
      return mu;
    }
  };
  // A liquid (rho 5.1 mol/L) and a gas (Tr above 1.5 for methane).
  test::expectMatchesCentralDifferences(viscosity, {352.0, 0.31, 0.22, 0.47, 5.1});
  test::expectMatchesCentralDifferences(viscosity, {420.0, 0.88, 0.09, 0.03, 1.2});

  // Dilute limit: rho = 0 gives (a0^4 - 1e-4) times the mixture factor plus
  // the Herning-Zipperer mean; a Tr of exactly 1.5 takes the low branch.
  eos.tc[0] = 200.0;
  ASSERT_EQ(eos.setEosConstants(), 0);
  const double T = 300.0;
  const double compositions[] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const double densities[] = {0.0, 0.0};
  double mu = 0.0;
  model.computeViscosity(1.0, T, compositions, densities, kGas, mu);
  const double xi = std::pow(eos.tc[0], 1.0 / 6.0) / std::sqrt(eos.mw[0]) / std::pow(eos.pc[0], 2.0 / 3.0);
  const double expected = (std::pow(0.1023, 4) - 1e-4) * std::pow(eos.pc[0], 2.0 / 3.0) * std::sqrt(eos.mw[0]) /
                              std::pow(eos.tc[0], 1.0 / 6.0) +
                          3.4e-4 * std::pow(1.5, 0.94) / xi;
  EXPECT_NEAR(mu, expected, 1e-15);
  // All fractions zero: S1 = S2 = 0, NaN (never a silent number).
  const double none[] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  model.computeViscosity(1.0, T, none, densities, kGas, mu);
  EXPECT_TRUE(std::isnan(mu));
}

// Gas heat capacities and heats of vaporization with distinct values; the
// decane heat comes from its boiling point (HVR 0).
EosData thermalFluid() {
  EosData eos = exampleFluid();
  eos.cpg1 = {19.25, 9.487, -7.913};
  eos.cpg2 = {0.05213, 0.3313, 0.9609};
  eos.cpg3 = {1.197e-5, -1.108e-4, -5.288e-4};
  eos.cpg4 = {-1.132e-8, -2.822e-9, 1.131e-7};
  eos.hvr = {1556.0, 3200.0, 0.0};
  eos.ev = {0.38, 0.38, 0.4};
  eos.tb = {111.7, 272.7, 447.3};
  return eos;
}

TEST(CompositionalPhaseModelTest, EnthalpyAtReferenceAndDerivatives) {
  EosData eos = thermalFluid();
  CompositionalPhaseModel model(eos, kGas);
  model.setReferenceTemperature(288.15);
  Cell cell;
  const CellPropertyLayout& l = cell.layout;
  const double x[] = {0.31, 0.22, 0.47};
  for (int i = 0; i < 3; ++i) {
    cell.at(l.XCP + i) = x[i];
    cell.at(l.XCP + l.numComponents + i) = x[i];
  }
  // At Tref: gas 0; oil minus the heats of vaporization (methane is above
  // its critical temperature and contributes none).
  cell.at(l.TEMP) = 288.15;
  model.computeEnthalpyAD(cell.row, l, kGas);
  model.computeEnthalpyAD(cell.row, l, kOil);
  EXPECT_NEAR(cell.at(l.ENTHALPY + kGas).value(), 0.0, 1e-12);
  const double tbr = 447.3 / 617.7;
  const double h10 = 0.090875299 * 617.7 * tbr * (std::log(21.1) - 1.0) / (0.93 - tbr) /
                     std::pow(617.7 - 447.3, 0.4) * 0.1 / 142.28;
  const double hvap = 0.22 * 3200.0 * std::pow(425.12 - 288.15, 0.38) + 0.47 * h10 * std::pow(617.7 - 288.15, 0.4);
  EXPECT_NEAR(cell.at(l.ENTHALPY + kOil).value(), -hvap, 1e-9 * hvap);
  // HVR 0 and TB 0: no heat of vaporization.
  eos.tb[2] = 0.0;
  ADScalar h;
  model.vaporizationEnthalpyAD(ADScalar(300.0), 2, h);
  EXPECT_EQ(h.value(), 0.0);
  eos.tb[2] = 447.3;

  for (int phase : {kGas, kOil}) {
    SCOPED_TRACE(phase);
    const auto enthalpy = [&]<class T>(const std::vector<T>& v) -> T {
      cell.at(l.TEMP) = v[0];
      for (int i = 0; i < 3; ++i) cell.at(l.XCP + phase * l.numComponents + i) = v[1 + i];
      model.computeEnthalpyAD(cell.row, l, phase);
      if constexpr (std::is_same_v<T, double>) {
        return cell.at(l.ENTHALPY + phase).value();
      } else {
        return cell.at(l.ENTHALPY + phase);
      }
    };
    test::ADCheckOptions options;
    options.derivativeTolerance = 1e-5;  // enthalpies of order 1e4 J/mol
    test::expectMatchesCentralDifferences(enthalpy, {352.0, 0.31, 0.22, 0.47}, options);
  }
}

TEST(CompositionalPhaseModelTest, WarmEvaluationsAllocateNothing) {
  EosData eos = thermalFluid();
  CompositionalPhaseModel model(eos, kGas);
  Cell cell;
  const CellPropertyLayout& l = cell.layout;
  const ADScalar p(112.0, 0), T(352.0, 1);
  const double x[] = {0.31, 0.22, 0.47};
  for (int i = 0; i < 3; ++i) cell.at(l.XCP + l.numComponents + i) = ADScalar(x[i], 2 + static_cast<std::uint64_t>(i));
  cell.at(l.PRES) = p;
  cell.at(l.TEMP) = T;
  ADScalar f[3], mu;
  double fValues[3], lnPhi[3], k[3];
  const auto evaluate = [&] {
    eos.setConditionsAD(p, T);
    model.computeDensitiesAD(cell.row, l, kOil, f, {});
    model.computeFugacitiesAD(std::span<const ADScalar>(&cell.at(l.XCP + l.numComponents), 3), p, T, kOil, f, {});
    model.computeViscosityAD(cell.row, l, kOil, mu, 0);
    model.computeEnthalpyAD(cell.row, l, kOil);
    eos.setConditions(112.0, 352.0);
    model.computeFugacities(x, 112.0, true, fValues, lnPhi);
    model.computeKValues(112.0, 352.0, k);
  };
  evaluate();
  const long before = test::allocationCount.load();
  evaluate();
  EXPECT_EQ(test::allocationCount.load() - before, 0);
  EXPECT_TRUE(std::isfinite(cell.at(l.DENSITY + kOil).value()));
}

}  // namespace
}  // namespace kova
