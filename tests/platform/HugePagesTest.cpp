// The program starts itself again once with the allocator's huge-page setting
// added to GLIBC_TUNABLES, and only where the kernel leaves huge pages to the
// program's asking.
#include "platform/HugePages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kMadvise = "always [madvise] never\n";

struct TunablesCase {
  const char* tunables;  // present GLIBC_TUNABLES, nullptr: unset
  const char* optOut;    // KOVA_HUGE_PAGES, nullptr: unset
  const char* policy;    // /sys/kernel/mm/transparent_hugepage/enabled
  const char* expected;  // nullptr: no restart
};

TEST(HugePages, TunableIsAddedOnceAndOnlyWhereTheKernelWaitsToBeAsked) {
  const TunablesCase cases[] = {
      {nullptr, nullptr, kMadvise, "glibc.malloc.hugetlb=1"},
      {"", nullptr, kMadvise, "glibc.malloc.hugetlb=1"},
      // Other tunables are kept, the setting appended.
      {"glibc.malloc.arena_max=2", "1", kMadvise, "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      // Already asked for (the restarted program, or the user's own choice).
      {"glibc.malloc.hugetlb=1", nullptr, kMadvise, nullptr},
      {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=0", nullptr, kMadvise, nullptr},
      {nullptr, "0", kMadvise, nullptr},
      // The kernel gives huge pages to every heap, or to none, or has no setting.
      {nullptr, nullptr, "[always] madvise never\n", nullptr},
      {nullptr, nullptr, "always madvise [never]\n", nullptr},
      {nullptr, nullptr, "", nullptr},
  };
  for (const TunablesCase& c : cases) {
    SCOPED_TRACE(std::string(c.tunables ? c.tunables : "(unset)") + " / " + (c.optOut ? c.optOut : "(unset)") +
                 " / " + c.policy);
    const std::optional<std::string> got = platform::hugePageTunables(c.tunables, c.optOut, c.policy);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.expected);
    }
  }
}

// Runs in a freshly started copy of this test program: restarts it as the
// program's main does (with the arguments it was started with) and reports
// the setting the restarted process sees.
[[noreturn]] void reportRestart() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t begin = 0; begin < line.size();) {
    const std::size_t end = line.find('\0', begin);
    args.push_back(line.substr(begin, end - begin));
    begin = end == std::string::npos ? line.size() : end + 1;
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  platform::restartOnHugePages(argv.data());
  // The environment the process was started with (setenv leaves it as it
  // was): a restart that did not happen shows no setting.
  std::ifstream environment("/proc/self/environ", std::ios::binary);
  const std::string variables((std::istreambuf_iterator<char>(environment)), std::istreambuf_iterator<char>());
  const std::string name = "GLIBC_TUNABLES=";
  std::string tunables = "(unset)";
  for (std::size_t begin = 0; begin < variables.size();) {
    const std::size_t end = variables.find('\0', begin);
    const std::string entry = variables.substr(begin, end - begin);
    if (entry.compare(0, name.size(), name) == 0) tunables = entry.substr(name.size());
    begin = end == std::string::npos ? variables.size() : end + 1;
  }
  std::fprintf(stderr, "tunables=%s.\n", tunables.c_str());
  std::exit(0);
}

TEST(HugePages, ProgramRestartsWithTheSettingOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child re-executes this program
  std::ifstream policyFile("/sys/kernel/mm/transparent_hugepage/enabled");
  const std::string policy((std::istreambuf_iterator<char>(policyFile)), std::istreambuf_iterator<char>());
  const char* present = std::getenv("GLIBC_TUNABLES");
  const char* optOut = std::getenv("KOVA_HUGE_PAGES");
  const std::optional<std::string> restart = platform::hugePageTunables(present, optOut, policy);
  // The restarted process reaches the report (a second restart would never
  // end) with the setting added; without a restart the setting is unchanged.
  const std::string expected =
      "tunables=" + (restart ? *restart : std::string(present != nullptr ? present : "(unset)")) + ".\n";
  EXPECT_EXIT(reportRestart(), ::testing::ExitedWithCode(0), ::testing::HasSubstr(expected));
}

}  // namespace
