// Entry point of every test program. CTest runs the tests of one program as
// separate processes, in parallel, in one working folder; tests write files
// there (the run log "input_errors.log", dumps, extra log files). Each process
// therefore works in a folder of its own, removed again at the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  namespace fs = std::filesystem;
  const fs::path home = fs::current_path();
  const fs::path own = home / ("run_" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(own, ec);
  if (!ec) fs::current_path(own, ec);
  const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
  // Look for leaks while the process is whole. At exit the multigrid
  // library's MPI threads are being torn down, and the leak checker's
  // stop-the-world tracer can fault on a vanishing thread. One check here
  // replaces the exit-time check (the library runs it once).
  __lsan_do_leak_check();
#endif
  fs::current_path(home, ec);
  fs::remove_all(own, ec);
  return status;
}
