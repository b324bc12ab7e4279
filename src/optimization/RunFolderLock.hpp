#pragma once
// Keeps a second run out of a folder in which a run is going on. Two runs in
// one folder write the same result file, tables and run log and leave each
// other's results unreadable; the second one is stopped before it opens or
// renames any of them.
//
// The lock is the file ".kova.lock" in the folder, held with flock() on an
// open descriptor: the kernel releases it when the holder ends in any way
// (normal end, fatal exit, kill), so a run that died never blocks the next
// one. The holder writes its process id, host, start time and optimization
// file into the file, and a refused run names them. The holder removes the
// file when it ends normally; a file left by a run that died is taken over.
#include <string>

namespace kova {

class RunFolderLock {
 public:
  static constexpr const char* kFileName = ".kova.lock";

  // Takes the lock of folder (put in front of the lock file's name, as the
  // run log's folder: empty for the working folder, otherwise ending with '/')
  // for the run of optimizationFile. When another run holds it, the run ends
  // with status 1 and a message naming that run. When the file system cannot
  // create or lock the file, a warning says so and the run goes on unguarded.
  RunFolderLock(const std::string& folder, const std::string& optimizationFile);
  // Removes the lock file and releases the lock.
  ~RunFolderLock();

  RunFolderLock(const RunFolderLock&) = delete;
  RunFolderLock& operator=(const RunFolderLock&) = delete;

  // True while this run holds the folder.
  bool held() const { return m_fd >= 0; }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
  int m_fd = -1;
};

}  // namespace kova
