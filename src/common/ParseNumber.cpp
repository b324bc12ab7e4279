#include "common/ParseNumber.hpp"

#include <sstream>
#include <string>

#include "common/Logger.hpp"

namespace kova {

namespace {

template <typename T>
bool parseNumberImpl(std::string_view word, T& value, bool allowDefault, bool nonNegative) {
  if (word == "*") {
    if (allowDefault) return true;
    Logger::instance().channel(0) << "No default value is available\n";
    return false;
  }
  std::istringstream in{std::string(word)};
  T read{};
  // A failed extraction leaves the caller's value (the default) untouched.
  const bool extracted = static_cast<bool>(in >> read);
  if (extracted) value = read;
  if (!extracted || in.peek() != std::char_traits<char>::eof()) {
    Logger::instance().channel(0) << "Conversion to Numerical type error\n";
    return false;
  }
  if (nonNegative && value < 0) {
    Logger::instance().channel(0) << "Parameter is negative\n";
    return false;
  }
  return true;
}

}  // namespace

bool parseNumber(std::string_view word, double& value, bool allowDefault, bool nonNegative) {
  return parseNumberImpl(word, value, allowDefault, nonNegative);
}

bool parseNumber(std::string_view word, std::int32_t& value, bool allowDefault, bool nonNegative) {
  return parseNumberImpl(word, value, allowDefault, nonNegative);
}

}  // namespace kova
