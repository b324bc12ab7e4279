#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "input/WellModelParameters.hpp"

namespace kova {
namespace {

class WellModelParametersTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }

  static WellSpecification well(const std::string& name, double bhp) {
    WellSpecification w;
    w.name = name;
    w.targetBhp = bhp;
    PerforationSpec p;
    p.cell = {1, 2, 3};
    p.cellIndex = 7;
    w.perforations.push_back(p);
    return w;
  }
};

TEST_F(WellModelParametersTest, DefaultsMatchTheTable) {
  const WellModelParameters m;
  EXPECT_TRUE(m.wellRateUseSTC);
  EXPECT_TRUE(m.pseudoWellSpecs.empty());
  EXPECT_TRUE(m.pwells.empty());
  EXPECT_TRUE(m.wellSpecs.empty());
  ASSERT_EQ(m.driftFluxRows.size(), 2u);
  EXPECT_EQ(m.driftFluxRows[0],
            (WellModelParameters::DriftFluxRow{1.0, 0.3, 0.06, 0.21, 0.4, 0.7, 1.85, 0.21, 0.95}));
  EXPECT_EQ(m.driftFluxRows[1],
            (WellModelParameters::DriftFluxRow{1.06, 0.2, 0.44, 0.77, 0.4, 0.7, 1.6, 0.21, 0.95}));
  EXPECT_EQ(m.kuDiameters, (std::vector<double>{2.0, 4.0, 10.0, 14.0, 20.0, 28.0, 50.0}));
  EXPECT_EQ(m.kuValues, (std::vector<double>{0.0, 1.0, 2.1, 2.5, 2.8, 3.0, 3.2}));
}

TEST_F(WellModelParametersTest, SetDefaultsKeepsListsAndWellMap) {
  WellModelParameters m;
  m.wellSpecs["P1"] = well("P1", 50.0);
  m.pwells.push_back(PseudoWell{0.1, 10.0, 4, 2.5});
  m.wellRateUseSTC = false;
  m.kuValues.clear();
  m.driftFluxRows.resize(1);
  m.setDefaults();
  EXPECT_TRUE(m.wellRateUseSTC);
  EXPECT_EQ(m.kuValues.size(), 7u);
  EXPECT_EQ(m.driftFluxRows.size(), 2u);
  EXPECT_EQ(m.wellSpecs.size(), 1u);
  EXPECT_EQ(m.pwells.size(), 1u);
}

TEST_F(WellModelParametersTest, DumpShowsTheRateConvention) {
  Logger::instance().setConsoleVerbosity(2);
  WellModelParameters m;
  testing::internal::CaptureStdout();
  m.print();
  m.wellRateUseSTC = false;
  m.print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "wellRateUseSTC = 1\nwellRateUseSTC = 0\n");
}

TEST_F(WellModelParametersTest, FreshWellRecordsHoldTheirDocumentedValues) {
  const WellSpecification w;
  EXPECT_TRUE(w.name.empty() && w.groupName.empty() && w.headLocation.empty());
  EXPECT_DOUBLE_EQ(w.refDepth, -1.0);
  EXPECT_DOUBLE_EQ(w.targetBhp, 100.0);
  EXPECT_DOUBLE_EQ(w.injectionTemperature, -1.0);
  EXPECT_EQ(w.control, -1);
  EXPECT_EQ(w.injectedFluid, 1);
  EXPECT_EQ(w.wellType, -1);
  EXPECT_EQ(w.status, 0);
  EXPECT_DOUBLE_EQ(w.streamPressure, -1.0);
  EXPECT_DOUBLE_EQ(w.streamTemperature, -1.0);
  EXPECT_DOUBLE_EQ(w.streamQuality, -1.0);
  EXPECT_DOUBLE_EQ(w.minOilRate, -1e308);
  EXPECT_DOUBLE_EQ(w.minGasRate, -1e308);
  EXPECT_DOUBLE_EQ(w.maxWaterCut, 1e308);
  EXPECT_DOUBLE_EQ(w.maxWaterRate, 1e308);
  EXPECT_DOUBLE_EQ(w.maxLiquidRate, 1e308);
  EXPECT_FALSE(w.isMultisegment);
  EXPECT_EQ(w.segmentAccumulation, 1);
  EXPECT_EQ(w.segmentFlowModel, 0);

  const PerforationSpec p;
  EXPECT_DOUBLE_EQ(p.wellIndex, -1.0);
  EXPECT_DOUBLE_EQ(p.diameter, 0.3048);
  EXPECT_DOUBLE_EQ(p.skin, 0.0);
  EXPECT_DOUBLE_EQ(p.kh, -1.0);
  EXPECT_EQ(p.cellIndex, -1);
  EXPECT_EQ(p.segment, 0);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.direction, 2);
}

TEST_F(WellModelParametersTest, WellMapIsOrderedByteByByte) {
  WellModelParameters m;
  m.wellSpecs["P2"] = well("P2", 1.0);
  m.wellSpecs["P10"] = well("P10", 2.0);
  m.wellSpecs["INJ"] = well("INJ", 3.0);
  std::vector<std::string> order;
  for (const auto& [name, spec] : m.wellSpecs) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"INJ", "P10", "P2"}));
}

TEST_F(WellModelParametersTest, CopyDuplicatesWellMapAndPseudoWellLists) {
  WellModelParameters source;
  source.wellSpecs["P2"] = well("P2", 1.0);
  source.wellSpecs["P10"] = well("P10", 2.0);
  source.pwells.push_back(PseudoWell{0.1, 10.0, 4, 2.5});
  PseudoWellSpec spec;
  spec.composition = {0.5, 0.5};
  spec.cellIndex = 3;
  source.pseudoWellSpecs.push_back(spec);
  source.wellRateUseSTC = false;

  WellModelParameters target;
  target.wellSpecs["OLD"] = well("OLD", 9.0);
  target = source;

  ASSERT_EQ(target.wellSpecs.size(), 2u);
  EXPECT_EQ(target.wellSpecs.begin()->first, "P10");
  EXPECT_FALSE(target.wellSpecs.contains("OLD"));
  EXPECT_FALSE(target.wellRateUseSTC);

  target.wellSpecs["P2"].perforations[0].cellIndex = 99;
  target.wellSpecs["P2"].targetBhp = 77.0;
  target.pwells[0].coupling = 8.0;
  target.pseudoWellSpecs[0].composition[0] = 0.9;
  target.driftFluxRows[0][0] = 5.0;
  EXPECT_EQ(source.wellSpecs["P2"].perforations[0].cellIndex, 7);
  EXPECT_DOUBLE_EQ(source.wellSpecs["P2"].targetBhp, 1.0);
  EXPECT_DOUBLE_EQ(source.pwells[0].coupling, 2.5);
  EXPECT_DOUBLE_EQ(source.pseudoWellSpecs[0].composition[0], 0.5);
  EXPECT_DOUBLE_EQ(source.driftFluxRows[0][0], 1.0);
}

TEST_F(WellModelParametersTest, SelfAssignmentKeepsTheWellMap) {
  WellModelParameters m;
  m.wellSpecs["P1"] = well("P1", 50.0);
  WellModelParameters& alias = m;
  m = alias;
  ASSERT_EQ(m.wellSpecs.size(), 1u);
  EXPECT_DOUBLE_EQ(m.wellSpecs["P1"].targetBhp, 50.0);
  EXPECT_EQ(m.wellSpecs["P1"].perforations.size(), 1u);
}

}  // namespace
}  // namespace kova
