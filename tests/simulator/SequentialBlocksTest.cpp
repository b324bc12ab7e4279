// The FLOW and TRANSPORT blocks of the sequential scheme on the dead-oil
// example (10 cells): each block keeps its own counts of unknowns and rows
// per cell; the flow block takes the transport block's saturations and its
// own start-of-step pressures, the transport block the flow block's
// pressures and its own start-of-step saturation, and neither takes values
// from a block of another kind.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KovaTestPaths.hpp"
#include "common/TestHelpers.hpp"
#include "formulations/NonlinearFormulationFactory.hpp"
#include "reservoir/VariableTables.hpp"
#include "simulator/FlowBlock.hpp"
#include "simulator/Simulator.hpp"
#include "simulator/TransportBlock.hpp"
#include "support/DeckRun.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Facilities.hpp"
#include "wells/Well.hpp"

namespace kova {
namespace {

bool sequentialDeadOilBuilt() {
  const FormulationMaker* flow = findFormulationMaker(FormulationBlock::Flow, 4, 0);
  const FormulationMaker* transport = findFormulationMaker(FormulationBlock::Transport, 4, 0);
  return flow != nullptr && flow->make != nullptr && transport != nullptr && transport->make != nullptr;
}

class SequentialBlocksTest : public test::DeckRunTest {
 protected:
  void SetUp() override {
    DeckRunTest::SetUp();
    if (!sequentialDeadOilBuilt()) GTEST_SKIP() << "the sequential dead-oil formulations are not in this build";
    std::string log;
    simulator = test::prepareDeck(test::readFile(std::string(KOVA_SOURCE_DIR) + "/examples/deadoil.txt"), log);
    simulator->applyInitialCondition();
    ASSERT_EQ(simulator->blocks().size(), 2u);
    flow = dynamic_cast<FlowBlock*>(simulator->blocks()[0].get());
    transport = dynamic_cast<TransportBlock*>(simulator->blocks()[1].get());
    ASSERT_NE(flow, nullptr);
    ASSERT_NE(transport, nullptr);
  }

  static tanglo::ADScalar& entry(SimulationBlock& block, int cell, int position) {
    tanglo::ADLevel& level = block.unknowns.levels[0];
    return level.values[static_cast<std::size_t>(cell) * level.unknownsPerCell() + static_cast<std::size_t>(position)];
  }
  static double value(SimulationBlock& block, int cell, int position) { return entry(block, cell, position).value(); }
  static void set(SimulationBlock& block, int cell, int position, double v) { entry(block, cell, position).setValue(v); }

