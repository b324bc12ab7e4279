// Multisegment wells run through the simulator from deck text: the rows the
// Newton iteration assembles match central differences in every node and
// connection unknown and in the perforated cells' unknowns (under BHP and
// rate control), a one-node well on one cell gives the rates and bottom-hole
// pressure of a standard well on that cell, and the per-well file holds the
// node and connection tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "common/TestHelpers.hpp"
#include "input/InputRegionData.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "input/WellModelParameters.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeckRun.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/DriftFluxConnection.hpp"
#include "wells/GenWell.hpp"
#include "wells/MLSBHandler.hpp"

namespace kova {
namespace {

std::size_t at(std::int64_t k) { return static_cast<std::size_t>(k); }

// Rock, dead oil and water (surface densities 850 and 1025 kg/m3), the
// water-oil table (oil immobile from Sw = 0.7).
constexpr const char* kFluid = R"(ROCK
200 5e-5 /
SCOND
1.01325 288.15 9.80665e-5 /
DENSITY
850 1025 1 /
SWOF
0.20 0.0000 1.0000 0.0
0.40 0.0400 0.3600 0.0
0.70 0.2500 0.0000 0.0
1.00 1.0000 0.0000 0.0 /
PVTW
200 1.02 4.5e-5 0.5 0 /
PVDO
100 1.05 2.0
300 1.03 2.2 /
)";

// A column of three unequal, anisotropic cells (tops 1000, 1004, 1010 m)
// with mobile water and dead oil; producer MSW perforates every layer, one
// layer per node, through a 5 cm tubing whose nodes sit at the cell centres.
std::string columnDeck(const std::string& control, const std::string& flowModel = "HO") {
  return R"(MODEL
NATURAL DEADOIL /
DIMENS
1 1 3 /
DX
3*400 /
DY
3*350 /
DZ
4 6 5 /
PERMX
300 450 200 /
PERMY
250 400 150 /
PERMZ
30 60 20 /
PORO
0.25 0.22 0.28 /
DEPTH
1002 1007 1012.5 /
ROCK
200 5e-5 /
SCOND
1.01325 288.15 9.80665e-5 /
DENSITY
850 1025 1 /
SWOF
0.20 0.0000 1.0000 0.0
0.30 0.0100 0.6400 0.0
0.40 0.0400 0.3600 0.0
0.50 0.0900 0.1600 0.0
0.60 0.1600 0.0400 0.0
0.70 0.2500 0.0000 0.0
1.00 1.0000 0.0000 0.0 /
PVTW
200 1.02 4.5e-5 0.5 0 /
PVDO
100 1.05 2.0
200 1.04 2.1
300 1.03 2.2 /
PRESSURE
205 210 216 /
SWAT
0.35 0.42 0.5 /
LINEAR
SUPERLU /
/
OUTPUT
ASCII REPORT MSWRUN WELLS /
WELSPECS
MSW G1 1 1 1002 /
/
COMPDAT
MSW 1 1 1 3 OPEN 1* 1* 0.15 1* 1* 1* Z 1 1 /
/
WELSEGS
MSW 4* HFA )" + flowModel +
         R"( ACCU /
1 1 4 1002 0 0.05 1e-4 TUBING /
2 3 5.5 1007 5.5 0.05 1e-4 TUBING /
/
0 1 /
1 3 1 /
/
WCONPROD
)" + control + R"(
/
TSTEP
0.5 1 /
END
)";
}

// The column of columnDeck with live oil and free gas in every layer
// (black oil: gas dissolves in the oil), so the tubing carries gas that
// slips past the liquid.
std::string gasColumnDeck(const std::string& control) {
  std::string deck = columnDeck(control, "DF");
  const auto replace = [&deck](const std::string& from, const std::string& to) {
    const std::size_t at = deck.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) deck.replace(at, from.size(), to);
  };
  replace("NATURAL DEADOIL", "NATURAL BLACKOIL ISOTHERMAL");
  replace("DENSITY\n850 1025 1 /", "DENSITY\n786.5 1037.8 0.97 /");
  replace("PVDO\n100 1.05 2.0\n200 1.04 2.1\n300 1.03 2.2 /",
          "SGOF\n0.00 0.0000 1.0000 0.0\n0.10 0.0200 0.7000 0.0\n0.30 0.1500 0.2500 0.0\n"
          "0.50 0.4000 0.0500 0.0\n0.80 1.0000 0.0000 0.0 /\n"
          "PVTO\n1.16 1.0 1.062 1.040\n32.0 62.0 1.150 0.975\n66.0 124.0 1.207 0.910\n"
          "113.0 248.0 1.295 0.830\n165.0 372.0 1.435 0.695 /\n"
          "PVDG\n1.0 0.9358 0.0080\n62.0 0.0168 0.0096\n124.0 0.0084 0.0112\n248.0 0.0042 0.0140\n"
          "372.0 0.0029 0.0189 /");
  replace("SWAT\n0.35 0.42 0.5 /", "SWAT\n0.3 0.35 0.42 /\nSGAS\n0.2 0.15 0.1 /\nRS\n80 80 80 /");
  return deck;
}

FlowTransportBlock& flowBlock(Simulator& simulator) {
  auto* block = dynamic_cast<FlowTransportBlock*>(simulator.blocks().front().get());
  EXPECT_NE(block, nullptr);
  return *block;
}

// One unknown of the system: its level, item, property and global column.
struct Unknown {
  std::size_t level, item, property;
  std::uint64_t column;
  std::string name;
};

