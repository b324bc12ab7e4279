#include "common/ReadData.hpp"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/ParseNumber.hpp"

namespace kova {

namespace {

constexpr int kEof = std::char_traits<char>::eof();

// Text-to-long in base 0 with the 32-bit range of the parameter files' format:
// values beyond it are clamped, as a 32-bit long conversion does.
long toLong32(const std::string& text) {
  long long v = std::strtoll(text.c_str(), nullptr, 0);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  return static_cast<long>(v);
}

bool endsName(int c) { return c == kEof || c == ' ' || c == '\t' || c == '#' || c == '=' || c == '\n' || c == '\r'; }
bool endsValue(int c) { return c == kEof || c == ' ' || c == '\t' || c == '#' || c == '\n' || c == '\r'; }

// The value of a named number: the whole word a finite number (a word, "nan",
// "inf" or a number beyond the range of a double ends the process with
// status 1, naming the parameter), so that no setting runs on 0 or NaN.
double toDouble(const std::string& name, const std::string& text) {
  double v = 0.0;
  if (!parseNumber(text, v, false, false) || !std::isfinite(v))
    fatal("value " + text + " of parameter " + name + " is not a number\nexiting ...\n", 1);
  return v;
}

void skip(std::istream& in, char what) {
  while (in.peek() == what) in.get();
}

}  // namespace

ReadData::ReadData(const std::string& fileName) { ReadData::readFile(fileName); }

ReadData::ReadData(std::istream& in) { ReadData::readStream(in); }

ReadData::~ReadData() {
  LogChannel& log = Logger::instance().channel(3);
  log << "entered ReadData::~ReadData()\n";
  log << "ReadData object destroyed\n\n";
}

void ReadData::readStream(std::istream& in) {
  std::string name;
  std::string value;
  while (in.peek() != kEof) {
    skip(in, ' ');
    name.clear();
    value.clear();
    while (!endsName(in.peek())) name.push_back(static_cast<char>(in.get()));
    skip(in, ' ');
    skip(in, '=');
    skip(in, ' ');
    while (!endsValue(in.peek())) value.push_back(static_cast<char>(in.get()));
    // The rest of the line, its line feed included.
    for (int c = in.get(); c != kEof && c != '\n'; c = in.get()) {
    }
    if (name.empty()) {
      // A line "= value" (or "== value"): a value without a name.
      if (!value.empty()) {
        Logger::instance().channel(0) << "Warning: in " << m_source << " the value " << value
                                      << " has no name; the line is ignored" << std::endl;
      }
      continue;
    }
    if (value.empty()) {
      Logger::instance().channel(0) << "Warning: in " << m_source << " the name " << name
                                    << " has no value; the line is ignored" << std::endl;
      continue;
    }
    m_entries.emplace_back(name, value);
  }
}

void ReadData::readFile(const std::string& fileName) {
  m_status = 0;
  std::ifstream in(fileName);
  if (!in.is_open()) {
    std::cout << "couldn't open file: " << fileName << "\n";
    fatalExit(1);
  }
  m_source = "file " + fileName;
  readStream(in);
}

const std::string* ReadData::find_(const std::string& name) const {
  for (const auto& [n, v] : m_entries) {
    if (n == name) return &v;
  }
  return nullptr;
}

void ReadData::getValue(const std::string& name, std::string& variable) const {
  if (const std::string* v = find_(name)) variable = *v;
}

void ReadData::getValue(const std::string& name, std::uint32_t& variable) const {
  if (const std::string* v = find_(name)) variable = static_cast<std::uint32_t>(toLong32(*v));
}

void ReadData::getValue(const std::string& name, std::int32_t& variable) const {
  const std::string* v = find_(name);
  if (v == nullptr) {
    std::cout << "error in input data file\n";
    std::cout << "variable " << name << " was not found in data file\n";
    fatalExit(1);
  }
  variable = static_cast<std::int32_t>(toLong32(*v));
}

void ReadData::getValue(const std::string& name, std::int16_t& variable) const {
  if (const std::string* v = find_(name)) variable = static_cast<std::int16_t>(toLong32(*v));
}

void ReadData::getValue(const std::string& name, double& variable) const {
  if (const std::string* v = find_(name)) variable = toDouble(name, *v);
}

void ReadData::getValue(const std::string& name, float& variable) const {
  const std::string* v = find_(name);
  if (v == nullptr) return;
  const double d = toDouble(name, *v);
  if (!(std::abs(d) <= static_cast<double>(std::numeric_limits<float>::max())))
    fatal("value " + *v + " of parameter " + name + " is beyond the range of a float\nexiting ...\n", 1);
  variable = static_cast<float>(d);
}

void ReadData::getValue(const std::string& name, char& variable) const {
  if (const std::string* v = find_(name)) variable = (*v)[0];  // values are never empty
}

void ReadData::getValue(const std::string& name, bool& variable) const {
  const std::string* v = find_(name);
  if (v == nullptr) return;
  if (*v == "yes" || *v == "true") {
    variable = true;
  } else if (*v == "no" || *v == "false") {
    variable = false;
  } else {
    std::cout << "value " << *v << " was assigned to\n";
    std::cout << "boolean variable " << name << "\n";
    std::cout << "exiting ...\n";
    fatalExit(1);
  }
}

void ReadData::printValue(const std::string& name, const std::string& value) {
  std::cout << "  " << name << " = " << value << "\n\n";
}
void ReadData::printValue(const std::string& name, const char* value) {
  printValue(name, std::string(value != nullptr ? value : ""));
}
void ReadData::printValue(const std::string& name, std::int32_t value) {
  std::cout << "  " << name << " = " << value << "\n\n";
}
void ReadData::printValue(const std::string& name, std::uint32_t value) {
  std::cout << "  " << name << " = " << value << "\n\n";
}
void ReadData::printValue(const std::string& name, std::uint16_t value) {
  std::cout << "  " << name << " = " << value << "\n\n";
}
void ReadData::printValue(const std::string& name, double value) {
  std::cout << "  " << name << " = " << value << "\n\n";
}
void ReadData::printValue(const std::string& name, float value) {
  std::cout << "  " << name << " = " << value << "\n\n";
}
void ReadData::printValue(const std::string& name, bool value) {
  std::cout << "  " << name << " = " << (value ? "yes\n\n" : "no\n\n");
}

}  // namespace kova
