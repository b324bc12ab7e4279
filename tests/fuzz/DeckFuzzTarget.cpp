// Fuzz target of the simulator deck: the deck reader and the data set-up, as
// the program's main runs them (steps 10, 11 and 14 of the run sequence).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzEntry.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"

namespace {

void readDeck(std::string_view text) {
  using namespace kova;
  SimulationData& data = SimulationData::instance();
  {
    Keywords reader(Keywords::DeckText{text, "fuzz_deck.txt"}, data);
    reader.parse();
  }
  ModelAssembly(data).setup();
  if (!data.inputRegions.empty()) data.inputRegions.front()->print();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kova::fuzz::runInput(data, size, readDeck);
  return 0;
}
