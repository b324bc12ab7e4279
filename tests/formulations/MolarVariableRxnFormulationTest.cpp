/*
 * Checks the molar-variable reaction formulation on one three-component, two-phase cell with a
 * mineral: which properties become unknowns, and how one overall fraction is closed from the
 * others. Each test builds a MolarRun, which fills the process-wide simulation and layout
 * singletons and then asks the factory for the formulation. The tests read the resulting layout
 * and indicator table, or hand computeClosure a property row of AD scalars and compare values and
 * derivatives. Since the singletons are shared, a run resets them on entry and exit, and two runs
 * must not be alive together.
 */
#include "formulations/MolarVariableRxnFormulation.hpp"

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

// Components H2O, CO2 and nAq extra aqueous species, two phases (oil 0 holds
// the aqueous species, gas 1), one mineral, one kinetic reaction.
struct MolarRun {
  SimulationData& data = SimulationData::instance();
  CellPropertyLayout& layout = CellPropertyLayout::instance();
  std::unique_ptr<NonlinearFormulation> form;

  MolarRun(std::int32_t reactionType, bool thermal, std::int32_t nAq) {
    SimulationData::resetForTests();
    CellPropertyLayout::reset();
    ReactionModel::resetLayout();
    // The first count and the aqueous count add up to three, as 3 + 0 or 2 + 1. The expected
    // indices in the tests rely on that total.
    setCellPropertyLayout(layout, 3 - nAq, 2, 3, 0, nAq, 1, 1, 0);
    data.solverControl.model.thermal = thermal;
    data.solverControl.model.fluidType = FluidType::Compositional;
    data.solverControl.model.formulation = FormulationType::Molar;
    data.phases.oil = 0;
    data.phases.gas = 1;
    data.reactions.reactionModelType = reactionType;
    form = createFormulation(FormulationBlock::FlowTransport, 2, reactionType,
                             FormulationInputs{data, layout, data.phaseStatus});
  }
  ~MolarRun() {
    // The formulation was built from the singletons, so it is released before they are reset.
    form.reset();
    SimulationData::resetForTests();
    CellPropertyLayout::reset();
    ReactionModel::resetLayout();
  }
  MolarRun(const MolarRun&) = delete;
  MolarRun& operator=(const MolarRun&) = delete;

  std::vector<std::int32_t> indicator() {
    // One row per status, one column per property. The -1 prefill makes a property that the
    // formulation leaves untouched read as no unknown.
    std::vector<std::int32_t> table(static_cast<std::size_t>(layout.statusCount * layout.propertyCount), -1);
    form->fillIndicatorTable(table);
    return table;
  }
};

