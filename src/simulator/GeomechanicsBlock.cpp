#include "simulator/GeomechanicsBlock.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "input/SimulationData.hpp"
#include "output/GeomechanicsOutputWriter.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/GeomechanicsNewtonSolver.hpp"
#include "simulator/MechanicsRunOutput.hpp"

namespace kova {

GeomechanicsBlock::GeomechanicsBlock(const RunObjects& inputs) : m_inputs(inputs) {}

GeomechanicsBlock::~GeomechanicsBlock() = default;

void GeomechanicsBlock::link(MechanicsEquations* mechanics, NonlinearFormulation* formulation) {
  m_mechanics = mechanics;
  m_formulation = formulation;
}

void GeomechanicsBlock::setup(int index) {
  name = "GEOMECHANICS";
  kind = GEOMECHANICS_BLOCK;
  if (m_mechanics == nullptr)
    fatal("The GEOMECHANICS block (SEQ) has no mechanics equations to solve: the deck gives no geomechanics model",
          -1);
  m_mechanics->setSequential(true);
  auto solver = std::make_unique<GeomechanicsNewtonSolver>(m_inputs, *this, index, statuses, unknowns, stepStart,
                                                           m_formulation, *m_mechanics);
  m_solver = solver.get();
  this->solver = std::move(solver);
  buildLinearSystem();
  m_output = std::make_unique<MechanicsRunOutput>(*m_inputs.data.geomechanicalModel, *m_mechanics);
  m_writer = std::make_unique<GeomechanicsOutputWriter>(name, m_inputs.outputContext(), m_output->record());
}

void GeomechanicsBlock::buildLinearSystem() {
  const int rows = 3 * m_mechanics->nodeCount();
  levelSizes = {m_mechanics->nodeCount(), 0};
  statuses.resize(2);
  for (std::size_t l = 0; l < statuses.size(); ++l) statuses[l].resize(static_cast<std::size_t>(levelSizes[l]), 0);
  itemCount = levelSizes[0];
  m_solver->createLinearSystem(m_mechanics->nodeCount(), 3, 3);
  // The displacements are the mechanics' own AD values, not a cell layout a
  // block (Krylov) system could split.
  if (LinearSystem* system = m_solver->linearSystem(); system != nullptr && system->systemKind() == 1)
    fatal("The GEOMECHANICS block (SEQ) needs a direct linear solver for its " + std::to_string(rows) +
              " displacement unknowns (LINEAR SUPERLU or PARDISO for its block); the block (Krylov) solvers take "
              "reservoir cells. Exit...\n",
          -1);
}

void GeomechanicsBlock::initialize(bool /*fresh*/) {
  m_mechanics->seedOwnDisplacements(0);
  m_mechanics->captureStepStart();
  m_solver->resetSystem();
  m_previousIterate.clear();
  Logger::instance().channel(2) << name << "\n";
}

void GeomechanicsBlock::transferFrom(SimulationBlock& source) {
  if (source.kind != FLOW_TRANSPORT) return;
  auto* flow = dynamic_cast<FlowTransportBlock*>(&source);
  if (flow == nullptr) return;
  bindTo(*flow);
  m_mechanics->refreshCouplingInputs();
  m_mechanics->evaluateCells();
}

void GeomechanicsBlock::bindTo(FlowTransportBlock& flow) {
  std::vector<tanglo::ADScalar*> rows = flow.cellPropertyRows();
  if (rows == m_boundRows) return;
  m_boundRows = rows;
  m_mechanics->bindFlowCells(flow.inputs().layout, m_inputs.data.grid.poro, std::move(rows));
}

void GeomechanicsBlock::readRestart(FlowTransportBlock& flow) {
  const RestartSettings& restart = m_inputs.data.solverControl.restart;
  // The record's state is evaluated at the flow block's restored pressures.
  bindTo(flow);
  m_mechanics->refreshCouplingInputs();
  WellState& record = m_output->record();
  if (!m_writer->readState(restart.restartFile, restart.restartIndex, record) || record.vDoubleData.empty())
    fatal("Cannot restart block " + name + " from " + restart.restartFile + ": its geomechanics state record " +
              std::to_string(restart.restartIndex) + " (GEOMECHANICS_STATE) cannot be read\n",
          1);
  m_output->loadState();
  GeomechanicalData& model = *m_inputs.data.geomechanicalModel;
  model.restoreStates(model.collapseLevel);
  model.setupBoundaryConditions();
  m_mechanics->reseedDisplacements(0);
  m_mechanics->refreshCouplingInputs();
  m_mechanics->evaluateCells();
  m_mechanics->captureStepStart();
  m_previousIterate.clear();
  // The evaluations re-derived the plastic state from the loaded one; the
  // run goes on from the stored state (the save before the next step keeps
  // it).
  m_mechanics->holdConvergedPlasticState();
  // The flow cells' porosity and permeability of the saved state come from
  // the mechanics solve the flow block took last (the one before the
  // converged solve of the step): the record keeps those values, and the
  // flow block takes them as it did (an older record without them: the
  // converged solve's). Then the block's own values again.
  if (record.vTemperatures.empty()) {
    flow.takeMechanicsSolution();
    return;
  }
  m_mechanics->presentFlowView(record.vTemperatures);
  flow.takeMechanicsSolution();
  m_mechanics->refreshCouplingInputs();
  m_mechanics->evaluateCells();
  m_mechanics->holdConvergedPlasticState();
}

void GeomechanicsBlock::timeAdvanced(double /*t*/) {
  m_output->saveState();
  m_mechanics->saveFlowView(m_output->record().vTemperatures);
}

const WellState& GeomechanicsBlock::couplingState() const { return m_output->record(); }

bool GeomechanicsBlock::writesDisplacementFiles() const { return m_writer->context().regionFormat() != 2; }

std::vector<double> GeomechanicsBlock::currentDisplacements() const {
  const int n = m_mechanics->nodeCount();
  std::vector<double> u(3 * static_cast<std::size_t>(n));
  for (int node = 0; node < n; ++node)
    for (int c = 0; c < 3; ++c) u[3 * static_cast<std::size_t>(node) + static_cast<std::size_t>(c)] =
        m_mechanics->displacementValue(node, c);
  return u;
}

double GeomechanicsBlock::sequentialChange() {
  std::vector<double> u = currentDisplacements();
  // The first iterate of a step attempt is measured from the step start
  // (the solver captured or restored it as the attempt began).
  const std::vector<double>& previous =
      m_inputs.statistics.sequentialIterations == 0 ? m_mechanics->stepStartDisplacements() : m_previousIterate;
  double change = 0.0;
  if (previous.size() == u.size())
    for (std::size_t k = 0; k < u.size(); ++k) {
      const double d = std::abs(u[k] - previous[k]);
      if (!(d <= change)) change = d;
    }
  m_previousIterate = std::move(u);
  // A displacement that is not a number never counts as converged.
  return std::isfinite(change) ? change : std::numeric_limits<double>::infinity();
}

void GeomechanicsBlock::restoreStepStart() { m_mechanics->restoreStepStart(); }

OutputWriter& GeomechanicsBlock::outputWriter() { return *m_writer; }

int GeomechanicsBlock::writeOutput(int32_t /*n*/) {
  // The record of the last accepted state (timeAdvanced): an output between
  // Newton iterations must not make an unconverged plastic state the
  // converged one.
  const int result = m_writer->writeStateRecord();
  if (writesDisplacementFiles()) m_output->writeVtk(m_inputs.statistics.stepsPerformed, m_inputs.clock.time);
  return result;
}

void GeomechanicsBlock::finishGeomechanicalInitialization() {
  m_inputs.data.geomechanicalModel->coupled = true;
  m_mechanics->endStep();
  m_mechanics->evaluateCells();
  m_mechanics->takeReferenceStrains();
  m_mechanics->captureStepStart();
  // The equilibrium replaces the displacement file of the initial output.
  if (writesDisplacementFiles()) m_output->writeVtk(m_inputs.statistics.stepsPerformed, m_inputs.clock.time);
}

}  // namespace kova
