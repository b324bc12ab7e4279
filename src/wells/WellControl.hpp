#pragma once
// One record of a well's control list: the control kind with its target, the
// accompanying constraint kind, the BHP limit, the injection temperature and
// composition, and the stream data of the well specification.
#include <cstdint>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova {

// Control kinds: BHP 0, GRAT 1, ORAT 2, WRAT 3, LRAT 4, RESV 5; -1 none or shut.
enum WellControlKind : int32_t {
  ControlNone = -1,
  ControlBHP = 0,
  ControlGRAT = 1,
  ControlORAT = 2,
  ControlWRAT = 3,
  ControlLRAT = 4,
  ControlRESV = 5,
};

struct WellControl {
  // Stream data, copied from the well specification.
  double streamPressure = -1.0;
  double streamTemperature = -1.0;
  double streamEnthalpy = 0.0;
  double streamQuality = -1.0;
  bool thermalStreamGiven = false;
  bool heater = false;
  double heatTransferCoefficient = 0.0;
  double heaterSetPoint = 0.0;

  int32_t kind = ControlNone;
  int32_t otherKind = ControlNone;
  tanglo::ADScalar target;    // no derivatives unless the optimization seeds them
  tanglo::ADScalar bhpLimit;
  double temperature = 0.0;
  std::vector<double> composition;
};

}  // namespace kova
