/*
 * Checks the reaction terms of a cell against hand-worked values and, at the end, against finite
 * differences. The Chemistry fixture fills the SimulationData, CellPropertyLayout and
 * ReactionModel singletons and owns one cell's property vector, its old-time values and the
 * residual rows. A test takes a model from it, calls setup(), writes properties at layout offsets
 * with chosen derivative variables, and then calls one term. The terms act on the rows, write back
 * into the state or keep per-cell results in the model. The porosity and pore-volume updates also
 * remember the solid amount of their first call, so the order of calls changes their result.
 */
#include "formulations/ReactionModelTerms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "input/ReactionData.hpp"
#include "input/ReactionModel.hpp"
#include "input/SimulationData.hpp"
#include "support/DeathTest.hpp"
#include "support/FDJacobianCheck.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// Two cells of unequal volume and porosity with three components (H2O, CO2,
// Ca++), two phases and one mineral: equilibrium reaction 0 is
// CO2 + Ca++ = mineral (aqueous phase 0), kinetic reaction 1 dissolves the
// mineral into CO2 split over both phase rows and Ca++.
struct Chemistry {
  static constexpr int nc = 3, np = 2, ns = 1;
  // References to process-wide singletons, not copies: whatever a test changes here is seen by the
  // model and would outlive the test without the resets below.
  SimulationData& data = SimulationData::instance();
  CellPropertyLayout& layout = CellPropertyLayout::instance();
  // state and old share one indexing, layout offset plus item. Old values are plain doubles
  // because the previous time level carries no derivatives.
  std::vector<ADScalar> state;
  std::vector<double> old;
  std::vector<ADScalar> rows;
  std::vector<double> scales;

  explicit Chemistry(bool thermal = false, int nkr = 1, int neqr = 1, int phases = np) {
    // All three resets come before the layout is set, so that nothing of an earlier test survives
    // in the counts or offsets.
    SimulationData::resetForTests();
    CellPropertyLayout::reset();
    ReactionModel::resetLayout();
    setCellPropertyLayout(layout, nc, phases, 2, 0, 0, ns, nkr, neqr);
    data.solverControl.model.thermal = thermal;
    data.solverControl.model.formulation = FormulationType::Natural;
    data.phases.oil = 0;
    data.phases.gas = 1;
    data.fluid.compNames = {"h2o", "Co2", "Ca++"};
    data.grid.volume = {2.5, 4.0};
    data.grid.poro = {0.3, 0.2};
    ReactionData& rx = data.reactions;
    rx.nkr = nkr;
    rx.neqr = neqr;
    rx.ns = ns;
    rx.mineralMolarVolumes = {0.1};
    rx.kineticMinerals = {true};
    // Equilibrium constants are entered as natural logarithms; K itself is 0.01.
    rx.equilibriumConstants = {std::log(0.01)};
    rx.ionCharges = {2.0};
    rx.ionSizes = {6.0};
    rx.kineticTypes.assign(static_cast<std::size_t>(nkr), 2);
    rx.kineticElementary.assign(static_cast<std::size_t>(nkr), KineticRateRecord{});
    // Statuses of two phases and one solid (the last holds nothing).
    layout.statusCount = 1 << (phases + ns);
    // The two extra statuses of a thermal three-phase run: with one solid, 2^4 + 2 = 18.
    if (thermal && phases == 3) layout.statusCount += 2;
    // Needs the final statusCount, so it follows both lines that set it.
    data.phaseStatus.build(phases, ns, layout.statusCount, thermal, nc);
    rx.stoichiometry.clear();
    // A reaction row lists the components phase by phase and then the mineral: entries 0 to 2 are
    // phase 0, 3 to 5 phase 1, and 6 the mineral. The equilibrium reaction goes in before the
    // kinetic one.
    if (neqr > 0) rx.stoichiometry.push_back({0, 1, 1, 0, 0, 0, -1});
    if (nkr > 0) rx.stoichiometry.push_back({0, 0.5, 1, 0, 0.5, 0, -1});
    // Sized only now, because propertyCount comes from the layout set above.
    state.assign(static_cast<std::size_t>(layout.propertyCount), ADScalar(0.0));
    old.assign(state.size(), 0.0);
    // Eight rows leave room beyond the highest one the tests read, row 4 of the thermal solid
    // balance.
    rows.assign(8, ADScalar(0.0));
    scales.assign(8, 0.0);
  }
  // Leaves the singletons at their defaults for the next test, also when an ASSERT ends this one
  // early.
  ~Chemistry() {
    SimulationData::resetForTests();
    CellPropertyLayout::reset();
    ReactionModel::resetLayout();
  }
  // A copy would share the same singletons, and its destructor would reset them while the first
  // object is still in use.
  Chemistry(const Chemistry&) = delete;
  Chemistry& operator=(const Chemistry&) = delete;

