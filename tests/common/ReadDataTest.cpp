#include "common/ReadData.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/TestHelpers.hpp"

namespace kova {
namespace {

// A parameter file with no fields of its own.
class Parameters : public ReadData {
 public:
  using ReadData::ReadData;
  void writeTemplate() override {}
  void setDefaults() override {}
};

Parameters fromText(const std::string& text) {
  std::istringstream in(text);
  return Parameters(in);
}

struct LineCase {
  const char* line;
  const char* value;  // "" when the name a is not found
};

class ReadDataLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadDataLineTest, NameAndValue) {
  std::string value;
  fromText(GetParam().line).getValue("a", value);
  EXPECT_EQ(value, GetParam().value) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadDataLineTest,
                         ::testing::Values(LineCase{"a = 1\n", "1"}, LineCase{"a=1", "1"}, LineCase{"a == 1\n", "1"},
                                           LineCase{"a 1\n", "1"}, LineCase{"   a = 1\n", "1"}, LineCase{"\ta = 1\n", ""},
                                           LineCase{"a = 1 # remark\n", "1"}, LineCase{"a = 1 2\n", "1"},
                                           LineCase{"# a = 1\n", ""}, LineCase{"a = 1\r\n", "1"},
                                           LineCase{"A = 1\n", ""}, LineCase{"ab = 1\n", ""}));

TEST(ReadDataTest, TypedLookUps) {
  Parameters p = fromText("hex = 0x1F\noct = 010\nneg = -3\nx = 2.5e3\nc = yes\nflag = false\nshort = 7\na = 1\na = 2\n");
  std::uint32_t u = 0;
  p.getValue("hex", u);
  EXPECT_EQ(u, 31u);
  p.getValue("oct", u);
  EXPECT_EQ(u, 8u);
  std::int32_t i = 0;
  p.getValue("neg", i);
  EXPECT_EQ(i, -3);
  p.getValue("a", i);
  EXPECT_EQ(i, 1);  // the first occurrence wins
  std::int16_t s = 0;
  p.getValue("short", s);
  EXPECT_EQ(s, 7);
  double d = 0;
  p.getValue("x", d);
  EXPECT_DOUBLE_EQ(d, 2500.0);
  float f = 0;
  p.getValue("x", f);
  EXPECT_FLOAT_EQ(f, 2500.0f);
  char c = ' ';
  p.getValue("c", c);
  EXPECT_EQ(c, 'y');
  bool b = false;
  p.getValue("c", b);
  EXPECT_TRUE(b);
  p.getValue("flag", b);
  EXPECT_FALSE(b);
  d = 9.0;
  p.getValue("missing", d);  // not found: unchanged
  EXPECT_DOUBLE_EQ(d, 9.0);
}

TEST(ReadDataTest, NameWithoutValueIsSkippedWithAWarning) {
  Logger::instance().resetForTests();
  std::string out = test::captureConsole([] {
    Parameters p = fromText("a =\nb\t= 5\n = 4\nc = 3\n");
    std::string a = "default";
    std::string c;
    p.getValue("a", a);
    p.getValue("c", c);
    EXPECT_EQ(a, "default");
    EXPECT_EQ(c, "3");  // pairs are not shifted
  });
  EXPECT_NE(out.find("the name a has no value"), std::string::npos) << out;
  EXPECT_NE(out.find("the name b has no value"), std::string::npos) << out;
  EXPECT_NE(out.find("the value 4 has no name"), std::string::npos) << out;
  Logger::instance().resetForTests();
}

TEST(ReadDataTest, PrintValueForms) {
  const std::string out = test::captureConsole([] {
    ReadData::printValue("n", std::int32_t{-2});
    ReadData::printValue("s", "text");
    ReadData::printValue("b", true);
    ReadData::printValue("d", 0.5);
  });
  EXPECT_EQ(out, "  n = -2\n\n  s = text\n\n  b = yes\n\n  d = 0.5\n\n");
}

TEST(ReadDataTest, ReadsAFile) {
  test::ScratchFolder folder;
  test::writeFile(folder.file("params"), "solver = gmres\nrestart = 30\n");
  Parameters p(folder.file("params"));
  std::uint32_t restart = 0;
  p.getValue("restart", restart);
  EXPECT_EQ(restart, 30u);
  EXPECT_EQ(p.status(), 0);
}

TEST(ReadDataDeathTest, FailuresEndWithStatusOne) {
  EXPECT_EXIT({ test::consoleToStderr(); Parameters p("no/such/params"); }, ::testing::ExitedWithCode(1),
              "couldn't open file: no/such/params\n");
  Parameters p = fromText("flag = Yes\n");
  bool b = false;
  EXPECT_EXIT({ test::consoleToStderr(); p.getValue("flag", b); }, ::testing::ExitedWithCode(1),
              "value Yes was assigned to\nboolean variable flag\nexiting \\.\\.\\.\n");
  std::int32_t i = 0;
  EXPECT_EXIT({ test::consoleToStderr(); p.getValue("count", i); }, ::testing::ExitedWithCode(1),
              "error in input data file\nvariable count was not found in data file\n");
}

// A named number that is not a number as a whole word stops the run naming
// the parameter and its value, instead of running on 0 (a word) or on NaN
// and infinity.
TEST(ReadDataDeathTest, NumbersThatAreNotNumbersEndWithStatusOne) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"tol = abc\n", "value abc of parameter tol is not a number\nexiting \\.\\.\\.\n"},
      {"tol = nan\n", "value nan of parameter tol is not a number"},
      {"tol = inf\n", "value inf of parameter tol is not a number"},
      {"tol = -inf\n", "value -inf of parameter tol is not a number"},
      {"tol = 1e999\n", "value 1e999 of parameter tol is not a number"},
      {"tol = 1e-6x\n", "value 1e-6x of parameter tol is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Parameters p = fromText(c.line);
    double d = 1.0;
    EXPECT_EXIT({ test::consoleToStderr(); p.getValue("tol", d); }, ::testing::ExitedWithCode(1), c.message);
    float f = 1.0f;
    EXPECT_EXIT({ test::consoleToStderr(); p.getValue("tol", f); }, ::testing::ExitedWithCode(1), c.message);
  }
  Parameters p = fromText("big = 1e300\nsmall = -2.5e-7\n");
  float f = 1.0f;
  EXPECT_EXIT({ test::consoleToStderr(); p.getValue("big", f); }, ::testing::ExitedWithCode(1),
              "value 1e300 of parameter big is beyond the range of a float");
  double d = 0.0;
  p.getValue("big", d);
  EXPECT_DOUBLE_EQ(d, 1e300);
  p.getValue("small", f);
  EXPECT_FLOAT_EQ(f, -2.5e-7f);
}

}  // namespace
}  // namespace kova
