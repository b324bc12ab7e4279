#include "formulations/NaturalVariableFormulation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "fluids/BlackOilFixture.hpp"
#include "formulations/ConnectionSamples.hpp"
#include "formulations/FluxTestModel.hpp"
#include "formulations/FormulationTestSupport.hpp"
#include "formulations/OneCellFormulation.hpp"
#include "formulations/TrustRegionCellData.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "support/FDJacobianCheck.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// One cell of a black-oil (gas 0, oil 1, water 2) or dead-oil (water 0, oil 1)
// fluid under the natural formulation; the formulation and the fluid model
// share the fixture's layout and phase status table. With variants off the
// table keeps every component in every phase.
struct NaturalCell {
  test::OneCellFluid f;
  test::OneCellRun run;
  std::unique_ptr<NaturalVariableFormulation> form;
  std::unique_ptr<BlackOilFluidModel> model;
  std::vector<ADScalar> row;
  std::vector<double> old;

  NaturalCell(std::int32_t code, bool variants = true) : f(code), run(f, variants) {
    form = std::make_unique<NaturalVariableFormulation>(
        FormulationInputs{SimulationData::instance(), f.layout, f.phaseStatus});
    model = f.model();
    row = f.row();
  }

  const CellPropertyLayout& L() const { return f.layout; }
  ADScalar& at(std::int32_t block, std::int32_t i = 0) { return row[static_cast<std::size_t>(block + i)]; }
  ADScalar& sat(std::int32_t p) { return at(L().SAT, p); }
  ADScalar& x(std::int32_t p, std::int32_t c) { return at(L().XCP, p * L().numComponents + c); }
  double satSum() {
    double s = 0.0;
    for (std::int32_t p = 0; p < L().numPhases; ++p) s += sat(p).value();
    return s;
  }
  // Pure phases; oil holds gas fraction xg (black oil).
  void setState(double p, std::vector<double> s, double xg = 0.0) {
    at(L().PRES) = p;
    at(L().TEMP) = 350.0;
    for (std::int32_t j = 0; j < L().numPhases; ++j) {
      sat(j) = s[static_cast<std::size_t>(j)];
      for (std::int32_t c = 0; c < L().numComponents; ++c) x(j, c) = j == c ? 1.0 : 0.0;
    }
    if (f.gas >= 0) {
      x(f.oil, f.gas) = xg;
      x(f.oil, f.oil) = 1.0 - xg;
    }
  }
  std::vector<std::int32_t> indicator() {
    std::vector<std::int32_t> table(static_cast<std::size_t>(L().statusCount * L().propertyCount), -1);
    form->fillIndicatorTable(table);
    return table;
  }
  // Properties that are unknowns of the status, in unknown order.
  std::vector<std::int32_t> unknownsOf(std::int32_t status) {
    const std::vector<std::int32_t> table = indicator();
    std::vector<std::int32_t> properties;
    for (std::int32_t n = 0;; ++n) {
      const std::size_t before = properties.size();
      for (std::int32_t i = 0; i < L().propertyCount; ++i)
        if (table[static_cast<std::size_t>(status * L().propertyCount + i)] == n) properties.push_back(i);
      if (properties.size() == before) return properties;
    }
  }
  // Status update of the cell at state.
  double update(std::int32_t& status, bool force = false) {
    return form->updatePhaseStatus(row, test::unusedFlashState(), 0, status, *model, force);
  }
};

struct PhaseIndexGuard {
  ~PhaseIndexGuard() { resetPhaseIndices(); }
};

