/*
 * Builds the base formulation through test::BareFormulation and looks up the factory table,
 * comparing both with values worked out by hand. A test makes a RunSettings first; the black-oil
 * tests then set the global phase indices and copy them into SimulationData before they construct
 * the formulation. Results come partly from the formulation and partly from the SimulationData and
 * CellPropertyLayout singletons, so the order of these steps matters. The factory tests cover
 * lookup, which answers nullptr for a code it does not have, and creation, which ends the process
 * instead.
 */
#include "formulations/NonlinearFormulation.hpp"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "formulations/FormulationTestSupport.hpp"
#include "formulations/NonlinearFormulationFactory.hpp"
#include "input/PhaseIndices.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

TEST(NonlinearFormulationTest, ConstructorSetsTheRunWideCounts) {
  const struct {
    const char* name;
    int nc, np, ns;
    bool thermal;
    // unknowns is nc, plus one for a thermal run; a solid adds none. statuses is 2^(np + ns), plus
    // two when a thermal run has three phases: 2^3 + 2 = 10, while two phases and a solid give 2^3
    // = 8.
    std::int32_t unknowns, statuses;
  } cases[] = {
      {"isothermal, three phases", 4, 3, 0, false, 4, 8},
      {"thermal, three phases", 4, 3, 0, true, 5, 10},
      {"thermal, two phases", 3, 2, 0, true, 4, 4},
      {"two phases and a solid", 3, 2, 1, false, 3, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RunSettings run(c.nc, c.np, c.thermal, FluidType::Compositional, c.ns);
    test::BareFormulation f(run.inputs());
    const CellPropertyLayout& l = CellPropertyLayout::instance();
    EXPECT_EQ(l.unknownsPerCell, c.unknowns);
    EXPECT_EQ(l.statusCount, c.statuses);
    EXPECT_EQ(f.thermal, c.thermal);
    EXPECT_EQ(f.isThermalRun(), c.thermal);
    EXPECT_FALSE(f.dampingActive);
    EXPECT_EQ(f.dampingFactor, 1.0);
    // The member lists are indexed by status, so their number has to match the layout's status
    // count.
    EXPECT_EQ(SimulationData::instance().phaseStatus.membersOfStatus.size(), static_cast<std::size_t>(c.statuses));
    EXPECT_EQ(f.primaryVariableMap().size(), static_cast<std::size_t>(c.unknowns));
    EXPECT_EQ(f.sequentialUnknown(), l.PRES);
    EXPECT_EQ(f.connectionUnknownCount(), 0);
  }
}

TEST(NonlinearFormulationTest, StatusListsAndBlackOilMapThroughTheBase) {
  test::RunSettings run(3, 3, false, FluidType::BlackOil);
  gasPhaseIndex = 0;
  oilPhaseIndex = 1;
  waterPhaseIndex = 2;
  // The snapshot must follow the three assignments and precede the constructor, or the formulation
  // would be built on other phase indices.
  SimulationData::instance().phases = currentPhaseIndices();
  test::BareFormulation f(run.inputs());
  // The globals can go back to their defaults here: the checks below still see the black-oil
  // order, which the formulation and SimulationData hold by now.
  resetPhaseIndices();
  // The spans are copied into vectors because std::span has no equality operator.
  EXPECT_EQ(std::vector<std::int32_t>(f.statusPhases(5).begin(), f.statusPhases(5).end()),
            (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(std::vector<std::int32_t>(f.statusMembers(6).begin(), f.statusMembers(6).end()),
            (std::vector<std::int32_t>{0, 1, 2}));
  // Status 7, the last of the eight, holds no phase. A status of -1 gives the same empty list, so
  // callers may pass it without a range check.
  EXPECT_TRUE(f.statusPhases(7).empty());
  EXPECT_TRUE(f.statusPhases(-1).empty());
  // Entry k is the row of component k: gas (0) goes to row 2, oil stays in row 1 and water goes to
  // row 0.
  EXPECT_EQ(std::vector<std::int32_t>(f.primaryVariableMap().begin(), f.primaryVariableMap().end()),
            (std::vector<std::int32_t>{2, 1, 0}));
  const PhaseStatusTable& table = SimulationData::instance().phaseStatus;
  // The oil phase starts at component 0 because it can hold dissolved gas; the water phase starts
  // at its own component 2.
  EXPECT_EQ(table.firstComponentInPhase, (std::vector<std::int32_t>{0, 0, 2}));
  EXPECT_FALSE(table.isAdmissible(f.statusPhases(4)));  // gas and water: no oil
  // The base status rule.
  std::vector<tanglo::ADScalar> fractions = {0.5, 5e-13, 0.5};
  // The middle fraction of 5e-13 counts as absent and is set to zero in place, which leaves gas
  // and water, status 4. The rule returns that status although the table above does not admit it,
  // so admissibility is a separate question.
  EXPECT_EQ(f.statusFromFractions(fractions), 4);
  EXPECT_EQ(fractions[1].value(), 0.0);
}

// The default well-source placement: source k leaves row map[k] of the
// perforated cell as rate x dt (the black-oil map reverses the rows), and
// stops at the first source whose row the cell does not have.
TEST(NonlinearFormulationTest, WellSourcesGoToTheMappedRowsOfTheCell) {
  test::RunSettings run(3, 3, false, FluidType::BlackOil);
  gasPhaseIndex = 0;
  oilPhaseIndex = 1;
  waterPhaseIndex = 2;
  SimulationData::instance().phases = currentPhaseIndices();
  test::BareFormulation f(run.inputs());
  // Resetting before the ASSERT matters: a failed ASSERT leaves the test at once and would skip a
  // reset placed after it.
  resetPhaseIndices();
  ASSERT_EQ(std::vector<std::int32_t>(f.primaryVariableMap().begin(), f.primaryVariableMap().end()),
            (std::vector<std::int32_t>{2, 1, 0}));
  // Each source carries its own derivative variable (5, 6, 7), so the derivatives below show which
  // source reached which row.
  const std::vector<tanglo::ADScalar> sources = {tanglo::ADScalar(3.0, 5), tanglo::ADScalar(-7.0, 6),
                                                 tanglo::ADScalar(11.0, 7)};
  const double dt = 0.25;
  // All rows present (plus one beyond the map that no source reaches).
  std::vector<tanglo::ADScalar> rows = {1.0, 2.0, 4.0, 8.0};
  f.addWellSources(rows, sources, dt);
  // Sources are taken off the row. Source 2 lands in row 0: 1 - 11 x 0.25 = -1.75; source 0 lands
  // in row 2: 4 - 3 x 0.25 = 3.25.
  EXPECT_DOUBLE_EQ(rows[0].value(), 1.0 - 11.0 * dt);
  EXPECT_DOUBLE_EQ(rows[1].value(), 2.0 + 7.0 * dt);
  EXPECT_DOUBLE_EQ(rows[2].value(), 4.0 - 3.0 * dt);
  EXPECT_DOUBLE_EQ(rows[3].value(), 8.0);
  EXPECT_DOUBLE_EQ(rows[0].derivative(7), -dt);
  EXPECT_DOUBLE_EQ(rows[1].derivative(6), -dt);
  EXPECT_DOUBLE_EQ(rows[2].derivative(5), -dt);
  EXPECT_DOUBLE_EQ(rows[2].derivative(6), 0.0);
  // Two rows: source 0 maps to row 2, outside the cell, and nothing is
  // written past the cell's block.
  std::vector<tanglo::ADScalar> two = {1.0, 2.0, 4.0};
  // The span hides the third entry, which stands guard behind the block. Sources 1 and 2 map to
  // rows 1 and 0, which do exist, yet these stay unchanged too: the loop ends at source 0 instead
  // of skipping it.
  f.addWellSources(std::span<tanglo::ADScalar>(two).first(2), sources, dt);
  EXPECT_DOUBLE_EQ(two[0].value(), 1.0);
  EXPECT_DOUBLE_EQ(two[1].value(), 2.0);
  EXPECT_DOUBLE_EQ(two[2].value(), 4.0);
}

TEST(NonlinearFormulationTest, ConnectionIndicatorWithAndWithoutGeomechanics) {
  test::RunSettings run(3, 3, false);
  test::BareFormulation f(run.inputs());
  std::vector<std::int32_t> indicator;
  // The result is the number of blocks of four entries in the indicator: 2 x 4 = 8 here, 3 x 4 =
  // 12 with geomechanics.
  EXPECT_EQ(f.connectionIndicator(indicator), 2);
  EXPECT_EQ(indicator, (std::vector<std::int32_t>{0, -1, -1, -1, -1, -1, -1, -1}));
  // Set after construction, so the flag has to be read at the call. The same vector is passed
  // again and must be overwritten, not appended to.
  SimulationData::instance().withGeomechanics = true;
  EXPECT_EQ(f.connectionIndicator(indicator), 3);
  EXPECT_EQ(indicator, (std::vector<std::int32_t>{0, 1, 2, -1, 0, 1, 2, -1, 0, 1, 2, -1}));
}

TEST(NonlinearFormulationFactoryTest, TableByCodeAndReactionType) {
  using B = FormulationBlock;
  const struct {
    B block;
    // Reaction 0 selects the plain class and 2 the class without the T suffix. Reaction 7 gets the
    // same class as 1, so a value outside the known ones still finds a maker.
    std::int32_t code, reaction;
    const char* className;
  } cases[] = {
      {B::FlowTransport, 0, 0, "NaturalVariableFormulation"},
      {B::FlowTransport, 0, 1, "NaturalVariableRxnFormulationT"},
      {B::FlowTransport, 0, 2, "NaturalVariableRxnFormulation"},
      {B::FlowTransport, 0, 7, "NaturalVariableRxnFormulationT"},
      {B::FlowTransport, 1, 0, "NaturalVariableFormulationT"},
      {B::FlowTransport, 1, 2, "NaturalVariableRxnFormulation"},
      {B::FlowTransport, 2, 0, "MolarVariableFormulation"},
      {B::FlowTransport, 2, 1, "MolarVariableRxnFormulationT"},
      {B::FlowTransport, 2, 2, "MolarVariableRxnFormulation"},
      {B::FlowTransport, 3, 2, "GammaVariableFormulation"},
      {B::FlowTransport, 5, 0, "NaturalVariableFormulationTotalVelocity"},
      {B::FlowTransport, 6, 1, "TotalVelocityFormulationFT"},
      {B::Flow, 4, 0, "DeadOilFormulationFlow"},
      {B::Flow, 5, 0, "TotalVelocityFormulationFlow"},
      {B::Transport, 4, 0, "DeadOilFormulationTransport"},
      {B::Transport, 5, 0, "TotalVelocityFormulationTransport"},
  };
  for (const auto& c : cases) {
    const FormulationMaker* m = findFormulationMaker(c.block, c.code, c.reaction);
    // ASSERT rather than EXPECT, since the next line dereferences the pointer.
    ASSERT_NE(m, nullptr) << c.className;
    EXPECT_STREQ(m->className, c.className);
  }
  // Code 4 exists for Flow and for Transport but not for the coupled block, so a code has a
  // meaning only together with its block.
  EXPECT_EQ(findFormulationMaker(B::FlowTransport, 4, 0), nullptr);
  EXPECT_EQ(findFormulationMaker(B::FlowTransport, 9, 0), nullptr);
  EXPECT_EQ(findFormulationMaker(B::Flow, 0, 0), nullptr);
}

// Two stages refuse a run: a code that does not suit the block exits with 255, while the gamma
// class, whose code is accepted, exits with 1 because of the phase count.
TEST(NonlinearFormulationFactoryDeathTest, RefusedCodesAndClassesNotBuilt) {
  test::RunSettings run(3, 3, false);
  // The expected text is a regular expression, hence the escaped dots.
  KOVA_EXPECT_EXIT(createFormulation(FormulationBlock::FlowTransport, 4, 0, run.inputs()), 255,
                   "Wrong nonlinear formulation selected! KOVA exit\\.\\.\\.");
  KOVA_EXPECT_EXIT(createFormulation(FormulationBlock::Transport, 2, 0, run.inputs()), 255,
                   "Only DeadOil Formulation currently allowed for FLOW or TRANSPORT sequential schemeKOVA exit");
  // The gamma class describes gas and oil only: a three-phase run is refused.
  KOVA_EXPECT_EXIT(createFormulation(FormulationBlock::FlowTransport, 3, 0, run.inputs()), 1,
                   "the GAMMA formulation needs two phases, gas first and oil second; the run has 3 phases");
}

}  // namespace
}  // namespace kova
