#include "optimization/KovaMain.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "common/Fatal.hpp"
#include "common/TestHelpers.hpp"
#include "optimization/RunFolderLock.hpp"
#include "KovaTestPaths.hpp"

namespace kova {
namespace {

namespace fs = std::filesystem;

struct CaseNameCase {
  const char* file;
  const char* caseName;
};

class CaseNameTest : public ::testing::TestWithParam<CaseNameCase> {};

TEST_P(CaseNameTest, LastComponentCutAtFirstDot) {
  EXPECT_EQ(caseNameOf(GetParam().file), GetParam().caseName) << GetParam().file;
}

INSTANTIATE_TEST_SUITE_P(Names, CaseNameTest,
                         ::testing::Values(CaseNameCase{"OPT.txt", "OPT"}, CaseNameCase{"case.b.txt", "case"},
                                           CaseNameCase{"./cases/OPT.txt", "OPT"}, CaseNameCase{"../run/OPT.txt", "OPT"},
                                           CaseNameCase{"OPT", "OPT"}, CaseNameCase{"dir.d/OPT", "OPT"},
                                           CaseNameCase{"C:\\runs\\x.y", "x"}, CaseNameCase{"/abs/run.v2/opt.dat", "opt"}));

// kovaMain runs in the test's working folder, where the run log is written.
class KovaMainDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::instance().resetForTests();
    fs::remove("input_errors.log");
  }
  void TearDown() override {
    Logger::instance().resetForTests();
    fs::remove("input_errors.log");
  }
  // Runs kovaMain with the given arguments and exits with its status.
  static void run(std::vector<std::string> args) {
    test::consoleToStderr();
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::exit(kovaMain(static_cast<int>(args.size()), argv.data()));
  }
};

TEST_F(KovaMainDeathTest, NoArgumentPrintsUsageAndCreatesNoLog) {
  EXPECT_EXIT(run({"/opt/bin/kova"}), ::testing::ExitedWithCode(1),
              "^usage: /opt/bin/kova inputfile \\(wherever it is located\\) num_threads cuda_devices\n"
              "example: /opt/bin/kova OPT\\.txt 4 0,1\n$");
  EXPECT_FALSE(fs::exists("input_errors.log"));
}

TEST_F(KovaMainDeathTest, MissingOptimizationFileEndsWithStatusMinusOneBeforeTheLogExists) {
  EXPECT_EXIT(run({"kova", "nothere.txt", "4", "0,1"}), ::testing::ExitedWithCode(255),
              "Could not open file nothere\\.txt for input!");
  EXPECT_FALSE(fs::exists("input_errors.log"));
}

// The run log is opened before the input files are read, so a failure while
// reading them is recorded in it.
TEST_F(KovaMainDeathTest, InputErrorsAreWrittenToTheRunLog) {
  test::ScratchFolder folder;
  const std::string optFile = folder.file("OPT.txt");
  test::writeFile(optFile, "SIMULATOR\nno-such-deck.txt\n");
  EXPECT_EXIT(run({"kova", optFile}), ::testing::ExitedWithCode(255), "Could not open file .*no-such-deck\\.txt for input!");
  ASSERT_TRUE(fs::exists("input_errors.log"));
  EXPECT_NE(test::readFile("input_errors.log").find("no-such-deck.txt for input!"), std::string::npos);
}

// A second run in a folder where a run is going on stops before it touches
// any file of that run (here the run log), naming the run that holds it.
TEST_F(KovaMainDeathTest, SecondRunInTheFolderStopsBeforeTouchingTheRunLog) {
  test::ScratchFolder folder;
  const std::string optFile = folder.file("OPT.txt");
  test::writeFile(optFile, "SIMULATOR\nno-such-deck.txt\n");
  test::writeFile("input_errors.log", "log of the run going on\n");
  const RunFolderLock running("", "FIRST.txt");
  ASSERT_TRUE(running.held());
  EXPECT_EXIT(run({"kova", optFile}), ::testing::ExitedWithCode(1),
              "^Another run is going on in this folder: process [0-9]+ on host .*optimization file "
              "FIRST\\.txt \\(lock file \\.kova\\.lock\\)");
  EXPECT_EQ(test::readFile("input_errors.log"), "log of the run going on\n");
}

// The example files are read whole: every keyword of the optimization file
// and of its deck is known, the run log is continued after the deck and then
// under the run name, and the optimization with adjoint gradients runs to its
// end (status 0), writing its gradient file.
TEST_F(KovaMainDeathTest, ExampleProductionOptimizationRunsToItsEnd) {
  const std::string optFile = std::string(KOVA_SOURCE_DIR) + "/examples/opt_production.txt";
  EXPECT_EXIT(run({"kova", optFile}), ::testing::ExitedWithCode(0),
              "File open for log input_errors\\.log(.|\n)*File open for log _FNPV_with_IPOPT_DISCRETE\\.sim\\.log"
              "(.|\n)*finished");
  const std::string log = test::readFile("_FNPV_with_IPOPT_DISCRETE.sim.log");
  EXPECT_EQ(log.find("Keyword not found"), std::string::npos) << log;
  EXPECT_NE(log.find("Number of phases = 2"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists("_FNPV_with_IPOPT_DISCRETE.opt.grad"));
}

// The deck's verbosities are applied before the run log is continued: a file
// verbosity of SILENT leaves no run log behind, and the messages still reach
// the console.
TEST_F(KovaMainDeathTest, SilentFileVerbosityDeletesTheRunLog) {
  test::ScratchFolder folder;
  std::string deck = test::readFile(std::string(KOVA_SOURCE_DIR) + "/examples/deck_prod.txt");
  const std::size_t verbose = deck.find("VERBOSE\nBRIEF BRIEF /");
  ASSERT_NE(verbose, std::string::npos);
  deck.replace(verbose, std::string("VERBOSE\nBRIEF BRIEF /").size(), "VERBOSE\nSILENT BRIEF /");
  test::writeFile(folder.file("deck.txt"), deck);
  // Without OPTPARS the set-up of the optimization problem ends the run.
  test::writeFile(folder.file("OPT.txt"), "SIMULATOR\ndeck.txt\n");
  EXPECT_EXIT(run({"kova", folder.file("OPT.txt")}), ::testing::ExitedWithCode(1),
              "Error: no control parameter has been defined\\.");
  EXPECT_FALSE(fs::exists("input_errors.log"));
}

// Exceptions that escape the run end it with a message and status 1, never
// as an abort (status 134) without a word.
struct EscapeCase {
  const char* name;
  std::function<int()> body;
  const char* message;
};

TEST_F(KovaMainDeathTest, EscapedExceptionsEndWithAMessageAndStatusOne) {
  const EscapeCase cases[] = {
      {"bad_alloc", [] () -> int { throw std::bad_alloc(); }, "^Out of memory \\(std::bad_alloc\\): the input asks"},
      {"out_of_range", [] () -> int { throw std::out_of_range("vector::at 7 >= 3"); },
       "^Run stopped by an unexpected error: vector::at 7 >= 3\\. Exit\\.\\.\\.\n$"},
      {"not a std::exception", [] () -> int { throw 42; }, "^Run stopped by an unexpected error of unknown type"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT({ test::consoleToStderr(); std::exit(runGuarded(c.body)); }, ::testing::ExitedWithCode(1), c.message);
  }
  EXPECT_EQ(runGuarded([] { return 7; }), 7);
}

// In returning mode a fatal exit passes through to the caller of the run.
TEST(RunGuardedTest, FatalExitPassesThroughInReturningMode) {
  setFatalThrows(true);
  int status = 0;
  test::captureConsole([&] {
    try {
      runGuarded([]() -> int { fatal("stop here\n", 3); });
    } catch (const FatalExit& e) {
      status = e.status;
    }
  });
  setFatalThrows(false);
  EXPECT_EQ(status, 3);
}

}  // namespace
}  // namespace kova
