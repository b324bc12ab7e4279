#include "optimization/RunFolderLock.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"

namespace kova {
namespace {

namespace fs = std::filesystem;

std::string folderOf(const test::ScratchFolder& scratch) { return scratch.path().string() + "/"; }

TEST(RunFolderLockDeathTest, SecondRunInTheFolderIsRefusedNamingTheHolder) {
  test::ScratchFolder scratch;
  const RunFolderLock first(folderOf(scratch), "cases/OPT.txt");
  ASSERT_TRUE(first.held());
  EXPECT_EQ(first.path(), folderOf(scratch) + ".kova.lock");
  // The death test's child inherits the holder's descriptor, but its own
  // open of the file is a separate lock and is refused.
  EXPECT_EXIT(
      {
        test::consoleToStderr();
        const RunFolderLock second(folderOf(scratch), "OPT2.txt");
        std::exit(0);
      },
      ::testing::ExitedWithCode(1),
      "Another run is going on in the folder .*: process " + std::to_string(::getpid()) +
          " on host [^,]+, started [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC, optimization file cases/OPT\\.txt "
          "\\(lock file .*\\.kova\\.lock\\)");
  EXPECT_TRUE(first.held());
}

TEST(RunFolderLockTest, RunsInOtherFoldersAreNotBlockedAndTheFileGoesWithTheHolder) {
  test::ScratchFolder scratch;
  fs::create_directories(scratch.path() / "a");
  fs::create_directories(scratch.path() / "b");
  const std::string a = folderOf(scratch) + "a/";
  const std::string b = folderOf(scratch) + "b/";
  {
    const RunFolderLock inA(a, "A.txt");
    const RunFolderLock inB(b, "B.txt");
    EXPECT_TRUE(inA.held());
    EXPECT_TRUE(inB.held());
    EXPECT_NE(test::readFile(a + ".kova.lock").find("optimization file A.txt"), std::string::npos);
    EXPECT_NE(test::readFile(b + ".kova.lock").find("optimization file B.txt"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(a + ".kova.lock"));
  EXPECT_FALSE(fs::exists(b + ".kova.lock"));
  // The next run in the folder takes it.
  const RunFolderLock next(a, "C.txt");
  EXPECT_TRUE(next.held());
}

// A holder that ends without its destructor (a fatal exit, a kill) leaves the
// file behind; the kernel has released the lock, so the next run takes over.
struct HolderEnd {
  const char* name;
  bool killed;
};

class RunFolderLockAfterHolderTest : public ::testing::TestWithParam<HolderEnd> {};

TEST_P(RunFolderLockAfterHolderTest, NextRunTakesTheFolderOnceTheHolderIsGone) {
  test::ScratchFolder scratch;
  const std::string folder = folderOf(scratch);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    const RunFolderLock holder(folder, "CHILD.txt");
    const char mark = holder.held() ? 'y' : 'n';
    if (::write(ready[1], &mark, 1) != 1) ::_exit(3);
    if (GetParam().killed) {
      for (;;) ::pause();
    }
    ::_exit(0);  // no destructor: the file stays, as after a fatal exit
  }
  ::close(ready[1]);
  char mark = 0;
  ASSERT_EQ(::read(ready[0], &mark, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(mark, 'y');
  if (GetParam().killed) {
    // While it lives, the child holds the folder.
    EXPECT_EXIT(
        {
          test::consoleToStderr();
          const RunFolderLock refused(folder, "PARENT.txt");
          std::exit(0);
        },
        ::testing::ExitedWithCode(1), "process " + std::to_string(child) + " .*optimization file CHILD\\.txt");
    ASSERT_EQ(::kill(child, SIGKILL), 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(GetParam().killed, WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(folder + ".kova.lock"));

  const RunFolderLock next(folder, "NEXT.txt");
  EXPECT_TRUE(next.held());
  const std::string details = test::readFile(folder + ".kova.lock");
  EXPECT_EQ(details.rfind("process " + std::to_string(::getpid()) + " on host ", 0), 0u) << details;
  EXPECT_NE(details.find("optimization file NEXT.txt\n"), std::string::npos) << details;
  EXPECT_EQ(details.find("CHILD"), std::string::npos) << details;
}

INSTANTIATE_TEST_SUITE_P(Ends, RunFolderLockAfterHolderTest,
                         ::testing::Values(HolderEnd{"exited", false}, HolderEnd{"killed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova
