#include "fluids/BlackOilFluidModel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fluids/BlackOilFixture.hpp"
#include "fluids/Saturations.hpp"
#include "support/ADCheck.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using test::OneCellFluid;

double rs(double p) { return 20 + 0.8 * (p - 50); }
double saturatedX(double p) { return rs(p) / (rs(p) + 800.0); }
// Water volume factor of PVTW (pref, Bref, c) at p.
double waterB(double p, double pref, double bref, double c) {
  const double x = c * (p - pref);
  return bref / (1 + x + x * x / 2);
}

struct Cell {
  OneCellFluid f;
  std::unique_ptr<BlackOilFluidModel> model;
  std::vector<ADScalar> row;
  CellFlashState state;
  explicit Cell(std::int32_t code) : f(code), model(f.model()), row(f.row()), state(f.flashState()) {}
  ADScalar& at(std::int32_t block, std::int32_t i = 0) { return row[static_cast<std::size_t>(block + i)]; }
  ADScalar& x(std::int32_t phase, std::int32_t c) { return at(f.layout.XCP, phase * f.layout.numComponents + c); }
  void set(double p, std::vector<double> z) {
    at(f.layout.PRES) = p;
    at(f.layout.TEMP) = 350.0;
    for (std::size_t c = 0; c < z.size(); ++c) at(f.layout.ZC, static_cast<std::int32_t>(c)) = z[c];
  }
  std::int32_t evaluate(std::int32_t status = 6) {
    model->computeCellProperties(row, state, 0, status);
    return status;
  }
};

TEST(BlackOilFluidModelTest, PressureGridStepsAtTheSmallestSpacingUpTo10) {
  Cell cell(1);
  const std::vector<double>& grid = cell.model->pressureGrid();
  ASSERT_EQ(grid.size(), 16u);  // (200 - 50) / 10 + 1
  EXPECT_DOUBLE_EQ(grid.front(), 50.0);
  EXPECT_DOUBLE_EQ(grid.back(), 200.0);
  EXPECT_DOUBLE_EQ(grid[1], 60.0);
  EXPECT_EQ(cell.model->surfaceDensities(), (std::vector<double>{1.0, 800.0, 1000.0}));
  // Spacing 4 in the oil table makes the step 4: (200 - 50) / 4 = 37.5 -> 38 points.
  OneCellFluid f(1);
  f.fluid.oilTable.setTable({20, 50, 1.10, 1.00, 23.2, 54, 1.108, 0.984, 60, 200, 1.40, 0.5}, "PVTO");
  EXPECT_EQ(f.model()->pressureGrid().size(), 38u);
}

// Saturated oil with free gas at 150 bar: X = 100 / 900, nu_oil = z_oil / (1 - X).
TEST(BlackOilFluidModelTest, SaturatedOilFixture) {
  Cell cell(1);
  cell.set(150.0, {0.3, 0.4, 0.3});
  EXPECT_EQ(cell.evaluate(5), 6);  // gas, oil and water
  const double X = 1.0 / 9.0;
  EXPECT_NEAR(cell.x(1, 0).value(), X, 1e-12);
  EXPECT_NEAR(cell.x(1, 1).value(), 1 - X, 1e-12);
  EXPECT_EQ(cell.x(0, 0).value(), 1.0);
  EXPECT_EQ(cell.x(2, 2).value(), 1.0);
  const double nuOil = 0.4 / (1 - X), nuGas = 1 - nuOil - 0.3;
  EXPECT_NEAR(cell.at(cell.f.layout.NU, 1).value(), nuOil, 1e-12);
  EXPECT_NEAR(cell.at(cell.f.layout.NU, 0).value(), nuGas, 1e-12);
  EXPECT_NEAR(cell.at(cell.f.layout.NU, 2).value(), 0.3, 1e-12);
  const double rhoOil = 800.0 / (1.30 * (1 - X));
  const double rhoGas = 1.0 / 0.007;
  const double rhoWater = 1000.0 / waterB(150, 100, 1.02, 4e-5);
  EXPECT_NEAR(cell.at(cell.f.layout.DENSITY, 1).value(), rhoOil, 1e-9);
  EXPECT_NEAR(cell.at(cell.f.layout.DENSITY, 0).value(), rhoGas, 1e-9);
  EXPECT_NEAR(cell.at(cell.f.layout.DENSITY, 2).value(), rhoWater, 1e-9);
  EXPECT_NEAR(cell.at(cell.f.layout.MASS_DENSITY, 1).value(), rhoOil, 1e-9);
  const double volumes = nuGas / rhoGas + nuOil / rhoOil + 0.3 / rhoWater;
  EXPECT_NEAR(cell.at(cell.f.layout.SAT, 0).value(), nuGas / rhoGas / volumes, 1e-12);
  EXPECT_NEAR(cell.at(cell.f.layout.SAT, 1).value(), nuOil / rhoOil / volumes, 1e-12);
  EXPECT_NEAR(cell.at(cell.f.layout.SAT, 2).value(), 0.3 / rhoWater / volumes, 1e-12);
  EXPECT_NEAR(cell.model->computeCellViscosity(cell.row, 1), 1.0 - 0.004 * 100, 1e-12);
}

