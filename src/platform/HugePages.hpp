#pragma once
// Large heaps on transparent huge pages. glibc's malloc backs its heap and its
// large blocks with 2 MB pages only when the tunable glibc.malloc.hugetlb=1 is
// in GLIBC_TUNABLES as the process starts (the kernel's default policy,
// "madvise", leaves other memory on 4 KB pages). A run of a million cells
// touches gigabytes of scattered rows: with 4 KB pages about a quarter of its
// CPU time went to page faults and address translation misses. The program
// therefore starts itself again once with the tunable added; the results do
// not change (only where memory lies).
#include <optional>
#include <string>

namespace platform {

// The GLIBC_TUNABLES value to start again with, or nothing when no restart is
// due: `tunables` (the present value, nullptr when unset) already names
// glibc.malloc.hugetlb, `optOut` (KOVA_HUGE_PAGES) is "0", or `kernelPolicy`
// (the text of /sys/kernel/mm/transparent_hugepage/enabled) has "never" or
// "always" chosen (in brackets) or is empty (no such file).
std::optional<std::string> hugePageTunables(const char* tunables, const char* optOut,
                                            const std::string& kernelPolicy);

// Starts the program again (/proc/self/exe with argv) with the tunable added
// when hugePageTunables asks for it; returns (doing nothing) otherwise, under
// valgrind, or when the restart fails.
void restartOnHugePages(char** argv);

}  // namespace platform
