#include "wells/StdWell.hpp"

#include <cmath>
#include <ostream>
#include <sstream>

#include "common/Logger.hpp"
#include "fluids/FluidModel.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "input/FluidData.hpp"
#include "input/SimulationData.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {

namespace {

constexpr double kTiny = 1e-8;
// Phase mole fraction of the produced or injected stream below which a phase
// is a trace left by the flash's floor on the overall fractions (1e-10), not
// a flow: a rate control never holds on to it.
constexpr double kTraceShare = 1e-6;

std::size_t at(std::int32_t k) { return static_cast<std::size_t>(k); }

}  // namespace

StdWell::StdWell(const std::string& name, int32_t wellType, const std::vector<int32_t>& cells,
                 const std::vector<double>& depths, const std::vector<tanglo::ADScalar>& wellIndices,
                 const std::vector<WellControl>& controls, const WellSpecification& spec)
    : Well(name, wellType, WellKindStd, 1, 0, cells, depths, wellIndices, controls, spec) {
  // One node with one unknown, the BHP.
  m_unknownsPerItem = 1;
  m_valuesPerItem = 1;
  m_itemGraph = std::make_unique<CsrGraph>();
  m_itemGraph->buildFromPairs(1, PairSet{{0, 0}});
  perforationNodes.assign(cells.size(), 0);
}

StdWell::~StdWell() = default;

tanglo::ADScalar& StdWell::bhp() const {
  if (m_state == nullptr) return m_ownBhp;
  return m_state->levels[0].value(at(m_firstItem), at(m_layout->PRES));
}

std::span<tanglo::ADScalar> StdWell::perforationRow(int32_t i) {
  const auto width = at(m_layout->propertyCount);
  return {perforationRows.data() + at(i) * width, width};
}

int32_t StdWell::referencePerforation() const {
  int32_t best = 0;
  double distance = 0.0;
  for (std::size_t i = 0; i < depths.size(); ++i) {
    const double d = std::abs(depths[i] - referenceDepth);
    if (i == 0 || d < distance) {
      best = static_cast<int32_t>(i);
      distance = d;
    }
  }
  return best;
}

// ---- set-up ------------------------------------------------------------------------------