  FlowBlock* flow = nullptr;
  TransportBlock* transport = nullptr;
};

TEST_F(SequentialBlocksTest, EachBlockKeepsItsOwnCountsPerCell) {
  EXPECT_EQ(flow->name, "FLOW");
  EXPECT_EQ(flow->kind, SimulationBlock::FLOW);
  EXPECT_EQ(transport->name, "TRANSPORT");
  EXPECT_EQ(transport->kind, SimulationBlock::TRANSPORT);
  const CellPropertyLayout& run = simulator->layout();
  EXPECT_NE(&flow->inputs().layout, &run);
  EXPECT_NE(&transport->inputs().layout, &flow->inputs().layout);
  EXPECT_EQ(flow->inputs().layout.unknownsPerCell, 1);
  EXPECT_EQ(flow->inputs().layout.updateStride, 1);
  EXPECT_EQ(transport->inputs().layout.unknownsPerCell, 1);
  EXPECT_EQ(transport->inputs().layout.updateStride, 1);
  // The positions of the properties are the run's.
  EXPECT_EQ(flow->inputs().layout.PRES, run.PRES);
  EXPECT_EQ(transport->inputs().layout.SAT, run.SAT);
}

TEST_F(SequentialBlocksTest, TransfersTakeTheOtherBlocksValuesAndTheirOwnStepStart) {
  const CellPropertyLayout& l = simulator->layout();
  const int cells = 10;
  for (SimulationBlock* b : {static_cast<SimulationBlock*>(flow), static_cast<SimulationBlock*>(transport)})
    captureSnapshot(b->stepStart, b->unknowns);
  // Distinct values in every slot: start-of-step values, then the current ones.
  for (int c = 0; c < cells; ++c) {
    set(*transport, c, l.SAT, 0.30 + 0.01 * c);
    set(*transport, c, l.SAT + 1, 0.70 - 0.01 * c);
    set(*transport, c, l.PRES, 100.0 + c);
    set(*flow, c, l.PRES, 250.0 + c);
    set(*flow, c, l.SAT, 0.9);
  }
  std::vector<double> flowStartPressure, transportStartSaturation;
  for (int c = 0; c < cells; ++c) {
    flowStartPressure.push_back(flow->stepStart[0].values[static_cast<std::size_t>(c * l.propertyCount + l.PRES)]);
    transportStartSaturation.push_back(
        transport->stepStart[0].values[static_cast<std::size_t>(c * l.propertyCount + l.SAT)]);
  }
  // A block of another kind hands nothing over.
  flow->transferFrom(*flow);
  transport->transferFrom(*transport);
  EXPECT_DOUBLE_EQ(value(*flow, 3, l.PRES), 253.0);
  EXPECT_DOUBLE_EQ(value(*transport, 3, l.SAT), 0.30 + 0.01 * 3);

  flow->transferFrom(*transport);
  for (int c = 0; c < cells; ++c) {
    EXPECT_DOUBLE_EQ(value(*flow, c, l.SAT), 0.30 + 0.01 * c) << c;
    EXPECT_DOUBLE_EQ(value(*flow, c, l.SAT + 1), 0.70 - 0.01 * c) << c;
    EXPECT_DOUBLE_EQ(value(*flow, c, l.PRES), flowStartPressure[static_cast<std::size_t>(c)]) << c;
  }
  for (int c = 0; c < cells; ++c) set(*flow, c, l.PRES, 180.0 + 2.0 * c);
  transport->transferFrom(*flow);
  for (int c = 0; c < cells; ++c) {
    EXPECT_DOUBLE_EQ(value(*transport, c, l.PRES), 180.0 + 2.0 * c) << c;
    EXPECT_DOUBLE_EQ(value(*transport, c, l.SAT), transportStartSaturation[static_cast<std::size_t>(c)]) << c;
  }
}

// The wells follow the cells: the transport block takes the flow block's
// active controls and well rows (bottom-hole pressures), the flow block puts
// its wells back to their step-start rows and controls with the pressures.
TEST_F(SequentialBlocksTest, TransfersCarryTheWellsWithTheCells) {
  const CellPropertyLayout& l = simulator->layout();
  const int cells = 10;
  for (SimulationBlock* b : {static_cast<SimulationBlock*>(flow), static_cast<SimulationBlock*>(transport)})
    captureSnapshot(b->stepStart, b->unknowns);
  ASSERT_EQ(flow->facilities().wells().size(), 2u);
  ASSERT_EQ(transport->facilities().wells().size(), 2u);
  Well& injector = *flow->facilities().wells()[0];
  ASSERT_EQ(injector.name, "INJ");
  ASSERT_GE(injector.controls.size(), 2u);
  const std::int32_t startControl = injector.state().activeControl;
  ASSERT_GE(startControl, 0);
  const std::size_t other = startControl == 0 ? 1 : 0;
  const double injectorStart = value(*flow, cells, l.PRES), producerStart = value(*flow, cells + 1, l.PRES);
  // The flow solve of an iterate: another control and new bottom-hole
  // pressures (distinct per well and per block).
  injector.setControl(injector.controls[other], false);
  set(*flow, cells, l.PRES, 287.5);
  set(*flow, cells + 1, l.PRES, 143.25);
  set(*transport, cells, l.PRES, 199.0);
  set(*transport, cells + 1, l.PRES, 177.0);
  transport->transferFrom(*flow);
  EXPECT_EQ(transport->facilities().wells()[0]->state().activeControl, static_cast<std::int32_t>(other));
  EXPECT_EQ(transport->facilities().wells()[0]->state().switchCounter, 0);
  EXPECT_DOUBLE_EQ(value(*transport, cells, l.PRES), 287.5);
  EXPECT_DOUBLE_EQ(value(*transport, cells + 1, l.PRES), 143.25);
  // The next flow solve starts from the step start, wells included.
  flow->transferFrom(*transport);
  EXPECT_EQ(injector.state().activeControl, startControl);
  EXPECT_DOUBLE_EQ(value(*flow, cells, l.PRES), injectorStart);
  EXPECT_DOUBLE_EQ(value(*flow, cells + 1, l.PRES), producerStart);
  EXPECT_NE(injectorStart, 287.5);
  EXPECT_NE(producerStart, 143.25);
}

}  // namespace
}  // namespace kova
