#pragma once
// Helpers of the deck-reader tests: read deck text or a deck file into a fresh
// region list (optionally with the console output captured), and death tests
// whose expected message is matched on the console output.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "support/DeathTest.hpp"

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

// readRegion with the console output captured: returns the output, region 0
// into *region when given.
inline std::string captureDeckOutput(std::string_view keywords, std::unique_ptr<InputRegionData>* region = nullptr) {
  ::testing::internal::CaptureStdout();
  auto r = readRegion(keywords);
  if (region) *region = std::move(r);
  return ::testing::internal::GetCapturedStdout();
}

// Reads a deck file completely (parse included) into regions, with the console
// output captured; returns the output.
inline std::string readDeckFileCaptured(const std::string& path, Keywords::RegionList& regions) {
  ::testing::internal::CaptureStdout();
  {
    Keywords reader(path.c_str(), regions);
    reader.parse();
  }
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace kova::testing
