#pragma once
// A multisegment well on the tiny water / dead-oil reservoir of the well
// tests, with its nodes and connections made by hand: the well part is set
// up (layout, formulation, fluid copy, flash memories), the nodes are level-0
// items after the cells, every connection's rate record is a vector of the
// fixture. Perforation 0 (cell 0) belongs to the last node.
//
//   SegmentFixture s(pipe({100.0, 60.0}, 1000.0), chain(2));
//   s.setNode(1, 210.0, 1.0);     // PRES, ZC(water) of node 1
//   s.w().connections[1]->computeTerms();
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "wells/GenWell.hpp"
#include "wells/WellFixture.hpp"

namespace kova::test {

inline constexpr double kSegmentGravity = 0.0000980665;

// The turbulent Fanning friction factor written out from the pipe-flow law:
// 1 / (-3.6 log10(6.9 / Re + (e / 3.7 D)^(10/9)))^2.
inline double turbulentFactor(double re, double roughness, double diameter) {
  const double root = -3.6 * std::log10(6.9 / re + std::pow(roughness / (3.7 * diameter), 10.0 / 9.0));
  return 1.0 / (root * root);
}

// A vertical tubing column: node i has length lengths[i], its depth is
// top + the lengths down to it, diameter diameters[i].
inline std::vector<SegmentSpec> pipe(const std::vector<double>& lengths, const std::vector<double>& diameters,
                                     double top, double roughness = 1e-4) {
  std::vector<SegmentSpec> s;
  double depth = top;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    SegmentSpec r;
    r.length = lengths[i];
    depth += i == 0 ? 0.0 : lengths[i];
    r.depth = depth;
    r.diameter = diameters[i];
    r.roughness = roughness * static_cast<double>(i + 1);
    r.surroundingTemperature = 300.0;
    r.inclination = 0.0;
    s.push_back(r);
  }
  return s;
}

// The default connection list: (-1, 0), (0, 1), ..., (n - 2, n - 1).
inline std::vector<std::pair<int32_t, int32_t>> chain(int32_t n) {
  std::vector<std::pair<int32_t, int32_t>> c;
  for (int32_t i = 0; i < n; ++i) c.emplace_back(i - 1, i);
  return c;
}

struct SegmentFixture {
  WellFixture f;
  std::unique_ptr<GenWell> well;
  std::vector<std::vector<double>> previous;
  std::vector<std::vector<tanglo::ADScalar>> records;
  std::vector<std::int32_t> nodeStatus;

  // A formulation of the well in place of the reservoir's (made after the reservoir).
  std::unique_ptr<NonlinearFormulation> ownFormulation;
  using FormulationMaker = std::function<std::unique_ptr<NonlinearFormulation>(WellFixture&)>;

  // wellType -1 producer; pressureTerms / friction: the two codes of the
  // pressure-term word.
  SegmentFixture(std::vector<SegmentSpec> segments, std::vector<std::pair<int32_t, int32_t>> connections,
                 int32_t wellType = -1, int32_t pressureTerms = 0, int32_t friction = 1, int32_t accumulation = 1,
                 const FormulationMaker& makeFormulation = {})
      : f(test::line(3), {0.3, 0.55, 0.7}, {210.0, 195.0, 180.0}) {
    const auto n = static_cast<int32_t>(segments.size());
    f.build(n);
    if (makeFormulation) ownFormulation = makeFormulation(f);
    NonlinearFormulation* formulation = ownFormulation ? ownFormulation.get() : f.formulation.get();
    const CellPropertyLayout& l = f.layout();
    WellSpecification spec;
    spec.isMultisegment = true;
    spec.segmentAccumulation = accumulation;
    spec.pressureTerms = pressureTerms;
    spec.frictionTerm = friction;
    spec.segments = segments;
    spec.segmentConnections = connections;
    well = std::make_unique<GenWell>("MSW", wellType, std::vector<int32_t>{0},
                                     std::vector<double>{segments.back().depth}, std::vector<tanglo::ADScalar>{2.0},
                                     controlList(ControlBHP, ControlNone, 0.0, 150.0), spec,
                                     std::vector<int32_t>{n - 1});
    GenWell& w = *well;
    std::int32_t total = f.cells() * l.updateStride;
    w.setOffset(total);
    w.flashCellCount = n + 2;
    w.Well::setup(f.cells(), 0, &f.unknowns, &f.stepStart, formulation, *f.fluid, *f.context, false);
    // Both phases present at every node: PRES and ZC(0) are its unknowns.
    std::vector<int> level0(static_cast<std::size_t>(f.cells()), 2);
    level0.resize(static_cast<std::size_t>(f.cells() + n), 2);
    f.unknowns.ranges.clear();
    f.unknowns.addRange(0, 0, static_cast<std::uint64_t>(f.cells() + n));
    f.unknowns.setup({level0, {}});
    nodeStatus.assign(static_cast<std::size_t>(n), 2);
    std::vector<std::int32_t> extra(connections.size(), 0);
    w.setStatuses(nodeStatus, extra);

    w.gravity = kSegmentGravity;
    w.boundaryRow.assign(static_cast<std::size_t>(l.propertyCount), tanglo::ADScalar());
    w.nodePerforations.assign(static_cast<std::size_t>(n), {});
    w.nodePerforations.back().push_back(0);
    w.perforationPhaseRates.assign(static_cast<std::size_t>(l.numPhases), tanglo::ADScalar());
    previous.assign(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(l.propertyCount), 0.0));
    records.assign(connections.size(), std::vector<tanglo::ADScalar>(static_cast<std::size_t>(1 + l.numPhases)));
    const auto width = static_cast<std::size_t>(l.propertyCount);
    for (int32_t i = 0; i < n; ++i) {
      tanglo::ADScalar* row = f.unknowns.levels[0].values.data() + static_cast<std::size_t>(f.cells() + i) * width;
      w.nodeRows.emplace_back(row, width);
      w.nodePreviousValues.emplace_back(previous[static_cast<std::size_t>(i)]);
    }
    for (auto& r : records) w.connectionRecords.emplace_back(r);
    for (int32_t i = 0; i < n; ++i) {
      w.nodes.push_back(std::make_unique<SegmentNode>(w, segments[static_cast<std::size_t>(i)], i));
      w.nodes.back()->computeGeometry();
    }
    for (std::size_t j = 0; j < connections.size(); ++j)
      w.connections.push_back(std::make_unique<SegmentConnection>(w, connections[j], static_cast<int32_t>(j)));
  }

  GenWell& w() { return *well; }
  const CellPropertyLayout& layout() { return f.layout(); }
  SegmentNode& node(int32_t i) { return *well->nodes[static_cast<std::size_t>(i)]; }
  SegmentConnection& connection(int32_t j) { return *well->connections[static_cast<std::size_t>(j)]; }

  // Pressure, water fraction and temperature of node i (values, keeping the
  // unknowns' seeds), then its properties.
  void setNode(int32_t i, double pressure, double water, double temperature = 350.0) {
    const CellPropertyLayout& l = layout();
    SegmentNode& n = node(i);
    n.row[static_cast<std::size_t>(l.PRES)].setValue(pressure);
    n.row[static_cast<std::size_t>(l.ZC)].setValue(water);
    n.row[static_cast<std::size_t>(l.TEMP)] = temperature;
    n.computeProperties(f.unknowns, n.row, nodeStatus[static_cast<std::size_t>(i)]);
  }
};

}  // namespace kova::test
