// Entry point of every test program. CTest runs the tests of one program as
// separate processes, in parallel, in one working folder; tests write files
// there (the run log "input_errors.log", dumps, extra log files). Each process
// therefore works in a folder of its own, removed again at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

// Defined by the platform library when a test program links it: finalises MPI
// when this process started it, and says whether it did.
extern "C" int kova_finish_mpi() __attribute__((weak));

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  namespace fs = std::filesystem;
  const fs::path home = fs::current_path();
  const fs::path own = home / ("run_" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(own, ec);
  if (!ec) fs::current_path(own, ec);
  const int status = RUN_ALL_TESTS();
  fs::current_path(home, ec);
  fs::remove_all(own, ec);
#if defined(__SANITIZE_ADDRESS__)
  // A process that started MPI (the multigrid tests) ends here: the leak
  // checker's stop-the-world tracer faults on the threads MPI leaves behind,
  // so these processes skip the exit-time leak check; every other test
  // program keeps it.
  if (kova_finish_mpi != nullptr && kova_finish_mpi() != 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
#endif
  return status;
}
