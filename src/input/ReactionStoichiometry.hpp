#pragma once
// Stoichiometry of the reaction model: which species and elements take part
// in the reactions, the element balance of every reaction, the column of every
// solid in each phase status, which equilibrium reactions are in place in a
// status (all their solids present), and per status the equilibrium-rate
// annihilation (ERA) matrix: linear combinations of the species balances in
// which the rates of the equilibrium reactions cancel.
//
// Species are numbered fluid species first (0 .. nc'-1, nc' = numComponents)
// then solid s at nc' + s; reactions equilibrium first (0 .. neqr-1), then
// kinetic. Per-status arrays have statusCount entries; the last one (no real
// status) is allocated and never filled. An empty per-status array is absent.
//
// Rows of an ERA matrix (m_nEraRows of them, column-major storage):
//   1. one row per element whose involvement exceeds kInvolvementThreshold,
//      holding E(e, s) in the column of every involved species that has one;
//   2. one unit row per inert species (in no reaction), in species order;
//   3. one unit row per kinetic reaction, in the column of a species that only
//      kinetic reactions touch (a zero row when there is none).
// Columns: fluid species c in column c; solid s in m_pSolidColIndex[status][s]
// when that is not -1. In a thermal run the cell rows hold the energy row
// between the species rows and the solid rows: column j >= nc' is cell row
// j + 1 there (solidBalanceRow, eraColumnRow).
#include <cstdint>
#include <vector>

namespace kova {

class ReactionData;
struct CellPropertyLayout;
class PhaseStatusTable;

// What a build reads: the reaction input, the run's counts and the status
// table (member and phase lists of every status).
struct StoichiometryInputs {
  const ReactionData& reactions;
  const CellPropertyLayout& layout;
  const PhaseStatusTable& phaseStatus;
};

class ReactionStoichiometry {
 public:
  // A species or element takes part in the reactions when its involvement (sum
  // of absolute coefficients) exceeds this; the same test decides the element
  // rows and the active-element count, so no element row stays zero.
  static constexpr double kInvolvementThreshold = 1e-6;

  ReactionStoichiometry() = default;
  ReactionStoichiometry(const ReactionStoichiometry&) = default;
  ReactionStoichiometry& operator=(const ReactionStoichiometry&) = default;
  virtual ~ReactionStoichiometry();

  // ---- virtual operations, in slot order ----
  // Builds everything; returns statusCount - 1. A repeat call replaces the
  // arrays of the earlier one. The base builds only the default solid columns.
  virtual std::int32_t buildAnnihilationMatrices(const StoichiometryInputs& in);
  // Involvement vectors, counts and the element-balance print (log level 2).
  virtual void analyseReactions(const StoichiometryInputs& in);
  // Per status, solid s gets column nc' + s; returns statusCount - 1.
  std::int32_t setDefaultSolidColumns(const StoichiometryInputs& in);
  // Per-status solid columns, row count and in-place flags.
  virtual void mapStatusSolids(const StoichiometryInputs& in, std::int32_t status);

  // ---- readers ----
  // Equilibrium reaction r is in place in the status (true when the flags are
  // absent: no elements or no equilibrium reactions).
  bool isEquilibriumInPlace(std::int32_t status, std::int32_t r) const;
  // ERA column of solid s in the status, -1 when it has none.
  std::int32_t solidColumn(std::int32_t status, std::int32_t s) const;
  // Cell row of solid s's balance in the status (its column, moved past the
  // energy row in a thermal run), -1 when the solid has no column.
  std::int32_t solidBalanceRow(std::int32_t status, std::int32_t s, std::int32_t numComponents, bool thermal) const;
  // Cell row that ERA column j multiplies.
  static std::int32_t eraColumnRow(std::int32_t column, std::int32_t numComponents, bool thermal);
  // Entry (row, column) of the status's ERA matrix.
  double eraEntry(std::int32_t status, std::int32_t row, std::int32_t column) const;
  // True once per-status ERA matrices exist.
  bool hasEraMatrices() const { return !m_pEraMatrix.empty(); }

  std::vector<double> m_vEraMatrix;                      // one matrix for the run; left empty
  std::vector<std::vector<double>> m_pEraMatrix;         // per status, column-major
  std::vector<std::vector<bool>> m_pbEQRInPlace;         // per status, neqr flags
  std::vector<std::vector<std::int32_t>> m_pSolidColIndex;  // per status, ns columns (-1 none)
  std::vector<std::int32_t> m_pnEraColumns;              // per status
  std::vector<double> m_vSpeciesInvolvement;             // nc' + ns
  std::vector<double> m_vElementInvolvement;             // nElems
  std::vector<double> m_vKineticInvolvement;             // nc' + ns
  std::vector<double> m_vEquilibriumInvolvement;         // nc' + ns
  std::int32_t m_nEraRows = 0;
  std::int32_t m_nSpecies = 0;
  std::int32_t m_nInertSpecies = 0;
  std::int32_t m_nActiveElements = 0;
  std::int32_t m_nUnitRows = 0;

 protected:
  static bool isInvolved(double involvement) { return involvement > kInvolvementThreshold; }
};

class ReactionStoichiometryWithSolids : public ReactionStoichiometry {
 public:
  ReactionStoichiometryWithSolids() = default;
  ReactionStoichiometryWithSolids(const ReactionStoichiometryWithSolids&) = default;
  ReactionStoichiometryWithSolids& operator=(const ReactionStoichiometryWithSolids&) = default;
  ~ReactionStoichiometryWithSolids() override;

  // Without elements or equilibrium reactions: default solid columns only.
  // Otherwise analyses the reactions and builds the matrix of every status.
  std::int32_t buildAnnihilationMatrices(const StoichiometryInputs& in) override;
  // The base analysis, then the first equilibrium reaction of every solid.
  void analyseReactions(const StoichiometryInputs& in) override;
  // A solid has a column when it is in no equilibrium reaction or present in
  // the status; an equilibrium reaction whose first solid has no column is not
  // in place.
  void mapStatusSolids(const StoichiometryInputs& in, std::int32_t status) override;
  void buildStatusAnnihilationMatrix(const StoichiometryInputs& in, std::int32_t status);

  // Per solid: the first equilibrium reaction with a non-zero coefficient of
  // it (NaN counts as non-zero), -1 when none.
  std::vector<std::int32_t> m_vSolidEquilibriumReaction;
};

// C = A x B for column-major A (m x k, leading dimension lda), B (k x n, ldb),
// C (m x n, ldc); C is overwritten.
void denseMatMul(std::int32_t m, std::int32_t n, std::int32_t k, const double* a, std::int32_t lda, const double* b,
                 std::int32_t ldb, double* c, std::int32_t ldc);

}  // namespace kova
