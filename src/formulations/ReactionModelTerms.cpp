/*
 * Evaluates the reaction part of one grid cell and adds it to that cell's residual rows. The
 * activities come first, since the equilibrium relations and the kinetic rates both read them;
 * relations and rates go into the cell state, from which the row methods later build solid
 * balances and sources. Solid rows are assigned before sources are added to them, so that order
 * has to hold. Separate methods turn the solid amounts into pore volume and permeability. Work
 * values and the activity array are members shared by these calls, so one object serves one cell
 * at a time.
 */
#include "formulations/ReactionModelTerms.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/ReactionData.hpp"
#include "input/ReactionModel.hpp"
#include "input/SimulationData.hpp"

namespace kova {

namespace {

// Position in the cell state of an entry within a block: a block at 40 and index 3 give 43.
std::size_t at(std::int32_t block, std::int32_t index = 0) { return static_cast<std::size_t>(block + index); }
// A negative number becomes 0, so a bound check written with sz alone lets -1 through as entry 0.
// Where -1 can occur, the sign has to be tested separately.
std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(std::max(n, 0)); }

// adjustAccumulation: the oil phase counts as vanishing at or below this
// saturation; the replaced rows are scaled by their value times this factor.
constexpr double kVanishingOil = 1e-5;
constexpr double kReplacedRowScale = 1e12;
// The trace fraction and its base-10 logarithm belong together: 1e-15 and -15. Changing one means
// changing the other.
constexpr double kTraceOilFraction = 1e-15;
constexpr double kTraceOilLog = -15.0;

// The cast to unsigned char is needed because toupper is undefined for negative char values other
// than EOF.
std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

}  // namespace

// The rate laws are built from lawInputs(), which reads the simulation, layout, phase status and
// reaction data members. Members are initialised in the order of their declaration, so those four
// must stay declared ahead of the laws.
ReactionModelTerms::ReactionModelTerms(SimulationData& simulation, CellPropertyLayout& layout,
                                       PhaseStatusTable& phaseStatus)
    : m_simulation(simulation),
      m_layout(layout),
      m_phaseStatus(phaseStatus),
      m_data(simulation.reactions),
      m_mineralDissolution(lawInputs()),
      m_elementaryRate(lawInputs()),
      m_anorthiteDissolution(lawInputs()),
      m_anorthiteSurface(lawInputs()),
      m_saltRate(lawInputs()) {
  // The layout is reached through static calls, so it is not owned by this object: building
  // another one overwrites these settings.
  ReactionModel::setLayout(layout.numComponents - layout.nAq, layout.nAq, layout.numPhases, layout.ns);
  // The salt store of a cell loses what dissolves: rate x PV x dt, in the
  // aqueous (oil) phase. The species stay in the fluid when the brine dries
  // out, so nothing is added to the store then (no offset of added amounts):
  // adding them would count them twice.
  ReactionLayout& positions = ReactionModel::layout();
  positions.rateScalingPosition = layout.PV;
  // Without an oil phase the position is -1 rather than an offset that would point into another
  // block.
  positions.saturationPosition = simulation.phases.oil >= 0 ? layout.SAT + simulation.phases.oil : -1;
  positions.addedAmountsOffset = -1;
  // Fluid activities come first, phase by phase, then the solids. With 2 phases, 5 components and
  // 3 solids there are 13 entries; component 1 of phase 1 is entry 6 and solid 0 is entry 10.
  m_activities.assign(sz(layout.numPhases * layout.numComponents + layout.ns), tanglo::ADScalar(0.0));
  // The indicator table is built before the initial state (and so before
  // setup): the flags it reads exist from here on.
  m_data.sizeLogXcpFlags(layout.numComponents);
  createActivityModel();
}

// The phase indices are copied into the result while the other three are references, so later
// changes to the reaction data, layout or status table show through it, but changes to the phase
// indices do not.
ReactionLawInputs ReactionModelTerms::lawInputs() const {
  return ReactionLawInputs{m_data, m_layout, m_phaseStatus, m_simulation.phases};
}

