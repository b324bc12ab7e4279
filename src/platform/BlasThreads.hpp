#pragma once
// kova computes on one thread. A threaded BLAS (OpenBLAS) would otherwise
// start a pool of worker threads that spin between the many small dense calls
// of the direct and multigrid solvers, costing CPU time for nothing.
namespace platform {

// Asks the BLAS library, when it offers a thread count setting, to use one
// thread. Returns false when the library has no such setting (a serial BLAS).
bool useSingleThreadedBlas();

}  // namespace platform
