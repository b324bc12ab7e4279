// Fault grouping of TRAN controls: cell pairs of the FAULTS boxes, the
// separation of overlapping faults, the fault of a connection, the box
// checks, the reduction report and the gradient dumps.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova::test {
namespace {

using Pairs = std::vector<ControlSpaceReduction::CellPair>;

class ControlSpaceReductionFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { resetAll(); }
  void TearDown() override { resetAll(); }
  static void resetAll() {
    Logger::instance().resetForTests();
    OptimizationSettings::instance().reset();
    ControlSpaceReduction::instance().reset();
  }
  static ControlSpaceReduction& reduction() { return ControlSpaceReduction::instance(); }
  // A FAULTS entry: box i1 i2 j1 j2 k1 k2 (from 1) and face 0 X, 1 Y, 2 Z.
  static void addFault(const std::string& name, std::vector<std::int32_t> box, std::int32_t face) {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.faultNames.push_back(name);
    s.faultBoxes.push_back(std::move(box));
    s.faultFaces.push_back(face);
  }
  // setupFaults on the 4 x 3 x 2 grid; returns the console output.
  static std::string setup() {
    return captureConsoleAt(0, [] { reduction().setupFaults(4, 3, 2); });
  }
};

TEST_F(ControlSpaceReductionFaultsTest, OverlappingFaultsGiveTheSharedPairsAThirdFault) {
  // A: X face of i = 2, j = 1..2, k = 1 -> pairs (1,2) (5,6).
  // B: X face of i = 2, j = 2..3, k = 1 -> pairs (5,6) (9,10).
  addFault("A", {2, 2, 1, 2, 1, 1}, 0);
  addFault("B", {2, 2, 2, 3, 1, 1}, 0);
  // C: Z face of the column i = 4, j = 3 -> pair (11, 23); a second entry of
  // the same name adds the Y face of i = 1, j = 1, k = 2 -> (12, 16).
  addFault("C", {4, 4, 3, 3, 1, 1}, 2);
  addFault("C", {1, 1, 1, 1, 2, 2}, 1);
  EXPECT_EQ(setup(), "");
  const ControlSpaceReduction& r = reduction();
  ASSERT_EQ(r.faultNames, (std::vector<std::string>{"A", "B", "C", "A&B"}));
  EXPECT_EQ(r.faultCellPairs[0], (Pairs{{1, 2}}));
  EXPECT_EQ(r.faultCellPairs[1], (Pairs{{9, 10}}));
  EXPECT_EQ(r.faultCellPairs[2], (Pairs{{11, 23}, {12, 16}}));
  EXPECT_EQ(r.faultCellPairs[3], (Pairs{{5, 6}}));
  EXPECT_EQ(r.getFaultName(6, 5), "A&B");
  EXPECT_EQ(r.getFaultName(5, 6), "A&B");
  EXPECT_EQ(r.getFaultName(23, 11), "C");
  EXPECT_EQ(r.getFaultName(16, 12), "C");
  EXPECT_EQ(r.getFaultName(1, 5), "");
}

TEST_F(ControlSpaceReductionFaultsTest, ContainedFaultKeepsTheSharedPairsWithoutAThird) {
  // A: Y face of i = 1..3, j = 1, k = 2 -> (12,16) (13,17) (14,18); B holds (13,17).
  addFault("A", {1, 3, 1, 1, 2, 2}, 1);
  addFault("B", {2, 2, 1, 1, 2, 2}, 1);
  // D and E are the same box: both keep it.
  addFault("D", {1, 1, 1, 1, 1, 1}, 0);
  addFault("E", {1, 1, 1, 1, 1, 1}, 0);
  setup();
  const ControlSpaceReduction& r = reduction();
  ASSERT_EQ(r.faultNames, (std::vector<std::string>{"A", "B", "D", "E"}));
  EXPECT_EQ(r.faultCellPairs[0], (Pairs{{12, 16}, {14, 18}}));
  EXPECT_EQ(r.faultCellPairs[1], (Pairs{{13, 17}}));
  EXPECT_EQ(r.faultCellPairs[2], (Pairs{{0, 1}}));
  EXPECT_EQ(r.faultCellPairs[3], (Pairs{{0, 1}}));
  EXPECT_EQ(r.getFaultName(1, 0), "D");  // the first fault holding the pair
}

TEST_F(ControlSpaceReductionFaultsTest, RepeatedBoxLogsEachDuplicatePair) {
  addFault("F", {1, 2, 1, 1, 1, 1}, 1);
  addFault("F", {1, 2, 1, 1, 1, 1}, 1);
  const std::string out = setup();
  EXPECT_EQ(out,
            "Error: fault F (entry #1) duplicates the cell pair 0:4!\n"
            "Error: fault F (entry #1) duplicates the cell pair 1:5!\n");
  EXPECT_EQ(reduction().faultCellPairs[0], (Pairs{{0, 4}, {0, 4}, {1, 5}, {1, 5}}));
}