// A reaction model type other than 1 or 2 leaves the pointer empty, and computeReactionProperties
// then keeps the activities at zero.
void ReactionModelTerms::createActivityModel() {
  if (m_pActivityModel) return;
  if (m_data.reactionModelType == 1)
    m_pActivityModel = std::make_unique<ActivityModel>(lawInputs());
  else if (m_data.reactionModelType == 2)
    m_pActivityModel = std::make_unique<IonicActivityModel>(lawInputs());
}

ReactionModelTerms::~ReactionModelTerms() = default;

bool ReactionModelTerms::useLogXcp() const { return m_data.rxnFlag1; }
bool ReactionModelTerms::useLogExtraSpecies() const { return m_data.rxnFlag2; }
bool ReactionModelTerms::equilibriumLogForm() const { return m_data.rxnFlag5; }
bool ReactionModelTerms::useLogActivities() const { return m_data.useLogActivities(); }
bool ReactionModelTerms::saltModelEnabled() const { return m_data.saltModelEnabled(); }

// May run repeatedly, so stores that already have the right size keep their contents, such as salt
// amounts and reference volumes. The stoichiometry matrices have to exist before solidColumn or
// inPlace is asked about a status.
void ReactionModelTerms::setup() {
  const CellPropertyLayout& l = m_layout;
  if (l.nkr + l.neqr > 0 && l.numPhases < 2)
    fatal("Chemical reactions need two or more phases; the run has " + std::to_string(l.numPhases) +
              ". Exit...\n",
          1);
  m_data.stoichiometryWithSolids.buildAnnihilationMatrices(StoichiometryInputs{m_data, l, m_phaseStatus});
  // Reset before the search, so that a component absent from this run reads as -1 and not as an
  // index left by an earlier setup.
  m_data.rxnIndex1 = m_data.rxnIndex2 = m_data.rxnIndex3 = -1;
  const std::vector<std::string>& names = m_simulation.fluid.compNames;
  // Names are compared in upper case, so "h2o" matches too. If a name occurs twice, the last one
  // wins.
  for (std::int32_t i = 0; i < l.numComponents && sz(i) < names.size(); ++i) {
    const std::string name = upper(names[sz(i)]);
    if (name == "H2O")
      m_data.rxnIndex1 = i;
    else if (name == "CO2")
      m_data.rxnIndex2 = i;
    else if (name == "H+")
      m_data.rxnIndex3 = i;
  }
  if (saltModelEnabled()) {
    const std::size_t n = sz(l.numComponents) * sz(l.numCells);
    // resize keeps the existing values and fills only new entries with 0, so amounts already
    // loaded survive a repeated setup.
    m_data.saltAmounts().resize(n, 0.0);
    m_data.saltDissolutionFractions().resize(n, 0.0);
    if (m_data.saltRates().size() != sz(l.numCells)) m_data.saltRates().assign(sz(l.numCells), tanglo::ADScalar(0.0));
  }
  // Without a list of matching size, every cell is set to react.
  if (m_data.reactionCells.size() != sz(l.numCells)) m_data.reactionCells.assign(sz(l.numCells), true);
  m_data.sizeLogXcpFlags(l.numComponents);
  // The rate laws and the activity model rely on these inputs.
  if (l.nkr > 0 || saltModelEnabled()) checkKineticReactionInputs(m_data, l, m_simulation.phases);
  if (m_data.reactionModelType == 2) IonicActivityModel::checkInputs(m_data, l.numComponents);
  m_equilibriumConstants.resize(sz(l.numCells) * sz(l.neqr), 0.0);
  if (m_poreVolumes.size() != sz(l.numCells)) m_poreVolumes.assign(sz(l.numCells), tanglo::ADScalar(0.0));
  // The marker means that no reference has been taken yet; the first pore volume or porosity
  // update of a cell replaces it with a real volume.
  if (m_data.referenceSolidVolumes.size() != sz(l.numCells))
    m_data.referenceSolidVolumes.assign(sz(l.numCells), kNoReferenceSolidVolume);
  m_currentCell = -1;
  m_setUp = true;
}

// A cell past the end of the list reacts by default; a negative cell does not.
bool ReactionModelTerms::reactsIn(std::int32_t cell) const {
  return cell >= 0 && (sz(cell) >= m_data.reactionCells.size() || m_data.reactionCells[sz(cell)]);
}

