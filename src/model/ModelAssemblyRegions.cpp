// Moving the simulation from one input region (schedule segment) to the
// next: well changes (applied to the caller's well list), run-control groups,
// geomechanics and time steps, and the rebuild of the grid when a region
// changes the active cells.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "input/InputRegionData.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "wells/Well.hpp"
#include "wells/WellControl.hpp"

namespace kova {

namespace {

Well* findWellObject(std::vector<std::shared_ptr<Well>>& wells, const std::string& name) {
  for (auto& w : wells)
    if (w && w->name == name) return w.get();
  return nullptr;
}

}  // namespace

bool ModelAssembly::nextInputRegion(std::vector<std::shared_ptr<Well>>& wells) {
  enterNextInputRegion();
  applyRegionWells(wells);
  return applyRegionSettings();
}

void ModelAssembly::enterNextInputRegion() {
  SimulationData& d = m_data;
  d.currentRegion += 1;
  if (d.currentRegion < 0 || static_cast<std::size_t>(d.currentRegion) >= d.inputRegions.size())
    fatal("Inconsistency in timestep treatment. Exit...\n", 1);
  d.wellsChanged = false;
}

void ModelAssembly::applyRegionWells(std::vector<std::shared_ptr<Well>>& wells) {
  SimulationData& d = m_data;
  const InputRegionData& region = d.currentInputRegion();
  Logger& logger = Logger::instance();
  for (const auto& [name, s] : region.wellModel.wellSpecs) {
    auto found = d.wellModel.wellSpecs.find(name);
    if (found == d.wellModel.wellSpecs.end()) {
      // A well declared in this segment: it joins the simulation here, in its
      // place in the name order.
      WellSpecification& t = d.wellModel.wellSpecs.emplace(name, s).first->second;
      auto position = std::lower_bound(wells.begin(), wells.end(), name,
                                       [](const std::shared_ptr<Well>& w, const std::string& n) { return w->name < n; });
      wells.insert(position, createWell(t));
      d.wellsChanged = true;
      logger.channel(1) << "-- Well " << name << " is declared in this input region and created now\n";
      continue;
    }
    WellSpecification& t = found->second;
    const bool fluidChanged = t.injectedFluid != s.injectedFluid;
    if (s.controlsGiven) {
      t.oilRate = s.oilRate;
      t.gasRate = s.gasRate;
      t.waterRate = s.waterRate;
      t.liquidRate = s.liquidRate;
      t.resvRate = s.resvRate;
      t.targetBhp = s.targetBhp;
      t.injectionRate = s.injectionRate;
      t.injectionTemperature = s.injectionTemperature;
      t.injectedFluid = s.injectedFluid;
      t.control = s.control;
      t.status = s.status;
      t.wellType = s.wellType;
    }
    if (s.economicLimitsGiven) {
      t.economicLimitsGiven = true;
      t.shutInAction = s.shutInAction;
      t.minOilRate = s.minOilRate;
      t.minGasRate = s.minGasRate;
      t.maxWaterCut = s.maxWaterCut;
      t.maxWaterRate = s.maxWaterRate;
      t.maxLiquidRate = s.maxLiquidRate;
    }
    t.crossflow = s.crossflow;
    if (!s.injectionComposition.empty()) t.injectionComposition = s.injectionComposition;

    bool rebuild = false;
    if (s.controlsGiven || !s.injectionComposition.empty()) {
      if (Well* well = findWellObject(wells, name)) {
        const bool kindChanged = (well->wellType == -1) != (t.wellType == -1);
        if (kindChanged || well->controlKind() == ControlNone || !well->hasCurrentControl()) {
          rebuild = true;
        } else {
          if (s.heater) static_cast<WellStream&>(t) = s;
          well->controls = buildControlList(t);
          well->setControl(well->controls.front(), true);
        }
      }
    }
    if (s.completionsGiven) {
      t.completionsGiven = true;
      for (const PerforationSpec& p : s.perforations) {
        auto same = std::find_if(t.perforations.begin(), t.perforations.end(),
                                 [&](const PerforationSpec& q) { return q.cellIndex == p.cellIndex; });
        if (same != t.perforations.end()) *same = p;
        else t.perforations.push_back(p);
      }
      rebuild = true;
    } else if (fluidChanged) {
      rebuild = true;
    }
    if (rebuild) {
      d.wellsChanged = true;
      for (auto& w : wells)
        if (w && w->name == name) {
          w.reset();
          w = createWell(t);
          break;
        }
    }
  }
}

bool ModelAssembly::applyRegionSettings() {
  SimulationData& d = m_data;
  const InputRegionData& region = d.currentInputRegion();
  const SolverControl& rc = region.solverControl;
  SolverControl& sc = d.solverControl;
  Logger& logger = Logger::instance();

  // ---- Newton and facility settings; values given by FACILITY win over
  // those derived from NONLINEAR
  if (rc.nonlinearGiven) {
    sc.nonlinear = rc.nonlinear;
    if (!rc.facilityGiven) sc.facility.followNonlinear(rc.nonlinear, false);
  }
  if (rc.facilityGiven) sc.facility = rc.facility;

  // ---- geomechanics: the model exists for coupled and sequential runs alike
  // and takes the region's boundary conditions and constraints.
  if (d.geomechanicalModel) d.geomechanicalModel->updateForInputRegion(region.geomechanicsInput);

  // ---- time steps and verbosity
  if (rc.tuningGiven) sc.tuning = rc.tuning;
  sc.segment = rc.segment;
  if (rc.verboseGiven) {
    sc.verbosity = rc.verbosity;
    logger.setFileVerbosity(sc.verbosity.fileVerbosity);
    logger.setConsoleVerbosity(sc.verbosity.consoleVerbosity);
  }

  // ---- implicit scheme
  if (rc.implicitGiven) sc.implicit = rc.implicit;
  else sc.implicit.implicitScheme = ImplicitScheme::KeepCurrent;

  // ---- output: a new format or prefix reopens the output
  if (!rc.outputGiven) return false;
  const bool reopen =
      rc.output.outputFormat != sc.output.outputFormat || rc.output.outputPrefix != sc.output.outputPrefix;
  sc.output = rc.output;
  if (!reopen) return false;
  logger.setBaseName(sc.output.outputPrefix);
  return true;
}

void ModelAssembly::updateActiveCells() {
  SimulationData& d = m_data;
  d.activeCellsChanged = false;
  if (static_cast<std::size_t>(d.currentRegion) >= d.inputRegions.size()) return;
  const std::vector<std::int32_t>& regionActnum = d.currentInputRegion().grid.actnum;
  if (regionActnum.empty()) return;
  bool differs = false;
  for (std::size_t i = 0; i < regionActnum.size(); ++i)
    if (i >= d.grid.actnum.size() || regionActnum[i] != d.grid.actnum[i]) {
      differs = true;
      break;
    }
  if (!differs || !d.solverControl.window.activeWindowGiven) return;

  d.activeCellsChanged = true;
  d.grid.actnum = regionActnum;
  d.copyGridFromFirstRegion();
  // A model built from cell sizes and permeabilities keeps its volumes and
  // connections only in the simulation data: derive them again at full size.
  if (d.grid.volume.empty() && d.grid.conns.empty()) d.computeGridGeometry();
  d.grid.setIdentityCellMap();
  d.processGrid();
}

void ModelAssembly::refreshMechanicsEquations(MechanicsEquations* equations) const {
  if ((m_data.withGeomechanics || m_data.sequentialGeomechanics) && equations != nullptr) equations->refreshFromModel(m_data.geomechanicalModel.get());
}

}  // namespace kova
