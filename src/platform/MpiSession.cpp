#include "platform/MpiSession.hpp"

#include <HYPRE_utilities.h>
#include <mpi.h>

#include <cstdlib>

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
    KOVA_LEAK_CHECK_OFF();
    const int status = MPI_Init(nullptr, nullptr);
    KOVA_LEAK_CHECK_ON();
    if (status != MPI_SUCCESS) return false;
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