TEST(NaturalVariableFormulationTest, UnknownNumberingMatchesTheRowsOfEveryStatus) {
  struct Expected {
    std::int32_t status;
    std::vector<std::int32_t> unknowns;  // properties in unknown order; empty: no unknowns
  };
  // Positions with nc = np = 3 (XCP at 14, SAT at 26) and nc = np = 2 (SAT at 16).
  NaturalCell blackOil(1), deadOil(2);
  EXPECT_EQ(blackOil.L().updateStride, 5);  // gas and oil components in two phases, water in one
  EXPECT_EQ(deadOil.L().updateStride, 2);
  EXPECT_EQ(blackOil.form->name, "NaturalVariableFormulation");
  const std::vector<Expected> blackOilCases = {
      {6, {0, 26, 27, 15, 18}},  // PRES, S_gas, S_oil, x(gas, oil), x(oil, oil)
      {5, {0, 27, 18}},          // oil and water: PRES, S_oil, x(oil, oil)
      {0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {7, {}},
  };
  for (const Expected& e : blackOilCases) {
    SCOPED_TRACE(e.status);
    EXPECT_EQ(blackOil.unknownsOf(e.status), e.unknowns);
  }
  EXPECT_EQ(deadOil.unknownsOf(2), (std::vector<std::int32_t>{0, 16}));
  EXPECT_TRUE(deadOil.unknownsOf(0).empty());
  EXPECT_TRUE(deadOil.unknownsOf(1).empty());

  // Every admissible status: unknowns = component rows + local rows.
  for (NaturalCell* cell : {&blackOil, &deadOil}) {
    for (std::int32_t s = 0; s + 1 < cell->L().statusCount; ++s) {
      const std::size_t unknowns = cell->unknownsOf(s).size();
      if (unknowns == 0) continue;
      for (std::int32_t i = 0; i < cell->L().numPhases * cell->L().numComponents; ++i)
        cell->at(cell->L().FUG, i) = 1.0 + i;  // distinct: every local row is non-zero
      std::vector<ADScalar> rows(static_cast<std::size_t>(cell->L().updateStride), 7.0);
      std::vector<double> values(rows.size(), 0.0);
      cell->form->assembleLocalEquations(rows, cell->row, s, values, 0, {});
      std::size_t local = 0;
      for (std::size_t j = static_cast<std::size_t>(cell->L().unknownsPerCell); j < rows.size(); ++j)
        local += rows[j].value() != 0.0 ? 1 : 0;
      EXPECT_EQ(unknowns, static_cast<std::size_t>(cell->L().unknownsPerCell) + local) << "status " << s;
    }
  }
}

TEST(NaturalVariableFormulationTest, DefaultTableNumbersSaturationsThenCompositions) {
  PhaseIndexGuard guard;
  test::RunSettings run(3, 3, false);
  NaturalVariableFormulation form(run.inputs());
  const CellPropertyLayout& l = CellPropertyLayout::instance();
  EXPECT_EQ(l.updateStride, 9);
  std::vector<std::int32_t> table(static_cast<std::size_t>(l.statusCount * l.propertyCount), -1);
  form.fillIndicatorTable(table);
  // Status 4 = phases {0, 2}: PRES 0, SAT_0 1, x(0, 1..2) 2-3, x(2, 1..2) 4-5.
  const auto entry = [&](std::int32_t s, std::int32_t property) {
    return table[static_cast<std::size_t>(s * l.propertyCount + property)];
  };
  EXPECT_EQ(entry(4, l.PRES), 0);
  EXPECT_EQ(entry(4, l.SAT + 0), 1);
  EXPECT_EQ(entry(4, l.SAT + 2), -1);
  EXPECT_EQ(entry(4, l.XCP + 0), -1);
  EXPECT_EQ(entry(4, l.XCP + 1), 2);
  EXPECT_EQ(entry(4, l.XCP + 2), 3);
  EXPECT_EQ(entry(4, l.XCP + 6 + 1), 4);
  EXPECT_EQ(entry(4, l.XCP + 6 + 2), 5);
  EXPECT_EQ(entry(4, l.XCP + 3 + 1), -1);  // phase 1 absent
  // The pressure-only status is left to the level set-up.
  EXPECT_EQ(entry(7, l.PRES), -1);
}

TEST(NaturalVariableFormulationTest, ClosuresFillTheLastSaturationAndFirstFractionsAndFloorRequiredPhases) {
  NaturalCell cell(2);  // water 0, oil 1, both required
  cell.setState(200.0, {0.0, 0.0});
  cell.sat(0) = ADScalar(0.3, 1);
  cell.x(0, 1) = ADScalar(0.01, 2);
  cell.form->computeClosure(cell.row, 2);
  EXPECT_DOUBLE_EQ(cell.sat(1).value(), 0.7);
  EXPECT_DOUBLE_EQ(cell.sat(1).derivative(1), -1.0);
  EXPECT_DOUBLE_EQ(cell.x(0, 0).value(), 0.99);
  EXPECT_DOUBLE_EQ(cell.x(0, 0).derivative(2), -1.0);

  // Black oil, three phases, oil (required) at 5e-11: oil is held at 1e-10
  // and the free phases give up the difference; the sum stays 1.
  NaturalCell bo(1);
  bo.setState(150.0, {0.5, 5e-11, 0.0});
  bo.form->computeClosure(bo.row, 6);
  EXPECT_DOUBLE_EQ(bo.sat(1).value(), 1e-10);
  EXPECT_NEAR(bo.satSum(), 1.0, 1e-15);
  EXPECT_LT(bo.sat(0).value(), 0.5);
}

// The overall amounts (DENSITY_TOT, ZC, COMP_MOLES) on the dense window of
// the cell's variables against the AD form: the same values bit for bit, the
// same derivatives up to round-off, the same derivative blocks. A control
// seed far from the cell's variables sends the cell to the AD form.
TEST(NaturalVariableFormulationTest, DenseOverallAmountsEqualTheADForm) {
  const struct {
    const char* name;
    std::int32_t code;
    std::int32_t status;
    std::uint64_t first;       // the cell's first variable (7: across two blocks)
    std::uint64_t seed;        // a control seed on the oil density, 0 for none
    bool dense;
    std::uint64_t variables;   // the inputs differentiate by first .. first + variables - 1
  } cases[] = {
      {"black oil, three phases", 1, 6, 7, 0, true, 5},
      {"black oil, oil and water", 1, 5, 4, 0, true, 5},
      {"dead oil, water and oil", 2, 2, 13, 0, true, 5},
      {"black oil, three phases, control seed", 1, 6, 7, 400, false, 5},
      {"black oil, oil alone", 1, 1, 7, 0, false, 5},
      // Windows of one, three and four blocks.
      {"black oil, three phases, one block", 1, 6, 8, 0, true, 3},
      {"black oil, three phases, three blocks", 1, 6, 9, 0, true, 9},
      {"dead oil, four blocks", 2, 2, 2, 0, true, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NaturalCell cell(c.code);
    const CellPropertyLayout& l = cell.L();
    const std::int32_t nc = l.numComponents;
    const std::int32_t np = l.numPhases;
    // Distinct values and gradients in every input slot: variable first + k
    // enters input i with weight (i + 1) x (k + 2) / 10, unequal everywhere.
    const auto input = [&](double value, std::int32_t i) {
      ADScalar v(value, c.first);
      for (std::uint64_t k = 1; k < c.variables; ++k)
        v += ADScalar(0.0, c.first + k) * (0.1 * (i + 1) * (static_cast<double>(k) + 2.0));
      v *= 1.0 + 0.01 * i;
      v.setValue(value);
      return v;
    };
    cell.at(l.PV) = input(0.27, 0);
    for (std::int32_t p = 0; p < np; ++p) {
      cell.at(l.DENSITY, p) = input(40.0 + 13.0 * p, 1 + p);
      cell.sat(p) = input(0.15 + 0.2 * p, 5 + p);
      for (std::int32_t k = 0; k < nc; ++k)
        cell.x(p, k) = p == k ? input(0.9 - 0.05 * p, 10 + p * nc + k) : ADScalar(0.0);
    }
    if (c.code == 1) cell.x(1, 0) = input(0.08, 30);  // gas dissolved in oil
    if (c.seed != 0) cell.at(l.DENSITY, 1) += ADScalar(0.0, c.seed) * 2.5;
    std::vector<ADScalar> viaAD = cell.row;
    cell.form->computeOverallAmountsAD(viaAD, c.status);
    std::vector<ADScalar> dense = cell.row;
    ASSERT_EQ(cell.form->computeOverallAmountsDense(dense, c.status), c.dense);
    std::vector<ADScalar> chosen = cell.row;
    cell.form->computeOverallAmounts(chosen, c.status);
    if (!c.dense) dense = viaAD;
    std::vector<std::int32_t> outputs{l.DENSITY_TOT};
    for (std::int32_t k = 0; k < nc; ++k) {
      outputs.push_back(l.ZC + k);
      outputs.push_back(l.COMP_MOLES + k);
    }
    for (const std::int32_t o : outputs) {
      const ADScalar& a = viaAD[static_cast<std::size_t>(o)];
      SCOPED_TRACE(o);
      for (const std::vector<ADScalar>* other : {&dense, &chosen}) {
        const ADScalar& b = (*other)[static_cast<std::size_t>(o)];
        EXPECT_EQ(b.value(), a.value());
        ASSERT_EQ(b.gradient().size(), a.gradient().size());
        for (std::uint64_t v = 0; v < 4 * 128; ++v)
          EXPECT_NEAR(b.derivative(v), a.derivative(v), 1e-13 * (1.0 + std::abs(a.derivative(v))));
      }
      if (o == l.DENSITY_TOT || c.dense) EXPECT_FALSE(a.isConstant());
    }
  }
}

// Overall composition (values) of the cell at its status.
std::vector<double> overall(NaturalCell& cell, std::int32_t status) {
  for (const std::int32_t j : cell.form->statusPhases(status))
    cell.at(cell.L().DENSITY, j) = cell.model->computeCellDensity(cell.row, j);
  cell.form->computeOverallComposition(cell.row, status);
  std::vector<double> z;
  for (std::int32_t c = 0; c < cell.L().numComponents; ++c) z.push_back(cell.at(cell.L().ZC, c).value());
  return z;
}

TEST(NaturalVariableFormulationTest, GasLeavesUndersaturatedOilAndEntersSupersaturatedOil) {
  const double p = 150.0;
  NaturalCell probe(1);
  const double X = probe.model->saturatedGasFraction(p);
  const struct {
    const char* name;
    std::int32_t status;
    std::vector<double> s;
    double xg;  // gas fraction of the oil
    bool damping;
    std::int32_t expected;
  } cases[] = {
      // Gas saturation below 1e-12 and oil that can hold all the gas.
      {"gas vanishes", 6, {5e-13, 0.6, 0.4 - 5e-13}, 0.5 * X, false, 5},
      // Oil with more gas than it can dissolve: the stability test adds gas.
      {"gas appears", 5, {0.0, 0.6, 0.4}, 1.5 * X, false, 6},
      // Damping does not hold the status: a damped step may not end with
      // oversaturated oil.
      {"gas appears under damping", 5, {0.0, 0.6, 0.4}, 1.5 * X, true, 6},
      {"gas vanishes under damping", 6, {5e-13, 0.6, 0.4 - 5e-13}, 0.5 * X, true, 5},
      {"undersaturated oil stays", 5, {0.0, 0.6, 0.4}, 0.5 * X, false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NaturalCell cell(1);
    cell.setState(p, c.s, c.xg);
    cell.form->dampingActive = c.damping;
    const std::vector<double> z = overall(cell, c.status);
    std::int32_t status = c.status;
    EXPECT_GE(cell.update(status), 0.0);
    EXPECT_EQ(status, c.expected);
    EXPECT_NEAR(cell.satSum(), 1.0, 1e-12);
    if (c.expected == 5) {
      EXPECT_EQ(cell.sat(0).value(), 0.0);
    } else {
      EXPECT_GT(cell.sat(0).value(), 0.01);
      EXPECT_NEAR(cell.x(1, 0).value(), X, 1e-12);  // oil saturated after the split
    }
    if (c.status != c.expected) {
      // The new phase split holds the same amounts.
      const std::vector<double> after = overall(cell, status);
      for (std::size_t k = 0; k < z.size(); ++k) EXPECT_NEAR(after[k], z[k], 1e-9) << "component " << k;
    }
  }
}

// A cell swept to zero saturation of a phase every status must hold keeps
// that phase at the floor: the statuses without it have no unknowns.
TEST(NaturalVariableFormulationTest, SweptCellKeepsItsRequiredPhases) {
  const struct {
    const char* name;
    std::int32_t code;
    std::int32_t status;
    std::vector<double> s;
    std::int32_t swept;
  } cases[] = {
      {"dead oil, oil swept", 2, 2, {1.0, 0.0}, 1},
      {"dead oil, water gone", 2, 2, {0.0, 1.0}, 0},
      {"black oil, three phases, oil swept", 1, 6, {0.3, 0.0, 0.7}, 1},
      {"black oil, oil and water, water gone", 1, 5, {0.0, 1.0, 0.0}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NaturalCell cell(c.code);
    cell.setState(c.code == 1 ? 150.0 : 200.0, c.s, c.code == 1 ? 0.05 : 0.0);
    overall(cell, c.status);
    std::int32_t status = c.status;
    EXPECT_GE(cell.update(status), 0.0);
    ASSERT_GE(status, 0);
    EXPECT_FALSE(cell.unknownsOf(status).empty());
    EXPECT_EQ(status, c.status);
    EXPECT_DOUBLE_EQ(cell.sat(c.swept).value(), 1e-10);
    EXPECT_NEAR(cell.satSum(), 1.0, 1e-15);
  }
}

// Cell terms of the natural formulation at a status, as a function of the
// status's unknowns: the pore volume (a compressible rock law), the
// properties, the mobilities, the accumulation rows (previous amount minus
// the amount now, in the rows of the primary-variable map) and the local
// rows; the mobilities, capillary pressures, saturations and densities of the
// present phases follow the rows.
std::vector<ADScalar> cellTerms(NaturalCell& cell, std::int32_t status, const std::vector<std::int32_t>& unknowns,
                                const std::vector<double>& base, const std::vector<ADScalar>& x) {
  const CellPropertyLayout& l = cell.L();
  for (std::size_t i = 0; i < base.size(); ++i) cell.row[i] = base[i];
  for (std::size_t k = 0; k < unknowns.size(); ++k) cell.row[static_cast<std::size_t>(unknowns[k])] = x[k];
  cell.at(l.PV) = 0.3 * (1.0 + 4e-5 * (cell.at(l.PRES) - 100.0));
  cell.form->computeProperties(cell.row, 0, ADScalar(1.2), status, *cell.model);
  const std::span<const std::int32_t> phases = cell.form->statusPhases(status);
  cell.model->computeMobilities(cell.row, phases);
  std::vector<ADScalar> rows(static_cast<std::size_t>(l.updateStride));
  std::vector<double> values(rows.size(), 0.0), old(base.size(), 0.0);
  for (std::int32_t c = 0; c < l.numComponents; ++c) old[static_cast<std::size_t>(l.COMP_MOLES + c)] = 0.1 * (c + 1);
  cell.form->computeAccumulation(rows, values, cell.row, old);
  cell.form->assembleLocalEquations(rows, cell.row, status, values, 0, old);
  for (const std::int32_t j : phases)
    for (const std::int32_t block : {l.MOBILITY, l.PC, l.SAT, l.DENSITY}) rows.push_back(cell.at(block, j));
  return rows;
}

TEST(NaturalVariableFormulationTest, CellTermsMatchFiniteDifferencesInOneTwoAndThreePhaseStatuses) {
  const struct {
    const char* name;
    std::int32_t code;
    bool variants;
    std::int32_t status;
    double p;
    std::vector<double> s;
    double xg;                // gas fraction of the oil
    double extraFraction;     // x(gas, oil) in gas, or a foreign component in a lone phase
    std::size_t unknownCount;
  } cases[] = {
      {"black oil, gas, oil and water", 1, true, 6, 143.0, {0.2, 0.5, 0.3}, 0.15, 0.02, 5},
      {"black oil, undersaturated oil and water", 1, true, 5, 157.0, {0.0, 0.6, 0.4}, 0.05, 0.0, 3},
      {"dead oil, water and oil", 2, true, 2, 237.0, {0.3, 0.7}, 0.0, 0.0, 2},
      {"black-oil fluid, oil alone (no variant)", 1, false, 1, 157.0, {0.0, 1.0, 0.0}, 0.05, 0.01, 3},
      {"black-oil fluid, water alone (no variant)", 1, false, 3, 143.0, {0.0, 0.0, 1.0}, 0.0, 0.01, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NaturalCell cell(c.code, c.variants);
    const std::vector<std::int32_t> unknowns = cell.unknownsOf(c.status);
    ASSERT_EQ(unknowns.size(), c.unknownCount);
    cell.setState(c.p, c.s, c.xg);
    if (c.status == 6) {
      cell.x(0, 1) = c.extraFraction;
      cell.x(0, 0) = 1.0 - c.extraFraction;
    } else if (c.status == 1) {
      cell.x(1, 2) = c.extraFraction;
      cell.x(1, 1) = 1.0 - c.xg - c.extraFraction;
    } else if (c.status == 3) {
      cell.x(2, 1) = c.extraFraction;
      cell.x(2, 2) = 1.0 - c.extraFraction;
    }
    std::vector<double> base(cell.row.size()), x0;
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = cell.row[i].value();
    for (const std::int32_t u : unknowns) x0.push_back(base[static_cast<std::size_t>(u)]);
    const auto terms = [&](const std::vector<ADScalar>& x) { return cellTerms(cell, c.status, unknowns, base, x); };
    test::FDJacobianOptions options;
    options.stepFloor = 1e-2;  // fractions of order 0.01 get steps of 1e-8
    // Amounts of order 100 (mass units) differenced with steps of 1e-8 carry
    // rounding errors of about 1e-6.
    options.absoluteTolerance = 1e-5;
    test::expectJacobianMatches(terms, x0, options);
    // Square: as many rows with derivatives as unknowns (variants only).
    if (c.variants) {
      std::vector<ADScalar> seeded;
      for (std::size_t i = 0; i < x0.size(); ++i) seeded.emplace_back(x0[i], i);
      const std::vector<ADScalar> r = terms(seeded);
      std::size_t live = 0;
      for (std::size_t j = 0; j < static_cast<std::size_t>(cell.L().updateStride); ++j)
        live += r[j].isConstant() ? 0 : 1;
      EXPECT_EQ(live, unknowns.size());
    }
  }
}

// Phase state from the overall composition (initial state, property
// recomputation): the split reproduces the composition it was made from.
TEST(NaturalVariableFormulationTest, PhaseStateFromFlashReproducesTheOverallComposition) {
  const struct {
    const char* name;
    std::int32_t code;
    double p;
    std::vector<double> z;
    std::int32_t expected;
  } cases[] = {
      {"undersaturated oil and water", 1, 150.0, {0.05, 0.6, 0.35}, 5},
      {"free gas", 1, 150.0, {0.2, 0.5, 0.3}, 6},
      {"dead oil", 2, 237.0, {0.4, 0.6}, 2},
      // No oil at all: oil stays present and the closure floors it.
      {"dead oil without oil", 2, 237.0, {1.0, 0.0}, 2},
  };
  for (const bool initial : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (initial ? ", initial state" : ", from flash"));
      NaturalCell cell(c.code);
      cell.setState(c.p, std::vector<double>(c.z.size(), 0.0));
      for (std::size_t k = 0; k < c.z.size(); ++k) cell.at(cell.L().ZC, static_cast<std::int32_t>(k)) = c.z[k];
      std::int32_t status = -1;
      if (initial)
        cell.form->setStateAfterFlash(cell.row, test::unusedFlashState(), 0, status, *cell.model);
      else
        cell.form->setPhaseVariablesFromFlash(cell.row, test::unusedFlashState(), 0, status, *cell.model);
      EXPECT_EQ(status, c.expected);
      EXPECT_NEAR(cell.satSum(), 1.0, 1e-14);
      if (c.z.back() > 0.0 && c.z.front() < 1.0) {
        const std::vector<double> z = overall(cell, status);
        for (std::size_t k = 0; k < z.size(); ++k) EXPECT_NEAR(z[k], c.z[k], 1e-12) << "component " << k;
      } else {
        cell.form->computeClosure(cell.row, status);
        EXPECT_NEAR(cell.sat(1).value(), 1e-10, 1e-16);
        EXPECT_NEAR(cell.satSum(), 1.0, 1e-15);
      }
    }
  }
}

// Fugacity rows: the gas and oil components equalise between gas and oil,
// water has no row; a trace mole fraction gives the row the scale 1e20.
TEST(NaturalVariableFormulationTest, FugacityRowsAndTheirScales) {
  NaturalCell cell(1);
  cell.setState(150.0, {0.2, 0.5, 0.3}, 0.1);
  const CellPropertyLayout& l = cell.L();
  for (std::int32_t i = 0; i < 9; ++i) cell.at(l.FUG, i) = ADScalar(1.0 + 0.5 * i, static_cast<std::uint64_t>(i));
  std::vector<ADScalar> rows(5, 3.0);
  std::vector<double> values(5, -1.0);
  cell.form->assembleLocalEquations(rows, cell.row, 6, values, 0, {});
  // Row 3: component 0, f(gas) - f(oil) = f[0] - f[3]; row 4: component 1,
  // f[1] - f[4], whose gas fraction x(gas, 1) = 0 is a trace.
  EXPECT_DOUBLE_EQ(rows[3].value(), -1.5);
  EXPECT_DOUBLE_EQ(rows[3].derivative(0), 1.0);
  EXPECT_DOUBLE_EQ(rows[3].derivative(3), -1.0);
  EXPECT_DOUBLE_EQ(values[3], 0.5 * (1.0 + 2.5));
  EXPECT_DOUBLE_EQ(rows[4].value(), -1.5);
  EXPECT_DOUBLE_EQ(rows[4].derivative(4), -1.0);
  EXPECT_EQ(values[4], 1e20);
  // The component rows are the accumulation's.
  EXPECT_EQ(rows[0].value(), 3.0);
  EXPECT_EQ(values[0], -1.0);
  // Oil and water: no local row; the two rows after the balances are zero.
  std::vector<ADScalar> two(5, 3.0);
  cell.form->assembleLocalEquations(two, cell.row, 5, values, 0, {});
  EXPECT_EQ(two[3].value(), 0.0);
  EXPECT_TRUE(two[4].isConstant());
  EXPECT_EQ(two[4].value(), 0.0);
}

// Connection flux between a three-phase cell and an oil-water cell below it
// (black oil, two-point connection with gravity): the flux rows of both
// cells' unknowns, through the natural formulation's properties, against
// finite differences; the oil-water cell is upstream for water and oil is
// driven from the deeper, higher-pressure cell.
TEST(NaturalVariableFormulationTest, ConnectionFluxOfTwoBlackOilCellsMatchesFiniteDifferences) {
  NaturalCell cell(1);
  const CellPropertyLayout& l = cell.L();
  const std::int32_t statuses[2] = {6, 5};
  const double depths[2] = {2003.0, 2011.5};
  std::vector<double> bases[2];
  std::vector<std::int32_t> unknowns[2];
  std::vector<double> x0;
  cell.setState(143.0, {0.2, 0.5, 0.3}, 0.1);
  cell.x(0, 1) = 0.02;
  cell.x(0, 0) = 0.98;
  for (int k = 0; k < 2; ++k) {
    if (k == 1) cell.setState(157.0, {0.0, 0.6, 0.4}, 0.05);
    for (const ADScalar& e : cell.row) bases[k].push_back(e.value());
    unknowns[k] = cell.unknownsOf(statuses[k]);
    for (const std::int32_t u : unknowns[k]) x0.push_back(bases[k][static_cast<std::size_t>(u)]);
  }
  std::vector<InputConnection> connection = {test::makeConnection(TwoPointConnection, {0, 1}, {}, {-3.5, 3.5})};
  connection[0].multiplier = 0.85;
  ADScalar gravity;
  computeFlux(connection[0], gravity, -test::kGravity, [&](std::int32_t c) { return depths[c]; });
  const std::vector<ADScalar> gravities = {gravity};
  std::vector<ADScalar> store(2 * static_cast<std::size_t>(l.propertyCount));
  const std::vector<std::int32_t> status(statuses, statuses + 2);

  const auto flux = [&](const std::vector<ADScalar>& x) {
    std::size_t offset = 0;
    for (int k = 0; k < 2; ++k) {
      const std::vector<ADScalar> slice(x.begin() + static_cast<std::ptrdiff_t>(offset),
                                        x.begin() + static_cast<std::ptrdiff_t>(offset + unknowns[k].size()));
      offset += unknowns[k].size();
      cellTerms(cell, statuses[k], unknowns[k], bases[k], slice);
      std::copy(cell.row.begin(), cell.row.end(), store.begin() + k * l.propertyCount);
    }
    return test::twoCellFlux(*cell.form, cell.f.phaseStatus, store, status, connection, gravities, 0.5);
  };
  std::vector<ADScalar> seeded;
  for (std::size_t i = 0; i < x0.size(); ++i) seeded.emplace_back(x0[i], i);
  const std::vector<ADScalar> rows = flux(seeded);
  // Water (component 2) and oil flow up into the first cell; the rows of both
  // cells' unknowns carry derivatives.
  EXPECT_GT(rows[2].value(), 0.0);
  EXPECT_GT(rows[1].value(), 0.0);
  EXPECT_NE(rows[1].derivative(0), 0.0);
  EXPECT_NE(rows[1].derivative(5), 0.0);
  test::FDJacobianOptions options;
  options.stepFloor = 1e-2;
  options.relativeTolerance = 1e-5;
  test::expectJacobianMatches(flux, x0, options);
}

// A fluid whose stability test cannot define a status.
class UndecidedFluid : public BlackOilFluidModel {
 public:
  using BlackOilFluidModel::BlackOilFluidModel;
  std::int32_t computePhaseState(CellRow, CellFlashState&, std::int32_t, std::int32_t& status, double&) override {
    status = -1;
    return 0;
  }
};

TEST(NaturalVariableFormulationTest, UndefinedStatusFailsTheUpdate) {
  NaturalCell cell(1);
  UndecidedFluid fluid(cell.f.inputs());
  cell.setState(150.0, {0.0, 0.6, 0.4}, 0.05);
  std::int32_t status = 5;
  EXPECT_EQ(cell.form->updatePhaseStatus(cell.row, test::unusedFlashState(), 0, status, fluid, false), -1.0);
  EXPECT_EQ(status, -1);
  // With all phases present the fluid is not asked.
  cell.setState(150.0, {0.2, 0.5, 0.3}, 0.1);
  status = 6;
  EXPECT_EQ(cell.form->updatePhaseStatus(cell.row, test::unusedFlashState(), 0, status, fluid, false), 0.0);
  EXPECT_EQ(status, 6);
}

TEST(NaturalVariableFormulationTest, NewtonStepChops) {
  // Saturation step 0.5 to 0.4: limit max(0.35 x 0.4, 0.2) = 0.2, factor 0.4.
  {
    std::vector<ADScalar> next = {0.4, 0.6};
    const std::vector<double> old = {0.9, 0.1};
    chopNewtonStep(next, old, 0.2, 0.35, 1.0);
    EXPECT_NEAR(next[0].value(), 0.7, 1e-15);
    EXPECT_NEAR(next[1].value(), 0.3, 1e-15);
  }
  // Damping 0.6 and only tiny changes: every saturation moves 60 %.
  NaturalCell cell(2);
  cell.setState(200.0, {0.3 + 5e-5, 0.7 - 5e-5});
  std::vector<double> old(cell.row.size(), 0.0);
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = cell.row[i].value();
  old[static_cast<std::size_t>(cell.L().SAT)] = 0.3;
  old[static_cast<std::size_t>(cell.L().SAT + 1)] = 0.7;
  cell.form->dampingFactor = 0.6;
  cell.form->chopAppleyard(cell.row, old, 2);
  EXPECT_NEAR(cell.sat(0).value(), 0.3 + 3e-5, 1e-15);
  EXPECT_NEAR(cell.sat(1).value(), 0.7 - 3e-5, 1e-15);

  // Composition step 0.25 in the oil phase: that phase moves 40 % of its
  // step, the gas phase (step 0.05) all of it.
  NaturalCell bo(1);
  bo.setState(150.0, {0.2, 0.5, 0.3}, 0.1);
  for (std::size_t i = 0; i < bo.row.size(); ++i) bo.row[i] = bo.row[i].value();
  std::vector<double> before(bo.row.size());
  for (std::size_t i = 0; i < before.size(); ++i) before[i] = bo.row[i].value();
  bo.x(1, 1) = 0.65;  // from 0.9
  bo.x(1, 0) = 0.35;
  bo.x(0, 1) = 0.05;  // from 0
  bo.x(0, 0) = 0.95;
  bo.form->chopAppleyard(bo.row, before, 6);
  EXPECT_NEAR(bo.x(1, 1).value(), 0.8, 1e-15);
  EXPECT_NEAR(bo.x(1, 0).value(), 0.2, 1e-15);
  EXPECT_NEAR(bo.x(0, 1).value(), 0.05, 1e-15);
  EXPECT_NEAR(bo.sat(0).value(), 0.2, 1e-15);
}

TEST(NaturalVariableFormulationTest, TrustRegionStopsSaturationsShortOfInflections) {
  const struct {
    const char* name;
    std::vector<std::array<double, 3>> points;
    double expected;
  } cases[] = {
      {"pivot only", {}, 0.499},
      // Third value 0.6 is not crossed; first 0.45 then stops the step; 0 is unused.
      {"inflection triple", {{0.45, 0.0, 0.6}}, 0.449},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NaturalCell cell(2);
    cell.setState(200.0, {0.3, 0.7});
    std::vector<double> old(cell.row.size());
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = cell.row[i].value();
    cell.sat(0) = 0.7;
    cell.sat(1) = 0.3;
    TrustRegionCellData trust{0, 0.5, c.points};
    cell.form->chopTrustRegion(cell.row, old, 2, &trust);
    EXPECT_NEAR(cell.sat(0).value(), c.expected, 1e-14);
    // The other phase moves by the same fraction of its step (and closes the sum).
    EXPECT_NEAR(cell.sat(1).value(), 1.0 - c.expected, 1e-14);
  }
}

TEST(NaturalVariableFormulationTest, CheckVariablesRefusesNonFiniteOrNegativeStatesAndClampsFractions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  NaturalCell cell(2);
  const CellPropertyLayout& l = cell.L();
  const struct {
    const char* name;
    std::int32_t position;
    double value;
    std::string message;
  } refused[] = {
      {"NaN in an unused position", l.VSTRESS, nan, "vars[" + std::to_string(l.VSTRESS) + "] = nan\n"},
      {"infinite pore volume", l.PV, inf, "vars[" + std::to_string(l.PV) + "] = inf\n"},
      {"negative pressure", l.PRES, -1.0, ""},
      {"negative temperature", l.TEMP, -1.0, ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    cell.row = cell.f.row();
    cell.setState(200.0, {0.3, 0.7});
    cell.at(c.position) = c.value;
    testing::internal::CaptureStdout();
    EXPECT_EQ(cell.form->checkVariables(cell.row), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
  }
  cell.row = cell.f.row();
  cell.setState(200.0, {5e-11, 1.0 - 5e-11});
  cell.x(0, 1) = 2e-11;
  cell.x(1, 0) = 0.4;
  EXPECT_EQ(cell.form->checkVariables(cell.row), 0);
  EXPECT_EQ(cell.sat(0).value(), 0.0);
  EXPECT_EQ(cell.sat(1).value(), 1.0);
  EXPECT_EQ(cell.x(0, 1).value(), 0.0);
  EXPECT_EQ(cell.x(1, 0).value(), 0.4);
}

// The value form of the update's closure, step limits and check, and of the
// status update of a cell with every phase present, against the AD form: the
// same values bit for bit, the same verdicts, the same messages.
TEST(NaturalVariableFormulationTest, ValueFormOfTheUpdateEqualsTheADForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    std::int32_t code;
    std::int32_t status;
    std::vector<double> s;     // trial saturations before the closure
    std::vector<double> old;   // saturations before the step
    double xg;                 // gas fraction of oil (black oil)
    double damping;
    bool appleyard;
    std::int32_t position;     // a property set to value (-1: none)
    double value;
    std::int32_t check;
  } cases[] = {
      {"dead oil, step chopped and damped", 2, 2, {0.62, 0.31}, {0.18, 0.82}, 0.0, 0.7, true, -1, 0.0, 0},
      {"dead oil, no chop", 2, 2, {0.43, 0.2}, {0.18, 0.82}, 0.0, 1.0, false, -1, 0.0, 0},
      {"black oil, oil below the floor", 1, 6, {0.47, 4e-11, 0.29}, {0.41, 3e-11, 0.59}, 0.052, 1.0, true, -1, 0.0,
       0},
      {"black oil, gas fraction chopped", 1, 6, {0.21, 0.33, 0.4}, {0.2, 0.34, 0.46}, 0.35, 0.9, true, -1, 0.0, 0},
      {"black oil, trace gas clamped", 1, 5, {0.0, 0.61, 0.38}, {0.0, 0.6, 0.4}, 3e-11, 1.0, true, -1, 0.0, 0},
      {"black oil, NaN density", 1, 6, {0.21, 0.33, 0.4}, {0.2, 0.34, 0.46}, 0.05, 1.0, true, 1, nan, -1},
      {"dead oil, negative pressure", 2, 2, {0.62, 0.31}, {0.18, 0.82}, 0.0, 1.0, true, 0, -3.0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NaturalCell cell(c.code);
    const CellPropertyLayout& l = cell.L();
    cell.setState(c.code == 1 ? 163.0 : 207.0, c.s, c.xg);
    // The old row: other saturations and, in black oil, another gas fraction.
    std::vector<double> old(cell.row.size());
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = cell.row[i].value();
    for (std::int32_t p = 0; p < l.numPhases; ++p) old[static_cast<std::size_t>(l.SAT + p)] = c.old[static_cast<std::size_t>(p)];
    if (c.code == 1) old[static_cast<std::size_t>(l.XCP + cell.f.oil * l.numComponents + cell.f.gas)] = 0.03;
    const std::int32_t where = c.position < 0 ? -1 : (c.position == 0 ? l.PRES : l.DENSITY + c.position);
    if (where >= 0) cell.at(where) = c.value;
    std::vector<double> values(cell.row.size());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = cell.row[i].value();
    cell.form->dampingFactor = c.damping;

    testing::internal::CaptureStdout();
    cell.form->computeClosure(cell.row, c.status);
    if (c.appleyard) cell.form->chopAppleyard(cell.row, old, c.status);
    const std::int32_t adCheck = cell.form->checkVariables(cell.row);
    const std::string adMessage = testing::internal::GetCapturedStdout();
    std::int32_t check = 7;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cell.form->limitUpdateValues(values, old, c.status, c.appleyard, check));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), adMessage);
    EXPECT_EQ(adCheck, c.check);
    EXPECT_EQ(check, c.check);
    if (c.check < 0) continue;
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], cell.row[i].value()) << "property " << i;
    // The closure or the limits moved a saturation (there is something to compare).
    bool moved = false;
    for (std::int32_t p = 0; p < l.numPhases; ++p)
      moved |= values[static_cast<std::size_t>(l.SAT + p)] != c.s[static_cast<std::size_t>(p)];
    EXPECT_TRUE(moved);

    // Status update with every phase present: value form or no value form,
    // as the AD form decides.
    std::int32_t adStatus = c.status, status = c.status;
    const bool allPresent = cell.form->statusPhases(c.status).size() == static_cast<std::size_t>(l.numPhases);
    EXPECT_EQ(cell.form->updatePhaseStatusValues(values, status), allPresent);
    if (!allPresent) {
      EXPECT_EQ(status, c.status);
      continue;
    }
    EXPECT_EQ(cell.update(adStatus), 0.0);
    EXPECT_EQ(status, adStatus);
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], cell.row[i].value()) << "property " << i;
  }
  // A vanished gas phase leaves in both forms.
  NaturalCell bo(1);
  bo.setState(163.0, {5e-13, 0.52, 0.48 - 5e-13}, 0.04);
  std::vector<double> values(bo.row.size());
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = bo.row[i].value();
  std::int32_t adStatus = 6, status = 6;
  ASSERT_TRUE(bo.form->updatePhaseStatusValues(values, status));
  bo.update(adStatus);
  EXPECT_EQ(adStatus, 5);
  EXPECT_EQ(status, 5);
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], bo.row[i].value()) << "property " << i;
}

}  // namespace
}  // namespace kova
