// The facilities over scripted wells on a 3-cell reservoir: offsets and
// sizes with wells of different node and connection counts and a well
// without perforations, the set-up and assembly order, the update result,
// the change checks, saved states and statuses, and the rebuild of the
// numbering when an input region declares or rebuilds wells.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/OutputSettings.hpp"
#include "common/SimulationClock.hpp"
#include "common/TestHelpers.hpp"
#include "input/InputRegionData.hpp"
#include "reservoir/ReservoirFixture.hpp"
#include "reservoir/VariableTables.hpp"
#include "support/DeathTest.hpp"
#include "wells/Facilities.hpp"
#include "wells/StdWell.hpp"

namespace kova {
namespace {

using test::ReservoirFixture;

// The level-2 log lines written by f.
std::string captureLevel2(const std::function<void()>& f) {
  Logger::instance().setConsoleVerbosity(2);
  std::string out = test::captureConsole(f);
  Logger::instance().setConsoleVerbosity(1);
  return out;
}

// What the scripted wells did, in call order ("S:A" select, "W:A" well
// equations, "C:A" control equation, "H:A" heater, "R:A" report, ...).
std::vector<std::string>& calls() {
  static std::vector<std::string> log;
  return log;
}

WellControl makeControl(int32_t kind, int32_t other, double rate, double bhp) {
  WellControl c;
  c.kind = kind;
  c.otherKind = other;
  c.target = tanglo::ADScalar(rate);
  c.bhpLimit = tanglo::ADScalar(bhp);
  return c;
}

// A well with `nodes` nodes (one primary unknown and two values each) and
// `connections` connections (one unknown each); its BHP is the pressure of
// its first node's row. Update results, constraint results and the BHP
// change of an update are scripted.
class ScriptedWell : public Well {
 public:
  ScriptedWell(const std::string& name, int32_t nodes, int32_t connections, std::vector<int32_t> cells,
               double bhpTarget)
      : Well(name, -1, WellKindGen, nodes, connections, cells, std::vector<double>(cells.size(), 1000.0),
             std::vector<tanglo::ADScalar>(cells.size(), tanglo::ADScalar(2.0)),
             {makeControl(ControlBHP, ControlORAT, 50.0, bhpTarget), makeControl(ControlORAT, ControlBHP, 50.0, bhpTarget),
              makeControl(ControlNone, ControlNone, 0.0, 0.0)},
             WellSpecification{}) {}

  void setup(int32_t nodeOffset, int32_t connectionOffset, tanglo::ADLevelSet* state, tanglo::StateSnapshot* oldState,
             NonlinearFormulation* formulation, const FluidModel& fluid, const WellRunContext& context,
             bool keepState) override {
    Well::setup(nodeOffset, connectionOffset, state, oldState, formulation, fluid, context, keepState);
    m_unknownsPerItem = 1;
    m_valuesPerItem = 2;
    m_unknownsPerExtraItem = connections() > 0 ? 1 : 0;
    ++setups;
    keptState = keepState;
    const auto pressureOnly = static_cast<int32_t>(state->levels[0].record.statusCount()) - 1;
    for (auto& s : m_itemStatus) s = pressureOnly;
    if (!keepState) setControl(controls.front(), false);
  }
  int32_t connections() const { return numExtraItems(); }

  std::int32_t updateVariables(std::span<const double> increment) override {
    seenIncrement = increment[static_cast<std::size_t>(offset())];
    if (updateResult >= 0) {
      const double old = bhpValue().value();
      bhpValue().setValue(old - increment[static_cast<std::size_t>(offset())]);
      maxChange().accumulateValue(bhpValue().value(), old, firstItem());
    }
    return updateResult;
  }
  void selectControl() override { calls().push_back("S:" + name); }
  void assembleWellEquations() override { calls().push_back("W:" + name); }
  void assembleControlEquation(std::span<tanglo::ADScalar> residual, std::span<double>, double dt,
                               std::span<const std::int32_t>) override {
    calls().push_back("C:" + name);
    residual[static_cast<std::size_t>(offset())] = dt;
  }
  void assembleHeaterTerms(std::span<tanglo::ADScalar>, std::span<double>, double,
                           std::span<const std::int32_t>) override {
    calls().push_back("H:" + name);
  }
  void reservoirVolumeRate(tanglo::ADScalar&) override {}
  tanglo::ADScalar& bhpValue() override {
    return m_state->levels[0].value(static_cast<std::size_t>(firstItem()), static_cast<std::size_t>(m_layout->PRES));
  }
  const tanglo::ADScalar& bhpValueAD() const override {
    return m_state->levels[0].value(static_cast<std::size_t>(firstItem()), static_cast<std::size_t>(m_layout->PRES));
  }
  double perforationPressureDifference(int32_t) const override { return 0.0; }
  bool checkConstraint() override {
    calls().push_back("X:" + name);
    return constraintHolds;
  }
  void report(double time) override { calls().push_back("R:" + name + ":" + std::to_string(static_cast<int>(time))); }
  void writeStateRecord(WellState& state) override {
    Well::writeStateRecord(state);
    state.vPressures = {bhpValue().value()};
  }
  void applyStateRecord(const WellState& state) override {
    bhpValue().setValue(state.vPressures.at(0));
    Well::applyStateRecord(state);
  }

