#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/OutputSettings.hpp"
#include "input/FluidData.hpp"
#include "input/SimulationData.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/GenWell.hpp"
#include "support/DeathTest.hpp"
#include "wells/WellFixture.hpp"
#include "wells/StdWell.hpp"

namespace kova {
namespace {

WellControl control(int32_t kind, int32_t other, double target, double bhp = 100.0) {
  WellControl c;
  c.kind = kind;
  c.otherKind = other;
  c.target = tanglo::ADScalar(target);
  c.bhpLimit = tanglo::ADScalar(bhp);
  c.composition = {0.2, 0.8};
  return c;
}

class WellTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
};

TEST_F(WellTest, StandardWellKeepsItsOwnCopies) {
  std::vector<int32_t> cells{3, 5};
  std::vector<double> depths{1000.0, 1010.0};
  std::vector<tanglo::ADScalar> indices{1.5, 2.5};
  std::vector<WellControl> controls{control(ControlORAT, ControlBHP, 50.0), control(-1, -1, 0.0)};
  StdWell w("P1", -1, cells, depths, indices, controls);
  cells[0] = 99;
  depths.clear();
  controls[0].composition[0] = 1.0;
  EXPECT_EQ(w.name, "P1");
  EXPECT_TRUE(w.isProducer());
  EXPECT_EQ(w.perforationCells(), (std::vector<int32_t>{3, 5}));
  EXPECT_EQ(w.depths.size(), 2u);
  EXPECT_DOUBLE_EQ(w.wellIndices[1].value(), 2.5);
  EXPECT_EQ(w.controlKind(), ControlORAT);
  EXPECT_DOUBLE_EQ(w.controls[0].composition[0], 0.2);
  EXPECT_FALSE(w.hasCurrentControl());
}

TEST_F(WellTest, ControlRecordCopyKeepsDerivativesAndSharesNothing) {
  WellControl source = control(ControlBHP, ControlORAT, 120.0);
  source.target = tanglo::ADScalar(120.0, 9);
  WellControl copy = source;
  WellControl assigned;
  assigned = source;
  for (WellControl* c : {&copy, &assigned}) {
    EXPECT_DOUBLE_EQ(c->target.derivative(9), 1.0);
    c->target = tanglo::ADScalar(1.0);
    c->composition[1] = 0.0;
  }
  EXPECT_DOUBLE_EQ(source.target.value(), 120.0);
  EXPECT_DOUBLE_EQ(source.target.derivative(9), 1.0);
  EXPECT_DOUBLE_EQ(source.composition[1], 0.8);
}

TEST_F(WellTest, ClosedWellReportsNoControlKind) {
  StdWell shut("S", 1, {}, {}, {}, {control(-1, -1, 0.0)});
  EXPECT_EQ(shut.controlKind(), ControlNone);
  EXPECT_FALSE(shut.isProducer());
  StdWell none("N", 1, {}, {}, {}, {});
  EXPECT_EQ(none.controlKind(), ControlNone);
}

// A BHP control holds the BHP at its BHP value, not at its rate limit.
TEST_F(WellTest, SetControlMakesTheRecordCurrentAndBhpSetsThePressure) {
  StdWell w("P1", -1, {0}, {1000.0}, {1.0},
            {control(ControlORAT, ControlBHP, 80.0, 150.0), control(ControlBHP, ControlORAT, 80.0, 150.0),
             control(-1, -1, 0.0, 0.0)});
  w.bhpValue() = 1.0;
  w.setControl(w.controls[0], false);
  EXPECT_TRUE(w.hasCurrentControl());
  EXPECT_EQ(w.state().activeControl, 0);
  EXPECT_EQ(w.currentControl().kind, ControlORAT);
  EXPECT_DOUBLE_EQ(w.bhpValue().value(), 1.0);
  w.setControl(w.controls[1], false);
  EXPECT_EQ(w.state().activeControl, 1);
  EXPECT_DOUBLE_EQ(w.bhpValue().value(), 150.0);
  EXPECT_DOUBLE_EQ(w.currentControl().target.value(), 80.0);
}

TEST_F(WellTest, MultisegmentWellCopiesTheSegmentData) {
  WellSpecification spec;
  spec.isMultisegment = true;
  spec.segmentFlowModel = 1;
  spec.pressureTerms = 3;
  spec.frictionTerm = 1;
  spec.segments.resize(2);
  spec.segments[1].length = 12.0;
  spec.segmentConnections = {{-1, 0}, {0, 1}};
  std::unique_ptr<Well> w = std::make_unique<GenWell>("M1", -1, std::vector<int32_t>{4, 6},
                                                      std::vector<double>{10.0, 20.0},
                                                      std::vector<tanglo::ADScalar>{1.0, 1.0},
                                                      std::vector<WellControl>{}, spec,
                                                      std::vector<int32_t>{0, 1});
  spec.segments[1].length = 0.0;
  const auto& g = dynamic_cast<const GenWell&>(*w);
  EXPECT_EQ(g.segmentFlowModel, 1);
  EXPECT_EQ(g.segmentAccumulation, 1);
  EXPECT_EQ(g.pressureTerms, 3);
  EXPECT_EQ(g.frictionTerm, 1);
  ASSERT_EQ(g.segments.size(), 2u);
  EXPECT_DOUBLE_EQ(g.segments[1].length, 12.0);
  EXPECT_EQ(g.segmentConnections[0], (std::pair<int32_t, int32_t>{-1, 0}));
  EXPECT_EQ(g.perforationSegments, (std::vector<int32_t>{0, 1}));
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// A well whose rate model, BHP and drawdowns a test sets by hand: the base
// class's control selection, economic limits, constraint check and saved
// state work on these alone. Three phases: gas 0, oil 1, water 2 (water -1
// when the test says so).
class RateModelWell : public Well {
 public:
  RateModelWell(int32_t type, std::vector<WellControl> list, const WellSpecification& spec,
                const WellRunContext& context)
      : Well("W1", type, WellKindStd, 1, 0, {4, 7}, {1000.0, 1010.0}, {1.0, 2.0}, std::move(list), spec) {
    m_context = std::make_unique<WellRunContext>(context);
    m_layout = &context.layout;
    const auto np = static_cast<std::size_t>(context.layout.numPhases);
    m_wellState.phaseSlopes.assign(np, 0.0);
    m_wellState.phaseIntercepts.assign(np, 0.0);
    wellPhaseRates.assign(np + 1, tanglo::ADScalar());
    perforationPhaseRates.assign(2 * np, tanglo::ADScalar());
    m_wellState.flashStates.assign(2, CellFlashState(context.layout.numComponents, context.layout.numPhases, 50.0));
    m_wellState.activeControl = 0;
  }
  std::int32_t updateVariables(std::span<const double>) override { return 0; }
  void assembleControlEquation(std::span<tanglo::ADScalar>, std::span<double>, double,
                               std::span<const std::int32_t>) override {}
  void reservoirVolumeRate(tanglo::ADScalar& sum) override { sum += volumeRate; }
  tanglo::ADScalar& bhpValue() override { return bhp; }
  const tanglo::ADScalar& bhpValueAD() const override { return bhp; }
  double perforationPressureDifference(int32_t i) const override { return drawdown[static_cast<std::size_t>(i)]; }

  // The phase's model and the matching well phase rate at the current BHP.
  void setPhase(int32_t p, double slope, double intercept) {
    m_wellState.phaseSlopes[static_cast<std::size_t>(p)] = slope;
    m_wellState.phaseIntercepts[static_cast<std::size_t>(p)] = intercept;
    wellPhaseRates[static_cast<std::size_t>(p)] = slope * bhp.value() + intercept;
  }

  tanglo::ADScalar bhp = 120.0;
  tanglo::ADScalar volumeRate = 0.0;
  std::vector<double> drawdown{30.0, 10.0};
};

class WellControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::instance().resetForTests();
    setCellPropertyLayout(CellPropertyLayout::instance(), 3, 3, 10, 0, 0, 0, 0, 0);
    layout = CellPropertyLayout::instance();
    CellPropertyLayout::reset();
  }
  void TearDown() override { Logger::instance().resetForTests(); }
  WellRunContext context(PhaseIndexSet phases = {0, 1, 2}) {
    return WellRunContext{SimulationData::instance(), fluid, layout, OutputSettings::instance(), phases};
  }
  CellPropertyLayout layout;
  FluidData fluid;
};

