#include "brolk/memory/allocators/pod_buffer_alloc.hpp"

#include <cstdio>
#include <new>

namespace brolk {

void allocationFailed(std::size_t count, std::size_t elementSize) {
  std::fprintf(stderr, "Out of memory: cannot allocate %zu elements of %zu bytes\n", count, elementSize);
  std::fflush(stderr);
  throw std::bad_alloc();
}

}  // namespace brolk
