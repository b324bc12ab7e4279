// Corpus replay of a fuzz target without libFuzzer: every file given, and every
// file below each folder given (in name order), is passed once to the target's
// LLVMFuzzerTestOneInput, the entry point libFuzzer calls. CTest runs it as an
// ordinary test, so the corpus (example files and reproducers of faults found
// so far) is checked in every build with any compiler.
//
//   fuzz_<target>_replay [--timeout=S] [--memory-mb=N] path...
//
// The run fails (status 1, naming the input) when an input runs longer than S
// seconds (default 60) or the resident memory of the process exceeds N MB
// (default 4096); a crash, an abort or a sanitizer report fails it as well.
// Without AddressSanitizer the address space is also limited to N MB, so a
// huge allocation fails at once: a std::bad_alloc that leaves the target fails
// the input as exceeding the limit ("an allocation exceeds the limit of N
// MB"); AddressSanitizer reserves terabytes of address space for its shadow
// memory, so there the resident-memory watch is the only guard. Standard output (the program's console messages) is
// discarded unless KOVA_FUZZ_VERBOSE is set.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KOVA_REPLAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVA_REPLAY_ASAN 1
#endif
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  double timeoutSeconds = 60.0;
  std::uint64_t memoryMb = 4096;
  std::vector<fs::path> inputs;
};

// The input being replayed, for the watchdog's message (set before the start time).
char g_current[4096] = "";
std::atomic<std::int64_t> g_startNs{0};  // 0: no input running
std::atomic<bool> g_done{false};

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Resident memory of this process in MB (0 when unknown).
std::uint64_t residentMb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long pages = 0;
  unsigned long long resident = 0;
  const int n = std::fscanf(f, "%llu %llu", &pages, &resident);
  std::fclose(f);
  if (n != 2) return 0;
  return resident * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) / (1024ULL * 1024ULL);
}

[[noreturn]] void failInput(const std::string& what) {
  const std::string message = "fuzz replay: input " + std::string(g_current) + ": " + what + "\n";
  [[maybe_unused]] const ssize_t written = ::write(2, message.data(), message.size());
  std::_Exit(1);
}

// Ends the process when the running input takes too long or memory grows past the limit.
void watchdog(const Options& options) {
  const auto limitNs = static_cast<std::int64_t>(options.timeoutSeconds * 1e9);
  while (!g_done) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::int64_t start = g_startNs;
    if (start != 0 && nowNs() - start > limitNs) {
      failInput("still running after " + std::to_string(options.timeoutSeconds) + " s (time limit)");
    }
    const std::uint64_t mb = residentMb();
    if (mb > options.memoryMb) {
      failInput("resident memory " + std::to_string(mb) + " MB exceeds the limit of " +
                std::to_string(options.memoryMb) + " MB");
    }
  }
}

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--timeout=", 0) == 0) {
      options.timeoutSeconds = std::atof(arg.c_str() + 10);
    } else if (arg.rfind("--memory-mb=", 0) == 0) {
      options.memoryMb = std::strtoull(arg.c_str() + 12, nullptr, 10);
    } else if (arg.rfind("-", 0) == 0) {
      std::fprintf(stderr, "fuzz replay: unknown option %s\n", arg.c_str());
      return false;
    } else {
      const fs::path path(arg);
      std::error_code ec;
      if (fs::is_directory(path, ec)) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(path, ec))
          if (entry.is_regular_file()) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        options.inputs.insert(options.inputs.end(), found.begin(), found.end());
      } else if (fs::is_regular_file(path, ec)) {
        options.inputs.push_back(path);
      } else {
        std::fprintf(stderr, "fuzz replay: %s is neither a file nor a folder\n", arg.c_str());
        return false;
      }
    }
  }
  if (options.timeoutSeconds <= 0.0 || options.memoryMb == 0) {
    std::fprintf(stderr, "fuzz replay: the time and memory limits must be positive\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) return 2;
  if (options.inputs.empty()) {
    std::fprintf(stderr, "usage: %s [--timeout=S] [--memory-mb=N] file-or-folder...\n(no input found)\n", argv[0]);
    return 2;
  }
#ifndef KOVA_REPLAY_ASAN
  const rlim_t bytes = static_cast<rlim_t>(options.memoryMb) * 1024 * 1024;
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_AS, &limit);
#endif
  if (std::getenv("KOVA_FUZZ_VERBOSE") == nullptr) {
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
  }
  std::thread guard(watchdog, std::cref(options));

  double slowest = 0.0;
  std::string slowestName;
  for (const fs::path& path : options.inputs) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::snprintf(g_current, sizeof g_current, "%s", path.string().c_str());
    const std::int64_t start = nowNs();
    g_startNs = start;
    try {
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    } catch (const std::bad_alloc&) {
      // Under the address-space limit a large request fails before the
      // resident memory can pass the limit: the same fault, seen earlier.
      failInput("an allocation exceeds the limit of " + std::to_string(options.memoryMb) + " MB (resident memory " +
                std::to_string(residentMb()) + " MB)");
    }
    g_startNs = 0;
    const double seconds = static_cast<double>(nowNs() - start) * 1e-9;
    if (seconds > slowest) {
      slowest = seconds;
      slowestName = path.string();
    }
  }
  g_done = true;
  guard.join();
  std::fprintf(stderr, "fuzz replay: %zu inputs, all ended normally; slowest %.2f s (%s)\n", options.inputs.size(),
               slowest, slowestName.c_str());
  return 0;
}
