#include "simulator/FlowTransportBlock.hpp"

#include <cmath>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "fluids/FluidModel.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "formulations/NonlinearFormulationFactory.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "reservoir/VariableTables.hpp"
#include "simulator/AIMController.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {

namespace {

std::span<tanglo::ADScalar> rows(tanglo::ADVector& v) { return {v.data(), v.size()}; }
std::span<const tanglo::ADScalar> rows(const tanglo::ADVector& v) { return {v.data(), v.size()}; }

}  // namespace

FlowTransportBlock::FlowTransportBlock()
    : FlowTransportBlock(FlowTransportInputs{SimulationData::instance(), CellPropertyLayout::instance(),
                                             Statistics::instance()}) {}

FlowTransportBlock::FlowTransportBlock(const FlowTransportInputs& inputs) : m_inputs(inputs) {}

FlowTransportBlock::~FlowTransportBlock() {
  // The solver refers to the parts below; it goes first.
  solver.reset();
  m_aim.reset();
  m_reservoir.reset();
  m_fluid.reset();
  m_formulation.reset();
}

// ---- set-up ------------------------------------------------------------------------

void FlowTransportBlock::setup(int index) {
  SimulationData& data = m_inputs.data;
  name = "FLOW_TRANSPORT";
  kind = FLOW_TRANSPORT;
  if (data.withGeomechanics) fatal("Coupled geomechanics (WITHGEOMECHANICS) is not available in this build", -1);
  if (!data.wells.empty())
    fatal("Wells need the facilities of the flow-transport block, which are not available in this build", -1);

  const SolverControl& control = data.solverControl;
  m_formulation = createFormulation(FormulationBlock::FlowTransport, codeOf(control.model.formulation),
                                    data.reactions.reactionModelType,
                                    FormulationInputs{data, m_inputs.layout, data.phaseStatus});
  Logger::instance().channel(1) << m_formulation->name << " is selected!\n";

  FluidModelInputs fluidInputs{data.fluid,
                               data.grid,
                               data.gridGeometry,
                               data.activeCells,
                               m_inputs.layout,
                               data.phaseStatus,
                               m_inputs.statistics,
                               codeOf(control.model.fluidType),
                               control.model.thermal,
                               gasPhaseIndex,
                               oilPhaseIndex,
                               waterPhaseIndex};
  m_fluid = createFluid(codeOf(control.model.fluidType), fluidInputs);

  ReservoirInputs reservoirInputs{data.grid, data.fluid, data.wellModel, data.solverControl, m_inputs.layout,
                                  m_inputs.statistics};
  m_reservoir = std::make_unique<ReservoirBlock>(unknowns, stepStart, *m_formulation, *m_fluid, reservoirInputs);
  m_aim = std::make_unique<AIMController>(
      AIMInputs{unknowns, stepStart, data.phaseStatus, m_inputs.layout, m_inputs.statistics}, control);
  m_aim->fluidModel = m_fluid.get();
  m_checker = std::make_unique<ConvergenceChecker>(m_inputs.layout, m_inputs.statistics);

  auto newton = std::make_unique<NewtonSolver>(*this, index, statuses, unknowns, stepStart,
                                               static_cast<NewtonEquations&>(*this));
  m_newton = newton.get();
  solver = std::move(newton);
  buildLinearSystem();
}

void FlowTransportBlock::bindCellStatuses() {
  m_reservoir->bindItemStatus(std::span<std::int32_t>(statuses[0].data(), statuses[0].size()));
}

void FlowTransportBlock::buildLinearSystem() {
  const std::int32_t cells = m_inputs.data.grid.nb;
  levelSizes = {cells, m_reservoir->connectionRowCount()};
  statuses.resize(2);
  for (std::size_t l = 0; l < 2; ++l) statuses[l].resize(static_cast<std::size_t>(levelSizes[l]), 0);
  itemCount = levelSizes[0];
  const CellPropertyLayout& layout = m_inputs.layout;
  m_newton->createLinearSystem(cells, layout.unknownsPerCell, layout.updateStride);
  bindCellStatuses();
  m_reservoir->setup();
  m_aim->initialize(itemCount, {}, m_inputs.data.grid.conns);
}

