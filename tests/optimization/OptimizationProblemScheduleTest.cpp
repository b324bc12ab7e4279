// The schedule writer: the text of a three-region deck byte for byte (runs of
// perforations, defaulted items, record blocks left out when a region repeats
// them, TSTEP runs), and the written schedule read back by the deck reader
// into the same well records and report steps per region.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/DeadOilTestFluid.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "support/RunStateReset.hpp"

namespace kova {
namespace {

// A 3 x 2 x 6 grid: the wells lie along X, Y and Z.
const std::string kGrid = R"(MODEL
NATURAL DEADOIL ISOTHERMAL /
DIMENS
3 2 6 /
DX
36*10 /
DY
36*12 /
DZ
36*4 /
PERMX
36*100 /
PERMY
36*80 /
PERMZ
36*10 /
PORO
36*0.2 /
DEPTH
6*1000 6*1004 6*1008 6*1012 6*1016 6*1020 /
)";

// I1 (group IG, head depth 1000.5, HALT) perforates K 1-3 open and K 4-6
// shut along X with a negative skin; P1 perforates K 3-5 alike along Z; P2
// (no head depth, STOP, no crossflow) perforates K 2, 4 and 5 along Y with a
// given well index, K 5 with its own kh. Region 2 repeats the producers'
// controls and puts I1 on BHP; region 3 shuts P1 and puts P2 on LRAT.
const std::string kSchedule = R"(WELSPECS
P1 PG 1 1 1000 /
P2 PG 3 2 * * * * STOP NO /
I1 IG 2 1 1000.5 * * * HALT /
/
COMPDAT
I1 2 1 1 3 OPEN * * 0.25 400 -2.5 * X /
I1 2 1 4 6 SHUT * * 0.25 400 -2.5 * X /
P1 1 1 3 5 OPEN 1* * 0.2 * * 1* Z /
P2 3 2 2 2 OPEN 1* 25.5 * * * 1* Y /
P2 3 2 4 4 OPEN 1* 25.5 * * * 1* Y /
P2 3 2 5 5 OPEN 1* 25.5 * 80 * 1* Y /
/
WELLSTRE
I1 1 0 /
/
WCONPROD
P1 OPEN ORAT 1000 * * * * 100 /
P2 OPEN BHP * * * * * 85.25 /
/
WCONINJE
I1 WATER OPEN RATE 250 * 300 /
/
TSTEP
10 10 10 20 /
WCONPROD
P1 OPEN ORAT 1000 * * * * 100 /
P2 OPEN BHP * * * * * 85.25 /
/
WCONINJE
I1 WATER OPEN BHP * * 320 /
/
TSTEP
30 /
WCONPROD
P1 SHUT ORAT 1000 * * * * 100 /
P2 OPEN LRAT * * * 55.123456789 * 90 /
/
TSTEP
5 5 /
END
)";

const std::string kHeader = "--Simulation #3\n----------------\n";

const std::string kExpected = kHeader + R"(WELSPECS
I1 IG   2   1 1000.5 3* HALT YES/
P1 PG   1   1 1000 3* SHUT YES/
P2 PG   3   2  4* STOP NO/
/


COMPDAT
I1   2   1  1 3 OPEN 2* 0.25 400 -2.5 1* X /
I1   2   1  4 6 SHUT 2* 0.25 400 -2.5 1* X /
P1   1   1  3 5 OPEN 2* 0.2 3* Z /
P2   3   2  2 2 OPEN 1* 25.5 0.3048 3* Y /
P2   3   2  4 4 OPEN 1* 25.5 0.3048 3* Y /
P2   3   2  5 5 OPEN 1* 25.5 0.3048 80 2* Y /
/


WELLSTRE
I1 1 0 /
/


WCONPROD
P1 OPEN ORAT 1000 4* 100 /
P2 OPEN BHP 5* 85.25 /
/


WCONINJE
I1 WATER OPEN RATE 250 1* 300 /
/


TSTEP
3*10 20 /


WCONINJE
I1 WATER OPEN BHP 2* 320 /
/


TSTEP
30 /


WCONPROD
P1 SHUT BHP 1000 4* 100 /
P2 OPEN LRAT 3* 55.123457 1* 90 /
/


TSTEP
2*5 /


)";

void readDeck(const std::string& text, SimulationData& data) {
  Keywords reader(Keywords::DeckText{text, "schedule.txt"}, data);
  reader.parse();
}

class OptimizationProblemScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetRunState();
    Logger::instance().setConsoleVerbosity(0);
    Logger::instance().setFileVerbosity(0);
    readDeck(kGrid + test::deadOilFluid("250") + kSchedule, data);
    ModelAssembly(data).setup();
    ASSERT_EQ(data.inputRegions.size(), 3u);
  }
  void TearDown() override { test::resetRunState(); }

  std::string written() {
    std::ostringstream out;
    writeScheduleRecords(out, data, kHeader);
    return out.str();
  }

  SimulationData data;
};