std::string selectAndCapture(Well& w) {
  return test::captureLog(2, [&] { w.selectControl(); });
}

// The control-list walk: the first feasible control wins; a rate control is
// feasible when the BHP that gives its target stays on the right side of the
// limit, a BHP control when a perforation would still flow the right way and
// its rate constraint holds, shut always; mode-2 economic limits join the test.
TEST_F(WellControlTest, SelectionWalksTheListToTheFirstFeasibleControl) {
  struct Scenario {
    const char* name;
    int32_t type;
    std::vector<WellControl> list;
    int32_t active;         // before
    int32_t phase;          // the phase of the rate model
    double slope, intercept;
    std::vector<double> drawdown;
    int32_t economicMode;   // -1: no economic limits
    int32_t expected;       // active after
    const char* report;     // expected switch report ("" none)
  };
  const std::vector<WellControl> orat = test::controlList(ControlORAT, ControlBHP, 50.0, 100.0);
  const std::vector<WellControl> bhpFirst = test::controlList(ControlBHP, ControlORAT, 50.0, 100.0);
  const std::vector<WellControl> wrat = test::controlList(ControlWRAT, ControlBHP, -60.0, 300.0);
  const Scenario scenarios[] = {
      {"rate target reachable above the limit: stays", -1, orat, 0, 1, -2.0, 500.0, {30.0, 10.0}, -1, 0, ""},
      {"rate target needs a BHP below the limit: BHP", -1, orat, 0, 1, -2.0, 200.0, {30.0, 10.0}, -1, 1,
       "Well W1 switched to BHP at   100.0 (ORAT constraint at      50.0)\n"},
      {"rate reachable again: back to the rate", -1, orat, 1, 1, -2.0, 500.0, {30.0, 10.0}, -1, 0,
       "Well W1 switched to ORAT control at 50.0 (BHP constraint at   100.0)\n"},
      {"no perforation flows at the limit: shut", -1, orat, 0, 1, -2.0, 200.0, {-25.0, -30.0}, -1, 2,
       "Well W1 switched to shut-down mode since no proper control can be used\n"},
      {"economic limit in selection (mode 2): shut", -1, orat, 0, 1, -2.0, 500.0, {30.0, 10.0}, 2, 2,
       "shut-down mode"},
      {"economic limit of mode 1 is not a selection test", -1, orat, 0, 1, -2.0, 500.0, {30.0, 10.0}, 1, 0, ""},
      {"BHP whose rate exceeds its constraint gives way", -1, bhpFirst, 0, 1, -2.0, 500.0, {30.0, 10.0}, -1, 1,
       "Well W1 switched to ORAT control at 50.0"},
      {"flat rate model: BHP* is the current BHP", -1, orat, 0, 1, 0.0, 50.0, {30.0, 10.0}, -1, 0, ""},
      {"injector rate needs a BHP above the limit: BHP", 1, wrat, 0, 2, -3.0, 900.0, {-20.0, -5.0}, -1, 1,
       "Well W1 switched to BHP at   300.0 (WRAT constraint at     -60.0)\n"},
      {"injector rate reachable below the limit: stays", 1, wrat, 0, 2, -3.0, 600.0, {-20.0, -5.0}, -1, 0, ""},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    WellSpecification spec;
    if (s.economicMode >= 0) {
      spec.economicLimitsGiven = true;
      spec.shutInAction = s.economicMode;
      spec.minOilRate = 1e4;
    }
    RateModelWell w(s.type, s.list, spec, context());
    w.state().activeControl = s.active;
    w.setPhase(s.phase, s.slope, s.intercept);
    w.drawdown = s.drawdown;
    const std::string log = selectAndCapture(w);
    EXPECT_EQ(w.state().activeControl, s.expected);
    if (*s.report == '\0') {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(s.report), std::string::npos) << log;
    }
    if (s.expected != s.active) {
      EXPECT_EQ(w.state().switchCounter, 3);
    }
    if (w.currentControl().kind == ControlBHP) {
      EXPECT_DOUBLE_EQ(w.bhp.value(), w.currentControl().bhpLimit.value());
    }
  }
}