// Undersaturated oil at 150 bar: all the gas dissolves; its bubble point is
// where the saturated gas fraction reaches z_gas / (1 - z_water).
TEST(BlackOilFluidModelTest, UndersaturatedOilFixture) {
  Cell cell(1);
  cell.set(150.0, {0.05, 0.65, 0.3});
  EXPECT_EQ(cell.evaluate(6), 5);  // oil and water
  const double chi = 0.05 / 0.7;
  EXPECT_NEAR(cell.x(1, 0).value(), chi, 1e-12);
  EXPECT_NEAR(cell.at(cell.f.layout.NU, 1).value(), 0.7, 1e-12);
  EXPECT_EQ(cell.at(cell.f.layout.NU, 0).value(), 0.0);
  EXPECT_EQ(cell.at(cell.f.layout.SAT, 0).value(), 0.0);
  // Bubble point on the grid segment 100-110 of the tabulated X.
  const double pb = 100 + 10 * (chi - saturatedX(100)) / (saturatedX(110) - saturatedX(100));
  ASSERT_GT(pb, 100.0);  // at or above the table's saturation pressure: the branch is shifted
  const double branch = 1.20 - 0.02 * (150 + 100 - pb - 100) / 50;
  const double bo = branch - 1.20 + (1.10 + 0.002 * (pb - 50));
  EXPECT_NEAR(cell.at(cell.f.layout.DENSITY, 1).value(), 800.0 / (bo * (1 - chi)), 1e-9);
  const double mu = (0.80 + 0.001 * (150 - pb)) - 0.80 + (1.0 - 0.004 * (pb - 50));
  EXPECT_NEAR(cell.model->computeCellViscosity(cell.row, 1), mu, 1e-12);

  // The value split finds that bubble point: just below it the oil is
  // saturated at the cell pressure, just above it holds the cell's gas.
  double scratch = 0.0;
  cell.set(pb - 0.5, {0.05, 0.65, 0.3});
  ASSERT_TRUE(cell.model->splitPhases(cell.row, cell.state, 0, scratch));
  EXPECT_NEAR(cell.x(1, 0).value(), cell.model->saturatedGasFraction(pb - 0.5), 1e-12);
  cell.set(pb + 0.5, {0.05, 0.65, 0.3});
  ASSERT_TRUE(cell.model->splitPhases(cell.row, cell.state, 0, scratch));
  EXPECT_NEAR(cell.x(1, 0).value(), chi, 1e-11);
  EXPECT_EQ(cell.at(cell.f.layout.NU, 0).value(), 0.0);
}

TEST(BlackOilFluidModelTest, DeadOilFixture) {
  Cell cell(2);
  cell.set(250.0, {0.3, 0.7});
  double scratch = 0.0;
  std::int32_t status = -1;
  cell.model->computePhaseState(cell.row, cell.state, 0, status, scratch);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(cell.evaluate(-1), 2);
  EXPECT_NEAR(cell.at(cell.f.layout.NU, 0).value(), 0.3, 1e-12);
  EXPECT_NEAR(cell.at(cell.f.layout.NU, 1).value(), 0.7, 1e-12);
  const double rhoOil = 850.0 / 1.035, rhoWater = 1025.0 / waterB(250, 200, 1.02, 4.5e-5);
  EXPECT_NEAR(cell.at(cell.f.layout.DENSITY, 1).value(), rhoOil, 1e-9);
  EXPECT_NEAR(cell.at(cell.f.layout.DENSITY, 0).value(), rhoWater, 1e-9);
  const double sw = 0.3 * rhoOil / (0.3 * rhoOil + 0.7 * rhoWater);
  EXPECT_NEAR(cell.at(cell.f.layout.SAT, 0).value(), sw, 1e-12);
  EXPECT_NEAR(cell.model->computeCellViscosity(cell.row, 1), 2.15, 1e-12);
  EXPECT_FALSE(cell.model->liveOil());
}

