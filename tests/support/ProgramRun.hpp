#pragma once
// The whole program run from the tests: kovaMain in a death test's child
// (standard output joined to standard error, where the death test's regular
// expression looks, ending the child with its status), the line split of the
// files it writes and the blocks of its controls file.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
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


inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One block of the controls file (".opt.pars"): the simulation number, the
// first objective's value and the controls by name.
struct ControlsBlock {
  int simulation = -1;
  double objective = 0.0;
  std::vector<std::pair<std::string, double>> controls;
};

inline std::vector<ControlsBlock> controlsBlocks(const std::string& text) {
  std::vector<ControlsBlock> blocks;
  bool inControls = false;
  for (const std::string& line : lines(text)) {
    std::istringstream in(line);
    std::string first;
    in >> first;
    if (first == "Objective") {
      blocks.emplace_back();
      std::string hash;
      in >> hash >> blocks.back().simulation;
      inControls = false;
    } else if (first == "Gradient") {
      inControls = false;
    } else if (blocks.empty() || first.empty()) {
      continue;
    } else if (first.rfind("---", 0) == 0) {
      inControls = true;
    } else if (!inControls) {
      in >> blocks.back().objective;  // the objective's name, then its value
    } else {
      std::string name;
      double value = 0.0;
      in >> name >> value;
      blocks.back().controls.emplace_back(name, value);
    }
  }
  return blocks;
}

}  // namespace kova::test
