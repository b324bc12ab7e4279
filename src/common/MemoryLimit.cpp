#include "common/MemoryLimit.hpp"

#include <unistd.h>

#include <limits>
#include <string>

#include "common/Fatal.hpp"

namespace kova {

std::uint64_t physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::uint64_t{1} << 40;  // 1 TB when the system does not say
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

bool memoryRequestFits(std::uint64_t count, std::uint64_t bytesPerItem) {
  if (bytesPerItem == 0 || count == 0) return true;
  if (count > std::numeric_limits<std::uint64_t>::max() / bytesPerItem) return false;
  return count * bytesPerItem <= physicalMemoryBytes();
}

void requireMemory(std::string_view what, std::uint64_t count, std::uint64_t bytesPerItem, int status) {
  if (memoryRequestFits(count, bytesPerItem)) return;
  const long double needed = static_cast<long double>(count) * static_cast<long double>(bytesPerItem);
  const auto mb = [](long double bytes) { return std::to_string(static_cast<unsigned long long>(bytes / 1048576.0L)); };
  fatal(std::string(what) + ": " + std::to_string(count) + " entries would need " + mb(needed) +
            " MB, more than the " + mb(static_cast<long double>(physicalMemoryBytes())) + " MB of this machine\n",
        status);
}

}  // namespace kova
