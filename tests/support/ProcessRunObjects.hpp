#pragma once
// The run objects of a simulator built on the program's own (process-wide)
// objects, as the optimization layer builds it; the deck-run tests use these
// and bring them back to their start state with resetRunState().
#include "common/OutputSettings.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "input/SimulationData.hpp"
#include "output/OutputFiles.hpp"
#include "simulator/RunObjects.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova::test {

inline RunObjects processRunObjects(SimulationData& data = SimulationData::instance()) {
  return {data,
          CellPropertyLayout::instance(),
          Statistics::instance(),
          SimulationClock::instance(),
          OutputSettings::instance(),
          OutputFiles::instance()};
}

}  // namespace kova::test