  ReactionModelTerms model() { return ReactionModelTerms(data, layout, data.phaseStatus); }
  ADScalar& at(std::int32_t block, std::int32_t i = 0) { return state[static_cast<std::size_t>(block + i)]; }
  double& oldAt(std::int32_t block, std::int32_t i = 0) { return old[static_cast<std::size_t>(block + i)]; }
};

TEST(ReactionModelTerms, SetupFindsNamedComponentsAndSizesFlags) {
  Chemistry f;
  f.data.fluid.compNames = {"h2o", "Co2", "H+"};
  // Emptied so that the flags checked below must come from constructing the model, before setup()
  // has run.
  f.data.reactions.logXcp.clear();
  ReactionModelTerms m = f.model();
  // The indicator table may read the log flags before setup.
  ASSERT_EQ(f.data.reactions.logXcp, (std::vector<bool>{false, false, true}));
  m.setup();
  // The spellings h2o and Co2 are still recognised.
  EXPECT_EQ(f.data.reactions.waterComponentIndex(), 0);
  EXPECT_EQ(f.data.reactions.co2ComponentIndex(), 1);
  EXPECT_EQ(f.data.reactions.hydrogenIonIndex(), 2);
  // No cell is current until a term has been computed for one.
  EXPECT_EQ(m.currentCell(), -1);
  // One flag per grid cell, all on when the input gives none.
  EXPECT_EQ(f.data.reactions.reactionCells, (std::vector<bool>{true, true}));
  // Deck flags of the right size are kept.
  f.data.reactions.logXcp = {true, false, false};
  m.setup();
  EXPECT_EQ(f.data.reactions.logXcp, (std::vector<bool>{true, false, false}));
}

TEST(ReactionModelTerms, ReactionsNeedTwoPhases) {
  Chemistry f(false, 1, 1, 1);
  ReactionModelTerms m = f.model();
  // The model is built outside the macro, so the exit must come from setup() and not from the
  // constructor.
  KOVA_EXPECT_EXIT(m.setup(), 1, "Chemical reactions need two or more phases; the run has 1");
}

TEST(ReactionModelTerms, SolidBalanceRowsFollowComponentAndEnergyRows) {
  struct Case {
    bool thermal;
    double amount;
    // The solid row follows three component rows, and the energy row in a thermal run: 3 or 4.
    std::size_t row;
  } cases[] = {{false, 0.7, 3}, {true, 0.7, 4}, {false, 0.0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thermal);
    Chemistry f(c.thermal);
    ReactionModelTerms m = f.model();
    m.setup();
    const auto& L = f.layout;
    f.at(L.SOLIDS) = ADScalar(c.amount, 3);
    f.oldAt(L.SOLIDS) = 0.9;
    // A thermal run with a present solid assembles its row (no mineral-index stop).
    m.assembleSolidBalances(f.rows, f.state, 0, f.scales, 1, f.old);
    // Old minus new amount, times the volume 4 of cell 1: 4 x (0.9 - 0.7) = 0.8.
    EXPECT_DOUBLE_EQ(f.rows[c.row].value(), 4.0 * (0.9 - c.amount));
    EXPECT_DOUBLE_EQ(f.rows[c.row].derivative(3), -4.0);
    // The scale is amount times volume, 2.8 here. Without any solid it falls back to the volume
    // alone, so it does not become zero.
    EXPECT_DOUBLE_EQ(f.scales[c.row], c.amount != 0.0 ? c.amount * 4.0 : 4.0);
    // The row just before, the last component's or the energy row, must stay untouched.
    EXPECT_EQ(f.rows[c.row - 1].value(), 0.0);
  }
}