  int32_t setups = 0;
  bool keptState = false;
  int32_t updateResult = 0;
  bool constraintHolds = true;
  double seenIncrement = 0.0;
};

// The 3-cell reservoir with room for the wells' items in the numbering, and
// the facilities over a list of scripted wells, set up as a simulation block
// does (sizes, level ranges, numbering, step-start copy).
class FacilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::instance().resetForTests();
    calls().clear();
    reservoir = std::make_unique<ReservoirFixture>(test::box(3, 1, 1), std::vector<double>{0.3, 0.5, 0.7},
                                                    std::vector<double>{210.0, 220.0, 230.0});
    reservoir->build(false);
  }
  void TearDown() override {
    facilities.reset();
    wells.clear();
    reservoir.reset();
    OutputSettings::instance().reset();
    Logger::instance().resetForTests();
  }

  std::shared_ptr<ScriptedWell> well(const std::string& name, int32_t nodes, int32_t connections,
                                     std::vector<int32_t> cells, double bhp = 150.0) {
    return std::make_shared<ScriptedWell>(name, nodes, connections, std::move(cells), bhp);
  }
  ScriptedWell& at(std::size_t i) { return static_cast<ScriptedWell&>(*facilities->wells()[i]); }

  // Level tables sized for the reservoir and the open wells of `list`
  // (connection items carry one unknown in their only status), the initial
  // reservoir state, the facilities, the wells set up, sizes and numbering.
  void start(const WellList& list) {
    wells = list;
    ReservoirFixture& r = *reservoir;
    int32_t nodes = 0, connections = 0;
    for (const auto& w : wells)
      if (!w->cells().empty()) {
        nodes += w->numItems();
        connections += w->numExtraItems();
      }
    cells = r.grid().nb;
    r.unknowns.levels.clear();
    LevelTableSizes sizes;
    sizes.cellItems = static_cast<std::uint64_t>(cells + nodes);
    sizes.connectionItems = static_cast<std::uint64_t>(connections);
    sizes.statusCount = r.layout().statusCount;
    sizes.width = r.layout().propertyCount;
    sizes.pressurePosition = r.layout().PRES;
    sizes.connectionWidth = 1;
    // The last status stays the pressure-only status of the well nodes.
    const auto phaseStatuses = static_cast<std::size_t>((sizes.statusCount - 1) * sizes.width);
    setupLevelTables(
        r.unknowns, sizes,
        [&](std::span<int> t, std::int32_t, std::int32_t) { r.formulation->fillIndicatorTable(t.first(phaseStatuses)); },
        [](std::vector<int>& t, std::int32_t) {
          t = {0};
          return 1;
        });
    allocateSnapshot(r.stepStart, r.unknowns);
    statuses = {std::vector<int>(sizes.cellItems, 0), std::vector<int>(sizes.connectionItems, 0)};
    r.block->bindItemStatus(std::span<std::int32_t>(statuses[0]).first(static_cast<std::size_t>(cells)));
    r.block->initializeState();

    facilities = std::make_unique<Facilities>(wells, *r.block);
    context = std::make_unique<WellRunContext>(WellRunContext{SimulationData::instance(), r.fluidData.fluid,
                                                              r.layout(), OutputSettings::instance(),
                                                              PhaseIndexSet{r.fluidData.gas, r.fluidData.oil,
                                                                            r.fluidData.water}});
    facilities->setupWells(r.unknowns, r.stepStart, r.formulation.get(), *r.fluid, *context, false);
    facilities->computeSizes();
    facilities->getStatus(statuses[0], statuses[1]);
    r.unknowns.ranges.clear();
    r.unknowns.addRange(0, 0, static_cast<std::uint64_t>(cells));
    r.unknowns.addRange(1, 0, 0);
    facilities->addLevelRanges(r.unknowns);
    r.unknowns.setup(statuses);
    r.block->computeAllCellProperties();
    captureSnapshot(r.stepStart, r.unknowns);
  }

  // Variables of the reservoir cells in their current statuses.
  std::uint64_t reservoirVariables() const {
    const tanglo::ADLevel& level = reservoir->unknowns.levels[0];
    std::uint64_t n = 0;
    for (int32_t c = 0; c < cells; ++c) n += level.record.count(static_cast<std::size_t>(level.statuses[c]));
    return n;
  }
  std::uint64_t nodeVariables() const {
    const tanglo::LevelRecord& record = reservoir->unknowns.levels[0].record;
    return record.count(record.statusCount() - 1);
  }

  std::unique_ptr<ReservoirFixture> reservoir;
  WellList wells;
  std::unique_ptr<WellRunContext> context;
  std::unique_ptr<Facilities> facilities;
  std::vector<std::vector<int>> statuses;
  int32_t cells = 0;
};

