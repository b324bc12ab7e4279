#include "wells/SegmentConnection.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <numbers>
#include <ostream>

#include "fluids/FluidModel.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/GenWell.hpp"

namespace kova {

namespace {

std::size_t at(int32_t k) { return static_cast<std::size_t>(k); }

constexpr double kSecondsPerDay = 86400.0;
constexpr double kPascalPerBar = 1e5;
constexpr double kLitresPerCubicMetre = 1000.0;
// Below this Reynolds number the flow counts as at rest: no friction.
constexpr double kNoFlowReynolds = 1e-6;
// Fanning friction factor at the laminar end of the transition (16 / 2000).
constexpr double kLaminarEndFactor = 0.008;
// Exponent of the relative-roughness term of the turbulent law.
constexpr double kRoughnessExponent = 10.0 / 9.0;

double roughnessTerm(double roughness, double hydraulicDiameter) {
  return std::pow(roughness / (3.7 * hydraulicDiameter), kRoughnessExponent);
}

}  // namespace

SegmentConnection::SegmentConnection(GenWell& well, std::pair<int32_t, int32_t> nodes, int32_t index)
    : node0(nodes.first), node1(nodes.second), m_well(well), m_index(index) {
  const CellPropertyLayout& l = well.layout();
  const int32_t np = l.numPhases;
  m_unknownsPerNode = l.unknownsPerCell;
  m_rateIndex = at(l.connectionRateIndex);
  m_phaseRateIndex = at(l.connectionPhaseRateIndex);
  if (at(index) < well.connectionRecords.size()) rateRecord = well.connectionRecords[at(index)];
  const std::array<int32_t, 2> ends{node0, node1};
  for (int32_t e = 0; e < 2; ++e) {
    const int32_t n = ends[at(e)];
    if (n < 0) {
      bindEnd(e, well.boundaryRow, nullptr);
      continue;
    }
    const std::span<tanglo::ADScalar> row = at(n) < well.nodeRows.size() ? well.nodeRows[at(n)] : std::span<tanglo::ADScalar>();
    bindEnd(e, row, at(n) < well.nodes.size() ? well.nodes[at(n)].get() : nullptr);
  }
  upstreamEnds.assign(at(np), 0);
  phaseRates.assign(at(np), tanglo::ADScalar());
  componentFlows.assign(at(np * m_unknownsPerNode), tanglo::ADScalar());
  volumeComponentFlows.assign(at(np * m_unknownsPerNode), tanglo::ADScalar());
}

SegmentConnection::~SegmentConnection() = default;

void SegmentConnection::bindEnd(int32_t e, std::span<tanglo::ADScalar> row, SegmentNode* node) {
  m_endRows[at(e)] = row;
  m_endNodes[at(e)] = node;
}

bool SegmentConnection::thermal() const {
  const NonlinearFormulation* f = m_well.formulation();
  return f != nullptr && f->isThermalRun();
}

// ---- one assembly ----------------------------------------------------------------------

void SegmentConnection::computeTerms() {
  // QM > 0 flows from NODE1 to NODE0: NODE1 is upstream; at rest NODE0.
  const int32_t u = rate().value() > 0.0 ? 1 : 0;
  computePhaseFlows(u);
  if (isOutside(u)) return;
  if (thermal()) kineticEnergyTerms(u);
  hydrostaticTerm();
  frictionTerm(u);
  accelerationTerm(u);
}

void SegmentConnection::computePhaseFlows(int32_t u) {
  const CellPropertyLayout& l = m_well.layout();
  const int32_t np = l.numPhases, nc = l.numComponents;
  std::span<const tanglo::ADScalar> up = endRow(u);
  if (isOutside(u)) {
    // Fluid entering from outside: the inner node's state (with the
    // injection temperature and composition of an injector), evaluated
    // again by the fluid copy.
    u = 1 - u;
    up = outsideRow(u);
  }
  for (int32_t p = 0; p < np; ++p) upstreamEnds[at(p)] = u;
  const tanglo::ADScalar& qm = rate();
  const bool heat = thermal();
  const SegmentNode* node = endNode(u);
  const double area = node != nullptr ? node->area() : 0.0;
  for (int32_t p = 0; p < np; ++p) {
    tanglo::ADScalar& qp = phaseRate(p);
    qp = qm * up[at(l.SAT + p)];
    const tanglo::ADScalar& density = up[at(l.DENSITY + p)];
    for (int32_t c = 0; c < nc; ++c) {
      const tanglo::ADScalar& x = up[at(l.XCP + p * nc + c)];
      volumeComponentFlow(p, c) = qp * x;
      componentFlow(p, c) = volumeComponentFlow(p, c) * density;
    }
    if (!heat) continue;
    // Homogeneous flow: every phase moves with the mixture, at QM over the
    // upstream area. Specific energy: enthalpy plus that kinetic energy.
    phaseRates[at(p)] = qm;
    kineticEnergy(up, p, phaseRates[at(p)], area, m_sum);
    m_sum += up[at(l.ENTHALPY + p)];
    volumeComponentFlow(p, nc) = qp * m_sum;
    componentFlow(p, nc) = volumeComponentFlow(p, nc) * density;
  }
}

void SegmentConnection::kineticEnergy(std::span<const tanglo::ADScalar> row, int32_t p, const tanglo::ADScalar& rate,
                                      double area, tanglo::ADScalar& out) const {
  const CellPropertyLayout& l = m_well.layout();
  const tanglo::ADScalar& density = row[at(l.DENSITY + p)];
  if (!(area > 0.0) || !(density.value() > 0.0)) {
    out = 0.0;
    out.makeConstant();
    return;
  }
  // 0.5 v^2 (J/kg) with v = rate / area in m/s, times the mass per amount
  // of the phase's DENSITY entry (mass density in kg/m3 over an amount per
  // litre): J per amount, the unit of ENTHALPY.
  out = rate * rate;
  out *= row[at(l.MASS_DENSITY + p)] / density;
  out *= 0.5 / (kLitresPerCubicMetre * area * area * kSecondsPerDay * kSecondsPerDay);
}

std::span<const tanglo::ADScalar> SegmentConnection::outsideRow(int32_t inner) {
  const CellPropertyLayout& l = m_well.layout();
  const SegmentNode& node = *endNode(inner);
  std::vector<tanglo::ADScalar>& b = m_well.boundaryRow;
  for (std::size_t k = 0; k < b.size() && k < node.row.size(); ++k) b[k] = node.row[k].value();
  if (!m_well.isProducer()) {
    const WellControl& control = m_well.currentControl();
    b[at(l.TEMP)] = control.temperature;
    for (int32_t c = 0; c < l.numComponents && at(c) < control.composition.size(); ++c)
      b[at(l.ZC + c)] = control.composition[at(c)];
  }
  const int32_t count = m_well.numItems();
  int32_t status = m_well.itemStatus()[at(node.index())];
  m_well.fluidCopy->computeCellProperties(b, m_well.flashState(count), count, status);
  return b;
}

void SegmentConnection::kineticEnergyTerms(int32_t u) {
  const CellPropertyLayout& l = m_well.layout();
  SegmentNode& n = *endNode(u);
  const std::span<tanglo::ADScalar> row = endRow(u);
  const double volume = n.volume();
  // Height the fluid leaving the node rises over the node's segment, times
  // g in m/s2, over 1000: kJ per kg, the energy rows being in kJ (m3 times
  // amount per litre times J per amount).
  const double lift = std::cos(n.record.inclination) * n.length() * m_well.gravity * kPascalPerBar / kLitresPerCubicMetre;
  for (int32_t p = 0; p < l.numPhases; ++p) {
    const tanglo::ADScalar& q = phaseRates[at(p)];
    // Mass flow (kg/day) of the phase leaving the node times that lift.
    m_sum = row[at(l.SAT + p)] * row[at(l.MASS_DENSITY + p)];
    n.m_gravityWork += m_sum * q * lift;
    // Kinetic energy held in the node: its amount of the phase times the
    // specific kinetic energy.
    kineticEnergy(row, p, q, n.area(), m_factor);
    m_sum = row[at(l.SAT + p)] * row[at(l.DENSITY + p)];
    row[at(l.ENERGY_TOT)] += m_sum * m_factor * volume;
  }
}

void SegmentConnection::hydrostaticTerm() {
  if (hasOutsideEnd()) {
    hydrostatic = 0.0;
    return;
  }
  const SegmentNode& a = *endNode(0);
  const SegmentNode& b = *endNode(1);
  hydrostatic = (a.mixtureDensity() + b.mixtureDensity()) * (0.5 * m_well.gravity * (b.depth() - a.depth()));
}

void SegmentConnection::frictionTerm(int32_t u) {
  friction = 0.0;
  if (m_well.frictionTerm == 0) return;
  const SegmentNode& n = *endNode(u);
  const tanglo::ADScalar& qm = rate();
  const double area = n.area(), diameter = n.hydraulicDiameter();
  // A node whose status has no phase has no viscosity: nothing flows to rub.
  if (!(n.mixtureViscosity().value() > 0.0)) return;
  m_reynolds = n.mixtureDensity() * abs(qm) * (1000.0 * diameter / (area * kSecondsPerDay)) / n.mixtureViscosity();
  if (std::abs(m_reynolds.value()) < kNoFlowReynolds) return;
  frictionFactor(m_reynolds, n.record.roughness, diameter, n.transitionSlope(), m_factor);
  double length = 0.0;
  for (int32_t e = 0; e < 2; ++e)
    if (endNode(e) != nullptr) length += endNode(e)->length();
  length *= 0.5;
  const double sign = u == 1 ? 1.0 : -1.0;
  const double c = sign * (2.0 / kSegmentRateSquareToBar) * length / (area * area * diameter);
  m_sum = n.mixtureDensity() * qm * qm;
  friction = m_factor * m_sum * c;
}

void SegmentConnection::accelerationTerm(int32_t u) {
  acceleration = 0.0;
  if (m_well.pressureTerms != 1) return;
  const CellPropertyLayout& l = m_well.layout();
  m_sum = 0.0;
  for (int32_t p = 0; p < l.numPhases; ++p) {
    const int32_t e = upstreamEnds[at(p)];
    const SegmentNode* n = endNode(e);
    if (n == nullptr) continue;
    const tanglo::ADScalar& density = endRow(e)[at(l.MASS_DENSITY + p)];
    for (const int32_t k : m_well.nodePerforations[at(n->index())]) m_sum += density * m_well.perforationPhaseRate(k, p);
  }
  const double area = endNode(u)->area();
  acceleration = rate() * m_sum * (2.0 / (area * area * kSegmentRateSquareToBar));
}

void SegmentConnection::momentumResidual(tanglo::ADScalar& residual, double& scale) {
  const auto pres = at(m_well.layout().PRES);
  const tanglo::ADScalar& p0 = endRow(0)[pres];
  const tanglo::ADScalar& p1 = endRow(1)[pres];
  residual = p1 - p0 - hydrostatic - friction;
  residual -= acceleration;
  scale = std::max(p0.value(), p1.value());
}

double SegmentConnection::applyUpdate(double increment) {
  tanglo::ADScalar& qm = rate();
  qm.setValue(qm.value() - increment);
  return qm.value();
}

tanglo::ADScalar& SegmentConnection::componentFlow(int32_t p, int32_t c) {
  return componentFlows[at(p * m_unknownsPerNode + c)];
}

tanglo::ADScalar& SegmentConnection::volumeComponentFlow(int32_t p, int32_t c) {
  return volumeComponentFlows[at(p * m_unknownsPerNode + c)];
}

// ---- friction-factor law ----------------------------------------------------------------

double SegmentConnection::transitionSlope(double roughness, double hydraulicDiameter) {
  const double root = -3.6 * std::log10(roughnessTerm(roughness, hydraulicDiameter) + 6.9 / kTurbulentReynolds);
  const double f4000 = 1.0 / (root * root);
  return (f4000 - kLaminarEndFactor) / (kTurbulentReynolds - kLaminarReynolds);
}

void SegmentConnection::frictionFactor(const tanglo::ADScalar& re, double roughness, double hydraulicDiameter,
                                       double slope, tanglo::ADScalar& f) {
  if (re.value() < kLaminarReynolds) {
    f = 16.0 / re;
  } else if (re.value() > kTurbulentReynolds) {
    // 1 / (-3.6 log10(6.9 / Re + r))^2
    f = pow(log10(6.9 / re + roughnessTerm(roughness, hydraulicDiameter)), -2.0) / (3.6 * 3.6);
  } else {
    f = (re - kLaminarReynolds) * slope + kLaminarEndFactor;
  }
}

// ---- report -----------------------------------------------------------------------------

void SegmentConnection::writeHeader(std::ostream& out) const {
  out << std::setw(6) << "NODE0" << std::setw(6) << "NODE1" << std::setw(12) << "QM";
  for (std::size_t i = 0; i < phaseRates.size(); ++i) out << std::setw(11) << "QP" << i;
  out << "\n";
}

void SegmentConnection::writeRow(std::ostream& out) const {
  out << std::setw(6) << node0 + 1 << std::setw(6) << node1 + 1 << std::setprecision(4);
  out << std::setw(12) << rate().value();
  for (std::size_t p = 0; p < phaseRates.size(); ++p) out << std::setw(12) << rateRecord[m_phaseRateIndex + p].value();
  out << "\n";
}

}  // namespace kova
