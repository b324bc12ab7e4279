#include "optimization/RunFolderLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

#include "common/Fatal.hpp"

namespace kova {

namespace {

// "process 1234 on host node7, started 2026-12-16 22:30:05 UTC, optimization file OPT.txt"
std::string holderDetails(const std::string& optimizationFile) {
  char host[256] = "unknown";
  if (::gethostname(host, sizeof host) != 0) std::strcpy(host, "unknown");
  host[sizeof host - 1] = '\0';
  char started[64] = "at an unknown time";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (::gmtime_r(&now, &utc) != nullptr) std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return "process " + std::to_string(::getpid()) + " on host " + host + ", started " + started +
         ", optimization file " + optimizationFile;
}

// The holder's details as written in the lock file (first line only).
std::string readDetails(int fd) {
  char buffer[1024];
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  if (n <= 0) return {};
  std::string text(buffer, static_cast<std::size_t>(n));
  return text.substr(0, text.find('\n'));
}

void warnUnguarded(const std::string& path, const char* what, int error) {
  std::cerr << "Warning: could not " << what << " the run lock " << path << " (" << std::strerror(error)
            << "); the run goes on without keeping other runs out of its folder\n";
}

}  // namespace

RunFolderLock::RunFolderLock(const std::string& folder, const std::string& optimizationFile)
    : m_path(folder + kFileName) {
  // The holder removes the file before it releases the lock, so a lock taken
  // on a file that is no longer at the path is worthless: try again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      warnUnguarded(m_path, "create", errno);
      return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) {
        const std::string holder = readDetails(fd);
        ::close(fd);
        fatal("Another run is going on in " + (folder.empty() ? std::string("this folder") : "the folder " + folder) + ": " +
                  (holder.empty() ? std::string("a run that has not written its details yet") : holder) +
                  " (lock file " + m_path +
                  "). Two runs in one folder overwrite each other's results; wait until it ends or start this run in "
                  "another folder. Exit...\n",
              1);
      }
      ::close(fd);
      warnUnguarded(m_path, "lock", error);
      return;
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && ::stat(m_path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
      m_fd = fd;
      const std::string details = holderDetails(optimizationFile) + "\n";
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, details.data(), details.size(), 0) < 0) {
        // The lock holds without the details; a refused run then says so.
      }
      return;
    }
    ::close(fd);
  }
  warnUnguarded(m_path, "take", EAGAIN);
}

RunFolderLock::~RunFolderLock() {
  if (m_fd < 0) return;
  ::unlink(m_path.c_str());
  ::close(m_fd);
}

}  // namespace kova
