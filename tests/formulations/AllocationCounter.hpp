#pragma once
// Number of heap allocations (operator new) made so far by the test program.
#include <atomic>

namespace kova::test {
extern std::atomic<long> allocationCount;
}  // namespace kova::test
