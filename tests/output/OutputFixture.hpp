/*
 * Gives the writer tests a known process-wide state and a block that stands in for the simulation.
 * SetUp resets the singletons, sets the phase indices and the cell property layout, then builds
 * the grid, block and wells from them; TearDown resets the shared state again, so that one test
 * does not leak into the next. Tests change the public fields of the block between outputs, and
 * the writers see those changes through the BlockOutputSource interface. The order in SetUp
 * matters, because the block's width comes from the layout.
 */
#pragma once
// Shared fixture of the writer tests: a 3-cell grid (3 x 1 x 1, FIPNUM 1 2 1,
// GRIDNUM 5 6 7) with two components and three phases (water 0, gas 1, oil
// 2), one open producer P1 perforated in cell 0 and one injector I2 without
// perforations (closed), a block of four items (three cells and one well
// node) whose every state value is distinct, and a scratch folder holding the
// output prefix.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/OutputSettings.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "common/TestHelpers.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "output/BlockOutputSource.hpp"
#include "output/Hdf5FileCache.hpp"
#include "output/OutputContext.hpp"
#include "output/OutputFiles.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/StdWell.hpp"

namespace kova::test {

// A block as the writers see it: rows x width values, row-major.
class FakeBlock : public BlockOutputSource {
 public:
  // Value k of item i is 100 * (i + 1) + k + 0.25: item 0 starts at 100.25 and column 2 of item 1
  // is 202.25. Items do not overlap while width stays within 100, and the quarter is exact in
  // binary, so values can be compared for equality.
  FakeBlock(int64_t items, int32_t width) : values(static_cast<std::size_t>(items) * width), statuses(items), m_width(width) {
    for (int64_t i = 0; i < items; ++i) {
      statuses[static_cast<std::size_t>(i)] = static_cast<int>(10 + i);
      for (int32_t k = 0; k < width; ++k) at(i, k) = 100.0 * static_cast<double>(i + 1) + k + 0.25;
    }
  }
  double& at(int64_t i, int32_t k) { return values[static_cast<std::size_t>(i * m_width + k)]; }
  // Built from the vectors at each call, so a table fetched after a test has changed values or
  // statuses reflects the change.
  StateTable table() const {
    return StateTable(values.data(), statuses.data(), static_cast<int64_t>(statuses.size()), m_width);
  }

  int64_t itemCount() const override { return static_cast<int64_t>(statuses.size()); }
  StateTable fipsState() override { return table(); }
  const std::vector<std::shared_ptr<Well>>& wells() const override { return wellList; }
  const std::vector<WellState>& savedWellStates() const override { return wellStates; }
  LargestChanges largestChanges() const override { return changes; }
  std::span<const double> maxResiduals() const override { return residuals; }
  const WellState* couplingState() const override { return hasCoupling ? &coupling : nullptr; }
  std::span<const TracedStreamline> streamlines() const override { return traced; }

  std::vector<double> values;
  std::vector<int> statuses;
  std::vector<std::shared_ptr<Well>> wellList;
  std::vector<WellState> wellStates;
  LargestChanges changes{1.5, 0.25, 0.125};
  std::vector<double> residuals;
  WellState coupling;
  // Decides whether couplingState returns the state or null. Tests that want the coupling dataset
  // set it before they open the run.
  bool hasCoupling = false;
  std::vector<TracedStreamline> traced;

 private:
  int32_t m_width;
};

class OutputFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::instance().resetForTests();
    SimulationData::resetForTests();
    OutputSettings::instance().reset();
    OutputFiles::instance().clear();
    Hdf5FileCache::instance().resetToDefaults();
    SimulationClock::instance().reset();
    gasPhaseIndex = 1;
    oilPhaseIndex = 2;
    waterPhaseIndex = 0;
    // currentPhaseIndices reads the three globals, so it has to come after they are set.
    SimulationData::instance().phases = currentPhaseIndices();
    setCellPropertyLayout(CellPropertyLayout::instance(), 2, 3, 3, 0, 0, 0, 0, 0);
    // The test keeps its own copy and the singleton is reset at once; from here the width of the
    // block and the context use this copy.
    layout = CellPropertyLayout::instance();
    CellPropertyLayout::reset();
    // Replaces the whole block now that the width is known, so wells and states have to be added
    // after this line.
    block = FakeBlock(4, layout.propertyCount);

    SimulationData& data = SimulationData::instance();
    GridData& grid = data.grid;
    grid.nx = 3;
    grid.ny = 1;
    grid.nz = 1;
    grid.nb = 3;
    grid.fipnum = {1, 2, 1};
    grid.maxFipnum = 2;
    grid.gridnum = {5, 6, 7};
    grid.cellMap = {0, 1, 2};
    data.fluid.np = 3;
    // The second argument is -1 for the producer and 1 for the injector.
    block.wellList.push_back(std::make_shared<StdWell>("P1", -1, std::vector<int32_t>{0}, std::vector<double>{1000.0},
                                                       std::vector<tanglo::ADScalar>{tanglo::ADScalar(1.0)},
                                                       std::vector<WellControl>{}));
    block.wellList.push_back(std::make_shared<StdWell>("I2", 1, std::vector<int32_t>{}, std::vector<double>{},
                                                       std::vector<tanglo::ADScalar>{}, std::vector<WellControl>{}));
    WellState p1;
    p1.vPressures = {250.5, 251.0};
    p1.vTemperatures = {350.25};
    p1.vPhaseRatesAtSC = {1.5, 20.25, 300.125, -4.5};
    block.wellStates = {p1, WellState{}};
    prefix = (scratch.path() / "case").string();
  }
  // Runs before the members are destroyed, so the file cache is reset while the scratch folder
  // still exists.
  void TearDown() override {
    Hdf5FileCache::instance().resetToDefaults();
    SimulationData::resetForTests();
    OutputSettings::instance().reset();
    OutputFiles::instance().clear();
    SimulationClock::instance().reset();
    resetPhaseIndices();
    Logger::instance().resetForTests();
  }

  OutputContext context() {
    return {SimulationData::instance(), OutputSettings::instance(), SimulationClock::instance(), statistics, layout,
            OutputFiles::instance()};
  }
  SimulationData& data() { return SimulationData::instance(); }

  ScratchFolder scratch;
  CellPropertyLayout layout;
  StatisticsCounters statistics;
  // The width of 0 only lets the member be constructed; SetUp assigns the real block.
  FakeBlock block{4, 0};
  std::string prefix;
};

}  // namespace kova::test
