#pragma once
// Brings every process-wide object a simulation run touches back to its
// state at program start: the simulation data, the cell property layout,
// the run statistics, the simulation clock, the phase indices, the logger,
// the HDF5 files held open between writes, the random generator, and the
// optimization settings, regularization and control-space reduction
// singletons (in the test programs that link the optimization library).
#include "common/Logger.hpp"
#include "common/RandomGenerator.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#ifdef KOVA_TEST_OPTIMIZATION_STATE
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"
#endif
#include "output/Hdf5FileCache.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova::test {

inline void resetRunState() {
  SimulationData::resetForTests();
  CellPropertyLayout::reset();
  Statistics::instance().clear();
  SimulationClock::instance().reset();
  resetPhaseIndices();
  Logger::instance().resetForTests();
  Hdf5FileCache::instance().resetToDefaults();
  RandomGenerator::instance().reset();
#ifdef KOVA_TEST_OPTIMIZATION_STATE
  OptimizationSettings::instance().reset();
  Regularization::instance().reset();
  ControlSpaceReduction::instance().reset();
#endif
}

}  // namespace kova::test