// A status outside the table gives -1, the same answer as a solid without a column, so callers
// need just one test.
std::int32_t ReactionModelTerms::solidColumn(std::int32_t status, std::int32_t s) const {
  const ReactionStoichiometryWithSolids& st = m_data.stoichiometryWithSolids;
  if (status < 0 || sz(status) >= st.m_pSolidColIndex.size()) return -1;
  return st.solidColumn(status, s);
}

// An empty table means that all equilibrium reactions hold in every status. Once the table is
// filled, an unknown status has none in place.
bool ReactionModelTerms::inPlace(std::int32_t status, std::int32_t reaction) const {
  const ReactionStoichiometryWithSolids& st = m_data.stoichiometryWithSolids;
  if (st.m_pbEQRInPlace.empty()) return true;
  return status >= 0 && sz(status) < st.m_pbEQRInPlace.size() && st.isEquilibriumInPlace(status, reaction);
}

// With 5 components the solid rows start at 5, or at 6 in a thermal run, where row 5 is the energy
// balance.
std::int32_t ReactionModelTerms::firstSolidRow() const { return m_layout.numComponents + (m_simulation.solverControl.model.thermal ? 1 : 0); }

double ReactionModelTerms::bulkVolume(std::int32_t cell) const {
  const std::vector<double>& v = m_simulation.grid.volume;
  return sz(cell) < v.size() ? v[sz(cell)] : 0.0;
}

namespace {

// Adds the time from construction to destruction to a tick counter.
class ScopedTimer {
 public:
  // Stopping in the destructor counts the time on early returns as well.
  explicit ScopedTimer(TimerTicks& counter) : m_counter(counter) { startTimer(m_counter); }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;
  ~ScopedTimer() { stopTimer(m_counter); }

 private:
  TimerTicks& m_counter;
};

}  // namespace

// Fills the EQUILIBRIUM and KINETIC entries of the state and the salt rate of the cell. It has to
// run before addKineticSources, which reads the rates from there.
void ReactionModelTerms::computeReactionProperties(CellState state, std::int32_t cell, std::int32_t status) {
  const ScopedTimer timing(m_timer);
  const CellPropertyLayout& l = m_layout;
  // The initial state evaluates the cells before any of them has been
  // through a flash: the stores are sized here then.
  if (!m_setUp) setup();
  // Salt can dissolve or precipitate in a run without reactions, so its rate is still computed;
  // the activities and the current cell stay as they were.
  if (l.nkr + l.neqr == 0) {
    if (saltModelEnabled()) m_saltRate.computeSaltRate(state, cell, status, ReactionModel::layout().timeFactor);
    return;
  }
  // The array still holds the previous cell's activities. Clearing it keeps them out of this cell,
  // also when an unknown status means no model is called.
  for (tanglo::ADScalar& a : m_activities) a = 0.0;
  m_currentCell = cell;
  if (m_pActivityModel && status >= 0 && sz(status) < m_phaseStatus.phasesOfStatus.size())
    m_pActivityModel->computeActivities<tanglo::ADScalar>(std::span<const tanglo::ADScalar>(state.data(), state.size()),
                                                          m_activities, m_phaseStatus.phasesOfStatus[sz(status)],
                                                          useLogActivities());
  computeEquilibriumRelations(cell, state, m_activities, status);
  if (reactsIn(cell)) {
    for (std::int32_t k = 0; k < l.nkr; ++k) computeKineticRate(state, k, cell, status);
  } else {
    // Written as zero instead of skipped, so that the state carries no rate from an earlier
    // evaluation.
    for (std::int32_t k = 0; k < l.nkr; ++k) state[at(l.KINETIC, k)] = 0.0;
  }
  if (saltModelEnabled()) m_saltRate.computeSaltRate(state, cell, status, ReactionModel::layout().timeFactor);
}

