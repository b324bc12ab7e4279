#include "wells/Well.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <utility>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/OutputSettings.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "fluids/FluidModel.hpp"
#include "input/FluidData.hpp"
#include "input/SimulationData.hpp"
#include "platform/Check.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {

namespace {

constexpr double kTiny = 1e-8;

std::size_t at(std::int32_t k) { return static_cast<std::size_t>(k); }

// The derivative of a along the unknown b is seeded with (the columns where
// b's own gradient is not zero, weighted by it).
double derivativeAlong(const tanglo::ADScalar& a, const tanglo::ADScalar& b) {
  double sum = 0.0;
  const tanglo::DerivativeVector& g = b.gradient();
  for (const tanglo::DerivativeEntry* e = g.p_bob; e != g.p_eos; ++e)
    for (int k = 0; k < 4; ++k)
      if (e->slots.p_data[k] != 0.0)
        sum += e->slots.p_data[k] * a.derivative(e->block * 4 + static_cast<std::uint64_t>(k));
  return sum;
}

}  // namespace

const tanglo::ADScalar Well::s_zero;

const char* controlKindName(int32_t kind) {
  static const char* const names[] = {"BHP", "GRAT", "ORAT", "WRAT", "LRAT", "RESV"};
  return kind >= 0 && kind <= ControlRESV ? names[kind] : "SHUT";
}

const char* wellKindName(int32_t kind) {
  if (kind == WellKindStd) return "StdWell";
  if (kind == WellKindGen) return "GenWell";
  return "Well";
}

tanglo::ADScalar& scaleADScalar(tanglo::ADScalar& a, double c) {
  a *= c;
  return a;
}

Well::Well(std::string name_, int32_t wellType_, int32_t kind_, int32_t nodeCount, int32_t connectionCount,
           std::vector<int32_t> cells_, std::vector<double> depths_, std::vector<tanglo::ADScalar> wellIndices_,
           std::vector<WellControl> controls_, const WellSpecification& spec)
    : CoupledEquationBlock(nodeCount, connectionCount, cells_),
      name(std::move(name_)),
      wellType(wellType_),
      kind(kind_),
      depths(std::move(depths_)),
      wellIndices(std::move(wellIndices_)),
      perforationNodes(cells_.size(), 0),
      controls(std::move(controls_)),
      allowInverseFlow(spec.crossflow),
      specification(spec) {
  // The well needs the limits and the stream only; the geometry it holds itself.
  specification.perforations.clear();
  specification.segments.clear();
  specification.segmentConnections.clear();
  KOVA_CHECK((depths.size() == cells_.size() && wellIndices.size() == cells_.size()));
}

Well::~Well() = default;

const std::string& Well::kindName() const {
  static const std::string names[] = {"StdWell", "GenWell", "Well"};
  return names[kind == WellKindStd ? 0 : kind == WellKindGen ? 1 : 2];
}

const WellControl& Well::currentControl() const {
  KOVA_CHECK(!controls.empty());
  return controls[at(m_wellState.activeControl >= 0 ? m_wellState.activeControl : 0)];
}

// ---- set-up ------------------------------------------------------------------------------

