/*
 * Splits cells between gas and an oil phase that also carries aqueous species, and gives the split
 * its derivatives. Both flash paths scale the equation-of-state fractions to sum 1, call the
 * inherited flash and scale them back. splitPhases then turns the answer into fractions of the
 * whole cell and has refineSplit polish them, while computePhaseSplitAD differentiates the same
 * system. Both number their unknowns through prepareSplitSystem and take their equations from
 * equilibriumResidual, so the unknown order must agree in all of them. They work in shared member
 * buffers, so one object cannot serve two calls at once.
 */
#include "fluids/ReactiveCompositionalFluidModel.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/DenseSolve.hpp"
#include "fluids/CellFlashState.hpp"
#include "tanglo/Jacobian.hpp"
#include "input/GridData.hpp"
#include "input/ReactionData.hpp"

namespace kova {

namespace {

std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(n); }

}  // namespace

ReactiveCompositionalFluidModel::ReactiveCompositionalFluidModel(const FluidModelInputs& inputs)
    : CompositionalFluidModel(inputs) {
  // A virtual call made during construction runs this class's version, even when a derived class
  // overrides it.
  setupSplitDerivatives();
}

ReactiveCompositionalFluidModel::ReactiveCompositionalFluidModel(const ReactiveCompositionalFluidModel& source,
                                                                 int count)
    : CompositionalFluidModel(source, count) {
  setupSplitDerivatives();
}

ReactiveCompositionalFluidModel::~ReactiveCompositionalFluidModel() = default;

// Sizes the split system for gas and oil together: nc + 1 independent unknowns and nc + 3
// dependent ones. With nc = 4 that is 5 (p, T, z_0, z_2, z_3) and 7 (two gas fractions, four oil
// fractions, nu_g).
void ReactiveCompositionalFluidModel::setupSplitDerivatives() {
  const std::int32_t nc = m_numComponents;
  const std::size_t nI = sz(nc + 1);
  const std::size_t nD = sz(nc + 3);
  m_independentUnknowns.assign(nI, -1);
  m_independentUnknowns[0] = m_layout.PRES;
  m_independentUnknowns[1] = m_layout.TEMP;
  m_componentColumn.assign(sz(nc), -1);
  for (std::int32_t c = 0; c < nc; ++c) {
    // Component 1 keeps column -1 because z_1 is no unknown. The components after it close the
    // gap: 0 goes to column 2, 2 to column 3, 3 to column 4. Code that indexes by this column must
    // skip component 1.
    if (c == 1) continue;
    const std::int32_t column = c == 0 ? 2 : c + 1;
    m_componentColumn[sz(c)] = column;
    m_independentUnknowns[sz(column)] = m_layout.ZC + c;
  }
  m_dependentUnknowns.assign(sz(nc + m_numPhases + 1), -1);
  // One buffer holds, in order, the nD x (nI + nD) Jacobian, nD residual values, an nD x nD
  // inverse and an nD x nI block. refineSplit cuts it up by the same offsets, so the sizes here
  // and the pointers there must change together.
  m_implicitWork.assign(nD * (nI + nD) + nD + nD * nD + nD * nI, 0.0);
  m_implicitPivots.assign(2 * nD, 0);
  m_localX.assign(nI, tanglo::ADScalar(0.0));
  m_localY.assign(nD, tanglo::ADScalar(0.0));
  m_localResidual.assign(nD, tanglo::ADScalar(0.0));
  m_splitFugacities.assign(sz(2 * m_numPhases), tanglo::ADScalar(0.0));
  m_phaseLocalIndex.assign(sz(m_numPhases), std::vector<int>(sz(nc + 2), -1));
}

void ReactiveCompositionalFluidModel::loadInitialState(CellRow cell, std::int32_t cellIndex, std::int32_t& status) {
  // The base state has to be in place first, since loadInitialAmounts may copy the overall
  // fractions into the oil phase.
  CompositionalFluidModel::loadInitialState(cell, cellIndex, status);
  loadInitialAmounts(cell, cellIndex);
}

