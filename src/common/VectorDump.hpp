#pragma once
// Text and binary dumps of vectors of doubles: a titled block in the log, a
// text file with one "index value" line per entry, or raw 8-byte doubles.
#include <string>
#include <vector>

namespace kova {

// Titled block through the channel at the current message levels; leaves the
// log streams in scientific notation with precision 16.
void printTitledVector(char fill, const char* title, int count, const double* values);
void printTitledVectorOf(char fill, const char* title, const std::vector<double>& values);

// Text file: index (width 8) and value (width 30, scientific, precision 16)
// per line. A file that does not open ends the process with status 1.
void saveVectorText(const std::string& fileName, int count, const double* values);
void saveVectorTextOf(const std::string& fileName, const std::vector<double>& values);

// Raw doubles in memory order, no header.
void saveVectorBinary(const std::string& fileName, int count, const double* values);
void saveVectorBinaryOf(const std::string& fileName, const std::vector<double>& values);

// Reads count lines written by saveVectorText back into values. A file that
// does not open, or holds fewer readable lines, ends the process with status 1.
void loadVectorText(const std::string& fileName, int count, double* values);

}  // namespace kova
