#include "platform/Check.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

const char* reportedSourcePath(const char* file) {
  if (file == nullptr) return "";
  const char* best = nullptr;
  for (const char* p = std::strstr(file, "src/"); p != nullptr; p = std::strstr(p + 1, "src/")) {
    best = p + 4;
  }
  return best != nullptr ? best : file;
}

void assertionFailed(const char* text, const char* file, int line) {
  std::fflush(stdout);
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, reportedSourcePath(file), line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace platform