// Wells A (1 node), B (no perforations), C (3 nodes, 2 connections), D (1 node).
TEST_F(FacilitiesTest, OffsetsSizesAndNumberingSkipTheWellWithoutPerforations) {
  start({well("A", 1, 0, {0}), well("B", 1, 0, {}), well("C", 3, 2, {1, 2}), well("D", 1, 0, {2})});
  const EquationBlock& res = *reservoir->block;
  const int32_t stride = reservoir->layout().updateStride;
  ASSERT_EQ(cells, 3);
  EXPECT_EQ(res.offset(), 0);
  EXPECT_EQ(res.size(), 3 * stride);

  // Rows: A after the reservoir, B takes none and C starts where B is.
  EXPECT_EQ(at(0).offset(), 3 * stride);
  EXPECT_EQ(at(0).size(), 2);
  EXPECT_EQ(at(1).offset(), 3 * stride + 2);
  EXPECT_EQ(at(1).size(), 0);
  EXPECT_EQ(at(2).offset(), 3 * stride + 2);
  EXPECT_EQ(at(2).size(), 3 * 2 + 2);
  EXPECT_EQ(at(2).primarySize(), 3 + 2);
  EXPECT_EQ(at(3).offset(), 3 * stride + 2 + 8);
  EXPECT_EQ(facilities->nodeCount(), 5);
  EXPECT_EQ(facilities->connectionCount(), 2);
  EXPECT_EQ(facilities->primaryUnknowns(), 1 + 5 + 1);
  EXPECT_EQ(facilities->unknowns(), 2 + 8 + 2);

  // Items: nodes after the cells, connections from 0; B owns none and is
  // never set up.
  EXPECT_EQ(at(0).firstItem(), 3);
  EXPECT_EQ(at(2).firstItem(), 4);
  EXPECT_EQ(at(2).firstExtraItem(), 0);
  EXPECT_EQ(at(3).firstItem(), 7);
  EXPECT_EQ(at(1).setups, 0);
  EXPECT_FALSE(at(1).hasCurrentControl());
  for (std::size_t i : {0u, 2u, 3u}) EXPECT_EQ(at(i).setups, 1);

  // Every numbered unknown has a row: 5 well nodes and 2 connections.
  const std::uint64_t variables = reservoir->unknowns.numberOfVariables();
  EXPECT_EQ(variables, reservoirVariables() + 5 * nodeVariables() + 2);
  // The BHP of D is the first variable after C's connections.
  EXPECT_EQ(reservoir->unknowns.levels[0].firstVariable[7], variables - nodeVariables());

  // A second set-up (region switch, restart) leaves wells already set up alone.
  facilities->setupWells(reservoir->unknowns, reservoir->stepStart, reservoir->formulation.get(), *reservoir->fluid,
                         *context, false);
  for (std::size_t i : {0u, 2u, 3u}) EXPECT_EQ(at(i).setups, 1);
}

TEST_F(FacilitiesTest, AssemblyAndSelectionFollowTheWellOrderAndSkipClosedWells) {
  start({well("A", 1, 0, {0}), well("B", 1, 0, {}), well("C", 1, 0, {1})});
  at(2).controls[0].heater = true;
  at(2).setControl(at(2).controls[0], false);
  std::vector<tanglo::ADScalar> residual(static_cast<std::size_t>(reservoir->block->size() + facilities->unknowns()));
  std::vector<double> scales(residual.size(), 0.0);
  facilities->selectControls();
  facilities->assembleWells(residual, scales, 0.25, {});
  facilities->report(7.0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"S:A", "S:C", "W:A", "C:A", "W:C", "C:C", "H:C", "R:A:7", "R:C:7"}));
  EXPECT_DOUBLE_EQ(residual[static_cast<std::size_t>(at(2).offset())].value(), 0.25);
}

// Update results of A, B (closed) and C, and the facilities' result.
TEST_F(FacilitiesTest, UpdateResultIsFailureBeforeStatusChangeBeforeDone) {
  struct Case {
    int32_t a, c, expected;
  };
  for (const Case& k : {Case{0, 0, 0}, Case{1, 0, 1}, Case{0, 1, 1}, Case{-1, 1, -1}, Case{1, -1, -1}}) {
    SCOPED_TRACE(std::to_string(k.a) + " " + std::to_string(k.c));
    TearDown();
    SetUp();
    start({well("A", 1, 0, {0}, 150.0), well("B", 1, 0, {}), well("C", 2, 1, {1}, 160.0)});
    facilities->saveStates();
    at(0).updateResult = k.a;
    at(1).updateResult = -1;  // never asked
    at(2).updateResult = k.c;
    std::vector<double> update(static_cast<std::size_t>(reservoir->block->size() + facilities->unknowns()));
    std::iota(update.begin(), update.end(), 1.0);
    EXPECT_EQ(facilities->updateVariables(update), k.expected);
    // Each well read its own entry of the global update.
    EXPECT_DOUBLE_EQ(at(0).seenIncrement, at(0).offset() + 1.0);
    EXPECT_DOUBLE_EQ(at(2).seenIncrement, at(2).offset() + 1.0);
    EXPECT_DOUBLE_EQ(at(1).seenIncrement, 0.0);
    // A failed well is back at its saved BHP; the others moved.
    EXPECT_DOUBLE_EQ(at(0).bhpValue().value(), 150.0 - (k.a >= 0 ? at(0).offset() + 1.0 : 0.0));
    EXPECT_DOUBLE_EQ(at(2).bhpValue().value(), 160.0 - (k.c >= 0 ? at(2).offset() + 1.0 : 0.0));
  }
}

TEST_F(FacilitiesTest, ChangeChecksTestEveryWellAndConstraintsStopAtTheFirstFailure) {
  start({well("A", 1, 0, {0}, 150.0), well("C", 1, 0, {1}, 160.0), well("D", 1, 0, {2}, 170.0)});
  facilities->setMaxChangeLimits(0.05, 0.1, 0.1);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(at(i).maxChange().enabled);
  std::vector<double> update(static_cast<std::size_t>(reservoir->block->size() + facilities->unknowns()), 0.0);
  // A and D rise by 20 %, C by 1 %.
  update[static_cast<std::size_t>(at(0).offset())] = -30.0;
  update[static_cast<std::size_t>(at(1).offset())] = -1.6;
  update[static_cast<std::size_t>(at(2).offset())] = -34.0;
  EXPECT_EQ(facilities->updateVariables(update), 0);
  bool pass = true;
  const std::string log = captureLevel2([&] { pass = facilities->checkMaxChanges(); });
  EXPECT_FALSE(pass);
  EXPECT_NE(log.find("Change in p = 3.000000e+01 at 3"), std::string::npos) << log;
  EXPECT_NE(log.find("Change in p = 3.400000e+01 at 5"), std::string::npos) << log;
  EXPECT_FALSE(facilities->checkControls());
  EXPECT_TRUE(calls().empty());  // no constraint is tested when the changes are too large

  // Small changes: the constraints decide; only the first failure is reported.
  std::fill(update.begin(), update.end(), 0.0);
  EXPECT_EQ(facilities->updateVariables(update), 0);
  EXPECT_TRUE(facilities->checkMaxChanges());
  at(1).constraintHolds = false;
  at(2).constraintHolds = false;
  const std::string failed = captureLevel2([&] { pass = facilities->checkControls(); });
  EXPECT_FALSE(pass);
  EXPECT_EQ(calls(), (std::vector<std::string>{"X:A", "X:C"}));
  EXPECT_EQ(failed, "[X: C] ");
  at(1).constraintHolds = at(2).constraintHolds = true;
  EXPECT_TRUE(facilities->checkControls());
}

