#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/VectorDump.hpp"
#include "TestHelpers.hpp"

namespace kova {
namespace {

class VectorDumpTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
  static std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(VectorDumpTest, TitledBlockPadsTheTitleToSeventyTwoColumns) {
  struct Case {
    std::string title;
    std::size_t pad;
  };
  for (const Case& c : {Case{"Grad.", 34}, Case{"Grad:x", 33}, Case{std::string(80, 't'), 0}}) {
    testing::internal::CaptureStdout();
    printTitledVectorOf('*', c.title.c_str(), {1.0, -2.5});
    const std::string pad(c.pad, '*');
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n" + pad + c.title + pad + "\n1.0000000000000000e+00\n-2.5000000000000000e+00\n" +
                  std::string(72, '*') + "\n\n")
        << c.title;
  }
}

TEST_F(VectorDumpTest, TextFileRoundTripsExactly) {
  const std::vector<double> values = {1.0 / 3.0, -2.0e-300, 6.02214076e23, 0.0, M_PI};
  saveVectorTextOf("vd_values.txt", values);
  const std::string text = readFile("vd_values.txt");
  EXPECT_EQ(text.substr(0, 39), "       0        3.3333333333333331e-01\n");
  std::vector<double> back(values.size(), 99.0);
  loadVectorText("vd_values.txt", static_cast<int>(back.size()), back.data());
  EXPECT_EQ(back, values);
  std::filesystem::remove("vd_values.txt");
}

// Dumps are often taken when a solve went wrong: entries that are not finite
// must come back as they were written.
TEST_F(VectorDumpTest, TextFileRoundTripsNonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> values = {std::numeric_limits<double>::quiet_NaN(), -inf, 2.0, inf};
  saveVectorTextOf("vd_nonfinite.txt", values);
  std::vector<double> back(values.size(), 99.0);
  loadVectorText("vd_nonfinite.txt", static_cast<int>(back.size()), back.data());
  EXPECT_TRUE(std::isnan(back[0]));
  EXPECT_EQ(back[1], -inf);
  EXPECT_EQ(back[2], 2.0);
  EXPECT_EQ(back[3], inf);
  std::filesystem::remove("vd_nonfinite.txt");
}

TEST_F(VectorDumpTest, EmptyTextAndBinarySizes) {
  saveVectorTextOf("vd_empty.txt", {});
  EXPECT_TRUE(std::filesystem::exists("vd_empty.txt"));
  EXPECT_EQ(std::filesystem::file_size("vd_empty.txt"), 0U);
  const std::vector<double> values = {1.5, -2.0, 3.25};
  saveVectorBinaryOf("vd_values.bin", values);
  ASSERT_EQ(std::filesystem::file_size("vd_values.bin"), 24U);
  std::vector<double> back(3);
  std::ifstream in("vd_values.bin", std::ios::binary);
  in.read(reinterpret_cast<char*>(back.data()), 24);
  EXPECT_EQ(back, values);
  std::filesystem::remove("vd_empty.txt");
  std::filesystem::remove("vd_values.bin");
}

TEST(VectorDumpDeathTest, UnopenableFilesEndTheRun) {
  double v[2] = {1.0, 2.0};
  EXPECT_EXIT({ test::consoleToStderr(); saveVectorText("no_such_folder/x.txt", 2, v); }, ::testing::ExitedWithCode(1),
              "could not open file no_such_folder/x.txt for saving");
  EXPECT_EXIT({ test::consoleToStderr(); saveVectorBinary("no_such_folder/x.bin", 2, v); }, ::testing::ExitedWithCode(1),
              "could not open file no_such_folder/x.bin for saving");
  EXPECT_EXIT({ test::consoleToStderr(); loadVectorText("no_such_file.txt", 2, v); }, ::testing::ExitedWithCode(1),
              "could not open file no_such_file.txt for loading");
}

TEST(VectorDumpDeathTest, ShortFileEndsTheRunInsteadOfLeavingGarbage) {
  const double one = 1.0;
  saveVectorText("vd_short.txt", 1, &one);
  double v[3] = {0.0, 0.0, 0.0};
  EXPECT_EXIT({ test::consoleToStderr(); loadVectorText("vd_short.txt", 3, v); }, ::testing::ExitedWithCode(1),
              "could not read entry 1 of 3 from file vd_short.txt");
  std::filesystem::remove("vd_short.txt");
  // A line whose value (or index) is not a number is damage as well.
  test::writeFile("vd_bad.txt", "       0  1.0\n       1  x2.0\n");
  EXPECT_EXIT({ test::consoleToStderr(); loadVectorText("vd_bad.txt", 2, v); }, ::testing::ExitedWithCode(1),
              "could not read entry 1 of 2 from file vd_bad.txt");
  test::writeFile("vd_bad.txt", "1.5\n2.5\n");
  EXPECT_EXIT({ test::consoleToStderr(); loadVectorText("vd_bad.txt", 1, v); }, ::testing::ExitedWithCode(1),
              "could not read entry 0 of 1 from file vd_bad.txt");
  std::filesystem::remove("vd_bad.txt");
}

}  // namespace
}  // namespace kova
