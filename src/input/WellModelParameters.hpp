#pragma once
// Well block of an input region and of the simulation data: how well rates are
// expressed, the pseudo-well lists, the declared wells keyed by name (ordered
// byte by byte: this is the well order of the simulation) and the constant
// drift-flux parameters of the multisegment well model.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "input/PseudoWell.hpp"
#include "input/WellSpecification.hpp"

namespace kova {

// A grid cell held at a fixed state (PSEUDOWELLS).
struct PseudoWellSpec {
  double pressure = 0.0;
  double temperature = 0.0;
  std::vector<double> composition;  // nc values
  int32_t cellIndex = -1;           // full-grid number, 0-based
  int32_t phase = -1;               // phase index of the phase word
};

class WellModelParameters {
 public:
  using DriftFluxRow = std::array<double, 9>;

  WellModelParameters();

  // Rate convention, drift-flux rows and Kutateladze tables; the lists and the
  // well map are left as they are.
  void setDefaults();
  // Writes the block's dump at message level 2.
  void print() const;

  bool wellRateUseSTC = true;
  std::vector<PseudoWellSpec> pseudoWellSpecs;
  std::vector<PseudoWell> pwells;
  std::map<std::string, WellSpecification> wellSpecs;
  std::vector<DriftFluxRow> driftFluxRows;
  std::vector<double> kuDiameters;
  std::vector<double> kuValues;
};

}  // namespace kova