TEST_F(FacilitiesTest, SavedStatesAndStatusesRoundTrip) {
  start({well("A", 1, 0, {0}, 150.0), well("B", 1, 0, {}), well("C", 2, 1, {1}, 160.0)});
  std::vector<WellState>& saved = facilities->saveStates();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_TRUE(saved[1].vIntData.empty());  // the closed well saves nothing
  ASSERT_EQ(saved[2].vIntData.size(), 4u);
  EXPECT_EQ(saved[2].vIntData[2], 0);  // active control index

  at(0).bhpValue().setValue(99.0);
  at(2).bhpValue().setValue(98.0);
  at(2).setControl(at(2).controls[1], false);
  const std::string switched = captureLevel2([&] { facilities->restoreStates(); });
  EXPECT_DOUBLE_EQ(at(0).bhpValue().value(), 150.0);
  EXPECT_DOUBLE_EQ(at(2).bhpValue().value(), 160.0);
  EXPECT_EQ(at(2).state().activeControl, 0);
  // A different control is always reported, whatever the flag.
  EXPECT_NE(switched.find("Well C switched to BHP"), std::string::npos) << switched;

  // A stored list replaces the facilities' own.
  std::vector<WellState> stored = saved;
  stored[0].vPressures = {140.0};
  facilities->restoreStatesFrom(stored);
  EXPECT_DOUBLE_EQ(at(0).bhpValue().value(), 140.0);
  EXPECT_DOUBLE_EQ(facilities->states()[0].vPressures[0], 140.0);

  // Node statuses sit after the cells (A at 3, C at 4 and 5), connections from 0.
  std::vector<int32_t> nodes(6, -7), connections(1, -7);
  facilities->getStatus(nodes, connections);
  const int32_t pressureOnly = reservoir->layout().statusCount - 1;
  EXPECT_EQ(nodes, (std::vector<int32_t>{-7, -7, -7, pressureOnly, pressureOnly, pressureOnly}));
  EXPECT_EQ(connections, (std::vector<int32_t>{0}));
  nodes = {-7, -7, -7, 1, 2, 0};
  connections = {2};
  facilities->setStatus(nodes, connections);
  std::vector<int32_t> back(6, -7), backConnections(1, -7);
  facilities->getStatus(back, backConnections);
  EXPECT_EQ(back, nodes);
  EXPECT_EQ(backConnections, connections);
}