void FlowTransportBlock::setupLevels() {
  unknowns.ranges.clear();
  unknowns.addRange(0, 0, static_cast<std::uint64_t>(m_reservoir->numItems()));
  unknowns.addRange(1, 0, static_cast<std::uint64_t>(m_reservoir->connectionRowCount()));
  unknowns.setup(statuses);
  allocateSnapshot(stepStart, unknowns);
  allocateSnapshot(previousIterate, unknowns);
}

void FlowTransportBlock::initialize(bool fresh) {
  SimulationData& data = m_inputs.data;
  const CellPropertyLayout& layout = m_inputs.layout;
  if (fresh) {
    unknowns = tanglo::ADLevelSet{};
    LevelTableSizes sizes;
    sizes.cellItems = static_cast<std::uint64_t>(levelSizes[0]);
    sizes.connectionItems = static_cast<std::uint64_t>(levelSizes[1]);
    sizes.statusCount = layout.statusCount;
    sizes.width = layout.propertyCount;
    sizes.pressurePosition = layout.PRES;
    sizes.connectionWidth = layout.extraItemWidth;
    setupLevelTables(
        unknowns, sizes,
        [this](std::span<int> table, std::int32_t, std::int32_t) { m_formulation->fillIndicatorTable(table); },
        [this](std::vector<int>& table, std::int32_t) { return m_formulation->connectionIndicator(table); });
    setupLevels();
  }
  m_reservoir->initializeState();
  if (data.solverControl.restart.restartOption == RestartOption::Restart)
    fatal("RESTART from a restart file is not available in this build", -1);
  if (fresh)
    renumber(unknowns, statuses);
  else
    unknowns.setup(statuses);
  m_reservoir->computeAllCellProperties(m_aim->levels());
  m_newton->resetSystem();
  Logger::instance().channel(2) << name << "\n";
}

void FlowTransportBlock::applyInputRegion() {
  SimulationData& data = m_inputs.data;
  if (data.activeCellsChanged) fatal("A change of the active cells needs the active window, not available in this build", -1);
  if (data.wellsChanged || !data.wells.empty())
    fatal("Wells need the facilities of the flow-transport block, which are not available in this build", -1);
  if (data.solverControl.implicit.implicitScheme != ImplicitScheme::KeepCurrent) {
    m_newton->markLinearStructureChanged(true);
    m_aim->readSettings(data.solverControl);
    m_aim->initialize(itemCount, {}, data.grid.conns);
  }
  m_newton->readSettings();
}

void FlowTransportBlock::printStatistics() {
  m_aim->printStatistics();
  SimulationBlock::printStatistics();
}

void FlowTransportBlock::timeAdvanced(double) {}

double FlowTransportBlock::timeStepFactor(double dt, double multiplier) {
  double f = multiplier;
  m_aim->timeStepFactor(dt, f);
  const TuningSettings& tuning = m_inputs.data.solverControl.tuning;
  if (std::abs(f - tuning.dtFactor) >= 1e-12) return f;
  const double w = tuning.changeWeight;
  const double limits[4][2] = {{tuning.targetDp, m_reservoir->maxPressureChange()},
                               {tuning.targetDt, m_reservoir->maxTemperatureChange()},
                               {tuning.targetDs, m_reservoir->maxSaturationChange()},
                               {tuning.targetDx, m_reservoir->maxCompositionChange()}};
  for (const auto& [target, change] : limits) {
    const double denominator = w * target + change;
    if (denominator > 0.0) f = std::min(f, (1.0 + w) * target / denominator);
  }
  return f;
}

std::span<const std::int32_t> FlowTransportBlock::implicitLevels() const { return m_aim->levels(); }
std::span<const std::uint8_t> FlowTransportBlock::componentFlags() const { return m_aim->componentFlags(); }

// ---- the equations of the Newton solver ------------------------------------------

