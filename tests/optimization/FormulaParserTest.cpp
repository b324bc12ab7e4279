// The formula parser of custom objectives: precedence and associativity,
// the smooth comparisons, errors with their codes, arguments and columns (and
// the value kept after them), variables, and the derivatives of every
// operator and function against central differences of the parser itself.
#include "optimization/FormulaParser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/ADCheck.hpp"
#include "tanglo/ADWorkspace.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

struct ValueCase {
  const char* text;
  double value;
  double tolerance;
};

// Well-formed formulas: value of the answer, no error.
TEST(FormulaParserTest, ValuesFollowPrecedenceAndAssociativity) {
  const double eps = 1e-5;
  const ValueCase cases[] = {
      {"2^3^2", 64.0, 0.0},  // left-associative
      {"-2^2", 4.0, 0.0},    // the minus binds tighter than the power
      {"1+2*3", 7.0, 0.0},
      {"(1+2)*3", 9.0, 0.0},
      {"10/4-1", 1.5, 0.0},
      {"7-2-1", 4.0, 0.0},
      {"8/2/2", 2.0, 0.0},
      {"2*-3", -6.0, 0.0},
      {" 1 +\t2 ", 3.0, 0.0},
      {"1<1", 0.0, 1e-12},
      {"1<=1", 1.0, 1e-12},
      {"1=1", 1.0, 1e-12},
      {"1<>1", 0.0, 1e-12},
      {"1>1", 0.0, 1e-12},
      {"1>=1", 1.0, 1e-12},
      {"2>1", 1.0, 1e-5},
      {"2<1", 0.0, 1e-5},
      {"1=2", eps / std::sqrt(1.0 + eps * eps), 1e-18},
      {"0&5", 0.0, 1e-12},
      {"2&5", 1.0 - eps / std::sqrt(100.0 + eps * eps), 1e-15},
      {"0|0", 0.0, 1e-12},
      {"1+1<3", 1.0, 1e-5},  // comparison below the arithmetic
      {"1<3&2>1", 1.0, 2e-5},
      {"pi", 3.141592653589793, 0.0},
      {"Pi", 3.141592653589793, 0.0},
      {"E", 2.718281828459045, 0.0},
      {"2E3", 2000.0, 0.0},
      {"1.5e-1", 0.15, 1e-16},
      {".5", 0.5, 0.0},
      {"abs(-3)", 3.0, 0.0},
      {"SQRT (16)", 4.0, 0.0},
      {"LOG10(1000)", 3.0, 1e-15},
      {"TAN(ATAN(0.3))", 0.3, 1e-15},
      {"ASIN(1)", M_PI / 2.0, 1e-15},
      {"SIGN(-2)", -2.0 / std::sqrt(4.0 + eps * eps), 1e-15},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.text);
    FormulaParser parser;
    EXPECT_TRUE(parser.parse(c.text));
    EXPECT_EQ(parser.lastError.code, 0);
    EXPECT_NEAR(parser.answer.value(), c.value, c.tolerance);
  }
}

struct ErrorCase {
  std::string text;
  std::int32_t code;
  const char* message;
  std::int32_t column;
  double answer;  // the value kept
};

// Errors: code, message with its argument, column of the offending token,
// and the answer kept (the leading expression's value for codes 5 and 101,
// else 0); the message is printed on the standard output.
TEST(FormulaParserTest, ErrorsCarryCodeArgumentColumnAndKeptValue) {
  const ErrorCase cases[] = {
      {"(1", 3, "Parentesis ) missing", 3, 0.0},
      {"3 4", 5, "Unexpected part \"4\"", 3, 3.0},
      {"3 % 4", 101, "Unknown operator %", 3, 3.0},
      {"1+2 ** 3", 101, "Unknown operator **", 5, 3.0},
      {"FOO(1)", 102, "Unknown function FOO", 7, 0.0},
      {"", 4, "Empty expression", 1, 0.0},
      {"   ", 4, "Empty expression", 4, 0.0},
      {"X+1", 103, "Unknown variable X", 1, 0.0},
      {"3+", 6, "Unexpected end of expression", 3, 0.0},
      {"3+*2", 101, "Unknown operator +*", 2, 3.0},
      {"3*)", 7, "Value expected", 3, 0.0},
      {"--2", 7, "Value expected", 2, 0.0},
      {"3 $x", 1, "Syntax error in part \"$x\"", 3, 0.0},
      {"1.2.3", 1, "Syntax error in part \"1.2.3\"", 1, 0.0},
      {"1E+", 1, "Syntax error in part \"1E+\"", 1, 0.0},
      {std::string(256, '1'), 200, "Too long expression, maximum number of characters exceeded", 1, 0.0},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    FormulaParser parser;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parser.parse(c.text));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(parser.lastError.code, c.code);
    EXPECT_EQ(parser.lastError.message, c.message);
    EXPECT_EQ(parser.lastError.row, -1);
    EXPECT_EQ(parser.lastError.column, c.column);
    EXPECT_EQ(parser.answer.value(), c.answer);
    EXPECT_EQ(printed, "Error: " + std::string(c.message) + " (col " + std::to_string(c.column) + ")");
  }
  // 255 characters are one expression; long tokens need no fixed buffer.
  FormulaParser parser;
  EXPECT_TRUE(parser.parse("1" + std::string(252, '0') + "*0"));
  EXPECT_EQ(parser.answer.value(), 0.0);
  EXPECT_TRUE(parser.parse("0.5" + std::string(100, '0')));
  EXPECT_EQ(parser.answer.value(), 0.5);
  EXPECT_EQ(parserErrorText(2), std::string("Syntax error"));
  EXPECT_EQ(parserErrorText(400), std::string("Integer value expected in function %s"));
  EXPECT_EQ(parserErrorText(999), std::string("Unknown error"));
}

