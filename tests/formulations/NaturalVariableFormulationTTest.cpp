#include "formulations/NaturalVariableFormulationT.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fluids/BlackOilFixture.hpp"
#include "formulations/ConnectionSamples.hpp"
#include "formulations/FluxTestModel.hpp"
#include "formulations/NonlinearFormulationFactory.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "formulations/FormulationTestSupport.hpp"
#include "support/FDJacobianCheck.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// Rock and fluid heat of the fixtures: rock heat per m3 and K, reference
// temperature, heat capacities per mass unit and K of the phase tables.
constexpr double kRockHeat = 24.0, kReferenceTemperature = 300.0;
constexpr double kOilHeat = 0.021, kWaterHeat = 0.0418, kGasHeat = 0.013;

// One cell of a black-oil (gas 0, oil 1, water 2), dead-oil (water 0, oil 1)
// or reordered three-phase fluid under the thermal natural formulation. The
// reordered fluid (gas 0, water 1, oil 2; every component in every phase)
// has the water phase among the members {0, 1} of the first extra status.
struct ThermalCell {
  test::OneCellFluid f;
  std::unique_ptr<NaturalVariableFormulationT> form;
  std::unique_ptr<BlackOilFluidModel> model;
  std::vector<ADScalar> row;

  ThermalCell(std::int32_t code, bool reordered = false, bool thermal = true) : f(code) {
    SimulationData::resetForTests();
    SimulationData& d = SimulationData::instance();
    d.solverControl.model.thermal = thermal;
    d.solverControl.model.fluidType =
        reordered ? FluidType::KValue : (code == 1 ? FluidType::BlackOil : FluidType::DeadOil);
    d.grid.rock.setParameters(200.0, 3e-5, kReferenceTemperature, kRockHeat, 1.0);
    if (reordered) {
      f.water = 1;
      f.oil = 2;
    }
    gasPhaseIndex = f.gas;
    oilPhaseIndex = f.oil;
    waterPhaseIndex = f.water;
    d.phases = currentPhaseIndices();
    for (PVTPhase* table : {&f.fluid.oilTable, &f.fluid.waterTable, &f.fluid.gasTable})
      table->setProperty("TemperatureReference", kReferenceTemperature);
    f.fluid.oilTable.setProperty("HeatConstant", kOilHeat);
    f.fluid.waterTable.setProperty("HeatConstant", kWaterHeat);
    f.fluid.gasTable.setProperty("HeatConstant", kGasHeat);
    form = std::make_unique<NaturalVariableFormulationT>(FormulationInputs{d, f.layout, f.phaseStatus});
    model = f.model();
    row = f.row();
  }
  ~ThermalCell() {
    SimulationData::resetForTests();
    resetPhaseIndices();
  }
  ThermalCell(const ThermalCell&) = delete;
  ThermalCell& operator=(const ThermalCell&) = delete;

  const CellPropertyLayout& L() const { return f.layout; }
  ADScalar& at(std::int32_t block, std::int32_t i = 0) { return row[static_cast<std::size_t>(block + i)]; }
  ADScalar& x(std::int32_t p, std::int32_t c) { return at(L().XCP, p * L().numComponents + c); }
  // Pressure, temperature, saturations and per phase its mole fractions.
  void setState(double p, double T, const std::vector<double>& s, const std::vector<std::vector<double>>& x0) {
    at(L().PRES) = p;
    at(L().TEMP) = T;
    for (std::int32_t j = 0; j < L().numPhases; ++j) {
      at(L().SAT, j) = s[static_cast<std::size_t>(j)];
      for (std::int32_t c = 0; c < L().numComponents; ++c)
        x(j, c) = x0[static_cast<std::size_t>(j)][static_cast<std::size_t>(c)];
    }
  }
  // Properties that are unknowns of the status, in unknown order.
  std::vector<std::int32_t> unknownsOf(std::int32_t status) { return test::statusUnknowns(*form, status); }
  // Cell terms at the status as a function of its unknowns x: pore volume
  // (compressible rock), properties, mobilities, accumulation rows (old
  // minus new amounts and energy) and local rows, then the energy in place
  // and per present phase the enthalpy, density and saturation.
  std::vector<ADScalar> terms(std::int32_t status, const std::vector<std::int32_t>& unknowns,
                              const std::vector<double>& base, const std::vector<ADScalar>& x) {
    const CellPropertyLayout& l = L();
    for (std::size_t i = 0; i < base.size(); ++i) row[i] = base[i];
    for (std::size_t k = 0; k < unknowns.size(); ++k) row[static_cast<std::size_t>(unknowns[k])] = x[k];
    at(l.PV) = 0.3 * (1.0 + 4e-5 * (at(l.PRES) - 100.0));
    form->computeProperties(row, 0, ADScalar(1.2), status, *model);
    const std::span<const std::int32_t> phases = form->statusPhases(status);
    model->computeMobilities(row, phases);
    std::vector<ADScalar> rows(static_cast<std::size_t>(l.updateStride));
    std::vector<double> values(rows.size(), 0.0), old(base.size(), 0.0);
    for (std::int32_t c = 0; c < l.numComponents; ++c) old[static_cast<std::size_t>(l.COMP_MOLES + c)] = 0.1 * (c + 1);
    old[static_cast<std::size_t>(l.ENERGY_TOT)] = 3.5;
    form->computeAccumulation(rows, values, row, old);
    form->assembleLocalEquations(rows, row, status, values, 0, old);
    rows.push_back(at(l.ENERGY_TOT));
    for (const std::int32_t j : phases)
      for (const std::int32_t block : {l.ENTHALPY, l.DENSITY, l.SAT, l.MOBILITY}) rows.push_back(at(block, j));
    return rows;
  }
};

