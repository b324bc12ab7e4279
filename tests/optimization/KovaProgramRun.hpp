#pragma once
// The program run whole from the tests: kovaMain in a death test's child
// process, and the line split of the files it writes.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestHelpers.hpp"
#include "optimization/KovaMain.hpp"

namespace kova::test {

// Runs kovaMain with args (args[0] the program name) and ends the process with
// its status; standard output joins standard error, where death tests match.
[[noreturn]] inline void runKovaAndExit(std::vector<std::string> args) {
  std::fflush(stdout);
  consoleToStderr();
  std::cout.rdbuf(std::cerr.rdbuf());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::exit(kovaMain(static_cast<int>(args.size()), argv.data()));
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace kova::test
