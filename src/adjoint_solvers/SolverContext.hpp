#pragma once
// What every solver of the adjoint library is given by whoever builds it: the
// array registry (which also carries the library's verbosity) and the named
// timers. Both are owned by the builder (the adjoint solver holder) and
// outlive the solvers.
#include <cstdint>

#include "adjoint_solvers/Allocator.hpp"
#include "adjoint_solvers/SolverStatistics.hpp"

namespace kova {

struct SolverContext {
  Allocator& allocator;
  SolverStatistics& statistics;

  // 3: statistics and norms, 5: release messages, 10: option echo.
  std::int32_t verbosity() const { return allocator.libraryVerbosity; }
};

}  // namespace kova