void StdWell::setup(int32_t nodeOffset, int32_t connectionOffset, tanglo::ADLevelSet* state,
                    tanglo::StateSnapshot* oldState, NonlinearFormulation* formulation, const FluidModel& fluid,
                    const WellRunContext& context, bool keepState) {
  const CellPropertyLayout& l = context.layout;
  m_steamRow.assign(at(l.propertyCount), tanglo::ADScalar());
  flashCellCount = numPerforations() + 1;
  Well::setup(nodeOffset, connectionOffset, state, oldState, formulation, fluid, context, keepState);

  m_itemStatus[0] = l.statusCount - 1;  // the pressure-only status
  // The cell rows the formulation gives the sources (addWellSources); the
  // heater needs the energy row among them.
  m_sourceRows = 0;
  while (m_sourceRows < componentRateWidth && at(m_sourceRows) < m_primaryVariableMap.size() &&
         m_primaryVariableMap[at(m_sourceRows)] < l.updateStride)
    ++m_sourceRows;
  mixtureDensities.assign(at(numPerforations()), tanglo::ADScalar());
  m_wellState.headDensities.assign(at(numPerforations()), 0.0);
  perforationRows.assign(at(numPerforations() * l.propertyCount), tanglo::ADScalar());
  wellboreComposition.assign(at(l.numComponents), tanglo::ADScalar());
  m_wellState.lastComposition.assign(at(l.numComponents), 0.0);

  setControl(controls.front(), true);
  reference = referencePerforation();
  if (numPerforations() == 0) return;
  // Until a perforation brings fluid in, the wellbore holds the fluid of the
  // reference perforation's cell.
  const int32_t r = reference;
  const std::span<tanglo::ADScalar> cell = cellRow(m_cells[at(r)]);
  for (int32_t c = 0; c < l.numComponents; ++c) m_wellState.lastComposition[at(c)] = cell[at(l.ZC + c)].value();
  m_wellState.lastTemperature = cell[at(l.TEMP)].value();
  if (keepState) return;

  for (int32_t c = 0; c < l.numComponents; ++c) {
    wellboreComposition[at(c)] = m_wellState.lastComposition[at(c)];
    wellboreComposition[at(c)].makeConstant();
  }
  wellboreTemperature = m_wellState.lastTemperature;
  wellboreTemperature.makeConstant();

  const double pCell = cell[at(l.PRES)].value();
  perforationRow(r)[at(l.PRES)] = (isProducer() ? 0.9 : 1.1) * pCell;
  computePerforation(cell, perforationRow(r), r);
  const WellControl& c = currentControl();
  const double head = (depths[at(r)] - referenceDepth) * context.fluid.grav * mixtureDensities[at(r)].value();
  if (c.isShut()) {
    // A shut well starts where its reference perforation exchanges nothing.
    bhp().setValue(pCell - head);
  } else if (c.kind != ControlBHP) {
    double start = perforationRow(r)[at(l.PRES)].value() - head;
    const double limit = c.bhpLimit.value();
    const bool violates = isProducer() ? start - limit < kTiny : start - limit > -kTiny;
    if (violates) start = 0.5 * (pCell - head + limit);
    bhp().setValue(start);
  }
  // The heads start from the reference perforation's density everywhere,
  // then from every perforation's own.
  m_wellState.headDensities.assign(at(numPerforations()), mixtureDensities[at(r)].value());
  assembleWellEquations();
  for (int32_t i = 0; i < numPerforations(); ++i) m_wellState.headDensities[at(i)] = mixtureDensities[at(i)].value();
  assembleWellEquations();
}

bool StdWell::takesWellboreMixture() const { return isProducer() || currentControl().isShut(); }

// ---- one perforation ---------------------------------------------------------------------

void StdWell::setPerforationProperties(std::span<tanglo::ADScalar> cell, std::span<tanglo::ADScalar> perforation,
                                       int32_t i, bool fromCell) {
  const CellPropertyLayout& l = *m_layout;
  const int32_t np = l.numPhases, nc = l.numComponents;
  const WellControl& c = currentControl();
  const bool mixture = takesWellboreMixture();
  if (mixture && fromCell) {
    perforation[at(l.TEMP)] = cell[at(l.TEMP)];
    for (int32_t k = 0; k < nc; ++k) perforation[at(l.ZC + k)] = cell[at(l.ZC + k)];
  } else if (mixture) {
    // Taking fluid back: the cell receives the wellbore mixture.
    perforation[at(l.TEMP)] = wellboreTemperature;
    for (int32_t k = 0; k < nc; ++k) perforation[at(l.ZC + k)] = wellboreComposition[at(k)];
  } else {
    perforation[at(l.TEMP)] = c.temperature;
    for (int32_t k = 0; k < nc; ++k)
      perforation[at(l.ZC + k)] = at(k) < c.composition.size() ? c.composition[at(k)] : 0.0;
  }
  if (fromCell) {
    const auto copy = [&](int32_t first, int32_t count) {
      for (int32_t k = 0; k < count; ++k) perforation[at(first + k)] = cell[at(first + k)];
    };
    copy(l.DENSITY, np);
    copy(l.MASS_DENSITY, np);
    copy(l.ENTHALPY, np);
    copy(l.MOBILITY, np);
    copy(l.XCP, np * nc);
    return;
  }
  // Flow from the well into the cell: the stream at the wellbore conditions
  // takes the cell's total mobility, shared among its phases by volume. A
  // phase the stream holds only as a trace of the flash's floor on the
  // fractions takes none.
  int32_t status = 0;
  fluidCopy->computeCellProperties(perforation, m_wellState.flashStates[at(i)], i, status);
  const auto carried = [&](int32_t p) {
    return perforation[at(l.DENSITY + p)].value() > 0.0 && perforation[at(l.NU + p)].value() > kTraceShare;
  };
  m_sum = 0.0;
  m_sum.makeConstant();
  for (int32_t p = 0; p < np; ++p) m_sum += cell[at(l.MOBILITY + p)];  // total mobility
  m_weight = 0.0;
  m_weight.makeConstant();
  for (int32_t p = 0; p < np; ++p)
    if (carried(p)) m_weight += perforation[at(l.NU + p)] / perforation[at(l.DENSITY + p)];
  for (int32_t p = 0; p < np; ++p) {
    tanglo::ADScalar& mobility = perforation[at(l.MOBILITY + p)];
    // No phase volume at all (or a phase the stream does not carry): no mobility.
    if (std::abs(m_weight.value()) < 1e-300 || !carried(p)) {
      mobility = 0.0;
      mobility.makeConstant();
      continue;
    }
    m_work = perforation[at(l.NU + p)] / perforation[at(l.DENSITY + p)];
    mobility = m_work * m_sum / m_weight;
  }
  const bool thermal = componentRateWidth > nc;
  if (thermal && !mixture && c.streamQuality > 0.0) computeSteamStream(perforation, cell, m_sum);
}