// STOP limits (mode 2): once broken, the well stays on its shut control for
// the rest of the step even when the stopped well's rates pass the test
// again (a stopped well's water cut can fall back under the limit); the next
// step (saved state) or a retried one (restored state) tests afresh.
TEST_F(WellControlTest, StopLimitsKeepTheWellShutForTheRestOfTheStep) {
  WellSpecification spec;
  spec.economicLimitsGiven = true;
  spec.shutInAction = 2;
  spec.maxWaterCut = 0.5;
  RateModelWell w(-1, test::controlList(ControlORAT, ControlBHP, 50.0, 100.0), spec, context());
  const auto cut = [&](double water) {  // oil 60 at BHP 120; water as given
    w.setPhase(1, -0.5, 120.0);
    w.setPhase(2, 0.0, water);
  };
  cut(240.0);  // cut 0.8
  std::string log = selectAndCapture(w);
  EXPECT_NE(log.find("WECON: Maximum water cut in well W1 = 0.8\n"), std::string::npos) << log;
  EXPECT_NE(log.find("switched to shut-down mode"), std::string::npos) << log;
  ASSERT_TRUE(w.currentControl().isShut());
  EXPECT_TRUE(w.state().economicStop);

  cut(0.0);  // the stopped well's model passes the limit now
  for (int k = 0; k < 5; ++k) EXPECT_EQ(selectAndCapture(w), "") << k;
  EXPECT_TRUE(w.currentControl().isShut());

  WellState saved;
  saved = w.saveState();
  EXPECT_FALSE(w.state().economicStop);
  EXPECT_NE(selectAndCapture(w).find("switched to ORAT control"), std::string::npos);
  cut(240.0);
  selectAndCapture(w);
  EXPECT_TRUE(w.state().economicStop);
  w.setState(saved);
  EXPECT_FALSE(w.state().economicStop);
}

