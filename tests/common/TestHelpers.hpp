#pragma once
// Helpers shared by the tests: console capture (also for death tests), file
// text, a statistics fixture and a scratch folder below the test's working
// folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

#include <unistd.h>

#include "common/Logger.hpp"
#include "common/Statistics.hpp"

namespace kova::test {

// Runs fn and returns what it wrote to standard output (the logger's console).
template <typename Fn>
std::string captureConsole(Fn&& fn) {
  std::cout.flush();
  ::testing::internal::CaptureStdout();
  fn();
  std::cout.flush();
  return ::testing::internal::GetCapturedStdout();
}

// captureConsole with the logger's console verbosity at level during fn (1,
// the default, again afterwards).
template <typename Fn>
std::string captureConsoleAt(int level, Fn&& fn) {
  Logger::instance().setConsoleVerbosity(level);
  std::string out = captureConsole(std::forward<Fn>(fn));
  Logger::instance().setConsoleVerbosity(1);
  return out;
}

// For death tests: the logger's console is standard output, which a death
// test does not see; call this first inside the statement so that the
// messages reach the death test's regular expression.
inline void consoleToStderr() {
  std::cout.flush();
  ::dup2(2, 1);
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path());
  std::ofstream(path) << text;
}

// Fixture of the tests of the process-wide statistics and timers: the logger
// at its defaults with console verbosity 2 and the statistics empty, before
// and after each test.
class StatisticsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::instance().resetForTests();
    Logger::instance().setConsoleVerbosity(2);
    Statistics::instance().clear();
  }
  void TearDown() override {
    Statistics::instance().clear();
    Logger::instance().resetForTests();
  }
};

// A fresh folder named after the running test; removed again at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("scratch_") + info->test_suite_name() + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    m_path = std::filesystem::current_path() / name;
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }
  std::string file(const std::string& name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

}  // namespace kova::test