// Every variable of the given level-0 items and level-1 extra items.
std::vector<Unknown> unknownsOf(tanglo::ADLevelSet& levels, const std::vector<std::size_t>& items,
                                const std::vector<std::size_t>& extraItems) {
  std::vector<Unknown> out;
  const auto add = [&](std::size_t level, std::size_t item, const std::string& what) {
    const tanglo::ADLevel& l = levels.levels[level];
    const int* indicator = l.indicatorRow(item);
    for (std::size_t k = 0; k < l.unknownsPerCell(); ++k)
      if (indicator[k] >= 0)
        out.push_back({level, item, k, l.firstVariable[item] + static_cast<std::uint64_t>(indicator[k]),
                       what + std::to_string(item) + "[" + std::to_string(k) + "]"});
  };
  for (std::size_t i : items) add(0, i, "item ");
  for (std::size_t j : extraItems) add(1, j, "connection ");
  return out;
}

// Central differences of the assembled rows in each unknown against their AD
// derivatives; returns the worst relative mismatch (over entries above floor).
double worstMismatch(FlowTransportBlock& block, const std::vector<Unknown>& unknowns, double dt, std::string& where) {
  block.reservoir().computeAllCellProperties(block.implicitLevels());
  const tanglo::ADVector base = block.linearize(dt);
  double worst = 0.0;
  for (const Unknown& u : unknowns) {
    tanglo::ADScalar& x = block.unknowns.levels[u.level].values[u.item * block.unknowns.levels[u.level].unknownsPerCell() + u.property];
    const double x0 = x.value(), h = 1e-6 * std::max(1.0, std::abs(x0));
    const auto rowsAt = [&](double v) {
      x.setValue(v);
      block.reservoir().computeAllCellProperties(block.implicitLevels());
      std::vector<double> r;
      for (const tanglo::ADScalar& e : block.linearize(dt)) r.push_back(e.value());
      return r;
    };
    const std::vector<double> plus = rowsAt(x0 + h), minus = rowsAt(x0 - h);
    x.setValue(x0);
    for (std::size_t row = 0; row < base.size(); ++row) {
      const double fd = (plus[row] - minus[row]) / (2.0 * h), ad = base[row].derivative(u.column);
      const double scale = std::max({std::abs(fd), std::abs(ad), 1e-6 * std::abs(base[row].value()), 1e-7});
      const double mismatch = std::abs(fd - ad) / scale;
      if (mismatch > worst) {
        worst = mismatch;
        std::ostringstream s;
        s << "row " << row << ", " << u.name << ": AD " << ad << ", FD " << fd;
        where = s.str();
      }
    }
  }
  block.reservoir().computeAllCellProperties(block.implicitLevels());
  block.linearize(dt);
  return worst;
}

class MultisegmentWellRunTest : public test::DeckRunTest {};

