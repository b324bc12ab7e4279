// The example decks with wells are read without a single message, and the
// wells they declare are built with a well index in every perforation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KovaTestPaths.hpp"
#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/GenWell.hpp"
#include "wells/Well.hpp"

namespace kova {
namespace {

class WellExamplesTest : public ::testing::Test {
 protected:
  void SetUp() override { SimulationData::resetForTests(); }
  void TearDown() override {
    SimulationData::resetForTests();
    Logger::instance().resetForTests();
  }

  // Reads the example into SimulationData and returns the level-0 messages
  // (errors and warnings) the console got.
  static std::string read(const std::string& file) {
    const std::string path = std::string(KOVA_SOURCE_DIR) + "/examples/" + file;
    Logger::instance().setConsoleVerbosity(0);
    ::testing::internal::CaptureStdout();
    {
      Keywords reader(path.c_str(), SimulationData::instance());
      reader.parse();
    }
    return ::testing::internal::GetCapturedStdout();
  }
  // No warning or error among the level-0 lines (MODEL's summary is one of them).
  static void expectClean(const std::string& out) {
    for (const char* marker : {"Warning", "not found", "Exit", "You should not", "rror"})
      EXPECT_EQ(out.find(marker), std::string::npos) << marker << " in:\n" << out;
  }
  void build() {
    SimulationData& d = SimulationData::instance();
    ModelAssembly(d).setup();
    d.processGrid();
    // The per-cell property layout follows the active cells.
    EXPECT_EQ(CellPropertyLayout::instance().numCells, d.grid.nb);
    wells = ModelAssembly(d).createWells();
  }

  std::vector<std::shared_ptr<Well>> wells;  // the run's wells
};

TEST_F(WellExamplesTest, InjectorAndProducerDeck) {
  const std::string out = read("wells_10x10x3.txt");
  expectClean(out);
  SimulationData& d = SimulationData::instance();
  ASSERT_EQ(d.inputRegions.size(), 2u);
  build();
  ASSERT_EQ(wells.size(), 2u);
  EXPECT_EQ(wells[0]->name, "INJ");
  EXPECT_EQ(wells[1]->name, "PROD");
  EXPECT_EQ(wells[0]->perforationCells(), (std::vector<int32_t>{0, 100, 200}));
  EXPECT_EQ(wells[1]->perforationCells(), (std::vector<int32_t>{99, 199, 299}));
  for (const auto& w : wells) {
    ASSERT_EQ(w->wellIndices.size(), 3u);
    for (const auto& wi : w->wellIndices) EXPECT_GT(wi.value(), 0.0);
    EXPECT_DOUBLE_EQ(w->referenceDepth, 2000.0);
  }
  EXPECT_EQ(wells[1]->controls.front().kind, 4);  // LRAT
  EXPECT_DOUBLE_EQ(d.wellModel.wellSpecs.at("PROD").maxWaterCut, 0.98);
  wells[1]->setControl(wells[1]->controls.front(), false);
  ::testing::internal::CaptureStdout();
  ModelAssembly(d).nextInputRegion(wells);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(wells[1]->controls.front().kind, 0);  // BHP from the second year on
  EXPECT_EQ(d.solverControl.segment.timeSteps.size(), 12u);
}

TEST_F(WellExamplesTest, MultisegmentWellDeck) {
  const std::string out = read("msw_well.txt");
  expectClean(out);
  SimulationData& d = SimulationData::instance();
  const WellSpecification& spec = d.inputRegions.front()->wellModel.wellSpecs.at("MSW");
  ASSERT_EQ(spec.segments.size(), 5u);
  EXPECT_EQ(spec.segmentConnections.size(), 5u);
  EXPECT_DOUBLE_EQ(spec.segments[4].depth, 1020.0);
  build();
  const auto* msw = dynamic_cast<const GenWell*>(wells[1].get());
  ASSERT_NE(msw, nullptr);
  EXPECT_EQ(msw->perforationSegments, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(msw->perforationCells(), (std::vector<int32_t>{5, 10, 15, 20}));
}

}  // namespace
}  // namespace kova