// Variables: names without regard to case and by their first 30
// characters; an assignment defines the variable and yields its value with
// its derivatives; E and PI cannot be redefined away; replacing keeps one
// record.
TEST(FormulaParserTest, VariablesAndAssignments) {
  tanglo::resetWorkspace();
  FormulaParser parser;
  EXPECT_TRUE(parser.defineVariable("Dnpv", ADScalar(12.5, 3)));
  ASSERT_TRUE(parser.parse("X=2*dnpv^2"));
  EXPECT_EQ(parser.answer.value(), 312.5);
  EXPECT_EQ(parser.answer.derivative(3), 50.0);
  ADScalar x;
  ASSERT_TRUE(parser.findVariable("x", x));
  EXPECT_EQ(x.value(), 312.5);
  EXPECT_EQ(x.derivative(3), 50.0);
  ASSERT_TRUE(parser.parse("X+1"));
  EXPECT_EQ(parser.answer.value(), 313.5);
  // "X = 1" with blanks, and "X==1" is no assignment (an unknown operator).
  ASSERT_TRUE(parser.parse("X = 1"));
  EXPECT_EQ(parser.answer.value(), 1.0);
  EXPECT_TRUE(parser.answer.isConstant());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(parser.parse("X==1"));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(parser.lastError.code, 101);

  const std::string name31 = "A23456789012345678901234567890Z";
  ASSERT_EQ(name31.size(), 31u);
  parser.defineVariable(name31, ADScalar(4.0));
  ADScalar found;
  EXPECT_TRUE(parser.findVariable(name31.substr(0, 30), found));
  EXPECT_EQ(found.value(), 4.0);
  ASSERT_TRUE(parser.parse(name31.substr(0, 30) + "Q*2"));  // the same first 30 characters
  EXPECT_EQ(parser.answer.value(), 8.0);

  parser.defineVariable("pi", ADScalar(3.0));
  ASSERT_TRUE(parser.parse("PI"));
  EXPECT_EQ(parser.answer.value(), 3.141592653589793);
  EXPECT_FALSE(parser.findVariable("Y", found));
}

// Every operator and function of the formulas: the answer's derivatives
// equal central differences of the formula's value, the operands X and Y
// being independent variables. Comparisons are taken within their
// transition (x - y of the order of its width 1e-5), with a step far below it.
TEST(FormulaParserTest, EveryOperatorAndFunctionCarriesItsDerivatives) {
  tanglo::resetWorkspace();
  struct Case {
    const char* text;
    double x, y;
    double step;
  };
  const Case cases[] = {
      {"ABS(X)", -0.4, 1.7, 1e-6},  {"ABS(X*Y)", 0.4, 1.7, 1e-6}, {"EXP(X)", 0.4, 1.7, 1e-6},
      {"SIGN(X)", 2e-5, 1.7, 1e-10}, {"SQRT(X+Y)", 0.4, 1.7, 1e-6}, {"LOG(X*Y)", 0.4, 1.7, 1e-6},
      {"LOG10(X)", 0.4, 1.7, 1e-6},  {"SIN(X*Y)", 0.4, 1.7, 1e-6},  {"COS(X*Y)", 0.4, 1.7, 1e-6},
      {"TAN(X*Y)", 0.4, 1.7, 1e-6},  {"ASIN(X)", 0.4, 1.7, 1e-6},   {"ACOS(X)", 0.4, 1.7, 1e-6},
      {"ATAN(X*Y)", 0.4, 1.7, 1e-6}, {"X+Y", 0.4, 1.7, 1e-6},       {"X-Y", 0.4, 1.7, 1e-6},
      {"X*Y", 0.4, 1.7, 1e-6},       {"X/Y", 0.4, 1.7, 1e-6},       {"X^Y", 0.4, 1.7, 1e-6},
      {"-X^2", 0.4, 1.7, 1e-6},      {"X^3", -0.4, 1.7, 1e-6},      {"Z=X*Y+PI", 0.4, 1.7, 1e-6},
      {"X&Y", 2e-5, 1.7, 1e-10},     {"X|Y", 1e-5, -2e-5, 1e-10},   {"X=Y", 1.0, 1.00002, 1e-10},
      {"X<>Y", 1.0, 1.00002, 1e-10}, {"X<Y", 1.0, 1.00002, 1e-10},  {"X>Y", 1.0, 1.00002, 1e-10},
      {"X<=Y", 1.0, 0.99999, 1e-10}, {"X>=Y", 1.0, 1.00001, 1e-10},
      {"(X<Y)*X^2+(X>=Y)*Y", 1.0, 1.00001, 1e-10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    // The AD run: X and Y as independent variables 0 and 5.
    const auto ad = [text](const std::vector<ADScalar>& v) {
      FormulaParser parser;
      parser.defineVariable("X", v[0]);
      parser.defineVariable("Y", v[1]);
      EXPECT_TRUE(parser.parse(text));
      return std::vector<ADScalar>{parser.answer};
    };
    // The plain run: the same formula on constants.
    const auto plain = [text](const std::vector<double>& v) {
      FormulaParser parser;
      parser.defineVariable("X", ADScalar(v[0]));
      parser.defineVariable("Y", ADScalar(v[1]));
      EXPECT_TRUE(parser.parse(text));
      return std::vector<double>{parser.answer.value()};
    };
    test::ADCheckOptions options;
    options.relativeStep = c.step;
    test::expectMatchesCentralDifferences(test::ScalarFunction{ad, plain}, {c.x, c.y}, options);
  }
}

}  // namespace
}  // namespace kova