TEST_F(MultisegmentWellRunTest, AssembledRowsMatchCentralDifferencesUnderBhpAndRateControl) {
  struct Case {
    const char* what;
    std::string control;
    int32_t kind;
    std::string flowModel;
  };
  // The bottom-hole pressure lies between the pressures the fluid tables
  // are tabulated on (the grid from 100 to 300 bar holds 150): the node it
  // pins keeps smooth properties, whose central differences are exact.
  const std::vector<Case> cases = {
      {"BHP", "MSW OPEN BHP 1* 1* 1* 1* 1* 151.3 /", ControlBHP, "HO"},
      {"ORAT", "MSW OPEN ORAT 120 1* 1* 1* 1* 100 /", ControlORAT, "HO"},
      {"BHP, drift flux", "MSW OPEN BHP 1* 1* 1* 1* 1* 151.3 /", ControlBHP, "DF"},
      {"ORAT, drift flux", "MSW OPEN ORAT 120 1* 1* 1* 1* 100 /", ControlORAT, "DF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log;
    simulator = test::prepareDeck(columnDeck(c.control, c.flowModel), log);
    ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
    FlowTransportBlock& block = flowBlock(*simulator);
    ASSERT_EQ(block.wells().size(), 1u);
    const auto* well = dynamic_cast<const GenWell*>(block.wells()[0].get());
    ASSERT_NE(well, nullptr);
    ASSERT_EQ(well->nodeCount(), 3);
    ASSERT_EQ(well->connectionCount(), 3);
    // Under DF the two inclined connections between nodes slip; the one to
    // the outside never does.
    for (int32_t j = 0; j < 3; ++j)
      EXPECT_EQ(dynamic_cast<const DriftFluxConnection*>(well->connections[at(j)].get()) != nullptr,
                c.flowModel == "DF" && j > 0)
          << j;
    std::vector<std::size_t> items{0, 1, 2}, extra;
    for (int32_t i = 0; i < well->nodeCount(); ++i) items.push_back(at(well->firstItem() + i));
    for (int32_t j = 0; j < well->connectionCount(); ++j) extra.push_back(at(well->firstExtraItem() + j));
    EXPECT_EQ(well->currentControl().kind, c.kind);
    // The flow runs up the tubing: every connection carries production.
    for (int32_t j = 0; j < well->connectionCount(); ++j) EXPECT_GT(well->connections[at(j)]->rate().value(), 0.0) << j;
    const std::vector<Unknown> unknowns = unknownsOf(block.unknowns, items, extra);
    EXPECT_GE(unknowns.size(), 3u * 2u + 3u * 2u + 3u);
    std::string where;
    EXPECT_LT(worstMismatch(block, unknowns, 0.75, where), 2e-5) << where;
    simulator.reset();
    reset();
  }
}

// The column deck made thermal: rock and fluid heat, unequal layer
// temperatures, and tubing that exchanges heat with its perforated layers
// (heat-transfer coefficients 15 and 25, surroundings at 320 K). With
// sharedNode the two lower layers are perforated from the middle node and
// the bottom node has no perforation (it exchanges with the surroundings).
std::string thermalColumnDeck(const std::string& control, bool sharedNode = false) {
  std::string deck = columnDeck(control);
  const auto replace = [&](const std::string& from, const std::string& to) {
    const std::size_t where = deck.find(from);
    EXPECT_NE(where, std::string::npos) << from;
    if (where != std::string::npos) deck.replace(where, from.size(), to);
  };
  replace("NATURAL DEADOIL /", "NATURAL DEADOIL THERMAL /");
  replace("ROCK\n200 5e-5 /", "ROCK\n200 5e-5 300 24 1 /");
  replace("DENSITY\n850 1025 1 /\n", "DENSITY\n850 1025 1 /\nENTPVT\n300 0.02 0.01 0.0418 /\n");
  replace("SWAT\n0.35 0.42 0.5 /\n", "SWAT\n0.35 0.42 0.5 /\nTEMP\n330 345 362 /\n");
  replace("1 1 4 1002 0 0.05 1e-4 TUBING /", "1 1 4 1002 0 0.05 1e-4 TUBING * 320 15 /");
  replace("2 3 5.5 1007 5.5 0.05 1e-4 TUBING /", "2 3 5.5 1007 5.5 0.05 1e-4 TUBING * 320 25 /");
  if (sharedNode)
    replace("MSW 1 1 1 3 OPEN 1* 1* 0.15 1* 1* 1* Z 1 1 /",
            "MSW 1 1 1 1 OPEN 1* 1* 0.15 1* 1* 1* Z 1 1 /\nMSW 1 1 2 3 OPEN 1* 1* 0.15 1* 1* 1* Z 2 0 /");
  return deck;
}

// The node energy rows (heat exchange, gravity work, kinetic energy) and the
// cells' energy rows match central differences in every unknown of the
// cells, nodes and connections.
TEST_F(MultisegmentWellRunTest, ThermalNodeTermsMatchCentralDifferences) {
  std::string log;
  simulator = test::prepareDeck(thermalColumnDeck("MSW OPEN BHP 1* 1* 1* 1* 1* 150 /"), log);
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  FlowTransportBlock& block = flowBlock(*simulator);
  ASSERT_EQ(block.wells().size(), 1u);
  auto* well = dynamic_cast<GenWell*>(block.wells()[0].get());
  ASSERT_NE(well, nullptr);
  ASSERT_EQ(well->nodeCount(), 3);
  // Every node exchanges heat with its layer, the layers being hotter than
  // the tubing's fluid from below only in part: the exchanges are not zero.
  for (int32_t m = 0; m < well->nodeCount(); ++m) EXPECT_NE(well->nodes[at(m)]->heatExchange().value(), 0.0) << m;
  // Production rises through the tubing: the nodes below the head do
  // gravity work on the fluid they pass up.
  for (int32_t m = 1; m < well->nodeCount(); ++m)
    EXPECT_GT(well->nodes[at(m)]->gravityWork().value(), 0.0) << m;
  // The energy each phase carries between nodes: its enthalpy plus its
  // kinetic energy at the mixture's velocity QM / A (m/s), 0.5 v^2 J/kg
  // times the kilograms per amount (mass density over amount per litre).
  const CellPropertyLayout& l = simulator->layout();
  for (int32_t j = 1; j < well->connectionCount(); ++j) {
    SegmentConnection& c = *well->connections[at(j)];
    const std::span<const tanglo::ADScalar> up = well->nodeRows[at(c.node1)];
    const double v = c.rate().value() / (well->nodes[at(c.node1)]->area() * 86400.0);
    ASSERT_GT(v, 0.1) << j;
    for (int32_t p = 0; p < l.numPhases; ++p) {
      const double density = up[at(l.DENSITY + p)].value(), enthalpy = up[at(l.ENTHALPY + p)].value();
      const double kinetic = 0.5 * v * v * up[at(l.MASS_DENSITY + p)].value() / (1000.0 * density);
      const double qp = c.rate().value() * up[at(l.SAT + p)].value();
      EXPECT_NEAR(c.componentFlow(p, l.numComponents).value(), qp * density * (enthalpy + kinetic),
                  1e-12 * std::abs(qp * density * enthalpy))
          << j << ", phase " << p;
      EXPECT_LT(kinetic, 1e-2 * std::abs(enthalpy)) << j << ", phase " << p;
    }
  }
  std::vector<std::size_t> items{0, 1, 2}, extra;
  for (int32_t i = 0; i < well->nodeCount(); ++i) items.push_back(at(well->firstItem() + i));
  for (int32_t j = 0; j < well->connectionCount(); ++j) extra.push_back(at(well->firstExtraItem() + j));
  const std::vector<Unknown> unknowns = unknownsOf(block.unknowns, items, extra);
  // Pressure, temperature, one saturation and two fractions per item.
  EXPECT_GE(unknowns.size(), 6u * 5u + 3u);
  std::string where;
  EXPECT_LT(worstMismatch(block, unknowns, 0.75, where), 2e-5) << where;
}

// The phase rates, then the component flows of each phase, of a connection.
std::vector<tanglo::ADScalar> connectionFlows(SegmentConnection& c, const CellPropertyLayout& l) {
  std::vector<tanglo::ADScalar> out;
  for (int32_t p = 0; p < l.numPhases; ++p) out.push_back(c.phaseRate(p));
  for (int32_t p = 0; p < l.numPhases; ++p)
    for (int32_t k = 0; k < l.numComponents; ++k) out.push_back(c.componentFlow(p, k));
  return out;
}

// The slip flows of each drift-flux connection, as the well evaluates them
// from its nodes' fluid properties, against differences in every node
// unknown and the connection's own rate, for water and dead oil (the
// oil-water drift reads the upper node's water density and the lower node's
// oil density and saturation) and for live oil with free gas (the gas drift
// with its Kutateladze number inside the table): a derivative lost on the
// way from a node's unknowns to the slip law shows here. The fluid tables are tabulated on a pressure grid (150 bar is one of
// its points): a node pinned there by the control has one-sided property
// slopes, so each derivative must match the forward or the backward
// difference (both, away from a grid point), second-order one-sided ones.
TEST_F(MultisegmentWellRunTest, DriftFluxFlowsFollowEveryNodeUnknown) {
  struct Case {
    const char* what;
    std::string deck;
    bool gas;
  };
  const Case cases[] = {
      {"BHP on a table pressure", columnDeck("MSW OPEN BHP 1* 1* 1* 1* 1* 150 /", "DF"), false},
      {"BHP", columnDeck("MSW OPEN BHP 1* 1* 1* 1* 1* 151.3 /", "DF"), false},
      {"ORAT", columnDeck("MSW OPEN ORAT 120 1* 1* 1* 1* 100 /", "DF"), false},
      {"gas, BHP", gasColumnDeck("MSW OPEN BHP 1* 1* 1* 1* 1* 151.3 /"), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string log;
    simulator = test::prepareDeck(k.deck, log);
    ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
    FlowTransportBlock& block = flowBlock(*simulator);
    auto* well = dynamic_cast<GenWell*>(block.wells()[0].get());
    ASSERT_NE(well, nullptr);
    const CellPropertyLayout& l = well->layout();
    const double dt = 0.75;
    const auto evaluate = [&] {
      block.reservoir().computeAllCellProperties(block.implicitLevels());
      block.linearize(dt);
    };
    evaluate();
    std::vector<std::size_t> nodes;
    for (int32_t i = 0; i < well->nodeCount(); ++i) nodes.push_back(at(well->firstItem() + i));
    for (int32_t j = 1; j < well->connectionCount(); ++j) {
      SCOPED_TRACE("connection " + std::to_string(j));
      auto* c = dynamic_cast<DriftFluxConnection*>(well->connections[at(j)].get());
      ASSERT_NE(c, nullptr);
      const std::vector<tanglo::ADScalar> base = connectionFlows(*c, l);
      // The state reaches the gas drift (with gas) or the oil-water drift,
      // and the upper node's pressure moves the drifting phase's rate.
      const DriftFluxResult<tanglo::ADScalar>& r = c->lastResult();
      const tanglo::ADScalar& drift = k.gas ? r.gasDrift : r.oilDrift;
      const int32_t drifting = k.gas ? gasPhaseIndex : oilPhaseIndex;
      ASSERT_GE(drifting, 0);
      EXPECT_GT(std::abs(drift.value()), 1e-3 * std::abs(c->phaseRate(drifting).value()));
      const std::vector<Unknown> unknowns = unknownsOf(block.unknowns, nodes, {at(well->firstExtraItem() + j)});
      const std::size_t upperItem = at(well->firstItem() + (r.upper == 0 ? c->node0 : c->node1));
      const auto upperPressure = std::find_if(unknowns.begin(), unknowns.end(), [&](const Unknown& u) {
        return u.level == 0 && u.item == upperItem && u.property == at(l.PRES);
      });
      ASSERT_NE(upperPressure, unknowns.end());
      EXPECT_NE(c->phaseRate(drifting).derivative(upperPressure->column), 0.0);
      for (const Unknown& u : unknowns) {
        tanglo::ADScalar& x =
            block.unknowns.levels[u.level].values[u.item * block.unknowns.levels[u.level].unknownsPerCell() + u.property];
        const double x0 = x.value(), h = 1e-5 * std::max(1.0, std::abs(x0));
        const auto flowsAt = [&](double v) {
          x.setValue(v);
          evaluate();
          std::vector<double> out;
          for (const tanglo::ADScalar& e : connectionFlows(*c, l)) out.push_back(e.value());
          return out;
        };
        const std::vector<double> plus = flowsAt(x0 + h), plus2 = flowsAt(x0 + 2.0 * h);
        const std::vector<double> minus = flowsAt(x0 - h), minus2 = flowsAt(x0 - 2.0 * h);
        x.setValue(x0);
        evaluate();
        for (std::size_t k = 0; k < base.size(); ++k) {
          const double ad = base[k].derivative(u.column), f0 = base[k].value();
          // Second-order one-sided differences.
          const double forward = (4.0 * plus[k] - plus2[k] - 3.0 * f0) / (2.0 * h);
          const double backward = (3.0 * f0 - 4.0 * minus[k] + minus2[k]) / (2.0 * h);
          const double scale =
              std::max({std::abs(ad), std::abs(forward), std::abs(backward), 1e-6 * std::abs(f0), 1e-7});
          EXPECT_LT(std::min(std::abs(ad - forward), std::abs(ad - backward)), 1e-5 * scale)
              << "flow " << k << ", " << u.name << ": AD " << ad << ", forward " << forward << ", backward "
              << backward;
        }
      }
    }
    simulator.reset();
    reset();
  }
}

// The drift-flux connections take the run's coefficient rows and
// Kutateladze table (the well-model data of the input, defaults unless set):
// a TUBING row with profile parameter 1.2 up to oil fraction 0.9 gives the
// oil-water profile parameter 1.2 in both inclined connections.
TEST_F(MultisegmentWellRunTest, DriftFluxConnectionsReadTheRunsCoefficients) {
  std::string log;
  simulator = test::prepareDeck(columnDeck("MSW OPEN BHP 1* 1* 1* 1* 1* 151.3 /", "DF"), log);
  const WellModelParameters::DriftFluxRow tubing{1.2, 0.3, 0.06, 0.21, 0.9, 0.95, 1.85, 0.21, 0.95};
  const std::vector<double> numbers{0.0, 1.1, 2.2, 2.6, 2.9, 3.1, 3.3};
  SimulationData& d = SimulationData::instance();
  for (WellModelParameters* m : {&d.wellModel, &d.inputRegions.front()->wellModel}) {
    m->driftFluxRows.at(0) = tubing;
    m->kuValues = numbers;
  }
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  const auto* well = dynamic_cast<const GenWell*>(flowBlock(*simulator).wells()[0].get());
  ASSERT_NE(well, nullptr);
  for (int32_t j = 1; j < well->connectionCount(); ++j) {
    SCOPED_TRACE(j);
    const auto* c = dynamic_cast<const DriftFluxConnection*>(well->connections[at(j)].get());
    ASSERT_NE(c, nullptr);
    const DriftFluxResult<tanglo::ADScalar>& r = c->lastResult();
    ASSERT_LT(r.oilFraction.value(), 0.9);
    EXPECT_EQ(r.oilWaterProfile.value(), 1.2);
    EXPECT_EQ(std::vector<double>(c->settings().kutateladzeNumbers.begin(), c->settings().kutateladzeNumbers.end()),
              numbers);
  }
}

// Sum of the residual rows of one level-0 item.
double itemRowSum(tanglo::ADLevelSet& levels, const tanglo::ADVector& rows, std::size_t item) {
  const tanglo::ADLevel& l = levels.levels[0];
  const int* indicator = l.indicatorRow(item);
  double sum = 0.0;
  for (std::size_t k = 0; k < l.unknownsPerCell(); ++k)
    if (indicator[k] >= 0) sum += rows[at(static_cast<std::int64_t>(l.firstVariable[item]) + indicator[k])].value();
  return sum;
}

// A node perforating two layers gives each its pore-volume share of the heat
// it exchanges: the cells together lose what the node gains, once. The
// terms are isolated by assembling again with every heat-transfer
// coefficient set to zero (nothing else depends on them).
TEST_F(MultisegmentWellRunTest, HeatExchangeOfANodeWithSeveralPerforationsIsSharedByItsCells) {
  std::string log;
  simulator = test::prepareDeck(thermalColumnDeck("MSW OPEN BHP 1* 1* 1* 1* 1* 150 /", true), log);
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  FlowTransportBlock& block = flowBlock(*simulator);
  ASSERT_EQ(block.wells().size(), 1u);
  auto* well = dynamic_cast<GenWell*>(block.wells()[0].get());
  ASSERT_NE(well, nullptr);
  ASSERT_EQ(well->nodeCount(), 3);
  ASSERT_EQ(well->numPerforations(), 3);
  EXPECT_EQ(well->nodePerforations[0], std::vector<int32_t>{0});
  EXPECT_EQ(well->nodePerforations[1], (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(well->nodePerforations[2].empty());
  const CellPropertyLayout& l = simulator->layout();
  const double dt = 0.75;
  block.reservoir().computeAllCellProperties(block.implicitLevels());
  const tanglo::ADVector with = block.linearize(dt);
  std::vector<double> exchange;
  for (int32_t m = 0; m < 3; ++m) exchange.push_back(well->nodes[at(m)]->heatExchange().value());
  for (int32_t m = 0; m < 3; ++m) EXPECT_GT(std::abs(exchange[at(m)]), 1e-3) << m;
  for (auto& node : well->nodes) node->record.heatTransferCoefficient = 0.0;
  const tanglo::ADVector without = block.linearize(dt);
  for (int32_t m = 0; m < 3; ++m) EXPECT_EQ(well->nodes[at(m)]->heatExchange().value(), 0.0) << m;
  const auto change = [&](std::size_t item) {
    return itemRowSum(block.unknowns, with, item) - itemRowSum(block.unknowns, without, item);
  };
  // Each node's rows take its exchange once.
  for (int32_t m = 0; m < 3; ++m)
    EXPECT_NEAR(change(at(well->firstItem() + m)), dt * exchange[at(m)], 1e-9 * std::abs(dt * exchange[at(m)])) << m;
  // The top layer gives the top node's exchange; the two lower layers share
  // the middle node's by pore volume; the bottom node's exchange is with
  // the surroundings and no cell's.
  const double pv1 = block.reservoir().row(1)[at(l.PV)].value(), pv2 = block.reservoir().row(2)[at(l.PV)].value();
  ASSERT_NE(pv1, pv2);
  const double tol = 1e-9 * std::abs(dt * exchange[1]);
  EXPECT_NEAR(change(0), -dt * exchange[0], 1e-9 * std::abs(dt * exchange[0]));
  EXPECT_NEAR(change(1), -dt * exchange[1] * pv1 / (pv1 + pv2), tol);
  EXPECT_NEAR(change(2), -dt * exchange[1] * pv2 / (pv1 + pv2), tol);
  EXPECT_NEAR(change(1) + change(2), -dt * exchange[1], tol);
}

// One accepted state of a thermal multisegment run: energy in the cells and
// nodes, the energy leaving through the outside connection, the heat the
// unperforated nodes take from the surroundings and the nodes' gravity work
// (rates per day).
struct WellEnergyState {
  double time = 0.0, energy = 0.0, outflow = 0.0, surroundings = 0.0, gravityWork = 0.0, throughput = 0.0;
};

// A few steps of the thermal column with the shared node: every step
// closes its energy balance over the cells and nodes, the reservoir's
// mass balance being checked as in every deck run.
TEST_F(MultisegmentWellRunTest, ThermalRunClosesItsEnergyBalanceEveryStep) {
  std::string log;
  simulator = test::prepareDeck(thermalColumnDeck("MSW OPEN ORAT 60 1* 1* 1* 1* 100 /", true), log);
  std::vector<WellEnergyState> states;
  simulator->setStepObserver([&states, mass = test::MassBalanceCheck{}](const Simulator& s, bool initial) mutable {
    mass(s, initial);
    auto* block = dynamic_cast<FlowTransportBlock*>(s.blocks().front().get());
    ASSERT_NE(block, nullptr);
    const CellPropertyLayout& l = s.layout();
    WellEnergyState state;
    state.time = s.clock().time;
    for (std::int32_t cell = 0; cell < block->reservoir().numItems(); ++cell)
      state.energy += block->reservoir().row(cell)[at(l.ENERGY_TOT)].value();
    for (const auto& w : block->facilities().wells()) {
      auto* well = dynamic_cast<GenWell*>(w.get());
      ASSERT_NE(well, nullptr);
      for (int32_t m = 0; m < well->nodeCount(); ++m) {
        SegmentNode& node = *well->nodes[at(m)];
        state.energy += well->nodeRows[at(m)][at(l.ENERGY_TOT)].value();
        state.gravityWork += node.gravityWork().value();
        if (well->nodePerforations[at(m)].empty()) state.surroundings += node.heatExchange().value();
      }
      for (int32_t j = 0; j < well->connectionCount(); ++j) {
        const auto [a, b] = well->segmentConnections[at(j)];
        if (a >= 0 && b >= 0) continue;
        for (int32_t p = 0; p < l.numPhases; ++p) state.outflow += well->connections[at(j)]->componentFlow(p, l.numComponents).value();
      }
      for (int32_t i = 0; i < well->numPerforations(); ++i)
        state.throughput += std::abs(well->perforationComponentRates[at(i * well->componentRateWidth + l.numComponents)].value());
    }
    states.push_back(state);
  });
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  ASSERT_GE(states.size(), 3u);
  for (std::size_t k = 1; k < states.size(); ++k) {
    const WellEnergyState &a = states[k - 1], &b = states[k];
    const double dt = b.time - a.time;
    const double change = b.energy - a.energy;
    // In-place change = heat from the surroundings - gravity work - outflow.
    const double error = change - dt * (b.surroundings - b.gravityWork - b.outflow);
    EXPECT_GT(b.outflow, 0.0) << k;
    EXPECT_NEAR(error, 0.0, 1e-6 * dt * (b.throughput + std::abs(b.outflow)) + 1e-9 * std::abs(a.energy))
        << "step " << k << " at t = " << b.time << ": change " << change << ", outflow " << dt * b.outflow
        << ", surroundings " << dt * b.surroundings << ", gravity work " << dt * b.gravityWork;
  }
}

// The numbers of every data line of a table file (header skipped).
std::vector<std::vector<double>> tableRows(const std::string& file) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(test::readFile(file));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<double> v;
    for (double x; words >> x;) v.push_back(x);
    if (!v.empty()) rows.push_back(v);
  }
  return rows;
}

// One cell, the well's reference depth at the cell centre: a multisegment
// well of one default node produces what a standard well produces, at the
// same bottom-hole pressure, step by step (BHP control: the rates; oil-rate
// control: the BHP and the water rate).
TEST_F(MultisegmentWellRunTest, OneNodeWellMatchesAStandardWellOnOneCell) {
  const std::string cell = R"(MODEL
NATURAL DEADOIL /
DIMENS
1 1 1 /
DX
300 /
DY
250 /
DZ
8 /
PERMX
300 /
PERMY
200 /
PERMZ
30 /
PORO
0.24 /
DEPTH
1504 /
)" + std::string(kFluid) + R"(PRESSURE
212 /
SWAT
0.45 /
LINEAR
SUPERLU /
/
WELSPECS
P G1 1 1 1504 /
/
COMPDAT
P 1 1 1 1 OPEN 1* 1* 0.15 /
/
)";
  struct Case {
    const char* what;
    std::string control;
  };
  for (const Case& c : {Case{"BHP", "P OPEN BHP 1* 1* 1* 1* 1* 170 /"}, Case{"ORAT", "P OPEN ORAT 60 1* 1* 1* 1* 100 /"}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::vector<double>>> runs;
    for (const char* name : {"STD", "GEN"}) {
      const std::string segments = std::string(name) == "GEN" ? "WELSEGS\nP /\n/\n/\n" : "";
      const std::string deck = cell + "OUTPUT\nASCII REPORT " + name + " /\n" + segments + "WCONPROD\n" + c.control +
                               "\n/\nTSTEP\n1 2 4 /\nEND\n";
      std::string log;
      simulator = test::prepareDeck(deck, log);
      ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
      const auto& wells = flowBlock(*simulator).wells();
      ASSERT_EQ(wells.size(), 1u);
      EXPECT_EQ(wells[0]->kind, std::string(name) == "GEN" ? WellKindGen : WellKindStd);
      runs.push_back(tableRows(std::string(name) + ".rates.txt"));
      simulator.reset();
      reset();
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    ASSERT_GE(runs[0].size(), 4u);
    for (std::size_t k = 1; k < runs[0].size(); ++k) {
      ASSERT_EQ(runs[0][k].size(), runs[1][k].size());
      // TS, Day, Newton, then BHP and the phase rates.
      for (std::size_t col = 3; col < runs[0][k].size(); ++col)
        EXPECT_NEAR(runs[1][k][col], runs[0][k][col], 1e-6 * std::abs(runs[0][k][col]) + 1e-9)
            << "step " << k << ", column " << col;
      EXPECT_GT(runs[0][k].back(), 0.0);  // oil flows
    }
  }
}

// Fanning friction factor of a pipe, written out: 16 / Re (laminar), the
// explicit turbulent law above Re 4000, the straight line between 0.008 at
// 2000 and the turbulent value at 4000.
double fanning(double re, double roughness, double diameter) {
  const auto turbulent = [&](double r) {
    const double a = -3.6 * std::log10(6.9 / r + std::pow(roughness / (3.7 * diameter), 10.0 / 9.0));
    return 1.0 / (a * a);
  };
  if (re < 2000.0) return 16.0 / re;
  if (re > 4000.0) return turbulent(re);
  return 0.008 + (re - 2000.0) * (turbulent(4000.0) - 0.008) / 2000.0;
}

// A vertical tubing of four nodes (25 m each, 1025 to 1100 m) above one cell
// with immobile oil: the well takes water only at a fixed water rate, and the
// pressure difference across every connection is the water column plus the
// Fanning wall friction 2 f rho v^2 L / D (plus, under HFA, the acceleration
// of the perforation inflow into the bottom node), at rates whose Reynolds
// numbers lie in the laminar, transition and turbulent ranges.
TEST_F(MultisegmentWellRunTest, VerticalWaterPipePressuresFollowHeadAndFanningFriction) {
  struct Case {
    const char* terms;
    double rate;
    double reynoldsLow, reynoldsHigh;
  };
  const std::vector<Case> cases = {
      {"HF", 3.0, 100.0, 2000.0},       {"HF", 5.0, 2000.0, 4000.0}, {"HF", 60.0, 4000.0, 1e7},
      {"HFA", 60.0, 4000.0, 1e7},       {"HFA", 3.0, 100.0, 2000.0},
  };
  const double d = 0.05, roughness = 2e-4, g = 9.80665e-5;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.terms) + " at " + std::to_string(c.rate));
    std::ostringstream deck;
    deck << R"(MODEL
NATURAL DEADOIL /
DIMENS
1 1 1 /
DX
500 /
DY
450 /
DZ
10 /
PERMX
900 /
PERMY
800 /
PERMZ
100 /
PORO
0.3 /
DEPTH
1100 /
)" << kFluid << R"(PRESSURE
230 /
SWAT
0.8 /
LINEAR
SUPERLU /
/
WELSPECS
P G1 1 1 1025 /
/
COMPDAT
P 1 1 1 1 OPEN 1* 1* 0.15 1* 1* 1* Z 4 /
/
WELSEGS
P 4* )" << c.terms
         << R"( HO ACCU /
1 4 25 1025 25 0.05 2e-4 TUBING /
/
0 1 /
1 4 1 /
/
WCONPROD
P OPEN WRAT 1* )"
         << c.rate << R"( 1* 1* 1* 50 /
