/*
 * Compares two well states for exact equality: the plain fields as tuples, the control list and
 * the flash memories element by element through two helper predicates that tie their own fields
 * the same way.
 */
#include "wells/WellState.hpp"

#include <algorithm>
#include <tuple>

namespace kova {

namespace {

bool sameControl(const WellControl& a, const WellControl& b) {
  // The tuple holds references, so the vectors are compared without being copied. A NaN in a
  // compared double makes even a state and its own copy unequal.
  const auto key = [](const WellControl& c) {
    return std::tie(c.kind, c.otherKind, c.temperature, c.composition, c.streamPressure, c.streamTemperature,
                    c.streamEnthalpy, c.streamQuality, c.thermalStreamGiven, c.heater, c.heatTransferCoefficient,
                    c.heaterSetPoint);
  };
  return key(a) == key(b) && a.target.value() == b.target.value() && a.bhpLimit.value() == b.bhpLimit.value();
}

bool sameFlashState(const CellFlashState& a, const CellFlashState& b) {
  const auto key = [](const CellFlashState& f) {
    return std::tie(f.m_refPressure, f.m_kValues, f.m_flag, f.m_marker, f.m_stabilityMargin, f.m_bypassPressure,
                    f.m_bypassComposition, f.m_spareMargin, f.m_sparePressure, f.m_spareComposition, f.m_fresh);
  };
  return key(a) == key(b);
}

}  // namespace

bool operator==(const WellState& a, const WellState& b) {
  const auto record = [](const WellState& s) {
    return std::tie(s.vPressures, s.vTemperatures, s.vZ, s.vPhaseRates, s.vPhaseRatesAtSC, s.vAverageDensity,
                    s.vIntData, s.vDoubleData);
  };
  const auto run = [](const WellState& s) {
    return std::tie(s.complete, s.activeControl, s.switchCounter, s.economicStop, s.closedShut, s.flowsRightWay,
                    s.mixtureStatus, s.totalMolarSlope, s.totalMolarIntercept, s.volumeSlope, s.volumeIntercept, s.phaseSlopes,
                    s.phaseIntercepts, s.headDensities, s.lastComposition, s.lastTemperature);
  };
  // The four-iterator form of std::equal also returns false for lists of different lengths. A
  // field added to WellState has to join one of the two tuples above, or differences in it go
  // unnoticed.
  return record(a) == record(b) && run(a) == run(b) &&
         std::equal(a.controls.begin(), a.controls.end(), b.controls.begin(), b.controls.end(), sameControl) &&
         std::equal(a.flashStates.begin(), a.flashStates.end(), b.flashStates.begin(), b.flashStates.end(),
                    sameFlashState);
}

}  // namespace kova
