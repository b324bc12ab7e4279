/*
 * Sets up the simulation data first, because the geomechanics model is then sized from the grid
 * counts that set-up leaves behind.
 */
#include "model/ModelAssembly.hpp"

#include <memory>

#include "geomechanics/GeomechanicalData.hpp"
#include "input/SimulationData.hpp"

namespace kova {

void ModelAssembly::setup() {
  SimulationData& d = m_data;
  d.setup();
  if (d.withGeomechanics || d.sequentialGeomechanics) {
    // Releases this reference first, so a model not shared elsewhere is freed before its
    // replacement is allocated.
    d.geomechanicalModel.reset();
    d.geomechanicalModel = std::make_shared<GeomechanicalData>(d.geomechanicsInput, static_cast<int>(d.grid.nb),
                                                                static_cast<int>(d.grid.nconns));
  }
}

}  // namespace kova
