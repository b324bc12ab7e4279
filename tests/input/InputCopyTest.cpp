// Value semantics of the input blocks this data model composes: a copy of a
// region (or of its blocks into the simulation data) shares nothing with its
// source, and AD multipliers keep their derivatives through every copy.
#include <gtest/gtest.h>

#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// A region with something non-default in every block.
InputRegionData filledRegion() {
  // Each block gets at least one value that differs from what the tests would see in an empty
  // region, so a block skipped by a copy shows up as a lost value.
  InputRegionData r;
  r.grid.nx = 3;
  r.grid.nb = 3;
  r.grid.poro = {0.1, 0.2, 0.3};
  r.gridGeometry.DX = {10.0, 20.0, 30.0};
  // The second ADScalar argument is the index of the variable the value depends on, with
  // derivative 1.0: MULTX[0] has derivative(5) == 1.0. The middle entry is built without an index,
  // so the array mixes constants with values that carry a gradient.
  r.gridGeometry.MULTX = {ADScalar(2.0, 5), ADScalar(3.0), ADScalar(4.0, 9)};
  r.gridGeometry.MULTPERM = {ADScalar(1.5, 1)};
  r.fluid.nc = 4;
  r.fluid.compNames = {"C1", "C2", "C3", "C4"};
  r.wellModel.wellSpecs["P1"].targetBhp = 55.0;
  r.wellModel.pwells.push_back(PseudoWell{0.2, 5.0, 1, 3.0});
  r.solverControl.segment.timeSteps = {1.0, 2.0};
  r.solverControl.output.outputPrefix = "CASE";
  // kind() hands out a reference to the stored array, so the same call serves to fill it here and
  // to change or clear it in the tests.
  r.geomechanicsInput.kind(21) = {1e9, 2e9};
  r.geomechanicsInput.gmPenaltyMax = 5.0;
  r.reactions.elementNames = {"Ca"};
  r.reactions.nElems = 1;
  return r;
}

class InputCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger and the simulation data are process-wide singletons, so each test has to start
    // from a reset state whatever ran before it.
    Logger::instance().resetForTests();
    SimulationData::resetForTests();
  }
  // Resetting again afterwards keeps regions pushed into the singleton from reaching later tests
  // in the same binary.
  void TearDown() override { SimulationData::resetForTests(); }
};

TEST_F(InputCopyTest, GeometryCopyKeepsMultiplierDerivativesAndSharesNothing) {
  GridGeometryInput source;
  source.PERMX = {100.0, 200.0};
  source.MULTZ = {ADScalar(2.0, 6), ADScalar(0.5, 130)};
  GridGeometryInput copy(source);
  GridGeometryInput assigned;
  // The target starts with five multipliers that depend on variable 2, so the assignment has to
  // shrink the array to two and drop the old gradients. The derivative(2) == 0.0 check below would
  // catch a leftover.
  assigned.MULTZ.assign(5, ADScalar(9.0, 2));
  assigned = source;

  for (const GridGeometryInput* g : {&copy, &assigned}) {
    ASSERT_EQ(g->MULTZ.size(), 2u);
    EXPECT_DOUBLE_EQ(g->MULTZ[0].value(), 2.0);
    EXPECT_DOUBLE_EQ(g->MULTZ[0].derivative(6), 1.0);
    EXPECT_DOUBLE_EQ(g->MULTZ[1].derivative(130), 1.0);
    EXPECT_DOUBLE_EQ(g->MULTZ[1].derivative(2), 0.0);
  }
  // Writes straight into the gradient storage behind the copy, bypassing setValue. If copies
  // shared that storage, the change would be visible through the source or through the assigned
  // object.
  copy.MULTZ[0].gradient().p_bob->slots.p_data[2] = 7.0;
  copy.MULTZ[0].setValue(8.0);
  copy.PERMX[0] = -1.0;
  EXPECT_DOUBLE_EQ(source.MULTZ[0].derivative(6), 1.0);
  EXPECT_DOUBLE_EQ(source.MULTZ[0].value(), 2.0);
  EXPECT_DOUBLE_EQ(source.PERMX[0], 100.0);
  // The assigned object came from the same source, so it must be untouched by edits to the copy as
  // well.
  EXPECT_DOUBLE_EQ(assigned.MULTZ[0].derivative(6), 1.0);
}

TEST_F(InputCopyTest, DefaultMultPermFillsOnlyAnEmptyArray) {
  GridGeometryInput g;
  g.defaultMultPerm(3);
  ASSERT_EQ(g.MULTPERM.size(), 3u);
  EXPECT_DOUBLE_EQ(g.MULTPERM[2].value(), 1.0);
  EXPECT_TRUE(g.MULTPERM[2].isConstant());
  // A value other than the default 1.0 marks the array, so the next call cannot refill it
  // unnoticed.
  g.MULTPERM[0] = ADScalar(4.0, 3);
  // The larger count has no effect on an array that already holds entries: the size stays 3
  // instead of growing to 5.
  g.defaultMultPerm(5);
  EXPECT_EQ(g.MULTPERM.size(), 3u);
  EXPECT_DOUBLE_EQ(g.MULTPERM[0].value(), 4.0);
}