void Well::setup(int32_t nodeOffset, int32_t connectionOffset, tanglo::ADLevelSet* state,
                 tanglo::StateSnapshot* oldState, NonlinearFormulation* formulation, const FluidModel& fluid,
                 const WellRunContext& context, bool keepState) {
  (void)keepState;
  m_context = std::make_unique<WellRunContext>(context);
  m_layout = &context.layout;
  // The variable map places each equation of a cell in the cell's rows.
  init(nodeOffset, connectionOffset, state, oldState, formulation,
       formulation != nullptr ? formulation->primaryVariableMap() : std::span<const std::int32_t>());
  const CellPropertyLayout& l = context.layout;
  const int32_t np = l.numPhases, nc = l.numComponents;
  const bool thermal = formulation != nullptr && formulation->isThermalRun();

  fluidCopy = createFluidCopy(fluid, flashCellCount);
  // One flash memory per node the model evaluates (not per reservoir cell).
  m_wellState.flashStates.assign(at(std::max(flashCellCount, 1)), CellFlashState(nc, np, context.fluid.kReuseWindow));
  m_wellState.switchCounter = 0;

  m_wellState.phaseSlopes.assign(at(np), 0.0);
  m_wellState.phaseIntercepts.assign(at(np), 0.0);
  componentRateWidth = nc + (thermal ? 1 : 0);
  perforationComponentRates.assign(at(numPerforations() * componentRateWidth), tanglo::ADScalar());
  perforationPhaseRates.assign(at(numPerforations() * np), tanglo::ADScalar());
  wellPhaseRates.assign(at(np + 1), tanglo::ADScalar());
  mixtureRow.assign(at(l.propertyCount), tanglo::ADScalar());
  mixtureRow[at(l.PRES)] = context.fluid.pres_sc;
  mixtureRow[at(l.TEMP)] = context.fluid.temp_sc;
  for (int32_t p = 0; p < np; ++p) mixtureRow[at(l.DENSITY + p)] = 1.0;
  m_wellState.mixtureStatus = isProducer() ? 2 : 0;
  // An injector needs the composition it injects; an empty one would be
  // flashed as whatever phase the flash picks for nothing.
  if (!isProducer() && nc > 0)
    for (const WellControl& c : controls)
      if (c.composition.empty())
        fatal("Injector " + name + " has no injection stream: give its composition with WELLSTRE. Exit...\n", 1);

  // The file itself is opened by the first report (wellFile).
  wellFileName.clear();
  if (context.output.withWells)
    wellFileName = Logger::instance().baseName() + ".WELLS." + kindName() + "_" + name + ".txt";
}

std::ostream* Well::wellFile() {
  if (wellFileName.empty()) return nullptr;
  // By name, not by a kept index: the logger renumbers its files after
  // closing them, and an index kept from before may name another file.
  Logger& logger = Logger::instance();
  fileChannel = logger.openExtraFile(wellFileName);
  if (fileChannel < 0) {
    wellFileName.clear();  // reported once by the logger; no retry per report
    return nullptr;
  }
  return &logger.extraStream(fileChannel);
}

std::span<tanglo::ADScalar> Well::cellRow(int32_t c) const {
  const auto width = at(m_layout->propertyCount);
  tanglo::ADLevel& level = m_state->levels[0];
  return {level.values.data() + at(c) * width, width};
}

const tanglo::ADScalar& Well::permeabilityMultiplier(int32_t i) const {
  static const tanglo::ADScalar one(1.0);
  const SimulationData& d = m_context->data;
  int32_t cell = m_cells[at(i)];
  if (!d.activeCells.empty()) cell = d.activeCells[at(cell)];
  const auto& m = d.gridGeometry.MULTPERM;
  return cell >= 0 && at(cell) < m.size() ? m[at(cell)] : one;
}

void Well::logLine(const std::string& line) const { Logger::instance().channel(2) << line; }

// ---- perforation inflow ------------------------------------------------------------------

void Well::resetAccumulators() {
  totalMolarRate = 0.0;
  totalMolarRate.makeConstant();
  m_wellState.totalMolarSlope = m_wellState.totalMolarIntercept = m_wellState.volumeSlope = m_wellState.volumeIntercept = 0.0;
  m_wellState.flowsRightWay = false;
}

