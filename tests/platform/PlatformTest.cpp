#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/Check.hpp"
#include "platform/Files.hpp"
#include "platform/Ticks.hpp"

TEST(Ticks, MonotonicWithNanosecondFrequency) {
  const auto a = platform::performanceCounter();
  const auto b = platform::performanceCounter();
  EXPECT_LE(a, b);
  EXPECT_EQ(platform::performanceFrequency(), 1000000000LL);
}

TEST(Files, RemoveRenameListExists) {
  { std::ofstream("plat_a.txt") << "x"; }
  EXPECT_TRUE(platform::fileExists("plat_a.txt"));
  EXPECT_TRUE(platform::renameFile("plat_a.txt", "plat_b.txt"));
  EXPECT_FALSE(platform::fileExists("plat_a.txt"));
  EXPECT_TRUE(platform::fileExists("./plat_b.txt"));
  bool listed = false;
  for (const auto& n : platform::listFolder(".")) listed |= (n == "plat_b.txt");
  EXPECT_TRUE(listed);
  EXPECT_TRUE(platform::removeFile("plat_b.txt"));
  EXPECT_FALSE(platform::removeFile("plat_b.txt"));
  EXPECT_FALSE(platform::fileExists(""));
  EXPECT_TRUE(platform::listFolder("no_such_folder_here").empty());
}

TEST(Files, AbsolutePaths) {
  EXPECT_TRUE(platform::isAbsolutePath("/data/deck.txt"));
  EXPECT_FALSE(platform::isAbsolutePath("deck.txt"));
  EXPECT_FALSE(platform::isAbsolutePath("./deck.txt"));
  EXPECT_FALSE(platform::isAbsolutePath(""));
}

TEST(Files, ExecutableFolder) {
  EXPECT_EQ(platform::executableFolder("/opt/kova/bin/kova"), "/opt/kova/bin/");
  EXPECT_EQ(platform::executableFolder("./kova"), "./");
  const std::string self = platform::executableFolder("kova");
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(self.back(), '/');
}

TEST(CheckDeathTest, FailedCheckAbortsWithTextFileAndLine) {
  EXPECT_DEATH(KOVA_CHECK(1 + 1 == 3), "Assertion failed: 1 \\+ 1 == 3, file .*PlatformTest.cpp, line [0-9]+");
  EXPECT_STREQ(platform::reportedSourcePath("/x/src/brolk/containers/a.hpp"), "brolk/containers/a.hpp");
}