// Each relation is zero at equilibrium. With K = 100 and an activity product of 120, the product
// form gives 120 - 100 = 20 and the logarithmic form ln 120 - ln 100, about 0.182. Reactions not
// in place keep their old entry and stored constant.
void ReactionModelTerms::computeEquilibriumRelations(std::int32_t cell, CellState state,
                                                     std::span<const tanglo::ADScalar> a, std::int32_t status) {
  const CellPropertyLayout& l = m_layout;
  if (l.neqr == 0 || !reactsIn(cell)) return;
  const std::int32_t nc = l.numComponents, np = l.numPhases;
  const std::size_t solids = sz(np * nc);
  for (std::int32_t r = 0; r < l.neqr; ++r) {
    if (!inPlace(status, r)) continue;
    // The data hold ln K, not K. A missing entry counts as 0, which means K = 1.
    const double lnK = sz(r) < m_data.equilibriumConstants.size() ? m_data.equilibriumConstants[sz(r)] : 0.0;
    tanglo::ADScalar& out = state[at(l.EQUILIBRIUM, r)];
    double stored = 1.0;
    if (!equilibriumLogForm()) {
      // Product of a^nu; d(a^nu) = nu a^nu / a da.
      m_sum = 1.0;
      // Here m_sum gathers a product, hence the start at 1; it is shared scratch, as is m_term.
      const auto multiply = [&](const tanglo::ADScalar& x, double nu) {
        m_term = pow(x, nu);
        m_sum *= m_term;
      };
      for (std::int32_t p = 0; p < np; ++p)
        for (std::int32_t c = 0; c < nc; ++c) {
          const double nu = m_data.coefficient(r, c, p);
          const tanglo::ADScalar& x = a[sz(p * nc + c)];
          // A zero fluid activity is left out: its power would wipe out the product or, with a
          // negative exponent, be infinite.
          if (nu != 0.0 && x.value() != 0.0) multiply(x, nu);
        }
      for (std::int32_t s = 0; s < l.ns; ++s) {
        const double nu = m_data.tailCoefficient(r, s);
        if (nu != 0.0) multiply(a[solids + sz(s)], nu);
      }
      stored = std::exp(lnK);
      out = m_sum - stored;  // stored: equilibriumRowScale of the product form
    } else {
      const bool logs = useLogActivities();
      // Starting from -ln K leaves the sum of nu ln a minus ln K at the end, without exponentials
      // of large constants.
      m_sum = -lnK;
      const auto add = [&](const tanglo::ADScalar& x, double nu) {
        // With logarithmic activities x is already ln a, so a second logarithm must not be taken.
        if (logs)
          m_sum += nu * x;
        else
          m_sum += nu * log(x);
      };
      for (std::int32_t p = 0; p < np; ++p)
        for (std::int32_t c = 0; c < nc; ++c) {
          const double nu = m_data.coefficient(r, c, p);
          const tanglo::ADScalar& x = a[sz(p * nc + c)];
          if (nu != 0.0 && x.value() != 0.0) add(x, nu);
        }
      for (std::int32_t s = 0; s < l.ns; ++s) {
        const double nu = m_data.tailCoefficient(r, s);
        if (nu != 0.0) add(a[solids + sz(s)], nu);
      }
      out = m_sum;
    }
    // Stored cell by cell: with 3 equilibrium reactions, reaction 1 of cell 2 is in slot 7.
    const std::size_t slot = sz(cell) * sz(l.neqr) + sz(r);
    if (slot < m_equilibriumConstants.size()) m_equilibriumConstants[slot] = stored;
  }
}

// The row is old minus new amount, so sources enter with a plus sign. With V = 10, an old value of
// 2 and a new one of 1.5 the row is 5. It is assigned, not added, so addKineticSources must come
// afterwards.
void ReactionModelTerms::assembleSolidBalances(ResidualRows rows, ConstCellState state, std::int32_t status,
                                               RowValues scales, std::int32_t cell, CellValues oldValues) {
  const CellPropertyLayout& l = m_layout;
  if (l.ns == 0) return;
  const ScopedTimer timing(m_timer);
  // Solid columns count from the first species column (numComponents); the
  // rows follow the component rows and, in thermal runs, the energy row.
  const std::int32_t shift = firstSolidRow() - l.numComponents;
  std::int32_t b = firstSolidRow();
  const double V = bulkVolume(cell);
  for (std::int32_t s = 0; s < l.ns; ++s) {
    const std::int32_t column = solidColumn(status, s);
    if (column == -1) continue;
    // Solids with a column must fill the rows without gaps and in the order of s. A mismatch would
    // put a balance under another solid's unknown, so it ends in a fatal error.
    if (column + shift != b || sz(b) >= rows.size()) {
      Logger::instance().channel(2) << "Error in mineral index\n";
      fatal("Error in mineral index\n", -2);
    }
    const tanglo::ADScalar& n = state[at(l.SOLIDS, s)];
    rows[sz(b)] = V * (oldValues[at(l.SOLIDS, s)] - n);
    const double scale = n.value() * V;
    // A solid that is used up would give a scale of 0, so the bulk volume takes its place.
    scales[sz(b)] = scale != 0.0 ? scale : V;
    ++b;
  }
}

