#include "formulations/NaturalVariableRxnFormulation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "formulations/NonlinearFormulationFactory.hpp"
#include "input/ReactionModel.hpp"
#include "input/SimulationData.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// Three components, two phases (oil 0, gas 1), one mineral. Statuses: 0 {oil},
// 1 {gas}, 2 {oil, gas}, 3 {solid}, 4 {oil, solid}, 5 {gas, solid},
// 6 {oil, gas, solid}, 7 none.
struct NaturalRun {
  SimulationData& data = SimulationData::instance();
  CellPropertyLayout& layout = CellPropertyLayout::instance();
  std::unique_ptr<NonlinearFormulation> form;

  NaturalRun(std::int32_t reactionType, bool kineticSolid, bool thermal = false) {
    SimulationData::resetForTests();
    CellPropertyLayout::reset();
    ReactionModel::resetLayout();
    setCellPropertyLayout(layout, 3, 2, 3, 0, 0, 1, 1, 0);
    data.solverControl.model.thermal = thermal;
    data.solverControl.model.fluidType = FluidType::Compositional;
    data.phases.oil = 0;
    data.phases.gas = 1;
    data.reactions.reactionModelType = reactionType;
    data.reactions.kineticMinerals = {kineticSolid};
    // One elementary kinetic reaction: mineral = component 1 (in oil).
    data.reactions.nkr = 1;
    data.reactions.ns = 1;
    data.reactions.kineticTypes = {2};
    data.reactions.kineticElementary = {KineticRateRecord{}};
    data.reactions.stoichiometry = {{0, 1, 0, 0, 0, 0, -1}};
    data.fluid.compNames = {"H2O", "CO2", "Ca++"};
    data.reactions.ionCharges = {2.0};
    data.reactions.ionSizes = {6.0};
    form = createFormulation(FormulationBlock::FlowTransport, 0, reactionType,
                             FormulationInputs{data, layout, data.phaseStatus});
  }
  ~NaturalRun() {
    form.reset();
    SimulationData::resetForTests();
    CellPropertyLayout::reset();
    ReactionModel::resetLayout();
  }
  NaturalRun(const NaturalRun&) = delete;
  NaturalRun& operator=(const NaturalRun&) = delete;

  std::vector<std::int32_t> indicator() {
    std::vector<std::int32_t> table(static_cast<std::size_t>(layout.statusCount * layout.propertyCount), -1);
    form->fillIndicatorTable(table);
    return table;
  }
  std::int32_t entry(const std::vector<std::int32_t>& table, std::int32_t status, std::int32_t property) const {
    return table[static_cast<std::size_t>(status * layout.propertyCount + property)];
  }
  std::int32_t unknownCount(const std::vector<std::int32_t>& table, std::int32_t status) const {
    std::int32_t n = 0;
    for (std::int32_t p = 0; p < layout.propertyCount; ++p) n += entry(table, status, p) >= 0 ? 1 : 0;
    return n;
  }
};

TEST(NaturalVariableRxnFormulation, GeneralClassNumbersSolidsAfterSaturations) {
  for (const bool kinetic : {false, true}) {
    SCOPED_TRACE(kinetic);
    NaturalRun run(1, kinetic);
    const CellPropertyLayout& L = run.layout;
    EXPECT_EQ(run.form->name, "NaturalVariableRxnFormulationT");
    EXPECT_EQ(L.unknownsPerCell, 4);
    EXPECT_EQ(L.componentsWithSolids, 4);
    EXPECT_EQ(L.updateStride, 1 + 2 + 6);  // ns + np + allowed pairs
    EXPECT_EQ(run.data.phaseStatus.primaryVariableMap, (std::vector<std::int32_t>{0, 1, 2, 3}));
    const std::vector<std::int32_t> t = run.indicator();
    // Oil and gas with the solid: p, S_oil, n, x_gas (3), x_oil (3).
    EXPECT_EQ(run.entry(t, 6, L.PRES), 0);
    EXPECT_EQ(run.entry(t, 6, L.SAT), 1);
    EXPECT_EQ(run.entry(t, 6, L.SOLIDS), 2);
    EXPECT_EQ(run.entry(t, 6, L.XCP + 3), 3);
    EXPECT_EQ(run.entry(t, 6, L.XCP + 0), 6);
    EXPECT_EQ(run.unknownCount(t, 6), 9);
    // Without the solid in the status only a kinetic solid keeps its unknown.
    EXPECT_EQ(run.entry(t, 2, L.SOLIDS), kinetic ? 2 : -1);
    EXPECT_EQ(run.unknownCount(t, 2), kinetic ? 9 : 8);
    EXPECT_EQ(run.unknownCount(t, 0), kinetic ? 5 : 4);
  }
}