void ReactiveCompositionalFluidModel::loadInitialAmounts(CellRow cell, std::int32_t cellIndex) {
  const std::int32_t nc = m_numComponents;
  const std::int32_t oil = m_inputs.oilPhase;
  const ReactionData* rx = m_inputs.reactions;
  const auto cells = sz(m_inputs.grid.nb);
  const auto c = sz(cellIndex);
  if (rx != nullptr) {
    for (std::int32_t r = 0; r < m_layout.ns; ++r) {
      // The input arrays run over all cells of one mineral before the next: with 100 cells,
      // mineral 2 of cell 5 is entry 205. Entries beyond the end of the array count as 0.
      const std::size_t i = sz(r) * cells + c;
      cell[at(m_layout.SOLIDS, r)] = i < rx->mineralInitialAmounts.size() ? rx->mineralInitialAmounts[i] : 0.0;
    }
  }
  const bool fromMolality = rx != nullptr && rx->rxnFlag6;
  for (std::int32_t k = 2; k < nc; ++k) {
    if (fromMolality) {
      const std::size_t i = sz(k - 2) * cells + c;
      // Moles of ion per kilogram of water over moles of water per kilogram: a molality of 1 gives
      // 1 / 55.508 = 0.0180. Species 2 is the first ion, hence k - 2 in the index.
      const double m = i < rx->ionInitialMolality.size() ? rx->ionInitialMolality[i] / kWaterMolality : 0.0;
      cell[xcp(oil, k)].setValue(m);
      cell[at(m_layout.ZC, k)].setValue(m);
    } else {
      cell[xcp(oil, k)].setValue(cell[at(m_layout.ZC, k)].value());
    }
  }
}

void ReactiveCompositionalFluidModel::determinePhaseStatus(CellRow cell, CellFlashState& state,
                                                           std::int32_t cellIndex, std::int32_t& status) {
  const std::int32_t nc = m_numComponents;
  const std::int32_t oil = m_inputs.oilPhase;
  const ReactionData* rx = m_inputs.reactions;
  // Runs ahead of the base decision so that it sees the loaded amounts. It also puts SOLIDS and
  // the aqueous oil fractions back to their initial values on each call.
  loadInitialAmounts(cell, cellIndex);
  FluidModel::determinePhaseStatus(cell, state, cellIndex, status);
  if (rx == nullptr || !rx->rxnFlag1) return;
  for (std::int32_t k = 0; k < nc; ++k) {
    // Species past the end of the flag array count as not flagged.
    if (sz(k) >= rx->logXcp.size() || !rx->logXcp[sz(k)]) continue;
    tanglo::ADScalar& w = cell[at(m_layout.COMP_AUX, k)];
    tanglo::ADScalar& x = cell[xcp(oil, k)];
    // An absent species keeps a vanishing fraction: its logarithm is that
    // of the smallest fraction, so exp(w) gives the fraction back.
    w.setValue(std::log(x.value() > 0.0 ? x.value() : kAbsentFraction));
    // Recomputing x from w makes the fraction a function of the logarithm in AD terms too. An
    // absent species gets w = ln(1e-20), about -46.05.
    x = exp(w);
  }
}

std::int32_t ReactiveCompositionalFluidModel::computePhaseState(CellRow cell, CellFlashState& state,
                                                                std::int32_t cellIndex, std::int32_t& status,
                                                                double& iterations) {
  const std::int32_t ne = m_numEosComponents;
  m_eosSum = 0.0;
  // The sum is kept as an AD value, so the division and the later multiplication carry its
  // derivatives as well. Fractions 0.3 and 0.5 sum to 0.8 and are flashed as 0.375 and 0.625.
  for (std::int32_t k = 0; k < ne; ++k) m_eosSum += cell[at(m_layout.ZC, k)];
  const double sigma = m_eosSum.value();
  const bool scaled = !(sigma == 1.0);
  if (scaled)
    for (std::int32_t k = 0; k < ne; ++k) cell[at(m_layout.ZC, k)] /= m_eosSum;
  const std::int32_t r = CompositionalFluidModel::computePhaseState(cell, state, cellIndex, status, iterations);
  if (scaled)
    for (std::int32_t k = 0; k < ne; ++k) cell[at(m_layout.ZC, k)] *= m_eosSum;
  // The fractions are already scaled back here, whatever the flash returned. Status is the phase
  // bitmask minus 1, so for a lone phase 0 (mask 1) or phase 1 (mask 2) it equals the phase
  // number, and 1 - status is the absent one. Two phases give status 2 and are left as they are.
  if (r >= 0 && (status == 0 || status == 1)) {
    const std::int32_t other = 1 - status;
    cell[at(m_layout.NU, status)] = 1.0;
    cell[at(m_layout.SAT, status)] = 1.0;
    cell[at(m_layout.NU, other)] = 0.0;
    cell[at(m_layout.SAT, other)] = 0.0;
  }
  return r;
}