// Overwrites the mapped rows from component 2 up and leaves components 0 and 1 alone. Nothing
// happens outside the natural formulation or without an oil phase.
void ReactionModelTerms::adjustAccumulation(ResidualRows rows, RowValues scales, CellState state,
                                            CellValues oldValues) {
  const CellPropertyLayout& l = m_layout;
  if (m_simulation.solverControl.model.formulation != FormulationType::Natural) return;
  const std::int32_t oil = m_simulation.phases.oil;
  if (oil < 0) return;
  const double S = state[at(l.SAT, oil)].value();
  const double Sold = oldValues[at(l.SAT, oil)];
  // Two cases pass: oil at or below the limit now, or oil present now after exactly 0 before. A
  // change from 0.3 to 0 or from 0 to 0.2 passes; from 0.3 to 0.2 the accumulation rows stay.
  if (!((S <= kVanishingOil && Sold >= 0.0) || (S > 0.0 && Sold == 0.0))) return;
  const bool logs = useLogXcp() || useLogExtraSpecies();
  // The logarithmic variants take the unknown from the auxiliary block; otherwise it is the
  // oil-phase mole fraction.
  const std::int32_t source = logs ? l.COMP_AUX : l.XCP + l.numComponents * oil;
  const std::span<const std::int32_t> map = m_phaseStatus.primaryVariableMap;
  for (std::int32_t c = 2; c < l.numComponents; ++c) {
    // The trace value goes to the oil-phase mole fraction of the component.
    if (useLogExtraSpecies()) state[at(l.XCP, l.numComponents * oil + c)].setValue(kTraceOilFraction);
    // Set before the row is read below, so in the logarithmic variants the row receives the trace
    // value -15.
    state[at(l.COMP_AUX, c)].setValue(kTraceOilLog);
    // Components without an entry in the map, or mapped to a negative row, keep their accumulation
    // row.
    if (sz(c) >= map.size()) continue;
    const std::int32_t row = map[sz(c)];
    if (row < 0 || sz(row) >= rows.size()) continue;
    rows[sz(row)] = state[at(source, c)];
    // For a value of -15 the scale is -1.5e13, so the ratio of row to scale is only 1e-12.
    scales[sz(row)] = rows[sz(row)].value() * kReplacedRowScale;
  }
}

