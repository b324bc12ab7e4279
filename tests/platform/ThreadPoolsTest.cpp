// Every worker pool gets the threads KOVA_THREADS asks for, whatever the
// libraries' own environment variables say.
#include "platform/ThreadPools.hpp"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace {

using GetThreads = int (*)();

GetThreads blasThreadQuery() {
  return reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
}

TEST(ThreadPools, ThreadedBlasIsLimitedToOneThread) {
  const bool threaded = platform::setThreadPools(1);
  GetThreads get = blasThreadQuery();
  // A threaded OpenBLAS in the process is found and now reports one thread;
  // a serial BLAS offers neither setting.
  EXPECT_EQ(threaded, get != nullptr || dlsym(RTLD_DEFAULT, "goto_set_num_threads") != nullptr);
  if (get != nullptr) {
    EXPECT_EQ(get(), 1);
  }
}

// Sets (or, for nullptr, removes) an environment variable for one scope.
class EnvironmentSetting {
 public:
  EnvironmentSetting(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvironmentSetting() {
    if (m_old.has_value()) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }
  EnvironmentSetting(const EnvironmentSetting&) = delete;
  EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// Runs in a freshly started copy of this test program (the libraries read
// their environment variables when they are loaded): sizes the pools as the
// program's main does and reports what the libraries now use.
[[noreturn]] void reportPoolSizes() {
  const platform::ThreadRequest request = platform::requestedThreads();
  platform::setThreadPools(request.count);
  GetThreads blas = blasThreadQuery();
  const auto countTasks = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
  };
  // The ended pool's workers leave asynchronously: on one thread, give them
  // up to two seconds to be gone before counting.
  auto tasks = countTasks();
  for (int wait = 0; request.count == 1 && tasks > 1 && wait < 2000; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tasks = countTasks();
  }
  std::fprintf(stderr, "omp=%d dynamic=%d blas=%d tasks=%d\n", omp_get_max_threads(), omp_get_dynamic(),
               blas != nullptr ? blas() : request.count, static_cast<int>(tasks));
  std::exit(0);
}

struct PoolCase {
  const char* kovaThreads;  // nullptr: unset
  const char* expected;     // what the fresh process reports
};

TEST(ThreadPools, PoolsFollowKovaThreadsNotTheLibraryVariables) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child re-executes this program
  // The libraries' own variables ask for four threads and a busy wait.
  const EnvironmentSetting omp("OMP_NUM_THREADS", "4");
  const EnvironmentSetting dynamic("OMP_DYNAMIC", "true");
  const EnvironmentSetting blas("OPENBLAS_NUM_THREADS", "4");
  const PoolCase cases[] = {
      // One thread: the BLAS pool started at load is ended, no worker is left.
      {nullptr, "omp=1 dynamic=0 blas=1 tasks=1\n"},
      {"1", "omp=1 dynamic=0 blas=1 tasks=1\n"},
      {"3", "omp=3 dynamic=0 blas=3 tasks="},
  };
  for (const PoolCase& c : cases) {
    SCOPED_TRACE(c.kovaThreads != nullptr ? c.kovaThreads : "(unset)");
    const EnvironmentSetting kova("KOVA_THREADS", c.kovaThreads);
    EXPECT_EXIT(reportPoolSizes(), ::testing::ExitedWithCode(0), ::testing::HasSubstr(c.expected));
  }
}

TEST(ThreadPools, UnusableKovaThreadsNamesTheVariableAndValue) {
  for (const char* value : {"0", "-2", "+2", "", "two", "3x", " 3", "2.5", "99999999999"}) {
    SCOPED_TRACE(value);
    const platform::ThreadRequest request = platform::threadRequestFrom(value);
    EXPECT_EQ(request.error, std::string("KOVA_THREADS=\"") + value +
                                 "\" is not a thread count: give a positive whole number, or leave it unset "
                                 "for one thread.\n");
  }
  // Usable values, and the variable unset.
  EXPECT_EQ(platform::threadRequestFrom("12").count, 12);
  EXPECT_TRUE(platform::threadRequestFrom("12").error.empty());
  EXPECT_EQ(platform::threadRequestFrom(nullptr).count, 1);
  EXPECT_TRUE(platform::threadRequestFrom(nullptr).error.empty());
}

}  // namespace