void StdWell::computePerforation(std::span<tanglo::ADScalar> cell, std::span<tanglo::ADScalar> perforation,
                                 int32_t i) {
  const CellPropertyLayout& l = *m_layout;
  const int32_t np = l.numPhases;
  m_dp = cell[at(l.PRES)] - perforation[at(l.PRES)];
  setPerforationProperties(cell, perforation, i, m_dp.value() > 0.0);
  const bool flowing = computePerforationRates(m_dp, perforation, i);

  // Mixture density of the wellbore at the perforation: flow-weighted when
  // it flows, else mobility-weighted; without either weight the arithmetic
  // mean of the phases that have a density (a defined value, not 0/0).
  tanglo::ADScalar& rho = mixtureDensities[at(i)];
  const auto weighted = [&](const tanglo::ADScalar* w, std::int32_t stride) {
    m_sum = 0.0;
    m_sum.makeConstant();
    m_weight = 0.0;
    m_weight.makeConstant();
    for (int32_t p = 0; p < np; ++p) {
      m_sum += w[p * stride] * perforation[at(l.MASS_DENSITY + p)];
      m_weight += w[p * stride];
    }
    if (std::abs(m_weight.value()) < 1e-300) return false;
    rho = m_sum / m_weight;
    return true;
  };
  if (flowing && weighted(&perforationPhaseRate(i, 0), 1)) return;
  if (weighted(&perforation[at(l.MOBILITY)], 1)) return;
  double sum = 0.0;
  int present = 0;
  for (int32_t p = 0; p < np; ++p) {
    const double d = perforation[at(l.MASS_DENSITY + p)].value();
    if (d > 0.0) sum += d, ++present;
  }
  rho = present > 0 ? sum / present : 0.0;
  rho.makeConstant();
}

// ---- the well ----------------------------------------------------------------------------

void StdWell::walkWellbore() {
  if (m_headSeeds.empty())
    walkWellbore(m_wellState.headDensities);
  else
    walkWellbore(m_headSeeds);
}

template <class Heads>
void StdWell::walkWellbore(const Heads& heads) {
  const CellPropertyLayout& l = *m_layout;
  const int32_t n = numPerforations(), r = reference;
  const double g = m_context->fluid.grav;
  perforationRow(r)[at(l.PRES)] = bhp() + (depths[at(r)] - referenceDepth) * g * heads[at(r)];
  for (int32_t i = r; i >= 1; --i)
    perforationRow(i - 1)[at(l.PRES)] =
        perforationRow(i)[at(l.PRES)] + (depths[at(i - 1)] - depths[at(i)]) * g * heads[at(i)];
  for (int32_t j = r; j <= n - 2; ++j)
    perforationRow(j + 1)[at(l.PRES)] =
        perforationRow(j)[at(l.PRES)] + (depths[at(j + 1)] - depths[at(j)]) * g * heads[at(j)];
}