bool Well::computePerforationRates(const tanglo::ADScalar& dp, std::span<const tanglo::ADScalar> upstream,
                                   int32_t i) {
  const CellPropertyLayout& l = *m_layout;
  const int32_t np = l.numPhases, nc = l.numComponents;
  const bool thermal = componentRateWidth > nc;
  tanglo::ADScalar* rates = perforationComponentRates.data() + at(i * componentRateWidth);
  for (int32_t c = 0; c < componentRateWidth; ++c) rates[c] = 0.0;
  tanglo::ADScalar* q = perforationPhaseRates.data() + at(i * np);

  const bool inverse = isProducer() ? dp.value() < 0.0 : dp.value() > 0.0;
  if (inverse) {
    // Written piece by piece: a perforation may take fluid back at every
    // iteration, and the line then costs no allocation.
    Logger::instance().channel(2) << "-- Inverse flow in " << name << " well at " << i << " perforation with Dp =  "
                                  << dp.value() << " --\n"
                                  << std::flush;
  } else {
    m_wellState.flowsRightWay = true;
  }
  if (inverse && !allowInverseFlow) {
    for (int32_t p = 0; p < np; ++p) q[p] = 0.0, q[p].makeConstant();
    return false;
  }

  bool flowing = false;
  const tanglo::ADScalar& multiplier = permeabilityMultiplier(i);
  const double bhp = bhpValueAD().value();
  for (int32_t p = 0; p < np; ++p) {
    const tanglo::ADScalar& mobility = upstream[at(l.MOBILITY + p)];
    const tanglo::ADScalar& density = upstream[at(l.DENSITY + p)];
    const double w = multiplier.value() * wellIndices[at(i)].value() * mobility.value();
    const double a = density.value() * w;
    m_wellState.totalMolarSlope -= a;
    m_wellState.totalMolarIntercept += (dp.value() + bhp) * a;
    m_wellState.volumeSlope -= w;
    m_wellState.volumeIntercept += (dp.value() + bhp) * w;

    m_scratch = multiplier * wellIndices[at(i)];
    q[p] = m_scratch * mobility * dp;
    m_scratch = density * q[p];  // phase molar rate
    totalMolarRate += m_scratch;
    if (std::abs(m_scratch.value()) > kTiny) flowing = true;
    for (int32_t c = 0; c < nc; ++c) rates[c] += upstream[at(l.XCP + p * nc + c)] * m_scratch;
    if (thermal) rates[nc] += upstream[at(l.ENTHALPY + p)] * m_scratch;
  }
  if (at(i) < m_heldRates.size()) {
    // The held total, split as this perforation's own rates split theirs:
    // every rate (and the total) scaled by held / own.
    m_scratch = 0.0;
    m_scratch.makeConstant();
    for (int32_t c = 0; c < nc; ++c) m_scratch += rates[c];
    totalMolarRate -= m_scratch;
    if (std::abs(m_scratch.value()) > kTiny) {
      m_scratch = m_heldRates[at(i)] / m_scratch;
      for (int32_t c = 0; c < componentRateWidth; ++c) rates[c] *= m_scratch;
      for (int32_t p = 0; p < np; ++p) q[p] *= m_scratch;
      totalMolarRate += m_heldRates[at(i)];
    } else {
      for (int32_t c = 0; c < componentRateWidth; ++c) rates[c] = 0.0, rates[c].makeConstant();
      for (int32_t p = 0; p < np; ++p) q[p] = 0.0, q[p].makeConstant();
      flowing = false;
    }
  }
  return flowing;
}

std::vector<double> Well::perforationTotalRates() const {
  const int32_t nc = m_layout != nullptr ? m_layout->numComponents : 0;
  std::vector<double> totals(at(numPerforations()), 0.0);
  for (int32_t i = 0; i < numPerforations(); ++i)
    for (int32_t c = 0; c < nc; ++c) totals[at(i)] += perforationComponentRates[at(i * componentRateWidth + c)].value();
  return totals;
}

void Well::holdPerforationRates(std::vector<double> totals) { m_heldRates = std::move(totals); }

void Well::closePerforations() {
  for (std::vector<tanglo::ADScalar>* rates : {&perforationComponentRates, &perforationPhaseRates, &wellPhaseRates})
    for (tanglo::ADScalar& q : *rates) {
      q = 0.0;
      q.makeConstant();
    }
  totalMolarRate = 0.0;
  totalMolarRate.makeConstant();
}

