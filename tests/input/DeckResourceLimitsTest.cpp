// Decks whose counts would size memory past what the machine holds, or whose
// per-component data no longer match the component count at set-up: each
// reproducer in tests/fuzz/corpus/deck ends the run with status 1 and a
// message naming the file, the keyword and the count, instead of an abort in
// the allocator or an out-of-range access.
#include <gtest/gtest.h>

#include <string>

#include "DeckTestSupport.hpp"
#include "KovaTestPaths.hpp"
#include "common/Logger.hpp"
#include "input/SimulationData.hpp"

namespace kova {
namespace {

struct CorpusCase {
  const char* file;
  const char* message;
};

class DeckResourceLimitsDeathTest : public ::testing::TestWithParam<CorpusCase> {
 protected:
  void TearDown() override {
    SimulationData::resetForTests();
    Logger::instance().resetForTests();
  }
};

TEST_P(DeckResourceLimitsDeathTest, RefusedWithFileKeywordAndCount) {
  const CorpusCase& c = GetParam();
  const std::string path = std::string(KOVA_SOURCE_DIR) + "/tests/fuzz/corpus/deck/" + c.file + ".txt";
  SimulationData::resetForTests();
  KOVA_EXPECT_EXIT(testing::readAndSetUp(path), 1, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Reproducers, DeckResourceLimitsDeathTest,
    ::testing::Values(
        CorpusCase{"welsegs_huge_segment",
                   "WELSEGS keyword in file [^ ]*welsegs_huge_segment.txt, segments of well W1: 2000000000 entries "
                   "would need [0-9]+ MB, more than the [0-9]+ MB of this machine"},
        CorpusCase{"model_huge_nc_pcrit",
                   "MODEL keyword in file [^ ]*model_huge_nc_pcrit.txt, components: 2000000000 entries would need"},
        CorpusCase{"model_huge_nc_comps",
                   "MODEL keyword in file [^ ]*model_huge_nc_comps.txt, components: 2000000000 entries would need"},
        CorpusCase{"gmdims_huge_cells",
                   "GMDIMS keyword in file [^ ]*gmdims_huge_cells.txt, cells: 2000000000 entries would need [0-9]+ MB"},
        CorpusCase{"dimens_huge_grid",
                   "DIMENS keyword in file [^ ]*dimens_huge_grid.txt, cells: 2000000000 entries would need [0-9]+ MB"},
        CorpusCase{"kvtablim_huge_axes",
                   "GASLIQKV keyword in file [^ ]*kvtablim_huge_axes.txt, table nodes: 1000000000000 entries would "
                   "need [0-9]+ MB"},
        CorpusCase{"poro_huge_repeat",
                   "Keyword PORO in file [^ ]*poro_huge_repeat.txt: the record gives 99999999 values, more than the 4 "
                   "it can take"},
        // Per-component data read under an earlier component count.
        CorpusCase{"pcrit_before_gamma_model", "ERROR! PCRIT holds 3 values for 4 components"},
        CorpusCase{"model_after_component_data", "ERROR! TCRIT holds 3 values for 4 components"}),
    [](const auto& info) { return std::string(info.param.file); });

}  // namespace
}  // namespace kova
