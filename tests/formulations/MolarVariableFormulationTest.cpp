#include "formulations/MolarVariableFormulation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "formulations/ConnectionSamples.hpp"
#include "formulations/FluxTestModel.hpp"
#include "formulations/FormulationTestSupport.hpp"
#include "formulations/OneCellFormulation.hpp"
#include "formulations/NaturalVariableFormulation.hpp"
#include "input/SimulationData.hpp"
#include "support/FDJacobianCheck.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// One cell of a black-oil (gas 0, oil 1, water 2; components likewise) or
// dead-oil (water 0, oil 1) fluid under the molar formulation; the
// formulation and the fluid model share the fixture's layout and phase
// status table.
struct MolarCell {
  test::OneCellFluid f;
  test::OneCellRun run;
  std::unique_ptr<MolarVariableFormulation> form;
  std::unique_ptr<BlackOilFluidModel> model;
  std::vector<ADScalar> row;

  // Thermal: temperature as an unknown, phase enthalpies linear in the
  // temperature and a rock that stores heat.
  explicit MolarCell(std::int32_t code, bool thermal = false) : f(code), run(f) {
    if (thermal) {
      SimulationData::instance().solverControl.model.thermal = true;
      SimulationData::instance().grid.rock.setParameters(100.0, 4e-5, 290.0, 2.3, 1.0);
      const struct {
        PVTPhase* table;
        double heat;
      } phases[] = {{&f.fluid.waterTable, 4.2}, {&f.fluid.oilTable, 2.1}, {&f.fluid.gasTable, 1.1}};
      for (const auto& p : phases) {
        p.table->setProperty("HeatConstant", p.heat);
        p.table->setProperty("TemperatureReference", 280.0 + 5.0 * p.heat);
      }
    }
    form = std::make_unique<MolarVariableFormulation>(
        FormulationInputs{SimulationData::instance(), f.layout, f.phaseStatus});
    model = f.model();
    row = f.row();
  }

  const CellPropertyLayout& L() const { return f.layout; }
  ADScalar& at(std::int32_t block, std::int32_t i = 0) { return row[static_cast<std::size_t>(block + i)]; }
  ADScalar& x(std::int32_t p, std::int32_t c) { return at(L().XCP, p * L().numComponents + c); }
  // Pressure and overall composition (the last fraction by the closure).
  void setState(double p, const std::vector<double>& z) {
    at(L().PRES) = p;
    at(L().TEMP) = 350.0;
    for (std::size_t c = 0; c < z.size(); ++c) at(L().ZC, static_cast<std::int32_t>(c)) = z[c];
  }
  double update(std::int32_t& status) {
    return form->updatePhaseStatus(row, test::unusedFlashState(), 0, status, *model, false);
  }
  // Properties of the cell at the state of its row, with the pore volume of
  // a slightly compressible rock.
  void properties(std::int32_t status) {
    at(L().PV) = 0.3 * (1.0 + 4e-5 * (at(L().PRES) - 100.0));
    form->computeProperties(row, 0, ADScalar(1.2), status, *model);
  }
};

std::vector<std::int32_t> indicatorOf(NonlinearFormulation& form, const CellPropertyLayout& l) {
  std::vector<std::int32_t> table(static_cast<std::size_t>(l.statusCount * l.propertyCount), -1);
  form.fillIndicatorTable(table);
  return table;
}

