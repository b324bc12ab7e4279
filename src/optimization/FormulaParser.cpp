/*
 * Computes the value of a formula in one pass over its text, with no syntax tree in between. parse
 * loads the text and the first token; parseStatement then descends through one function per
 * binding level down to parseValue, and results return upward through evalOperator and
 * evalFunction. A level expects its first token already read and leaves the token after its
 * operand as the current one. Variables outlive a call, so an assignment in one formula serves the
 * next. Errors are thrown by raise and caught in parse.
 */
#include "optimization/FormulaParser.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>
#include <string_view>
#include <system_error>

namespace kova {

namespace {

using tanglo::ADScalar;

// Width of the smooth comparisons and logical operators.
constexpr double kEpsilon = 1e-5;
// Added under the square roots so that they stay above zero and the derivatives stay finite at
// equality.
constexpr double kEpsilon2 = kEpsilon * kEpsilon;

// Minus is left out because getToken returns it as a token of its own: 2*-3 splits into 2, *, -
// and 3. The characters % and ! are read as operators but have no code in operatorCode.
constexpr std::string_view kOperatorCharacters = "&|<>=+/*%^!";

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) {
  const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return (u >= 'A' && u <= 'Z') || u == '_';
}

std::string upper(const std::string& text) {
  std::string u = text;
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// The key under which a variable is kept: upper-cased, its first 30 characters.
std::string variableKey(const std::string& name) { return upper(name).substr(0, FormulaParser::kMaxNameLength); }

}  // namespace

const char* parserErrorText(std::int32_t code) {
  switch (code) {
    case 1: return "Syntax error in part \"%s\"";
    case 2: return "Syntax error";
    case 3: return "Parentesis ) missing";
    case 4: return "Empty expression";
    case 5: return "Unexpected part \"%s\"";
    case 6: return "Unexpected end of expression";
    case 7: return "Value expected";
    case 101: return "Unknown operator %s";
    case 102: return "Unknown function %s";
    case 103: return "Unknown variable %s";
    case 200: return "Too long expression, maximum number of characters exceeded";
    case 300: return "Defining variable failed";
    case 400: return "Integer value expected in function %s";
    default: return "Unknown error";
  }
}

// The index in the table is the code. The ranges given to parseLevel and the cases of evalOperator
// are tied to it, so the order must not change.
std::int32_t operatorCode(const std::string& token) {
  static constexpr std::string_view kOperators[] = {"&", "|", "=", "<>", "<", ">", "<=",
                                                    ">=", "+", "-", "*", "/", "^"};
  for (std::int32_t code = 0; code < 13; ++code)
    if (token == kOperators[code]) return code;
  return -1;
}

// ---- Evaluation -------------------------------------------------------------------------

bool FormulaParser::parse(const std::string& text) {
  lastError = ParserError{};
  try {
    expression.clear();
    cursor = 0;
    token.clear();
    tokenType = kNone;
    if (text.size() > kMaxExpressionLength) raise(200);
    expression = text;
    answer = 0.0;
    getToken();
    if (atEnd()) raise(4);
    answer = parseStatement();
    // A leftover token is one that no level could use: 2 3 gives code 5 for the second number,
    // 2+3) gives 101 for the parenthesis.
    if (!atEnd()) raise(tokenType == kDelimiter ? 101 : 5, token);
    return true;
  } catch (const ParserError& error) {
    lastError = error;
    if (error.row == -1) std::cout << "Error: " << error.message << " (col " << error.column << ")";
    else std::cout << "Error: " << error.message << " (ln " << error.row << ", col " << error.column << ")";
    return false;
  }
}

// The column comes from the current token, whose end is at cursor: for an undefined foo in 2+foo,
// 5 - 3 + 1 gives column 3. When getVariable or evalFunction is called outside parse, the
// exception reaches the caller.
void FormulaParser::raise(std::int32_t code, const std::string& argument) const {
  ParserError error;
  error.code = code;
  error.column = static_cast<std::int32_t>(cursor) - static_cast<std::int32_t>(token.size()) + 1;
  error.message = parserErrorText(code);
  if (const std::size_t at = error.message.find("%s"); at != std::string::npos)
    error.message.replace(at, 2, argument);
  throw error;
}

void FormulaParser::getToken() {
  tokenType = kNone;
  token.clear();
  const std::size_t n = expression.size();
  while (cursor < n && isBlank(expression[cursor])) ++cursor;
  if (cursor >= n) {
    tokenType = kDelimiter;
    return;
  }
  const char c = expression[cursor];
  if (c == '(' || c == ')' || c == '-') {
    tokenType = kDelimiter;
    token.assign(1, c);
    ++cursor;
    return;
  }
  if (kOperatorCharacters.find(c) != std::string_view::npos) {
    tokenType = kDelimiter;
    while (cursor < n && kOperatorCharacters.find(expression[cursor]) != std::string_view::npos)
      token += expression[cursor++];
    return;
  }
  if (isDigit(c) || c == '.') {
    // Only gathers characters; parseValue decides whether they form a number. An E directly after
    // the digits is taken as an exponent, so 2E+3 is one token.
    tokenType = kNumber;
    while (cursor < n && (isDigit(expression[cursor]) || expression[cursor] == '.')) token += expression[cursor++];
    if (cursor < n && (expression[cursor] == 'E' || expression[cursor] == 'e')) {
      token += expression[cursor++];
      if (cursor < n && (expression[cursor] == '+' || expression[cursor] == '-')) token += expression[cursor++];
      while (cursor < n && isDigit(expression[cursor])) token += expression[cursor++];
    }
    return;
  }
  if (isLetter(c)) {
    while (cursor < n && (isLetter(expression[cursor]) || isDigit(expression[cursor]))) token += expression[cursor++];
    // A name is a function when the next nonblank character is an opening parenthesis. Looking
    // ahead leaves cursor in place, so the parenthesis is still the next token.
    std::size_t next = cursor;
    while (next < n && isBlank(expression[next])) ++next;
    tokenType = next < n && expression[next] == '(' ? kFunction : kVariable;
    return;
  }
  tokenType = kUnknown;
  token = expression.substr(cursor);
  cursor = n;
  raise(1, token);
}

// Telling an assignment from an expression takes one token of lookahead, undone by restoring
// token, type and cursor. A name followed by = at the very start is therefore an assignment, while
// (x) = 3 or 3 = x compares. The assigned value is also the result.
ADScalar FormulaParser::parseStatement() {
  if (tokenType == kVariable) {
    const std::string name = token;
    const std::size_t start = cursor;
    getToken();
    if (tokenType == kDelimiter && token == "=") {
      getToken();
      ADScalar value = parseLogical();
      if (!defineVariable(name, value)) raise(300);
      return value;
    }
    // Not an assignment: read the variable again as the start of an expression.
    token = name;
    tokenType = kVariable;
    cursor = start;
  }
  return parseLogical();
}

// Folding into left as operators arrive gives left associativity: 8-3-2 gives 5, then 3, and 2^3^2
// gives 64. An operator outside first..last ends the loop and stays current for a looser level.
ADScalar FormulaParser::parseLevel(std::int32_t first, std::int32_t last, ADScalar (FormulaParser::*next)()) {
  ADScalar left = (this->*next)();
  for (std::int32_t code = operatorCode(token); tokenType == kDelimiter && code >= first && code <= last;
       code = operatorCode(token)) {
    getToken();
    const ADScalar right = (this->*next)();
    left = evalOperator(code, left, right);
  }
  return left;
}

ADScalar FormulaParser::parseLogical() { return parseLevel(0, 1, &FormulaParser::parseComparison); }
ADScalar FormulaParser::parseComparison() { return parseLevel(2, 7, &FormulaParser::parseAddSub); }
ADScalar FormulaParser::parseAddSub() { return parseLevel(8, 9, &FormulaParser::parseMulDiv); }
ADScalar FormulaParser::parseMulDiv() { return parseLevel(10, 11, &FormulaParser::parsePower); }
ADScalar FormulaParser::parsePower() { return parseLevel(12, 12, &FormulaParser::parseNegation); }

// One minus sign is accepted, so --2 fails with code 7. The sign sits below the power level, which
// lets 2^-1 parse as 0.5.
ADScalar FormulaParser::parseNegation() {
  if (tokenType == kDelimiter && token == "-") {
    getToken();
    ADScalar value = parseFunction();
    value *= -1.0;
    return value;
  }
  return parseFunction();
}

ADScalar FormulaParser::parseFunction() {
  if (tokenType != kFunction) return parseParentheses();
  // The name is saved because reading the argument replaces token. An unknown name is reported
  // only after the argument has been evaluated.
  const std::string name = token;
  getToken();
  const ADScalar argument = parseParentheses();
  return evalFunction(name, argument);
}

ADScalar FormulaParser::parseParentheses() {
  if (tokenType != kDelimiter || token != "(") return parseValue();
  getToken();
  // Restarts at the loosest expression level, not at parseStatement, so (x=2) is a comparison and
  // assigns nothing.
  ADScalar value = parseLogical();
  if (tokenType != kDelimiter || token != ")") raise(3);
  getToken();
  return value;
}

ADScalar FormulaParser::parseValue() {
  ADScalar value;
  if (tokenType == kNumber) {
    // The whole token must be one decimal number ("1.2.3" or "1E" are not).
    double x = 0.0;
    const char* end = token.data() + token.size();
    const auto [stop, status] = std::from_chars(token.data(), end, x);
    if (status != std::errc{} || stop != end || !std::isfinite(x)) raise(1, token);
    value = x;
  } else if (tokenType == kVariable) {
    value = getVariable(token);
  } else if (atEnd()) {
    // A missing operand at the end, as in 2+, gives code 6; an operator or a closing parenthesis
    // in its place gives 7.
    raise(6);
  } else {
    raise(7);
  }
  getToken();
  return value;
}

// ---- Variables ----------------------------------------------------------------------------

bool FormulaParser::defineVariable(const std::string& name, const ADScalar& value) {
  // Cutting the key here and in findVariable makes names that agree in their first 30 characters
  // one variable.
  const std::string key = variableKey(name);
  for (Variable& v : variables) {
    if (v.name == key) {
      v.value = value;
      return true;
    }
  }
  variables.push_back({key, value});
  return true;
}

bool FormulaParser::findVariable(const std::string& name, ADScalar& out) const {
  const std::string key = variableKey(name);
  for (const Variable& v : variables) {
    if (v.name == key) {
      out = v.value;
      return true;
    }
  }
  return false;
}

// The constants are tested before the variables, so assigning to E or PI stores a value that this
// function does not return.
ADScalar FormulaParser::getVariable(const std::string& name) const {
  const std::string key = upper(name);
  if (key == "E") return ADScalar(2.718281828459045);
  if (key == "PI") return ADScalar(3.141592653589793);
  ADScalar value;
  if (!findVariable(name, value)) raise(103, name);
  return value;
}

// ---- Operators and functions ---------------------------------------------------------------

ADScalar FormulaParser::evalOperator(std::int32_t code, const ADScalar& x, const ADScalar& y) {
  ADScalar r;
  switch (code) {
    case 0: {  // smooth "and": 0 when either operand is 0, near 1 otherwise
      // A product of 0 gives 1 - 1 = 0, and a product of 1 gives about 0.99999.
      const ADScalar p = x * y;
      r = 1.0 - kEpsilon / sqrt(p * p + kEpsilon2);
      return r;
    }
    case 1: {  // smooth "or"
      const ADScalar q = x + y;
      r = 1.0 - kEpsilon / sqrt(q * q + kEpsilon2);
      return r;
    }
    case 8: r = x + y; return r;
    case 9: r = x - y; return r;
    case 10: r = x * y; return r;
    case 11: r = x / y; return r;
    case 12: r = pow(x, y); return r;
    default: break;
  }
  // The comparisons: smooth steps in d = x - y of width about epsilon.
  const ADScalar d = x - y;
  const ADScalar s = sqrt(d * d + kEpsilon2);
  ADScalar n;
  switch (code) {
    // Equality peaks at 1 for d = 0, is about 0.707 at d = 1e-5 and about 1e-5 at d = 1.
    case 2: r = kEpsilon / s; return r;
    case 3: r = 1.0 - kEpsilon / s; return r;
    // The shift by epsilon settles ties: at d = 0 the strict forms have n/s = -1 and give 0, the
    // inclusive ones have n/s = 1 and give 1.
    case 4: n = -d - kEpsilon; break;  // <
    case 5: n = d - kEpsilon; break;   // >
    case 6: n = -d + kEpsilon; break;  // <=
    case 7: n = d + kEpsilon; break;   // >=
    default: return r;                 // not an operator of the formulas
  }
  r = 0.5 * (1.0 + n / s);
  return r;
}

ADScalar FormulaParser::evalFunction(const std::string& name, const ADScalar& x) const {
  const std::string key = upper(name);
  ADScalar r;
  if (key == "ABS") {
    // |x| with slope sign(x), 0 at 0.
    const double v = x.value();
    r = tanglo::term(x, v > 0.0 ? 1.0 : v < 0.0 ? -1.0 : 0.0, std::fabs(v));
  } else if (key == "EXP") {
    r = tanglo::exp(x);
  } else if (key == "SIGN") {
    // Smooth sign: 0 at 0, and near 1 or -1 once x is much larger than 1e-5 in size.
    r = x / sqrt(x * x + kEpsilon2);
  } else if (key == "SQRT") {
    r = tanglo::sqrt(x);
  } else if (key == "LOG") {
    r = tanglo::log(x);
  } else if (key == "LOG10") {
    r = tanglo::log10(x);
  } else if (key == "SIN") {
    r = tanglo::sin(x);
  } else if (key == "COS") {
    r = tanglo::cos(x);
  } else if (key == "TAN") {
    r = tanglo::tan(x);
  } else if (key == "ASIN") {
    r = tanglo::asin(x);
  } else if (key == "ACOS") {
    r = tanglo::acos(x);
  } else if (key == "ATAN") {
    r = tanglo::atan(x);
  } else {
    raise(102, name);
  }
  return r;
}

}  // namespace kova
