#pragma once
// Everything a well carries from one Newton iteration or one step to the
// next, as one value: the facilities keep a copy of it after every converged
// step and give it back by assignment after a failed update or a cut step.
//
// Two parts:
//  - the record: what the result file stores per well and a restart reads
//    back. The meaning of each array is the well model's (node pressures and
//    temperatures, compositions, phase rates at reservoir and at standard
//    conditions, average densities, integer and real control data). The well
//    writes it when it saves its state; a new record holds nine empty
//    vectors; the control list is filled only by callers that want a well's
//    list replaced on restore (the file does not store it).
//  - the run state: the active control and its switch counter, the economic
//    stop, the right-way flag and the linear rate model of the last
//    assembly, the wellbore mixture's phase status, the flash memories and
//    what the standard well holds through a step (the densities of its
//    heads, the last wellbore mixture that had an inflow). `complete` tells
//    whether it was saved with the record: a record read from the file has
//    the record part only, and a well restoring from it keeps its own run
//    state apart from what the record gives back.
#include <cstdint>
#include <vector>

#include "fluids/CellFlashState.hpp"
#include "wells/WellControl.hpp"

namespace kova {

struct WellState {
  // ---- the record ----
  std::vector<double> vPressures;
  std::vector<double> vTemperatures;
  std::vector<double> vZ;
  std::vector<double> vPhaseRates;
  std::vector<double> vPhaseRatesAtSC;
  std::vector<double> vAverageDensity;
  std::vector<std::int32_t> vIntData;
  std::vector<double> vDoubleData;
  std::vector<WellControl> controls;

  // ---- the run state ----
  bool complete = false;             // saved by a well (not read from a file)
  std::int32_t activeControl = -1;   // index into the well's controls; -1 none yet
  std::int32_t switchCounter = 0;
  // Set when limits with the STOP action were broken during the current
  // step attempt: control selection then keeps the shut control instead of
  // reopening the well as soon as the shut well's rates pass the test (the
  // end of the step shuts the well in the schedule). Cleared with the switch
  // counter.
  bool economicStop = false;
  // Set when control selection shut a producer because at its BHP limit it
  // would take more back than it brings in: the shut well then stands
  // closed instead of cross-flowing. Cleared when another control is chosen.
  bool closedShut = false;
  bool flowsRightWay = false;        // some perforation flowed the right way at the last assembly
  std::int32_t mixtureStatus = 0;    // phase status of the wellbore mixture's flash

  // Linear rate model: rate ~ slope x BHP + intercept.
  double totalMolarSlope = 0.0;
  double totalMolarIntercept = 0.0;
  double volumeSlope = 0.0;
  double volumeIntercept = 0.0;
  std::vector<double> phaseSlopes;
  std::vector<double> phaseIntercepts;

  // Flash memories: entry k serves perforation k (standard well) or node k
  // (multisegment well); the last one the wellbore mixture.
  std::vector<CellFlashState> flashStates;

  // Standard well: per perforation the mixture density its head uses
  // through the step (that of the step's start), and the overall
  // composition and temperature of the last wellbore mixture that had an
  // inflow.
  std::vector<double> headDensities;
  std::vector<double> lastComposition;
  double lastTemperature = 0.0;
};

// Every field equal: the numbers exactly, the flash memories in every field,
// the controls in their kinds, values (not derivatives), temperature and
// composition.
bool operator==(const WellState& a, const WellState& b);

}  // namespace kova
