// Sample and data files: cell-wise samples in numbered files or one file,
// connection-wise TPFACONNS files and data files, with their count checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "optimization/Regularization.hpp"

namespace kova::test {
namespace {

// Gives a test a scratch folder object for its input files. GoogleTest builds a new fixture object
// for each test, so this object is not carried from one test to the next.
class RegularizationSamplesTest : public ::testing::Test {
 protected:
  // The logger is one instance for the whole process, so its state is cleared on both sides of a
  // test.
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
  // The scratch folder relative to the working folder, so that no "." of
  // the absolute path turns a numbered root into a single file.
  std::string root(const std::string& name) const { return scratch.path().filename().string() + "/" + name; }
  void write(const std::string& name, const std::string& text) const { writeFile(scratch.file(name), text); }
  ScratchFolder scratch;
};

// Controls on full cells 5, 0 and 3 of a 6-cell grid.
const std::vector<std::int32_t> kRows = {5, 0, 3};

// X is filled sample by sample: entry r + 3 k holds sample k at cell kRows[r]. The first file
// gives 15 for cell 5, 10 for cell 0 and 13 for cell 3, in the order of kRows and not of the
// cells. Blanks, tabs and line ends all separate numbers.
TEST_F(RegularizationSamplesTest, NumberedCellFilesFillOneColumnPerSample) {
  write("perm_1.dat", "10 11 12\n13 14 15\n");
  write("perm_2.dat", "20\t21 22 23 24\n25");  // no line end after the last number
  std::vector<double> X;
  // The dot of the leading "./" must not turn the root into a single file: the expected values
  // come from the two numbered files.
  readCellSamples(2, "./" + root("perm_"), kRows, 6, true, X);
  EXPECT_EQ(X, (std::vector<double>{15, 10, 13, 25, 20, 23}));
  // Samples not log-scaled go through ln.
  readCellSamples(2, root("perm_"), kRows, 6, false, X);
  // X still held six values from the first call, so a size of 6 shows that the reader replaces the
  // content and does not append.
  ASSERT_EQ(X.size(), 6U);
  EXPECT_DOUBLE_EQ(X[0], std::log(15.0));
  // Index 4 is 1 + 1 * 3, the second control (cell 0) of the second sample, which is 20 in
  // perm_2.dat.
  EXPECT_DOUBLE_EQ(X[4], std::log(20.0));
}

TEST_F(RegularizationSamplesTest, SingleFileHoldsTheSamplesCellByCell) {
  // One row per cell, one column per sample.
  write("all.txt", "0.0 0.5\n1.0 1.5\n2.0 2.5\n3.0 3.5\n4.0 4.5\n5.0 5.5\n");
  // The file runs cell by cell but X runs sample by sample, so the reader has to transpose.
  // Counted from 0, number 2 c + k of the file is cell c in sample k: cell 5 takes numbers 10 and
  // 11, which land in X[0] and X[3].
  std::vector<double> X;
  readCellSamples(2, root("all.txt"), kRows, 6, true, X);
  EXPECT_EQ(X, (std::vector<double>{5.0, 0.0, 3.0, 5.5, 0.5, 3.5}));
}

TEST_F(RegularizationSamplesTest, CellFilesWithTheWrongCountEndTheRun) {
  // The counts miss by one on either side: 5 or 7 numbers against 6 cells, then 11 or 13 against 6
  // cells in 2 samples.
  write("short_1.dat", "1 2 3 4 5\n");
  write("long_1.dat", "1 2 3 4 5 6 7\n");
  write("all_short.txt", "1 2 3 4 5 6 7 8 9 10 11\n");
  write("all_long.txt", "1 2 3 4 5 6 7 8 9 10 11 12 13\n");
  // The zero sits at cell 3, which is a control, and its case passes logScaled as false so that
  // the reader has to take its logarithm.
  write("zero_1.dat", "1 2 3 0 5 6\n");
  struct Case {
    std::string root;
    bool logScaled;
    std::string message;
  };
  const Case cases[] = {
      {root("short_"), true, "short_1.dat contains less data than the total number of cells!"},
      {root("long_"), true, "long_1.dat contains more data than the total number of cells!"},
      {root("all_short.txt"), true, "all_short.txt contains less data than the total number of cells in all samples!"},
      {root("all_long.txt"), true, "all_long.txt contains more data than the total number of cells in all samples!"},
      {root("missing_"), true, "missing_1.dat could not be opened for loading!"},
      {root("zero_"), false, "zero_1.dat holds the value 0.000000, which has no logarithm"},
  };
  for (const Case& c : cases) {
    // Single-file roots are read as two samples and numbered roots as one; this sets the total of
    // 12 or 6 that the file is checked against.
    const std::int32_t count = c.root.find(".txt") != std::string::npos ? 2 : 1;
    EXPECT_EXIT(
        {
          consoleToStderr();
          std::vector<double> X;
          readCellSamples(count, c.root, kRows, 6, c.logScaled, X);
        },
        ::testing::ExitedWithCode(1), c.message)
        << c.root;
  }
}

TEST_F(RegularizationSamplesTest, ConnectionRecordsMatchTheirControlInEitherOrder) {
  const std::vector<std::pair<std::int32_t, std::int32_t>> rows = {{0, 1}, {1, 4}, {3, 4}};
  // Cells given as (j, i); a connection without a control (2, 5) is skipped.
  write("tran_1.dat", "TPFACONNS 4\n4 3 0.3\n2 5 9.9\n0 1 0.1\n4 1 0.2\n");
  // The record count may stand on the keyword line, as in tran_1.dat, or on a line of its own.
  write("tran_2.dat", "TPFACONNS\n3\n1 4 1.2\n3 4 1.3\n1 0 1.1\n");
  std::vector<double> X;
  readConnectionSamples(2, root("tran_"), rows, true, X);
  // Values follow the order of rows, not of the file: 0.3 comes first in tran_1.dat but belongs to
  // (3, 4), the last control.
  EXPECT_EQ(X, (std::vector<double>{0.1, 0.2, 0.3, 1.1, 1.2, 1.3}));
  readConnectionSamples(1, root("tran_"), rows, false, X);
  // One sample now, so X must shrink from six values to three.
  ASSERT_EQ(X.size(), 3U);
  EXPECT_DOUBLE_EQ(X[1], std::log(0.2));
}

TEST_F(RegularizationSamplesTest, ConnectionFilesThatDoNotGiveEveryControlEndTheRun) {
  const std::vector<std::pair<std::int32_t, std::int32_t>> rows = {{0, 1}, {1, 4}, {3, 4}};
  // All three announced records are present, but (2, 5) has no control, so just 2 of the 3
  // controls get a value.
  write("few_1.dat", "TPFACONNS 3\n0 1 0.1\n2 5 0.7\n4 3 0.3\n");
  // A repeated connection counts again: (0, 1) appears twice, which makes 4 matches for 3
  // controls.
  write("many_1.dat", "TPFACONNS 4\n0 1 0.1\n1 4 0.2\n3 4 0.3\n0 1 0.4\n");
  write("word_1.dat", "TPFACONN 1\n0 1 0.1\n");
  // The header promises three records and the file ends after two, which is reported apart from a
  // wrong number of matches.
  write("cut_1.dat", "TPFACONNS 3\n0 1 0.1\n1 4 0.2\n");
  const std::pair<std::string, std::string> cases[] = {
      {"few_", "few_1.dat contains 2 data points instead of 3 necessary!"},
      {"many_", "many_1.dat contains 4 data points instead of 3 necessary!"},
      {"word_", "word_1.dat does not begin with keyword TPFACONNS!"},
      {"cut_", "cut_1.dat ends after 2 of its 3 records!"},
  };
  for (const auto& [name, message] : cases)
    EXPECT_EXIT(
        {
          consoleToStderr();
          std::vector<double> X;
          readConnectionSamples(1, root(name), rows, true, X);
        },
        ::testing::ExitedWithCode(1), message)
        << name;
}

TEST_F(RegularizationSamplesTest, DataFilesAreReadUpToTheirCount) {
  write("data_1.dat", "1 2 3 4 99\n");  // numbers after the first four are not read
  write("data_2.dat", "0 -5 2.5\n7\n");
  // The size of X is an input here: 8 values over 2 samples means 4 numbers are taken from each
  // file.
  std::vector<double> X(8, 0.0);
  readDataSamples(2, root("data_"), false, X);
  EXPECT_EQ(X, (std::vector<double>{1, 2, 3, 4, 0, -5, 2.5, 7}));
  // Log-scaled: 0 becomes ln(1e-16), -5 becomes ln(5).
  readDataSamples(2, root("data_"), true, X);
  // Entries 4 and 5 are the first two numbers of data_2.dat, 0 and -5, which have no real
  // logarithm and so show the replacement rules.
  EXPECT_DOUBLE_EQ(X[4], std::log(1e-16));
  EXPECT_DOUBLE_EQ(X[5], std::log(5.0));
  EXPECT_DOUBLE_EQ(X[3], std::log(4.0));
  write("short_1.dat", "1 2 3\n");
  EXPECT_EXIT(
      {
        consoleToStderr();
        std::vector<double> Y(4, 0.0);
        readDataSamples(1, root("short_"), false, Y);
      },
      ::testing::ExitedWithCode(1), "short_1.dat contains 3 data points instead of 4 necessary!");
}

}  // namespace
}  // namespace kova::test