bool ReactiveCompositionalFluidModel::splitPhases(CellRow cell, CellFlashState& state, std::int32_t,
                                                  double& iterations) {
  const std::int32_t nc = m_numComponents;
  const std::int32_t ne = m_numEosComponents;
  const std::int32_t gas = m_inputs.gasPhase;
  const std::int32_t oil = m_inputs.oilPhase;
  // Aqueous entries are stored with stride nc, whereas the flash results are read below with
  // stride ne. With nc = 4, ne = 2 and oil = 1, these writes go to 6 and 7 and the reads stay
  // within 0 to 3.
  for (std::int32_t k = ne; k < nc; ++k) m_phaseCompositions[sz(oil * nc + k)] = cell[xcp(oil, k)].value();
  // The equation-of-state components are flashed normalised to sum 1, as in
  // computePhaseState; their sum sigma is restored afterwards.
  double sigma = 0.0;
  for (std::int32_t k = 0; k < ne; ++k) sigma += cell[at(m_layout.ZC, k)].value();
  const bool scaled = sigma > 0.0 && sigma != 1.0;
  if (scaled)
    for (std::int32_t k = 0; k < ne; ++k) cell[at(m_layout.ZC, k)].setValue(cell[at(m_layout.ZC, k)].value() / sigma);
  // Status 2 is bitmask 3 minus 1: both phases present.
  std::int32_t local = 2;
  const std::int32_t r = flashAD(cell, state, local, iterations, 1);
  if (scaled)
    for (std::int32_t k = 0; k < ne; ++k) cell[at(m_layout.ZC, k)].setValue(cell[at(m_layout.ZC, k)].value() * sigma);
  setEosConditions(cell[at(m_layout.PRES, 0)].value(), cell[at(m_layout.TEMP, 0)].value());
  // Tested only after the overall fractions are restored, so a failed flash does not leave them
  // normalised.
  if (r < -1) return false;
  if (r == 0) {
    // The gas holds the equation-of-state components only, the oil (the
    // aqueous phase) also every aqueous species: of the cell's moles the gas
    // takes sigma nu'_g, and the oil fractions are those of its moles, so
    // that z_k = nu_g x_gk + nu_o x_ok holds for every species.
    const double gasShare = m_phaseFractions[sz(gas)];
    // With sigma = 0.8 and a flashed gas share of 0.5, the gas holds 0.4 of the cell's moles and
    // the oil 0.6.
    const double nuGas = sigma * gasShare;
    const double nuOil = 1.0 - nuGas;
    cell[at(m_layout.NU, gas)].setValue(nuGas);
    cell[at(m_layout.NU, oil)].setValue(nuOil);
    for (std::int32_t k = 0; k < ne; ++k) {
      cell[xcp(gas, k)].setValue(m_phaseCompositions[sz(gas * ne + k)]);
      const double xo = m_phaseCompositions[sz(oil * ne + k)];
      // Continuing that example, a flashed oil fraction of 0.3 becomes 0.8 * 0.5 * 0.3 / 0.6 =
      // 0.2, diluted by the aqueous species. Without any oil moles the flashed fraction is kept,
      // which avoids a division by zero.
      cell[xcp(oil, k)].setValue(nuOil > 0.0 ? sigma * (1.0 - gasShare) * xo / nuOil : xo);
    }
    if (nuOil > 0.0)
      for (std::int32_t k = ne; k < nc; ++k) cell[xcp(oil, k)].setValue(cell[at(m_layout.ZC, k)].value() / nuOil);
    // The flash saw the equation-of-state components alone; the split's
    // derivatives solve fugacity equality with the aqueous species in the
    // oil phase. A few Newton steps on that system move the values to its
    // root, so values and derivatives describe one state.
    if (nuOil > 0.0 && nuGas > 0.0 && refineSplit(cell))
      cell[at(m_layout.NU, oil)].setValue(1.0 - cell[at(m_layout.NU, gas)].value());
    // refineSplit evaluates the residual, which sets the equation-of-state conditions through the
    // AD call; they are set again here from the cell's plain values.
    setEosConditions(cell[at(m_layout.PRES, 0)].value(), cell[at(m_layout.TEMP, 0)].value());
    return true;
  }
  if (r == -1) {
    cell[at(m_layout.NU, oil)].setValue(0.0);
    cell[at(m_layout.NU, gas)].setValue(1.0);
    for (std::int32_t k = 0; k < ne; ++k) {
      cell[xcp(gas, k)].setValue(cell[at(m_layout.ZC, k)].value() / sigma);
      cell[xcp(oil, k)].setValue(0.0);
    }
  }
  return true;
}