TEST(ReactionModelTerms, KineticSourcesScaleByPoreVolumeAndTimeStep) {
  Chemistry f;
  ReactionModelTerms m = f.model();
  m.setup();
  const auto& L = f.layout;
  // The time step enters through this shared factor and not as an argument of the term.
  ReactionModel::layout().timeFactor = 0.5;
  const double r = 2e-3, pv = 0.75, dt = 0.5;
  f.at(L.KINETIC) = ADScalar(r, 0);
  f.at(L.PV) = ADScalar(pv, 1);
  m.addKineticSources(f.rows, 0, f.state, 0);
  // Coefficients summed over the phase rows: CO2 0.5 + 0.5, Ca++ 1, mineral -1.
  const double expected[] = {0.0, 1.0, 1.0, -1.0};
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    // For CO2, 1 x 2e-3 x 0.75 x 0.5 = 7.5e-4 is added to the row; the dissolving mineral gets the
    // same amount with a minus sign. The rate is variable 0 and the pore volume variable 1, so
    // both factors of the product are checked.
    EXPECT_NEAR(f.rows[k].value(), expected[k] * r * pv * dt, 1e-18);
    EXPECT_NEAR(f.rows[k].derivative(0), expected[k] * pv * dt, 1e-15);
    EXPECT_NEAR(f.rows[k].derivative(1), expected[k] * r * dt, 1e-15);
  }
  // A cell without reactions gets no kinetic source.
  f.data.reactions.reactionCells = {true, false};
  // Cleared first, so that a zero afterwards proves nothing was added. The cell flags were changed
  // after setup() and still take effect.
  for (ADScalar& row : f.rows) row = 0.0;
  m.addKineticSources(f.rows, 1, f.state, 0);
  for (const ADScalar& row : f.rows) EXPECT_EQ(row.value(), 0.0);
}

TEST(ReactionModelTerms, SaltSourcesReachTheRowsWithoutKineticReactions) {
  // With no reactions of either kind, a shortcut on a zero reaction count would lose the salt
  // source.
  Chemistry f(false, 0, 0);
  f.data.reactions.rxnFlag4 = true;
  ReactionModelTerms m = f.model();
  m.setup();
  ReactionModel::layout().timeFactor = 2.0;
  f.data.reactions.saltRates()[1] = ADScalar(3e-4, 2);
  f.data.reactions.saltDissolutionFractions() = {0, 0, 0, 0.25, 0.0, 0.75};
  f.at(f.layout.PV) = 0.6;
  m.addKineticSources(f.rows, 1, f.state, 0);
  // Fraction x rate x pore volume x time factor: 0.25 x 3e-4 x 0.6 x 2 = 9e-5 in row 0 and 2.7e-4
  // in row 2.
  EXPECT_NEAR(f.rows[0].value(), 0.25 * 3e-4 * 0.6 * 2.0, 1e-18);
  EXPECT_EQ(f.rows[1].value(), 0.0);
  EXPECT_NEAR(f.rows[2].value(), 0.75 * 3e-4 * 0.6 * 2.0, 1e-18);
  EXPECT_NEAR(f.rows[2].derivative(2), 0.75 * 0.6 * 2.0, 1e-15);
}

