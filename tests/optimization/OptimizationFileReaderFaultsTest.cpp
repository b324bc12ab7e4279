// FAULTS and MULTFAULTS.
#include "OptimizationFileReaderTestSupport.hpp"

namespace kova::test {
namespace {

using OptimizationFileFaultsTest = OptimizationFileTest;
using OptimizationFileFaultsDeathTest = OptimizationFileTest;

const char* const kMatching = "OPTFUNC\nHMOP /\n/\n";

TEST_F(OptimizationFileFaultsTest, FaultBoxesAndFaces) {
  read(std::string(kMatching) + "FAULTS\nF1 10 10 1 20 1 5 X /\nf2 1 * 2 2 1 1 y extra /\nF3 1 1 1 1 1 1 Z /\n/\n");
  const OptimizationSettings& s = settings();
  EXPECT_EQ(s.faultNames, (std::vector<std::string>{"F1", "F2", "F3"}));
  EXPECT_EQ(s.faultBoxes[0], (std::vector<std::int32_t>{10, 10, 1, 20, 1, 5}));
  EXPECT_EQ(s.faultBoxes[1], (std::vector<std::int32_t>{1, 0, 2, 2, 1, 1}));
  EXPECT_EQ(s.faultFaces, (std::vector<std::int32_t>{0, 1, 2}));
  // A later FAULTS replaces the faults of an earlier one; a box word "*"
  // keeps the value of the entry at the same position.
  read("FAULTS\nG 2 * 3 3 1 1 X /\n/\n");
  EXPECT_EQ(s.faultNames, (std::vector<std::string>{"G"}));
  ASSERT_EQ(s.faultBoxes.size(), 1U);
  EXPECT_EQ(s.faultBoxes[0], (std::vector<std::int32_t>{2, 10, 3, 3, 1, 1}));
  EXPECT_EQ(s.faultFaces, (std::vector<std::int32_t>{0}));
}

TEST_F(OptimizationFileFaultsTest, FaultsOutsideHistoryMatchingAreIgnored) {
  std::string out = read("OPTFUNC\nFOPT /\n/\nFAULTS\nF1 10 10 1 20 1 5 X /\n/\nMULTFAULTS\nF1 0.5 /\n/\n");
  EXPECT_NE(out.find("Warning: Keyword FAULTS is defined but ignored as we are making history!\n"), std::string::npos);
  EXPECT_NE(out.find("Warning: Keyword MULTFAULTS is defined but ignored as we are making history!\n"),
            std::string::npos);
  EXPECT_TRUE(settings().faultNames.empty());
  EXPECT_TRUE(settings().faultMultiplierNames.empty());
  resetAll();
  out = read("MAKEHIST\nH.TXT /\n/\nFAULTS\nF1 10 10 1 20 1 5 X /\n/\n");
  EXPECT_NE(out.find("Warning: Keyword FAULTS is defined but ignored"), std::string::npos);
  EXPECT_TRUE(settings().faultNames.empty());
}

TEST_F(OptimizationFileFaultsTest, MultipliersAndOptimizationStatus) {
  const std::string out = read(std::string(kMatching) + "MULTFAULTS\nF1 /\nF2 0.5 /\nF3 0.5 1 /\nF4 * 1 /\nF5 -2 0 /\n/\n");
  EXPECT_NE(out.find("Warning: fault F1 is assigned to multiplier 1.0 and opt_status = nonactive!\n"
                     "Warning: fault F2 is assigned to opt_status = nonactive!\n"),
            std::string::npos);
  const OptimizationSettings& s = settings();
  EXPECT_EQ(s.faultMultiplierNames, (std::vector<std::string>{"F1", "F2", "F3", "F4", "F5"}));
  EXPECT_EQ(s.faultMultipliers, (std::vector<double>{1.0, 0.5, 0.5, 1.0, -2}));
  EXPECT_EQ(s.faultActive, (std::vector<bool>{false, false, true, true, false}));
  const std::string empty = read("MULTFAULTS\n/\n");
  EXPECT_EQ(empty,
            "Warning: MULTFAULTS does not contain any non-empty entry,\n"
            "all multipliers for FAULTS will be set to value 1.0!\n\n");
  EXPECT_TRUE(s.faultMultiplierNames.empty());
}

TEST_F(OptimizationFileFaultsDeathTest, FaultErrors) {
  const std::string m = kMatching;
  EXPECT_FILE_FAILS(m + "FAULTS\n/\n", "Error: FAULTS does not contain any non-empty entry!");
  EXPECT_FILE_FAILS(m + "FAULTS\nF1 10 10 1 20 1 5 /\n/\n", "Error: fault entry #1 is broken!");
  EXPECT_FILE_FAILS(m + "FAULTS\nF1 10 10 1 20 1 5 X /\nF2 10 10 1 20 1 5 W /\n/\n",
                    "Error: fault entry #2 has incorrect face!");
  EXPECT_FILE_FAILS(m + "MULTFAULTS\nF1 0.5 2 /\n/\n", "Error: fault F1 has unknown opt_status = 2!");
  EXPECT_FILE_FAILS(m + "MULTFAULTS\nF1 0.5 on /\n/\n", "MULTFAULTS.*row \"F1 0.5 on\": word 3");
}

}  // namespace
}  // namespace kova::test