void Well::updateRateModel() {
  const auto np = m_wellState.phaseSlopes.size();
  const double total = totalMolarRate.value();
  for (std::size_t p = 0; p < np; ++p) {
    if (std::abs(total) < kTiny) {
      m_wellState.phaseSlopes[p] = m_wellState.phaseIntercepts[p] = 0.0;
    } else {
      const double share = wellPhaseRates[p].value() / total;
      m_wellState.phaseSlopes[p] = m_wellState.totalMolarSlope * share;
      m_wellState.phaseIntercepts[p] = m_wellState.totalMolarIntercept * share;
    }
  }
}

// ---- rates by control kind ---------------------------------------------------------------

const tanglo::ADScalar& Well::perforationPhaseRate(int32_t i, int32_t p) const {
  return perforationPhaseRates[at(i * m_layout->numPhases + p)];
}

namespace {

// The phase a rate kind refers to (-1: none in this run).
int32_t phaseOfKind(int32_t kind, const PhaseIndexSet& phases) {
  switch (kind) {
    case ControlGRAT: return phases.gas;
    case ControlWRAT: return phases.water;
    case ControlORAT:
    case ControlLRAT:
    case ControlRESV: return phases.oil;
    default: return phases.oil;
  }
}

}  // namespace

const tanglo::ADScalar& Well::controlledPhaseRate() const {
  const int32_t p = phaseOfKind(currentControl().kind, m_context->phases);
  return p >= 0 && at(p) < wellPhaseRates.size() ? wellPhaseRates[at(p)] : s_zero;
}

const tanglo::ADScalar& Well::constraintPhaseRate() const {
  const int32_t p = phaseOfKind(currentControl().otherKind, m_context->phases);
  return p >= 0 && at(p) < wellPhaseRates.size() ? wellPhaseRates[at(p)] : s_zero;
}

void Well::rateOfKind(int32_t rateKind, tanglo::ADScalar& out) {
  const PhaseIndexSet& ph = m_context->phases;
  out = 0.0;
  out.makeConstant();
  if (rateKind == ControlRESV) {
    reservoirVolumeRate(out);
  } else if (rateKind == ControlLRAT) {
    if (ph.oil >= 0) out += wellPhaseRates[at(ph.oil)];
    if (ph.water >= 0) out += wellPhaseRates[at(ph.water)];
  } else {
    const int32_t p = phaseOfKind(rateKind, ph);
    if (p >= 0) out = wellPhaseRates[at(p)];
  }
}

void Well::rateModelOfKind(int32_t rateKind, double& slope, double& intercept) const {
  const PhaseIndexSet& ph = m_context->phases;
  slope = intercept = 0.0;
  if (rateKind == ControlRESV) {
    slope = m_wellState.volumeSlope;
    intercept = m_wellState.volumeIntercept;
  } else if (rateKind == ControlLRAT) {
    for (int32_t p : {ph.oil, ph.water})
      if (p >= 0) slope += m_wellState.phaseSlopes[at(p)], intercept += m_wellState.phaseIntercepts[at(p)];
  } else {
    const int32_t p = phaseOfKind(rateKind, ph);
    if (p >= 0) slope = m_wellState.phaseSlopes[at(p)], intercept = m_wellState.phaseIntercepts[at(p)];
  }
}

// ---- control row -------------------------------------------------------------------------

