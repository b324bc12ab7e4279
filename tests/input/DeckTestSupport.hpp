#pragma once
// Helpers of the deck-reader tests: read deck text into a fresh region list,
// and death tests whose expected message is matched on the console output.
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"

namespace kova::testing {

// Reads the deck text completely (parse included) into regions.
inline Keywords::RegionList readDeck(std::string_view text, const std::string& name = "deck.txt") {
  Keywords::RegionList regions;
  Keywords reader(Keywords::DeckText{text, name}, regions);
  reader.parse();
  return regions;
}

// Reads text as one region's keywords followed by a TSTEP, returns region 0.
inline std::unique_ptr<InputRegionData> readRegion(std::string_view keywords) {
  Keywords::RegionList regions = readDeck(std::string(keywords) + "\nTSTEP\n1 /\n");
  return std::move(regions.front());
}

// Console messages go to standard output; death tests match standard error.
inline void consoleToStderr() { ::dup2(2, 1); }

}  // namespace kova::testing

// EXPECT_EXIT with the console redirected to the matched stream.
#define KOVA_EXPECT_EXIT(statement, status, regex) \
  EXPECT_EXIT(                                     \
      {                                            \
        ::kova::testing::consoleToStderr();        \
        statement;                                 \
      },                                           \
      ::testing::ExitedWithCode(status), regex)