TEST(MolarVariableRxnFormulation, CountsAndUnknownsOfEveryStatus) {
  const struct {
    std::int32_t type;
    bool thermal;
    std::int32_t nAq;
    const char* name;
    bool extraAsLog;
  } cases[] = {{1, false, 0, "MolarVariableRxnFormulationT", false},
               {1, true, 0, "MolarVariableRxnFormulationT", false},
               {2, false, 1, "MolarVariableRxnFormulation", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MolarRun run(c.type, c.thermal, c.nAq);
    const CellPropertyLayout& L = run.layout;
    EXPECT_EQ(run.form->name, c.name);
    // Pressure, two of the three overall fractions and the mineral make four unknowns; temperature
    // makes five in the thermal case.
    const std::int32_t unknowns = 3 + 1 + (c.thermal ? 1 : 0);
    EXPECT_EQ(L.unknownsPerCell, unknowns);
    EXPECT_EQ(L.updateStride, unknowns);
    EXPECT_EQ(L.componentsWithSolids, unknowns);
    std::vector<std::int32_t> identity(static_cast<std::size_t>(unknowns));
    for (std::int32_t k = 0; k < unknowns; ++k) identity[static_cast<std::size_t>(k)] = k;
    EXPECT_EQ(run.data.phaseStatus.primaryVariableMap, identity);
    const std::vector<std::int32_t> table = run.indicator();
    // Temperature takes index 1 when present and moves the later unknowns up by one, so the
    // mineral sits at 3 or 4.
    const std::int32_t t = c.thermal ? 1 : 0;
    for (std::int32_t s = 0; s + 1 < L.statusCount; ++s) {
      const auto entry = [&](std::int32_t p) { return table[static_cast<std::size_t>(s * L.propertyCount + p)]; };
      EXPECT_EQ(entry(L.PRES), 0);
      EXPECT_EQ(entry(L.TEMP), c.thermal ? 1 : -1);
      EXPECT_EQ(entry(L.ZC), 1 + t);
      // Component 1 is the closure component.
      EXPECT_EQ(entry(L.ZC + 1), -1);
      // Component 2 has its unknown in exactly one place: the overall fraction, or its COMP_AUX
      // slot when it is solved as a logarithm.
      EXPECT_EQ(entry(L.ZC + 2), c.extraAsLog ? -1 : 2 + t);
      EXPECT_EQ(entry(L.COMP_AUX + 2), c.extraAsLog ? 2 + t : -1);
      EXPECT_EQ(entry(L.SOLIDS), 3 + t);
    }
  }
}

TEST(MolarVariableRxnFormulation, ClosureComponentIsComponentOne) {
  MolarRun run(1, false, 0);
  const CellPropertyLayout& L = run.layout;
  std::vector<ADScalar> state(static_cast<std::size_t>(L.propertyCount), ADScalar(0.0));
  const auto z = [&](std::int32_t c) -> ADScalar& { return state[static_cast<std::size_t>(L.ZC + c)]; };
  z(0) = ADScalar(0.3, 0);
  z(1) = 0.9;  // stale
  z(2) = ADScalar(0.2, 1);
  // Status 2 holds oil and gas: the closure, floor and normalisation, then
  // the closure again.
  run.form->computeClosure(state, 2);
  // 1 - 0.3 - 0.2 = 0.5, and the slope is -1 for both seeded fractions.
  EXPECT_NEAR(z(1).value(), 0.5, 1e-15);
  EXPECT_NEAR(z(1).derivative(0), -1.0, 1e-15);
  EXPECT_NEAR(z(1).derivative(1), -1.0, 1e-15);
  EXPECT_NEAR(z(0).value() + z(1).value() + z(2).value(), 1.0, 1e-15);
  // Status 1 (gas only): the closure alone.
  z(0) = ADScalar(0.6, 0);
  // z(2) still holds 0.2 from the first call, so the result is 1 - 0.6 - 0.2 = 0.2.
  run.form->computeClosure(state, 1);
  EXPECT_NEAR(z(1).value(), 0.2, 1e-15);
}

TEST(MolarVariableRxnFormulation, ExtraSpeciesLeaveTheClosureWithoutReactingOil) {
  // CO2_SEQ: H2O, CO2 and one ion; the ion's unknown is its log fraction.
  for (const double so : {0.5, 0.01}) {
    SCOPED_TRACE(so);
    MolarRun run(2, false, 1);
    const CellPropertyLayout& L = run.layout;
    std::vector<ADScalar> state(static_cast<std::size_t>(L.propertyCount), ADScalar(0.0));
    const auto z = [&](std::int32_t c) -> ADScalar& { return state[static_cast<std::size_t>(L.ZC + c)]; };
    state[static_cast<std::size_t>(L.SAT)] = so;
    z(0) = ADScalar(0.7, 0);
    // Stored without a derivative, so the slope checked below has to come from the log unknown: d
    // exp(u)/du = exp(u) = 0.01.
    z(2) = 0.01;
    state[static_cast<std::size_t>(L.COMP_AUX + 2)] = ADScalar(std::log(0.01), 1);
    run.form->computeClosure(state, 2);
    // The ion's fraction carries the derivative of its log unknown.
    EXPECT_NEAR(z(2).value(), 0.01, 1e-15);
    EXPECT_NEAR(z(2).derivative(1), 0.01, 1e-15);
    // Above the threshold the ion counts in the closure, 1 - 0.7 - 0.01 = 0.29. Otherwise it drops
    // out, leaving 1 - 0.7 = 0.3 with no slope in the ion's unknown.
    if (so > run.data.reactions.rxnValue) {
      EXPECT_NEAR(z(1).value(), 0.29, 1e-14);
      EXPECT_NEAR(z(1).derivative(1), -0.01, 1e-15);
    } else {
      EXPECT_NEAR(z(1).value(), 0.3, 1e-14);
      EXPECT_EQ(z(1).derivative(1), 0.0);
    }
    EXPECT_NEAR(z(1).derivative(0), -1.0, 1e-15);
  }
}

}  // namespace
}  // namespace kova
