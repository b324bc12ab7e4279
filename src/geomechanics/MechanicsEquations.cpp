/*
 * Holds the displacements, plastic state and coupling inputs of the mechanics block and moves them
 * through binding, Newton updates, step ends and restarts. Displacements exist twice, as AD values
 * reached through bound pointers and as plain values, and code that changes one must change the
 * other. Plastic state and inputs come in old and new copies: evaluations start from the old ones,
 * and ending a step copies new over old. The displacements must be bound before an update, a step
 * restore, or a save or load of the state, since these write or read through the pointers.
 */
#include "geomechanics/MechanicsEquations.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "common/Fatal.hpp"
#include "geomechanics/FractureContact.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsTrialResidual.hpp"
#include "geomechanics/StandardElements.hpp"

namespace kova {

using tanglo::ADScalar;
using tanglo::ADVector;

namespace {

std::size_t idx(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// Sizes the arrays from the model's mesh. The AD displacement pointers stay empty until
// bindDisplacements, whereas the plain values get their storage here.
MechanicsEquations::MechanicsEquations(GeomechanicalData* model)
    : m_model(model), m_elements(model->elements.get()) {
  m_nodeCount = model->nodeCount;
  m_unknownsPerNode = model->unknownsPerNode;
  m_cellCount = model->cellCount;
  m_flowCellCount = model->flowCellCount;
  m_collapseLevel = model->collapseLevel;
  const std::size_t unknowns = 3 * idx(m_nodeCount);
  const std::size_t cells = idx(m_cellCount);

  m_coordinates.resize(3 * idx(m_nodeCount));
  for (std::size_t n = 0; n < idx(m_nodeCount); ++n)
    for (std::size_t d = 0; d < 3; ++d) m_coordinates[3 * n + d] = model->nodeCoordinates[n][d];
  ConstitutiveModelInputs inputs;
  inputs.standardElements = m_elements;
  inputs.nodeCoordinates = &m_coordinates;
  inputs.pressureScale = kFlowPressureToMechanics;
  inputs.dimension = model->dimension;
  // This first constitutive model has no property layout or porosity; bindFlowCells replaces it
  // with one that has both.
  m_constitutive = std::make_unique<ConstitutiveModel>(inputs);

  for (ADVector* v : {&m_cellResidual, &m_bodyForceResidual, &m_dirichletResidual, &m_tractionResidual,
                      &m_contactForces, &m_collapseResidual})
    v->assign(unknowns, ADScalar(0.0));
  m_loadMagnitudes.assign(unknowns, 0.0);
  m_permeabilityMultiplier.assign(idx(std::max(m_flowCellCount, 0)), ADScalar(1.0));
  for (ADVector* v : {&m_cellBulkDensity, &m_cellTemperatureChange, &m_cellScaledPressure})
    v->assign(cells, ADScalar(0.0));
  for (std::vector<double>* v :
       {&m_cellVolumetricPlasticStrain, &m_cellMeanStressValues, &m_cellVolumetricStrainValues,
        &m_cellPlasticScalarOld, &m_cellPlasticScalarNew, &m_cellBulkDensityValues, &m_cellTemperatureChangeValues,
        &m_cellTemperatureChangeOld, &m_cellScaledPressureValues, &m_cellScaledPressureOld})
    v->assign(cells, 0.0);
  m_gpPlasticStrainOld.resize(cells);
  m_gpPlasticStrainNew.resize(cells);
  m_gpPlasticScalarOld.resize(cells);
  m_gpPlasticScalarNew.resize(cells);
  m_cellPlasticStrainOld.assign(cells, std::vector<double>(9, 0.0));
  m_cellPlasticStrainNew.assign(cells, std::vector<double>(9, 0.0));
  int largest = 0;
  for (std::size_t c = 0; c < cells; ++c) {
    const GMCell& cell = model->cells[c];
    const int g = m_elements->kind(cell.elementKind).gaussCount;
    // Nine strain entries per Gauss point, stored point after point: point 2 of a cell starts at
    // entry 18.
    m_gpPlasticStrainOld[c].assign(9 * idx(g), 0.0);
    m_gpPlasticStrainNew[c].assign(9 * idx(g), 0.0);
    m_gpPlasticScalarOld[c].assign(idx(g), 0.0);
    m_gpPlasticScalarNew[c].assign(idx(g), 0.0);
    // The largest node count in the mesh sizes the shared gradient scratch, three entries per
    // node, so that it fits whichever cell is being worked on.
    largest = std::max(largest, cell.nodeCount);
  }
  m_outputFields.pointValues.assign(2 * idx(m_nodeCount), 0.0);
  m_pointScratch.assign(3, 0.0);
  m_gradientScratch.assign(3 * idx(largest), 0.0);
  m_matrixScratch.assign(9, 0.0);
  m_inverseJacobianScratch.assign(9, 0.0);
  m_stiffness.assign(36, 0.0);
  for (ADVector* v : {&m_gradient, &m_strain, &m_plasticStrain, &m_effectiveStress, &m_trialStress, &m_totalStress})
    v->assign(9, ADScalar(0.0));
  m_voigtWork.assign(6, ADScalar(0.0));
  m_displacementValues.assign(unknowns, 0.0);
  m_nodeDisplacementValues.resize(idx(m_nodeCount));
  // These pointers look into m_displacementValues, so that vector must not be resized or replaced
  // by one with other storage afterwards.
  for (std::size_t n = 0; n < idx(m_nodeCount); ++n) m_nodeDisplacementValues[n] = &m_displacementValues[3 * n];
  // Without fractured faces m_contact stays null, and the other methods test it before any contact
  // work.
  if (model->fracturesEnabled && !model->fractures.empty()) {
    m_contact = std::make_unique<FractureContact>(*model);
    m_fracturePointPressure.assign(idx(m_contact->pointCount()), ADScalar(0.0));
    m_fracturePointPressureValues.assign(idx(m_contact->pointCount()), 0.0);
  }
}

MechanicsEquations::~MechanicsEquations() = default;

void MechanicsEquations::refreshFromModel(const GeomechanicalData* model) {
  // The mesh sizes stay; boundary data are read from the model where used.
  if (model != nullptr) m_elements = model->elements.get();
  if (m_contact) {
    m_contact->refresh();
    m_contactStale = true;
  }
}

// With 4 nodes and a running offset of 100, the block takes rows 100 to 111, returns 100 and
// leaves the offset at 112 for the next block.
int MechanicsEquations::setOffset(int& runningOffset) {
  const int given = runningOffset;
  m_firstRow = given;
  runningOffset += 3 * m_nodeCount;
  return given;
}

void MechanicsEquations::seedOwnDisplacements(std::uint64_t firstVariable) {
  m_firstVariable = firstVariable;
  m_ownDisplacements.assign(3 * idx(m_nodeCount), ADScalar(0.0));
  // Seeding precedes the binding, which goes on to set values through setValue and so leaves the
  // derivative seeds in place.
  for (std::size_t k = 0; k < m_ownDisplacements.size(); ++k) m_ownDisplacements[k].seed(firstVariable + k);
  bindDisplacements(m_ownDisplacements.data());
}

void MechanicsEquations::reseedDisplacements(std::uint64_t firstVariable) {
  // Storage of the wrong size means nothing was seeded yet, so the full seeding runs, which also
  // binds and loads the initial displacements. Otherwise the vector is not reallocated and the
  // bound pointers remain valid.
  if (m_ownDisplacements.size() != 3 * idx(m_nodeCount)) {
    seedOwnDisplacements(firstVariable);
    return;
  }
  m_firstVariable = firstVariable;
  for (std::size_t k = 0; k < m_ownDisplacements.size(); ++k) m_ownDisplacements[k].seed(firstVariable + k);
}

void MechanicsEquations::captureStepStart() {
  m_stepStartDisplacements = m_displacementValues;
  m_newtonIteration = 0;
}

void MechanicsEquations::restoreStepStart() {
  // Without a captured step start the sizes differ and the call leaves the block as it is.
  if (m_stepStartDisplacements.size() != m_displacementValues.size()) return;
  for (std::size_t n = 0; n < idx(m_nodeCount); ++n)
    for (int c = 0; c < 3; ++c) {
      const double v = m_stepStartDisplacements[3 * n + idx(c)];
      m_nodeDisplacements[n][c].setValue(v);
      m_nodeDisplacementValues[n][c] = v;
    }
  // The failure flag of the abandoned step has to be cleared, because newtonUpdate refuses to run
  // while it is false. The cells are evaluated last so that they see the restored displacements.
  m_plasticityConverged = true;
  m_newtonIteration = 0;
  m_contactStale = true;
  evaluateCells();
}

void MechanicsEquations::refreshCouplingInputs() {
  for (int c = 0; c < m_cellCount; ++c) readCouplingInputs(c, m_model->coupled && !m_sequential);
}

// Expects at least 3 N consecutive AD scalars behind first, which must stay at that address while
// bound. Values start at zero, are overwritten by the initial displacements and then, on fractured
// meshes, by the contact perturbation; contact points are projected from the final result.
void MechanicsEquations::bindDisplacements(ADScalar* first) {
  m_nodeDisplacements.resize(idx(m_nodeCount));
  for (std::size_t n = 0; n < idx(m_nodeCount); ++n) {
    m_nodeDisplacements[n] = first + 3 * n;
    for (int c = 0; c < 3; ++c) {
      m_nodeDisplacements[n][c].setValue(0.0);
      m_nodeDisplacementValues[n][c] = 0.0;
    }
  }
  const std::vector<double>& initial = m_model->initialDisplacement;
  // The list is node-major, so entry 7 is component 1 of node 2. A short list leaves the remaining
  // components at zero, and entries past 3 N are ignored.
  for (std::size_t k = 0; k < initial.size() && k < 3 * idx(m_nodeCount); ++k) {
    m_nodeDisplacements[k / 3][k % 3].setValue(initial[k]);
    m_nodeDisplacementValues[k / 3][k % 3] = initial[k];
  }
  // Flow-cell-to-mechanics-cell table.
  m_model->flowCellCell.assign(idx(m_flowCellCount), -999);
  // Flow cells without a mechanics cell keep -999. If several mechanics cells name the same flow
  // cell, the one with the highest index is kept.
  for (int c = 0; c < m_cellCount; ++c) {
    const int f = m_model->cellFlowCell.size() > idx(c) ? m_model->cellFlowCell[idx(c)] : -1;
    if (f >= 0 && f < m_flowCellCount) m_model->flowCellCell[idx(f)] = c;
  }
  computeGaussPointGradients();
  m_collapseLevel = m_model->collapseLevel;
  if (m_contact) {
    // The plus sides start a hair apart (fixed seed); the unknowns keep
    // their derivative seeds.
    m_contact->perturbInitialDisplacements([this](int node, int c, double value) {
      m_nodeDisplacements[idx(node)][c].setValue(value);
      m_nodeDisplacementValues[idx(node)][c] = value;
    });
    m_contact->projectPoints(m_displacementValues);
    m_contactStale = true;
  }
}

// Stores the gradients in one flat list, cell by cell and point by point, so readers must count
// points in the same order. If the first cell has 8 Gauss points, the second cell's first point is
// entry 8.
void MechanicsEquations::computeGaussPointGradients() {
  std::size_t total = 0;
  for (const GMCell& cell : m_model->cells) total += idx(m_elements->kind(cell.elementKind).gaussCount);
  m_gaussPointGradients.assign(total, {});
  std::size_t point = 0;
  for (const GMCell& cell : m_model->cells) {
    const int g = m_elements->kind(cell.elementKind).gaussCount;
    for (int k = 0; k < g; ++k, ++point) {
      m_elements->gaussPoint(cell.elementKind, k, m_pointScratch.data());
      std::vector<double>& grad = m_gaussPointGradients[point];
      grad.assign(3 * idx(cell.nodeCount), 0.0);
      m_elements->shapeGradients(cell.elementKind, m_pointScratch.data(), cell.gaussInverseJacobians[idx(k)].data(),
                                 grad.data());
    }
  }
}

// Call it again if the property rows move, since the block keeps the pointers. The constitutive
// model is rebuilt, so a reference taken earlier from constitutive() no longer holds.
void MechanicsEquations::bindFlowCells(const CellPropertyLayout& layout, std::span<const double> porosity,
                                       std::vector<ADScalar*> properties) {
  m_layout = &layout;
  m_porosity = porosity;
  m_flowCellProperties = std::move(properties);
  ConstitutiveModelInputs inputs;
  inputs.standardElements = m_elements;
  inputs.nodeCoordinates = &m_coordinates;
  inputs.layout = &layout;
  inputs.porosity = porosity;
  inputs.pressureScale = kFlowPressureToMechanics;
  inputs.dimension = m_model->dimension;
  m_constitutive = std::make_unique<ConstitutiveModel>(inputs);
  // Derivatives are requested here whatever the coupling state; refreshCouplingInputs later asks
  // for them just when the model is coupled and not sequential.
  for (int c = 0; c < m_cellCount; ++c) readCouplingInputs(c, true);
  // The inputs of the state the block starts from are its last converged
  // ones (the return mapping reads them) until the first step ends.
  m_cellScaledPressureOld = m_cellScaledPressureValues;
  m_cellTemperatureChangeOld = m_cellTemperatureChangeValues;
}

// Each input is stored as an AD value and as a plain copy, because endStep and the old-value
// arrays work on the plain copies.
void MechanicsEquations::setCellCoupling(int cell, const ADScalar& pressure, const ADScalar& temperatureChange,
                                         const ADScalar& bulkDensity) {
  const std::size_t c = idx(cell);
  m_cellScaledPressure[c] = pressure;
  m_cellScaledPressureValues[c] = pressure.value();
  m_cellTemperatureChange[c] = temperatureChange;
  m_cellTemperatureChangeValues[c] = temperatureChange.value();
  m_cellBulkDensity[c] = bulkDensity;
  m_cellBulkDensityValues[c] = bulkDensity.value();
}

int MechanicsEquations::newtonUpdate(std::span<const double> solution, double multiplier) {
  // The check comes before the counter and the displacements are touched, so a refused update
  // leaves the block unchanged.
  if (!m_plasticityConverged) return -1;
  ++m_newtonIteration;
  // The automatic choice has to see the displacements before the update, as it judges trial states
  // along the Newton direction.
  if (multiplier < 0.0) multiplier = stepMultiplierFor(solution);
  m_stepMultiplier = multiplier;
  const std::size_t first = idx(m_firstRow);
  for (std::size_t n = 0; n < idx(m_nodeCount); ++n)
    for (int c = 0; c < 3; ++c) {
      // The solution is subtracted: a displacement of 0.5 with a correction of 0.2 and multiplier
      // 0.5 becomes 0.4. With first row 100, component 1 of node 2 reads solution entry 107.
      const double v = m_nodeDisplacements[n][c].value() - multiplier * solution[first + 3 * n + idx(c)];
      m_nodeDisplacements[n][c].setValue(v);
      m_nodeDisplacementValues[n][c] = v;
    }
  m_plasticityConverged = true;
  evaluateCells();
  // The contact sweep follows the cell evaluation, so the contact forces belong to the new
  // displacements.
  updateContact();
  return 0;
}

void MechanicsEquations::endStep() {
  m_cellScaledPressureOld = m_cellScaledPressureValues;
  m_cellTemperatureChangeOld = m_cellTemperatureChangeValues;
  m_cellPlasticScalarOld = m_cellPlasticScalarNew;
  m_gpPlasticScalarOld = m_gpPlasticScalarNew;
  m_gpPlasticStrainOld = m_gpPlasticStrainNew;
  m_cellPlasticStrainOld = m_cellPlasticStrainNew;
  m_newtonIteration = 0;
  if (m_contact) m_contact->endStep();
  // A node shared by several cells ends up with the values of the last such cell in cell order;
  // nothing is averaged.
  for (std::size_t c = 0; c < idx(m_cellCount); ++c)
    for (int node : m_model->cells[c].nodes) {
      m_outputFields.pointValues[2 * idx(node)] = m_cellScaledPressureValues[c];
      m_outputFields.pointValues[2 * idx(node) + 1] = m_cellTemperatureChangeValues[c];
    }
}

// One cell with 8 nodes and 8 Gauss points and no contact gives 24 + 72 = 96 values. saveState and
// loadState both rely on this count.
std::size_t MechanicsEquations::stateLength() const {
  std::size_t length = 3 * idx(m_nodeCount);
  for (const std::vector<double>& gp : m_gpPlasticStrainOld) length += gp.size();
  if (m_contact) length += m_contact->stateLength();
  return length;
}

void MechanicsEquations::saveState(std::vector<double>& data) {
  // Ending the step first makes the old plastic strains, which are the ones written below, equal
  // to the current ones. Saving therefore also commits the state and resets the iteration counter.
  endStep();
  data.assign(stateLength(), 0.0);
  std::size_t k = 0;
  for (std::size_t n = 0; n < idx(m_nodeCount); ++n)
    for (int c = 0; c < 3; ++c) data[k++] = m_nodeDisplacements[n][c].value();
  for (const std::vector<double>& gp : m_gpPlasticStrainOld)
    for (double v : gp) data[k++] = v;
  if (m_contact) {
    const std::vector<double> contact = m_contact->saveState();
    std::copy(contact.begin(), contact.end(), data.begin() + static_cast<std::ptrdiff_t>(k));
  }
}

void MechanicsEquations::loadState(std::span<const double> data) {
  // The length is checked before anything is written; the reads below have no bounds checks of
  // their own.
  if (data.size() != stateLength()) {
    std::ostringstream msg;
    msg << "Geomechanics state record holds " << data.size() << " values; this mesh needs " << stateLength()
        << " (3 x " << m_nodeCount << " displacements and 9 plastic strains per Gauss point"
        << (m_contact ? ", then the fracture contact state)" : ")");
    fatal(msg.str(), 1);
  }
  std::size_t k = 0;
  for (std::size_t n = 0; n < idx(m_nodeCount); ++n)
    for (int c = 0; c < 3; ++c) {
      m_nodeDisplacements[n][c].setValue(data[k]);
      m_nodeDisplacementValues[n][c] = data[k++];
    }
  // Plastic strains go into the old arrays, the starting point of the evaluation at the end.
  // Hardening is not part of this record.
  for (std::vector<double>& gp : m_gpPlasticStrainOld)
    for (double& v : gp) v = data[k++];
  if (m_contact) {
    // The contact takes the whole tail of the record, and its points are projected from the
    // displacements just loaded.
    m_contact->loadState(data.subspan(k));
    m_contact->projectPoints(m_displacementValues);
    m_contactStale = true;
  }
  m_model->restoreStates(m_model->collapseLevel);
  // The coupled flag must be set before the residual is computed, because it allows the points to
  // take the plastic correction.
  m_model->coupled = true;
  computeResidual();
}

}  // namespace kova