TEST_F(OptimizationProblemScheduleTest, WritesTheDeckRecordsOfEveryRegion) { EXPECT_EQ(written(), kExpected); }

// The written schedule behind the same grid and fluid is read back into the
// same heads, perforations, streams, controls and report steps per region.
TEST_F(OptimizationProblemScheduleTest, TheDeckReaderTakesTheWrittenScheduleBackUnchanged) {
  SimulationData back;
  readDeck(kGrid + test::deadOilFluid("250") + written() + "END\n", back);
  ASSERT_EQ(back.inputRegions.size(), data.inputRegions.size());
  for (std::size_t r = 0; r < data.inputRegions.size(); ++r) {
    SCOPED_TRACE("region " + std::to_string(r));
    const InputRegionData& a = *data.inputRegions[r];
    const InputRegionData& b = *back.inputRegions[r];
    EXPECT_EQ(b.solverControl.segment.timeSteps, a.solverControl.segment.timeSteps);
    EXPECT_DOUBLE_EQ(b.solverControl.segment.duration, a.solverControl.segment.duration);
    ASSERT_EQ(b.wellModel.wellSpecs.size(), 3u);
    for (const auto& [name, x] : a.wellModel.wellSpecs) {
      SCOPED_TRACE(name);
      ASSERT_EQ(b.wellModel.wellSpecs.count(name), 1u);
      const WellSpecification& y = b.wellModel.wellSpecs.at(name);
      EXPECT_EQ(y.groupName, x.groupName);
      EXPECT_EQ(y.headLocation, x.headLocation);
      EXPECT_EQ(y.refDepth, x.refDepth);
      EXPECT_EQ(y.shutInAction, x.shutInAction);
      EXPECT_EQ(y.crossflow, x.crossflow);
      EXPECT_EQ(y.wellType, x.wellType);
      EXPECT_EQ(y.status, x.status);
      EXPECT_EQ(y.control, x.control);
      EXPECT_EQ(y.injectedFluid, x.injectedFluid);
      EXPECT_EQ(y.injectionComposition, x.injectionComposition);
      const double rates[][2] = {{x.oilRate, y.oilRate},     {x.waterRate, y.waterRate},
                                 {x.gasRate, y.gasRate},     {x.liquidRate, y.liquidRate},
                                 {x.resvRate, y.resvRate},   {x.targetBhp, y.targetBhp},
                                 {x.injectionRate, y.injectionRate}};
      for (const auto& [given, read] : rates) EXPECT_NEAR(read, given, 1e-7 * std::abs(given));
      ASSERT_EQ(y.perforations.size(), x.perforations.size());
      for (std::size_t p = 0; p < x.perforations.size(); ++p) {
        const PerforationSpec& u = x.perforations[p];
        const PerforationSpec& v = y.perforations[p];
        EXPECT_EQ(v.cell, u.cell) << p;
        EXPECT_EQ(v.cellIndex, u.cellIndex) << p;
        EXPECT_EQ(v.status, u.status) << p;
        EXPECT_EQ(v.wellIndex, u.wellIndex) << p;
        EXPECT_EQ(v.diameter, u.diameter) << p;
        EXPECT_EQ(v.kh, u.kh) << p;
        EXPECT_EQ(v.skin, u.skin) << p;
        EXPECT_EQ(v.direction, u.direction) << p;
      }
    }
  }
  // What the deck gave is what was read the first time.
  const WellSpecification& p2 = data.inputRegions[2]->wellModel.wellSpecs.at("P2");
  EXPECT_NEAR(p2.liquidRate, 55.123456789, 1e-6);
  EXPECT_EQ(data.inputRegions[0]->wellModel.wellSpecs.at("I1").perforations.at(0).skin, -2.5);
}

// A region without report steps writes its duration; a well index given on
// a perforation is written after one defaulted item; a region whose blocks
// all equal the previous region's writes its TSTEP record alone.
TEST_F(OptimizationProblemScheduleTest, RepeatedBlocksAreLeftOutAndAStepLessRegionWritesItsDuration) {
  SegmentSteps& last = data.inputRegions[2]->solverControl.segment;
  last.timeSteps.clear();
  last.duration = 12.5;
  const std::string text = written();
  EXPECT_NE(text.find("TSTEP\n12.5/\n\n\n"), std::string::npos) << text;
  // A copy of region 3 behind it adds its TSTEP record and nothing else.
  data.inputRegions.push_back(std::make_unique<InputRegionData>(*data.inputRegions[2]));
  const std::string longer = written();
  EXPECT_EQ(longer, text + "TSTEP\n12.5/\n\n\n");
}

}  // namespace
}  // namespace kova