/
TSTEP
0.1 0.4 /
END
)";
    std::string log;
    simulator = test::prepareDeck(deck.str(), log);
    ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
    FlowTransportBlock& block = flowBlock(*simulator);
    const auto* well = dynamic_cast<const GenWell*>(block.wells()[0].get());
    ASSERT_NE(well, nullptr);
    ASSERT_EQ(well->nodeCount(), 4);
    ASSERT_EQ(well->connectionCount(), 4);
    EXPECT_EQ(well->currentControl().kind, ControlWRAT);
    const CellPropertyLayout& l = CellPropertyLayout::instance();
    const int32_t water = waterPhaseIndex;
    ASSERT_GE(water, 0);
    for (int32_t j = 1; j < 4; ++j) {
      const SegmentConnection& conn = *well->connections[at(j)];
      ASSERT_EQ(conn.node0, j - 1);
      ASSERT_EQ(conn.node1, j);
      const SegmentNode& upper = *well->nodes[at(j - 1)];
      const SegmentNode& lower = *well->nodes[at(j)];
      const double qm = conn.rate().value();  // m3/day, up the tubing
      ASSERT_GT(qm, 0.0);
      const double rhoUpper = upper.mixtureDensity().value(), rho = lower.mixtureDensity().value();
      // Water only: the mixture is the water phase.
      EXPECT_NEAR(lower.row[at(l.SAT + water)].value(), 1.0, 1e-9);
      EXPECT_NEAR(rho, lower.row[at(l.MASS_DENSITY + water)].value(), 1e-9 * rho);
      const double area = 0.25 * 3.14159265358979323846 * d * d;
      const double v = qm / (area * 86400.0);  // m/s
      const double mu = lower.mixtureViscosity().value() * 1e-3;  // Pa s
      const double re = rho * v * d / mu;
      EXPECT_GT(re, c.reynoldsLow);
      EXPECT_LT(re, c.reynoldsHigh);
      const double head = 0.5 * (rho + rhoUpper) * g * 25.0;
      const double friction = 2.0 * fanning(re, roughness, d) * rho * v * v * 25.0 / d / 1e5;
      double acceleration = 0.0;
      if (std::string(c.terms) == "HFA" && j == 3) {
        // The bottom node takes the perforation's water: its momentum flux.
        const double inflow = well->perforationPhaseRate(0, water).value() * rho;
        acceleration = 2.0 * qm * inflow / (area * area * 7.46496e14);
        EXPECT_GT(acceleration, 0.0);
      }
      const double dp = lower.row[at(l.PRES)].value() - upper.row[at(l.PRES)].value();
      const double expected = head + friction + acceleration;
      EXPECT_NEAR(dp, expected, 1e-8 * expected) << "connection " << j << ", Re " << re;
      EXPECT_GT(friction, 1e-6 * head) << "connection " << j;
    }
    simulator.reset();
    reset();
  }
}