int32_t StdWell::seedHeadDensities(std::uint64_t first) {
  const int32_t n = numPerforations();
  m_headSeeds.assign(at(n), tanglo::ADScalar());
  for (int32_t i = 0; i < n && at(i) < m_wellState.headDensities.size(); ++i) {
    m_headSeeds[at(i)] = m_wellState.headDensities[at(i)];
    m_headSeeds[at(i)].seed(first + static_cast<std::uint64_t>(i));
  }
  return n;
}

void StdWell::formWellboreMixture() {
  const CellPropertyLayout& l = *m_layout;
  const int32_t nc = l.numComponents;
  for (tanglo::ADScalar& z : wellboreComposition) {
    z = 0.0;
    z.makeConstant();
  }
  m_sum = 0.0;  // molar inflow
  m_sum.makeConstant();
  m_weight = 0.0;  // inflow-weighted temperature sum
  m_weight.makeConstant();
  for (int32_t i = 0; i < numPerforations(); ++i) {
    if (!(perforationPressureDifference(i) > 0.0)) continue;
    const tanglo::ADScalar* rates = perforationComponentRates.data() + at(i * componentRateWidth);
    m_work = 0.0;
    m_work.makeConstant();
    for (int32_t c = 0; c < nc; ++c) {
      wellboreComposition[at(c)] += rates[c];
      m_work += rates[c];
    }
    m_sum += m_work;
    m_weight += m_work * perforationRow(i)[at(l.TEMP)];
  }
  if (m_sum.value() > kTiny) {
    for (int32_t c = 0; c < nc; ++c) {
      tanglo::ADScalar& z = wellboreComposition[at(c)];
      z = z / m_sum;
      m_wellState.lastComposition[at(c)] = z.value();
    }
    wellboreTemperature = m_weight / m_sum;
    m_wellState.lastTemperature = wellboreTemperature.value();
    return;
  }
  for (int32_t c = 0; c < nc; ++c) {
    wellboreComposition[at(c)] = m_wellState.lastComposition[at(c)];
    wellboreComposition[at(c)].makeConstant();
  }
  wellboreTemperature = m_wellState.lastTemperature;
  wellboreTemperature.makeConstant();
}

