// Moving the simulation from one input region (schedule segment) to the next,
// rebuilding grid and wells when a region changes the active cells, and
// cutting a region in two when a well's economic limit ends it early.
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
#include "wells/Well.hpp"
#include "wells/WellControl.hpp"

namespace kova {

namespace {

Well* findWellObject(std::vector<std::unique_ptr<Well>>& wells, const std::string& name) {
  for (auto& w : wells)
    if (w && w->name == name) return w.get();
  return nullptr;
}

}  // namespace

bool SimulationData::nextInputRegion() {
  currentRegion += 1;
  if (currentRegion < 0 || static_cast<std::size_t>(currentRegion) >= inputRegions.size())
    fatal("Inconsistency in timestep treatment. Exit...\n", 1);
  InputRegionData& region = *inputRegions[static_cast<std::size_t>(currentRegion)];
  const SolverControl& rc = region.solverControl;
  SolverControl& sc = solverControl;
  Logger& logger = Logger::instance();

  // ---- well changes
  wellsChanged = false;
  for (const auto& [name, s] : region.wellModel.wellSpecs) {
    auto found = wellModel.wellSpecs.find(name);
    if (found == wellModel.wellSpecs.end()) {
      // A well declared in this segment: it joins the simulation here, in its
      // place in the name order.
      WellSpecification& t = wellModel.wellSpecs.emplace(name, s).first->second;
      auto position = std::lower_bound(wells.begin(), wells.end(), name,
                                       [](const std::unique_ptr<Well>& w, const std::string& n) { return w->name < n; });
      wells.insert(position, createWell(t));
      wellsChanged = true;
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
      wellsChanged = true;
      for (auto& w : wells)
        if (w && w->name == name) {
          w.reset();
          w = createWell(t);
          break;
        }
    }
  }

  // ---- Newton and facility settings
  if (rc.nonlinearGiven) {
    sc.nonlinearUpdate = rc.nonlinearUpdate;
    sc.eps_RHS = rc.eps_RHS;
    sc.maxNewtonIterations = rc.maxNewtonIterations;
    sc.maxStationaryIterations = rc.maxStationaryIterations;
    sc.dp_max = rc.dp_max;
    sc.ds_max = rc.ds_max;
    sc.dx_max = rc.dx_max;
    if (!rc.facilityGiven) {
      sc.eps_well = rc.eps_RHS;
      sc.wellDpMax = rc.dp_max;
      sc.wellDsMax = rc.ds_max;
      sc.wellDxMax = rc.dx_max;
    }
  }
  if (rc.facilityGiven) {
    sc.eps_well = rc.eps_well;
    sc.maxFacilitySolverIterations = rc.maxFacilitySolverIterations;
    sc.epsToUseFacilitySolver = rc.epsToUseFacilitySolver;
    sc.wellDpMax = rc.wellDpMax;
    sc.wellDsMax = rc.wellDsMax;
    sc.wellDxMax = rc.wellDxMax;
  }

  // ---- geomechanics
  if (withGeomechanics) {
    if (geomechanicalModel) geomechanicalModel->updateForInputRegion(region.geomechanicsInput);
    if (mechanicsEquations) mechanicsEquations->refreshFromModel();
  }

  // ---- time steps and verbosity
  if (rc.tuningGiven) {
    sc.dtMin = rc.dtMin;
    sc.dtMax = rc.dtMax;
    sc.dtRegionStart = rc.dtRegionStart;
    sc.dtFactor = rc.dtFactor;
    sc.targetDp = rc.targetDp;
    sc.targetDt = rc.targetDt;
    sc.targetDs = rc.targetDs;
    sc.targetDx = rc.targetDx;
    sc.changeWeight = rc.changeWeight;
  }
  sc.duration = rc.duration;
  sc.timeSteps = rc.timeSteps;
  if (rc.verboseGiven) {
    sc.fileVerbosity = rc.fileVerbosity;
    sc.consoleVerbosity = rc.consoleVerbosity;
    logger.setFileVerbosity(sc.fileVerbosity);
    logger.setConsoleVerbosity(sc.consoleVerbosity);
  }

  // ---- implicit scheme (4: keep the scheme in use)
  if (rc.implicitGiven) {
    sc.implicitScheme = rc.implicitScheme;
    sc.IMPVARS = rc.IMPVARS;
    sc.CFL_LIMIT_MIN = rc.CFL_LIMIT_MIN;
    sc.CFL_LIMIT_MAX = rc.CFL_LIMIT_MAX;
    sc.CFL_LIMIT_INC = rc.CFL_LIMIT_INC;
    sc.FIM_PORTION = rc.FIM_PORTION;
    sc.EXTENDED_IMP = rc.EXTENDED_IMP;
    sc.boundaryFlow = rc.boundaryFlow;
  } else {
    sc.implicitScheme = 4;
  }

  // ---- output
  if (!rc.outputGiven) return false;
  sc.reportFrequency = rc.reportFrequency;
  if (rc.outputFormat == sc.outputFormat && rc.outputPrefix == sc.outputPrefix) return false;
  sc.outputFormat = rc.outputFormat;
  sc.outputPrefix = rc.outputPrefix;
  logger.setBaseName(sc.outputPrefix);
  return true;
}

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

void SimulationData::updateActiveCells() {
  activeCellsChanged = false;
  if (static_cast<std::size_t>(currentRegion) >= inputRegions.size()) return;
  const std::vector<std::int32_t>& regionActnum = currentInputRegion().grid.actnum;
  if (regionActnum.empty()) return;
  bool differs = false;
  for (std::size_t i = 0; i < regionActnum.size(); ++i)
    if (i >= grid.actnum.size() || regionActnum[i] != grid.actnum[i]) {
      differs = true;
      break;
    }
  if (!differs || !solverControl.activeWindowGiven) return;

  activeCellsChanged = true;
  grid.actnum = regionActnum;
  copyGridFromFirstRegion();
  // A model built from cell sizes and permeabilities keeps its volumes and
  // connections only in the simulation data: derive them again at full size.
  if (grid.volume.empty() && grid.conns.empty()) computeGridGeometry();
  grid.setIdentityCellMap();
  processGrid();
  createWells();
}

bool SimulationData::splitInputRegion(double t) {
  if (inputRegions.empty() || static_cast<std::size_t>(currentRegion) >= inputRegions.size()) return false;
  double before = 0.0;
  for (std::int32_t r = 0; r < currentRegion; ++r)
    before += inputRegions[static_cast<std::size_t>(r)]->solverControl.duration;
  const double split = t - before;

  std::vector<double> a, b;
  double elapsed = 0.0;
  for (double d : solverControl.timeSteps) {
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
  current.solverControl.timeSteps = a;
  current.solverControl.duration = split;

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
  next->solverControl.timeSteps = b;
  next->solverControl.duration = solverControl.duration - split;
  inputRegions.insert(inputRegions.begin() + currentRegion + 1, std::move(next));

  solverControl.timeSteps = a;
  solverControl.duration = split;
  return true;
}

}  // namespace kova
