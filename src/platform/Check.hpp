#pragma once
// Always-on checks for container bounds and internal invariants. Unlike
// assert(), these are not compiled out by NDEBUG: a failed check reports the
// check's text, the source file (from the subsystem folder on) and the line,
// then aborts the process.

namespace platform {

[[noreturn]] void assertionFailed(const char* text, const char* file, int line);

// The file path as reported: the part from the subsystem folder on, so reports
// do not depend on where the tree was checked out ("brolk/..." for ".../src/brolk/...").
const char* reportedSourcePath(const char* file);

}  // namespace platform

#define KOVA_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::platform::assertionFailed(#cond, __FILE__, __LINE__))