void StdWell::assembleWellEquations() {
  const CellPropertyLayout& l = *m_layout;
  const int32_t np = l.numPhases, nc = l.numComponents, n = numPerforations();
  if (n == 0) return;
  resetAccumulators();
  walkWellbore();
  // The perforations that bring fluid in come first: those taking fluid back
  // then receive the mixture they make.
  const bool mixture = takesWellboreMixture();
  for (int32_t i = 0; i < n; ++i)
    if (!mixture || perforationPressureDifference(i) > 0.0)
      computePerforation(cellRow(m_cells[at(i)]), perforationRow(i), i);
  if (mixture) {
    formWellboreMixture();
    for (int32_t i = 0; i < n; ++i)
      if (!(perforationPressureDifference(i) > 0.0)) computePerforation(cellRow(m_cells[at(i)]), perforationRow(i), i);
  }

  for (int32_t p = 0; p <= np; ++p) {
    wellPhaseRates[at(p)] = 0.0;
    wellPhaseRates[at(p)].makeConstant();
  }
  if (m_context->data.wellModel.wellRateUseSTC) {
    // Phase rates at standard conditions: the produced (or injected) mixture
    // flashed at the reference conditions.
    std::span<tanglo::ADScalar> mix(mixtureRow);
    for (int32_t c = 0; c < nc; ++c) {
      tanglo::ADScalar& z = mix[at(l.ZC + c)];
      if (mixture) {
        // The net stream has the wellbore mixture's composition whatever
        // the perforations taking fluid back take.
        z = wellboreComposition[at(c)];
      } else {
        const std::vector<double>& comp = currentControl().composition;
        z = at(c) < comp.size() ? comp[at(c)] : 0.0;
        z.makeConstant();
      }
    }
    for (int32_t k = 0; k < np * nc; ++k) mix[at(l.XCP + k)].makeConstant();
    mix[at(l.PRES)] = m_context->fluid.pres_sc;
    mix[at(l.TEMP)] = m_context->fluid.temp_sc;
    fluidCopy->computeCellProperties(mix, m_wellState.flashStates[at(flashCellCount - 1)], flashCellCount - 1, m_wellState.mixtureStatus);
    for (int32_t p = 0; p < np; ++p) {
      const tanglo::ADScalar& b = mix[at(l.DENSITY + p)];
      if (!(std::abs(b.value()) > 0.0)) continue;
      // The flash keeps every overall fraction above a floor, so a phase
      // the stream does not hold shows a trace share: no rate of it.
      if (!(mix[at(l.NU + p)].value() > kTraceShare)) continue;
      wellPhaseRates[at(p)] = mix[at(l.NU + p)] * totalMolarRate / b;
    }
  } else {
    for (int32_t i = 0; i < n; ++i)
      for (int32_t p = 0; p < np; ++p) wellPhaseRates[at(p)] += perforationPhaseRate(i, p);
  }
  if (componentRateWidth > nc)
    for (int32_t i = 0; i < n; ++i) wellPhaseRates[at(np)] += perforationComponentRates[at(i * componentRateWidth + nc)];
  updateRateModel();
  // A closed shut well exchanges nothing with the reservoir.
  if (currentControl().isShut() && closedWhenShut()) closePerforations();
}

bool StdWell::closedWhenShut() const {
  // A producer that control selection shut because at its BHP limit it would
  // take more back than it brings in stands closed until a control can hold
  // it again, rather than passing the cross-flow that made it fail.
  return !allowInverseFlow || m_wellState.closedShut;
}

void StdWell::assembleControlEquation(std::span<tanglo::ADScalar> residual, std::span<double> scales, double dt,
                                      std::span<const std::int32_t>) {
  const CellPropertyLayout& l = *m_layout;
  const auto stride = at(l.updateStride);
  const std::span<const tanglo::ADScalar> rates(perforationComponentRates);
  const auto width = at(componentRateWidth);
  // The formulation places every perforation source in its cell's rows.
  if (m_formulation != nullptr)
    for (int32_t i = 0; i < numPerforations(); ++i)
      m_formulation->addWellSources(residual.subspan(at(m_cells[at(i)]) * stride, stride),
                                    rates.subspan(at(i) * width, width), dt);
  assembleControlRow(residual[at(m_offset)], scales[at(m_offset)], totalMolarRate);
}

void StdWell::assembleHeaterTerms(std::span<tanglo::ADScalar> residual, std::span<double>, double dt,
                                  std::span<const std::int32_t>) {
  const CellPropertyLayout& l = *m_layout;
  const WellControl& c = currentControl();
  const int32_t nc = l.numComponents;
  if (!c.heater || m_sourceRows <= nc) return;
  const auto stride = at(l.updateStride);
  for (int32_t i = 0; i < numPerforations(); ++i) {
    // The heater exchanges heat with the formation: the perforated cell's
    // temperature, not the perforation row's (the injected stream's or the
    // wellbore mixture's when no fluid comes from the cell).
    const tanglo::ADScalar& t = cellRow(m_cells[at(i)])[at(l.TEMP)];
    if (!(c.heaterSetPoint > t.value())) continue;
    m_heat = c.heatTransferCoefficient * (c.heaterSetPoint - t);
    residual[at(m_cells[at(i)]) * stride + at(m_primaryVariableMap[at(nc)])] += m_heat * dt;
  }
}