// LRAT in a run without water uses the oil model alone; RESV uses the
// reservoir-volume model.
TEST_F(WellControlTest, LiquidAndReservoirVolumeTargetsUseTheirModels) {
  RateModelWell lrat(-1, test::controlList(ControlLRAT, ControlBHP, 50.0, 100.0), {}, context({0, 1, -1}));
  lrat.setPhase(1, -2.0, 500.0);
  lrat.setPhase(2, -2.0, -1000.0);  // not a phase of this run: counting it would make the target unreachable
  EXPECT_EQ(selectAndCapture(lrat), "");
  EXPECT_EQ(lrat.state().activeControl, 0);

  RateModelWell resv(-1, test::controlList(ControlRESV, ControlBHP, 50.0, 100.0), {}, context());
  resv.setPhase(1, -2.0, 500.0);
  resv.state().volumeSlope = -2.0;
  resv.state().volumeIntercept = 200.0;
  EXPECT_NE(selectAndCapture(resv).find("switched to BHP at   100.0 (RESV constraint at      50.0)"),
            std::string::npos);
  EXPECT_EQ(resv.state().activeControl, 1);
  // Back on the rate control, the constraint check reads the volume rate.
  resv.setControl(resv.controls[0], false);
  resv.state().flowsRightWay = true;
  EXPECT_TRUE(resv.checkConstraint());  // BHP 100 meets the limit
  resv.bhp = 99.0;
  EXPECT_FALSE(resv.checkConstraint());
  resv.setControl(resv.controls[1], false);
  resv.volumeRate = 49.0;
  EXPECT_TRUE(resv.checkConstraint());
  resv.volumeRate = 51.0;
  EXPECT_FALSE(resv.checkConstraint());
}

// Economic limits given in a later input region reach a well that is not
// rebuilt: the well reads its specification in the simulation data.
TEST_F(WellControlTest, EconomicLimitsFollowTheCurrentSpecification) {
  RateModelWell w(-1, test::controlList(ControlORAT, ControlBHP, 50.0, 100.0), {}, context());
  w.setPhase(1, -2.0, 500.0);
  EXPECT_EQ(selectAndCapture(w), "");
  EXPECT_EQ(w.state().activeControl, 0);
  WellSpecification later;
  later.name = "W1";
  later.economicLimitsGiven = true;
  later.shutInAction = 2;
  later.minOilRate = 300.0;  // oil 260 at BHP 120
  SimulationData::instance().wellModel.wellSpecs["W1"] = later;
  const std::string log = selectAndCapture(w);
  SimulationData::instance().wellModel.wellSpecs.erase("W1");
  EXPECT_EQ(w.state().activeControl, 2);
  EXPECT_NE(log.find("WECON: Minimum oil rate in well W1 = 260\n"), std::string::npos) << log;
}

// A multisegment well whose segments are not joined to the outside of the
// well has no row for its control: its set-up ends the run with a message
// naming the well instead of running it without a control.
using WellControlDeathTest = WellControlTest;