std::int32_t ReactiveCompositionalFluidModel::prepareSplitSystem(std::span<const std::int32_t> phases) {
  const std::int32_t nc = m_numComponents;
  const auto m = static_cast<std::int32_t>(phases.size());
  const std::int32_t gas = m_inputs.gasPhase;
  std::fill(m_splitFugacities.begin(), m_splitFugacities.end(), tanglo::ADScalar(0.0));
  std::int32_t nD = 0;
  for (const std::int32_t j : phases)
    for (std::int32_t k = 0; k < nc; ++k)
      if (j != gas || k <= 1) m_dependentUnknowns[sz(nD++)] = static_cast<std::int32_t>(xcp(j, k));
  // The last phase gets no unknown, because its fraction is 1 minus the others.
  for (std::int32_t k = 0; k < m - 1; ++k) m_dependentUnknowns[sz(nD++)] = m_layout.NU + phases[sz(k)];
  // The fugacity maps: local positions of each phase's compositions.
  const std::int32_t nI = nc + 1;
  for (std::vector<int>& map : m_phaseLocalIndex) std::fill(map.begin(), map.end(), -1);
  // Dependent unknowns follow the nI independent ones. With nc = 4 the gas fractions sit at 5 and
  // 6, the oil fractions at 7 to 10 and nu_g at 11. Since equilibriumResidual reads Y at fixed
  // offsets, gas must be listed before oil.
  std::int32_t offset = nI;
  for (const std::int32_t j : phases) {
    const std::int32_t count = j == gas ? 2 : nc;
    std::vector<int>& map = m_phaseLocalIndex[sz(j)];
    for (std::int32_t k = 0; k < count; ++k) map[sz(2 + k)] = offset + k;
    offset += count;
  }
  return nD;
}

bool ReactiveCompositionalFluidModel::refineSplit(CellRow cell) {
  const std::array<std::int32_t, 2> phases{m_inputs.gasPhase, m_inputs.oilPhase};
  const std::size_t nD = sz(prepareSplitSystem(phases));
  const std::size_t nI = m_independentUnknowns.size();
  const std::size_t n = nI + nD;
  const std::span<const std::int32_t> dependent(m_dependentUnknowns.data(), nD);
  double* jacobian = m_implicitWork.data();  // nD x n: dR/dX | dR/dY
  double* values = jacobian + nD * n;
  double* inverse = values + nD;  // nD x nD
  double* start = inverse + nD * nD;  // the flash's values, kept for a failure
  for (std::size_t j = 0; j < nD; ++j) start[j] = cell[sz(dependent[j])].value();
  // Pressure, temperature and overall fractions stay fixed during the iteration and are not
  // seeded: only the dR/dY block is needed for the steps.
  for (std::size_t i = 0; i < nI; ++i) m_localX[i] = cell[sz(m_independentUnknowns[i])].value();
  for (std::int32_t iteration = 0; iteration < kRefineSteps; ++iteration) {
    for (std::size_t j = 0; j < nD; ++j) {
      m_localY[j] = cell[sz(dependent[j])].value();
      // The seed column nI + j matches the positions stored in the fugacity maps.
      m_localY[j].seed(nI + j);
    }
    const std::span<tanglo::ADScalar> residual(m_localResidual.data(), nD);
    equilibriumResidual(residual, {m_localX.data(), nI}, {m_localY.data(), nD}, m_phaseLocalIndex, phases);
    std::fill(jacobian, jacobian + nD * n, 0.0);
    tanglo::copyToDense(m_localResidual, values, jacobian, nD, n);
    for (std::size_t r = 0; r < nD; ++r)
      for (std::size_t c = 0; c < nD; ++c) inverse[r * nD + c] = jacobian[r * n + nI + c];
    // Column-major inversion of the row-major block: see
    // computeImplicitDerivatives.
    bool ok = invertDenseMatrix(static_cast<int>(nD), inverse, static_cast<int>(nD), m_implicitPivots.data());
    double largest = 0.0;
    for (std::size_t r = 0; ok && r < nD; ++r) {
      double step = 0.0;
      // The inversion sees the transposed block, and the inverse of a transpose is the transposed
      // inverse, so reading the result row by row gives the wanted inverse. The step is minus that
      // inverse times the residual.
      for (std::size_t k = 0; k < nD; ++k) step -= inverse[r * nD + k] * values[k];
      ok = std::isfinite(step);
      largest = std::max(largest, std::abs(step));
      tanglo::ADScalar& y = cell[sz(dependent[r])];
      // A step that is not finite is written too, but the loop then ends and the starting values
      // are put back.
      y.setValue(y.value() + step);
    }
    if (!ok) break;
    // The largest step is judged after it has been applied, so the accepted values include it.
    if (largest < kRefineTolerance) return true;
  }
  // No convergence: the flash's values stand.
  for (std::size_t j = 0; j < nD; ++j) cell[sz(dependent[j])].setValue(start[j]);
  return false;
}