// Adds to rows that already hold their balances. The product of rate and pore volume is formed
// with AD values, so the derivatives of both reach the Jacobian.
void ReactionModelTerms::addKineticSources(ResidualRows rows, std::int32_t cell, ConstCellState state,
                                           std::int32_t status) {
  const ScopedTimer timing(m_timer);
  const CellPropertyLayout& l = m_layout;
  const double dt = ReactionModel::layout().timeFactor;
  const tanglo::ADScalar& PV = state[at(l.PV)];
  if (l.nkr > 0 && reactsIn(cell)) {
    for (std::int32_t k = 0; k < l.nkr; ++k) {
      // The stoichiometry lists equilibrium reactions first: with 2 of them, kinetic reaction 1 is
      // row 3.
      const std::int32_t r = l.neqr + k;
      m_source = state[at(l.KINETIC, k)] * PV;
      m_source *= dt;
      for (std::int32_t c = 0; c < l.numComponents && sz(c) < rows.size(); ++c) {
        const double nu = m_data.coefficientSum(r, c);
        if (nu != 0.0) rows[sz(c)] += nu * m_source;
      }
      for (std::int32_t s = 0; s < l.ns; ++s) {
        const std::int32_t column = solidColumn(status, s);
        if (column < 0) continue;
        // Solid columns count from numComponents, so the shift past a possible energy row is the
        // same as in assembleSolidBalances.
        const std::int32_t row = column + firstSolidRow() - l.numComponents;
        const double nu = m_data.tailCoefficient(r, s);
        if (nu != 0.0 && sz(row) < rows.size()) rows[sz(row)] += nu * m_source;
      }
    }
  }
  // The salt sources reach the rows whether or not the run has kinetic
  // reactions.
  const std::vector<double>& fractions = m_data.saltDissolutionFractions();
  // The fractions must cover all components of this cell, or the salt source is left out as a
  // whole. Cells switched off for reactions still receive it.
  if (saltModelEnabled() && sz(cell) < m_data.saltRates().size() &&
      (sz(cell) + 1) * sz(l.numComponents) <= fractions.size()) {
    m_source = m_data.saltRates()[sz(cell)] * PV;
    m_source *= dt;
    for (std::int32_t c = 0; c < l.numComponents && sz(c) < rows.size(); ++c) {
      const double f = fractions[sz(cell) * sz(l.numComponents) + sz(c)];
      if (f != 0.0) rows[sz(c)] += f * m_source;
    }
  }
}

// The solid entries are amounts per bulk volume, hence the factor V. A solid without a molar
// volume adds nothing. The result stays in m_solidVolume until the next call.
void ReactionModelTerms::computeSolidVolume(ConstCellState state, std::int32_t cell) {
  const CellPropertyLayout& l = m_layout;
  const double V = bulkVolume(cell);
  m_solidVolume = 0.0;
  for (std::int32_t s = 0; s < l.ns; ++s) {
    const double mv = sz(s) < m_data.mineralMolarVolumes.size() ? m_data.mineralMolarVolumes[sz(s)] : 0.0;
    m_solidVolume += (V * mv) * state[at(l.SOLIDS, s)];
  }
}

// The first call fixes the inert rock volume so that the pore volume starts at phi V. With V =
// 100, phi = 0.2 and 10 of solids, inert rock is 70 and the pore volume 20; when solids grow to 12
// it falls to 18.
void ReactionModelTerms::computePoreVolumeFromSolids(CellState state, std::int32_t cell) {
  const CellPropertyLayout& l = m_layout;
  if (l.ns == 0 || cell < 0) return;
  computeSolidVolume(state, cell);
  const double V = bulkVolume(cell);
  const std::vector<double>& poro = m_simulation.grid.poro;
  const double phi = sz(cell) < poro.size() ? poro[sz(cell)] : 0.0;
  if (m_data.referenceSolidVolumes.size() < sz(l.numCells))
    m_data.referenceSolidVolumes.resize(sz(l.numCells), kNoReferenceSolidVolume);
  if (m_poreVolumes.size() < sz(l.numCells)) m_poreVolumes.assign(sz(l.numCells), tanglo::ADScalar(0.0));
  // This store holds inert rock volume here but the solids' own volume in
  // updatePorosityFromSolids, so an entry has meaning only for the method that set it.
  double& inert = m_data.referenceSolidVolumes[sz(cell)];
  if (inert == kNoReferenceSolidVolume) inert = (1.0 - phi) * V - m_solidVolume.value();
  m_poreVolumes[sz(cell)] = (V - inert) - m_solidVolume;
}

