#pragma once
// One record of a well's control list: the control kind with its rate value,
// the accompanying constraint kind, the BHP value, the injection temperature
// and composition, and the stream and heater data of the well specification.
//
// The two values change role with the kind: under a rate control `target` is
// the rate to hold and `bhpLimit` the BHP limit; under a BHP control
// `bhpLimit` is the BHP to hold and `target` the rate limit. A shut control
// (kind -1) carries 0 in both.
#include <cstdint>
#include <vector>

#include "input/WellSpecification.hpp"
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

// "BHP", "GRAT", "ORAT", "WRAT", "LRAT", "RESV"; "SHUT" for -1 and any other value.
const char* controlKindName(int32_t kind);

// The stream data are copied from the well specification.
struct WellControl : WellStream {
  int32_t kind = ControlNone;
  int32_t otherKind = ControlNone;  // the constraint's kind; -1 none
  tanglo::ADScalar target;          // rate value; no derivatives unless the optimization seeds them
  tanglo::ADScalar bhpLimit;        // BHP value
  double temperature = 0.0;
  std::vector<double> composition;

  // Copies of the two values (the control row uses them with derivatives):
  // the rate value (`target`) and the BHP value (`bhpLimit`), whichever of
  // them the kind holds and whichever it limits.
  tanglo::ADScalar rateValue() const { return target; }
  tanglo::ADScalar bhpValue() const { return bhpLimit; }
  bool isShut() const { return kind < 0; }
  bool isRate() const { return kind > ControlBHP; }
};

}  // namespace kova
