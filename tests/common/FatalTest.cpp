// The fatal-exit helper: ends the process with the status in normal mode, and
// throws FatalExit to the caller in returning mode (fuzz targets and corpus
// replay), with the message written the same way in both.
#include "common/Fatal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "TestHelpers.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

class FatalTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override {
    setFatalThrows(false);
    Logger::instance().resetForTests();
  }
};

TEST_F(FatalTest, NormalModeEndsTheProcessWithTheStatus) {
  EXPECT_FALSE(fatalThrows());
  KOVA_EXPECT_EXIT(fatal("Keyword X: bad value 7\n", 3), 3, "^Keyword X: bad value 7\n$");
  KOVA_EXPECT_EXIT(fatalExit(-1), 255, "");
}

TEST_F(FatalTest, ReturningModeThrowsTheStatusAfterWritingTheMessage) {
  setFatalThrows(true);
  struct Case {
    const char* message;
    int status;
  };
  for (const Case c : {Case{"Keyword X: bad value 7\n", 1}, Case{"Could not open file f\n", -1}, Case{"", 4}}) {
    int status = 0;
    const std::string out = test::captureConsole([&] {
      try {
        fatal(c.message, c.status);
      } catch (const FatalExit& e) {
        status = e.status;
      }
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out, c.message);
  }
  EXPECT_THROW(fatalExit(2), FatalExit);
  setFatalThrows(false);
  KOVA_EXPECT_EXIT(fatal("back to normal\n", 5), 5, "back to normal");
}

}  // namespace
}  // namespace kova
