#include "common/Logger.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestHelpers.hpp"

namespace kova {
namespace {

namespace fs = std::filesystem;

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
  Logger& log() { return Logger::instance(); }
};

struct RoutingCase {
  int fileVerbosity;
  int consoleVerbosity;
  int level;
  bool toFile;
  bool toConsole;
};

class LoggerRoutingTest : public LoggerTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(LoggerRoutingTest, LevelAgainstVerbosities) {
  const RoutingCase& c = GetParam();
  test::ScratchFolder folder;
  const std::string name = folder.file("run.log");
  log().openLog(name, false);
  log().setFileVerbosity(c.fileVerbosity);
  log().setConsoleVerbosity(c.consoleVerbosity);
  const std::string console = test::captureConsole([&] { log().channel(c.level) << "message" << std::endl; });
  log().closeAll(true);
  EXPECT_EQ(console == "message\n", c.toConsole) << console;
  EXPECT_EQ(test::readFile(name) == "message\n", c.toFile);
}

INSTANTIATE_TEST_SUITE_P(Table, LoggerRoutingTest,
                         ::testing::Values(RoutingCase{1, 1, 1, true, true}, RoutingCase{1, 1, 2, false, false},
                                           RoutingCase{2, 1, 2, true, false},  // details go to the file only
                                           RoutingCase{0, 1, 0, false, true},  // no log file, even for errors
                                           RoutingCase{1, 0, 0, true, true},   // SILENT console still shows errors
                                           RoutingCase{1, 0, 1, true, false}, RoutingCase{3, 3, 3, true, true}));

TEST_F(LoggerTest, SeparateFileAndConsoleLevels) {
  test::ScratchFolder folder;
  log().openLog(folder.file("run.log"), false);
  const std::string console = test::captureConsole([&] { log().channel(1, 2) << "x" << std::endl; });
  log().closeAll(true);
  EXPECT_EQ(console, "");
  EXPECT_EQ(test::readFile(folder.file("run.log")), "x\n");
}

// The run log's life in a run: created empty, continued under the same name
// once the deck's verbosities are known, then moved to the run's name, or
// deleted when the deck asks for no log file.
TEST_F(LoggerTest, RunLogLifecycle) {
  test::ScratchFolder folder;
  const std::string first = folder.file("input_errors.log");
  test::writeFile(first, "stale content\n");
  log().openLog(first, false);
  EXPECT_EQ(test::readFile(first), "");  // emptied
  log().channel(1) << "reading input" << std::endl;

  std::string console = test::captureConsole([&] { log().openLog(first, true); });
  EXPECT_EQ(console, "File open for log " + first + "\n");
  log().channel(1) << "after the deck" << std::endl;
  EXPECT_EQ(test::readFile(first), "reading input\nFile open for log " + first + "\nafter the deck\n");

  const std::string moved = folder.file("case.sim.log");
  test::writeFile(moved, "old run\n");
  test::captureConsole([&] { log().openLog(moved, true); });
  log().channel(1) << "simulating" << std::endl;
  log().closeAll(true);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(test::readFile(moved),
            "reading input\nFile open for log " + first + "\nafter the deck\nFile open for log " + moved + "\nsimulating\n");
}

TEST_F(LoggerTest, MoveAtFileVerbosityZeroDeletesTheLog) {
  test::ScratchFolder folder;
  const std::string name = folder.file("input_errors.log");
  log().openLog(name, false);
  log().setFileVerbosity(0);
  const std::string console = test::captureConsole([&] { log().openLog(name, true); });
  EXPECT_EQ(console, "");
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(test::captureConsole([&] { log().channel(0) << "error" << std::endl; }), "error\n");
}

TEST_F(LoggerTest, UnopenableLogFallsBackToConsole) {
  test::ScratchFolder folder;
  const std::string bad = folder.file("missing/run.log");
  const std::string console = test::captureConsole([&] { log().openLog(bad, false); });
  EXPECT_EQ(console, "could not open log file '" + bad + "' for output\n");
  EXPECT_FALSE(log().channel(1).isOpen());
  EXPECT_EQ(test::captureConsole([&] { log().channel(1) << "still shown" << std::endl; }), "still shown\n");
}

TEST_F(LoggerTest, ExtraFilesAreSharedByNameAndRenumberedAfterCloseAll) {
  test::ScratchFolder folder;
  EXPECT_EQ(log().openExtraFile(folder.file("a.txt")), 0);
  EXPECT_EQ(log().openExtraFile(folder.file("b.txt")), 1);
  EXPECT_EQ(log().openExtraFile(folder.file("a.txt")), 0);
  log().extraStream(1) << "to b";
  log().closeExtraFile(1);
  EXPECT_EQ(test::readFile(folder.file("b.txt")), "to b");
  log().extraStream(1) << "dropped";  // closed slot: writes go nowhere
  log().extraStream(-1) << "dropped";
  log().closeAll(false);
  EXPECT_EQ(log().openExtraFile(folder.file("c.txt")), 0);
  EXPECT_EQ(test::captureConsole([&] { EXPECT_EQ(log().openExtraFile(folder.file("no/x.txt")), -1); }),
            "could not open file " + folder.file("no/x.txt") + " for logging\n");
}

TEST_F(LoggerTest, JacobianDebugFileOpensOnce) {
  test::ScratchFolder folder;
  log().setBaseName(folder.file("case"));
  log().openExtraFile(folder.file("other.txt"));
  int stored = 0;
  log().openJacobianDebug(stored);
  EXPECT_EQ(stored, 1);
  EXPECT_TRUE(fs::exists(folder.file("case.jacobian_debug.txt")));
  log().openJacobianDebug(stored);
  EXPECT_EQ(stored, 1);
}

TEST_F(LoggerTest, SecondPushLosesTheFirstSavedPair) {
  log().pushMessageLevels(2, 2);
  log().pushMessageLevels(3, 3);
  log().popMessageLevels();
  EXPECT_EQ(log().fileMessageLevel(), 2);
  EXPECT_EQ(log().consoleMessageLevel(), 2);
}

TEST_F(LoggerTest, FormatStatePersistsBetweenMessages) {
  const std::string out = test::captureConsole([&] {
    LogChannel& ch = log().channel(0);
    ch.setFloatFormat(LogChannel::FloatFormat::Fixed, 2);
    ch << 1.0 << "\n";
    log().channel(0) << 2.5 << "\n";
    log().channel(0).setFloatFormat(LogChannel::FloatFormat::General, 6);
  });
  EXPECT_EQ(out, "1.00\n2.50\n");
}

TEST_F(LoggerTest, ClearFolderRemovesFiles) {
  test::ScratchFolder folder;
  test::writeFile(folder.file("a.vtk"), "x");
  test::writeFile(folder.file("b.vtk"), "y");
  fs::create_directories(folder.file("empty_sub"));
  test::writeFile(folder.file("sub/kept.vtk"), "z");
  clearFolder(folder.path().string());
  // Files go; subfolders, empty or not, and their content stay.
  EXPECT_FALSE(fs::exists(folder.file("a.vtk")));
  EXPECT_FALSE(fs::exists(folder.file("b.vtk")));
  EXPECT_TRUE(fs::is_directory(folder.file("empty_sub")));
  EXPECT_TRUE(fs::exists(folder.file("sub/kept.vtk")));
  clearFolder(folder.file("does-not-exist"));
}

}  // namespace
}  // namespace kova
