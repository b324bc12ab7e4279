// Fuzz target of the optimization file: the optimization file reader, as the
// program's main runs it (step 8 of the run sequence).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzEntry.hpp"
#include "optimization/OptimizationFileReader.hpp"

namespace {

void readOptimizationFile(std::string_view text) {
  kova::OptimizationFileReader reader;
  reader.openText(text, "fuzz_opt.txt");
  reader.parse();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kova::fuzz::runInput(data, size, readOptimizationFile);
  return 0;
}
