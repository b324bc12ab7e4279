#include "platform/MpiSession.hpp"

#include <HYPRE_utilities.h>
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "platform/Multigrid.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KOVA_LEAK_CHECK_OFF() __lsan_disable()
#define KOVA_LEAK_CHECK_ON() __lsan_enable()
#else
#define KOVA_LEAK_CHECK_OFF() ((void)0)
#define KOVA_LEAK_CHECK_ON() ((void)0)
#endif

namespace platform {

namespace {

bool g_hypreReady = false;
pid_t g_mpiProcess = 0;  // the process that started MPI
std::vector<pid_t> g_mpiThreads;  // the threads MPI started with it

// The thread ids of this process (the entries of /proc/self/task).
std::vector<pid_t> runningThreads() {
  std::vector<pid_t> ids;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (const dirent* entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  ::closedir(dir);
  return ids;
}

// MPI's progress threads end shortly after MPI_Finalize returns. Waits (at
// most two seconds) until they are gone, so that nothing that runs at exit
// after this (the sanitizers' end-of-process scan among them) meets a thread
// that is half way through ending.
void awaitMpiThreadsEnd() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!g_mpiThreads.empty() && std::chrono::steady_clock::now() < deadline) {
    const std::vector<pid_t> now = runningThreads();
    std::erase_if(g_mpiThreads, [&](pid_t id) { return std::find(now.begin(), now.end(), id) == now.end(); });
    if (!g_mpiThreads.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  g_mpiThreads.clear();
}

// Releases the hierarchies, then finalises the multigrid library and MPI when
// this process started MPI and it is still running.
void finalizeMpi() {
  int finalized = 0;
  MPI_Finalized(&finalized);
  int initialized = 0;
  MPI_Initialized(&initialized);
  if (finalized || !initialized) return;
  releaseAllMultigrid();
  if (g_hypreReady) {
    HYPRE_Finalize();
    g_hypreReady = false;
  }
  KOVA_LEAK_CHECK_OFF();
  MPI_Finalize();
  KOVA_LEAK_CHECK_ON();
  awaitMpiThreadsEnd();
}

// At the exit of a process without a session (test programs): MPI's threads
// must be gone before the end-of-process checks run. A child forked after the
// start (a death test) leaves MPI to its parent.
void finalizeAtExit() {
  if (::getpid() == g_mpiProcess) finalizeMpi();
}

}  // namespace

bool ensureMpi() {
  int finalized = 0;
  MPI_Finalized(&finalized);
  if (finalized) return false;
  int initialized = 0;
  MPI_Initialized(&initialized);
  if (!initialized) {
    // One process, no launcher: only the loop-back transport is needed, no
    // supporting daemon (the process never spawns others) and the plain
    // point-to-point layer instead of the network one, whose start-up probes
    // the hardware. Start-up falls from about half a second to under a tenth.
    // Settings the user made in the environment stand.
    ::setenv("OMPI_MCA_btl", "self", 0);
    ::setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
    ::setenv("OMPI_MCA_pml", "ob1", 0);
    ::setenv("OMPI_MCA_osc", "^ucx", 0);
    ::setenv("OMPI_MCA_mtl", "^ofi", 0);
    // MPI keeps start-up allocations for the life of the process (some in
    // plugins it unloads again); they are not this program's leaks.
    const std::vector<pid_t> before = runningThreads();
    KOVA_LEAK_CHECK_OFF();
    const int status = MPI_Init(nullptr, nullptr);
    KOVA_LEAK_CHECK_ON();
    if (status != MPI_SUCCESS) return false;
    for (const pid_t id : runningThreads())
      if (std::find(before.begin(), before.end(), id) == before.end()) g_mpiThreads.push_back(id);
    g_mpiProcess = ::getpid();
    // The exit handler releases the kept hierarchies: their table must still
    // exist when it runs, also when MPI starts before the first hierarchy.
    createMultigridRegistry();
    std::atexit(finalizeAtExit);
  }
  if (!g_hypreReady) {
    HYPRE_Init();
    g_hypreReady = true;
  }
  return true;
}

MpiSession::~MpiSession() { finalizeMpi(); }

}  // namespace platform

// For test programs: finalises MPI when this process started it; 1 when it did.
extern "C" int kova_finish_mpi() {
  if (platform::g_mpiProcess != ::getpid()) return 0;
  platform::finalizeMpi();
  return 1;
}

