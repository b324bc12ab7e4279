// Wells of the simulation data: well objects built from the well
// specifications, the Peaceman well index and the control lists.
#include <cmath>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "input/SimulationData.hpp"
#include "input/WellEnumerations.hpp"
#include "wells/GenWell.hpp"
#include "wells/StdWell.hpp"
#include "wells/WellControl.hpp"

namespace kova {

namespace {

// 2 pi times the metric Darcy factor 0.00852671467191601.
constexpr double kWellIndexFactor = 0.05357492834509528;
constexpr double kPeacemanFactor = 0.28;
constexpr double kPermeabilityThreshold = 1e-12;
constexpr double kDenominatorThreshold = 1e-64;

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

}  // namespace

double peacemanRadius(double d1, double d2, double k1, double k2) {
  const bool k1ok = k1 > kPermeabilityThreshold, k2ok = k2 > kPermeabilityThreshold;
  if (k1ok && k2ok) {
    const double numerator = std::sqrt(std::sqrt(k2 / k1) * d1 * d1 + std::sqrt(k1 / k2) * d2 * d2);
    return kPeacemanFactor * numerator / (std::pow(k1 / k2, 0.25) + std::pow(k2 / k1, 0.25));
  }
  if (k1ok) return d1;
  if (k2ok) return d2;
  return std::sqrt(d1 * d1 + d2 * d2);
}

double SimulationData::computeWellIndex(const PerforationSpec& p) const {
  if (p.wellIndex > 0.0) return p.wellIndex;
  const GridGeometryInput& g = gridGeometry;
  if (g.DX.empty() || g.DY.empty() || g.DZ.empty() || g.PERMX.empty() || g.PERMY.empty() || g.PERMZ.empty() ||
      p.diameter < 0.0)
    return -1.0;
  // The deck reader keeps cell numbers inside the grid; an array shorter than
  // the grid cannot give the cell's values.
  if (p.cellIndex < 0) return -1.0;
  const std::size_t c = static_cast<std::size_t>(p.cellIndex);
  for (const std::vector<double>* a : {&g.DX, &g.DY, &g.DZ, &g.PERMX, &g.PERMY, &g.PERMZ})
    if (c >= a->size()) return -1.0;

  double d1, d2, length, k1, k2;
  switch (p.direction) {
    case 0:
      d1 = g.DY[c], d2 = g.DZ[c], length = g.DX[c], k1 = g.PERMY[c], k2 = g.PERMZ[c];
      break;
    case 1:
      d1 = g.DX[c], d2 = g.DZ[c], length = g.DY[c], k1 = g.PERMX[c], k2 = g.PERMZ[c];
      break;
    case 2:
      d1 = g.DX[c], d2 = g.DY[c], length = g.DZ[c], k1 = g.PERMX[c], k2 = g.PERMY[c];
      break;
    default:
      return -1.0;
  }
  const double kh = p.kh >= 0.0 ? p.kh : std::sqrt(k1 * k2) * length;
  const double r0 = peacemanRadius(d1, d2, k1, k2);
  const double f = std::log(2.0 * r0 / p.diameter) + p.skin;
  // Also refuses a zero diameter (f infinite) and NaN.
  if (f > kDenominatorThreshold && std::isfinite(f)) return kWellIndexFactor * kh / f;
  return -1.0;
}

std::vector<WellControl> SimulationData::buildControlList(const WellSpecification& spec) const {
  double temperature = spec.injectionTemperature;
  if (!(temperature > 0.0)) temperature = grid.temperature.empty() ? 0.0 : grid.temperature.front();

  WellControl base;
  static_cast<WellStream&>(base) = spec;
  base.temperature = temperature;
  base.composition = spec.injectionComposition;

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

std::unique_ptr<Well> SimulationData::createWell(const WellSpecification& spec) const {
  const std::string name = spec.name;
  std::vector<std::int32_t> cells, segments;
  std::vector<double> depths, indices;
  Logger& logger = Logger::instance();

  for (const PerforationSpec& p : spec.perforations) {
    const bool inGrid = p.cellIndex >= 0 && static_cast<std::size_t>(p.cellIndex) < grid.cellMap.size();
    if (!inGrid) {
      // Only a grid changed after the completion was read can get here.
      if (p.status == 0)
        logger.channel(0) << "Warning: Well " << paddedName(name) << ", Perforation " << perforationText(p)
                          << " ignored because it lies outside the grid \n";
      continue;
    }
    const std::int32_t active = grid.cellMap[static_cast<std::size_t>(p.cellIndex)];
    if (active < 0) {
      if (p.status == 0)
        logger.channel(3) << "Warning: Well " << paddedName(name) << ", Perforation " << perforationText(p)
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
    const double wi = computeWellIndex(p);
    if (wi > 0.0) {
      indices.push_back(wi);
      cells.push_back(active);
      const std::size_t a = static_cast<std::size_t>(active);
      depths.push_back(a < grid.depth.size() ? grid.depth[a] : 0.0);
      segments.push_back(p.segment);
      logger.channel(3) << "Well Index for Well " << name << " at Perforation " << perforationText(p) << " = " << wi
                        << "\n";
    } else {
      logger.channel(1) << "Warning: Cannot compute Well Index for Well " << paddedName(name) << " at Perforation "
                        << perforationText(p) << "; \n";
    }
  }

  const std::vector<WellControl> controls = buildControlList(spec);
  std::unique_ptr<Well> well;
  if (spec.isMultisegment)
    well = std::make_unique<GenWell>(name, spec.wellType, cells, depths, indices, controls, spec, segments);
  else
    well = std::make_unique<StdWell>(name, spec.wellType, cells, depths, indices, controls);

  if (spec.refDepth >= 1e-12) well->referenceDepth = spec.refDepth;
  else if (!depths.empty()) well->referenceDepth = depths.front();
  else well->referenceDepth = spec.refDepth;
  return well;
}

void SimulationData::createWells() {
  for (auto& well : wells) well.reset();
  wells.clear();
  for (const auto& entry : wellModel.wellSpecs) wells.push_back(createWell(entry.second));
  mechanicsEquations.reset();
  if (withGeomechanics) mechanicsEquations = std::make_unique<MechanicsEquations>();
}

}  // namespace kova
