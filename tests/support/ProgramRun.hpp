#pragma once
// The whole program in a death test's child: kovaMain on the given
// arguments, with standard output joined to standard error (where the
// death test's regular expression looks), ending the child with its status.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "common/TestHelpers.hpp"
#include "optimization/KovaMain.hpp"

namespace kova::test {

[[noreturn]] inline void runProgramInChild(std::vector<std::string> args) {
  std::fflush(stdout);
  consoleToStderr();
  std::cout.rdbuf(std::cerr.rdbuf());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::exit(kovaMain(static_cast<int>(args.size()), argv.data()));
}

}  // namespace kova::test