TEST_F(ControlSpaceReductionFaultsTest, BoxesReachingTheLastCellOrNeighbourAreAccepted) {
  addFault("X", {3, 3, 3, 3, 2, 2}, 0);  // cell 22, neighbour 23
  addFault("Y", {4, 4, 2, 2, 2, 2}, 1);  // cell 19, neighbour 23
  addFault("Z", {4, 4, 3, 3, 1, 1}, 2);  // cell 11, neighbour 23
  setup();
  EXPECT_EQ(reduction().faultCellPairs[0], (Pairs{{22, 23}}));
  EXPECT_EQ(reduction().faultCellPairs[1], (Pairs{{19, 23}}));
  EXPECT_EQ(reduction().faultCellPairs[2], (Pairs{{11, 23}}));
}

TEST_F(ControlSpaceReductionFaultsTest, BoxesOutsideTheGridEndTheRun) {
  struct Case {
    std::vector<std::int32_t> box;
    std::int32_t face;
    const char* message;
  };
  // Grid 4 x 3 x 2. An X face on the last column would pair a cell with the
  // first cell of the next row; the same for Y and Z.
  const Case cases[] = {
      {{0, 1, 1, 1, 1, 1}, 1, "box I 0..1 lies outside 1..4 for a face Y"},
      {{4, 4, 1, 1, 1, 1}, 0, "box I 4..4 lies outside 1..3 for a face X"},
      {{1, 1, 3, 3, 1, 1}, 1, "box J 3..3 lies outside 1..2 for a face Y"},
      {{1, 1, 1, 1, 2, 2}, 2, "box K 2..2 lies outside 1..1 for a face Z"},
      {{1, 1, 1, 1, 1, 3}, 0, "box K 1..3 lies outside 1..2 for a face X"},
      {{2, 1, 1, 1, 1, 1}, 1, "box I 2..1 lies outside 1..4"},
  };
  for (const Case& c : cases) {
    OptimizationSettings::instance().reset();
    addFault("G", c.box, c.face);
    EXPECT_EXIT(
        {
          consoleToStderr();
          reduction().setupFaults(4, 3, 2);
        },
        ::testing::ExitedWithCode(1), std::string("Error: fault G \\(entry #0\\) ") + c.message)
        << c.message;
  }
}

TEST_F(ControlSpaceReductionFaultsTest, ReparameterizationReport) {
  ControlSpaceReduction& r = reduction();
  r.faultGrouping = true;
  r.logScale = true;
  EXPECT_EQ(captureConsoleAt(0, [&r] { r.printReparameterization(); }),
            "\nPerforming control space re-parameterization ...\n"
            "--------------------------------------------------\n"
            "Type of reduction applied             :  FAULTS\n"
            "Log-scale added                       :  YES\n"
            "Max size of new control space         :  n/a\n\n");
  r.faultGrouping = false;
  r.logScale = false;
  r.multiscale = true;
  r.mpeType = "UNIF";
  r.mpeScheme = "GRAD_SPATIAL";
  r.mpeFrequency = 3;
  r.mpeMaxSize = 40;
  EXPECT_EQ(captureConsoleAt(0, [&r] { r.printReparameterization(); }),
            "\nPerforming control space re-parameterization ...\n"
            "--------------------------------------------------\n"
            "Type of reduction applied             :  UNIF\n"
            "MPE scheme in use                     :  GRAD_SPATIAL\n"
            "Log-scale added                       :  NO\n"
            "Frequency of control space reduction  :  3\n"
            "Max size of new control space         :  40\n\n");
  r.ordinaryUpscaling = true;
  r.ordupBlock = {4, 2, 1};
  r.ordupKey = "HVTRAN";
  const std::string out = captureConsoleAt(0, [&r] { r.printReparameterization(); });
  EXPECT_NE(out.find("Type of reduction applied             :  ORDUP\n"), std::string::npos);
  EXPECT_NE(out.find("Size of the upscaled blocks           :  4 x 2 x 1\n"
                     "Frequency of control space reduction  :  n/a\n"
                     "Ordinary upscaling key                :  HVTRAN\n"
                     "Max size of new control space         :  n/a\n\n"),
            std::string::npos);
}

TEST_F(ControlSpaceReductionFaultsTest, GradientDumpReplacesTheFileOfItsTag) {
  ScratchFolder scratch;
  OptimizationSettings::instance().runBaseName = scratch.file("case");
  reduction().writeGradient({1.5, -2.0e-7, 0.0}, "PCA");
  reduction().writeGradient({3.25}, "mpe");
  EXPECT_EQ(readFile(scratch.file("case.opt.PCA_grad.dat")),
            "1.5000000000000000e+00\n-1.9999999999999999e-07\n0.0000000000000000e+00\n");
  reduction().writeGradient({-4.0}, "PCA");
  EXPECT_EQ(readFile(scratch.file("case.opt.PCA_grad.dat")), "-4.0000000000000000e+00\n");
  EXPECT_EQ(readFile(scratch.file("case.opt.mpe_grad.dat")), "3.2500000000000000e+00\n");
}

}  // namespace
}  // namespace kova::test