// Activities: CO2 and Ca++ in phase 0 (variables 0 and 1), H2O 0 (left
// out), the mineral 1. K = 0.01.
TEST(ReactionModelTerms, EquilibriumFormsAgreeAtTheSolution) {
  struct Case {
    // The plain form is IAP - K; the log form is ln(IAP / K), fed with activities or with their
    // logarithms.
    bool logForm, logActivities;
    double iapFactor;  // IAP / K
    // dCO2 holds the derivative before the division by iapFactor done in the check. Plain form:
    // the Ca++ activity 0.5, listed as 1.0 for factor 2. Log form: 1 / 0.02 = 50. With log
    // activities the unknown is ln a, so the derivative is 1. stored is K in the plain form and 1
    // in the log forms.
    double value, dCO2, stored;
  } cases[] = {
      {false, false, 1.0, 0.0, 0.5, 0.01},
      {true, false, 1.0, 0.0, 50.0, 1.0},
      {true, true, 1.0, 0.0, 1.0, 1.0},
      {false, false, 2.0, 0.01, 1.0, 0.01},
      {true, false, 2.0, std::log(2.0), 50.0, 1.0},
      {true, true, 2.0, std::log(2.0), 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.logForm) + std::to_string(c.logActivities) + std::to_string(c.iapFactor));
    Chemistry f;
    f.data.reactions.rxnFlag5 = c.logForm;
    f.data.reactions.rxnFlag6 = c.logActivities;
    f.data.reactions.stoichiometry[0] = {1, 1, 1, 0, 0, 0, -1};  // H2O has activity 0: left out
    ReactionModelTerms m = f.model();
    m.setup();
    // Factor 1 gives 0.02 x 0.5 = 0.01 = K, the solution; factor 2 doubles the CO2 activity and
    // with it the IAP.
    const double co2 = 0.02 * c.iapFactor, ca = 0.5;
    std::vector<ADScalar> a(7, ADScalar(0.0));
    // The derivative is seeded on the value handed over, so with log activities it is taken with
    // respect to ln a.
    const auto put = [&](std::size_t k, double v, std::uint64_t var) {
      a[k] = c.logActivities ? ADScalar(std::log(v), var) : ADScalar(v, var);
    };
    put(1, co2, 0);
    put(2, ca, 1);
    // An activity of 1, or a logarithm of 0, makes the mineral's exponent of -1 without effect.
    a[6] = c.logActivities ? ADScalar(0.0) : ADScalar(1.0);
    if (c.logActivities) a[0] = ADScalar(0.0);  // a log value of 0 also drops out
    m.computeEquilibriumRelations(1, f.state, a, 0);
    const ADScalar& e = f.at(f.layout.EQUILIBRIUM);
    EXPECT_NEAR(e.value(), c.value, 1e-14);
    EXPECT_NEAR(e.derivative(0), c.dCO2 / (c.logActivities ? 1.0 : c.iapFactor), 1e-12);
    EXPECT_DOUBLE_EQ(m.storedEquilibriumConstant(1, 0), c.stored);
  }
}

TEST(ReactionModelTerms, EquilibriumRelationsSkipCellsWithoutReactions) {
  Chemistry f;
  // Set before setup(), which keeps flags of the right size.
  f.data.reactions.reactionCells = {false, true};
  ReactionModelTerms m = f.model();
  m.setup();
  // A marker value: had the relation been computed, the activities of 0.5 would give 0.5 x 0.5 /
  // 0.5 - 0.01 = 0.49.
  f.at(f.layout.EQUILIBRIUM) = 7.0;
  std::vector<ADScalar> a(7, ADScalar(0.5));
  m.computeEquilibriumRelations(0, f.state, a, 0);
  EXPECT_EQ(f.at(f.layout.EQUILIBRIUM).value(), 7.0);
}

