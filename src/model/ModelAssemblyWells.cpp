// Well objects of the simulation: one standard or multisegment well per
// specification, with its active perforated cells, depths, well indices and
// control list; and the mechanics equation block of a geomechanics run.
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "input/WellEnumerations.hpp"
#include "model/ModelAssembly.hpp"
#include "wells/GenWell.hpp"
#include "wells/StdWell.hpp"
#include "wells/WellControl.hpp"

namespace kova {

namespace {

// " [ I J K ]" part of the perforation messages, each coordinate in width 3.
std::string perforationText(const PerforationSpec& p) {
  std::ostringstream s;
  s << "[ " << std::setw(3) << p.cell[0] << " " << std::setw(3) << p.cell[1] << " " << std::setw(3) << p.cell[2]
    << " ]";
  return s.str();
}

std::string paddedName(const std::string& name) {
  std::ostringstream s;
  s << std::setw(8) << name;
  return s.str();
}

std::vector<double> defaultInjectionStream(const FluidData& fluid, const PhaseIndexSet& phases, int injectedFluid) {
  // Without WELLSTRE an injector injects its fluid's own component. In a run
  // whose components are the phases' surface components (component j lives
  // in phase j) that is the component of the injected phase; other runs have
  // no such component, and their injectors need WELLSTRE.
  if (fluid.nc != fluid.np || fluid.nc <= 0) return {};
  int phase = -1;
  switch (injectedFluid) {
    case 0: phase = phases.water; break;
    case 1:
    case 2: phase = phases.gas; break;
    case 3: phase = phases.oil; break;
    default: break;
  }
  if (phase < 0 || phase >= fluid.nc) return {};
  std::vector<double> z(static_cast<std::size_t>(fluid.nc), 0.0);
  z[static_cast<std::size_t>(phase)] = 1.0;
  return z;
}

}  // namespace

std::vector<WellControl> ModelAssembly::buildControlList(const WellSpecification& spec) const {
  const SimulationData& d = m_data;
  double temperature = spec.injectionTemperature;
  if (!(temperature > 0.0)) temperature = d.grid.temperature.empty() ? 0.0 : d.grid.temperature.front();

  WellControl base;
  static_cast<WellStream&>(base) = spec;
  base.temperature = temperature;
  base.composition = spec.injectionComposition;
  if (base.composition.empty() && spec.wellType != -1)
    base.composition = defaultInjectionStream(d.fluid, d.phases, spec.injectedFluid);

  std::vector<WellControl> list;
  if (spec.control != ControlNone) {
    int other = ControlNone;
    double target = 0.0;
    if (spec.wellType == -1) {
      if (spec.control == ControlBHP) {
        const double rates[] = {spec.gasRate, spec.oilRate, spec.waterRate, spec.liquidRate, spec.resvRate};
        for (int r = 0; r < 5; ++r)
          if (rates[r] > 0.0) {
            target = rates[r];
            other = r + 1;
            break;
          }
      } else {
        other = ControlBHP;
        switch (spec.control) {
          case ControlGRAT: target = spec.gasRate; break;
          case ControlORAT: target = spec.oilRate; break;
          case ControlWRAT: target = spec.waterRate; break;
          case ControlLRAT: target = spec.liquidRate; break;
          case ControlRESV: target = spec.resvRate; break;
          default: target = 0.0; break;
        }
      }
    } else {
      target = spec.injectionRate;
      if (spec.control == ControlBHP && target < 0.0) other = injectorRateControl(spec.injectedFluid);
      else if (spec.control == ControlGRAT || spec.control == ControlWRAT) other = ControlBHP;
    }
    WellControl record = base;
    record.kind = spec.control;
    record.otherKind = other;
    record.target = tanglo::ADScalar(target);
    record.bhpLimit = tanglo::ADScalar(spec.targetBhp);
    list.push_back(record);
    if (other != ControlNone) {
      record.kind = other;
      record.otherKind = spec.control;
      list.push_back(record);
    }
  }
  WellControl closed = base;
  closed.kind = ControlNone;
  closed.otherKind = ControlNone;
  closed.target = tanglo::ADScalar(0.0);
  closed.bhpLimit = tanglo::ADScalar(0.0);
  list.push_back(closed);
  return list;
}

std::unique_ptr<Well> ModelAssembly::createWell(const WellSpecification& spec) const {
  const SimulationData& d = m_data;
  const std::string name = spec.name;
  std::vector<std::int32_t> cells, segments;
  std::vector<double> depths;
  std::vector<tanglo::ADScalar> indices;
  Logger& logger = Logger::instance();

  for (const PerforationSpec& p : spec.perforations) {
    const bool inGrid = p.cellIndex >= 0 && static_cast<std::size_t>(p.cellIndex) < d.grid.cellMap.size();
    if (!inGrid) {
      // Only a grid changed after the completion was read can get here.
      if (p.status == 0)
        logger.channel(0) << "Warning: Well " << paddedName(name) << ", Perforation " << perforationText(p)
                          << " ignored because it lies outside the grid \n";
      continue;
    }
    const std::int32_t active = d.grid.cellMap[static_cast<std::size_t>(p.cellIndex)];
    if (active < 0) {
      // At the default level: an open completion that takes no part in the
      // run changes the well's behaviour, and the user must see it.
      if (p.status == 0)
        logger.channel(0) << "Warning: Well " << paddedName(name) << ", Perforation " << perforationText(p)
                          << " ignored because of inactive cells \n";
      continue;
    }
    if (p.status != 0) continue;
    if (spec.isMultisegment && (p.segment < 0 || static_cast<std::size_t>(p.segment) >= spec.segments.size())) {
      // A completion added after WELSEGS may name a segment the well does not
      // have; the well model could not place its inflow.
      logger.channel(0) << "Warning: Well " << paddedName(name) << ", Perforation " << perforationText(p)
                        << " ignored because its segment " << p.segment + 1 << " is not one of the well's "
                        << spec.segments.size() << " segments \n";
      continue;
    }
    const double wi = d.computeWellIndex(p);
    if (wi > 0.0) {
      indices.push_back(wi);
      cells.push_back(active);
      const std::size_t a = static_cast<std::size_t>(active);
      depths.push_back(a < d.grid.depth.size() ? d.grid.depth[a] : 0.0);
      segments.push_back(p.segment);
      logger.channel(3) << "Well Index for Well " << name << " at Perforation " << perforationText(p) << " = " << wi
                        << "\n";
    } else {
      logger.channel(0) << "Warning: Cannot compute Well Index for Well " << paddedName(name) << " at Perforation "
                        << perforationText(p) << "; \n";
    }
  }

  const std::vector<WellControl> controls = buildControlList(spec);
  std::unique_ptr<Well> well;
  if (spec.isMultisegment)
    well = std::make_unique<GenWell>(name, spec.wellType, cells, depths, indices, controls, spec, segments);
  else
    well = std::make_unique<StdWell>(name, spec.wellType, cells, depths, indices, controls, spec);

  if (spec.refDepth >= 1e-12) well->referenceDepth = spec.refDepth;
  else if (!depths.empty()) well->referenceDepth = depths.front();
  else well->referenceDepth = spec.refDepth;
  return well;
}

std::vector<std::shared_ptr<Well>> ModelAssembly::createWells() const {
  std::vector<std::shared_ptr<Well>> wells;
  for (const auto& entry : m_data.wellModel.wellSpecs) wells.push_back(createWell(entry.second));
  return wells;
}

std::unique_ptr<MechanicsEquations> ModelAssembly::createMechanicsEquations() const {
  if (!m_data.withGeomechanics && !m_data.sequentialGeomechanics) return nullptr;
  return std::make_unique<MechanicsEquations>(m_data.geomechanicalModel.get());
}

}  // namespace kova
