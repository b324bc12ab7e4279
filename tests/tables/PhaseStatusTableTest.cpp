/*
 * Checks two things about which phases a cell holds. A free function drops negligible or negative
 * phase fractions, rescales the rest in place and returns a status number, the same for doubles
 * and AD values. A table built from the phase counts then lists the members and phases of each
 * status, and a black-oil or dead-oil variant restricts it. The variant tests call build, the
 * identity map, the variant and the first-component step in that order, because each step works on
 * what the earlier ones left in the table.
 */
#include "tables/PhaseStatusTable.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kova {
namespace {

// The fractions are the input; renormalised is what the same span must hold after the call.
struct StatusCase {
  const char* name;
  std::vector<double> fractions;
  std::int32_t status;
  std::vector<double> renormalised;
};

// The status is the bit mask of the kept phases minus one. Keeping phases 0 and 2 gives 1 + 4 - 1
// = 4, all three give 7 - 1 = 6, and an empty mask gives -1.
TEST(ComputePhaseStatusTest, DropsTinyFractionsAndRenormalises) {
  const std::vector<StatusCase> cases = {
      {"all three", {0.2, 0.3, 0.5}, 6, {0.2, 0.3, 0.5}},
      {"middle dropped", {0.3, 5e-13, 0.7}, 4, {0.3 / (1 - 5e-13), 0.0, 0.7 / (1 - 5e-13)}},
      {"negative dropped", {-0.1, 0.6, 0.5}, 5, {0.0, 0.6 / 1.1, 0.5 / 1.1}},
      {"gas only", {1.0, 0.0, 0.0}, 0, {1.0, 0.0, 0.0}},
      {"oil only", {0.0, 1.0, 0.0}, 1, {0.0, 1.0, 0.0}},
      {"at the threshold kept", {1e-12, 1.0 - 1e-12, 0.0}, 2, {1e-12, 1.0 - 1e-12, 0.0}},
      {"none", {0.0, 0.0, 0.0}, -1, {0.0, 0.0, 0.0}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The call overwrites its span, so it works on a copy and the case keeps its input for the AD
    // pass.
    std::vector<double> f = c.fractions;
    EXPECT_EQ(computePhaseStatus(std::span<double>(f)), c.status);
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_NEAR(f[i], c.renormalised[i], 1e-15);

    std::vector<tanglo::ADScalar> fa;
    // Variables 1, 5 and 9 give each fraction a gradient entry of its own.
    for (std::size_t i = 0; i < c.fractions.size(); ++i) fa.emplace_back(c.fractions[i], 4 * i + 1);
    EXPECT_EQ(computePhaseStatus(std::span<tanglo::ADScalar>(fa)), c.status);
    for (std::size_t i = 0; i < f.size(); ++i) {
      // Exact equality: the AD form must do the same arithmetic as the double form.
      EXPECT_EQ(fa[i].value(), f[i]);
      // Only the value is rescaled. In the negative case 0.6 becomes 0.6 / 1.1, yet its derivative
      // stays 1 and not 1 / 1.1.
      EXPECT_EQ(fa[i].derivative(4 * i + 1), 1.0) << "gradient left as it was";
    }
  }
}

using Lists = std::vector<std::vector<std::int32_t>>;

// Status s holds the members whose bits are set in s + 1, so status 4 (binary 101) is {0, 2}. The
// empty status comes last, and a thermal table puts second copies of {0, 1} and {0, 1, 2} just
// before it.
TEST(PhaseStatusTableTest, BuildListsStatusesInBitMaskOrder) {
  const struct {
    const char* name;
    std::int32_t np, ns, statusCount;
    bool thermal;
    // The solid counts as a member but not as a phase, so status 3 of that case has member 2 and
    // no phases.
    Lists members, phases;
  } cases[] = {
      {"two phases", 2, 0, 4, false, {{0}, {1}, {0, 1}, {}}, {{0}, {1}, {0, 1}, {}}},
      {"two phases and a solid",
       2,
       1,
       8,
       false,
       {{0}, {1}, {0, 1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}, {}},
       {{0}, {1}, {0, 1}, {}, {0}, {1}, {0, 1}, {}}},
      {"three phases",
       3,
       0,
       8,
       false,
       {{0}, {1}, {0, 1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}, {}},
       {{0}, {1}, {0, 1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}, {}}},
      {"three phases, thermal",
       3,
       0,
       10,
       true,
       {{0}, {1}, {0, 1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}, {0, 1}, {0, 1, 2}, {}},
       {{0}, {1}, {0, 1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}, {0, 1}, {0, 1, 2}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PhaseStatusTable table;
    table.build(c.np, c.ns, c.statusCount, c.thermal, 3);
    EXPECT_EQ(table.membersOfStatus, c.members);
    EXPECT_EQ(table.phasesOfStatus, c.phases);
    EXPECT_EQ(table.requiredPhases, std::vector<bool>(static_cast<std::size_t>(c.np), false));
    ASSERT_EQ(table.componentPhases.size(), 3u);
    for (const std::vector<bool>& bits : table.componentPhases)
      EXPECT_EQ(bits, std::vector<bool>(static_cast<std::size_t>(c.np), true));
    // Every status is admissible with nothing required.
    for (const auto& phases : table.phasesOfStatus) EXPECT_TRUE(table.isAdmissible(phases));
  }
}

// Rows that already fit the requested size survive a build; otherwise each component may enter
// each phase.
TEST(PhaseStatusTableTest, BuildKeepsComponentPhasesOfTheRightLength) {
  PhaseStatusTable table;
  table.componentPhases = {{true, false}, {false, true}};
  table.build(2, 0, 4, false, 2);
  EXPECT_EQ(table.componentPhases, (std::vector<std::vector<bool>>{{true, false}, {false, true}}));
}

TEST(PhaseStatusTableTest, BlackOilVariantRestrictsComponentsAndReversesTheMap) {
  // Gas 0, oil 1, water 2; a thermal run has a fourth (energy) row.
  PhaseStatusTable table;
  table.build(3, 0, 10, true, 3);
  // Four entries, one more than the components, to cover the energy row.
  table.setIdentityVariableMap(4);
  EXPECT_EQ(table.primaryVariableMap, (std::vector<std::int32_t>{0, 1, 2, 3}));
  // The arguments are the gas, oil and water phase numbers, then the component count. Only the
  // first three map entries are reversed, so the energy row stays at 3.
  table.applyBlackOilVariant(0, 1, 2, 3);
  table.setFirstComponentInPhase(3);
  EXPECT_EQ(table.primaryVariableMap, (std::vector<std::int32_t>{2, 1, 0, 3}));
  EXPECT_EQ(table.requiredPhases, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(table.componentPhases,
            (std::vector<std::vector<bool>>{{true, true, false}, {true, true, false}, {false, false, true}}));
  // The lowest component allowed in each phase: component 0 for gas and oil, and 2 for water,
  // which admits no other.
  EXPECT_EQ(table.firstComponentInPhase, (std::vector<std::int32_t>{0, 0, 2}));
  EXPECT_TRUE(table.isAdmissible(std::vector<std::int32_t>{1, 2}));
  EXPECT_TRUE(table.isAdmissible(std::vector<std::int32_t>{0, 1, 2}));
  // Gas is optional but oil and water are required, so {0, 2} fails for want of oil and {1} for
  // want of water.
  EXPECT_FALSE(table.isAdmissible(std::vector<std::int32_t>{0, 2}));
  EXPECT_FALSE(table.isAdmissible(std::vector<std::int32_t>{1}));

  // Phases in another order: water 0, oil 1, gas 2.
  PhaseStatusTable other;
  other.build(3, 0, 8, false, 3);
  other.setIdentityVariableMap(3);
  other.applyBlackOilVariant(2, 1, 0, 3);
  other.setFirstComponentInPhase(3);
  EXPECT_EQ(other.requiredPhases, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(other.componentPhases,
            (std::vector<std::vector<bool>>{{false, true, true}, {false, true, true}, {true, false, false}}));
  EXPECT_EQ(other.firstComponentInPhase, (std::vector<std::int32_t>{2, 0, 0}));
}

// Each component is tied to its own phase and both phases are required, which leaves status 2, {0,
// 1}, as the one admissible status. The variable map keeps its identity order.
TEST(PhaseStatusTableTest, DeadOilVariantRequiresBothPhases) {
  PhaseStatusTable table;
  table.build(2, 0, 4, false, 2);
  table.setIdentityVariableMap(2);
  table.applyDeadOilVariant();
  table.setFirstComponentInPhase(2);
  EXPECT_EQ(table.primaryVariableMap, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(table.componentPhases, (std::vector<std::vector<bool>>{{true, false}, {false, true}}));
  EXPECT_EQ(table.firstComponentInPhase, (std::vector<std::int32_t>{0, 1}));
  EXPECT_FALSE(table.isAdmissible(table.phasesOfStatus[0]));
  EXPECT_FALSE(table.isAdmissible(table.phasesOfStatus[1]));
  EXPECT_TRUE(table.isAdmissible(table.phasesOfStatus[2]));
  EXPECT_FALSE(table.isAdmissible(table.phasesOfStatus[3]));
}

TEST(PhaseStatusTableTest, ClearEmptiesEveryList) {
  PhaseStatusTable table;
  table.build(3, 0, 8, false, 3);
  table.setIdentityVariableMap(3);
  table.applyBlackOilVariant(0, 1, 2, 3);
  table.setFirstComponentInPhase(3);
  table.clear();
  EXPECT_TRUE(table.primaryVariableMap.empty());
  EXPECT_TRUE(table.componentPhases.empty());
  EXPECT_TRUE(table.firstComponentInPhase.empty());
  EXPECT_TRUE(table.requiredPhases.empty());
  EXPECT_TRUE(table.membersOfStatus.empty());
  EXPECT_TRUE(table.phasesOfStatus.empty());
  // A new build starts from the default component phases again.
  table.build(2, 0, 4, false, 2);
  EXPECT_EQ(table.componentPhases, (std::vector<std::vector<bool>>{{true, true}, {true, true}}));
}

}  // namespace
}  // namespace kova
