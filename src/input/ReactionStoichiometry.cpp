#include "input/ReactionStoichiometry.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/ReactionData.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tables/PhaseStatusTable.hpp"

namespace kova {

namespace {

std::size_t sz(std::int32_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// The reaction counts of a build.
struct Counts {
  std::int32_t nc = 0;  // fluid species nc'
  std::int32_t ns = 0;
  std::int32_t np = 0;
  std::int32_t neqr = 0;
  std::int32_t nkr = 0;
  std::int32_t nElems = 0;
  std::int32_t statusCount = 0;
  std::int32_t species() const { return nc + ns; }
  std::int32_t reactions() const { return neqr + nkr; }
};

Counts countsOf(const StoichiometryInputs& in) {
  const CellPropertyLayout& l = in.layout;
  return {l.numComponents, l.ns, l.numPhases, l.neqr, l.nkr, l.nElems, l.statusCount};
}

// Atoms of element e in species s.
double element(const ReactionData& rx, const Counts& n, std::int32_t e, std::int32_t s) {
  return rx.elementComposition[sz(e) + sz(s) * sz(n.nElems)];
}

void checkInputs(const StoichiometryInputs& in, const Counts& n) {
  if (n.reactions() > 0 && n.np < 2)
    fatal("Reaction set-up: reactions need two or more phases; the run has " + std::to_string(n.np) + ".\n", 1);
  const std::size_t need = sz(n.nElems) * sz(n.species());
  if (in.reactions.elementComposition.size() < need)
    fatal("Reaction set-up: the element matrix (COMPELEMMATRIX) needs nElems x (nc' + ns) = " +
              std::to_string(need) + " values, " + std::to_string(in.reactions.elementComposition.size()) +
              " given.\n",
          1);
  if (in.reactions.stoichiometry.size() < sz(n.reactions()))
    fatal("Reaction set-up: the stoichiometric matrix (REACTION_STOICHIOMETRIC_COEFF) has " +
              std::to_string(in.reactions.stoichiometry.size()) + " rows, " + std::to_string(n.reactions()) +
              " reactions are defined.\n",
          1);
  if (in.phaseStatus.membersOfStatus.size() + 1 < sz(n.statusCount) ||
      in.phaseStatus.phasesOfStatus.size() + 1 < sz(n.statusCount))
    fatal("Reaction set-up: the phase status table is not built.\n", 1);
}

}  // namespace

void denseMatMul(std::int32_t m, std::int32_t n, std::int32_t k, const double* a, std::int32_t lda, const double* b,
                 std::int32_t ldb, double* c, std::int32_t ldc) {
  for (std::int32_t j = 0; j < n; ++j) {
    double* cj = c + sz(j) * sz(ldc);
    for (std::int32_t i = 0; i < m; ++i) cj[i] = 0.0;
    for (std::int32_t l = 0; l < k; ++l) {
      const double blj = b[sz(l) + sz(j) * sz(ldb)];
      const double* al = a + sz(l) * sz(lda);
      for (std::int32_t i = 0; i < m; ++i) cj[i] += al[i] * blj;
    }
  }
}

ReactionStoichiometry::~ReactionStoichiometry() = default;
ReactionStoichiometryWithSolids::~ReactionStoichiometryWithSolids() = default;

std::int32_t ReactionStoichiometry::buildAnnihilationMatrices(const StoichiometryInputs& in) {
  return setDefaultSolidColumns(in);
}

void ReactionStoichiometry::analyseReactions(const StoichiometryInputs& in) {
  const Counts n = countsOf(in);
  checkInputs(in, n);
  const ReactionData& rx = in.reactions;
  const std::int32_t species = n.species();
  const std::int32_t reactions = n.reactions();
  m_vSpeciesInvolvement.assign(sz(species), 0.0);
  m_vKineticInvolvement.assign(sz(species), 0.0);
  m_vEquilibriumInvolvement.assign(sz(species), 0.0);
  m_vElementInvolvement.assign(sz(n.nElems), 0.0);

  // M: coefficients of phase row 1 and of the solids, species x reactions.
  std::vector<double> m(sz(species) * sz(reactions), 0.0);
  for (std::int32_t r = 0; r < reactions; ++r) {
    double* column = m.data() + sz(r) * sz(species);
    for (std::int32_t c = 0; c < n.nc; ++c) column[c] = rx.coefficient(r, c, 1);
    for (std::int32_t s = 0; s < n.ns; ++s) column[n.nc + s] = rx.tailCoefficient(r, s);
    for (std::int32_t i = 0; i < species; ++i) {
      const double a = std::abs(rx.coefficientSum(r, i));
      m_vSpeciesInvolvement[sz(i)] += a;
      (r < n.neqr ? m_vEquilibriumInvolvement : m_vKineticInvolvement)[sz(i)] += a;
    }
  }

  std::vector<double> balance(sz(n.nElems) * sz(reactions), 0.0);
  if (n.nElems > 0 && species > 0) {
    const double* e = rx.elementComposition.data();
    if (reactions > 0) denseMatMul(n.nElems, reactions, species, e, n.nElems, m.data(), species, balance.data(), n.nElems);
    denseMatMul(n.nElems, 1, species, e, n.nElems, m_vSpeciesInvolvement.data(), species,
                m_vElementInvolvement.data(), n.nElems);
  }

  m_nActiveElements = 0;
  for (double v : m_vElementInvolvement)
    if (isInvolved(v)) ++m_nActiveElements;
  m_nInertSpecies = 0;
  for (double v : m_vSpeciesInvolvement)
    if (!isInvolved(v)) ++m_nInertSpecies;

  LogChannel& log = Logger::instance().channel(2);
  log << "Ensuring Element balanced reactions: \n";
  for (std::int32_t e = 0; e < n.nElems; ++e) {
    log << e << ":\t";
    for (std::int32_t r = 0; r < reactions; ++r) log << balance[sz(e) + sz(r) * sz(n.nElems)] << " ";
    log << "\n";
  }
}

std::int32_t ReactionStoichiometry::setDefaultSolidColumns(const StoichiometryInputs& in) {
  const Counts n = countsOf(in);
  m_pEraMatrix.clear();
  m_pbEQRInPlace.clear();
  m_pnEraColumns.clear();
  m_pSolidColIndex.assign(sz(n.statusCount), {});
  for (std::int32_t status = 0; status + 1 < n.statusCount; ++status) {
    std::vector<std::int32_t>& columns = m_pSolidColIndex[sz(status)];
    columns.resize(sz(n.ns));
    for (std::int32_t s = 0; s < n.ns; ++s) columns[sz(s)] = n.nc + s;
  }
  return n.statusCount - 1;
}

void ReactionStoichiometry::mapStatusSolids(const StoichiometryInputs&, std::int32_t) {}

bool ReactionStoichiometry::isEquilibriumInPlace(std::int32_t status, std::int32_t r) const {
  if (m_pbEQRInPlace.empty()) return true;
  return m_pbEQRInPlace.at(sz(status)).at(sz(r));
}

std::int32_t ReactionStoichiometry::solidColumn(std::int32_t status, std::int32_t s) const {
  if (m_pSolidColIndex.empty()) return -1;
  return m_pSolidColIndex.at(sz(status)).at(sz(s));
}

std::int32_t ReactionStoichiometry::eraColumnRow(std::int32_t column, std::int32_t numComponents, bool thermal) {
  return column < numComponents ? column : column + (thermal ? 1 : 0);
}

std::int32_t ReactionStoichiometry::solidBalanceRow(std::int32_t status, std::int32_t s, std::int32_t numComponents,
                                                    bool thermal) const {
  const std::int32_t column = solidColumn(status, s);
  return column < 0 ? -1 : eraColumnRow(column, numComponents, thermal);
}

double ReactionStoichiometry::eraEntry(std::int32_t status, std::int32_t row, std::int32_t column) const {
  return m_pEraMatrix.at(sz(status)).at(sz(row) + sz(column) * sz(m_nEraRows));
}

std::int32_t ReactionStoichiometryWithSolids::buildAnnihilationMatrices(const StoichiometryInputs& in) {
  const Counts n = countsOf(in);
  if (n.nElems == 0 || n.neqr == 0) return setDefaultSolidColumns(in);
  analyseReactions(in);
  m_pEraMatrix.assign(sz(n.statusCount), {});
  m_pnEraColumns.assign(sz(n.statusCount), 0);
  m_pbEQRInPlace.assign(sz(n.statusCount), {});
  m_pSolidColIndex.assign(sz(n.statusCount), {});
  for (std::int32_t status = 0; status + 1 < n.statusCount; ++status) buildStatusAnnihilationMatrix(in, status);
  return n.statusCount - 1;
}

void ReactionStoichiometryWithSolids::analyseReactions(const StoichiometryInputs& in) {
  ReactionStoichiometry::analyseReactions(in);
  const Counts n = countsOf(in);
  m_vSolidEquilibriumReaction.assign(sz(n.ns), -1);
  for (std::int32_t s = 0; s < n.ns; ++s) {
    for (std::int32_t r = 0; r < n.neqr; ++r) {
      if (in.reactions.tailCoefficient(r, s) != 0.0 || std::isnan(in.reactions.tailCoefficient(r, s))) {
        m_vSolidEquilibriumReaction[sz(s)] = r;
        break;
      }
    }
  }
}

void ReactionStoichiometryWithSolids::mapStatusSolids(const StoichiometryInputs& in, std::int32_t status) {
  const Counts n = countsOf(in);
  m_nUnitRows = m_nInertSpecies + n.nkr;
  m_nEraRows = m_nActiveElements + m_nUnitRows;
  std::int32_t& columns = m_pnEraColumns[sz(status)];
  columns = n.nc;

  const std::vector<std::int32_t>& members = in.phaseStatus.membersOfStatus[sz(status)];
  const std::size_t solidsFrom = in.phaseStatus.phasesOfStatus[sz(status)].size();
  auto present = [&](std::int32_t s) {
    for (std::size_t i = solidsFrom; i < members.size(); ++i)
      if (members[i] == n.np + s) return true;
    return false;
  };

  std::vector<std::int32_t>& solidColumns = m_pSolidColIndex[sz(status)];
  solidColumns.assign(sz(n.ns), -1);
  for (std::int32_t s = 0; s < n.ns; ++s)
    if (m_vSolidEquilibriumReaction[sz(s)] == -1 || present(s)) solidColumns[sz(s)] = columns++;

  std::vector<bool>& inPlace = m_pbEQRInPlace[sz(status)];
  inPlace.assign(sz(n.neqr), true);
  for (std::int32_t s = 0; s < n.ns; ++s) {
    const std::int32_t r = m_vSolidEquilibriumReaction[sz(s)];
    if (r != -1 && solidColumns[sz(s)] == -1) inPlace[sz(r)] = false;
  }

  LogChannel& log = Logger::instance().channel(2);
  log << "\n" << "Printing the m_pSolidColIndex Matrix:   ";
  for (std::int32_t c : solidColumns) log << c << "  ,  ";
  log << "\n" << "\n" << "Printing the m_pbEQRInPlace Matrix:   ";
  for (bool f : inPlace) log << (f ? 1 : 0) << "  ,  ";
  log << "\n";
}

void ReactionStoichiometryWithSolids::buildStatusAnnihilationMatrix(const StoichiometryInputs& in,
                                                                   std::int32_t status) {
  const Counts n = countsOf(in);
  LogChannel& log = Logger::instance().channel(2);
  log << "status:" << status << "\n" << "inds:    ";
  for (std::int32_t m : in.phaseStatus.membersOfStatus[sz(status)]) log << m << ",   ";
  log << "\n";

  mapStatusSolids(in, status);
  const std::int32_t rows = m_nEraRows;
  const std::int32_t columns = m_pnEraColumns[sz(status)];
  std::vector<double>& era = m_pEraMatrix[sz(status)];
  era.assign(sz(rows) * sz(columns), 0.0);
  const std::vector<std::int32_t>& solidColumns = m_pSolidColIndex[sz(status)];
  // Column of species i in this status, -1 when it has none.
  auto columnOf = [&](std::int32_t i) { return i < n.nc ? i : solidColumns[sz(i - n.nc)]; };
  auto at = [&](std::int32_t row, std::int32_t column) -> double& { return era[sz(row) + sz(column) * sz(rows)]; };

  std::int32_t row = 0;
  for (std::int32_t e = 0; e < n.nElems; ++e) {
    if (!isInvolved(m_vElementInvolvement[sz(e)])) continue;
    for (std::int32_t i = 0; i < n.species(); ++i) {
      const std::int32_t j = columnOf(i);
      if (j >= 0 && isInvolved(m_vSpeciesInvolvement[sz(i)])) at(row, j) = element(in.reactions, n, e, i);
    }
    ++row;
  }

  std::int32_t k = 0;
  for (std::int32_t i = 0; i < n.species() && k < m_nUnitRows; ++i) {
    const std::int32_t j = columnOf(i);
    if (j < 0 || isInvolved(m_vSpeciesInvolvement[sz(i)])) continue;
    at(m_nActiveElements + k, j) = 1.0;
    ++k;
  }

  std::vector<std::int32_t> chosen(sz(n.nkr), -1);
  for (std::int32_t r = 0; r < n.nkr; ++r) {
    for (std::int32_t i = n.species() - 1; i >= 0; --i) {
      const std::int32_t j = columnOf(i);
      if (j < 0 || !isInvolved(m_vKineticInvolvement[sz(i)]) || isInvolved(m_vEquilibriumInvolvement[sz(i)])) continue;
      bool taken = false;
      for (std::int32_t c : chosen) taken = taken || c == i;
      if (taken) continue;
      chosen[sz(r)] = i;
      at(m_nActiveElements + m_nInertSpecies + r, j) = 1.0;
      break;
    }
  }

  log << "Printing the Equilibrium Rate Annihilation Matrix: (" << rows << "x" << columns << "), status = " << status
      << "\n";
  for (std::int32_t i = 0; i < rows; ++i)
    for (std::int32_t j = 0; j < columns; ++j) log << at(i, j) << "  ";
  log << "\n";
}

}  // namespace kova
