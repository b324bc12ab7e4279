#pragma once
// Saved state of one well: what a well writes after a converged step and
// reads back after a failed update or a cut step, and what the result file
// stores per well. The meaning of each array is the well model's (node
// pressures and temperatures, compositions, phase rates at reservoir and at
// standard conditions, average densities, integer and real control data).
// A new record holds nine empty vectors; the control list is filled only by
// callers that want a well's list replaced on restore (the file does not
// store it).
#include <cstdint>
#include <vector>

#include "wells/WellControl.hpp"

namespace kova {

struct WellState {
  std::vector<double> vPressures;
  std::vector<double> vTemperatures;
  std::vector<double> vZ;
  std::vector<double> vPhaseRates;
  std::vector<double> vPhaseRatesAtSC;
  std::vector<double> vAverageDensity;
  std::vector<std::int32_t> vIntData;
  std::vector<double> vDoubleData;
  std::vector<WellControl> controls;
};

}  // namespace kova
