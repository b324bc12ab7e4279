// kova: reservoir simulation and optimization.
#include "common/Fatal.hpp"
#include "platform/HugePages.hpp"
#include "platform/MpiSession.hpp"
#include "platform/ThreadPools.hpp"

int kovaMain(int argc, char** argv);

int main(int argc, char** argv) {
  // Large heaps on 2 MB pages (a restart with the allocator's setting, once;
  // KOVA_HUGE_PAGES=0 keeps 4 KB pages).
  platform::restartOnHugePages(argv);
  // Every worker pool gets the threads KOVA_THREADS asks for (one when unset),
  // whatever the libraries' own environment variables say.
  const platform::ThreadRequest threads = platform::requestedThreads();
  if (!threads.error.empty()) kova::fatal(threads.error, 1);
  platform::setThreadPools(threads.count);
  // MPI (started on first use by the multigrid solvers) ends with the run.
  const platform::MpiSession mpi;
  return kovaMain(argc, argv);
}