std::vector<double> valuesOf(const std::vector<ADScalar>& row) {
  std::vector<double> v;
  for (const ADScalar& e : row) v.push_back(e.value());
  return v;
}

TEST(NaturalVariableFormulationTTest, UnknownsAndRowsOfTwoPhaseAndExtraStatuses) {
  struct Expected {
    const char* name;
    std::int32_t code;
    bool reordered;
    std::int32_t status;
    std::vector<std::string> unknowns;  // property names in unknown order
  };
  // Names of the row positions of each fixture.
  const auto nameOf = [](const CellPropertyLayout& l, std::int32_t i) -> std::string {
    if (i == l.PRES) return "P";
    if (i == l.TEMP) return "T";
    if (i >= l.SAT && i < l.SAT + l.numPhases) return "S" + std::to_string(i - l.SAT);
    if (i >= l.XCP && i < l.XCP + l.numPhases * l.numComponents) {
      const std::int32_t k = i - l.XCP;
      return "x" + std::to_string(k / l.numComponents) + std::to_string(k % l.numComponents);
    }
    return "?" + std::to_string(i);
  };
  const Expected cases[] = {
      // Dead oil: water 0 holds component 0 only, oil 1 component 1 only;
      // the last present phase's fractions come first.
      {"dead oil, water and oil", 2, false, 2, {"P", "T", "S0", "x11", "x00"}},
      // Black oil: gas and oil components in gas 0 and oil 1, water alone in water 2.
      {"black oil, three phases", 1, false, 6, {"P", "T", "S0", "S1", "x22", "x10", "x11", "x00", "x01"}},
      {"black oil, oil and water", 1, false, 5, {"P", "T", "S1", "x22", "x10", "x11"}},
      // Every component in every phase; two phases that are not extra.
      {"all components, gas and oil", 1, true, 4, {"P", "T", "S0", "x20", "x21", "x22", "x00", "x01", "x02"}},
      // E1 = status 7: gas 0 and pure water 1.
      {"first extra status", 1, true, 7, {"P", "T", "S0", "x00", "x01", "x02"}},
      // E2 = status 8: all three phases, water pure.
      {"second extra status", 1, true, 8, {"P", "T", "S0", "S1", "x20", "x21", "x22", "x00", "x01", "x02"}},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    ThermalCell cell(c.code, c.reordered);
    const CellPropertyLayout& l = cell.L();
    std::vector<std::string> names;
    for (const std::int32_t u : cell.unknownsOf(c.status)) names.push_back(nameOf(l, u));
    EXPECT_EQ(names, c.unknowns);
    EXPECT_EQ(l.unknownsPerCell, l.numComponents + 1);
  }
  // Row counts: thermal + phases + (component, phase) pairs.
  ThermalCell deadOil(2), blackOil(1), everything(1, true);
  EXPECT_EQ(deadOil.L().updateStride, 1 + 2 + 2);
  EXPECT_EQ(blackOil.L().updateStride, 1 + 3 + 5);
  EXPECT_EQ(everything.L().updateStride, 1 + 3 + 9);
  EXPECT_EQ(everything.form->firstExtraStatus(), 7);
  EXPECT_EQ(everything.form->secondExtraStatus(), 8);
  EXPECT_EQ(deadOil.form->firstExtraStatus(), -1);
  EXPECT_EQ(deadOil.form->name, "NaturalVariableFormulationT");
  // Isothermal use: no TEMP unknown, no energy row, no extra statuses.
  ThermalCell isothermal(1, true, false);
  EXPECT_EQ(isothermal.L().updateStride, 3 + 9);
  EXPECT_EQ(isothermal.L().unknownsPerCell, 3);
  EXPECT_EQ(isothermal.form->firstExtraStatus(), -1);
  const std::vector<std::int32_t> twoPhase = isothermal.unknownsOf(4);
  EXPECT_EQ(twoPhase.size(), 8u);
  EXPECT_EQ(twoPhase[1], isothermal.L().SAT);
}

