/*
 * Remembers result files by canonical path string: claim and created both pass names through
 * canonicalPath, so different spellings of one path meet in a single set entry, and samePath
 * compares two names without touching that set.
 */
#include "output/OutputFiles.hpp"

#include <filesystem>
#include <system_error>

namespace kova {

OutputFiles& OutputFiles::instance() {
  static OutputFiles files;
  return files;
}

bool OutputFiles::claim(const std::string& fileName) { return m_created.insert(canonicalPath(fileName)).second; }

bool OutputFiles::created(const std::string& fileName) const {
  return m_created.count(canonicalPath(fileName)) != 0;
}

std::string canonicalPath(const std::string& fileName) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(fileName), ec);
  if (ec) return fileName;
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal().string() : canonical.string();
}

bool samePath(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  // Fails with an error when a file is missing, which leaves the canonical paths to decide.
  if (std::filesystem::equivalent(a, b, ec) && !ec) return true;
  return canonicalPath(a) == canonicalPath(b);
}

}  // namespace kova