// An input region declares N before C, rebuilds C (a new object with
// another node count) and keeps A and D; D's items move.
TEST_F(FacilitiesTest, WellsDeclaredOrRebuiltAtARegionSwitchRenumberEverything) {
  auto a = well("A", 1, 0, {0}, 150.0), c = well("C", 1, 0, {1}, 160.0), d = well("D", 2, 1, {2}, 170.0);
  start({a, c, d});
  // D runs on its second control and has moved away from its start state.
  d->setControl(d->controls[1], false);
  d->bhpValue().setValue(171.5);
  const std::size_t width = static_cast<std::size_t>(reservoir->layout().propertyCount);
  const std::size_t pres = static_cast<std::size_t>(reservoir->layout().PRES);
  const double startD = reservoir->stepStart[0].values[static_cast<std::size_t>(d->firstItem()) * width + pres];
  reservoir->unknowns.levels[1].value(0, 0).setValue(42.0);  // D's connection unknown
  const double cellPressure = reservoir->value(1, reservoir->layout().PRES);
  facilities->saveStates();
  const std::vector<double> savedD = facilities->states()[2].vPressures;

  auto n = well("N", 2, 1, {1, 2}, 180.0), c2 = well("C", 3, 0, {1}, 165.0);
  const WellList next{a, n, c2, d};
  facilities->replaceWells(next, statuses);
  wells = next;

  // Items and rows in the new order: A 3, N 4-5, C 6-8, D 9-10; connections N 0, D 1.
  EXPECT_EQ(a->firstItem(), 3);
  EXPECT_EQ(n->firstItem(), 4);
  EXPECT_EQ(c2->firstItem(), 6);
  EXPECT_EQ(d->firstItem(), 9);
  EXPECT_EQ(n->firstExtraItem(), 0);
  EXPECT_EQ(d->firstExtraItem(), 1);
  EXPECT_EQ(n->offset(), a->offset() + a->size());
  EXPECT_EQ(d->offset(), c2->offset() + c2->size());
  EXPECT_EQ(facilities->nodeCount(), 1 + 2 + 3 + 2);
  EXPECT_EQ(facilities->unknowns(), 2 + 5 + 6 + 5);
  ASSERT_EQ(reservoir->unknowns.levels[0].cells(), 11u);
  ASSERT_EQ(reservoir->unknowns.levels[1].cells(), 2u);
  ASSERT_EQ(statuses[0].size(), 11u);

  // D kept its values, start values, connection unknown and control; it was
  // placed again without a new initial state.
  EXPECT_DOUBLE_EQ(d->bhpValue().value(), 171.5);
  EXPECT_DOUBLE_EQ(reservoir->stepStart[0].values[9 * width + pres], startD);
  EXPECT_DOUBLE_EQ(reservoir->unknowns.levels[1].value(1, 0).value(), 42.0);
  EXPECT_EQ(d->state().activeControl, 1);
  EXPECT_EQ(d->setups, 2);
  EXPECT_TRUE(d->keptState);
  EXPECT_EQ(a->setups, 2);
  // N and the rebuilt C start from scratch at their targets; the old C is gone.
  EXPECT_EQ(n->setups, 1);
  EXPECT_FALSE(n->keptState);
  EXPECT_DOUBLE_EQ(n->bhpValue().value(), 180.0);
  EXPECT_DOUBLE_EQ(c2->bhpValue().value(), 165.0);
  EXPECT_EQ(c.use_count(), 1);
  // The cells did not move.
  EXPECT_DOUBLE_EQ(reservoir->value(1, reservoir->layout().PRES), cellPressure);

  // Saved states follow their wells; the new ones hold their start state.
  ASSERT_EQ(facilities->states().size(), 4u);
  EXPECT_EQ(facilities->states()[3].vPressures, savedD);
  EXPECT_DOUBLE_EQ(facilities->states()[1].vPressures.at(0), 180.0);
  EXPECT_DOUBLE_EQ(facilities->states()[2].vPressures.at(0), 165.0);

  // Every unknown numbered once, wells in list order: D's BHP after C's nodes.
  const std::uint64_t v = reservoir->unknowns.numberOfVariables();
  EXPECT_EQ(v, reservoirVariables() + 8 * nodeVariables() + 2);
  EXPECT_EQ(reservoir->unknowns.levels[0].firstVariable[9],
            reservoirVariables() + 6 * nodeVariables() + 1);
  EXPECT_DOUBLE_EQ(d->bhpValue().derivative(reservoir->unknowns.levels[0].firstVariable[9]), 1.0);

  // The reservoir reads its statuses from the block's new status vector.
  statuses[0][1] = 2;
  std::vector<int32_t> cellStatuses(3, -1), none(static_cast<std::size_t>(reservoir->block->numExtraItems()));
  reservoir->block->getStatuses(cellStatuses, none);
  EXPECT_EQ(cellStatuses[1], 2);

  // A cut right after the switch restores every well, the new ones included.
  n->bhpValue().setValue(1.0);
  d->bhpValue().setValue(1.0);
  facilities->restoreStates();
  EXPECT_DOUBLE_EQ(n->bhpValue().value(), 180.0);
  EXPECT_DOUBLE_EQ(d->bhpValue().value(), 171.5);

  // A later region shuts every perforation of C: the rebuilt C owns no items
  // and D moves back towards the cells.
  auto closed = well("C", 1, 0, {}, 165.0);
  facilities->replaceWells({a, n, closed, d}, statuses);
  wells = facilities->wells();
  EXPECT_EQ(d->firstItem(), 6);
  EXPECT_EQ(d->firstExtraItem(), 1);
  EXPECT_EQ(closed->setups, 0);
  EXPECT_EQ(closed->size(), 0);
  EXPECT_DOUBLE_EQ(d->bhpValue().value(), 171.5);
  EXPECT_DOUBLE_EQ(reservoir->stepStart[0].values[6 * width + pres], startD);
  EXPECT_DOUBLE_EQ(reservoir->unknowns.levels[1].value(1, 0).value(), 42.0);
  EXPECT_EQ(reservoir->unknowns.levels[0].cells(), 8u);
  EXPECT_EQ(statuses[0].size(), 8u);
  EXPECT_EQ(statuses[0][1], 2);  // the block's own reservoir status
  EXPECT_EQ(reservoir->unknowns.numberOfVariables(), reservoirVariables() + 5 * nodeVariables() + 2);
  EXPECT_TRUE(facilities->states()[2].vIntData.empty());
}

// Schedule regions of the given step lengths (one region per list) as the
// simulation data hold them, the first one current.
void makeRegions(SimulationData& data, const std::vector<std::vector<double>>& steps) {
  data.inputRegions.clear();
  for (const auto& s : steps) {
    auto region = std::make_unique<InputRegionData>();
    region->solverControl.segment.timeSteps = s;
    region->solverControl.segment.duration = std::accumulate(s.begin(), s.end(), 0.0);
    data.inputRegions.push_back(std::move(region));
  }
  data.currentRegion = 0;
  data.solverControl.segment = data.inputRegions[0]->solverControl.segment;
}

// A producer with WECON on (minimum oil rate 10, which a well without a rate
// model fails) in mode `mode`, perforated in `cell`.
WellSpecification limitedSpec(const std::string& name, int32_t mode, int32_t cell) {
  WellSpecification s;
  s.name = name;
  s.economicLimitsGiven = true;
  s.shutInAction = mode;
  s.minOilRate = 10.0;
  PerforationSpec p;
  p.cellIndex = cell;
  s.perforations = {p};
  return s;
}

