/*
 * Evaluates phase status, phase split derivatives, properties and mobilities on one cell's
 * property row. Property questions go through per-phase index maps into m_phaseModels, which a
 * subclass has to fill before they are asked. determinePhaseStatus works on values: K-values
 * first, then the phase state, then the split. computePhaseSplitAD takes compositions and
 * fractions whose values are already solved and gives them gradients from a linearised equilibrium
 * system, while the mobility functions combine relative permeabilities from m_rockFluid with
 * viscosities. Scratch members are overwritten from call to call, so one object must not serve two
 * threads at once.
 */
#include "fluids/FluidModel.hpp"

#include <algorithm>
#include <string>

#include "common/DenseSolve.hpp"
#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "fluids/CellFlashState.hpp"
#include "fluids/PhaseFlash.hpp"
#include "fluids/RockFluidModel.hpp"
#include "input/EosData.hpp"
#include "input/FluidData.hpp"
#include "input/GridData.hpp"
#include "tanglo/Jacobian.hpp"

namespace kova {

// The water component is not counted for the equation of state: nc = 5 with the water flag gives
// m_numEosComponents = 4. The property models, their index maps and the flash are still empty here
// and are left to the subclass. m_layout and the references inside m_inputs are not owned, so
// those objects must outlive the model.
FluidModel::FluidModel(const FluidModelInputs& inputs)
    : m_inputs(inputs),
      m_layout(inputs.layout),
      m_rockFluid(std::make_unique<RockFluidModel>(inputs.fluid, inputs.grid, inputs.geometry,
                                                   PhaseIndexSet{inputs.gasPhase, inputs.oilPhase, inputs.waterPhase},
                                                   inputs.activeCells)),
      m_numEosComponents(inputs.fluid.nc - (inputs.fluid.water_flag ? 1 : 0)),
      m_numPhases(inputs.layout.numPhases),
      m_numComponents(inputs.layout.numComponents),
      m_waterFlag(inputs.fluid.water_flag),
      m_gravity(inputs.fluid.grav),
      m_pressureSC(inputs.fluid.pres_sc),
      m_temperatureSC(inputs.fluid.temp_sc),
      m_referenceTemperature(inputs.fluid.temr),
      m_jFunctionOn(inputs.fluid.jfuncGiven) {
  allocateWorkspace();
}

// Copies the index maps but neither m_phaseModels nor m_flash, so the subclass copy has to rebuild
// the model list with the same entry numbers or the maps point at the wrong model. The rock-fluid
// model is a separate object; the layout and the input objects stay shared with the source.
FluidModel::FluidModel(const FluidModel& source, int)
    : m_inputs(source.m_inputs),
      m_layout(source.m_layout),
      m_rockFluid(std::make_unique<RockFluidModel>(*source.m_rockFluid)),
      m_modelKind(source.m_modelKind),
      m_numEosComponents(source.m_numEosComponents),
      m_numPhases(source.m_numPhases),
      m_numComponents(source.m_numComponents),
      m_waterFlag(source.m_waterFlag),
      m_gravity(source.m_gravity),
      m_pressureSC(source.m_pressureSC),
      m_temperatureSC(source.m_temperatureSC),
      m_referenceTemperature(source.m_referenceTemperature),
      m_jFunctionOn(source.m_jFunctionOn),
      m_densityModel(source.m_densityModel),
      m_viscosityModel(source.m_viscosityModel),
      m_fugacityModel(source.m_fugacityModel),
      m_enthalpyModel(source.m_enthalpyModel),
      m_correlationModel(source.m_correlationModel) {
  allocateWorkspace();
}

FluidModel::~FluidModel() = default;

EosData FluidModel::buildEosData(const FluidData& fluid, std::int32_t nc) {
  EosData eos(nc);
  // Set before update so that a type given by the deck replaces this default. The constants come
  // last, once type and component data are final.
  eos.type = EosData::kPR;
  eos.loadComponentLibrary(fluid.compNames);
  eos.update(fluid.eos);
  eos.setEosConstants();
  return eos;
}

std::int32_t FluidModel::propertyMethod(std::int32_t phase, std::int32_t kind) const {
  const std::vector<std::vector<std::int32_t>>& methods = m_inputs.fluid.propertyModels;
  // A negative phase, a phase without a row or a row too short for kind gives -1, which callers
  // can tell from the method codes starting at 0.
  if (phase < 0 || static_cast<std::size_t>(phase) >= methods.size()) return -1;
  const std::vector<std::int32_t>& row = methods[static_cast<std::size_t>(phase)];
  return static_cast<std::size_t>(kind) < row.size() ? row[static_cast<std::size_t>(kind)] : -1;
}

void FluidModel::allocateWorkspace() {
  const auto nc = static_cast<std::size_t>(m_numComponents);
  const auto np = static_cast<std::size_t>(m_numPhases);
  const std::size_t nI = nc + 1;
  // Each phase brings nc compositions and one fraction, less the one fraction that follows from
  // the others: nc = 3 and np = 3 give 4 * 3 - 1 = 11 unknowns, 9 compositions and 2 fractions.
  const std::size_t nD = (nc + 1) * np - 1;  // every phase present
  m_dependentUnknowns.assign(nD, -1);
  m_independentUnknowns.assign(nI, -1);
  m_independentUnknowns[0] = m_layout.PRES;
  m_independentUnknowns[1] = m_layout.TEMP;
  // The last overall composition gets no slot because it is 1 minus the others; nI = nc + 1
  // therefore counts p, T and nc - 1 compositions.
  for (std::size_t c = 0; c + 1 < nc; ++c)
    m_independentUnknowns[2 + c] = m_layout.ZC + static_cast<std::int32_t>(c);
  // Slots 0 and 1 of a map precede the compositions, which start at slot 2; computePhaseSplitAD
  // fills only the composition slots.
  m_phaseLocalIndex.assign(np, std::vector<int>(nc + 2, -1));
  // Derivatives of R (nD x (nI + nD)) with its values, dR/dY (nD x nD) and
  // T = -(dR/dY)^-1 dR/dX (nD x nI).
  m_implicitWork.assign(nD * (nI + nD) + nD + nD * nD + nD * nI, 0.0);
  m_implicitPivots.assign(2 * nD, 0);
  m_localX.assign(nI, tanglo::ADScalar(0.0));
  m_localY.assign(nD, tanglo::ADScalar(0.0));
  m_localResidual.assign(nD, tanglo::ADScalar(0.0));
  m_splitFugacities.assign(np * nc, tanglo::ADScalar(0.0));
}

void FluidModel::computeCorrelationProperties(CellRow cell, std::span<tanglo::ADScalar, 7> outputs,
                                              std::int32_t kind) {
  // An index of -1, an index past the list or an empty entry leaves outputs as the caller passed
  // them, so the caller needs its own starting values.
  if (m_correlationModel < 0 || static_cast<std::size_t>(m_correlationModel) >= m_phaseModels.size()) return;
  PropertyTable* model = m_phaseModels[static_cast<std::size_t>(m_correlationModel)].get();
  if (model != nullptr) model->computeCorrelationProperties(cell, m_layout, outputs, kind);
}

// The implicit-function theorem holds only at a solution, so the values of x and nu in the row
// must already satisfy the equilibrium equations. A single present phase also works: the system
// shrinks to its nc compositions and its fraction ends as exactly 1.
std::int32_t FluidModel::computePhaseSplitAD(CellRow cell, std::span<const std::int32_t> phases) {
  const std::int32_t nc = m_numComponents;
  const auto m = static_cast<std::int32_t>(phases.size());
  if (m == 0) return 0;
  const std::int32_t nI = nc + 1;
  const std::int32_t nD = m * (nc + 1) - 1;
  // Orders Y as the compositions phase by phase, then the fractions. With nc = 3 and two phases,
  // Y[0..2] is x of the first, Y[3..5] x of the second and Y[6] the first phase's nu.
  // equilibriumResidual reads Y by this order, so both must change together.
  for (std::int32_t k = 0; k < m; ++k) {
    const std::int32_t j = phases[static_cast<std::size_t>(k)];
    for (std::int32_t c = 0; c < nc; ++c)
      m_dependentUnknowns[static_cast<std::size_t>(k * nc + c)] = static_cast<std::int32_t>(xcp(j, c));
    if (k < m - 1) m_dependentUnknowns[static_cast<std::size_t>(m * nc + k)] = m_layout.NU + j;
  }
  // The maps survive from the previous call, which may have listed other phases; without the reset
  // their old positions would remain.
  for (std::vector<int>& map : m_phaseLocalIndex) std::fill(map.begin(), map.end(), -1);
  for (std::int32_t k = 0; k < m; ++k) {
    std::vector<int>& map = m_phaseLocalIndex[static_cast<std::size_t>(phases[static_cast<std::size_t>(k)])];
    // Gives the gradient direction of x_c in the local numbering, X first and then Y: for nc = 3,
    // k = 1, c = 2 it is 4 + 3 + 2 = 9. This has to agree with the seed nI + j in
    // computeImplicitDerivatives.
    for (std::int32_t c = 0; c < nc; ++c) map[static_cast<std::size_t>(2 + c)] = nI + k * nc + c;
  }
  // The workspace is sized for the full set of phases, so only the first nD positions belong to
  // this system; the rest may be left over from an earlier call.
  computeImplicitDerivatives(cell, m_independentUnknowns, cell,
                             std::span<const std::int32_t>(m_dependentUnknowns).first(static_cast<std::size_t>(nD)),
                             m_phaseLocalIndex, phases);
  // The last listed phase closes the fractions.
  tanglo::ADScalar& last = cell[at(m_layout.NU, phases[static_cast<std::size_t>(m - 1)])];
  // The assignment drops the old gradient, and the subtractions then bring in the new gradients of
  // the other fractions. It must therefore follow the implicit step.
  last = 1.0;
  for (std::int32_t k = 0; k < m - 1; ++k) last -= cell[at(m_layout.NU, phases[static_cast<std::size_t>(k)])];
  return 0;
}

// Solves in a small local numbering and then returns to the global one: X and Y are seeded as nI +
// nD independent directions, the residual yields dR/dX and dR/dY, and the resulting matrix is
// chained with the gradients X carries in xRow. The system must not exceed the size set in
// allocateWorkspace, since the buffers are not grown here.
void FluidModel::computeImplicitDerivatives(CellRow xRow, std::span<const std::int32_t> independent, CellRow yRow,
                                            std::span<const std::int32_t> dependent,
                                            const std::vector<std::vector<int>>& maps,
                                            std::span<const std::int32_t> phases) {
  const std::size_t nI = independent.size();
  const std::size_t nD = dependent.size();
  const std::size_t n = nI + nD;
  const auto pos = [](std::int32_t position) { return static_cast<std::size_t>(position); };
  // Without a derivative in X the dependent entries keep theirs.
  bool anyDerivative = false;
  for (const std::int32_t i : independent) anyDerivative = anyDerivative || !xRow[pos(i)].isConstant();
  if (!anyDerivative) return;
  for (std::size_t i = 0; i < nI; ++i) {
    // Assigning the plain value removes the global gradient before seeding, so the residual's
    // derivatives are purely local. The global gradient stays in xRow for the chain step below.
    m_localX[i] = xRow[pos(independent[i])].value();
    m_localX[i].seed(i);
  }
  for (std::size_t j = 0; j < nD; ++j) {
    m_localY[j] = yRow[pos(dependent[j])].value();
    // Y directions follow those of X, which puts dR/dY in columns nI to n - 1 of the Jacobian.
    m_localY[j].seed(nI + j);
  }
  const std::span<tanglo::ADScalar> residual(m_localResidual.data(), nD);
  equilibriumResidual(residual, {m_localX.data(), nI}, {m_localY.data(), nD}, maps, phases);
  // The four blocks lie back to back in one buffer; their sizes must match the sum allocated in
  // allocateWorkspace.
  double* jacobian = m_implicitWork.data();  // nD x n: dR/dX | dR/dY
  double* values = jacobian + nD * n;
  double* inverse = values + nD;  // nD x nD
  double* step = inverse + nD * nD;  // nD x nI
  std::fill(jacobian, jacobian + nD * n, 0.0);
  tanglo::copyToDense(m_localResidual, values, jacobian, nD, n);
  // The block is copied out because the inversion overwrites its input, while dR/dX is still read
  // from the Jacobian afterwards.
  for (std::size_t r = 0; r < nD; ++r)
    for (std::size_t c = 0; c < nD; ++c) inverse[r * nD + c] = jacobian[r * n + nI + c];
  // The inversion works column-major: on a row-major block it inverts the
  // transpose, whose inverse read row-major is the inverse wanted.
  if (!invertDenseMatrix(static_cast<int>(nD), inverse, static_cast<int>(nD), m_implicitPivots.data()))
    Logger::instance().channel(3) << "---- in implicit function!" << std::endl;
  // From dR/dX dX + dR/dY dY = 0 follows dY = -(dR/dY)^-1 dR/dX dX, hence the minus sign on the
  // product.
  for (std::size_t r = 0; r < nD; ++r)
    for (std::size_t i = 0; i < nI; ++i) {
      double sum = 0.0;
      for (std::size_t k = 0; k < nD; ++k) sum += inverse[r * nD + k] * jacobian[k * n + i];
      step[r * nI + i] = -sum;
    }
  // dY_j = sum_i T_ji dX_i with the global gradients of X.
  for (std::size_t j = 0; j < nD; ++j) {
    m_chain = 0.0;
    for (std::size_t i = 0; i < nI; ++i) {
      const double t = step[j * nI + i];
      if (t != 0.0) m_chain += xRow[pos(independent[i])] * t;
    }
    tanglo::ADScalar& y = yRow[pos(dependent[j])];
    // The value of m_chain is only a weighted sum of X values and has no meaning for y, so y's own
    // value is saved and put back after the gradient is taken over.
    const double v = y.value();
    y = m_chain;
    y.setValue(v);
  }
}

// Rows 0 to nc - 1 hold the material balances, the next (m - 1) * nc rows the fugacity equations
// and the last m - 1 rows the composition sums. For nc = 3 and m = 2 these are R[0..2], R[3..5]
// and R[6], as many rows as Y has entries.
void FluidModel::equilibriumResidual(std::span<tanglo::ADScalar> R, std::span<const tanglo::ADScalar> X,
                                     std::span<const tanglo::ADScalar> Y, const std::vector<std::vector<int>>& maps,
                                     std::span<const std::int32_t> phases) {
  const std::int32_t nc = m_numComponents;
  const auto m = static_cast<std::int32_t>(phases.size());
  const auto u = [](std::int32_t i) { return static_cast<std::size_t>(i); };
  m_localP = X[0];
  m_localT = X[1];
  // Conditions and K-values have to be set at the seeded p and T before the fugacities are asked
  // for, so that their derivatives by p and T enter the system.
  setEosConditionsAD(m_localP, m_localT);
  updateKValuesAD(m_localP, m_localT);
  for (std::int32_t k = 0; k < m; ++k) {
    const std::int32_t j = phases[u(k)];
    computeFugacitiesAD(Y.subspan(u(k * nc), u(nc)), m_localP, m_localT, j,
                        std::span<tanglo::ADScalar>(m_splitFugacities.data() + k * nc, u(nc)), maps[u(j)]);
  }
  const tanglo::ADScalar* f = m_splitFugacities.data();
  // Builds the last balance from z_(nc-1) = 1 - sum of the others, which also gives it derivatives
  // by them: z = 0.5 and 0.3 leave 0.2 with slopes of -1.
  R[u(nc - 1)] = 1.0;
  for (std::int32_t c = 0; c < nc - 1; ++c) {
    R[u(c)] = X[u(2 + c)];
    R[u(nc - 1)] -= X[u(2 + c)];
  }
  m_lastFraction = 1.0;
  // Subtracts nu_k x_k for the phases but the last, whose fraction is collected in m_lastFraction
  // and applied after the loop. With one phase the loop does not run and the balances reduce to
  // z_c - x_c.
  for (std::int32_t k = 0; k < m - 1; ++k) {
    const tanglo::ADScalar& nu = Y[u(m * nc + k)];
    tanglo::ADScalar& sumRow = R[u(m * nc + k)];
    sumRow = 0.0;
    m_lastFraction -= nu;
    for (std::int32_t c = 0; c < nc; ++c) {
      const tanglo::ADScalar& x = Y[u(k * nc + c)];
      // Fugacities are compared with the first listed phase, whereas the sum rows compare
      // neighbouring phases k and k + 1.
      const tanglo::ADScalar& x0 = Y[u(c)];
      const tanglo::ADScalar& xNext = Y[u((k + 1) * nc + c)];
      R[u(c)] -= nu * x;
      tanglo::ADScalar& row = R[u((k + 1) * nc + c)];
      if (x0.value() < 1e-300)
        row = x0;
      else if (xNext.value() < 1e-300)
        row = xNext;
      else
        row = f[c] - f[(k + 1) * nc + c];
      // No row demands a sum of 1 directly: the balances add up to 1 = sum of nu_k S_k, and with
      // equal sums S_k and fractions that close to 1, S_k = 1 follows.
      sumRow += x - xNext;
    }
  }
  for (std::int32_t c = 0; c < nc; ++c) R[u(c)] -= m_lastFraction * Y[u((m - 1) * nc + c)];
}

std::span<const std::int32_t> FluidModel::phasesOf(std::int32_t status) const {
  const auto& lists = m_inputs.phaseStatus.phasesOfStatus;
  // Also catches the placeholder -999 of determinePhaseStatus. A non-empty answer is a view into
  // the phase status table, not a copy.
  if (status < 0 || static_cast<std::size_t>(status) >= lists.size()) return {};
  return lists[static_cast<std::size_t>(status)];
}

void FluidModel::loadInitialState(CellRow cell, std::int32_t cellIndex, std::int32_t&) {
  const GridData& grid = m_inputs.grid;
  const auto c = static_cast<std::size_t>(cellIndex);
  cell[at(m_layout.PRES, 0)] = grid.pressure[c];
  cell[at(m_layout.TEMP, 0)] = grid.temperature[c];
  const auto cells = static_cast<std::size_t>(grid.nb);
  // A deck without ZI (or with too few values) has no initial composition.
  if (grid.zi.size() < static_cast<std::size_t>(m_numComponents) * cells)
    fatal("The initial state needs the overall composition (ZI) of each of the " + std::to_string(cells) +
              " cells: " + std::to_string(m_numComponents) + " components need " +
              std::to_string(static_cast<std::size_t>(m_numComponents) * cells) + " values, the deck gives " +
              std::to_string(grid.zi.size()) + ". Exit...\n",
          1);
  // ZI is stored component by component over the cells: with 100 cells, component 2 of cell 7 is
  // at 2 * 100 + 7 = 207.
  for (std::int32_t k = 0; k < m_numComponents; ++k)
    cell[at(m_layout.ZC, k)] = grid.zi[static_cast<std::size_t>(k) * cells + c];
}

double FluidModel::computeViscosity(double p, double T, std::span<const double> compositions,
                                    std::span<const double> densities, std::int32_t phase) {
  // The model answers through mu; the starting 0 is what the caller gets if the model leaves it
  // untouched.
  double mu = 0.0;
  model(m_viscosityModel, phase).computeViscosity(p, T, compositions, densities, phase, mu);
  return mu;
}

double FluidModel::computeCellViscosity(CellRow cell, std::int32_t phase) {
  double mu = 0.0;
  model(m_viscosityModel, phase).computeCellViscosity(cell, m_layout, phase, mu);
  return mu;
}

void FluidModel::computeViscosityAD(CellRow cell, std::int32_t phase, tanglo::ADScalar& result,
                                    std::int32_t extra) {
  model(m_viscosityModel, phase).computeViscosityAD(cell, m_layout, phase, result, extra);
}

double FluidModel::computeDensity(double p, double T, std::span<const double> composition, std::int32_t phase) {
  double rho = 0.0;
  model(m_densityModel, phase).computeDensity(p, T, composition, phase, rho);
  return rho;
}

void FluidModel::computeDensitiesAD(CellRow cell, std::int32_t phase, std::span<tanglo::ADScalar> fugacities,
                                    std::span<const int> localIndex) {
  model(m_densityModel, phase).computeDensitiesAD(cell, m_layout, phase, fugacities, localIndex);
}

void FluidModel::computeMassDensityAD(CellRow cell, std::int32_t phase) {
  model(m_densityModel, phase).computeMassDensityAD(cell, m_layout, phase);
}

double FluidModel::computeCellDensity(CellRow cell, std::int32_t phase) {
  double rho = 0.0;
  // Here the model's return value is the answer; rho only serves as its output argument, unlike in
  // computeDensity.
  return model(m_densityModel, phase).computeCellDensity(cell, m_layout, phase, rho);
}

int FluidModel::computeFugacitiesAD(std::span<const tanglo::ADScalar> composition, const tanglo::ADScalar& p,
                                    const tanglo::ADScalar& T, std::int32_t phase,
                                    std::span<tanglo::ADScalar> fugacities, std::span<const int> localIndex) {
  return model(m_fugacityModel, phase).computeFugacitiesAD(composition, p, T, phase, fugacities, localIndex);
}

void FluidModel::spareDensityOperation1(CellRow cell, std::int32_t phase) {
  model(m_densityModel, phase).spareOperation4(cell, m_layout, phase);
}

void FluidModel::spareDensityOperation2(CellRow cell, std::int32_t phase) {
  model(m_densityModel, phase).spareOperation5(cell, m_layout, phase);
}

void FluidModel::computeEnthalpyAD(CellRow cell, std::int32_t phase) {
  model(m_enthalpyModel, phase).computeEnthalpyAD(cell, m_layout, phase);
}

// Has to run before the mobilities when the J-function is on, because they multiply the capillary
// pressures by the coefficients stored in the row.
void FluidModel::computeJFunctionCoefficients(CellRow cell, std::int32_t cellIndex) const {
  m_rockFluid->computeJFunctionCoefficients(cell, m_layout, cellIndex);
}

void FluidModel::computeRelativePermeabilities(std::span<const tanglo::ADScalar> saturations,
                                               std::span<tanglo::ADScalar> kr) const {
  m_rockFluid->computeRelativePermeabilitiesAD(saturations, kr);
}

void FluidModel::computeRelativePermeabilitiesScalar(std::span<const double> saturations,
                                                     std::span<double> kr) const {
  m_rockFluid->computeRelativePermeabilities(saturations, kr);
}

// The MOBILITY block first receives the relative permeabilities and is then divided in place, so
// the permeability call must come first and a phase listed twice would be divided twice. The
// frozen variant trades the viscosity derivatives for a plain number.
template <bool frozen>
void FluidModel::mobilities(CellRow cell, std::span<const std::int32_t> phases, tanglo::ADScalar* mixtureViscosity) {
  const auto np = static_cast<std::size_t>(m_numPhases);
  const std::span<const tanglo::ADScalar> sat = block(cell, m_layout.SAT, m_numPhases).first(np);
  m_rockFluid->computeRelativePermeabilitiesAD(sat, block(cell, m_layout.MOBILITY, m_numPhases));
  for (const std::int32_t j : phases) {
    tanglo::ADScalar& mobility = cell[at(m_layout.MOBILITY, j)];
    tanglo::ADScalar& viscosity = cell[at(m_layout.VISCOSITY, j)];
    if constexpr (frozen) {
      const double mu = computeCellViscosity(cell, j);
      // Dividing by a number scales value and gradient alike: kr = 0.5 with slope 1 and mu = 2
      // gives 0.25 with slope 0.5.
      mobility /= mu;
      viscosity = mu;
    } else {
      computeViscosityAD(cell, j, m_viscosity);
      // Both operands carry gradients here, so the quotient rule adds the viscosity's part to the
      // mobility derivatives.
      mobility = mobility / m_viscosity;
      viscosity = m_viscosity;
      // Only adds, so the caller has to clear the sum beforehand, as
      // computeMobilitiesAndMixtureViscosity does.
      if (mixtureViscosity) *mixtureViscosity += cell[at(m_layout.SAT, j)] * m_viscosity;
    }
  }
  m_rockFluid->computeCapillaryPressures(sat, block(cell, m_layout.PC, m_numPhases));
  // Taking the coefficient's value keeps its gradient out: the capillary pressure's own
  // derivatives are scaled, and no term for a changing coefficient appears.
  if (m_jFunctionOn)
    for (std::int32_t j = 0; j < m_numPhases; ++j) cell[at(m_layout.PC, j)] *= cell[at(m_layout.PC_COEF, j)].value();
}

void FluidModel::computeMobilities(CellRow cell, std::span<const std::int32_t> phases) {
  mobilities<false>(cell, phases, nullptr);
}

void FluidModel::computeMobilitiesAndMixtureViscosity(CellRow cell, std::span<const std::int32_t> phases,
                                                      tanglo::ADScalar& mixtureViscosity) {
  mixtureViscosity = 0.0;
  mobilities<false>(cell, phases, &mixtureViscosity);
}

void FluidModel::computeMobilitiesFrozenViscosity(CellRow cell, std::span<const std::int32_t> phases) {
  mobilities<true>(cell, phases, nullptr);
}

void FluidModel::computeMobilitiesScalar(double p, double T, std::span<const double> saturations,
                                         std::span<const double> compositions, std::span<const double> densities,
                                         std::span<const std::int32_t> phases, std::vector<double>& mobilities) {
  // Clears and sizes the caller's vector for the full number of phases, since the permeabilities
  // are written by phase number and not by place in the phases list. Entries of unlisted phases
  // remain plain kr: kr = 0.4 and mu = 0.8 give 0.5 for a listed phase, 0.4 otherwise.
  mobilities.assign(static_cast<std::size_t>(m_numPhases), 0.0);
  m_rockFluid->computeRelativePermeabilities(saturations, mobilities);
  for (const std::int32_t j : phases)
    mobilities[static_cast<std::size_t>(j)] /= computeViscosity(p, T, compositions, densities, j);
}

// Overwrites the compositions of the row and updates the K-values in state, so it starts the cell
// afresh rather than continuing from an earlier split.
void FluidModel::determinePhaseStatus(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                                      std::int32_t& status) {
  // Every phase starts with the overall composition.
  for (std::int32_t j = 0; j < m_numPhases; ++j)
    for (std::int32_t c = 0; c < m_numComponents; ++c) cell[xcp(j, c)] = cell[at(m_layout.ZC, c)];
  const double p = cell[at(m_layout.PRES, 0)].value();
  const double T = cell[at(m_layout.TEMP, 0)].value();
  // Must precede computePhaseState, so that the phase state finds K-values refreshed for this
  // cell's p and T in the flash state.
  updateKValues(p, T, state.m_refPressure, state.m_kValues, 0);
  // Marks the status as not yet known. Should the phase state leave it unchanged, phasesOf returns
  // an empty list and the function ends with -999.
  status = -999;
  double scratch = 0.0;
  computePhaseState(cell, state, cellIndex, status, scratch);
  // One phase needs no split, so the status of the phase state is final here.
  if (phasesOf(status).size() < 2) return;
  if (splitPhases(cell, state, cellIndex, scratch)) {
    // The split may leave fewer phases than the phase state announced, so the status is derived
    // again from the resulting fractions.
    status = computePhaseStatus(block(cell, m_layout.NU, m_numPhases));
  } else if (m_flash) {
    // The flash labels the mixture single-phase.
    status = m_flash->isLiquidAD(p, T, &cell[at(m_layout.ZC, 0)]);
  } else {
    // Nothing to label with (the black-oil model has no flash): the status of
    // the phase state stands.
    Logger::instance().channel(2) << "Phase split failed in cell " << cellIndex << "; status " << status
                                  << " of the phase state kept\n";
  }
}

std::int32_t FluidModel::singlePhaseStatus(double p, double T, const tanglo::ADScalar* z) const {
  // The null test comes first and keeps the flash from being called where a model has none. z
  // points at the first of consecutive component entries, as the ZC block of a row provides.
  return m_flash != nullptr && m_flash->isLiquidAD(p, T, z) != 0 ? 4 : 3;
}

}  // namespace kova
