// Counts the program's heap allocations, so that tests can check that a hot
// path allocates nothing once warm (see AllocationCounter.hpp).
#include "formulations/AllocationCounter.hpp"

#include <cstdlib>
#include <new>

namespace kova::test {
std::atomic<long> allocationCount{0};
}  // namespace kova::test

void* operator new(std::size_t size) {
  kova::test::allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