// The model answers property questions through its phase tables: the water
// and gas tables evaluate their resampled curves, the oil table the live-oil
// laws; the gas table knows the run's gas phase; a copy answers alike.
TEST(BlackOilFluidModelTest, PropertiesComeFromThePhaseTables) {
  Cell cell(1);
  const double p = 170.0;  // a grid node: the resampled curves hold the laws' values
  cell.set(p, {0.3, 0.4, 0.3});
  cell.evaluate(6);
  EXPECT_NEAR(cell.model->computeCellViscosity(cell.row, 0), 0.0168, 1e-12);  // PVDG between 150 and 200
  EXPECT_NEAR(cell.model->computeCellViscosity(cell.row, 1), 1.0 - 0.004 * (p - 50), 1e-12);
  EXPECT_NEAR(cell.model->computeCellViscosity(cell.row, 2), 0.5, 1e-12);  // no viscosibility
  EXPECT_NEAR(cell.model->computeCellDensity(cell.row, 0), 1.0 / 0.0062, 1e-9);
  EXPECT_NEAR(cell.model->computeCellDensity(cell.row, 2), 1000.0 / waterB(p, 100, 1.02, 4e-5), 1e-9);
  // Fugacity-like ratios: the gas component of pure gas has 1; in oil the
  // saturated fraction over the oil's own.
  std::vector<ADScalar> f(3);
  const std::vector<ADScalar> gas = {1.0, 0.0, 0.0};
  ASSERT_EQ(cell.model->computeFugacitiesAD(gas, ADScalar(p), ADScalar(350.0), 0, f, {}), 0);
  EXPECT_NEAR(f[0].value(), 1.0, 1e-15);
  EXPECT_NEAR(f[1].value(), 1e-20 / 1e-20, 1e-15);
  const std::vector<ADScalar> oil = {0.1, 0.9, 0.0};
  cell.model->computeFugacitiesAD(oil, ADScalar(p), ADScalar(350.0), 1, f, {});
  EXPECT_NEAR(f[0].value(), (saturatedX(p) + 1e-20) / (0.1 + 1e-20), 1e-12);
  EXPECT_NEAR(f[1].value(), (1 - saturatedX(p) + 1e-20) / (0.9 + 1e-20), 1e-12);

  const std::unique_ptr<FluidModel> copy = createFluidCopy(*cell.model, 0);
  for (std::int32_t j = 0; j < 3; ++j) {
    EXPECT_EQ(copy->computeCellViscosity(cell.row, j), cell.model->computeCellViscosity(cell.row, j));
    EXPECT_EQ(copy->computeCellDensity(cell.row, j), cell.model->computeCellDensity(cell.row, j));
  }
}

TEST(BlackOilFluidModelTest, StandardPressureGivesSurfaceDensities) {
  Cell cell(1);
  cell.set(1.01325, {0.2, 0.5, 0.3});
  cell.evaluate(6);
  EXPECT_EQ(cell.x(1, 0).value(), 0.0);
  for (std::int32_t j = 0; j < 3; ++j) {
    EXPECT_EQ(cell.at(cell.f.layout.DENSITY, j).value(), cell.model->surfaceDensities()[static_cast<std::size_t>(j)]);
    EXPECT_NEAR(cell.at(cell.f.layout.NU, j).value(), cell.at(cell.f.layout.ZC, j).value(), 1e-15);
  }
}

