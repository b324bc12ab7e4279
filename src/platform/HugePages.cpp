/*
 * Decides whether glibc's tunable must be added and, if so, replaces the process with a fresh run
 * of the same program. The decision depends on its arguments alone; the caller reads the
 * environment and the policy file, sets the variable and calls execv. The new run finds the
 * tunable already named and carries on, which ends the cycle after one restart.
 */
#include "platform/HugePages.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform {

namespace {

constexpr const char* kTunable = "glibc.malloc.hugetlb";

}  // namespace

std::optional<std::string> hugePageTunables(const char* tunables, const char* optOut,
                                            const std::string& kernelPolicy) {
  if (optOut != nullptr && std::strcmp(optOut, "0") == 0) return std::nullopt;
  if (kernelPolicy.find("[madvise]") == std::string::npos) return std::nullopt;
  const std::string present = tunables != nullptr ? tunables : "";
  if (present.find(kTunable) != std::string::npos) return std::nullopt;
  // Tunables are separated by colons, so a present value "a=1" becomes
  // "a=1:glibc.malloc.hugetlb=1" and keeps the user's own entries.
  return present.empty() ? std::string(kTunable) + "=1" : present + ":" + kTunable + "=1";
}

void restartOnHugePages(char** argv) {
  // valgrind's tools run the program themselves: /proc/self/exe is the tool.
  if (const char* preload = std::getenv("LD_PRELOAD"); preload != nullptr && std::strstr(preload, "vgpreload"))
    return;
  std::ifstream policyFile("/sys/kernel/mm/transparent_hugepage/enabled");
  const std::string policy((std::istreambuf_iterator<char>(policyFile)), std::istreambuf_iterator<char>());
  const std::optional<std::string> tunables =
      hugePageTunables(std::getenv("GLIBC_TUNABLES"), std::getenv("KOVA_HUGE_PAGES"), policy);
  if (!tunables) return;
  // Set even if the restart fails, so that it is tried once only.
  if (::setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
}

}  // namespace platform
