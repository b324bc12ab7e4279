#pragma once
// Bounds on memory requested by counts read from input files. A count typed in
// a deck or an optimization file (cells, segments, table rows, repeats) sizes
// arrays; a request the machine cannot hold is refused with a message that
// names what asked, the count and the memory it would need, instead of
// exhausting the machine or aborting in the allocator.
#include <cstdint>
#include <string_view>

namespace kova {

// Physical memory of this machine in bytes (a large fallback when unknown).
std::uint64_t physicalMemoryBytes();

// True when count items of bytesPerItem bytes fit in physical memory (and the
// product does not overflow).
bool memoryRequestFits(std::uint64_t count, std::uint64_t bytesPerItem);

// Ends the run (status) when count items of bytesPerItem bytes do not fit:
// "<what>: <count> entries would need <n> MB, more than the <m> MB of this
// machine".
void requireMemory(std::string_view what, std::uint64_t count, std::uint64_t bytesPerItem, int status = 1);

}  // namespace kova