void Well::assembleControlRow(tanglo::ADScalar& residual, double& scale, const tanglo::ADScalar& totalRate) {
  const WellControl& c = currentControl();
  const tanglo::ADScalar& bhp = bhpValueAD();
  if (holdsPerforationRates()) {
    // The rates are held: the BHP stays where it was handed over.
    residual = bhp - bhp.value();
    scale = std::max(std::abs(bhp.value()), 1.0);
    return;
  }
  if (c.kind == ControlBHP) {
    residual = bhp - c.bhpLimit;
    scale = c.bhpLimit.value();
    return;
  }
  if (c.kind < 0) {
    scale = 1.0;
    if (!closedWhenShut()) {
      // A shut well brings nothing to the surface: its total rate is 0 and
      // its layers may cross-flow through it, at the BHP that balances them.
      residual = totalRate;
      return;
    }
    // A closed well's perforation rates are zeroed after assembly: the row
    // holds the BHP where it is.
    residual = bhp - bhp.value();
    return;
  }
  rateOfKind(c.kind, m_scratch);
  // A rate that is nil but answers the BHP (a zero target met, layers that
  // balance) still holds its row; only a phase that neither flows nor would
  // flow at another BHP has disappeared.
  if (std::abs(m_scratch.value()) > kTiny || std::abs(derivativeAlong(m_scratch, bhp)) > kTiny) {
    residual = m_scratch - c.target;
    scale = 0.01 * std::abs(c.target.value());
    return;
  }
  logLine("Well " + name + ": controlled phase disappeared, switch to BHP control.\n");
  residual = bhp - c.bhpLimit;
  residual += isProducer() ? 2e-8 : -2e-8;
  scale = c.bhpLimit.value();
}

// ---- control selection -------------------------------------------------------------------

bool Well::netFlowRightWay(double bhp) const {
  // A producer as a whole must produce: one whose back-flowing perforations
  // would take more than the others bring in would be fed from the surface,
  // which none of its controls can do. Without a rate model yet (no
  // assembly) nothing is known against it. An injector's control selection
  // keeps its perforation test alone.
  if (!isProducer() || !(std::abs(m_wellState.totalMolarSlope) > kTiny)) return true;
  return m_wellState.totalMolarSlope * bhp + m_wellState.totalMolarIntercept > 0.0;
}

bool Well::controlFeasible(const WellControl& c, double bhp) const {
  const PhaseIndexSet& ph = m_context->phases;
  if (c.kind > ControlBHP) {
    double slope = 0.0, intercept = 0.0;
    rateModelOfKind(c.kind, slope, intercept);
    const double bhpStar = std::abs(slope) < kTiny ? bhp : (c.target.value() - intercept) / slope;
    return isProducer() ? bhpStar > c.bhpLimit.value() : bhpStar < c.bhpLimit.value();
  }
  if (c.kind != ControlBHP) return true;
  bool feasible = false;
  for (int32_t i = 0; i < numPerforations() && !feasible; ++i) {
    const double d = perforationPressureDifference(i) - (c.bhpLimit.value() - bhp);
    feasible = isProducer() ? d > 0.0 : d < 0.0;
  }
  const bool phaseConstraint = c.otherKind == ControlGRAT || c.otherKind == ControlORAT || c.otherKind == ControlWRAT;
  if (feasible && c.otherKind > ControlBHP && !(phaseConstraint && phaseOfKind(c.otherKind, ph) < 0)) {
    double slope = 0.0, intercept = 0.0;
    rateModelOfKind(c.otherKind, slope, intercept);
    const double rate = slope * c.bhpLimit.value() + intercept;
    feasible = std::abs(c.target.value()) + kTiny > std::abs(rate);
  }
  return feasible;
}

void Well::selectControl() {
  if (holdsPerforationRates()) return;
  const double bhp = bhpValue().value();
  int32_t chosen = -1;
  bool fedFromSurface = false;
  for (std::size_t k = 0; k < controls.size() && chosen < 0; ++k) {
    const WellControl& c = controls[k];
    bool feasible = controlFeasible(c, bhp);
    // The BHP limit of a producer on a rate target: at that limit the well as
    // a whole must still produce.
    if (feasible && c.kind == ControlBHP && c.otherKind > ControlBHP && !netFlowRightWay(c.bhpLimit.value())) {
      feasible = false;
      fedFromSurface = true;
    }
    const WellSpecification& spec = currentSpecification();
    if (feasible && c.kind >= 0 && spec.economicLimitsGiven && spec.shutInAction == 2) {
      // The test does not depend on the control: once broken, only the shut
      // control is left for the rest of the step.
      feasible = !m_wellState.economicStop && economicLimitsHold();
      m_wellState.economicStop = !feasible;
    }
    if (feasible) chosen = static_cast<int32_t>(k);
  }
  if (chosen < 0 || chosen == m_wellState.activeControl) return;
  if (m_wellState.switchCounter > 3) {
    --m_wellState.switchCounter;
    return;
  }
  m_wellState.switchCounter += 3;
  m_wellState.closedShut = controls[at(chosen)].isShut() && fedFromSurface;
  setControl(controls[at(chosen)], true);
}

