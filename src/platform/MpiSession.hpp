#pragma once
// MPI for the multigrid back-end. kova is one process working on
// MPI_COMM_SELF (no mpirun); MPI is initialised at most once per process.
//
// Code that needs MPI calls ensureMpi(), which initialises it on first use
// (a run that never builds a multigrid hierarchy never starts MPI), never
// twice, and never after finalisation. The program's main owns one
// MpiSession for the whole run, which finalises what was started; test
// programs have none and leave MPI to the end of the process.
namespace platform {

// True when MPI and the multigrid library are ready (initialising them on
// the first call); false when MPI was already finalised or failed to start.
bool ensureMpi();

class MpiSession {
 public:
  MpiSession() = default;
  // Releases every multigrid hierarchy still held, then finalises the
  // multigrid library and MPI (only when MPI is still running).
  ~MpiSession();
  MpiSession(const MpiSession&) = delete;
  MpiSession& operator=(const MpiSession&) = delete;
};

}  // namespace platform
