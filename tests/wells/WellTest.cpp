#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "wells/GenWell.hpp"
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
  EXPECT_EQ(w.activeControl, 0);
  EXPECT_EQ(w.currentControl().kind, ControlORAT);
  EXPECT_DOUBLE_EQ(w.bhpValue().value(), 1.0);
  w.setControl(w.controls[1], false);
  EXPECT_EQ(w.activeControl, 1);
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