// Subtracts the whole change since the reference, not since the last call, so PV must be freshly
// computed each time; a second call on the same PV would subtract it twice.
void ReactionModelTerms::updatePorosityFromSolids(CellState state, std::int32_t cell) {
  const CellPropertyLayout& l = m_layout;
  if (l.ns == 0 || cell < 0) return;
  computeSolidVolume(state, cell);
  if (m_data.referenceSolidVolumes.size() < sz(l.numCells))
    m_data.referenceSolidVolumes.resize(sz(l.numCells), kNoReferenceSolidVolume);
  double& reference = m_data.referenceSolidVolumes[sz(cell)];
  if (reference == kNoReferenceSolidVolume) reference = m_solidVolume.value();
  tanglo::ADScalar& PV = state[at(l.PV)];
  // On the first call the values cancel, but the derivatives of the solid volume still enter PV.
  PV -= m_solidVolume - reference;
  const double V = bulkVolume(cell);
  if (V <= 0.0) return;
  const double phi = PV.value() / V;
  // Kozeny-Carman: a porosity outside (0, 1) has no permeability to follow.
  if (!(phi > 0.0 && phi < 1.0)) return;
  // A porosity of 0.2 gives 0.008 / 0.64 = 0.0125; the factor of each direction turns this into a
  // permeability.
  const double F = phi * phi * phi / ((1.0 - phi) * (1.0 - phi));
  for (std::size_t d = 0; d < 3; ++d) {
    const std::vector<double>& factors = m_data.referencePermeabilityFactors[d];
    // Leaving here also skips the flag below, so a cell counts as updated only once all three
    // directions have been written.
    if (sz(cell) >= factors.size()) return;
    if (m_permeability[d].size() < sz(l.numCells)) m_permeability[d].resize(sz(l.numCells), 0.0);
    m_permeability[d][sz(cell)] = F * factors[sz(cell)];
  }
  if (m_permeabilityUpdated.size() < sz(l.numCells)) m_permeabilityUpdated.resize(sz(l.numCells), 0);
  m_permeabilityUpdated[sz(cell)] = 1;
}

// Has to agree with the constant kept by computeEquilibriumRelations: exp(ln K) for the product
// form, 1 otherwise, and 1 for a missing constant too.
double ReactionModelTerms::equilibriumRowScale(const ReactionData& data, std::int32_t q) {
  if (data.rxnFlag5) return 1.0;
  return q >= 0 && sz(q) < data.equilibriumConstants.size() ? std::exp(data.equilibriumConstants[sz(q)]) : 1.0;
}

// A slot outside the store gives 0.0; so does a new slot that has not been evaluated yet.
double ReactionModelTerms::storedEquilibriumConstant(std::int32_t cell, std::int32_t reaction) const {
  const std::size_t slot = sz(cell) * sz(m_layout.neqr) + sz(reaction);
  return slot < m_equilibriumConstants.size() ? m_equilibriumConstants[slot] : 0.0;
}

bool ReactionModelTerms::hasUpdatedPermeability(std::int32_t cell) const {
  return cell >= 0 && sz(cell) < m_permeabilityUpdated.size() && m_permeabilityUpdated[sz(cell)] != 0;
}

double ReactionModelTerms::permeability(std::int32_t d, std::int32_t cell) const {
  if (d < 0 || d > 2 || !hasUpdatedPermeability(cell)) return 0.0;
  return m_permeability[sz(d)][sz(cell)];
}

// The static zero gives out-of-range cells something to refer to after the call returns. A valid
// cell's reference points into the store, so later updates show through it.
const tanglo::ADScalar& ReactionModelTerms::solidPoreVolume(std::int32_t cell) const {
  static const tanglo::ADScalar zero(0.0);
  return cell >= 0 && sz(cell) < m_poreVolumes.size() ? m_poreVolumes[sz(cell)] : zero;
}

// The rate is written directly into the state array that the law also reads through values. Any
// law type without a case of its own uses the elementary rate law.
void ReactionModelTerms::computeKineticRate(CellState state, std::int32_t k, std::int32_t cell,
                                            std::int32_t status) {
  tanglo::ADScalar& rate = state[at(m_layout.KINETIC, k)];
  const std::span<const tanglo::ADScalar> values(state.data(), state.size());
  switch (m_data.kineticLawType(k)) {
    case kMineralDissolution:
      m_mineralDissolution.computeRate(values, rate, k, cell, status, m_activities);
      break;
    case kAnorthiteDissolution:
      m_anorthiteDissolution.computeRate(values, rate, k, cell, status, m_activities);
      break;
    case kAnorthiteSurface:
      m_anorthiteSurface.computeRate(values, rate, k, cell, status, m_activities);
      break;
    default:
      m_elementaryRate.computeRate(values, rate, k, cell, status, m_activities);
      break;
  }
}

}  // namespace kova