void StdWell::computeSteamStream(std::span<tanglo::ADScalar> perforation, std::span<tanglo::ADScalar> cell,
                                 const tanglo::ADScalar& totalMobility) {
  (void)cell;
  const CellPropertyLayout& l = *m_layout;
  const int32_t np = l.numPhases, nc = l.numComponents;
  const int32_t gas = m_context->phases.gas, water = m_context->phases.water;
  if (gas < 0 || water < 0) return;
  const WellControl& c = currentControl();
  std::span<tanglo::ADScalar> s(m_steamRow);
  const auto setComposition = [&](int32_t phase) {
    for (int32_t k = 0; k < nc; ++k)
      s[at(l.XCP + phase * nc + k)] = at(k) < c.composition.size() ? c.composition[at(k)] : 0.0;
  };
  s[at(l.PRES)] = c.streamPressure;
  s[at(l.TEMP)] = c.streamTemperature;
  setComposition(gas);
  setComposition(water);
  fluidCopy->computeEnthalpyAD(s, gas);
  fluidCopy->computeEnthalpyAD(s, water);
  const double hgStream = s[at(l.ENTHALPY + gas)].value(), hwStream = s[at(l.ENTHALPY + water)].value();

  s[at(l.PRES)] = perforation[at(l.PRES)];
  s[at(l.TEMP)] = perforation[at(l.TEMP)];
  fluidCopy->computeDensitiesAD(s, gas);
  fluidCopy->computeDensitiesAD(s, water);
  const tanglo::ADScalar bg = s[at(l.DENSITY + gas)], bw = s[at(l.DENSITY + water)];

  s[at(l.TEMP)] = c.streamTemperature;
  fluidCopy->computeEnthalpyAD(s, gas);
  fluidCopy->computeEnthalpyAD(s, water);
  const tanglo::ADScalar hg = s[at(l.ENTHALPY + gas)], hw = s[at(l.ENTHALPY + water)];

  const double x = c.streamQuality;
  tanglo::ADScalar quality = ((1.0 - x) * hwStream + x * hgStream - hw) / (hg - hw);
  if (quality.value() > 1.0 || quality.value() < 0.0) {
    std::ostringstream line;
    line << "Steam computations problem, quality = " << quality.value() << "\n";
    Logger::instance().channel(0) << line.str();
    quality = quality.value() > 1.0 ? 1.0 : 0.0;
    quality.makeConstant();
  }
  for (int32_t p = 0; p < np; ++p) {
    for (int32_t block : {l.DENSITY, l.MASS_DENSITY, l.ENTHALPY, l.MOBILITY, l.NU, l.SAT}) {
      perforation[at(block + p)] = 0.0;
      perforation[at(block + p)].makeConstant();
    }
    for (int32_t k = 0; k < nc; ++k) {
      perforation[at(l.XCP + p * nc + k)] = 0.0;
      perforation[at(l.XCP + p * nc + k)].makeConstant();
    }
  }
  perforation[at(l.DENSITY + water)] = 1.0 / ((1.0 - quality) / bw + quality / bg);
  perforation[at(l.MASS_DENSITY + water)] = 18.015 * perforation[at(l.DENSITY + water)];
  perforation[at(l.ENTHALPY + water)] = (1.0 - quality) * hw + quality * hg;
  perforation[at(l.MOBILITY + water)] = totalMobility;
  perforation[at(l.NU + water)] = 1.0;
  perforation[at(l.SAT + water)] = 1.0;
  for (int32_t k = 0; k < nc; ++k)
    perforation[at(l.XCP + water * nc + k)] = at(k) < c.composition.size() ? c.composition[at(k)] : 0.0;
}

// ---- rates, update, reports --------------------------------------------------------------

void StdWell::reservoirVolumeRate(tanglo::ADScalar& sum) {
  for (const tanglo::ADScalar& q : perforationPhaseRates) sum += q;
}

