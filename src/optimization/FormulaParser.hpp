#pragma once
// The evaluator of the formulas of custom objectives: a recursive-descent
// parser that computes while it reads, on values with derivatives, so that a
// formula's result carries its derivatives with respect to whatever its
// variables depend on.
//
//   FormulaParser parser;
//   parser.defineVariable("DNPV", tanglo::ADScalar(12.5, 3));  // variable 3
//   parser.parse("MAX_NPV+2*DNPV^2");  // error: MAX_NPV undefined (code 103)
//   parser.parse("2*DNPV^2");          // answer 312.5, derivative 50 on 3
//
// Grammar, from the loosest binding level to the tightest:
//   statement   VARIABLE "=" logical | logical
//   logical     comparison { ("&" | "|") comparison }
//   comparison  addsub { ("=" | "<>" | "<" | ">" | "<=" | ">=") addsub }
//   addsub      muldiv { ("+" | "-") muldiv }
//   muldiv      power { ("*" | "/") power }
//   power       negation { "^" negation }          (left-associative)
//   negation    "-" function | function            (so -2^2 is 4)
//   function    FUNCTION parentheses | parentheses
//   parentheses "(" logical ")" | value
//   value       NUMBER | VARIABLE
// Comparisons and logical operators are smooth indicators between 0 and 1
// (transition width about 1e-5), so that they carry derivatives too.
// Names of variables and functions are compared without regard to case; a
// variable name counts by its first 30 characters. E and PI are built in.
//
// Errors raise a ParserError inside; `parse` catches it, prints
// "Error: <message> (col <column>)" on the standard output, keeps it in
// `lastError` and returns false. Expressions longer than 255 characters are
// refused (code 200); tokens have no length limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova {

struct ParserError {
  std::int32_t row = -1;     // -1: the expression has no lines
  std::int32_t column = 0;   // 1-based start of the current token
  std::int32_t code = 0;     // see parserErrorText
  std::string message;       // the code's text with its argument
};

// The text of an error code: "%s" stands for the argument.
const char* parserErrorText(std::int32_t code);

// The code of an operator token ("&" 0, "|" 1, "=" 2, "<>" 3, "<" 4, ">" 5,
// "<=" 6, ">=" 7, "+" 8, "-" 9, "*" 10, "/" 11, "^" 12); -1 for any other.
std::int32_t operatorCode(const std::string& token);

class FormulaParser {
 public:
  static constexpr std::size_t kMaxExpressionLength = 255;
  static constexpr std::size_t kMaxNameLength = 30;

  // Evaluates text into `answer`. On an error the message is printed, kept
  // in lastError and false returned; `answer` keeps what it held: 0 when the
  // error came before the expression's value, that value for a complete
  // expression followed by something else (codes 5 and 101).
  bool parse(const std::string& text);
  // Defines or replaces a variable (name cut to 30 characters); always true.
  bool defineVariable(const std::string& name, const tanglo::ADScalar& value);
  // The variable's value into out; false when no variable has that name.
  bool findVariable(const std::string& name, tanglo::ADScalar& out) const;
  // E, PI or a defined variable; raises 103 for any other name.
  tanglo::ADScalar getVariable(const std::string& name) const;

  // The operators and functions of the formulas, with derivatives.
  static tanglo::ADScalar evalOperator(std::int32_t code, const tanglo::ADScalar& x, const tanglo::ADScalar& y);
  // name compared upper-cased; raises 102 for a name outside the table.
  tanglo::ADScalar evalFunction(const std::string& name, const tanglo::ADScalar& x) const;

  tanglo::ADScalar answer;
  ParserError lastError;

 private:
  struct Variable {
    std::string name;  // upper-cased, at most 30 characters
    tanglo::ADScalar value;
  };
  enum TokenType : std::int32_t { kNone = -1, kDelimiter = 0, kNumber = 1, kVariable = 2, kFunction = 3, kUnknown = 4 };

  void getToken();
  tanglo::ADScalar parseStatement();
  tanglo::ADScalar parseLogical();
  tanglo::ADScalar parseComparison();
  tanglo::ADScalar parseAddSub();
  tanglo::ADScalar parseMulDiv();
  tanglo::ADScalar parsePower();
  tanglo::ADScalar parseNegation();
  tanglo::ADScalar parseFunction();
  tanglo::ADScalar parseParentheses();
  tanglo::ADScalar parseValue();
  // A two-operand level: operands from next, operators with codes first..last.
  tanglo::ADScalar parseLevel(std::int32_t first, std::int32_t last, tanglo::ADScalar (FormulaParser::*next)());
  [[noreturn]] void raise(std::int32_t code, const std::string& argument = std::string()) const;
  bool atEnd() const { return tokenType == kDelimiter && token.empty(); }

  std::string expression;
  std::size_t cursor = 0;
  std::string token;
  std::int32_t tokenType = kNone;
  std::vector<Variable> variables;
};

}  // namespace kova