TEST_F(InputCopyTest, RegionCopySharesNothingWithItsSource) {
  InputRegionData source = filledRegion();
  InputRegionData copy(source);
  InputRegionData assigned;
  assigned = source;

  // The first pass changes the copy before the second pass checks the assigned region. The checks
  // at the top of the loop therefore also prove that the two do not share data with each other:
  // after poro[0] becomes 0.9 in the copy, the assigned region must still equal the source.
  for (InputRegionData* r : {&copy, &assigned}) {
    EXPECT_EQ(r->grid.poro, source.grid.poro);
    EXPECT_DOUBLE_EQ(r->gridGeometry.MULTX[2].derivative(9), 1.0);
    EXPECT_EQ(r->fluid.compNames.size(), 4u);
    EXPECT_DOUBLE_EQ(r->wellModel.wellSpecs.at("P1").targetBhp, 55.0);
    EXPECT_EQ(r->solverControl.output.outputPrefix, "CASE");
    EXPECT_EQ(r->geomechanicsInput.kind(21).size(), 2u);
    EXPECT_EQ(r->reactions.elementNames.size(), 1u);

    r->grid.poro[0] = 0.9;
    r->gridGeometry.DX[0] = -1.0;
    r->gridGeometry.MULTX[0] = ADScalar(7.0);
    r->fluid.compNames[0] = "XX";
    r->wellModel.wellSpecs.at("P1").targetBhp = 1.0;
    r->wellModel.pwells[0].cell = 2;
    r->solverControl.segment.timeSteps.push_back(3.0);
    r->geomechanicsInput.kind(21)[0] = 0.0;
    r->reactions.elementNames[0] = "Mg";
  }
  EXPECT_DOUBLE_EQ(source.grid.poro[0], 0.1);
  EXPECT_DOUBLE_EQ(source.gridGeometry.DX[0], 10.0);
  EXPECT_DOUBLE_EQ(source.gridGeometry.MULTX[0].derivative(5), 1.0);
  EXPECT_EQ(source.fluid.compNames[0], "C1");
  EXPECT_DOUBLE_EQ(source.wellModel.wellSpecs.at("P1").targetBhp, 55.0);
  EXPECT_EQ(source.wellModel.pwells[0].cell, 1);
  EXPECT_EQ(source.solverControl.segment.timeSteps.size(), 2u);
  EXPECT_DOUBLE_EQ(source.geomechanicsInput.kind(21)[0], 1e9);
  EXPECT_EQ(source.reactions.elementNames[0], "Ca");
}

TEST_F(InputCopyTest, RegionSelfAssignmentChangesNothing) {
  InputRegionData r = filledRegion();
  InputRegionData& alias = r;
  // Going through the reference makes source and target the same object. An assignment that
  // emptied the target before reading the source would leave zero-length arrays here.
  r = alias;
  EXPECT_EQ(r.grid.poro.size(), 3u);
  EXPECT_DOUBLE_EQ(r.gridGeometry.MULTX[0].derivative(5), 1.0);
  EXPECT_EQ(r.wellModel.wellSpecs.size(), 1u);
  EXPECT_EQ(r.solverControl.segment.timeSteps.size(), 2u);
}

TEST_F(InputCopyTest, BlocksCopiedIntoSimulationDataAreIndependentBothWays) {
  SimulationData& sim = SimulationData::instance();
  // The region list owns the region through a unique_ptr; the reference taken next stays valid
  // until the list drops it, which happens at the latest in the TearDown reset.
  sim.inputRegions.push_back(std::make_unique<InputRegionData>(filledRegion()));
  InputRegionData& region = *sim.inputRegions[0];
  sim.copyBlocksFrom(region);

  EXPECT_EQ(sim.grid.nx, 3);
  EXPECT_EQ(sim.fluid.nc, 4);
  EXPECT_DOUBLE_EQ(sim.gridGeometry.MULTPERM[0].derivative(1), 1.0);
  EXPECT_DOUBLE_EQ(sim.wellModel.wellSpecs.at("P1").targetBhp, 55.0);
  EXPECT_EQ(sim.solverControl.output.outputPrefix, "CASE");
  EXPECT_DOUBLE_EQ(sim.geomechanicsInput.gmPenaltyMax, 5.0);
  EXPECT_EQ(sim.reactions.nElems, 1);

  // A later keyword handler changes the region: the simulation data keeps its copy.
  region.grid.poro[1] = 0.0;
  // The replacement has no derivative, so a shared multiplier would lose derivative(1) on the
  // simulation side.
  region.gridGeometry.MULTPERM[0] = ADScalar(3.0);
  region.wellModel.wellSpecs.erase("P1");
  EXPECT_DOUBLE_EQ(sim.grid.poro[1], 0.2);
  EXPECT_DOUBLE_EQ(sim.gridGeometry.MULTPERM[0].derivative(1), 1.0);
  EXPECT_EQ(sim.wellModel.wellSpecs.size(), 1u);

  // And the reverse.
  sim.solverControl.segment.timeSteps.clear();
  sim.fluid.compNames.clear();
  sim.geomechanicsInput.kind(21).clear();
  EXPECT_EQ(region.solverControl.segment.timeSteps.size(), 2u);
  EXPECT_EQ(region.fluid.compNames.size(), 4u);
  EXPECT_EQ(region.geomechanicsInput.kind(21).size(), 2u);
}

}  // namespace
}  // namespace kova