TEST(MolarVariableFormulationTest, UnknownsArePressureTemperatureAndLeadingMoleFractionsInEveryStatus) {
  const struct {
    const char* name;
    int nc, np;
    bool thermal;
    FluidType fluid;
    std::int32_t statusCount;
  } cases[] = {
      {"black oil", 3, 3, false, FluidType::BlackOil, 8},
      {"black oil, thermal", 3, 3, true, FluidType::BlackOil, 10},
      {"dead oil", 2, 2, false, FluidType::DeadOil, 4},
      {"four components, two phases, thermal", 4, 2, true, FluidType::Compositional, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunSettings run(c.nc, c.np, c.thermal, c.fluid);
    MolarVariableFormulation form(run.inputs());
    const CellPropertyLayout& l = CellPropertyLayout::instance();
    EXPECT_EQ(form.name, "MolarVariableFormulation");
    EXPECT_EQ(l.statusCount, c.statusCount);
    EXPECT_EQ(l.unknownsPerCell, c.nc + (c.thermal ? 1 : 0));
    EXPECT_EQ(l.updateStride, l.unknownsPerCell);
    const std::vector<std::int32_t> table = indicatorOf(form, l);
    for (std::int32_t s = 0; s < l.statusCount; ++s) {
      std::vector<std::int32_t> expected(static_cast<std::size_t>(l.propertyCount), -1);
      if (s + 1 < l.statusCount) {
        const std::int32_t first = c.thermal ? 2 : 1;
        expected[static_cast<std::size_t>(l.PRES)] = 0;
        if (c.thermal) expected[static_cast<std::size_t>(l.TEMP)] = 1;
        for (std::int32_t k = 0; k + 1 < c.nc; ++k) expected[static_cast<std::size_t>(l.ZC + k)] = first + k;
      }
      const std::vector<std::int32_t> rowOf(table.begin() + s * l.propertyCount,
                                            table.begin() + (s + 1) * l.propertyCount);
      EXPECT_EQ(rowOf, expected) << "status " << s;
    }
  }
}

TEST(MolarVariableFormulationTest, ClosureGivesTheLastFractionWithTheNegatedSumOfDerivatives) {
  MolarCell cell(1);
  const CellPropertyLayout& l = cell.L();
  cell.at(l.ZC, 0) = ADScalar(0.21, 1);
  cell.at(l.ZC, 1) = ADScalar(0.46, 2);
  cell.at(l.ZC, 2) = 0.9;  // overwritten
  cell.form->computeClosure(cell.row, 4);
  EXPECT_NEAR(cell.at(l.ZC, 2).value(), 0.33, 1e-15);
  EXPECT_EQ(cell.at(l.ZC, 2).derivative(1), -1.0);
  EXPECT_EQ(cell.at(l.ZC, 2).derivative(2), -1.0);
}

TEST(MolarVariableFormulationTest, AppleyardChopScalesTheWholeCompositionStep) {
  const struct {
    const char* name;
    double damping;
    std::vector<double> old, next, expected;
  } cases[] = {
      {"changes of at most 1e-4 pass", 1.0, {0.2, 0.5, 0.3}, {0.2001, 0.4999, 0.3}, {0.2001, 0.4999, 0.3}},
      {"a change of 0.4 scales every change by 0.25", 1.0, {0.1, 0.6, 0.3}, {0.5, 0.25, 0.25}, {0.2, 0.5125, 0.2875}},
      {"damping 0.9 scales even small changes", 0.9, {0.2, 0.5, 0.3}, {0.2001, 0.4999, 0.3}, {0.20009, 0.49991, 0.3}},
      {"damping and a large change: the smaller factor", 0.9, {0.1, 0.6, 0.3}, {0.5, 0.25, 0.25},
       {0.2, 0.5125, 0.2875}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MolarCell cell(1);
    const CellPropertyLayout& l = cell.L();
    cell.setState(150.0, c.next);
    std::vector<double> old(cell.row.size(), 0.0);
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = cell.row[i].value();
    for (std::size_t k = 0; k < 3; ++k) old[static_cast<std::size_t>(l.ZC) + k] = c.old[k];
    old[static_cast<std::size_t>(l.PRES)] = 120.0;  // pressure is not chopped
    cell.form->dampingFactor = c.damping;
    cell.form->chopAppleyard(cell.row, old, 6);
    for (std::int32_t k = 0; k < 3; ++k)
      EXPECT_NEAR(cell.at(l.ZC, k).value(), c.expected[static_cast<std::size_t>(k)], 1e-15) << "component " << k;
    EXPECT_EQ(cell.at(l.PRES).value(), 150.0);
  }
}

TEST(MolarVariableFormulationTest, CheckVariablesRefusesBadPressureAndTemperatureAndClampsFractions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  MolarCell cell(1);
  const CellPropertyLayout& l = cell.L();
  const struct {
    const char* name;
    std::int32_t position;
    double value;
  } refused[] = {
      {"negative pressure", l.PRES, -1.0},
      {"pressure not a number", l.PRES, nan},
      {"infinite pressure", l.PRES, inf},
      {"negative temperature", l.TEMP, -1.0},
      {"temperature not a number", l.TEMP, nan},
      {"infinite temperature", l.TEMP, inf},
      {"mole fraction not a number", l.ZC + 1, nan},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    cell.setState(150.0, {0.2, 0.5, 0.3});
    cell.at(c.position) = c.value;
    EXPECT_EQ(cell.form->checkVariables(cell.row), -1);
  }
  // -0.01 becomes 1e-12, then all are rescaled to the sum before the clamp;
  // other entries (a NaN saturation) are not looked at.
  cell.setState(150.0, {-0.01, 0.52, 0.49});
  cell.at(l.SAT, 0) = nan;
  EXPECT_EQ(cell.form->checkVariables(cell.row), 0);
  const double scale = 1.0 / (1e-12 + 0.52 + 0.49);
  EXPECT_NEAR(cell.at(l.ZC, 0).value(), 1e-12 * scale, 1e-26);
  EXPECT_NEAR(cell.at(l.ZC, 1).value(), 0.52 * scale, 1e-15);
  EXPECT_NEAR(cell.at(l.ZC, 2).value(), 0.49 * scale, 1e-15);
}

// A fluid whose stability test cannot define a status.
class UndecidedFluid : public BlackOilFluidModel {
 public:
  using BlackOilFluidModel::BlackOilFluidModel;
  std::int32_t computePhaseState(CellRow, CellFlashState&, std::int32_t, std::int32_t& status, double&) override {
    ++tests;
    status = -1;
    return 0;
  }
  int tests = 0;
};

// Status updates of black-oil cells: gas appears in oil that holds more than
// it can dissolve and leaves oil that can dissolve it all; the split then
// reproduces the overall composition. Oil and water stay present.
TEST(MolarVariableFormulationTest, PhaseStatusFollowsTheFlashAndTheSplitReproducesTheComposition) {
  const struct {
    const char* name;
    std::int32_t code;
    std::int32_t before;
    double p;
    std::vector<double> z;
    std::int32_t after;
  } cases[] = {
      {"gas appears in supersaturated oil", 1, 5, 143.0, {0.2, 0.5, 0.3}, 6},
      {"gas leaves undersaturated oil", 1, 6, 157.0, {0.03, 0.6, 0.37}, 5},
      // The bubble point lies beyond the tables: the flash gives the oil's
      // composition only, the fractions come from the phase-state decision.
      {"three phases stay, bubble point off the tables", 1, 6, 143.0, {0.2, 0.5, 0.3}, 6},
      {"oil and water stay", 1, 5, 149.0, {0.04, 0.55, 0.41}, 5},
      {"water alone keeps oil present", 1, 3, 149.0, {1e-12, 1e-12, 1.0 - 2e-12}, 5},
      {"dead oil", 2, 2, 237.0, {0.35, 0.65}, 2},
      {"dead oil without oil keeps oil present", 2, 0, 237.0, {1.0 - 1e-12, 1e-12}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MolarCell cell(c.code);
    const CellPropertyLayout& l = cell.L();
    cell.setState(c.p, c.z);
    std::int32_t status = c.before;
    EXPECT_GE(cell.update(status), 0.0);
    ASSERT_EQ(status, c.after);
    cell.properties(status);
    const std::int32_t np = l.numPhases, nc = l.numComponents;
    double saturation = 0.0;
    for (std::int32_t p = 0; p < np; ++p) saturation += cell.at(l.SAT, p).value();
    EXPECT_NEAR(saturation, 1.0, 1e-14);
    // The amounts in place are the phases' amounts: the split is consistent.
    for (std::int32_t k = 0; k < nc; ++k) {
      double phaseSum = 0.0;
      for (const std::int32_t p : cell.form->statusPhases(status))
        phaseSum += cell.at(l.PV).value() * cell.at(l.DENSITY, p).value() * cell.at(l.SAT, p).value() *
                    cell.x(p, k).value();
      EXPECT_NEAR(cell.at(l.COMP_MOLES, k).value(), phaseSum, 1e-12 * (1.0 + phaseSum)) << "component " << k;
      EXPECT_NEAR(cell.at(l.COMP_MOLES, k).value(),
                  cell.at(l.PV).value() * cell.at(l.DENSITY_TOT).value() * cell.at(l.ZC, k).value(), 1e-12);
    }
    if (c.after == 6) {
      // Saturated oil holds the tabulated gas fraction at the cell pressure.
      EXPECT_NEAR(cell.x(1, 0).value(), cell.model->saturatedGasFraction(c.p), 1e-14);
      EXPECT_GT(cell.at(l.SAT, 0).value(), 0.0);
    }
  }
}

// A fluid whose flash fails after writing nothing.
class FailingFlashFluid : public BlackOilFluidModel {
 public:
  using BlackOilFluidModel::BlackOilFluidModel;
  bool splitPhases(CellRow, CellFlashState&, std::int32_t, double&) override { return false; }
};

TEST(MolarVariableFormulationTest, FailedFlashKeepsTheStabilityTestsStatusAndFractions) {
  MolarCell cell(1);
  const CellPropertyLayout& l = cell.L();
  FailingFlashFluid fluid(cell.f.inputs());
  // Gas appears in supersaturated oil; the fractions are the stability test's.
  cell.setState(143.0, {0.2, 0.5, 0.3});
  std::int32_t status = 5;
  EXPECT_EQ(cell.form->updatePhaseStatus(cell.row, test::unusedFlashState(), 0, status, fluid, false), 0.0);
  EXPECT_EQ(status, 6);
  const double x = cell.model->saturatedGasFraction(143.0);
  EXPECT_NEAR(cell.at(l.NU, 1).value(), 0.5 / (1.0 - x), 1e-14);
  EXPECT_NEAR(cell.at(l.NU, 2).value(), 0.3, 1e-15);
  // All phases present: no stability test, and the row keeps its fractions.
  for (std::int32_t p = 0; p < 3; ++p) cell.at(l.NU, p) = 0.1 * (p + 2);
  EXPECT_EQ(cell.form->updatePhaseStatus(cell.row, test::unusedFlashState(), 0, status, fluid, false), 0.0);
  EXPECT_EQ(status, 6);
  for (std::int32_t p = 0; p < 3; ++p) EXPECT_EQ(cell.at(l.NU, p).value(), 0.1 * (p + 2)) << "phase " << p;
}

TEST(MolarVariableFormulationTest, StabilityTestOnlyWhenAPhaseIsMissing) {
  MolarCell cell(1);
  UndecidedFluid fluid(cell.f.inputs());
  // All three phases: straight to the flash, which keeps them (bubble point
  // near 85 bar, on the tables' pressure range).
  cell.setState(60.0, {0.04, 0.66, 0.3});
  std::int32_t status = 6;
  EXPECT_EQ(cell.form->updatePhaseStatus(cell.row, test::unusedFlashState(), 0, status, fluid, false), 0.0);
  EXPECT_EQ(status, 6);
  EXPECT_EQ(fluid.tests, 0);
  // A missing phase: the failed stability test fails the cell.
  status = 5;
  EXPECT_EQ(cell.form->updatePhaseStatus(cell.row, test::unusedFlashState(), 0, status, fluid, false), -1.0);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(fluid.tests, 1);
}

// The rows of a cell at a status: accumulation (old amounts minus new) and
// the properties the fluxes read of every present phase.
std::vector<ADScalar> cellTerms(MolarCell& cell, std::int32_t status, const std::vector<double>& base,
                                const std::vector<ADScalar>& x) {
  const CellPropertyLayout& l = cell.L();
  for (std::size_t i = 0; i < base.size(); ++i) cell.row[i] = base[i];
  // Unknowns: pressure, (temperature,) the leading mole fractions.
  std::size_t k = 0;
  cell.at(l.PRES) = x[k++];
  if (cell.form->thermal) cell.at(l.TEMP) = x[k++];
  for (std::int32_t c = 0; k < x.size(); ++k, ++c) cell.at(l.ZC, c) = x[k];
  cell.properties(status);
  const std::span<const std::int32_t> phases = cell.form->statusPhases(status);
  cell.model->computeMobilities(cell.row, phases);
  std::vector<ADScalar> rows(static_cast<std::size_t>(l.updateStride));
  std::vector<double> values(rows.size(), 0.0), old(base.size(), 0.0);
  for (std::int32_t c = 0; c < l.numComponents; ++c) old[static_cast<std::size_t>(l.COMP_MOLES + c)] = 0.1 * (c + 1);
  cell.form->computeAccumulation(rows, values, cell.row, old);
  cell.form->assembleLocalEquations(rows, cell.row, status, values, 0, old);
  for (const std::int32_t j : phases) {
    for (const std::int32_t block : {l.MOBILITY, l.PC, l.SAT, l.DENSITY, l.NU, l.ENTHALPY})
      rows.push_back(cell.at(block, j));
    for (std::int32_t c = 0; c < l.numComponents; ++c) rows.push_back(cell.x(j, c));
  }
  return rows;
}

// Flash state of a cell at p and z: its status and the row the properties
// start from.
std::vector<double> flashedBase(MolarCell& cell, double p, const std::vector<double>& z, std::int32_t& status) {
  cell.setState(p, z);
  cell.form->updatePhaseStatus(cell.row, test::unusedFlashState(), 0, status, *cell.model, false);
  std::vector<double> base(cell.row.size());
  for (std::size_t i = 0; i < base.size(); ++i) base[i] = cell.row[i].value();
  return base;
}

TEST(MolarVariableFormulationTest, CellTermsMatchFiniteDifferencesInEveryStatusOfTheSplit) {
  const struct {
    const char* name;
    std::int32_t code;
    bool thermal;
    double p;
    std::vector<double> z;
    std::int32_t status;
  } cases[] = {
      {"black oil, gas, oil and water", 1, false, 143.0, {0.2, 0.5, 0.3}, 6},
      {"black oil, undersaturated oil and water", 1, false, 157.0, {0.03, 0.6, 0.37}, 5},
      {"dead oil, water and oil", 2, false, 237.0, {0.35, 0.65}, 2},
      {"thermal black oil, gas, oil and water", 1, true, 143.0, {0.2, 0.5, 0.3}, 6},
      {"thermal black oil, undersaturated oil and water", 1, true, 157.0, {0.03, 0.6, 0.37}, 5},
      {"thermal dead oil", 2, true, 237.0, {0.35, 0.65}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MolarCell cell(c.code, c.thermal);
    ASSERT_EQ(cell.L().updateStride, cell.L().numComponents + (c.thermal ? 1 : 0));
    std::int32_t status = 0;
    const std::vector<double> base = flashedBase(cell, c.p, c.z, status);
    ASSERT_EQ(status, c.status);
    std::vector<double> x0 = {c.p};
    if (c.thermal) x0.push_back(cell.at(cell.L().TEMP).value());
    x0.insert(x0.end(), c.z.begin(), c.z.end() - 1);
    const auto terms = [&](const std::vector<ADScalar>& x) { return cellTerms(cell, status, base, x); };
    test::FDJacobianOptions options;
    options.stepFloor = 1e-2;
    options.absoluteTolerance = 1e-5;
    test::expectJacobianMatches(terms, x0, options);
    // Every balance row depends on the unknowns.
    std::vector<ADScalar> seeded;
    for (std::size_t i = 0; i < x0.size(); ++i) seeded.emplace_back(x0[i], i);
    const std::vector<ADScalar> r = terms(seeded);
    for (std::size_t j = 0; j < static_cast<std::size_t>(cell.L().updateStride); ++j)
      EXPECT_FALSE(r[j].isConstant()) << "row " << j;
    if (c.thermal) {
      // The energy in place: rock heat of the rock volume plus each phase's
      // internal energy (enthalpy minus p / density), enthalpies from the
      // phases' heat constants.
      const CellPropertyLayout& l = cell.L();
      const double T = cell.at(l.TEMP).value(), pv = cell.at(l.PV).value();
      EXPECT_NEAR(cell.at(l.ENTHALPY, cell.f.water).value(), 4.2 * (T - 301.0), 1e-12);
      EXPECT_NEAR(cell.at(l.ENTHALPY, cell.f.oil).value(), 2.1 * (T - 290.5), 1e-12);
      double energy = (1.2 - pv) * 2.3 * (T - 290.0);
      for (const std::int32_t j : cell.form->statusPhases(status)) {
        const double rho = cell.at(l.DENSITY, j).value();
        energy += pv * rho * cell.at(l.SAT, j).value() * (cell.at(l.ENTHALPY, j).value() - c.p / rho);
      }
      EXPECT_NEAR(cell.at(l.ENERGY_TOT).value(), energy, 1e-10 * std::abs(energy));
    }
  }
}

// At the bubble point both statuses describe the same cell: the split with
// free gas (of zero amount) and the one without give the same properties,
// so a status change moves no mass and jumps no saturation. Below it the
// undersaturated oil's properties follow the unknowns and the status alone,
// not the saturations the row held from an earlier state with free gas.
TEST(MolarVariableFormulationTest, PropertiesFollowTheUnknownsAndTheStatusOnBothSidesOfTheBubblePoint) {
  MolarCell cell(1);
  const CellPropertyLayout& l = cell.L();
  const double p = 80.0, zw = 0.3;
  const double zb = (1.0 - zw) * cell.model->saturatedGasFraction(p);  // gas at the bubble point
  std::int32_t status = 5;
  const std::vector<double> base = flashedBase(cell, p, {0.5 * zb, 1.0 - zw - 0.5 * zb, zw}, status);
  ASSERT_EQ(status, 5);
  // Saturations, amounts, oil and water mobilities and densities, the oil's
  // gas fraction and the total density of the cell at (p, z) and status.
  const auto cellAt = [&](double zg, std::int32_t side, double staleGasSaturation) {
    for (std::size_t i = 0; i < base.size(); ++i) cell.row[i] = base[i];
    cell.at(l.SAT, 0) = staleGasSaturation;
    cell.setState(p, {zg, 1.0 - zw - zg, zw});
    cell.properties(side);
    cell.model->computeMobilities(cell.row, cell.form->statusPhases(side));
    std::vector<double> v;
    for (std::int32_t k = 0; k < 3; ++k) {
      v.push_back(cell.at(l.SAT, k).value());
      v.push_back(cell.at(l.COMP_MOLES, k).value());
    }
    for (std::int32_t k = 1; k < 3; ++k) {
      v.push_back(cell.at(l.MOBILITY, k).value());
      v.push_back(cell.at(l.MASS_DENSITY, k).value());
    }
    v.push_back(cell.x(1, 0).value());
    v.push_back(cell.at(l.DENSITY_TOT).value());
    return v;
  };
  const auto expectSame = [](const std::vector<double>& a, const std::vector<double>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-9 * (1.0 + std::abs(a[i]))) << "entry " << i;
  };
  {
    SCOPED_TRACE("at the bubble point");
    expectSame(cellAt(zb, 5, 0.0), cellAt(zb, 6, 0.0));
  }
  {
    SCOPED_TRACE("undersaturated, after free gas");
    const std::vector<double> fresh = cellAt(0.5 * zb, 5, 0.0);
    expectSame(fresh, cellAt(0.5 * zb, 5, 0.3));
    // The oil holds all the gas, less than it could dissolve.
    EXPECT_NEAR(fresh[fresh.size() - 2], 0.5 * zb / (1.0 - zw), 1e-15);
  }
}

// Connection flux between two cells at different depths (two-point
// connection with gravity, transmissibility multiplier 0.85) through the
// molar properties, against finite differences by both cells' unknowns.
TEST(MolarVariableFormulationTest, ConnectionFluxMatchesFiniteDifferencesWithGravity) {
  const struct {
    const char* name;
    std::int32_t code;
    double p[2];
    std::vector<double> z[2];
    std::int32_t status[2];
  } cases[] = {
      {"black oil: three-phase cell above an oil-water cell", 1, {143.0, 157.0},
       {{0.2, 0.5, 0.3}, {0.03, 0.6, 0.37}}, {6, 5}},
      // The gas's upstream cell holds no gas: only the oil carries gas.
      {"black oil: gas-free upstream cell", 1, {171.0, 143.0}, {{0.03, 0.6, 0.37}, {0.2, 0.5, 0.3}}, {5, 6}},
      {"dead oil", 2, {237.0, 229.0}, {{0.35, 0.65}, {0.55, 0.45}}, {2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MolarCell cell(c.code);
    const CellPropertyLayout& l = cell.L();
    const double depths[2] = {2003.0, 2011.5};
    std::vector<double> bases[2];
    std::vector<double> x0;
    std::vector<std::int32_t> status(2);
    for (int k = 0; k < 2; ++k) {
      bases[k] = flashedBase(cell, c.p[k], c.z[k], status[static_cast<std::size_t>(k)]);
      ASSERT_EQ(status[static_cast<std::size_t>(k)], c.status[k]);
      x0.push_back(c.p[k]);
      x0.insert(x0.end(), c.z[k].begin(), c.z[k].end() - 1);
    }
    const std::size_t perCell = static_cast<std::size_t>(l.numComponents);
    std::vector<InputConnection> connection = {test::makeConnection(TwoPointConnection, {0, 1}, {}, {-3.5, 3.5})};
    connection[0].multiplier = 0.85;
    ADScalar gravity;
    computeFlux(connection[0], gravity, -test::kGravity, [&](std::int32_t k) { return depths[k]; });
    const std::vector<ADScalar> gravities = {gravity};
    std::vector<ADScalar> store(2 * static_cast<std::size_t>(l.propertyCount));
    const auto flux = [&](const std::vector<ADScalar>& x) {
      for (std::size_t k = 0; k < 2; ++k) {
        const std::vector<ADScalar> slice(x.begin() + static_cast<std::ptrdiff_t>(k * perCell),
                                          x.begin() + static_cast<std::ptrdiff_t>((k + 1) * perCell));
        cellTerms(cell, status[k], bases[k], slice);
        std::copy(cell.row.begin(), cell.row.end(), store.begin() + static_cast<std::ptrdiff_t>(k) * l.propertyCount);
      }
      return test::twoCellFlux(*cell.form, cell.f.phaseStatus, store, status, connection, gravities, 0.5);
    };
    std::vector<ADScalar> seeded;
    for (std::size_t i = 0; i < x0.size(); ++i) seeded.emplace_back(x0[i], i);
    const std::vector<ADScalar> rows = flux(seeded);
    for (const ADScalar& r : rows) {
      EXPECT_TRUE(std::isfinite(r.value()));
      EXPECT_NE(r.value(), 0.0);
      for (std::size_t i = 0; i < x0.size(); ++i) EXPECT_TRUE(std::isfinite(r.derivative(i)));
    }
    {
      // The dense two-cell form the reservoir block takes for such a
      // connection: each cell's properties differentiate by its own
      // unknowns only, and the form gives the AD flux.
      SCOPED_TRACE("dense two-cell form");
      const test::CellPairView pair(l, cell.f.phaseStatus, store, status, connection, gravities);
      const auto width = static_cast<std::int32_t>(perCell);
      const std::size_t entries = static_cast<std::size_t>(cell.form->localCellEntryCount());
      ASSERT_GT(entries, 0u);
      std::vector<double> gathered[2];
      for (std::int32_t k = 0; k < 2; ++k) {
        gathered[k].resize(entries * (perCell + 1));
        ASSERT_TRUE(cell.form->gatherLocalCellValues(pair.view.cell(k), static_cast<std::uint64_t>(k) * perCell,
                                                     perCell, width, gathered[k]));
      }
      TwoPointStencil stencil;
      ASSERT_TRUE(TwoPointStencil::of(connection[0], stencil));
      std::vector<NarrowLocalFlux> dense(rows.size());
      ASSERT_TRUE(cell.form->computeLocalConnectionFlux<6>(pair.view, std::span<NarrowLocalFlux>(dense), stencil,
                                                          gravity.value(), 0.5, gathered[0], gathered[1], width));
      for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(dense[r].value(), rows[r].value()) << "row " << r;
        for (std::size_t i = 0; i < x0.size(); ++i) {
          const double got = dense[r].d[i < perCell ? i : 3 + i - perCell];
          EXPECT_NEAR(got, rows[r].derivative(i), 1e-12 * (1.0 + std::abs(rows[r].derivative(i))))
              << "row " << r << ", unknown " << i;
        }
      }
    }
    if (c.status[0] == 5) {
      // Oil leaves the gas-free first cell; the gas goes with it in the
      // first cell's oil composition, the free gas of the second stays.
      ASSERT_LT(rows[1].value(), 0.0);
      const double xg = bases[0][static_cast<std::size_t>(l.XCP + 1 * 3 + 0)];
      const double xo = bases[0][static_cast<std::size_t>(l.XCP + 1 * 3 + 1)];
      EXPECT_NEAR(rows[0].value(), rows[1].value() * xg / xo, 1e-12 * std::abs(rows[1].value()));
    }
    test::FDJacobianOptions options;
    options.stepFloor = 1e-2;
    options.relativeTolerance = 1e-5;
    test::expectJacobianMatches(flux, x0, options);
  }
}

}  // namespace
}  // namespace kova
