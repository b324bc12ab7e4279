/*
 * Evaluates, assembles and updates one wellbore node as if it were a reservoir cell, leaving the
 * cell physics to the run's formulation and the well's fluid copy. Geometry comes first, because
 * its volume enters the property evaluation and the accumulation. For each assembly the properties
 * must be computed before the connections add their gravity work, and the equations are assembled
 * after both. The Newton correction builds a trial vector in a row owned by the well and copies it
 * into the node's own row only once all checks have passed, so a refused step leaves the node's
 * values alone.
 */
#include "wells/SegmentNode.hpp"

#include <cmath>
#include <iomanip>
#include <numbers>
#include <ostream>
#include <sstream>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "fluids/FluidModel.hpp"
#include "platform/Check.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/GenWell.hpp"

namespace kova {

namespace {

// A negative k would turn into a huge index, so signs must be tested before the call, as
// varsCorrection does with r[k].
std::size_t at(int32_t k) { return static_cast<std::size_t>(k); }

// A node below this volume stores nothing.
constexpr double kTinyVolume = 1e-8;

}  // namespace

SegmentNode::SegmentNode(GenWell& well, const SegmentSpec& segment, int32_t index)
    : record(segment), m_index(index), m_itemIndex(index + well.firstItem()), m_well(well) {
  // While the well has no references yet, both spans stay empty; computeGeometry tolerates an
  // empty row, but the methods that index row need it bound.
  if (at(index) < well.nodeRows.size()) row = well.nodeRows[at(index)];
  if (at(index) < well.nodePreviousValues.size()) previous = well.nodePreviousValues[at(index)];
}

SegmentNode::~SegmentNode() = default;

// For an annulus (flowPath 1) four times the area over the wetted perimeter reduces to outer minus
// inner diameter: 0.2 and 0.1 give a hydraulic diameter of 0.1 and an area of pi * (0.01 - 0.0025)
// = 0.02356. The negated comparisons also stop on NaN.
void SegmentNode::computeGeometry() {
  const double d = record.diameter;
  if (record.flowPath == 1) {
    const double outer = record.outerDiameter;
    m_hydraulicDiameter = outer - d;
    record.flowArea = std::numbers::pi * (0.25 * outer * outer - 0.25 * d * d);
  } else {
    m_hydraulicDiameter = d;
    record.flowArea = std::numbers::pi * 0.25 * d * d;
  }
  // Friction and acceleration divide by both: a segment without a flow
  // cross-section cannot carry a rate.
  if (!(m_hydraulicDiameter > 0.0) || !(record.flowArea > 0.0)) {
    std::ostringstream msg;
    msg << "Well " << m_well.name << ": segment " << m_index + 1 << " has no flow cross-section (diameter " << d;
    if (record.flowPath == 1) msg << ", outer diameter " << record.outerDiameter;
    msg << ")\n";
    fatal(msg.str(), 1);
  }
  // Needs the hydraulic diameter set above, since the slope depends on roughness and diameter
  // together.
  record.frictionCoefficient = SegmentConnection::transitionSlope(record.roughness, m_hydraulicDiameter);
  record.volume = record.length * record.flowArea;
  if (!row.empty()) row[at(m_well.layout().PV)] = record.volume;
}

void SegmentNode::computeProperties(tanglo::ADLevelSet& state, std::span<tanglo::ADScalar> properties,
                                    int32_t status) {
  const CellPropertyLayout& l = m_well.layout();
  NonlinearFormulation& formulation = *m_well.formulation();
  FluidModel& fluid = *m_well.fluidCopy;
  // The item index, not the node index, names the node to the formulation:
  // per-item data of a formulation covers cells and well nodes alike, and a
  // node never reads a reservoir cell's entry.
  const tanglo::ADScalar volume(record.volume);
  // Lets computeHeatExchange read the temperature being evaluated, which need not be the node's
  // own row. It is cleared at the end so that a later direct call falls back to row.
  m_evaluated = properties;
  formulation.computeProperties(properties, m_itemIndex, volume, status, fluid);
  // Cleared here because the connections add to it afterwards; evaluating the node again after
  // their terms would lose that work.
  m_gravityWork = 0.0;
  m_mixtureDensity = 0.0;
  for (int32_t p = 0; p < l.numPhases; ++p)
    m_mixtureDensity += properties[at(l.MASS_DENSITY + p)] * properties[at(l.SAT + p)];
  fluid.computeMobilitiesAndMixtureViscosity(properties, formulation.statusPhases(status), m_mixtureViscosity);
  if (formulation.isThermalRun()) computeHeatExchange(state);
  m_evaluated = {};
}

// The coefficient is negative, so the result is negative when the node is hotter than its
// surroundings: t = 350 against 300 with a coefficient of -2 gives -100. Cell temperatures enter
// as AD values, so the derivatives with respect to the cells' unknowns are kept.
void SegmentNode::computeHeatExchange(tanglo::ADLevelSet& state) {
  const CellPropertyLayout& l = m_well.layout();
  // Entries are perforation numbers of the well, not cell numbers; cells() translates them.
  const std::vector<int32_t>& perforations = m_well.nodePerforations[at(m_index)];
  const auto width = at(l.propertyCount);
  const auto cellValue = [&](int32_t k, int32_t property) -> const tanglo::ADScalar& {
    const int32_t cell = m_well.cells()[at(k)];
    return state.levels[0].values[at(cell) * width + at(property)];
  };
  const double diameter = record.flowPath == 1 ? record.outerDiameter : record.diameter;
  const double coefficient = -std::numbers::pi * diameter * record.heatTransferCoefficient * record.length;
  // The row being evaluated (the node's own, or the well's work row at
  // initialisation).
  const tanglo::ADScalar& t = (m_evaluated.empty() ? row : m_evaluated)[at(l.TEMP)];
  if (perforations.empty()) {
    m_heatExchange = (t - record.surroundingTemperature) * coefficient;
  } else if (perforations.size() == 1) {
    m_heatExchange = (t - cellValue(perforations[0], l.TEMP)) * coefficient;
  } else {
    // Pore-volume-weighted temperature of the perforated cells.
    tanglo::ADScalar volume(0.0);
    // Holds the weighted temperature sum first, then the mean, and only at the end the heat. Pore
    // volumes 1 and 3 at 300 and 340 give (300 + 1020) / 4 = 330.
    m_heatExchange = 0.0;
    for (const int32_t k : perforations) {
      m_heatExchange += cellValue(k, l.PV) * cellValue(k, l.TEMP);
      volume += cellValue(k, l.PV);
    }
    m_heatExchange /= volume;
    m_heatExchange = (t - m_heatExchange) * coefficient;
  }
}

void SegmentNode::assembleEquations(std::span<tanglo::ADScalar> rows, std::span<double> scales, double dt) {
  const CellPropertyLayout& l = m_well.layout();
  NonlinearFormulation& formulation = *m_well.formulation();
  const int32_t status = m_well.itemStatus()[at(m_index)];
  KOVA_CHECK(previous.size() >= row.size());
  if (m_well.segmentAccumulation == 1 && record.volume > kTinyVolume) {
    formulation.computeAccumulation(rows, scales, row, previous);
  } else {
    // The terms below add to these rows, so without an accumulation they must start from zero.
    for (int32_t k = 0; k < l.unknownsPerCell; ++k) {
      rows[at(k)] = 0.0;
      scales[at(k)] = 0.0;
    }
  }
  if (formulation.isThermalRun()) {
    // The energy equation follows the numComponents component equations.
    tanglo::ADScalar& energy = rows[at(l.numComponents)];
    energy -= m_gravityWork * dt;
    energy += m_heatExchange * dt;
  }
  formulation.assembleLocalEquations(rows, row, status, scales, m_itemIndex, {});
}

void SegmentNode::varsCorrection(std::span<const double> slice, tanglo::ADLevelSet& state, MaxChangeCriteria& limits,
                                 bool chop, int32_t& status, int32_t& result) {
  const CellPropertyLayout& l = m_well.layout();
  NonlinearFormulation& formulation = *m_well.formulation();
  // Maps each property to its position in the increment; a negative or too large entry marks a
  // property that is not an unknown of this node and keeps its value here.
  const int* r = state.levels[0].indicatorRow(at(m_itemIndex));
  // Scratch shared through the well: its contents last only until the next user overwrites them.
  std::vector<tanglo::ADScalar>& next = m_well.boundaryRow;
  const auto count = at(l.propertyCount);
  m_values.resize(count);
  bool finite = true;
  for (std::size_t k = 0; k < count; ++k) {
    m_values[k] = row[k].value();
    const bool variable = r[k] >= 0 && at(r[k]) < slice.size();
    // The increment is subtracted: a value of 200 with an increment of 5 becomes 195.
    next[k] = variable ? m_values[k] - slice[at(r[k])] : m_values[k];
    finite = finite && std::isfinite(next[k].value());
  }
  // Dependent values are closed before chopping, so the chop compares a complete trial vector with
  // the old values.
  formulation.computeClosure(next, status);
  if (chop) formulation.chopAppleyard(next, m_values, status);
  const double pres = next[at(l.PRES)].value();
  // A non-finite increment is refused like any other invalid state.
  const int32_t check = finite ? formulation.checkVariables(next) : -1;
  if (check < 0) {
    std::ostringstream line;
    line << "varsCorrection return " << check << " at  Well: " << m_well.name << ", segment: " << m_index
         << ", pres = " << pres << "\n";
    Logger::instance().channel(2) << line.str();
    result = -1;
    return;
  }
  int32_t next_status = status;
  formulation.updatePhaseStatus(next, m_well.flashState(m_index), m_itemIndex, next_status, *m_well.fluidCopy,
                                false);
  // The change is judged against the status in the state storage, not against the status argument.
  const int32_t stored = state.levels[0].statuses[at(m_itemIndex)];
  if (next_status != stored) {
    std::ostringstream line;
    line << "Well: " << m_well.name << ", segment: " << m_index << ", status: " << stored << " --> " << next_status
         << " at p = " << pres << "; t = " << next[at(l.TEMP)].value() << "; double zc[]={ ";
    for (int32_t c = 0; c < l.numComponents; ++c)
      line << (c > 0 ? ", " : "") << next[at(l.ZC + c)].value();
    line << "};\n";
    Logger::instance().channel(3) << line.str();
  }
  if (next_status < 0) {
    std::ostringstream line;
    line << "Status < 0 at Well: " << m_well.name << ", segment: " << m_index << ", FAIL to define status";
    Logger::instance().channel(2) << line.str();
    result = -1;
    return;
  }
  // A failure reported by an earlier node of the well stands.
  if (next_status != stored && result >= 0) result = 1;
  status = next_status;
  // Reached only by accepted updates, so refused trial values never count towards the change
  // limits.
  limits.accumulateCell(std::span<const tanglo::ADScalar>(next), std::span<const double>(m_values), m_itemIndex, l);
  // Only the values are replaced; the unknowns keep their derivative seeds.
  for (std::size_t k = 0; k < count; ++k) row[k].setValue(next[k].value());
}

// ---- report -----------------------------------------------------------------------------

void SegmentNode::writeHeader(std::ostream& out) const {
  const CellPropertyLayout& l = m_well.layout();
  out << std::setw(6) << "NODE" << std::setw(12) << "p";
  // Width 11 plus a one-digit index fills the 12 characters of a value column.
  for (int32_t i = 0; i < l.numPhases; ++i) out << std::setw(11) << "S" << i;
  for (int32_t j = 0; j < l.numComponents; ++j) out << std::setw(11) << "Z" << j;
  out << std::setw(6) << "STAT" << "\n";
}

// Nodes are numbered from 1 here, but from 0 in the log lines of varsCorrection. The precision of
// 4 stays set on the stream afterwards.
void SegmentNode::writeRow(std::ostream& out) const {
  const CellPropertyLayout& l = m_well.layout();
  out << std::setw(6) << m_index + 1 << std::setprecision(4);
  out << std::setw(12) << row[at(l.PRES)].value() << std::setw(12) << row[at(l.TEMP)].value();
  for (int32_t p = 0; p < l.numPhases; ++p) out << std::setw(12) << row[at(l.SAT + p)].value();
  for (int32_t c = 0; c < l.numComponents; ++c) out << std::setw(12) << row[at(l.ZC + c)].value();
  out << std::setw(6) << m_well.itemStatus()[at(m_index)] << "\n";
}

}  // namespace kova