// The bubble point solved on the grid: inside rows the pressure at which the
// resampled gas fraction (increasing here) reaches z_gas / scale, on nodes, at both grid ends (a residual of exactly
// zero there is the root), and no root when the residual keeps its sign.
TEST(BlackOilFluidModelTest, BubblePointOnThePressureGrid) {
  Cell cell(1);
  const BlackOilFluidModel& model = *cell.model;
  OneCellFluid f(1);
  BlackOilPVTPhase table(f.fluid.oilTable, 0, 1, 3);
  table.resampleTable(model.pressureGrid(), model.surfaceDensities());
  const auto inverse = [&table](double x) {
    double p = 0.0;
    PVTPhase::interpolate(table.compositionColumn(0), table.column(4), x, p, -1);
    return p;
  };
  struct Case {
    const char* name;
    double zGas, scale;
    BlackOilPVTPhase::BubblePoint result;
    double pb;  // < 0: the inverse of the resampled gas fraction
  };
  const Case cases[] = {
      {"inside a row", saturatedX(123.4) * 0.7, 0.7, BlackOilPVTPhase::BubblePoint::Found, -1},
      {"inside the first row", saturatedX(51.0), 1.0, BlackOilPVTPhase::BubblePoint::Found, -1},
      {"inside the last row", saturatedX(199.5) * 0.9, 0.9, BlackOilPVTPhase::BubblePoint::Found, -1},
      {"on an interior node", saturatedX(130.0) * 0.8, 0.8, BlackOilPVTPhase::BubblePoint::Found, 130.0},
      {"at the lower end", saturatedX(50.0), 1.0, BlackOilPVTPhase::BubblePoint::Found, 50.0},
      {"at the upper end", saturatedX(200.0) * 0.6, 0.6, BlackOilPVTPhase::BubblePoint::Found, 200.0},
      {"more gas than the grid dissolves", 0.5, 1.0, BlackOilPVTPhase::BubblePoint::NotOnGrid, 0},
      {"less gas than the grid's first node", 0.001, 1.0, BlackOilPVTPhase::BubblePoint::NotOnGrid, 0},
      {"not a number", std::nan(""), 1.0, BlackOilPVTPhase::BubblePoint::Failed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double pb = -7.0;
    ASSERT_EQ(table.bubblePoint(c.zGas, c.scale, pb), c.result);
    if (c.result != BlackOilPVTPhase::BubblePoint::Found) continue;
    if (c.pb >= 0.0)
      EXPECT_NEAR(pb, c.pb, 1e-9);
    else
      EXPECT_NEAR(pb, inverse(c.zGas / c.scale), 1e-9);
    EXPECT_NEAR(c.zGas - c.scale * model.saturatedGasFraction(pb), 0.0, 1e-14);
  }

  // A cell whose gas fraction is exactly X at the top of the grid, without
  // water: its bubble point is the grid end; below it the oil is saturated.
  const double xMax = cell.model->saturatedGasFraction(200.0);
  cell.set(150.0, {xMax, 1 - xMax, 0.0});
  double scratch = 0.0;
  ASSERT_TRUE(cell.model->splitPhases(cell.row, cell.state, 0, scratch));
  EXPECT_NEAR(cell.x(1, 0).value(), cell.model->saturatedGasFraction(150.0), 1e-15);
}

// A black-oil model whose split always fails, and whose K-value refresh
// records what it was handed and writes through it.
class FailingSplit : public BlackOilFluidModel {
 public:
  using BlackOilFluidModel::BlackOilFluidModel;
  bool splitPhases(CellRow, CellFlashState&, std::int32_t, double&) override { return false; }
  void updateKValues(double p, double T, double& referencePressure, std::span<double> kValues,
                     std::int32_t flag) override {
    seen = {p, T, referencePressure, static_cast<double>(kValues.size()), static_cast<double>(flag)};
    referencePressure = p;
    for (double& k : kValues) k = 2.5;
  }
  std::vector<double> seen;
};

// The phase-status decision hands the cell's flash state (reference pressure
// and K-values) to the K-value refresh; a failed split without a flash keeps
// the status of the phase state (the black-oil model has no flash to label
// the mixture with).
TEST(BlackOilFluidModelTest, PhaseStatusDecisionUsesTheFlashStateAndSurvivesAFailedSplit) {
  OneCellFluid f(1);
  FailingSplit model(f.inputs());
  ASSERT_EQ(model.getFlash(), nullptr);
  CellFlashState state = f.flashState();
  ASSERT_EQ(state.m_refPressure, 50.0);
  std::vector<ADScalar> row = f.row();
  row[static_cast<std::size_t>(f.layout.PRES)] = 150.0;
  row[static_cast<std::size_t>(f.layout.TEMP)] = 350.0;
  const double z[3] = {0.3, 0.4, 0.3};
  for (int c = 0; c < 3; ++c) row[static_cast<std::size_t>(f.layout.ZC + c)] = z[c];
  std::int32_t status = 1;
  model.determinePhaseStatus(row, state, 0, status);
  EXPECT_EQ(status, 6);
  EXPECT_EQ(model.seen, (std::vector<double>{150.0, 350.0, 50.0, 6.0, 0.0}));  // 3 components x 2
  EXPECT_EQ(state.m_refPressure, 150.0);
  EXPECT_EQ(state.m_kValues, std::vector<double>(6, 2.5));
  // Every phase started from the overall composition.
  EXPECT_EQ(row[static_cast<std::size_t>(f.layout.XCP + 2 * 3 + 1)].value(), 0.4);
  // In the property evaluation the caller's status stands.
  status = 5;
  model.computeCellProperties(row, state, 0, status);
  EXPECT_EQ(status, 5);
}

TEST(BlackOilFluidModelTest, InitialStateFromSaturations) {
  Cell cell(1);
  cell.f.grid.swat = {0.25};
  cell.f.grid.sgas = {0.0};
  cell.f.grid.rs = {rs(120)};  // bubble point 120 wins over PBUB
  cell.f.grid.pbub = {90.0};
  std::int32_t status = -1;
  cell.model->loadInitialState(cell.row, 0, status);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(cell.at(cell.f.layout.PRES).value(), 150.0);
  const double X = saturatedX(120);
  EXPECT_NEAR(cell.x(1, 0).value(), X, 1e-12);
  const double rhoOil = cell.model->computeCellDensity(cell.row, 1);
  const double rhoWater = 1000.0 / waterB(150, 100, 1.02, 4e-5);
  const double so = 0.75;
  const double sum = rhoOil * so + rhoWater * 0.25;
  EXPECT_NEAR(cell.at(cell.f.layout.ZC, 0).value(), rhoOil * X * so / sum, 1e-12);
  EXPECT_NEAR(cell.at(cell.f.layout.ZC, 1).value(), rhoOil * (1 - X) * so / sum, 1e-12);
  EXPECT_NEAR(cell.at(cell.f.layout.ZC, 2).value(), rhoWater * 0.25 / sum, 1e-12);
}

struct DerivativeCase {
  const char* name;
  std::int32_t code;
  double p, z0, z1, initialGasSaturation;
};

// Every AD property of a cell against central differences in p, z0 and z1
// (z2 = 1 - z0 - z1 in three-component runs), on each branch.
TEST(BlackOilFluidModelTest, PropertiesMatchCentralDifferences) {
  const DerivativeCase cases[] = {
      {"saturated, free gas", 1, 143.0, 0.3, 0.4, 0.2},
      {"saturated, gas-free start", 1, 143.0, 0.3, 0.4, 0.0},
      {"undersaturated, shifted branch", 1, 157.0, 0.05, 0.65, 0.0},
      {"undersaturated, scaled branch", 1, 157.0, 0.04, 0.66, 0.0},
      {"undersaturated above the table", 1, 213.0, 0.05, 0.65, 0.0},
      {"dead oil", 2, 237.0, 0.3, 0.7, 0.0},
  };
  for (const DerivativeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Cell cell(c.code);
    const std::int32_t n = cell.f.layout.numPhases;
    const auto properties = [&]<class T>(const std::vector<T>& x) -> std::vector<T> {
      std::vector<ADScalar>& row = cell.row;
      for (ADScalar& e : row) e = 0.0;
      cell.at(cell.f.layout.SAT, 0) = c.initialGasSaturation;
      cell.at(cell.f.layout.TEMP) = 350.0;
      if constexpr (std::is_same_v<T, double>) {
        cell.at(cell.f.layout.PRES) = x[0];
        cell.at(cell.f.layout.ZC, 0) = x[1];
        cell.at(cell.f.layout.ZC, 1) = n == 3 ? x[2] : 1.0 - x[1];
        if (n == 3) cell.at(cell.f.layout.ZC, 2) = 1.0 - x[1] - x[2];
      } else {
        cell.at(cell.f.layout.PRES) = x[0];
        cell.at(cell.f.layout.ZC, 0) = x[1];
        if (n == 3) {
          cell.at(cell.f.layout.ZC, 1) = x[2];
          cell.at(cell.f.layout.ZC, 2) = 1.0 - x[1] - x[2];
        } else {
          cell.at(cell.f.layout.ZC, 1) = 1.0 - x[1];
        }
      }
      cell.evaluate(n == 3 ? 6 : 2);
      std::vector<T> out;
      const auto take = [&out](const ADScalar& a) {
        if constexpr (std::is_same_v<T, double>)
          out.push_back(a.value());
        else
          out.push_back(a);
      };
      for (std::int32_t j = 0; j < n; ++j) {
        take(cell.at(cell.f.layout.DENSITY, j));
        take(cell.at(cell.f.layout.NU, j));
        take(cell.at(cell.f.layout.SAT, j));
        ADScalar mu;
        cell.model->computeViscosityAD(cell.row, j, mu);
        take(mu);
      }
      take(cell.x(1, 0));
      ADScalar mixture;
      cell.model->computeMobilitiesAndMixtureViscosity(cell.row, cell.model->phasesOf(n == 3 ? 6 : 2), mixture);
      take(mixture);
      for (std::int32_t j = 0; j < n; ++j) {
        take(cell.at(cell.f.layout.MOBILITY, j));
        take(cell.at(cell.f.layout.PC, j));
      }
      return out;
    };
    test::expectMatchesCentralDifferences(properties, {c.p, c.z0, c.z1});
  }
}

// Gas/oil fugacity-like ratios: equal for both components exactly when oil
// holds the saturated gas fraction and the gas phase is pure; derivatives of
// the live-oil ratios through p and x match central differences.
// The densities of undersaturated oil keep the viscosity of the same walk
// along the branch; the mobilities get it only at the same pressure and gas
// fraction, values and derivatives, else evaluate afresh. Compared with a
// model that never evaluated the densities, bit for bit.
TEST(BlackOilFluidModelTest, ViscosityKeptFromTheDensitiesOnlyAtTheSameInputs) {
  const auto load = [](Cell& cell) {
    cell.set(150.0, {0.05, 0.65, 0.3});
    cell.at(cell.f.layout.PRES) = ADScalar(150.0, 0);
    cell.x(1, 0) = ADScalar(saturatedX(120.0), 1);
    cell.x(1, 1) = ADScalar(1.0 - saturatedX(120.0), 2);
    cell.at(cell.f.layout.SAT, 0) = 0.0;
  };
  const struct {
    const char* name;
    void (*change)(Cell&);
  } cases[] = {
      {"same inputs", [](Cell&) {}},
      {"pressure moved", [](Cell& c) { c.at(c.f.layout.PRES).setValue(157.0); }},
      {"gas fraction moved", [](Cell& c) { c.x(1, 0).setValue(saturatedX(110.0)); }},
      {"pressure by another variable", [](Cell& c) { c.at(c.f.layout.PRES) = ADScalar(150.0, 5); }},
      {"gas fraction by another variable", [](Cell& c) { c.x(1, 0) = ADScalar(saturatedX(120.0), 6); }},
      {"free gas: saturated oil", [](Cell& c) { c.at(c.f.layout.SAT, 0) = 0.1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cell kept(1), fresh(1);
    load(kept);
    load(fresh);
    kept.model->computeDensitiesAD(kept.row, 1);
    c.change(kept);
    c.change(fresh);
    ADScalar mu, expected;
    kept.model->computeViscosityAD(kept.row, 1, mu);
    fresh.model->computeViscosityAD(fresh.row, 1, expected);
    EXPECT_GT(expected.value(), 0.5);
    EXPECT_EQ(mu.value(), expected.value());
    for (std::uint64_t v = 0; v < 8; ++v) EXPECT_EQ(mu.gradient().derivative(v), expected.gradient().derivative(v)) << v;
  }
  // The kept value is the viscosity of undersaturated oil: not the saturated
  // one at the cell pressure.
  Cell cell(1);
  load(cell);
  cell.model->computeDensitiesAD(cell.row, 1);
  ADScalar mu;
  cell.model->computeViscosityAD(cell.row, 1, mu);
  EXPECT_NEAR(mu.value(), 0.83 - 0.80 + (1.0 - 0.004 * 70.0), 1e-9);
  EXPECT_NE(mu.gradient().derivative(1), 0.0);
}

TEST(BlackOilFluidModelTest, FugacityRatiosPutOilAtSaturation) {
  Cell cell(1);
  // Between two nodes of the resampled grid: X interpolated there.
  const double p = 143.0, X = cell.model->saturatedGasFraction(p);
  ASSERT_NEAR(X, saturatedX(p), 1e-4);
  std::vector<ADScalar> gas = {1.0, 0.0, 0.0}, oil = {X, 1.0 - X, 0.0}, fg(3), fo(3), fw(3);
  const ADScalar pressure = p, T = 350.0;
  EXPECT_EQ(cell.model->computeFugacitiesAD(gas, pressure, T, 0, fg, {}), 0);
  EXPECT_EQ(cell.model->computeFugacitiesAD(oil, pressure, T, 1, fo, {}), 0);
  EXPECT_NEAR(fg[0].value(), 1.0, 1e-15);
  EXPECT_NEAR(fg[1].value(), 1.0, 1e-15);  // (0 + 1e-20) / (0 + 1e-20)
  EXPECT_NEAR(fo[0].value(), fg[0].value(), 1e-12);
  EXPECT_NEAR(fo[1].value(), fg[1].value(), 1e-12);
  // Water holds only its own component: its ratio is tiny, the others 1.
  std::vector<ADScalar> water = {0.0, 0.0, 1.0};
  cell.model->computeFugacitiesAD(water, pressure, T, 2, fw, {});
  EXPECT_NEAR(fw[2].value(), 1e-20, 1e-30);
  EXPECT_DOUBLE_EQ(fw[0].value(), 1.0);
  // Undersaturated oil (less gas) has a larger gas ratio than the gas phase.
  std::vector<ADScalar> lean = {0.5 * X, 1.0 - 0.5 * X, 0.0};
  cell.model->computeFugacitiesAD(lean, pressure, T, 1, fo, {});
  EXPECT_NEAR(fo[0].value(), 2.0, 1e-9);

  const auto ratios = [&]<class T>(const std::vector<T>& x) -> std::vector<T> {
    std::vector<ADScalar> composition = {x[1], x[2], 1.0 - x[1] - x[2]}, f(3);
    cell.model->computeFugacitiesAD(composition, ADScalar(x[0]), ADScalar(350.0), 1, f, {});
    std::vector<T> out;
    for (const ADScalar& e : f) {
      if constexpr (std::is_same_v<T, double>)
        out.push_back(e.value());
      else
        out.push_back(e);
    }
    return out;
  };
  test::expectMatchesCentralDifferences(ratios, {p, 0.08, 0.9});
}

TEST(FluidModelMobilityTest, MobilitiesViscositiesAndCapillaryPressures) {
  Cell cell(2);
  cell.set(250.0, {0.3, 0.7});
  cell.evaluate(2);
  const std::span<const std::int32_t> both = cell.model->phasesOf(2);
  cell.model->computeMobilities(cell.row, both);
  const double sw = cell.at(cell.f.layout.SAT, 0).value();
  std::vector<double> kr(2);
  cell.model->computeRelativePermeabilitiesScalar(std::vector<double>{sw, 1 - sw}, kr);
  EXPECT_NEAR(cell.at(cell.f.layout.MOBILITY, 1).value(), kr[1] / 2.15, 1e-12);
  EXPECT_NEAR(cell.at(cell.f.layout.VISCOSITY, 1).value(), 2.15, 1e-12);
  EXPECT_FALSE(cell.at(cell.f.layout.VISCOSITY, 1).isConstant() && !cell.at(cell.f.layout.PRES).isConstant());
  // Frozen viscosity: a value without derivatives.
  cell.at(cell.f.layout.PRES) = ADScalar(250.0, 0);
  cell.evaluate(2);
  cell.model->computeMobilitiesFrozenViscosity(cell.row, both);
  EXPECT_TRUE(cell.at(cell.f.layout.VISCOSITY, 1).isConstant());
  EXPECT_NEAR(cell.at(cell.f.layout.VISCOSITY, 1).value(), 2.15, 1e-12);
  cell.model->computeMobilities(cell.row, both);
  EXPECT_NEAR(cell.at(cell.f.layout.VISCOSITY, 1).derivative(0), 0.001, 1e-12);
  // One listed phase of saturation 1: the mixture viscosity is its viscosity.
  cell.at(cell.f.layout.SAT, 0) = 0.0;
  cell.at(cell.f.layout.SAT, 1) = 1.0;
  ADScalar mixture = 5.0;
  const std::int32_t oilOnly[] = {1};
  cell.model->computeMobilitiesAndMixtureViscosity(cell.row, oilOnly, mixture);
  EXPECT_NEAR(mixture.value(), 2.15, 1e-12);
}

// The value mobilities (relative permeability over the viscosity at p from
// the composition data) agree with the AD mobilities of the same cell, for
// saturated and undersaturated oil and for dead oil; phases not listed keep
// their relative permeability.
TEST(FluidModelMobilityTest, ValueMobilitiesAgreeWithTheADMobilities) {
  struct Case {
    const char* name;
    std::int32_t code;
    double p;
    std::vector<double> z;
  };
  const Case cases[] = {
      {"saturated", 1, 143.0, {0.3, 0.4, 0.3}},
      {"undersaturated", 1, 157.0, {0.05, 0.65, 0.3}},
      {"dead oil", 2, 237.0, {0.3, 0.7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell cell(c.code);
    cell.set(c.p, c.z);
    const std::int32_t status = cell.evaluate(c.code == 1 ? 6 : 2);
    const std::span<const std::int32_t> phases = cell.model->phasesOf(status);
    cell.model->computeMobilities(cell.row, phases);
    const std::int32_t n = cell.f.layout.numPhases, nc = cell.f.layout.numComponents;
    std::vector<double> s(static_cast<std::size_t>(n)), x, rho(static_cast<std::size_t>(n));
    for (std::int32_t j = 0; j < n; ++j) {
      s[static_cast<std::size_t>(j)] = cell.at(cell.f.layout.SAT, j).value();
      for (std::int32_t k = 0; k < nc; ++k) x.push_back(cell.x(j, k).value());
    }
    std::vector<double> mobility;
    cell.model->computeMobilitiesScalar(c.p, 350.0, s, x, rho, phases, mobility);
    ASSERT_EQ(mobility.size(), static_cast<std::size_t>(n));
    for (std::int32_t j = 0; j < n; ++j)
      EXPECT_NEAR(mobility[static_cast<std::size_t>(j)], cell.at(cell.f.layout.MOBILITY, j).value(), 1e-12) << j;
  }
  // Without composition data the oil is saturated at p.
  Cell cell(1);
  std::vector<double> mobility;
  const std::int32_t oilOnly[] = {1};
  cell.model->computeMobilitiesScalar(157.0, 350.0, std::vector<double>{0.0, 1.0, 0.0}, {}, {}, oilOnly, mobility);
  std::vector<double> kr(3);
  cell.model->computeRelativePermeabilitiesScalar(std::vector<double>{0.0, 1.0, 0.0}, kr);
  EXPECT_NEAR(mobility[1], kr[1] / (1.0 - 0.004 * 107), 1e-12);
}

TEST(SaturationsTest, ClosedFormsAndBadPhaseLists) {
  std::vector<double> s(3);
  const std::vector<double> nu = {0.3, 0.7, 0.0}, rho = {2.0, 10.0, 5.0};
  const std::int32_t two[] = {0, 1};
  ASSERT_TRUE(computeSaturationsScalar(nu, rho, s, two));
  EXPECT_NEAR(s[0], 3.0 / 4.4, 1e-15);  // D = 2 - 0.6 + 3 = 4.4
  EXPECT_NEAR(s[1], 1.4 / 4.4, 1e-15);
  EXPECT_EQ(s[2], 0.0);
  const std::int32_t three[] = {0, 1, 2};
  ASSERT_TRUE(computeSaturationsScalar(std::vector<double>{0.2, 0.3, 0.5}, std::vector<double>{4, 4, 4}, s, three));
  EXPECT_NEAR(s[0], 0.2, 1e-15);
  EXPECT_NEAR(s[2], 0.5, 1e-15);
  const std::int32_t one[] = {2};
  std::vector<ADScalar> nuAd = {ADScalar(0.1, 0), ADScalar(0.2, 1), ADScalar(0.7, 2)}, rhoAd = nuAd, sAd(3);
  sAd[0] = ADScalar(9.0, 3);
  ASSERT_TRUE(computeSaturations<ADScalar>(nuAd, rhoAd, sAd, one));
  EXPECT_EQ(sAd[2].value(), 1.0);
  EXPECT_TRUE(sAd[2].isConstant());
  EXPECT_TRUE(sAd[0].isConstant());  // absent phases: 0 without derivatives
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(computeSaturationsScalar(nu, rho, s, std::span<const std::int32_t>()));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("PROBLEM in saturation computation!!!"), std::string::npos);
  EXPECT_EQ(s, (std::vector<double>{0, 0, 0}));
}

// The AD form of two and three phases against the value form (values equal
// to the last bit) and central differences in every fraction and density,
// with unequal fractions (not summing to one) and densities, phases listed
// out of order.
TEST(SaturationsTest, DerivativesByFractionsAndDensities) {
  const std::vector<std::vector<std::int32_t>> lists = {{1, 2}, {2, 0}, {2, 0, 1}, {0, 1, 2}};
  for (const std::vector<std::int32_t>& phases : lists) {
    SCOPED_TRACE(testing::Message() << phases.size() << " phases, first " << phases[0]);
    const auto saturations = [&phases]<class T>(const std::vector<T>& x) {
      const std::vector<T> nu(x.begin(), x.begin() + 3), rho(x.begin() + 3, x.end());
      std::vector<T> s(3);
      EXPECT_TRUE(computeSaturations<T>(nu, rho, s, phases));
      return s;
    };
    test::ADCheckOptions options;
    options.valueTolerance = 0.0;
    test::expectMatchesCentralDifferences(saturations, {0.23, 0.31, 0.52, 41.0, 7.5, 18.0}, options);
    // The absent phase has no derivatives.
    if (phases.size() == 2) {
      std::vector<ADScalar> x;
      for (std::uint64_t v = 0; v < 6; ++v) x.emplace_back(0.3 + 0.1 * static_cast<double>(v), v);
      const std::vector<ADScalar> s = saturations(x);
      const std::int32_t absent = 3 - phases[0] - phases[1];
      EXPECT_TRUE(s[static_cast<std::size_t>(absent)].isConstant());
      EXPECT_EQ(s[static_cast<std::size_t>(absent)].value(), 0.0);
    }
  }
}

// BLACKOIL has no oil in its gas phase: a wet-gas table with vaporized oil
// is used with Rv = 0, and the set-up says so in the log; one without
// vaporized oil, or a dry-gas table, gives no warning.
TEST(BlackOilFluidModelTest, WetGasWithVaporizedOilIsReportedAtSetUp) {
  const struct {
    const char* name;
    std::vector<double> rows;
    const char* keyword;
    bool warned;
  } cases[] = {
      {"PVTG with Rv", {50, 2e-5, 0.020, 0.012, 100, 6e-5, 0.010, 0.014, 200, 1.5e-4, 0.005, 0.018}, "PVTG", true},
      {"PVTG without Rv", {50, 0.0, 0.020, 0.012, 100, 0.0, 0.010, 0.014, 200, 0.0, 0.005, 0.018}, "PVTG", false},
      {"PVDG", test::kDryGas, "PVDG", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneCellFluid f(1);
    f.fluid.gasTable.setTable(c.rows, c.keyword);
    f.fluid.gasTable.setProperty("SurfaceDensity", 1.0);
    ::testing::internal::CaptureStdout();
    const auto model = f.model();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Warning: the wet-gas table PVTG gives vaporized oil (Rv up to 0.00015), which BLACKOIL "
                       "ignores") != std::string::npos,
              c.warned)
        << out;
  }
}

TEST(BlackOilFluidModelDeathTest, TablesThatDoNotFitTheFluidAreRefused) {
  {
    OneCellFluid f(2);
    f.fluid.oilTable.setTable(test::kLiveOil, "PVTO");
    KOVA_EXPECT_EXIT(f.model(), 1, "DEADOIL needs a dead-oil table PVDO.*PVTO describes live oil");
  }
  {
    OneCellFluid f(1);
    f.fluid.oilTable.setTable(test::kDeadOil, "PVDO");
    KOVA_EXPECT_EXIT(f.model(), 1, "BLACKOIL needs a live-oil table PVTO.*PVDO describes dead oil");
  }
  {
    OneCellFluid f(1);
    f.fluid.oilTable = PVTPhase(0);
    KOVA_EXPECT_EXIT(f.model(), 1, "BLACKOIL needs a live-oil table PVTO.*no oil table");
  }
  {
    OneCellFluid f(1);
    f.fluid.gasTable.setTable({50, 0.02, 0.012}, "PVDG");
    KOVA_EXPECT_EXIT(f.model(), 1, "PVDG/PVTG needs at least 2 rows");
  }
  {
    OneCellFluid f(2);
    f.fluid.oilTable.setTable({100, 1.05, 2.0, 100, 1.04, 2.1}, "PVDO");
    KOVA_EXPECT_EXIT(f.model(), 1, "PVDO pressures must increase");
  }
}

}  // namespace
}  // namespace kova