void Well::setControl(const WellControl& control, bool report) {
  const WellControl* first = controls.data();
  KOVA_CHECK((!controls.empty() && &control >= first && &control < first + controls.size()));
  m_wellState.activeControl = static_cast<int32_t>(&control - first);
  if (!control.isShut()) m_wellState.closedShut = false;
  if (control.kind == ControlBHP) bhpValue().setValue(control.bhpLimit.value());
  if (report) reportControlSwitch();
}

void Well::reportControlSwitch() const {
  const WellControl& c = currentControl();
  LogChannel& log = Logger::instance().channel(2);
  log.setFloatFormat(LogChannel::FloatFormat::Fixed, 1);
  log << "Well " << name << " switched to ";
  if (c.kind == ControlBHP) {
    log << "BHP at " << std::setw(7) << c.bhpLimit.value();
    if (c.otherKind >= 0)
      log << " (" << controlKindName(c.otherKind) << " constraint at " << std::setw(9) << c.target.value() << ")";
  } else if (c.kind < 0) {
    log << "shut-down mode since no proper control can be used";
  } else {
    log << controlKindName(c.kind) << " control at " << c.target.value() << " (BHP constraint at " << std::setw(7)
        << c.bhpLimit.value() << ")";
  }
  log << "\n";
  log.setFloatFormat(LogChannel::FloatFormat::General, 6);
}

// ---- economic limits and constraints -----------------------------------------------------

const WellSpecification& Well::currentSpecification() const {
  if (m_context != nullptr) {
    const auto& specs = m_context->data.wellModel.wellSpecs;
    if (const auto found = specs.find(name); found != specs.end()) return found->second;
  }
  return specification;
}

bool Well::economicLimitsHold() const {
  const WellSpecification& s = currentSpecification();
  const PhaseIndexSet& ph = m_context->phases;
  const double bhp = bhpValueAD().value();
  const auto rate = [&](int32_t p) { return p >= 0 ? m_wellState.phaseSlopes[at(p)] * bhp + m_wellState.phaseIntercepts[at(p)] : 0.0; };
  std::ostringstream line;
  if (isProducer()) {
    const double water = std::max(rate(ph.water), 0.0), oil = std::max(rate(ph.oil), 0.0),
                 gas = std::max(rate(ph.gas), 0.0);
    const double liquid = oil + water;
    if (water > s.maxWaterRate) line << "WECON: Maximum water rate in well " << name << " = " << water;
    else if (liquid > s.maxLiquidRate) line << "WECON: Maximum liquid rate in well " << name << " = " << liquid;
    else if (oil < s.minOilRate) line << "WECON: Minimum oil rate in well " << name << " = " << oil;
    else if (gas < s.minGasRate) line << "WECON: Minimum gas rate in well " << name << " = " << gas;
    else if (water > s.maxWaterCut * liquid)
      line << "WECON: Maximum water cut in well " << name << " = " << water / (liquid + 1e-12);
  } else {
    // The phases are weighted by the stream the well injects: the WELLSTRE
    // composition, or the injected fluid's own component when the deck
    // names no stream (the control list carries either).
    const std::vector<double>& z = controls.empty() ? s.injectionComposition : controls.front().composition;
    double injected = 0.0;
    for (std::size_t p = 0; p < m_wellState.phaseSlopes.size() && p < z.size(); ++p)
      injected += z[p] * std::min(rate(static_cast<int32_t>(p)), 0.0);
    // WECONINJ keeps its minimum injection rate in the minimum gas rate.
    if (s.minGasRate > std::abs(injected))
      line << "WECONINJ: Minimum injection rate in well " << name << " = " << injected;
  }
  if (line.tellp() == 0) return true;
  line << "\n";
  logLine(line.str());
  return false;
}

