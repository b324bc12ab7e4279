#include "wells/DriftFluxConnection.hpp"

#include <algorithm>

#include "tables/CellPropertyLayout.hpp"
#include "wells/GenWell.hpp"
#include "wells/SegmentNode.hpp"

namespace kova {

namespace {
std::size_t at(int32_t k) { return static_cast<std::size_t>(k); }
// The well's gravity constant is in bar per (kg/m3) per m; the slip law
// works in SI.
constexpr double kPascalPerBar = 100000.0;
}  // namespace

DriftFluxConnection::DriftFluxConnection(GenWell& well, std::pair<int32_t, int32_t> nodes, int32_t index)
    : SegmentConnection(well, nodes, index),
      m_phases(currentPhaseIndices()),
      m_kuDiameters(kDefaultKutateladzeDiameters.begin(), kDefaultKutateladzeDiameters.end()),
      m_kuNumbers(kDefaultKutateladzeNumbers.begin(), kDefaultKutateladzeNumbers.end()) {
  const int32_t np = well.layout().numPhases;
  const auto exists = [np](int p) { return p >= 0 && p < np; };
  if (!exists(m_phases.gas)) m_phases.gas = -1;
  if (!exists(m_phases.oil)) m_phases.oil = -1;
  if (!exists(m_phases.water)) m_phases.water = -1;
  m_settings.hasGas = m_phases.gas >= 0;
  m_settings.hasWater = m_phases.water >= 0;
  m_settings.gravity = well.gravity * kPascalPerBar;
  m_settings.kutateladzeDiameters = m_kuDiameters;
  m_settings.kutateladzeNumbers = m_kuNumbers;
}

DriftFluxConnection::~DriftFluxConnection() = default;

void DriftFluxConnection::setModelData(std::span<const std::array<double, 9>> rows,
                                       std::span<const double> kuDiameters, std::span<const double> kuNumbers,
                                       double oilSpecificGravity) {
  for (std::size_t k = 0; k < rows.size() && k < m_rows.size(); ++k) m_rows[k] = DriftFluxCoefficients::fromRow(rows[k]);
  const std::size_t n = std::min(kuDiameters.size(), kuNumbers.size());
  if (n > 0) {
    m_kuDiameters.assign(kuDiameters.begin(), kuDiameters.begin() + static_cast<std::ptrdiff_t>(n));
    m_kuNumbers.assign(kuNumbers.begin(), kuNumbers.begin() + static_cast<std::ptrdiff_t>(n));
  }
  m_settings.kutateladzeDiameters = m_kuDiameters;
  m_settings.kutateladzeNumbers = m_kuNumbers;
  if (oilSpecificGravity > 0.0) m_settings.oilSpecificGravity = oilSpecificGravity;
}

tanglo::ADScalar DriftFluxConnection::gasOilSurfaceTension(const tanglo::ADScalar& p,
                                                           const tanglo::ADScalar& t) const {
  return driftflux::gasOilSurfaceTension(p, t, m_settings.oilSpecificGravity);
}

tanglo::ADScalar DriftFluxConnection::gasWaterSurfaceTension(const tanglo::ADScalar& p, const tanglo::ADScalar& t) {
  return driftflux::gasWaterSurfaceTension(p, t);
}

void DriftFluxConnection::loadEnds() {
  const CellPropertyLayout& l = m_well.layout();
  const auto phase = [](std::span<const tanglo::ADScalar> row, int32_t block, int p, tanglo::ADScalar& out) {
    if (p < 0)
      out = 0.0;
    else
      out = row[at(block + p)];
  };
  for (int32_t e = 0; e < 2; ++e) {
    const std::span<const tanglo::ADScalar> row = endRow(e);
    const SegmentNode& node = *endNode(e);
    DriftFluxEnd<tanglo::ADScalar>& end = m_ends[at(e)];
    end.pressure = row[at(l.PRES)];
    end.temperature = row[at(l.TEMP)];
    phase(row, l.SAT, m_phases.gas, end.gasSaturation);
    phase(row, l.SAT, m_phases.oil, end.oilSaturation);
    phase(row, l.SAT, m_phases.water, end.waterSaturation);
    phase(row, l.MASS_DENSITY, m_phases.gas, end.gasMassDensity);
    phase(row, l.MASS_DENSITY, m_phases.oil, end.oilMassDensity);
    phase(row, l.MASS_DENSITY, m_phases.water, end.waterMassDensity);
    end.depth = node.depth();
    end.inclination = node.record.inclination;
    end.area = node.area();
    end.hydraulicDiameter = node.hydraulicDiameter();
    end.coefficients = m_rows[node.record.flowPath == 1 ? 1 : 0];
  }
}

void DriftFluxConnection::computePhaseFlows(int32_t u) {
  // The slip law needs both end nodes; the well never builds a drift-flux
  // connection to the outside, but stay safe if it does.
  if (hasOutsideEnd() || endNode(0) == nullptr || endNode(1) == nullptr) {
    SegmentConnection::computePhaseFlows(u);
    return;
  }
  const CellPropertyLayout& l = m_well.layout();
  m_settings.thermal = thermal();
  loadEnds();
  computeDriftFlux(m_ends, rate(), u, m_settings, m_result);

  for (int32_t p = 0; p < l.numPhases; ++p) {
    phaseRate(p) = 0.0;
    upstreamEnds[at(p)] = 0;
  }
  if (m_phases.gas >= 0) {
    phaseRate(m_phases.gas) = m_result.gasRate;
    upstreamEnds[at(m_phases.gas)] = m_result.gasUpstream;
  }
  if (m_phases.oil >= 0) {
    phaseRate(m_phases.oil) = m_result.oilRate;
    upstreamEnds[at(m_phases.oil)] = m_result.oilUpstream;
  }
  if (m_phases.water >= 0) {
    phaseRate(m_phases.water) = m_result.waterRate;
    upstreamEnds[at(m_phases.water)] = m_result.waterUpstream;
  }
  computeComponentFlows(u);
  if (m_settings.thermal) computeEnergyFlows();
}

void DriftFluxConnection::computeComponentFlows(int32_t u) {
  const CellPropertyLayout& l = m_well.layout();
  const int32_t nc = l.numComponents;
  for (int32_t p = 0; p < l.numPhases; ++p)
    for (int32_t c = 0; c < nc; ++c) componentFlow(p, c) = 0.0;
  const std::span<const tanglo::ADScalar> rowU = endRow(u);
  const std::span<const tanglo::ADScalar> rowG = endRow(m_result.lower);
  const std::span<const tanglo::ADScalar> rowLiquid = endRow(m_result.liquidEnd);
  // x n of component c in phase p of a row.
  const auto x = [&l, nc](std::span<const tanglo::ADScalar> row, int p, int32_t c) -> const tanglo::ADScalar& {
    return row[at(l.XCP + p * nc + c)];
  };
  const auto n = [&l](std::span<const tanglo::ADScalar> row, int p) -> const tanglo::ADScalar& {
    return row[at(l.DENSITY + p)];
  };
  if (const int g = m_phases.gas; g >= 0) {
    // The drift part carries the lower end's gas, the convective part the upstream end's.
    for (int32_t c = 0; c < nc; ++c)
      componentFlow(g, c) = x(rowG, g, c) * n(rowG, g) * m_result.gasDrift +
                            x(rowU, g, c) * n(rowU, g) * m_result.gasConvective;
  }
  if (const int o = m_phases.oil; o >= 0) {
    for (int32_t c = 0; c < nc; ++c)
      componentFlow(o, c) = x(rowG, o, c) * n(rowG, o) * m_result.oilDrift +
                            x(rowLiquid, o, c) * n(rowLiquid, o) * m_result.oilConvective;
  }
  if (const int w = m_phases.water; w >= 0) {
    const std::span<const tanglo::ADScalar> row = endRow(m_result.waterUpstream);
    for (int32_t c = 0; c < nc; ++c) componentFlow(w, c) = x(row, w, c) * n(row, w) * m_result.waterRate;
  }
}

void DriftFluxConnection::computeEnergyFlows() {
  const CellPropertyLayout& l = m_well.layout();
  const int32_t nc = l.numComponents;
  for (tanglo::ADScalar& v : phaseRates) v = 0.0;
  if (m_phases.gas >= 0) phaseRates[at(m_phases.gas)] = m_result.gasVelocity;
  if (m_phases.oil >= 0) phaseRates[at(m_phases.oil)] = m_result.oilVelocity;
  if (const int w = m_phases.water; w >= 0) {
    const tanglo::ADScalar& s = endRow(m_result.waterUpstream)[at(l.SAT + w)];
    if (s.value() > kDriftFluxSmall) phaseRates[at(w)] = phaseRate(w) / s;
  }
  // phaseRates stay in m3/day, the unit the node's kinetic-energy and
  // gravity-work terms read them in.
  for (int32_t p = 0; p < l.numPhases; ++p) {
    const int32_t e = upstreamEnds[at(p)];
    const std::span<const tanglo::ADScalar> row = endRow(e);
    const double area = endNode(e)->area();
    if (row[at(l.SAT + p)].value() > kDriftFluxSmall && area > 0.0) {
      kineticEnergy(row, p, phaseRates[at(p)], area, m_kinetic);
    } else {
      m_kinetic = 0.0;
      m_kinetic.makeConstant();
    }
    componentFlow(p, nc) = phaseRate(p) * row[at(l.DENSITY + p)] * (row[at(l.ENTHALPY + p)] + m_kinetic);
  }
}

}  // namespace kova
