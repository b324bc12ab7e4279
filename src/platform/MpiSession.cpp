#include "platform/MpiSession.hpp"

#include <HYPRE_utilities.h>
#include <mpi.h>

#include <cstdlib>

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

}  // namespace

bool ensureMpi() {
  int finalized = 0;
  MPI_Finalized(&finalized);
  if (finalized) return false;
  int initialized = 0;
  MPI_Initialized(&initialized);
  if (!initialized) {
    // One process, no launcher: only the loop-back transport is needed.
    ::setenv("OMPI_MCA_btl", "self", 0);
    // MPI keeps start-up allocations for the life of the process (some in
    // plugins it unloads again); they are not this program's leaks.
    KOVA_LEAK_CHECK_OFF();
    const int status = MPI_Init(nullptr, nullptr);
    KOVA_LEAK_CHECK_ON();
    if (status != MPI_SUCCESS) return false;
  }
  if (!g_hypreReady) {
    HYPRE_Init();
    g_hypreReady = true;
  }
  return true;
}

MpiSession::~MpiSession() {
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

}  // namespace platform
