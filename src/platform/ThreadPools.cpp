#include "platform/ThreadPools.hpp"

#include <dlfcn.h>
#include <omp.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace platform {

namespace {

constexpr const char* kVariable = "KOVA_THREADS";

// Sizes the BLAS pool, looked up at run time: the BLAS behind the LAPACK and
// SuiteSparse packages is chosen by the system, and only threaded builds
// export these settings.
bool setBlasThreads(int count) {
  using SetThreads = void (*)(int);
  bool found = false;
  for (const char* name : {"openblas_set_num_threads", "goto_set_num_threads"}) {
    if (void* symbol = dlsym(RTLD_DEFAULT, name)) {
      reinterpret_cast<SetThreads>(symbol)(count);
      found = true;
    }
  }
  // OpenBLAS starts its workers when it is loaded, before main; asked for one
  // thread it no longer uses them, but they would wait (spinning first) for
  // work that never comes. Ending the pool ends them; a later call on more
  // threads would start it again.
  if (found && count == 1) {
    using Shutdown = int (*)();
    if (void* symbol = dlsym(RTLD_DEFAULT, "blas_thread_shutdown_")) reinterpret_cast<Shutdown>(symbol)();
  }
  return found;
}

}  // namespace

ThreadRequest threadRequestFrom(const char* value) {
  if (value == nullptr) return {};
  const char* end = value + std::strlen(value);
  int count = 0;
  const auto [stop, status] = std::from_chars(value, end, count);
  // from_chars takes a leading minus sign: a count must be digits only.
  if (value == end || *value == '-' || status != std::errc() || stop != end || count < 1) {
    return {1, std::string(kVariable) + "=\"" + value +
                   "\" is not a thread count: give a positive whole number, or leave it unset for one thread.\n"};
  }
  return {count, {}};
}

ThreadRequest requestedThreads() { return threadRequestFrom(std::getenv(kVariable)); }

bool setThreadPools(int count) {
  // Fixed, so that the runtime never picks fewer threads on its own.
  omp_set_dynamic(0);
  omp_set_num_threads(count);
  return setBlasThreads(count);
}

}  // namespace platform
