#include "FuzzEntry.hpp"

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/SimulationData.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova::fuzz {

namespace {

// Every process-wide object that reading or setting up an input fills.
void resetProcessWideObjects() {
  SimulationData::resetForTests();  // phase indices included
  CellPropertyLayout::reset();
  OptimizationSettings::instance().reset();
  Regularization::instance().reset();
  ControlSpaceReduction::instance().reset();
  Logger::instance().resetForTests();
}

}  // namespace

void runInput(const std::uint8_t* data, std::size_t size, void (*read)(std::string_view text)) {
  setFatalThrows(true);
  resetProcessWideObjects();
  try {
    read(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const FatalExit&) {
    // An input error, reported with its message: the expected end of a bad input.
  }
  resetProcessWideObjects();
}

}  // namespace kova::fuzz