// After a run under oil-rate control: the per-well file holds, per report
// time, the node table (one row per node, counted from 1, the temperature
// after the pressure) and the connection table (the outside printed as 0);
// a saved state taken back after the nodes and rates were moved restores
// them; and the compact Jacobian record weighs the node rows 1 and the
// control row by the oil's molar share at surface, with the couplings taken
// from the blocks.
TEST_F(MultisegmentWellRunTest, TablesSavedStateAndJacobianRecordAfterARun) {
  std::string log;
  simulator = test::prepareDeck(columnDeck("MSW OPEN ORAT 120 1* 1* 1* 1* 100 /"), log);
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  FlowTransportBlock& block = flowBlock(*simulator);
  auto* well = dynamic_cast<GenWell*>(block.wells()[0].get());
  ASSERT_NE(well, nullptr);
  ASSERT_EQ(well->currentControl().kind, ControlORAT);

  std::vector<std::string> file;
  {
    std::istringstream in(test::readFile(Logger::instance().baseName() + ".WELLS.GenWell_MSW.txt"));
    for (std::string line; std::getline(in, line);) file.push_back(line);
  }
  const auto count = [&](const std::string& start) {
    return std::count_if(file.begin(), file.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  };
  // One block of tables per time the well reported.
  const auto times = count("Time = ");
  EXPECT_GE(times, 2);
  EXPECT_EQ(count("  NODE           p"), times);
  EXPECT_EQ(count(" NODE0 NODE1          QM"), times);
  const auto last = std::find_if(file.rbegin(), file.rend(), [](const std::string& line) { return line.rfind("  NODE ", 0) == 0; });
  ASSERT_NE(last, file.rend());
  const auto header = last.base() - 1;
  for (int32_t i = 0; i < 3; ++i) {
    std::istringstream row(*(header + 1 + i));
    std::vector<double> v;
    for (double x; row >> x;) v.push_back(x);
    // NODE, p, T, S0, S1, Z0, Z1, STAT: one value more than the header names.
    ASSERT_EQ(v.size(), 8u) << *(header + 1 + i);
    EXPECT_EQ(v[0], i + 1);
    EXPECT_NEAR(v[1], well->nodes[at(i)]->row[at(CellPropertyLayout::instance().PRES)].value(), 1e-3 * v[1]);
  }
  std::istringstream outside(*(header + 5));
  int32_t node0 = -9, node1 = -9;
  outside >> node0 >> node1;
  EXPECT_EQ(node0, 0);
  EXPECT_EQ(node1, 1);

  // Saved state: the BHP, node compositions and every QM come back.
  const CellPropertyLayout& l = CellPropertyLayout::instance();
  const WellState saved = well->saveState();
  std::vector<double> qm, z;
  for (const auto& c : well->connections) qm.push_back(c->rate().value());
  for (const auto& n : well->nodes) z.push_back(n->row[at(l.ZC)].value());
  const double bhp = well->bhpValue().value();
  for (const auto& c : well->connections) c->applyUpdate(3.0);
  for (const auto& n : well->nodes) n->row[at(l.ZC)].setValue(0.5);
  well->setState(saved);
  for (std::size_t j = 0; j < qm.size(); ++j) EXPECT_DOUBLE_EQ(well->connections[j]->rate().value(), qm[j]) << j;
  for (std::size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(well->nodes[i]->row[at(l.ZC)].value(), z[i], 1e-9) << i;
  EXPECT_DOUBLE_EQ(well->bhpValue().value(), bhp);
  ASSERT_EQ(saved.vDoubleData.size(), at(2 * l.numPhases + l.numComponents + 1 + 3));
  EXPECT_GE(saved.vDoubleData[at(2 * l.numPhases + l.numComponents)], 700.0 - 1e-9);

  // Jacobian record from blocks whose entries are numbered 100 k + 10 b + v.
  struct Numbered : MLSBHandler {
    Numbered() : MLSBHandler(2, 2) {}
    const double* reservoirFacilityBlock(int p) const override { return block(1, p); }
    const double* facilityReservoirBlock(int p) const override { return block(2, p); }
    const double* nodeDiagonalBlock(int n) const override { return block(3, n); }
    const double* nodeOffDiagonalBlock(int e) const override { return block(4, e); }
    const double* connectionNodeBlock(int e) const override { return block(5, e); }
    const double* block(int kind, int b) const {
      static std::vector<double> values(5 * 16 * 16);
      for (int k = 0; k < 5; ++k)
        for (int e = 0; e < 16; ++e)
          for (int v = 0; v < 16; ++v) values[static_cast<std::size_t>((k * 16 + e) * 16 + v)] = 100.0 * (k + 1) + 10.0 * e + v;
      return values.data() + ((kind - 1) * 16 + b) * 16;
    }
  } handler;
  WellJacobianRecord record;
  well->fillJacobianRecord(record, &handler);
  ASSERT_EQ(record.rows, 3 * 2 + 3);
  EXPECT_EQ(record.rowMarkers, (std::vector<int32_t>{1, 0, 1, 0, 1, 0, 0, 0, 0}));
  const int32_t oil = oilPhaseIndex;
  const double e = well->mixtureRow[at(l.DENSITY + oil)].value() / well->mixtureRow[at(l.NU + oil)].value();
  EXPECT_EQ(record.diagonalValues, (std::vector<double>{1, 1, 1, 1, 1, 1, e, 0, 0}));
  for (int32_t k = 0; k < 3; ++k)
    for (int32_t u = 0; u < 2; ++u) {
      EXPECT_EQ(record.reservoirFacilityAt(k, u), 100.0 + 10.0 * k + u);
      // Column u of the facility-reservoir block: its two node rows summed.
      EXPECT_EQ(record.facilityReservoirAt(k, u), 2 * (200.0 + 10.0 * k) + 2 * 2 * u + 1);
    }
  // e x the outside connection's coupling to node 0 (pair 0), then the two
  // node columns of the three diagonal blocks and of the four graph entries.
  double expected = e * 500.0;
  for (int32_t n = 0; n < 3; ++n) expected += 2 * (300.0 + 10.0 * n) + 1;
  for (int32_t k = 0; k < 4; ++k) expected += 2 * (400.0 + 10.0 * k) + 1;
  EXPECT_NEAR(record.diagonalBlockValue, expected, 1e-9 * expected);
}

}  // namespace
}  // namespace kova
