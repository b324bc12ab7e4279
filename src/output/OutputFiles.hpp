#pragma once
// The result files a forward run has created so far. The first writer that
// opens a file in a run creates it (truncating what an earlier run left);
// every later open in the same run (a second block writing the same table, or
// an input region that reopens the output with another format but the same
// prefix) keeps what was written and appends. Files are told apart by their
// canonical path, so "./x.rates.txt" and "x.rates.txt" are one file.
#include <set>
#include <string>

namespace kova {

class OutputFiles {
 public:
  // The one registry of the process, created on first use.
  static OutputFiles& instance();
  OutputFiles() = default;
  // A new run: no file is known any more.
  void clear() { m_created.clear(); }
  // True when fileName was not created before in this run (the caller then
  // creates or truncates it); false when it was (the caller appends).
  bool claim(const std::string& fileName);
  bool created(const std::string& fileName) const;

 private:
  std::set<std::string> m_created;
};

// Canonical form of a path that need not exist yet: absolute, with "." and
// ".." and symbolic links of the existing part resolved.
std::string canonicalPath(const std::string& fileName);
// True when the two names denote the same file: equal canonical paths, or
// both exist and are the same file (hard links).
bool samePath(const std::string& a, const std::string& b);

}  // namespace kova