TEST(ReactionModelTerms, PorosityUpdateTakesItsReferenceAtTheFirstCall) {
  Chemistry f;
  ReactionModelTerms m = f.model();
  m.setup();
  const auto& L = f.layout;
  // One list per direction, with one entry per cell.
  f.data.reactions.referencePermeabilityFactors[0] = {10.0, 11.0};
  f.data.reactions.referencePermeabilityFactors[1] = {20.0, 21.0};
  f.data.reactions.referencePermeabilityFactors[2] = {5.0, 6.0};
  f.at(L.SOLIDS) = ADScalar(0.4, 2);
  f.at(L.PV) = ADScalar(0.75, 1);
  // This call records 0.4 as the reference solid amount, so it leaves the pore volume as it is.
  m.updatePorosityFromSolids(f.state, 0);
  EXPECT_DOUBLE_EQ(f.at(L.PV).value(), 0.75);
  EXPECT_NEAR(f.at(L.PV).derivative(1), 1.0, 1e-15);
  // Dissolving half the mineral frees V MV dn of pore space.
  f.at(L.SOLIDS) = ADScalar(0.2, 2);
  // The update writes its result over PV, so the unadjusted value goes back in before the next
  // call; otherwise the corrections would add up.
  f.at(L.PV) = ADScalar(0.75, 1);
  m.updatePorosityFromSolids(f.state, 0);
  // Volume x molar volume x dissolved amount: 2.5 x 0.1 x 0.2 = 0.05, so the pore volume becomes
  // 0.8.
  EXPECT_NEAR(f.at(L.PV).value(), 0.75 + 2.5 * 0.1 * 0.2, 1e-15);
  EXPECT_NEAR(f.at(L.PV).derivative(2), -2.5 * 0.1, 1e-15);
  // The Kozeny-Carman form. With phi = 0.32, F = 0.032768 / 0.4624, about 0.0709. The stored
  // factors are multiplied by F itself, not by its ratio to an initial value.
  const double phi = 0.8 / 2.5, F = phi * phi * phi / ((1 - phi) * (1 - phi));
  EXPECT_TRUE(m.hasUpdatedPermeability(0));
  // Cell 1 was never updated, so a caller must ask before reading a permeability.
  EXPECT_FALSE(m.hasUpdatedPermeability(1));
  EXPECT_NEAR(m.permeability(0, 0), 10.0 * F, 1e-14);
  EXPECT_NEAR(m.permeability(1, 0), 20.0 * F, 1e-14);
  EXPECT_NEAR(m.permeability(2, 0), 5.0 * F, 1e-14);
}

TEST(ReactionModelTerms, PoreVolumeFromSolidsKeepsTheInertRock) {
  Chemistry f;
  ReactionModelTerms m = f.model();
  m.setup();
  const auto& L = f.layout;
  f.at(L.SOLIDS) = ADScalar(0.5, 2);
  m.computePoreVolumeFromSolids(f.state, 1);
  // First use: the input porosity's pore volume.
  EXPECT_NEAR(m.solidPoreVolume(1).value(), 0.2 * 4.0, 1e-15);
  f.at(L.SOLIDS) = ADScalar(0.1, 2);
  m.computePoreVolumeFromSolids(f.state, 1);
  // The total volume 4 less pores 0.8 and mineral 4 x 0.1 x 0.5 = 0.2 leaves 3.0 of other rock,
  // which stays fixed. With 0.1 of mineral amount left, the pores are 4 - 3.0 - 0.04 = 0.96. The
  // result is kept in the model and read through solidPoreVolume.
  EXPECT_NEAR(m.solidPoreVolume(1).value(), 0.8 + 4.0 * 0.1 * 0.4, 1e-15);
  EXPECT_NEAR(m.solidPoreVolume(1).derivative(2), -0.4, 1e-15);
}

