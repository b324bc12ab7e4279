#pragma once
// Standard wells on a tiny reservoir: the water / dead-oil reservoir block of
// the reservoir tests (two-component test formulation, water 0, oil 1, rows
// of component 0 and 1 swapped by the variable map, update stride 3) with
// the level-0 numbering extended by one node per well after the cells. Well
// nodes take the last (pressure-only) status, whose only unknown is PRES.
//
//   WellFixture f(test::line(3), swat, pressures);
//   f.build(1);                           // reservoir + room for one well node
//   StdWell& w = f.addWell(std::make_unique<StdWell>(...));  // set up, numbered
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/OutputSettings.hpp"
#include "common/TestHelpers.hpp"
#include "reservoir/ReservoirFixture.hpp"
#include "wells/StdWell.hpp"

namespace kova::test {

struct WellFixture : ReservoirFixture {
  std::vector<std::unique_ptr<Well>> wells;
  std::int32_t nodes = 0;
  std::unique_ptr<WellRunContext> context;

  explicit WellFixture(TinyGrid grid, std::vector<double> swat = {}, std::vector<double> pressure = {})
      : ReservoirFixture(std::move(grid), std::move(swat), std::move(pressure)) {
    OutputSettings::instance().reset();
  }
  ~WellFixture() {
    wells.clear();
    OutputSettings::instance().reset();
  }
  WellFixture(const WellFixture&) = delete;
  WellFixture& operator=(const WellFixture&) = delete;

  std::int32_t cells() { return grid().nb; }

  // The reservoir block, initialised, with room for wellNodes well nodes.
  void build(std::int32_t wellNodes) {
    nodes = wellNodes;
    formulation = std::make_unique<TwoComponentFormulation>(FormulationInputs{simulation, layout(), fluidData.phaseStatus});
    fluid = std::make_unique<BlackOilFluidModel>(fluidData.inputs());
    LevelTableSizes sizes;
    sizes.cellItems = static_cast<std::uint64_t>(cells() + nodes);
    sizes.statusCount = layout().statusCount;
    sizes.width = layout().propertyCount;
    sizes.pressurePosition = layout().PRES;
    sizes.connectionWidth = 1;
    const auto width = static_cast<std::size_t>(layout().propertyCount);
    const auto phaseStatuses = static_cast<std::size_t>(layout().statusCount - 1);
    setupLevelTables(
        unknowns, sizes,
        // The last status stays the pressure-only status of the well nodes.
        [&](std::span<int> t, std::int32_t, std::int32_t) { formulation->fillIndicatorTable(t.first(phaseStatuses * width)); },
        [](std::vector<int>& t, std::int32_t w) {
          t.assign(static_cast<std::size_t>(w), -1);
          return 1;
        });
    allocateSnapshot(stepStart, unknowns);
    statuses.assign(static_cast<std::size_t>(cells()), 0);
    ReservoirInputs inputs{grid(), fluidData.fluid, wellModel, control, layout(), fluidData.statistics};
    block = std::make_unique<ReservoirBlock>(unknowns, stepStart, *formulation, *fluid, inputs);
    block->bindItemStatus(statuses);
    block->setup();
    block->initializeState();
    renumber();
    block->computeAllCellProperties();
    captureSnapshot(stepStart, unknowns);
    context = std::make_unique<WellRunContext>(
        WellRunContext{simulation, fluidData.fluid, layout(), OutputSettings::instance(),
                       PhaseIndexSet{fluidData.gas, fluidData.oil, fluidData.water}});
  }

  // Numbers cells (their statuses) and well nodes (pressure-only status).
  void renumber() {
    unknowns.ranges.clear();
    unknowns.addRange(0, 0, static_cast<std::uint64_t>(cells() + nodes));
    std::vector<int> level0(statuses.begin(), statuses.end());
    level0.resize(static_cast<std::size_t>(cells() + nodes), layout().statusCount - 1);
    unknowns.setup({level0, {}});
  }

  // Sets the well up on the next free node, numbers again and keeps it.
  template <class W>
  W& addWell(std::unique_ptr<W> well, bool keepState = false) {
    W& w = *well;
    const auto node = cells() + static_cast<std::int32_t>(wells.size());
    std::int32_t total = cells() * 3 + static_cast<std::int32_t>(wells.size());
    w.setOffset(total);  // its row follows the cells' rows and the earlier wells'
    w.setup(node, 0, &unknowns, &stepStart, formulation.get(), *fluid, *context, keepState);
    wells.push_back(std::move(well));
    renumber();
    return w;
  }

  // Residual rows of the whole system: cells x update stride, then one per node.
  std::vector<tanglo::ADScalar> residual() {
    return std::vector<tanglo::ADScalar>(static_cast<std::size_t>(cells() * 3 + nodes));
  }
  tanglo::ADScalar& cell(std::int32_t c, std::int32_t property) {
    return block->row(c)[static_cast<std::size_t>(property)];
  }
  // Row of the equation of component k of cell c (the variable map swaps them).
  static std::size_t row(std::int32_t c, std::int32_t k) { return static_cast<std::size_t>(c * 3 + (1 - k)); }
};

// What f writes to the console at messages up to level.
inline std::string captureLog(int level, const std::function<void()>& f) { return test::captureConsoleAt(level, f); }

// A control record: kind, constraint kind, rate value, BHP value.
inline WellControl makeControl(std::int32_t kind, std::int32_t other, double rate, double bhp,
                               std::vector<double> composition = {0.9, 0.1}, double temperature = 330.0) {
  WellControl c;
  c.kind = kind;
  c.otherKind = other;
  c.target = rate;
  c.bhpLimit = bhp;
  c.composition = std::move(composition);
  c.temperature = temperature;
  return c;
}

// The creator's list for a control with a constraint: the control, the
// swapped pair, shut.
inline std::vector<WellControl> controlList(std::int32_t kind, std::int32_t other, double rate, double bhp,
                                           std::vector<double> composition = {0.9, 0.1}) {
  std::vector<WellControl> list{makeControl(kind, other, rate, bhp, composition)};
  if (other != ControlNone) list.push_back(makeControl(other, kind, rate, bhp, composition));
  list.push_back(makeControl(ControlNone, ControlNone, 0.0, 0.0, composition));
  return list;
}

}  // namespace kova::test
