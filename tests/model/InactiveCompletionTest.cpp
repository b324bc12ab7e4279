// A completion in a cell the run leaves out: the user hears of it at the
// default console level, naming the well and the cell.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "input/DeckTestSupport.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "support/ThreeCellDeck.hpp"
#include "wells/Well.hpp"

namespace kova {
namespace {

class InactiveCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    SimulationData::resetForTests();
    resetPhaseIndices();
    Logger::instance().resetForTests();
  }
};

// Cell 2 of the three-cell reservoir is switched off. P1 is open there and in
// cell 3, I1 only there; P2's completion there is shut and goes unmentioned.
TEST_F(InactiveCompletionTest, OpenCompletionInAnInactiveCellIsReportedAtTheDefaultLevel) {
  SimulationData& d = testing::setUpFromText(test::kThreeCellReservoir +
                                             "ACTNUM\n1 0 1 /\n"
                                             "WELSPECS\nP1 G 2 1 * /\nI1 G 2 1 * /\nP2 G 2 1 * /\n/\n"
                                             "COMPDAT\nP1 2 1 1 1 /\nP1 3 1 1 1 /\nI1 2 1 1 1 /\n"
                                             "P2 2 1 1 1 SHUT /\nP2 1 1 1 1 /\n/\n");
  d.processGrid();
  ASSERT_EQ(d.grid.nb, 2);
  Logger::instance().setConsoleVerbosity(0);
  ::testing::internal::CaptureStdout();
  const std::vector<std::shared_ptr<Well>> wells = ModelAssembly(d).createWells();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Warning: Well       P1, Perforation [   2   1   1 ] ignored because of inactive cells \n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Warning: Well       I1, Perforation [   2   1   1 ] ignored because of inactive cells \n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("P2"), std::string::npos) << out;
  ASSERT_EQ(wells.size(), 3u);  // I1, P1, P2
  EXPECT_TRUE(wells[0]->cells().empty());
  EXPECT_EQ(wells[1]->perforationCells(), (std::vector<std::int32_t>{1}));  // cell 3 is active cell 1
  EXPECT_EQ(wells[2]->perforationCells(), (std::vector<std::int32_t>{0}));
}

}  // namespace
}  // namespace kova
