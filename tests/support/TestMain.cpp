// Entry point of every test program. CTest runs the tests of one program as
// separate processes, in parallel; tests write files in their working folder
// (the run log "input_errors.log", dumps, extra log files). Each process
// therefore works in a scratch folder of its own, made under the system's
// temporary folder (TMPDIR) and never in the folder it was started from, and
// removed again at the end. A process that dies cannot remove its folder;
// the next test program removes the folders of processes no longer running.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Defined by the platform library when a test program links it: finalises MPI
// when this process started it, and says whether it did.
extern "C" int kova_finish_mpi() __attribute__((weak));

namespace {

namespace fs = std::filesystem;

constexpr const char* kScratchPrefix = "kova_test_";

// Removes the scratch folders "kova_test_<pid>_*" of processes that ended
// without removing theirs.
void removeAbandonedScratch(const fs::path& base) {
  std::error_code ec;
  std::vector<fs::path> abandoned;
  for (const fs::directory_entry& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kScratchPrefix, 0) != 0) continue;
    const std::string rest = name.substr(std::char_traits<char>::length(kScratchPrefix));
    char* end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str() || *end != '_' || pid <= 0) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) abandoned.push_back(entry.path());
  }
  for (const fs::path& p : abandoned) fs::remove_all(p, ec);
}

// A new, empty folder of this process under the temporary folder (empty when
// none can be made).
fs::path makeScratch() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return {};
  removeAbandonedScratch(base);
  std::string name = (base / (kScratchPrefix + std::to_string(::getpid()) + "_XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) return {};
  return fs::path(name);
}

pid_t g_mainProcess = 0;                // the process main started in
bool g_reexecutedDeathTestChild = false;  // started again to run one death test's statement

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The dying child of a death test ends through the program's own exit paths,
// often after starting MPI, whose threads and unloaded plugins make the leak
// checker's stop-the-world tracer fault now and then, so that the child ends
// with the sanitizer's status instead of the one the test checks. Death-test
// children (forked, or started again for one statement) therefore skip the
// exit-time leak check; the test processes themselves keep it.
extern "C" int __lsan_is_turned_off() {
  return g_reexecutedDeathTestChild || (g_mainProcess != 0 && ::getpid() != g_mainProcess) ? 1 : 0;
}
#endif

int main(int argc, char** argv) {
  g_mainProcess = ::getpid();
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) g_reexecutedDeathTestChild = true;
  ::testing::InitGoogleTest(&argc, argv);
  std::error_code ec;
  const fs::path home = fs::current_path(ec);
  const fs::path own = makeScratch();
  if (!own.empty()) fs::current_path(own, ec);
  if (own.empty() || ec) {
    std::fprintf(stderr, "test main: cannot make a scratch folder under the temporary folder\n");
    return 1;
  }
  // Open MPI (started by the multigrid library) keeps its session folders
  // under one shared temporary folder; test processes starting at once race
  // on creating and removing them, and MPI_Init then fails. Each process
  // keeps them in its own scratch folder instead (unless the caller chose).
  ::setenv("OMPI_MCA_orte_tmpdir_base", own.c_str(), 0);
  const int status = RUN_ALL_TESTS();
  // MPI ends before the scratch folder that holds its session folders goes.
  const bool finishedMpi = kova_finish_mpi != nullptr && kova_finish_mpi() != 0;
  fs::current_path(home, ec);
  fs::remove_all(own, ec);
#if defined(__SANITIZE_ADDRESS__)
  // A process that started MPI (the multigrid tests) ends here: the leak
  // checker's stop-the-world tracer faults on the threads MPI leaves behind,
  // so these processes skip the exit-time leak check; every other test
  // program keeps it.
  if (finishedMpi) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
#else
  (void)finishedMpi;
#endif
  return status;
}
