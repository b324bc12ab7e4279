#pragma once
// The raw content of one schedule segment (one TSTEP) as the deck keywords
// left it: the seven input blocks, held by value. Copies share nothing.
#include "input/FluidData.hpp"
#include "input/GeomechanicsInput.hpp"
#include "input/GridData.hpp"
#include "input/GridGeometryInput.hpp"
#include "input/ReactionData.hpp"
#include "input/SolverControl.hpp"
#include "input/WellModelParameters.hpp"

namespace kova {

class InputRegionData {
 public:
  InputRegionData();
  ~InputRegionData();
  InputRegionData(const InputRegionData&);
  InputRegionData& operator=(const InputRegionData&);

  // Logs the grid, fluid, well-model, solver-control and reaction blocks, in
  // that order (the geometry and geomechanics blocks are not dumped).
  void print() const;

  GridData grid;
  GridGeometryInput gridGeometry;
  FluidData fluid;
  WellModelParameters wellModel;
  SolverControl solverControl;
  GeomechanicsInput geomechanicsInput;
  ReactionData reactions;
};

}  // namespace kova
