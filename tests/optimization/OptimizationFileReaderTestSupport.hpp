#pragma once
// Fixture of the optimization-file tests: every process-wide object the
// reader fills starts from its defaults, and a file text is read as if it
// were a file at a given path.
#include <gtest/gtest.h>

#include <string>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationFileReader.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"

namespace kova::test {

class OptimizationFileTest : public ::testing::Test {
 protected:
  void SetUp() override { resetAll(); }
  void TearDown() override { resetAll(); }

  static void resetAll() {
    Logger::instance().resetForTests();
    OptimizationSettings::instance().reset();
    Regularization::instance().reset();
    ControlSpaceReduction::instance().reset();
  }

  // Reads text as the optimization file at path name; returns the console
  // output (messages of level 0 and 1).
  static std::string read(const std::string& text, const std::string& name = "cases/opt.txt") {
    OptimizationFileReader reader;
    reader.openText(text, name);
    return captureConsole([&reader] { reader.parse(); });
  }

  // For death tests: lets the console messages reach the regular expression.
  static void readToStderr(const std::string& text) {
    consoleToStderr();
    OptimizationFileReader reader;
    reader.openText(text, "cases/opt.txt");
    reader.parse();
  }

  static OptimizationSettings& settings() { return OptimizationSettings::instance(); }
  static Regularization& regularization() { return Regularization::instance(); }
  static ControlSpaceReduction& reduction() { return ControlSpaceReduction::instance(); }
};

// The file ends the run with status 1 and a message matching regex.
#define EXPECT_FILE_FAILS(text, regex) \
  EXPECT_EXIT(readToStderr(text), ::testing::ExitedWithCode(1), regex)

}  // namespace kova::test
