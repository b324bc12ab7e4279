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
#include "input/SimulationData.hpp"
#include "support/DeathTest.hpp"

namespace kova::testing {

// Reads the deck text completely (parse included) into regions.
inline Keywords::RegionList readDeck(std::string_view text, const std::string& name = "deck.txt") {
  Keywords::RegionList regions;
  Keywords reader(Keywords::DeckText{text, name}, regions);
  reader.parse();
  return regions;
}

// Reads text as one region's keywords followed by a TSTEP into data (its
// regions and its run-wide switches).
inline void readRegionInto(SimulationData& data, std::string_view keywords) {
  Keywords reader(Keywords::DeckText{std::string(keywords) + "\nTSTEP\n1 /\n", "deck.txt"}, data);
  reader.parse();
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
// The same into data (its regions and its run-wide switches).
inline std::string readDeckFileCaptured(const std::string& path, SimulationData& data) {
  ::testing::internal::CaptureStdout();
  {
    Keywords reader(path.c_str(), data);
    reader.parse();
  }
  return ::testing::internal::GetCapturedStdout();
}

// Reads a deck file into SimulationData's region list and runs the set-up as
// the simulator does.
inline SimulationData& readAndSetUp(const std::string& path) {
  SimulationData& sim = SimulationData::instance();
  {
    Keywords reader(path.c_str(), sim);
    reader.parse();
  }
  sim.setup();
  return sim;
}

// The same for deck text: the keywords of one segment followed by a TSTEP.
inline SimulationData& setUpFromText(const std::string& keywords) {
  SimulationData& sim = SimulationData::instance();
  {
    Keywords reader(Keywords::DeckText{keywords + "\nTSTEP\n1 /\n", "deck.txt"}, sim);
    reader.parse();
  }
  sim.setup();
  return sim;
}

}  // namespace kova::testing