bool Well::checkConstraint() {
  if (holdsPerforationRates()) return true;
  const WellControl& c = currentControl();
  if (c.kind < 0) {
    // Control selection may shut a well on an iterate far from the
    // solution (a first update that overshoots the cell pressures). A well
    // shut that way is not accepted shut when, at the converged state, a
    // perforation would flow the right way at the BHP limit of one of its
    // open controls by a clear margin: the next iteration opens it again. A
    // well shut by its schedule or stopped by its economic limits, or one
    // whose cells stand at its limit (a closed reservoir filled to the
    // injection pressure), stays shut.
    if (controls.empty() || controls.front().isShut() || m_wellState.economicStop) return true;
    const double bhp = bhpValue().value();
    for (const WellControl& open : controls) {
      // A producer on a rate target that at this limit would not produce as
      // a whole stays shut: control selection would not reopen it.
      const bool rateTarget = controls.front().kind > ControlBHP;
      if (open.isShut() || (rateTarget && !netFlowRightWay(open.bhpLimit.value()))) continue;
      const double limit = open.bhpLimit.value(), margin = 1e-3 * std::abs(limit);
      for (int32_t i = 0; i < numPerforations(); ++i) {
        const double d = perforationPressureDifference(i) - (limit - bhp);
        if (isProducer() ? d > margin : d < -margin) return false;
      }
    }
    return true;
  }
  if (!m_wellState.flowsRightWay) return false;
  if (c.otherKind == ControlBHP) {
    const double d = bhpValueAD().value() - c.bhpLimit.value();
    return isProducer() ? d > -kTiny : d < kTiny;
  }
  if (c.otherKind > ControlBHP) {
    rateOfKind(c.otherKind, m_scratch);
    return std::abs(c.target.value()) + kTiny > std::abs(m_scratch.value());
  }
  return true;
}

// ---- per-well file -----------------------------------------------------------------------

void Well::writePerforationTable(std::ostream& out) const {
  const int32_t np = m_layout->numPhases;
  out << std::setw(8) << "PERF_NB";
  for (int32_t c = 0; c < componentRateWidth; ++c) out << std::setw(11) << "RATE_C" << c;
  for (int32_t p = 0; p < np; ++p) out << std::setw(11) << "RATE_P" << p;
  out << "\n";
  for (int32_t i = 0; i < numPerforations(); ++i) {
    out << std::setprecision(4) << std::setw(8) << m_cells[at(i)];
    for (int32_t c = 0; c < componentRateWidth; ++c)
      out << std::setw(12) << perforationComponentRates[at(i * componentRateWidth + c)].value();
    for (int32_t p = 0; p < np; ++p) out << std::setw(12) << perforationPhaseRate(i, p).value();
    out << "\n";
  }
}

// ---- saved state -------------------------------------------------------------------------

void Well::getFlashValues(int32_t k, std::span<double> values) const {
  const std::vector<double>& kv = m_wellState.flashStates[at(k)].m_kValues;
  for (std::size_t c = 0; c < values.size(); ++c) values[c] = c < kv.size() ? kv[c] : 0.0;
}

void Well::setFlashValues(int32_t k, std::span<const double> values) {
  std::vector<double>& kv = m_wellState.flashStates[at(k)].m_kValues;
  for (std::size_t c = 0; c < values.size() && c < kv.size(); ++c) kv[c] = values[c];
}

