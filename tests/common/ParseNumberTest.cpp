#include "common/ParseNumber.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "TestHelpers.hpp"

namespace kova {
namespace {

struct NumberCase {
  const char* word;
  bool allowDefault;
  bool nonNegative;
  double expectedValue;  // default on entry: 7
  bool accepted;
  const char* message;  // "" when nothing is reported
};

constexpr const char* kConversion = "Conversion to Numerical type error\n";
constexpr const char* kNoDefault = "No default value is available\n";
constexpr const char* kNegative = "Parameter is negative\n";

class ParseDoubleTest : public ::testing::TestWithParam<NumberCase> {
 protected:
  void TearDown() override { Logger::instance().resetForTests(); }
};

TEST_P(ParseDoubleTest, StoresAndReports) {
  const NumberCase& c = GetParam();
  Logger::instance().resetForTests();
  double value = 7.0;
  bool accepted = false;
  const std::string out = test::captureConsole([&] { accepted = parseNumber(c.word, value, c.allowDefault, c.nonNegative); });
  EXPECT_DOUBLE_EQ(value, c.expectedValue);
  EXPECT_EQ(accepted, c.accepted);
  EXPECT_EQ(out, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Words, ParseDoubleTest,
    ::testing::Values(NumberCase{"*", true, false, 7.0, true, ""}, NumberCase{"*", false, false, 7.0, false, kNoDefault},
                      NumberCase{"", true, false, 7.0, false, kConversion},
                      NumberCase{"1e3", false, false, 1000.0, true, ""},
                      NumberCase{"12abc", false, false, 12.0, false, kConversion},
                      NumberCase{"abc", false, false, 7.0, false, kConversion},
                      NumberCase{"-1", false, true, -1.0, false, kNegative},
                      NumberCase{"-1", false, false, -1.0, true, ""},
                      NumberCase{"0.25", true, true, 0.25, true, ""},
                      NumberCase{"2.5 ", false, false, 2.5, false, kConversion},
                      // Non-finite words keep the default and are refused, so no
                      // caller can take NaN or infinity from a file.
                      NumberCase{"nan", false, false, 7.0, false, kConversion},
                      NumberCase{"-inf", false, false, 7.0, false, kConversion},
                      NumberCase{"1e400", false, false, 7.0, false, kConversion}));

struct IntCase {
  const char* word;
  bool nonNegative;
  std::int32_t expectedValue;  // default on entry: 7
  bool accepted;
  const char* message;
};

class ParseIntTest : public ::testing::TestWithParam<IntCase> {
 protected:
  void TearDown() override { Logger::instance().resetForTests(); }
};

TEST_P(ParseIntTest, StoresAndReports) {
  const IntCase& c = GetParam();
  Logger::instance().resetForTests();
  std::int32_t value = 7;
  bool accepted = false;
  const std::string out = test::captureConsole([&] { accepted = parseNumber(c.word, value, false, c.nonNegative); });
  EXPECT_EQ(value, c.expectedValue);
  EXPECT_EQ(accepted, c.accepted);
  EXPECT_EQ(out, c.message);
}

INSTANTIATE_TEST_SUITE_P(Words, ParseIntTest,
                         ::testing::Values(IntCase{"42", false, 42, true, ""}, IntCase{"0x10", false, 0, false, kConversion},
                                           IntCase{"2.5", false, 2, false, kConversion},
                                           IntCase{"1e3", false, 1, false, kConversion},
                                           IntCase{"-3", true, -3, false, kNegative},
                                           IntCase{"*", false, 7, false, kNoDefault},
                                           IntCase{"x", false, 7, false, kConversion},
                                           IntCase{"99999999999", false, 7, false, kConversion}));

}  // namespace
}  // namespace kova