std::int32_t ReactiveCompositionalFluidModel::computePhaseSplitAD(CellRow cell,
                                                                  std::span<const std::int32_t> phases) {
  const auto m = static_cast<std::int32_t>(phases.size());
  if (m == 0) return 0;
  const std::int32_t nD = prepareSplitSystem(phases);
  computeImplicitDerivatives(cell, m_independentUnknowns, cell,
                             std::span<const std::int32_t>(m_dependentUnknowns).first(sz(nD)), m_phaseLocalIndex,
                             phases);
  // Built from AD values, so the last phase fraction gets derivatives as well; for gas and oil
  // they are those of nu_g with the sign reversed.
  tanglo::ADScalar& last = cell[at(m_layout.NU, phases[sz(m - 1)])];
  last = 1.0;
  for (std::int32_t k = 0; k < m - 1; ++k) last -= cell[at(m_layout.NU, phases[sz(k)])];
  return 0;
}

// Rows 0 to nc-1 are the mole balances z_k - nu_g x_gk - nu_o x_ok, the next two the fugacity
// equalities, and the last the difference of the composition sums.
void ReactiveCompositionalFluidModel::equilibriumResidual(std::span<tanglo::ADScalar> R,
                                                          std::span<const tanglo::ADScalar> X,
                                                          std::span<const tanglo::ADScalar> Y,
                                                          const std::vector<std::vector<int>>& maps,
                                                          std::span<const std::int32_t>) {
  const std::int32_t nc = m_numComponents;
  const std::int32_t gas = m_inputs.gasPhase;
  const std::int32_t oil = m_inputs.oilPhase;
  m_localP = X[0];
  m_localT = X[1];
  setEosConditionsAD(m_localP, m_localT);
  updateKValuesAD(m_localP, m_localT);
  const std::span<const tanglo::ADScalar> xg = Y.subspan(0, 2);
  const std::span<const tanglo::ADScalar> xo = Y.subspan(2, sz(nc));
  const tanglo::ADScalar& nuG = Y[sz(nc + 2)];
  computeFugacitiesAD(xg, m_localP, m_localT, gas, std::span<tanglo::ADScalar>(m_splitFugacities).subspan(0, 2),
                      maps[sz(gas)]);
  computeFugacitiesAD(xo.first(2), m_localP, m_localT, oil,
                      std::span<tanglo::ADScalar>(m_splitFugacities).subspan(2, 2), maps[sz(oil)]);
  // z_1 closes the overall fractions.
  tanglo::ADScalar& r1 = R[1];
  r1 = 1.0;
  for (std::int32_t k = 0; k < nc; ++k) {
    // r1 refers to R[1], which is being accumulated in this loop, so component 1 must not be
    // assigned here.
    if (k == 1) continue;
    R[sz(k)] = X[sz(m_componentColumn[sz(k)])];
    r1 -= X[sz(m_componentColumn[sz(k)])];
  }
  for (std::int32_t k = 0; k < 2; ++k) R[sz(k)] -= nuG * xg[sz(k)];
  m_lastFraction = 1.0;
  m_lastFraction -= nuG;
  for (std::int32_t k = 0; k < nc; ++k) R[sz(k)] -= m_lastFraction * xo[sz(k)];
  const tanglo::ADScalar* f = m_splitFugacities.data();
  for (std::int32_t k = 0; k < 2; ++k) {
    tanglo::ADScalar& row = R[sz(nc + k)];
    // A fraction below 1e-10 becomes its own residual, which drives it to zero in place of the
    // fugacity equality. The gas side is tested first and decides when both are that small.
    if (xg[sz(k)].value() < 1e-10)
      row = xg[sz(k)];
    else if (xo[sz(k)].value() < 1e-10)
      row = xo[sz(k)];
    else
      row = f[k] - f[2 + k];
  }
  tanglo::ADScalar& sums = R[sz(nc + 2)];
  sums = 0.0;
  for (std::int32_t k = 2; k < nc; ++k) sums -= xo[sz(k)];
  // The balances add up to 1 = nu_g sum(x_g) + nu_o sum(x_o). Requiring equal sums therefore makes
  // both equal to 1, and one row is enough for the two phases.
  for (std::int32_t k = 0; k < 2; ++k) sums += xg[sz(k)] - xo[sz(k)];
}

}  // namespace kova
