#pragma once
// One record of a well's control list: the control kind with its target, the
// accompanying constraint kind, the BHP limit, the injection temperature and
// composition, and the stream data of the well specification.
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

// The stream data are copied from the well specification.
struct WellControl : WellStream {
  int32_t kind = ControlNone;
  int32_t otherKind = ControlNone;
  tanglo::ADScalar target;    // no derivatives unless the optimization seeds them
  tanglo::ADScalar bhpLimit;
  double temperature = 0.0;
  std::vector<double> composition;
};

}  // namespace kova