double StdWell::perforationPressureDifference(int32_t i) const {
  const CellPropertyLayout& l = *m_layout;
  const auto width = at(l.propertyCount);
  return cellRow(m_cells[at(i)])[at(l.PRES)].value() - perforationRows[at(i) * width + at(l.PRES)].value();
}

std::int32_t StdWell::updateVariables(std::span<const double> increment) {
  const WellControl& c = currentControl();
  if (c.kind == ControlBHP) return 0;
  const double old = bhp().value(), limit = c.bhpLimit.value();
  const double candidate = old - increment[at(m_offset)];
  double updated = candidate;
  if (c.isShut()) {
    // No limit: the BHP of a shut well is where its layers balance.
  } else if (isProducer()) {
    if (old - limit > -kTiny && candidate < 0.9 * limit) updated = 0.9 * limit;
  } else if (old - limit < kTiny && candidate > 1.1 * limit) {
    updated = 1.1 * limit;
  }
  if (updated < 0.0) {
    std::ostringstream line;
    line << "Well: " << name << ", BHP = " << updated << "\n";
    Logger::instance().channel(2) << line.str();
    return -1;
  }
  maxChange().accumulateValue(updated, old, m_firstItem);
  bhp().setValue(updated);
  return 0;
}

void StdWell::report(double time) {
  std::ostream* file = wellFile();
  if (file == nullptr) return;
  std::ostream& out = *file;
  out << "Time = " << time << "\n";
  writePerforationTable(out);
  out << "\n" << std::flush;
}

void StdWell::writeStateRecord(WellState& state) {
  const CellPropertyLayout& l = *m_layout;
  const int32_t n = numPerforations(), nc = l.numComponents;
  state.vPressures.resize(at(n + 1));
  state.vPressures[0] = bhp().value();
  state.vTemperatures.resize(at(n));
  state.vZ.resize(at(n * nc));
  state.vAverageDensity.resize(at(n));
  for (int32_t i = 0; i < n; ++i) {
    const std::span<tanglo::ADScalar> row = perforationRow(i);
    state.vPressures[at(i + 1)] = row[at(l.PRES)].value();
    state.vTemperatures[at(i)] = row[at(l.TEMP)].value();
    for (int32_t c = 0; c < nc; ++c) state.vZ[at(i * nc + c)] = row[at(l.ZC + c)].value();
    state.vAverageDensity[at(i)] = mixtureDensities[at(i)].value();
  }
  // The saved state starts the next step: its densities give that step's
  // heads (its wellbore mixture is the fallback when nothing flows in).
  state.headDensities = state.vAverageDensity;
  Well::writeStateRecord(state);
}

void StdWell::applyStateRecord(const WellState& state) {
  const CellPropertyLayout& l = *m_layout;
  const int32_t n = numPerforations(), nc = l.numComponents;
  const auto number = [](tanglo::ADScalar& a, double v) {
    a = v;
    a.makeConstant();
  };
  if (!state.vPressures.empty()) bhp().setValue(state.vPressures[0]);  // the unknown keeps its seed
  for (int32_t i = 0; i < n; ++i) {
    const std::span<tanglo::ADScalar> row = perforationRow(i);
    if (at(i + 1) < state.vPressures.size()) number(row[at(l.PRES)], state.vPressures[at(i + 1)]);
    if (at(i) < state.vTemperatures.size()) number(row[at(l.TEMP)], state.vTemperatures[at(i)]);
    for (int32_t c = 0; c < nc && at(i * nc + c) < state.vZ.size(); ++c)
      number(row[at(l.ZC + c)], state.vZ[at(i * nc + c)]);
    if (at(i) < state.vAverageDensity.size()) {
      number(mixtureDensities[at(i)], state.vAverageDensity[at(i)]);
      m_wellState.headDensities[at(i)] = state.vAverageDensity[at(i)];
    }
  }
  Well::applyStateRecord(state);
}

}  // namespace kova