// A (mode 1) and C (mode 0) fail their limits, D's and E's mode 2 (STOP)
// is control selection's business, which stopped E during the step: one
// split at the end of the step, A shut for the rest of the period and open
// again after it, C and E shut to the end, D left alone.
TEST_F(FacilitiesTest, EconomicLimitsShutWellsInTheFollowingRegionsAfterOneSplit) {
  SimulationData& data = SimulationData::instance();
  makeRegions(data, {{10.0, 10.0, 10.0}, {20.0}, {20.0}});
  auto a = well("A", 1, 0, {0}), c = well("C", 1, 0, {1}), d = well("D", 1, 0, {2}), e = well("E", 1, 0, {1});
  const WellSpecification specs[] = {limitedSpec("A", 1, 0), limitedSpec("C", 0, 1), limitedSpec("D", 2, 2),
                                     limitedSpec("E", 2, 1)};
  for (const WellSpecification& s : specs) data.wellModel.wellSpecs[s.name] = s;
  a->specification = specs[0];
  c->specification = specs[1];
  d->specification = specs[2];
  e->specification = specs[3];
  start({a, c, d, e});
  e->state().economicStop = true;
  SimulationClock::instance().time = 5.0;
  SimulationClock::instance().dt = 10.0;

  const std::string log = captureLevel2([&] { facilities->applyEconomicLimits(data, SimulationClock::instance()); });
  EXPECT_NE(log.find("WECON: Minimum oil rate in well A = 0"), std::string::npos) << log;
  EXPECT_NE(log.find("WECON: Minimum oil rate in well C = 0"), std::string::npos) << log;
  EXPECT_EQ(log.find("well D"), std::string::npos) << log;
  // Split once at 15: region 1 is the rest of the first period.
  ASSERT_EQ(data.inputRegions.size(), 4u);
  EXPECT_EQ(data.inputRegions[0]->solverControl.segment.timeSteps, (std::vector<double>{10.0, 5.0}));
  EXPECT_EQ(data.inputRegions[1]->solverControl.segment.timeSteps, (std::vector<double>{5.0, 10.0}));
  const auto status = [&](std::size_t r, const std::string& name) {
    const WellSpecification& s = data.inputRegions[r]->wellModel.wellSpecs.at(name);
    return std::make_pair(s.completionsGiven, s.perforations.at(0).status);
  };
  using Mark = std::pair<bool, int32_t>;
  EXPECT_EQ(status(1, "A"), (Mark{true, -1}));
  EXPECT_EQ(status(2, "A"), (Mark{true, 0}));
  EXPECT_EQ(data.inputRegions[3]->wellModel.wellSpecs.count("A"), 0u);
  for (std::size_t r : {1u, 2u, 3u}) EXPECT_EQ(status(r, "C"), (Mark{true, -1})) << r;
  for (std::size_t r : {1u, 2u, 3u}) EXPECT_EQ(status(r, "E"), (Mark{true, -1})) << r;
  EXPECT_EQ(log.find("well E"), std::string::npos) << log;  // not tested again at the end of the step
  EXPECT_FALSE(data.inputRegions[1]->wellModel.wellSpecs.at("D").completionsGiven);
  EXPECT_EQ(data.inputRegions[1]->wellModel.wellSpecs.at("D").perforations.at(0).status, 0);

  // Mode 1 in the last period: only the rest of it is shut, nothing beyond.
  makeRegions(data, {{10.0, 10.0}});
  facilities->applyEconomicLimits(data, SimulationClock::instance());
  ASSERT_EQ(data.inputRegions.size(), 2u);
  EXPECT_EQ(status(1, "A"), (Mark{true, -1}));
  EXPECT_FALSE(data.inputRegions[0]->wellModel.wellSpecs.count("A") != 0 &&
               data.inputRegions[0]->wellModel.wellSpecs.at("A").completionsGiven);

  // A step that ends with its period leaves nothing of the period to halt:
  // the next period keeps A (HALT) open, and shuts C (SHUT).
  makeRegions(data, {{10.0, 10.0}, {20.0}});
  SimulationClock::instance().time = 10.0;
  facilities->applyEconomicLimits(data, SimulationClock::instance());
  ASSERT_EQ(data.inputRegions.size(), 2u);
  EXPECT_EQ(data.inputRegions[1]->wellModel.wellSpecs.count("A"), 0u);
  EXPECT_EQ(status(1, "C"), (Mark{true, -1}));
  SimulationClock::instance().reset();
}

// A handler factory that records the layouts it was given.
class RecordingFactory : public MLSBHandlerFactory {
 public:
  struct Handler : MLSBHandler {
    Handler() : MLSBHandler(1, 2) {}
    const double* reservoirFacilityBlock(int) const override { return nullptr; }
    const double* facilityReservoirBlock(int) const override { return nullptr; }
    const double* nodeDiagonalBlock(int) const override { return nullptr; }
  };
  struct Asked {
    std::int32_t kind, nodes, unknowns, values, firstNode, firstRow, firstPrimaryRow;
    std::vector<std::int32_t> cells;
    std::int32_t connections, unknownsPerConnection, firstConnection, graphRows;
    bool operator==(const Asked&) const = default;
  };
  std::unique_ptr<MLSBHandler> createHandler(const WellBlockLayout& l) override {
    asked.push_back({l.kind, l.nodes, l.unknownsPerNode, l.variablesPerNode, l.firstNode, l.firstRow,
                     l.firstPrimaryRow, std::vector<std::int32_t>(l.perforatedCells.begin(), l.perforatedCells.end()),
                     l.connections, l.unknownsPerConnection, l.firstConnection,
                     static_cast<std::int32_t>(l.nodeGraphStarts.size())});
    return std::make_unique<Handler>();
  }
  void attachWellRecords(WellRecordFeed feed) override { attached.push_back(std::move(feed)); }

  std::vector<Asked> asked;
  std::vector<WellRecordFeed> attached;
};

