// Result files that stop taking data in the middle of a run (a full disk, a
// file-size limit, a table file made read-only or replaced by a folder): the
// run ends at the first failed write with status 1 and one message naming
// the file, without the HDF5 library's error stacks and without a crash in
// the library's end-of-process clean-up. Each run happens in a child process
// whose console goes to a pipe the test reads afterwards (a pipe, not a file:
// the file-size limit of the child must not cut its own console).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "common/Logger.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeckRun.hpp"
#include "support/ThreeCellDeck.hpp"

namespace kova {
namespace {

namespace fs = std::filesystem;

// The three-cell reservoir with its producer; the output format is given.
// Report times at days 2 and 5; the first steps are 0.5 days long.
std::string deck(const std::string& format) {
  return test::kThreeCellReservoir + "LINEAR\nSUPERLU /\n/\nOUTPUT\n" + format +
         " REPORT RUN1 /\n"
         "WELSPECS\nP1 G 1 1 1000 /\n/\nCOMPDAT\nP1 1 1 1 1 /\n/\n"
         "WCONPROD\nP1 OPEN BHP * * * * * 150 /\n/\nTSTEP\n2 3 /\nEND\n";
}

// Lines of text that contain piece.
int linesWith(const std::string& text, const std::string& piece) {
  int count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.substr(start, end - start).find(piece) != std::string::npos) ++count;
    start = end + 1;
  }
  return count;
}

// Makes a result file refuse further writes (a fault of the machine).
using Fault = std::function<void(const std::string& file)>;

// The file-size limit of the process: the file may not grow past extra bytes.
Fault sizeLimit(long extra) {
  return [extra](const std::string& file) {
    const auto size = static_cast<rlim_t>(fs::file_size(file) + static_cast<std::uintmax_t>(extra));
    rlimit limit{};
    limit.rlim_cur = size;
    limit.rlim_max = size;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(20);
  };
}

class ResultWriteFailureRunTest : public test::DeckRunTest {
 protected:
  // Runs the deck in a child process; after the first accepted step the
  // fault is done to the file. Returns the child's console; status is its
  // exit status (-1 when it did not exit, e.g. a signal ended it).
  std::string runWithFault(const std::string& text, const std::string& file, const Fault& fault, int& status) {
    int fds[2];
    if (pipe(fds) != 0) ADD_FAILURE() << "no pipe";
    (void)fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      std::signal(SIGXFSZ, SIG_IGN);
      std::string setup;
      std::unique_ptr<Simulator> s = test::prepareDeck(text, setup);
      Logger::instance().setConsoleVerbosity(1);
      std::cout.flush();
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      bool done = false;
      s->setStepObserver([&](const Simulator&, bool initial) {
        if (initial || done) return;
        done = true;
        fault(file);
      });
      s->run();
      std::exit(0);  // the end of a run that did not stop (through the exit clean-up)
    }
    close(fds[1]);
    std::string console;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      console.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int raw = 0;
    waitpid(child, &raw, 0);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return console;
  }
};

TEST_F(ResultWriteFailureRunTest, TheFirstFailedWriteEndsTheRunWithOneMessageNamingTheFile) {
  const struct {
    const char* name;
    const char* format;
    const char* file;
    Fault fault;
    const char* message;
  } cases[] = {
      // The records of the report at day 2 stay in the library's caches until
      // the flush at the end of the output, which fails; so does the close.
      {"full disk, result file", "HDF5", "RUN1.vars.h5", sizeLimit(0),
       "The results of output 3 could not be written to RUN1.vars.h5 (time 2.000000): the run stops."},
      {"full disk, well table", "ASCII", "RUN1.rates.txt", sizeLimit(10),
       "Could not write a row to file: RUN1.rates.txt (time 0.500000): the run stops."},
      {"well table replaced by a folder", "ASCII", "RUN1.rates.txt",
       [](const std::string& file) {
         fs::remove(file);
         fs::create_directory(file);
       },
       "Could not open file: RUN1.rates.txt (time 0.500000): the run stops."},
      {"fluid-in-place table replaced by a folder", "HDF5", "RUN1.FIPS.txt",
       [](const std::string& file) {
         fs::remove(file);
         fs::create_directory(file);
       },
       "Could not open file: RUN1.FIPS.txt (time 0.500000): the run stops."},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(c.file, ec);
    int status = 0;
    const std::string console = runWithFault(deck(c.format), c.file, c.fault, status);
    EXPECT_EQ(status, 1) << c.name << "\n" << console;
    EXPECT_EQ(linesWith(console, c.message), 1) << c.name << "\n" << console;
    // One message names the file: no report of the library, no second message.
    EXPECT_EQ(linesWith(console, c.file), 1) << c.name << "\n" << console;
    EXPECT_EQ(linesWith(console, "HDF5"), 0) << c.name << "\n" << console;
    fs::remove_all(c.file, ec);
  }
}

// A table file made read-only during the run: with write permission checked
// (a process of the superuser writes to it anyway, so the case is skipped).
TEST_F(ResultWriteFailureRunTest, AReadOnlyTableFileEndsTheRunNamingIt) {
  const std::string probe = "probe.txt";
  { std::ofstream(probe) << "x"; }
  chmod(probe.c_str(), 0444);
  const bool permissionsHold = access(probe.c_str(), W_OK) != 0;
  fs::remove(probe);
  if (!permissionsHold) GTEST_SKIP() << "file permissions do not bind this process";
  int status = 0;
  const std::string console = runWithFault(
      deck("ASCII"), "RUN1.rates.txt", [](const std::string& file) { chmod(file.c_str(), 0444); }, status);
  EXPECT_EQ(status, 1) << console;
  EXPECT_EQ(linesWith(console, "Could not open file: RUN1.rates.txt (time 0.500000): the run stops."), 1)
      << console;
}

}  // namespace
}  // namespace kova