TEST_F(WellControlDeathTest, MultisegmentWellWithoutOutsideConnectionIsRefused) {
  WellSpecification spec;
  spec.isMultisegment = true;
  spec.segments.resize(2);
  GenWell w("M1", -1, {0}, {10.0}, {1.0}, test::controlList(ControlBHP, ControlNone, 0.0, 90.0), spec, {0});
  test::OneCellFluid fluidData(2);
  auto model = fluidData.model();
  const WellRunContext ctx = context();
  KOVA_EXPECT_EXIT(w.setup(1, 0, nullptr, nullptr, nullptr, *model, ctx, false), 1,
                   "Well M1: the segment graph has 0 connections to the outside of the well");
}

// Within one step the first two switches happen at once, then a switch
// waits for three blocked requests; saving the state clears the counter.
TEST_F(WellControlTest, SwitchCounterDampsRepeatedSwitches) {
  RateModelWell w(-1, test::controlList(ControlORAT, ControlBHP, 50.0, 100.0), {}, context());
  std::vector<int32_t> after;
  for (int request = 0; request < 7; ++request) {
    // Alternate between a reachable and an unreachable target.
    w.setPhase(1, -2.0, w.state().activeControl == 0 ? 200.0 : 500.0);
    test::captureLog(2, [&] { w.selectControl(); });
    after.push_back(w.state().activeControl);
  }
  EXPECT_EQ(after, (std::vector<int32_t>{1, 0, 0, 0, 0, 1, 1}));
  WellState saved;
  saved = w.saveState();
  EXPECT_EQ(w.state().switchCounter, 0);
}

// WECON tests in order (water rate, liquid rate, oil minimum, gas minimum,
// water cut) on the model rates at the current BHP, the first violation
// ending the test; WECONINJ tests the injected rate weighted by the stream
// the well injects, which its controls carry (the well's record has no
// stream when the deck gives no WELLSTRE, and the injected fluid sets it).
TEST_F(WellControlTest, EconomicLimitsReportTheFirstViolation) {
  struct Limit {
    const char* name;
    int32_t type;
    double WellSpecification::*field;
    double value;
    const char* message;  // "" holds
  };
  // Rates at BHP 120: gas 60, oil 40, water 160 (liquid 200, cut 0.8).
  const Limit limits[] = {
      {"unset limits never fail", -1, nullptr, 0.0, ""},
      {"water rate", -1, &WellSpecification::maxWaterRate, 150.0, "WECON: Maximum water rate in well W1 = 160\n"},
      {"liquid rate", -1, &WellSpecification::maxLiquidRate, 199.0, "WECON: Maximum liquid rate in well W1 = 200\n"},
      {"oil minimum", -1, &WellSpecification::minOilRate, 41.0, "WECON: Minimum oil rate in well W1 = 40\n"},
      {"gas minimum", -1, &WellSpecification::minGasRate, 61.0, "WECON: Minimum gas rate in well W1 = 60\n"},
      {"water cut", -1, &WellSpecification::maxWaterCut, 0.7, "WECON: Maximum water cut in well W1 = 0.8\n"},
      {"water cut held", -1, &WellSpecification::maxWaterCut, 0.81, ""},
      {"injection minimum", 1, &WellSpecification::minGasRate, 150.0,
       "WECONINJ: Minimum injection rate in well W1 = -144.75\n"},
      {"injection minimum held", 1, &WellSpecification::minGasRate, 140.0, ""},
  };
  for (const Limit& k : limits) {
    SCOPED_TRACE(k.name);
    WellSpecification spec;
    if (k.field != nullptr) spec.*(k.field) = k.value;
    std::vector<WellControl> list = test::controlList(ControlBHP, ControlNone, 0.0, 100.0);
    for (WellControl& c : list) c.composition = {0.1, 0.0, 0.9};
    RateModelWell w(k.type, std::move(list), spec, context());
    if (k.type == -1) {
      w.setPhase(0, -1.0, 180.0);
      w.setPhase(1, -0.5, 100.0);
      w.setPhase(2, -2.0, 400.0);
    } else {
      // Injection: gas -30, water -157.5; weighted 0.1 x -30 + 0.9 x -157.5 = -144.75.
      w.setPhase(0, -1.0, 90.0);
      w.setPhase(2, -1.5, 22.5);
    }
    bool holds = true;
    const std::string log = test::captureLog(2, [&] { holds = w.economicLimitsHold(); });
    EXPECT_EQ(holds, *k.message == '\0');
    EXPECT_EQ(log.substr(0, std::string(k.message).size()), k.message);
  }
}

}  // namespace
}  // namespace kova