// Handlers in well order at the wells' items and rows after the reservoir's;
// the well without perforations takes no room; each build replaces the
// handlers; a kind other than standard or general ends the run.
TEST_F(FacilitiesTest, JacobianBlocksFollowTheWellsAfterTheReservoir) {
  auto a = std::make_shared<StdWell>("A", -1, std::vector<int32_t>{0}, std::vector<double>{2004.0},
                                     std::vector<tanglo::ADScalar>{1.5},
                                     std::vector<WellControl>{makeControl(ControlBHP, ControlNone, 0.0, 150.0),
                                                              makeControl(ControlNone, ControlNone, 0.0, 0.0)});
  auto b = well("B", 1, 0, {}), c = well("C", 3, 2, {1, 2});
  start({a, b, c});
  const int32_t stride = reservoir->layout().updateStride;
  const int32_t primary = reservoir->block->primarySize();
  RecordingFactory factory;
  facilities->createJacobianBlocks(factory);
  using Asked = RecordingFactory::Asked;
  EXPECT_EQ(factory.asked, (std::vector<Asked>{{WellKindStd, 1, 1, 1, 3, 3 * stride, primary, {0}, 0, 0, 0, 2},
                                               {WellKindGen, 3, 1, 2, 4, 3 * stride + 1, primary + 1, {1, 2}, 2, 1, 0, 0}}));
  ASSERT_EQ(factory.attached.size(), 1u);
  EXPECT_EQ(factory.attached[0].records, facilities->jacobianRecords());
  EXPECT_EQ(factory.attached[0].records,
            (std::vector<const WellJacobianRecord*>{&facilities->linearBlock(0).jacobianRecord,
                                                    &facilities->linearBlock(2).jacobianRecord}));
  ASSERT_TRUE(factory.attached[0].refill);
  factory.attached[0].refill();  // fills the records from the handlers
  EXPECT_TRUE(facilities->linearBlock(0).jacobianRecord.filled);
  EXPECT_EQ(facilities->linearBlock(0).jacobianRecord.unknownsPerCell, 2);
  const std::shared_ptr<MLSBHandler> first = facilities->linearBlock(0).handler;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(facilities->linearBlock(1).handler, nullptr);
  facilities->createJacobianBlocks(factory);
  EXPECT_NE(facilities->linearBlock(0).handler, first);
  EXPECT_EQ(first.use_count(), 1);

  c->kind = 7;
  KOVA_EXPECT_EXIT(facilities->createJacobianBlocks(factory), 255, "Wrong facility model for MLSB handler!");
}

// One record per open well, in well order, as each well filled it.
TEST_F(FacilitiesTest, JacobianRecordsAreGatheredFromTheOpenWellsInOrder) {
  const auto standard = [](const std::string& name, std::vector<int32_t> cells) {
    auto w = std::make_shared<StdWell>(name, -1, cells, std::vector<double>(cells.size(), 2004.0),
                                       std::vector<tanglo::ADScalar>(cells.size(), tanglo::ADScalar(1.0)),
                                       std::vector<WellControl>{makeControl(ControlBHP, ControlNone, 0.0, 150.0),
                                                                makeControl(ControlNone, ControlNone, 0.0, 0.0)});
    w->referenceDepth = 2004.0;
    return w;
  };
  auto a = standard("A", {2}), c = standard("C", {0, 1});
  start({a, well("B", 1, 0, {}), c});
  facilities->collectJacobianRecords();
  const std::vector<const WellJacobianRecord*> records = facilities->jacobianRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], &facilities->linearBlock(0).jacobianRecord);
  EXPECT_EQ(records[1], &facilities->linearBlock(2).jacobianRecord);
  EXPECT_EQ(records[0]->perforationCells, (std::vector<int32_t>{2}));
  EXPECT_EQ(records[1]->perforationCells, (std::vector<int32_t>{0, 1}));
  for (const WellJacobianRecord* record : records) {
    const WellJacobianRecord& r = *record;
    EXPECT_TRUE(r.filled);
    EXPECT_EQ(r.rows, 1);
    EXPECT_EQ(r.facilityReservoir.size(), r.perforationCells.size() * static_cast<std::size_t>(r.unknownsPerCell));
  }
  // A well that stops being open drops out of the next gathering.
  facilities->replaceWells({well("A", 1, 0, {}), c}, statuses);
  wells = facilities->wells();
  facilities->collectJacobianRecords();
  ASSERT_EQ(facilities->jacobianRecords().size(), 1u);
  EXPECT_EQ(facilities->jacobianRecords()[0]->perforationCells, (std::vector<int32_t>{0, 1}));
}

// An injector must know what it injects: a control without a composition
// stops the set-up and names the well (the flash of an empty composition
// would pick an arbitrary phase).
TEST_F(FacilitiesTest, InjectorWithoutCompositionStopsAtSetUpAndNamesTheWell) {
  std::vector<WellControl> injection{makeControl(ControlWRAT, ControlBHP, -20.0, 300.0)};
  injection[0].temperature = 350.0;
  ASSERT_TRUE(injection[0].composition.empty());
  auto injector = std::make_shared<StdWell>("I7", 1, std::vector<int32_t>{2}, std::vector<double>{2004.0},
                                            std::vector<tanglo::ADScalar>{2.5}, injection);
  injector->referenceDepth = 2004.0;
  KOVA_EXPECT_EXIT(start({injector}), 1,
                   "Injector I7 has no injection stream: give its composition with WELLSTRE");
}