// Cell terms (accumulation with the energy row, fugacity equalities, mole-
// fraction sums) against central differences, and square: as many rows with
// derivatives as unknowns.
TEST(NaturalVariableFormulationTTest, CellTermsMatchFiniteDifferencesIncludingTheExtraStatuses) {
  const struct {
    const char* name;
    std::int32_t code;
    bool reordered;
    std::int32_t status;
    double p, T;
    std::vector<double> s;
    std::vector<std::vector<double>> x;
    std::size_t localRows;  // fugacity equalities + closures
  } cases[] = {
      {"dead oil, water and oil", 2, false, 2, 237.0, 341.0, {0.35, 0.65}, {{0.97, 0.0}, {0.0, 0.96}}, 2},
      {"black oil, three phases", 1, false, 6, 143.0, 362.0, {0.2, 0.5, 0.3},
       {{0.98, 0.03, 0.0}, {0.12, 0.87, 0.0}, {0.0, 0.0, 0.99}}, 2 + 3},
      {"first extra status", 1, true, 7, 151.0, 388.0, {0.45, 0.55, 0.0},
       {{0.7, 0.2, 0.08}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}, 1 + 1},
      {"second extra status", 1, true, 8, 166.0, 405.0, {0.25, 0.35, 0.4},
       {{0.6, 0.15, 0.2}, {0.0, 1.0, 0.0}, {0.1, 0.05, 0.83}}, 1 + 3 + 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThermalCell cell(c.code, c.reordered);
    const CellPropertyLayout& l = cell.L();
    const std::vector<std::int32_t> unknowns = cell.unknownsOf(c.status);
    cell.setState(c.p, c.T, c.s, c.x);
    const std::vector<double> base = valuesOf(cell.row);
    std::vector<double> x0;
    for (const std::int32_t u : unknowns) x0.push_back(base[static_cast<std::size_t>(u)]);
    const auto terms = [&](const std::vector<ADScalar>& x) { return cell.terms(c.status, unknowns, base, x); };
    test::FDJacobianOptions options;
    options.stepFloor = 1e-2;
    options.absoluteTolerance = 1e-5;
    test::expectJacobianMatches(terms, x0, options);

    std::vector<ADScalar> seeded;
    for (std::size_t i = 0; i < x0.size(); ++i) seeded.emplace_back(x0[i], i);
    const std::vector<ADScalar> r = terms(seeded);
    // The energy row depends on the temperature (unknown 1) and differs from
    // the old energy by the energy in place.
    const auto energy = static_cast<std::size_t>(l.numComponents);
    EXPECT_NE(r[energy].derivative(1), 0.0);
    EXPECT_DOUBLE_EQ(r[energy].value(), 3.5 - r[static_cast<std::size_t>(l.updateStride)].value());
    std::size_t live = 0, local = 0;
    for (std::size_t j = 0; j < static_cast<std::size_t>(l.updateStride); ++j) {
      live += r[j].isConstant() ? 0 : 1;
      if (j >= static_cast<std::size_t>(l.unknownsPerCell) && !r[j].isConstant()) ++local;
    }
    EXPECT_EQ(live, unknowns.size());
    EXPECT_EQ(local, c.localRows);
  }
}

// Energy in place: rock heat plus the internal energy of each phase, by hand.
TEST(NaturalVariableFormulationTTest, EnergyInPlaceIsRockHeatPlusPhaseInternalEnergy) {
  ThermalCell cell(2);
  const CellPropertyLayout& l = cell.L();
  cell.setState(237.0, 341.0, {0.35, 0.65}, {{1.0, 0.0}, {0.0, 1.0}});
  const std::vector<double> base = valuesOf(cell.row);
  const std::vector<ADScalar> r = cell.terms(2, {}, base, {});
  const double pv = cell.at(l.PV).value(), bulk = 1.2, T = 341.0, p = 237.0;
  double expected = (bulk - pv) * (T - kReferenceTemperature) * kRockHeat;
  const double heat[2] = {kWaterHeat, kOilHeat};
  for (std::int32_t j = 0; j < 2; ++j) {
    const double rho = cell.at(l.DENSITY, j).value(), s = cell.at(l.SAT, j).value();
    EXPECT_DOUBLE_EQ(cell.at(l.ENTHALPY, j).value(), (T - kReferenceTemperature) * heat[j]);
    expected += pv * rho * s * ((T - kReferenceTemperature) * heat[j] - p / rho);
  }
  EXPECT_NEAR(cell.at(l.ENERGY_TOT).value(), expected, 1e-12 * std::abs(expected));
}

// The energy row's scale: ENERGY_TOT counts from the rock's reference
// temperature and is negative there (the P / rho part of the internal
// energy); the scale is the energy from absolute zero, |E| + C T, with C the
// derivative of E by the temperature, so the row is always tested.
TEST(NaturalVariableFormulationTTest, EnergyRowScaleIsPositiveAtTheReferenceTemperature) {
  ThermalCell cell(2);
  const CellPropertyLayout& l = cell.L();
  cell.setState(237.0, kReferenceTemperature, {0.35, 0.65}, {{1.0, 0.0}, {0.0, 1.0}});
  const std::vector<std::int32_t> unknowns = cell.unknownsOf(2);
  const std::vector<double> base = valuesOf(cell.row);
  std::vector<ADScalar> seeded;
  for (std::size_t i = 0; i < unknowns.size(); ++i)
    seeded.emplace_back(base[static_cast<std::size_t>(unknowns[i])], 40 + i);
  cell.terms(2, unknowns, base, seeded);
  const ADScalar& energy = cell.at(l.ENERGY_TOT);
  ASSERT_LT(energy.value(), 0.0);
  const double capacity = energy.derivative(41);  // unknown 1 is TEMP
  ASSERT_GT(capacity, 0.0);
  std::vector<ADScalar> rows(static_cast<std::size_t>(l.updateStride));
  std::vector<double> values(rows.size(), 0.0), old(base.size(), 0.0);
  cell.form->computeAccumulation(rows, values, cell.row, old);
  const auto e = static_cast<std::size_t>(l.numComponents);
  EXPECT_NEAR(values[e], -energy.value() + capacity * kReferenceTemperature, 1e-12 * values[e]);
  // The component rows keep their amounts in place.
  EXPECT_DOUBLE_EQ(values[1], cell.at(l.COMP_MOLES, 1).value());
}

// Connection flux of two thermal cells at different depths, with a
// transmissibility multiplier and heat conduction: component and energy rows
// against central differences in both cells' unknowns. Dead oil (water and
// oil in both cells), and black oil with a three-phase cell above an
// oil-water cell (the phases present on one side only).
TEST(NaturalVariableFormulationTTest, ConnectionFluxWithHeatMatchesFiniteDifferences) {
  struct Side {
    std::int32_t status;
    double p, T;
    std::vector<double> s;
    std::vector<std::vector<double>> x;
  };
  const struct {
    const char* name;
    std::int32_t code;
    Side cells[2];
  } cases[] = {
      {"dead oil", 2,
       {{2, 201.0, 352.0, {0.45, 0.55}, {{1.0, 0.0}, {0.0, 1.0}}},
        {2, 203.5, 318.0, {0.6, 0.4}, {{1.0, 0.0}, {0.0, 1.0}}}}},
      {"black oil, three phases over oil and water", 1,
       {{6, 143.0, 371.0, {0.2, 0.5, 0.3}, {{0.98, 0.02, 0.0}, {0.1, 0.9, 0.0}, {0.0, 0.0, 1.0}}},
        {5, 157.0, 334.0, {0.0, 0.6, 0.4}, {{1.0, 0.0, 0.0}, {0.05, 0.95, 0.0}, {0.0, 0.0, 1.0}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThermalCell cell(c.code);
    const CellPropertyLayout& l = cell.L();
    const double depths[2] = {1003.0, 1011.5};
    std::vector<double> bases[2];
    std::vector<std::int32_t> unknowns[2];
    std::vector<double> x0;
    for (int k = 0; k < 2; ++k) {
      const Side& side = c.cells[k];
      cell.setState(side.p, side.T, side.s, side.x);
      bases[k] = valuesOf(cell.row);
      unknowns[k] = cell.unknownsOf(side.status);
      for (const std::int32_t u : unknowns[k]) x0.push_back(bases[k][static_cast<std::size_t>(u)]);
    }
    std::vector<InputConnection> connection = {test::makeConnection(TwoPointConnection, {0, 1}, {}, {-3.5, 3.5})};
    connection[0].multiplier = 0.85;
    connection[0].geomCoefficients.assign(2, 0.0);
    connection[0].geomCoefficients[0] = -2.5;
    connection[0].geomCoefficients[1] = 2.5;
    ADScalar gravity;
    computeFlux(connection[0], gravity, -test::kGravity, [&](std::int32_t k) { return depths[k]; });
    const std::vector<ADScalar> gravities = {gravity};
    const std::vector<double> conductivity = {1.7, 2.3};
    std::vector<ADScalar> store(2 * static_cast<std::size_t>(l.propertyCount));
    const std::vector<std::int32_t> statuses = {c.cells[0].status, c.cells[1].status};
    const std::vector<std::uint8_t> presence = phasePresenceTable(cell.f.phaseStatus, l.numPhases);
    const auto flux = [&](const std::vector<ADScalar>& x) {
      std::size_t offset = 0;
      for (int k = 0; k < 2; ++k) {
        const std::vector<ADScalar> slice(x.begin() + static_cast<std::ptrdiff_t>(offset),
                                          x.begin() + static_cast<std::ptrdiff_t>(offset + unknowns[k].size()));
        offset += unknowns[k].size();
        cell.terms(statuses[static_cast<std::size_t>(k)], unknowns[k], bases[k], slice);
        std::copy(cell.row.begin(), cell.row.end(), store.begin() + k * l.propertyCount);
      }
      ReservoirView view;
      view.properties = store;
      view.propertyCount = l.propertyCount;
      view.status = statuses;
      view.phasePresence = presence;
      view.numPhases = l.numPhases;
      view.connections = connection;
      view.gravity = gravities;
      view.thermalConductivity = conductivity;
      std::vector<ADScalar> rows(static_cast<std::size_t>(l.unknownsPerCell));
      cell.form->computeConnectionFlux(view, rows, 0, 0.5, {}, {});
      return rows;
    };
    std::vector<ADScalar> seeded;
    for (std::size_t i = 0; i < x0.size(); ++i) seeded.emplace_back(x0[i], i);
    const std::vector<ADScalar> rows = flux(seeded);
    // The thermal form has no dense two-cell flux.
    EXPECT_EQ(cell.form->localCellEntryCount(), 0);
    // Both temperatures (unknown 1 of each cell) enter the energy row.
    const auto energy = static_cast<std::size_t>(l.numComponents);
    EXPECT_NE(rows[energy].derivative(1), 0.0);
    EXPECT_NE(rows[energy].derivative(unknowns[0].size() + 1), 0.0);
    test::FDJacobianOptions options;
    options.stepFloor = 1e-2;
    options.relativeTolerance = 1e-5;
    options.absoluteTolerance = 1e-6;
    test::expectJacobianMatches(flux, x0, options);
  }
}

TEST(NaturalVariableFormulationTTest, CheckVariablesClampsFractionsAndSaturations) {
  ThermalCell cell(1);
  const CellPropertyLayout& l = cell.L();
  cell.setState(150.0, 350.0, {5e-11, 0.6, 0.4 - 5e-11}, {{1.0, 0.0, 0.0}, {0.1, 0.9, 0.0}, {0.0, 0.0, 1.0}});
  cell.x(1, 0) = 1e-301;
  cell.x(0, 1) = -0.1;
  cell.x(2, 2) = 1.2;
  cell.at(l.SAT, 2) = 1.0 - 5e-11;
  EXPECT_EQ(cell.form->checkVariables(cell.row), 0);
  EXPECT_EQ(cell.x(1, 0).value(), 1e-302);
  EXPECT_EQ(cell.x(0, 1).value(), 1e-302);
  EXPECT_EQ(cell.x(2, 2).value(), 1.0);
  EXPECT_EQ(cell.x(1, 1).value(), 0.9);
  EXPECT_EQ(cell.at(l.SAT, 0).value(), 0.0);
  EXPECT_EQ(cell.at(l.SAT, 2).value(), 1.0);
  cell.at(l.TEMP) = -1.0;
  EXPECT_EQ(cell.form->checkVariables(cell.row), -1);
  cell.at(l.TEMP) = 350.0;
  cell.at(l.ENTHALPY, 1) = std::numeric_limits<double>::quiet_NaN();
  testing::internal::CaptureStdout();
  EXPECT_EQ(cell.form->checkVariables(cell.row), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("vars["), std::string::npos);
}

// Local rows: a trace fraction gives its equality the scale 1e300; the first
// extra status scales its water equality by the mean; closures are 1 - sum.
TEST(NaturalVariableFormulationTTest, LocalRowsAndTheirScales) {
  ThermalCell cell(1, true);
  const CellPropertyLayout& l = cell.L();
  const std::int32_t nc = l.numComponents;
  cell.setState(150.0, 350.0, {0.4, 0.6, 0.0}, {{0.7, 0.2, 0.05}, {0.0, 1.0, 0.0}, {0.3, 5e-7, 0.69}});
  for (std::int32_t i = 0; i < 9; ++i) cell.at(l.FUG, i) = ADScalar(1.0 + 0.5 * i, static_cast<std::uint64_t>(i));
  const auto stride = static_cast<std::size_t>(l.updateStride);
  std::vector<ADScalar> rows(stride, 3.0);
  std::vector<double> values(stride, -1.0);
  // Status 4 (gas 0 and oil 2, not extra): three equalities, two closures.
  cell.form->assembleLocalEquations(rows, cell.row, 4, values, 0, {});
  EXPECT_DOUBLE_EQ(rows[4].value(), 1.0 - (1.0 + 0.5 * 6));
  EXPECT_DOUBLE_EQ(values[4], 0.5 * (1.0 + 4.0));
  EXPECT_EQ(values[5], 1e300);  // x(oil, 1) = 5e-7 is a trace
  EXPECT_DOUBLE_EQ(rows[7].value(), 1.0 - 0.95);
  EXPECT_DOUBLE_EQ(rows[7].derivative(0), 0.0);
  EXPECT_DOUBLE_EQ(rows[8].value(), 1.0 - (0.3 + 5e-7 + 0.69));
  for (std::size_t j = 9; j < stride; ++j) EXPECT_TRUE(rows[j].isConstant() && rows[j].value() == 0.0);
  // The balance rows are the accumulation's.
  EXPECT_EQ(rows[0].value(), 3.0);
  // E1 (status 7): water (1) against gas (0) for the last component, one closure.
  std::vector<ADScalar> extra(stride, 3.0);
  cell.form->assembleLocalEquations(extra, cell.row, 7, values, 0, {});
  const ADScalar& fw = cell.at(l.FUG, 1 * nc + 2);
  const ADScalar& fg = cell.at(l.FUG, 0 * nc + 2);
  EXPECT_DOUBLE_EQ(extra[4].value(), fw.value() - fg.value());
  EXPECT_DOUBLE_EQ(values[4], 0.5 * (fw.value() + fg.value()));
  EXPECT_DOUBLE_EQ(extra[5].value(), 1.0 - 0.95);
  EXPECT_TRUE(extra[6].isConstant());
}

TEST(NaturalVariableFormulationTTest, FactoryBuildsTheThermalClassForCodeOne) {
  ThermalCell cell(2);
  std::unique_ptr<NonlinearFormulation> made = createFormulation(
      FormulationBlock::FlowTransport, 1, 0, FormulationInputs{SimulationData::instance(), cell.f.layout, cell.f.phaseStatus});
  ASSERT_NE(dynamic_cast<NaturalVariableFormulationT*>(made.get()), nullptr);
  EXPECT_EQ(made->name, "NaturalVariableFormulationT");
}

}  // namespace
}  // namespace kova
