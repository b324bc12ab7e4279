#include "common/VectorDump.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <ios>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

void printTitledVector(char fill, const char* title, int count, const double* values) {
  Logger& log = Logger::instance();
  LogChannel& ch = log.channel(log.fileMessageLevel(), log.consoleMessageLevel());
  ch.setFloatFormat(LogChannel::FloatFormat::Scientific, 16);
  const int pad = 36 - static_cast<int>(std::strlen(title)) / 2;
  const std::string padding(pad > 0 ? static_cast<std::size_t>(pad) : 0U, fill);
  ch << "\n" << padding << title << padding << "\n";
  for (int i = 0; i < count; ++i) ch << values[i] << "\n";
  ch << std::string(72, fill) << "\n\n";
}

void printTitledVectorOf(char fill, const char* title, const std::vector<double>& values) {
  printTitledVector(fill, title, static_cast<int>(values.size()), values.data());
}

void saveVectorText(const std::string& fileName, int count, const double* values) {
  std::ofstream out(fileName, std::ios::out | std::ios::trunc);
  if (!out.is_open()) fatal("could not open file " + fileName + " for saving\n", 1);
  out << std::scientific << std::setprecision(16);
  for (int i = 0; i < count; ++i) out << std::setw(8) << i << std::setw(30) << values[i] << "\n";
}

void saveVectorTextOf(const std::string& fileName, const std::vector<double>& values) {
  saveVectorText(fileName, static_cast<int>(values.size()), values.data());
}

void saveVectorBinary(const std::string& fileName, int count, const double* values) {
  std::ofstream out(fileName, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!out.is_open()) fatal("could not open file " + fileName + " for saving\n", 1);
  if (count > 0) {
    out.write(reinterpret_cast<const char*>(values), static_cast<std::streamsize>(count) * 8);
  }
}

void saveVectorBinaryOf(const std::string& fileName, const std::vector<double>& values) {
  saveVectorBinary(fileName, static_cast<int>(values.size()), values.data());
}

void loadVectorText(const std::string& fileName, int count, double* values) {
  std::ifstream in(fileName);
  if (!in.is_open()) fatal("could not open file " + fileName + " for loading\n", 1);
  for (int i = 0; i < count; ++i) {
    // Each line holds the index (discarded) and the value. The value is
    // converted with strtod, which also reads back the "nan", "-nan" and "inf"
    // that saveVectorText writes for such entries.
    std::string index;
    std::string text;
    const char* start = nullptr;
    char* end = nullptr;
    double value = 0.0;
    if (in >> index >> text) {
      char* indexEnd = nullptr;
      std::strtol(index.c_str(), &indexEnd, 10);
      if (indexEnd != index.c_str() && *indexEnd == '\0') {
        start = text.c_str();
        value = std::strtod(start, &end);
      }
    }
    // A short or damaged file would otherwise leave the tail of the caller's
    // array undefined.
    if (start == nullptr || end == start || *end != '\0') {
      fatal("could not read entry " + std::to_string(i) + " of " + std::to_string(count) + " from file " + fileName +
                "\n",
            1);
    }
    values[i] = value;
  }
}

}  // namespace kova
