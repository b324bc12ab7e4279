// Input regions in the simulation data: the full-grid data of region 0 taken
// back into the grid, and a region cut in two when a well's economic limit
// ends it early.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"

namespace kova {

void SimulationData::copyGridFromFirstRegion() {
  if (inputRegions.empty() || !inputRegions.front()) return;
  const GridData& first = inputRegions.front()->grid;
  // Every per-cell array is taken at full-grid length, so the active-cell
  // processing that follows never compresses an array a second time.
  grid.nb = first.nb;
  grid.nconns = first.nconns;
  grid.conns = first.conns;
  grid.volume = first.volume;
  grid.poro = first.poro;
  grid.pressure = first.pressure;
  grid.swat = first.swat;
  grid.sgas = first.sgas;
  grid.temperature = first.temperature;
  grid.depth = first.depth;
  grid.zi = first.zi;
  // The set-up may have reordered the components (gamma formulation); region
  // 0 keeps the input order, so bring the copied compositions into the
  // current one.
  const std::size_t nb = static_cast<std::size_t>(std::max(0, first.nb));
  if (!componentOrder.empty() && nb > 0 && first.zi.size() >= componentOrder.size() * nb) {
    for (std::size_t p = 0; p < componentOrder.size(); ++p) {
      const std::size_t from = static_cast<std::size_t>(componentOrder[p]);
      std::copy(first.zi.begin() + static_cast<std::ptrdiff_t>(from * nb),
                first.zi.begin() + static_cast<std::ptrdiff_t>(from * nb + nb),
                grid.zi.begin() + static_cast<std::ptrdiff_t>(p * nb));
    }
  }
  grid.fipnum = first.fipnum;
  grid.pbub = first.pbub;
  grid.rs = first.rs;
  grid.gridnum = first.gridnum;
  grid.effectiveThermalConductivity = first.effectiveThermalConductivity;
  grid.thcgas = first.thcgas;
  grid.thcoil = first.thcoil;
  grid.thcwater = first.thcwater;
  grid.thcrock = first.thcrock;
}

bool SimulationData::splitInputRegion(double t) {
  if (inputRegions.empty() || static_cast<std::size_t>(currentRegion) >= inputRegions.size()) return false;
  double before = 0.0;
  for (std::int32_t r = 0; r < currentRegion; ++r)
    before += inputRegions[static_cast<std::size_t>(r)]->solverControl.segment.duration;
  const double split = t - before;

  std::vector<double> a, b;
  double elapsed = 0.0;
  for (double d : solverControl.segment.timeSteps) {
    if (elapsed + d < split) {
      a.push_back(d);
    } else if (elapsed < split) {
      const double first = split - elapsed, second = d - first;
      if (first > 1e-8) a.push_back(first);
      if (second > 1e-8) b.push_back(second);
    } else {
      b.push_back(d);
    }
    elapsed += d;
  }
  if (a.empty() || b.empty()) return false;

  InputRegionData& current = currentInputRegion();
  current.solverControl.segment.timeSteps = a;
  current.solverControl.segment.duration = split;

  auto next = std::make_unique<InputRegionData>();
  next->grid.nx = grid.nx;
  next->grid.ny = grid.ny;
  next->grid.nz = grid.nz;
  next->grid.nb = grid.nb;
  next->fluid.nc = fluid.nc;
  next->fluid.np = fluid.np;
  next->wellModel = wellModel;
  for (auto& [name, spec] : next->wellModel.wellSpecs) {
    spec.controlsGiven = false;
    spec.completionsGiven = false;
    spec.injectionComposition.clear();
  }
  next->solverControl.segment.timeSteps = b;
  next->solverControl.segment.duration = solverControl.segment.duration - split;
  inputRegions.insert(inputRegions.begin() + currentRegion + 1, std::move(next));

  solverControl.segment.timeSteps = a;
  solverControl.segment.duration = split;
  return true;
}

}  // namespace kova
