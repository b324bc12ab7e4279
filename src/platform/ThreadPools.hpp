#pragma once
// kova computes on one thread unless the user asks for more with the
// environment variable KOVA_THREADS. The libraries it uses each keep their own
// pool of worker threads, sized at load time from their own environment
// variables (OMP_NUM_THREADS, OPENBLAS_NUM_THREADS) or the core count; idle
// workers spin between the many small calls of the solvers and cost CPU time
// for nothing. setThreadPools() sizes every pool at the start of the run, so
// the user's environment for those libraries does not change what kova uses.
#include <string>

namespace platform {

// The thread count asked for, or why the request is unusable.
struct ThreadRequest {
  int count = 1;
  std::string error;  // empty when the request is usable
};

// The request KOVA_THREADS holds: one thread when unset; a positive whole
// number (decimal digits only) otherwise, anything else is an error naming the
// variable and its value.
ThreadRequest requestedThreads();
ThreadRequest threadRequestFrom(const char* value);

// Sizes the OpenMP runtime (dynamic adjustment off) and the BLAS library to
// count threads; with one thread the BLAS pool started at load time is ended.
// Returns false when the BLAS has no thread setting (a serial BLAS).
bool setThreadPools(int count);

}  // namespace platform