TEST(ReactionModelTerms, AccumulationOfIonsFollowsTheOilUnknownWhenOilVanishes) {
  struct Case {
    FormulationType code;
    double s, sOld;
    // True when the natural formulation finds the oil saturation vanishing at either time level;
    // 1e-6 counts as vanished, 0.2 does not. The molar formulation leaves the rows alone.
    bool acts;
  } cases[] = {{FormulationType::Natural, 1e-6, 0.3, true},
               {FormulationType::Natural, 0.2, 0.0, true},
               {FormulationType::Natural, 0.2, 0.3, false},
               {FormulationType::Molar, 1e-6, 0.3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    Chemistry f;
    f.data.solverControl.model.formulation = c.code;
    ReactionModelTerms m = f.model();
    m.setup();
    // With the identity map, component k has row k, so the Ca++ row is row 2.
    f.data.phaseStatus.setIdentityVariableMap(4);
    const auto& L = f.layout;
    f.at(L.SAT, 0) = c.s;
    f.oldAt(L.SAT, 0) = c.sOld;
    f.at(L.COMP_AUX, 2) = ADScalar(-3.0, 5);
    // Starting from 1 tells a replaced row from one that was added to.
    for (std::size_t k = 0; k < 3; ++k) f.rows[k] = 1.0;
    m.adjustAccumulation(f.rows, f.scales, f.state, f.old);
    EXPECT_EQ(f.rows[0].value(), 1.0);
    EXPECT_EQ(f.rows[1].value(), 1.0);
    if (c.acts) {
      // The ion's accumulation is replaced by a relation in its COMP_AUX unknown with derivative
      // 1, which keeps the row solvable without oil. The mole fraction is set to 1e-15 along with
      // it.
      EXPECT_EQ(f.rows[2].value(), -15.0);
      EXPECT_EQ(f.rows[2].derivative(5), 1.0);
      EXPECT_EQ(f.scales[2], -15.0 * 1e12);
      EXPECT_EQ(f.at(L.XCP, 2).value(), 1e-15);
    } else {
      EXPECT_EQ(f.rows[2].value(), 1.0);
    }
  }
}

// Every derivative of the cell's reaction rows against central differences:
// solid balance and kinetic sources (after the porosity update moved the
// pore volume), and the equilibrium relation in each form.
TEST(ReactionModelTerms, ReactionRowsMatchFiniteDifferences) {
  for (const bool logForm : {false, true}) {
    SCOPED_TRACE(logForm);
    Chemistry f;
    f.data.reactions.rxnFlag5 = logForm;
    f.data.reactions.referencePermeabilityFactors[0] = {1.0, 1.0};
    f.data.reactions.referencePermeabilityFactors[1] = {1.0, 1.0};
    f.data.reactions.referencePermeabilityFactors[2] = {1.0, 1.0};
    ReactionModelTerms m = f.model();
    m.setup();
    ReactionModel::layout().timeFactor = 0.7;
    const auto& L = f.layout;
    f.oldAt(L.SOLIDS) = 0.45;
    // The reference solid volume from the old amount.
    f.at(L.SOLIDS) = 0.45;
    f.at(L.PV) = 0.75;
    // Fixes the reference amount at 0.45 outside the residual. Otherwise the first evaluation
    // would set it from its own input and the differences would be taken around a moved reference.
    m.updatePorosityFromSolids(f.state, 0);
    // The unknowns are solid amount, kinetic rate, pore volume and the activities of CO2 and Ca++,
    // in this order.
    const auto residual = [&](const std::vector<ADScalar>& x) {
      f.at(L.SOLIDS) = x[0];
      f.at(L.KINETIC) = x[1];
      f.at(L.PV) = x[2];
      // The terms add to the rows, so each evaluation starts from zero.
      for (ADScalar& r : f.rows) r = 0.0;
      // Comes before the kinetic sources, which multiply by the updated pore volume; this is how
      // their derivative in the solid amount arises. At 0.4 it is 0.75 + 2.5 x 0.1 x 0.05 =
      // 0.7625.
      m.updatePorosityFromSolids(f.state, 0);
      m.assembleSolidBalances(f.rows, f.state, 0, f.scales, 0, f.old);
      m.addKineticSources(f.rows, 0, f.state, 0);
      std::vector<ADScalar> a(7, ADScalar(0.0));
      a[1] = x[3];
      a[2] = x[4];
      a[6] = 1.0;
      m.computeEquilibriumRelations(0, f.state, a, 0);
      std::vector<ADScalar> out(f.rows.begin(), f.rows.begin() + 4);
      out.push_back(f.at(L.EQUILIBRIUM));
      out.push_back(f.at(L.PV));
      return out;
    };
    test::FDJacobianOptions options;
    options.stepFloor = 1e-3;
    // The point lies off equilibrium, 0.03 x 0.4 = 0.012 against K = 0.01, and off the reference
    // solid amount, so the relation and the porosity correction are both nonzero.
    test::expectJacobianMatches(residual, {0.4, 3e-3, 0.75, 0.03, 0.4}, options);
  }
}

}  // namespace
}  // namespace kova