SystemStructure FlowTransportBlock::computeSizes() {
  std::int32_t total = 0;
  m_reservoir->setOffset(total);
  m_wellRows.clear();
  return SystemStructure{m_reservoir->size(), 0, 0};
}

void FlowTransportBlock::createJacobianBlocks(LinearSystem&) {}

void FlowTransportBlock::readSettings(int maxNewtonIterations) {
  const SolverControl& control = m_inputs.data.solverControl;
  m_checker->configure(maxNewtonIterations, control);
  m_reservoir->maxChange().setLimits(control.nonlinear.dp_max, control.nonlinear.ds_max, control.nonlinear.dx_max);
}

void FlowTransportBlock::checkEconomicLimits() {}

void FlowTransportBlock::assembleCellTerms(tanglo::ADVector& residual, std::vector<double>& normalisers) {
  m_reservoir->assembleCellTerms(rows(residual), normalisers);
}

void FlowTransportBlock::adaptCells() { m_aim->adaptCells(); }

void FlowTransportBlock::assembleFluxes(tanglo::ADVector& residual, std::vector<double>& normalisers, double dt) {
  m_reservoir->assembleFluxes(rows(residual), normalisers, dt);
}

void FlowTransportBlock::assembleWells(tanglo::ADVector&, std::vector<double>&, double) {}

void FlowTransportBlock::applyReactionTransform(tanglo::ADVector& residual, std::vector<double>& normalisers) {
  m_reservoir->applyReactionTransform(rows(residual), normalisers);
}

void FlowTransportBlock::restoreCells() { m_aim->restoreCells(); }

int FlowTransportBlock::testConvergence(const tanglo::ADVector& residual, const std::vector<double>& normalisers) {
  const ResidualInputs in{unknowns, rows(residual), normalisers, m_reservoir->connectionRowCount(), m_wellRows,
                          nullptr};
  const ReactionData& reactions = m_inputs.data.reactions;
  if (reactions.reactionModelType != 0 && reactions.neqr > 0) return m_checker->testReactive(in);
  return m_checker->test(in);
}

bool FlowTransportBlock::reservoirChangesWithinLimits() { return m_reservoir->maxChange().check(); }

bool FlowTransportBlock::checkControls() { return true; }

void FlowTransportBlock::refreshCellsBelowFullImplicit() { m_reservoir->refreshCellsBelowFullImplicit(m_aim->levels()); }

int FlowTransportBlock::updateReservoir(std::span<const double> solution) {
  return m_reservoir->updateVariables(solution);
}

int FlowTransportBlock::updateFacilities(std::span<const double>) { return 0; }

void FlowTransportBlock::getFacilityStatus(std::vector<std::vector<int>>&) {}

void FlowTransportBlock::computeAllCellProperties() { m_reservoir->computeAllCellProperties(m_aim->levels()); }

bool FlowTransportBlock::assignImplicitLevels() { return m_aim->assignImplicitLevels(simulationClock().dt); }

void FlowTransportBlock::restoreFacilities(std::vector<std::vector<int>>&) {
  m_reservoir->computeAllCellProperties(m_aim->levels());
}

void FlowTransportBlock::afterConvergence(double dt) {
  m_reservoir->computeThroughput(m_aim->throughput(), m_aim->throughputValuesPerCell(), dt);
  m_aim->updateCFL();
  m_reservoir->reportMaxChanges();
}

double FlowTransportBlock::maxCFL() { return m_aim->maxCFL; }

bool FlowTransportBlock::facilityConverged(const tanglo::ADVector& residual, const std::vector<double>& normalisers) {
  return m_checker->facilityConverged(rows(residual), normalisers, static_cast<std::int32_t>(residual.size()));
}

bool FlowTransportBlock::facilityChangesWithinLimits() { return true; }

void FlowTransportBlock::adaptWellCells() { m_aim->adaptWellCells(); }

void FlowTransportBlock::restoreWellCells() { m_aim->restoreWellCells(); }

bool& FlowTransportBlock::dampingSwitch() { return m_formulation->dampingActive; }

double& FlowTransportBlock::dampingFactor() { return m_formulation->dampingFactor; }

}  // namespace kova