const WellState& Well::saveState() {
  writeStateRecord(m_wellState);
  m_wellState.switchCounter = 0;
  m_wellState.economicStop = false;
  m_wellState.complete = true;
  return m_wellState;
}

void Well::setState(const WellState& saved) {
  const int32_t current = m_wellState.activeControl;
  if (saved.complete) {
    m_wellState = saved;
  } else {
    // A record read from the file: the run state stays the well's own.
    m_wellState.vPressures = saved.vPressures;
    m_wellState.vTemperatures = saved.vTemperatures;
    m_wellState.vZ = saved.vZ;
    m_wellState.vPhaseRates = saved.vPhaseRates;
    m_wellState.vPhaseRatesAtSC = saved.vPhaseRatesAtSC;
    m_wellState.vAverageDensity = saved.vAverageDensity;
    m_wellState.vIntData = saved.vIntData;
    m_wellState.vDoubleData = saved.vDoubleData;
    m_wellState.controls = saved.controls;
  }
  // The control is made active below, with its report when it changes.
  m_wellState.activeControl = current;
  applyStateRecord(m_wellState);
}

void Well::writeStateRecord(WellState& state) {
  const CellPropertyLayout& l = *m_layout;
  const auto np = at(l.numPhases), nc = at(l.numComponents);
  state.vPhaseRates.resize(perforationPhaseRates.size());
  for (std::size_t k = 0; k < perforationPhaseRates.size(); ++k) state.vPhaseRates[k] = perforationPhaseRates[k].value();
  state.vPhaseRatesAtSC.resize(np + 1);
  for (std::size_t p = 0; p <= np; ++p) state.vPhaseRatesAtSC[p] = wellPhaseRates[p].value();
  state.vDoubleData.assign(2 * np + nc, 0.0);
  std::copy(state.phaseSlopes.begin(), state.phaseSlopes.end(), state.vDoubleData.begin());
  std::copy(state.phaseIntercepts.begin(), state.phaseIntercepts.end(),
            state.vDoubleData.begin() + static_cast<std::ptrdiff_t>(np));
  getFlashValues(flashCellCount - 1, std::span<double>(state.vDoubleData).subspan(2 * np, nc));
  state.vIntData = {wellType, state.mixtureStatus, state.activeControl, currentControl().kind};
}

void Well::applyStateRecord(const WellState& state) {
  const CellPropertyLayout& l = *m_layout;
  const auto np = at(l.numPhases), nc = at(l.numComponents);
  for (std::size_t k = 0; k < perforationPhaseRates.size() && k < state.vPhaseRates.size(); ++k) {
    perforationPhaseRates[k] = state.vPhaseRates[k];
    perforationPhaseRates[k].makeConstant();
  }
  for (std::size_t p = 0; p < np && p < state.vPhaseRatesAtSC.size(); ++p) {
    wellPhaseRates[p] = state.vPhaseRatesAtSC[p];
    wellPhaseRates[p].makeConstant();
  }
  if (state.vDoubleData.size() >= 2 * np + nc) {
    std::copy_n(state.vDoubleData.begin(), np, m_wellState.phaseSlopes.begin());
    std::copy_n(state.vDoubleData.begin() + static_cast<std::ptrdiff_t>(np), np, m_wellState.phaseIntercepts.begin());
    setFlashValues(flashCellCount - 1, std::span<const double>(state.vDoubleData).subspan(2 * np, nc));
  }
  m_wellState.switchCounter = 0;
  m_wellState.economicStop = false;
  if (state.vIntData.size() < 4) return;
  wellType = state.vIntData[0];
  m_wellState.mixtureStatus = state.vIntData[1];
  if (!state.controls.empty()) controls = state.controls;
  const int32_t saved = state.vIntData[2];
  // A different saved control is always reported.
  if (saved != m_wellState.activeControl && saved >= 0 && at(saved) < controls.size())
    setControl(controls[at(saved)], true);
}

}  // namespace kova