// A producer on BHP and an injector on a water rate, standard wells driven
// through the facilities: the producer's node comes first, each well's row
// holds its control equation, the sources leave the perforated cells, and an
// update moves only the rate-controlled injector.
TEST_F(FacilitiesTest, DrivesStandardWellsThroughSetupAssemblyUpdateAndRestore) {
  auto producer = std::make_shared<StdWell>("P1", -1, std::vector<int32_t>{0}, std::vector<double>{2004.0},
                                            std::vector<tanglo::ADScalar>{1.5},
                                            std::vector<WellControl>{makeControl(ControlBHP, ControlNone, 0.0, 150.0),
                                                                     makeControl(ControlNone, ControlNone, 0.0, 0.0)});
  std::vector<WellControl> injection{makeControl(ControlWRAT, ControlBHP, -20.0, 300.0),
                                     makeControl(ControlBHP, ControlWRAT, -20.0, 300.0),
                                     makeControl(ControlNone, ControlNone, 0.0, 0.0)};
  for (WellControl& c : injection) {
    c.composition = {1.0, 0.0};
    c.temperature = 350.0;
  }
  auto injector = std::make_shared<StdWell>("I1", 1, std::vector<int32_t>{2}, std::vector<double>{2004.0},
                                            std::vector<tanglo::ADScalar>{2.5}, injection);
  producer->referenceDepth = injector->referenceDepth = 2004.0;
  reservoir->simulation.wellModel.wellRateUseSTC = false;
  start({producer, injector});
  ASSERT_EQ(producer->firstItem(), 3);
  ASSERT_EQ(injector->firstItem(), 4);
  const int32_t stride = reservoir->layout().updateStride;
  EXPECT_EQ(producer->offset(), 3 * stride);
  EXPECT_EQ(injector->offset(), 3 * stride + 1);
  EXPECT_EQ(facilities->unknowns(), 2);
  EXPECT_EQ(reservoir->unknowns.numberOfVariables(), reservoirVariables() + 2);
  // Each BHP is the variable of its own node.
  EXPECT_DOUBLE_EQ(producer->bhpValueAD().derivative(reservoir->unknowns.levels[0].firstVariable[3]), 1.0);
  EXPECT_DOUBLE_EQ(injector->bhpValueAD().derivative(reservoir->unknowns.levels[0].firstVariable[4]), 1.0);

  const std::size_t rows = static_cast<std::size_t>(3 * stride + 2);
  std::vector<tanglo::ADScalar> residual(rows);
  std::vector<double> scales(rows, 0.0);
  facilities->selectControls();
  facilities->assembleWells(residual, scales, 0.5, {});
  const tanglo::ADScalar& producerRow = residual[static_cast<std::size_t>(producer->offset())];
  EXPECT_DOUBLE_EQ(producerRow.value(), 0.0);  // BHP - target
  EXPECT_DOUBLE_EQ(scales[static_cast<std::size_t>(producer->offset())], 150.0);
  // The injector's row is its water rate minus the target, scaled by 1 % of it.
  const double water = injector->wellPhaseRates[0].value();
  ASSERT_LT(water, 0.0);
  EXPECT_NEAR(residual[static_cast<std::size_t>(injector->offset())].value(), water + 20.0, 1e-9);
  EXPECT_DOUBLE_EQ(scales[static_cast<std::size_t>(injector->offset())], 0.2);
  // Production leaves cell 0, injection enters cell 2; cell 1 is untouched.
  double produced = 0.0, injected = 0.0, middle = 0.0;
  for (int32_t k = 0; k < stride; ++k) {
    produced += residual[static_cast<std::size_t>(k)].value();
    middle += std::abs(residual[static_cast<std::size_t>(stride + k)].value());
    injected += residual[static_cast<std::size_t>(2 * stride + k)].value();
  }
  EXPECT_LT(produced, 0.0);
  EXPECT_GT(injected, 0.0);
  EXPECT_DOUBLE_EQ(middle, 0.0);

  facilities->saveStates();
  const double injectorBhp = injector->bhpValue().value();
  std::vector<double> update(rows, 0.0);
  update[static_cast<std::size_t>(producer->offset())] = 5.0;
  update[static_cast<std::size_t>(injector->offset())] = 2.0;
  EXPECT_EQ(facilities->updateVariables(update), 0);
  EXPECT_DOUBLE_EQ(producer->bhpValue().value(), 150.0);  // held by its control
  EXPECT_DOUBLE_EQ(injector->bhpValue().value(), injectorBhp - 2.0);
  facilities->restoreStates();
  EXPECT_DOUBLE_EQ(injector->bhpValue().value(), injectorBhp);

  // A region declares a second producer between them: the injector's node
  // moves (its storage is reallocated) and it keeps its BHP and rows.
  auto second = std::make_shared<StdWell>("P2", -1, std::vector<int32_t>{1}, std::vector<double>{2004.0},
                                          std::vector<tanglo::ADScalar>{1.0},
                                          std::vector<WellControl>{makeControl(ControlBHP, ControlNone, 0.0, 140.0),
                                                                   makeControl(ControlNone, ControlNone, 0.0, 0.0)});
  second->referenceDepth = 2004.0;
  const std::string switched = captureLevel2([&] { facilities->replaceWells({producer, second, injector}, statuses); });
  wells = facilities->wells();
  EXPECT_EQ(injector->firstItem(), 5);
  EXPECT_EQ(injector->offset(), 3 * stride + 2);
  EXPECT_DOUBLE_EQ(injector->bhpValue().value(), injectorBhp);
  EXPECT_DOUBLE_EQ(second->bhpValue().value(), 140.0);
  EXPECT_DOUBLE_EQ(injector->bhpValueAD().derivative(reservoir->unknowns.levels[0].firstVariable[5]), 1.0);
  EXPECT_EQ(reservoir->unknowns.numberOfVariables(), reservoirVariables() + 3);
  std::vector<tanglo::ADScalar> again(rows + 1);
  std::vector<double> againScales(rows + 1, 0.0);
  facilities->assembleWells(again, againScales, 0.5, {});
  EXPECT_NEAR(again[static_cast<std::size_t>(injector->offset())].value(),
              residual[static_cast<std::size_t>(injector->offset() - 1)].value(), 1e-9);
  EXPECT_DOUBLE_EQ(again[static_cast<std::size_t>(second->offset())].value(), 0.0);
}

}  // namespace
}  // namespace kova