TEST(NaturalVariableRxnFormulation, Co2SeqClassKeepsIonUnknownsInEveryStatus) {
  NaturalRun run(2, true);
  const CellPropertyLayout& L = run.layout;
  EXPECT_EQ(run.form->name, "NaturalVariableRxnFormulation");
  EXPECT_EQ(L.unknownsPerCell, 4);
  EXPECT_EQ(L.updateStride, 1 + 2 + 6);
  // Without LOGXCPTABLE the flags exist already: components 0 and 1 plain,
  // the ion (2) by its logarithm.
  EXPECT_EQ(run.data.reactions.logXcp, (std::vector<bool>{false, false, true}));
  const std::vector<std::int32_t> t = run.indicator();
  // Gas alone: p, ion log, solid, gas fractions.
  EXPECT_EQ(run.entry(t, 1, L.PRES), 0);
  EXPECT_EQ(run.entry(t, 1, L.COMP_AUX + 2), 1);
  EXPECT_EQ(run.entry(t, 1, L.SOLIDS), 2);
  EXPECT_EQ(run.entry(t, 1, L.XCP + 3), 3);
  EXPECT_EQ(run.entry(t, 1, L.XCP + 0), -1);
  // Oil and gas: p, S_oil, ion log, solid, x_oil of 0 and 1, gas fractions.
  EXPECT_EQ(run.entry(t, 2, L.SAT), 1);
  EXPECT_EQ(run.entry(t, 2, L.COMP_AUX + 2), 2);
  EXPECT_EQ(run.entry(t, 2, L.SOLIDS), 3);
  EXPECT_EQ(run.entry(t, 2, L.XCP + 0), 4);
  EXPECT_EQ(run.entry(t, 2, L.XCP + 1), 5);
  EXPECT_EQ(run.entry(t, 2, L.XCP + 5), 8);
  EXPECT_EQ(run.unknownCount(t, 2), 9);
}

TEST(NaturalVariableRxnFormulation, Co2SeqLocalRows) {
  NaturalRun run(2, true);
  const CellPropertyLayout& L = run.layout;
  dynamic_cast<NaturalVariableRxnFormulation&>(*run.form).reactionModel().setup();
  std::vector<ADScalar> state(static_cast<std::size_t>(L.propertyCount), ADScalar(0.0));
  std::vector<double> old(state.size(), 0.0);
  const auto at = [&](std::int32_t k) -> ADScalar& { return state[static_cast<std::size_t>(k)]; };
  const double xo[] = {0.9, 1e-12, 0.05}, xg[] = {0.01, 0.98, 0.0};
  for (int c = 0; c < 3; ++c) {
    at(L.XCP + c) = ADScalar(xo[c], static_cast<std::uint64_t>(c));
    at(L.XCP + 3 + c) = ADScalar(xg[c], static_cast<std::uint64_t>(3 + c));
    at(L.FUG + c) = 10.0 + c;
    at(L.FUG + 3 + c) = 12.0 + 2 * c;
  }
  at(L.SOLIDS) = 0.5;
  old[static_cast<std::size_t>(L.SOLIDS)] = 0.5;
  std::vector<ADScalar> rows(static_cast<std::size_t>(L.updateStride), ADScalar(5.0));
  std::vector<double> scales(rows.size(), 0.0);
  run.form->assembleLocalEquations(rows, state, 6, scales, 0, old);
  // Solid row, then the sums of oil and gas, then the equalities of 0 and 1.
  EXPECT_EQ(rows[3].value(), 0.0);
  EXPECT_NEAR(rows[4].value(), 0.95 + 1e-12 - 1.0, 1e-15);
  EXPECT_EQ(rows[4].derivative(2), 1.0);
  EXPECT_EQ(scales[4], 1e-6);
  EXPECT_NEAR(rows[5].value(), -0.01, 1e-15);
  EXPECT_NEAR(rows[6].value(), 10.0 - 12.0, 1e-15);
  EXPECT_NEAR(scales[6], 11.0, 1e-15);
  // Component 1 is a trace in oil: its equality gets the large scale.
  EXPECT_NEAR(rows[7].value(), 11.0 - 14.0, 1e-15);
  EXPECT_EQ(scales[7], 1e20);
  EXPECT_EQ(rows[8].value(), 0.0);
  EXPECT_EQ(rows[0].value(), 5.0);  // balances are not local rows
}

}  // namespace
}  // namespace kova
