// Limits of the optimization file reader: repeats never expand a record past
// what its keyword can mean, and the lists that step and cell ranges fill are
// bounded in total, not only row by row.
#include <gtest/gtest.h>

#include <string>

#include "OptimizationFileReaderTestSupport.hpp"

namespace kova::test {
namespace {

using OptimizationFileLimitsTest = OptimizationFileTest;
using OptimizationFileLimitsDeathTest = OptimizationFileTest;

// Repeats within the layout, and words written out beyond it, are read as before.
TEST_F(OptimizationFileLimitsTest, RepeatsWithinTheLayoutAndWrittenWordsAreRead) {
  read("OPTDIMS\n2*7 /\n");
  EXPECT_EQ(settings().maxIterations, 7);
  EXPECT_EQ(settings().maxSimulations, 7);
  read("OPTDIMS\n20 100 5 /\n");
  EXPECT_EQ(settings().maxIterations, 20);
  EXPECT_EQ(settings().maxSimulations, 100);
  read("MAKESMPL\nreal.txt smpl.txt 3 2*11 /\n");  // "2*11" fills words 4 and 5 of 7
  EXPECT_EQ(regularization().firstSample, 3);
  EXPECT_EQ(regularization().sampleCount, 11);
  EXPECT_TRUE(regularization().inputLogScaled);
}

TEST_F(OptimizationFileLimitsDeathTest, RepeatsPastTheLayoutAreRefusedBeforeExpanding) {
  EXPECT_FILE_FAILS("OPTDIMS\n99999999*1 /\n",
                    "Keyword OPTDIMS in file cases/opt\\.txt: the record gives 99999999 values, more than the 2 it "
                    "can take");
  EXPECT_FILE_FAILS("MAKEHIST\nSAT 3 99999999*1 /\n/\n",
                    "Keyword MAKEHIST in file cases/opt\\.txt: the record gives 100000001 values, more than the 7 it "
                    "can take");
  EXPECT_FILE_FAILS("OPTFUNC\nFOPT /\n/\nOPTCONS\nWBHP P1 > 100 1 5*2 /\n/\n",
                    "Keyword OPTCONS in file cases/opt\\.txt: the record gives 10 values, more than the 6 it can take");
  // Lists whose length the file chooses: at most ten million entries, for a
  // table all rows together.
  EXPECT_FILE_FAILS("OPTLOAD\n10000001*1 /\n",
                    "Keyword OPTLOAD in file cases/opt\\.txt: the record gives 10000001 values, more than the "
                    "10000000 it can take");
  EXPECT_FILE_FAILS("HISTORY\nA 5000000*1 /\nB 5000000*1 /\n/\n",
                    "Keyword HISTORY in file cases/opt\\.txt: the record gives 5000001 values, more than the "
                    "4999999 it can take");
}

// Each range is within its own limit; together they are not.
TEST_F(OptimizationFileLimitsDeathTest, RangesAreBoundedInTotal) {
  EXPECT_FILE_FAILS("MAKEHIST\nSAT 1 60000000 /\nSAT 1 60000000 /\n/\n",
                    "Keyword MAKEHIST in file cases/opt\\.txt: row \"SAT 1 60000000\": the ranges list 120000000 "
                    "saturation control steps in total, more than 100000000");
  EXPECT_FILE_FAILS("OPTFUNC\nFOPT /\n/\nOPTCONS\nWBHP P1 > 100 1 60000000 /\nWBHP P2 > 100 1 60000000 /\n/\n",
                    "Keyword OPTCONS in file cases/opt\\.txt: row \"WBHP P2 > 100 1 60000000\": the ranges list "
                    "120000000 constraint steps in total, more than 100000000");
}

// Ranges that stay within the total fill their lists.
TEST_F(OptimizationFileLimitsTest, RangesWithinTheTotalAreListed) {
  read("MAKEHIST\nSAT 4 6 /\nSAT 9 /\nSAT 2 3 /\n/\n");
  EXPECT_EQ(settings().satHistorySteps, (std::vector<std::int32_t>{4, 5, 6, 9, 2, 3}));
}

}  // namespace
}  // namespace kova::test
