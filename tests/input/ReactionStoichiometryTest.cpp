// Stoichiometry and equilibrium-rate annihilation matrices on a hand-made
// carbonate system: 7 fluid species (H2O, CO2, H+, HCO3-, Ca2+, SiO2(aq), N2),
// 2 solids (calcite, quartz), 6 elements (H, C, O, Ca, Si, N), two phases.
//   eq 0: H2O + CO2 - H+ - HCO3-          (aqueous)
//   eq 1: calcite + H+ - Ca2+ - HCO3-     (calcite dissolution)
//   kin 0, kin 1: quartz - SiO2(aq)       (quartz dissolution, two laws)
// N2 takes part in no reaction, so N is no active element and N2 gets a unit
// row. Statuses are bit masks of the members minus 1 (phase 0, phase 1,
// calcite = member 2, quartz = member 3).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "input/ReactionData.hpp"
#include "input/ReactionModel.hpp"
#include "input/ReactionStoichiometry.hpp"
#include "support/DeathTest.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tables/PhaseStatusTable.hpp"

namespace kova {
namespace {

constexpr int kFluid = 7, kSolids = 2, kPhases = 2, kElements = 6, kStatusCount = 16;
// Statuses: both phases with both solids, and both phases with quartz only.
constexpr int kAllPresent = 0b1111 - 1, kNoCalcite = 0b1011 - 1;

class ReactionStoichiometryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReactionModel::resetLayout();
    ReactionModel::setLayout(kFluid, 0, kPhases, kSolids);
    setCellPropertyLayout(layout, kFluid, kPhases, 3, kElements, 0, kSolids, 2, 2);
    layout.statusCount = kStatusCount;
    table.build(kPhases, kSolids, kStatusCount, false, kFluid);
    rx.nElems = kElements;
    rx.ns = kSolids;
    rx.neqr = 2;
    rx.nkr = 2;
    // Atoms per species (columns H2O CO2 H+ HCO3- Ca2+ SiO2 N2 calcite quartz).
    const double atoms[kElements][kFluid + kSolids] = {
        {2, 0, 1, 1, 0, 0, 0, 0, 0},  // H
        {0, 1, 0, 1, 0, 0, 0, 1, 0},  // C
        {1, 2, 0, 3, 0, 2, 0, 3, 2},  // O
        {0, 0, 0, 0, 1, 0, 0, 1, 0},  // Ca
        {0, 0, 0, 0, 0, 1, 0, 0, 1},  // Si
        {0, 0, 0, 0, 0, 0, 2, 0, 0},  // N
    };
    rx.elementComposition.assign(kElements * (kFluid + kSolids), 0.0);
    for (int e = 0; e < kElements; ++e)
      for (int s = 0; s < kFluid + kSolids; ++s) rx.elementComposition[e + s * kElements] = atoms[e][s];
    // Fluid coefficients in phase row 1, solids at the tail.
    rx.stoichiometry = {row({1, 1, -1, -1, 0, 0, 0}, {0, 0}), row({0, 0, 1, -1, -1, 0, 0}, {1, 0}),
                        row({0, 0, 0, 0, 0, -1, 0}, {0, 1}), row({0, 0, 0, 0, 0, -1, 0}, {0, 1})};
  }
  void TearDown() override { ReactionModel::resetLayout(); }

  static std::vector<double> row(std::vector<double> fluid, std::vector<double> solids) {
    std::vector<double> r(kFluid * kPhases, 0.0);
    for (int c = 0; c < kFluid; ++c) r[c + kFluid] = fluid[c];
    r.insert(r.end(), solids.begin(), solids.end());
    return r;
  }
  StoichiometryInputs inputs() const { return {rx, layout, table}; }
  // Coefficients of reaction r over the ERA columns of the status.
  std::vector<double> columnsOf(const ReactionStoichiometry& st, int status, int r) const {
    std::vector<double> v(st.m_pnEraColumns[status], 0.0);
    for (int c = 0; c < kFluid; ++c) v[c] = rx.coefficientSum(r, c);
    for (int s = 0; s < kSolids; ++s)
      if (st.solidColumn(status, s) >= 0) v[st.solidColumn(status, s)] = rx.tailCoefficient(r, s);
    return v;
  }
  std::vector<double> eraTimes(const ReactionStoichiometry& st, int status, const std::vector<double>& v) const {
    std::vector<double> out(st.m_nEraRows, 0.0);
    for (int i = 0; i < st.m_nEraRows; ++i)
      for (int j = 0; j < st.m_pnEraColumns[status]; ++j) out[i] += st.eraEntry(status, i, j) * v[j];
    return out;
  }

  ReactionData rx;
  CellPropertyLayout layout;
  PhaseStatusTable table;
};

TEST_F(ReactionStoichiometryTest, CountsAndInvolvement) {
  ReactionStoichiometryWithSolids st;
  EXPECT_EQ(st.buildAnnihilationMatrices(inputs()), kStatusCount - 1);
  EXPECT_EQ(st.m_vSpeciesInvolvement, (std::vector<double>{1, 1, 2, 2, 1, 2, 0, 1, 2}));
  EXPECT_EQ(st.m_vKineticInvolvement, (std::vector<double>{0, 0, 0, 0, 0, 2, 0, 0, 2}));
  EXPECT_EQ(st.m_vEquilibriumInvolvement, (std::vector<double>{1, 1, 2, 2, 1, 0, 0, 1, 0}));
  EXPECT_EQ(st.m_nActiveElements, 5);  // N is in no reaction
  EXPECT_EQ(st.m_nInertSpecies, 1);    // N2
  EXPECT_EQ(st.m_nUnitRows, 1 + 2);
  EXPECT_EQ(st.m_nEraRows, 5 + 3);
  EXPECT_EQ(st.m_vSolidEquilibriumReaction, (std::vector<int>{1, -1}));
  EXPECT_TRUE(st.m_vEraMatrix.empty());
  EXPECT_EQ(st.m_nSpecies, 0);
  // Every per-status array has statusCount entries; the last one stays empty.
  ASSERT_EQ(st.m_pEraMatrix.size(), std::size_t(kStatusCount));
  EXPECT_TRUE(st.m_pEraMatrix.back().empty());
  EXPECT_TRUE(st.m_pSolidColIndex.back().empty());
}

// ERA x nu_eq = 0 for every equilibrium reaction in place; the kinetic rows
// keep the kinetic rates; absent calcite shifts quartz one column up and takes
// calcite's reaction out of place.
TEST_F(ReactionStoichiometryTest, AnnihilatesEquilibriumReactionsPerStatus) {
  ReactionStoichiometryWithSolids st;
  st.buildAnnihilationMatrices(inputs());
  struct Case {
    int status;
    int columns;
    std::vector<int> solidColumns;
    std::vector<bool> inPlace;
  };
  for (const Case& c : {Case{kAllPresent, 9, {7, 8}, {true, true}}, Case{kNoCalcite, 8, {-1, 7}, {true, false}}}) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(st.m_pnEraColumns[c.status], c.columns);
    EXPECT_EQ(st.m_pSolidColIndex[c.status], c.solidColumns);
    EXPECT_EQ(st.m_pbEQRInPlace[c.status], c.inPlace);
    for (int r = 0; r < 2; ++r) {
      if (!st.isEquilibriumInPlace(c.status, r)) continue;
      for (double v : eraTimes(st, c.status, columnsOf(st, c.status, r))) EXPECT_EQ(v, 0.0) << "reaction " << r;
    }
    // Element rows: E restricted to the columns of the status (H row here).
    EXPECT_EQ(st.eraEntry(c.status, 0, 0), 2.0);
    EXPECT_EQ(st.eraEntry(c.status, 0, 6), 0.0);  // N2 is not involved
    // Ca row (element row 3): calcite's entry only where calcite has a column.
    EXPECT_EQ(st.eraEntry(c.status, 3, 4), 1.0);
    if (c.solidColumns[0] >= 0) EXPECT_EQ(st.eraEntry(c.status, 3, c.solidColumns[0]), 1.0);
    // Unit row of N2, then the kinetic rows: quartz (highest index), then SiO2(aq).
    EXPECT_EQ(st.eraEntry(c.status, 5, 6), 1.0);
    EXPECT_EQ(st.eraEntry(c.status, 6, c.solidColumns[1]), 1.0);
    EXPECT_EQ(st.eraEntry(c.status, 7, 5), 1.0);
    // The kinetic rates are not annihilated.
    const std::vector<double> k = eraTimes(st, c.status, columnsOf(st, c.status, 2));
    EXPECT_EQ(k[6], 1.0);
    EXPECT_EQ(k[7], -1.0);
    // No zero row: the transformed system stays regular.
    for (int i = 0; i < st.m_nEraRows; ++i) {
      double sum = 0.0;
      for (int j = 0; j < c.columns; ++j) sum += std::abs(st.eraEntry(c.status, i, j));
      EXPECT_GT(sum, 0.0) << "row " << i;
    }
  }
}

// An element whose involvement is exactly the threshold is neither an element
// row nor counted as active (one test decides both), so no zero row appears.
TEST_F(ReactionStoichiometryTest, ThresholdElementLeavesNoZeroRow) {
  for (int s = 0; s < kFluid + kSolids; ++s) rx.elementComposition[5 + s * kElements] = 0.0;
  rx.elementComposition[5 + 0 * kElements] = 1e-6;  // H2O involvement 1 -> N involvement 1e-6
  ReactionStoichiometryWithSolids st;
  st.buildAnnihilationMatrices(inputs());
  EXPECT_EQ(st.m_vElementInvolvement[5], 1e-6);
  EXPECT_EQ(st.m_nActiveElements, 5);
  for (int i = 0; i < st.m_nEraRows; ++i) {
    double sum = 0.0;
    for (int j = 0; j < st.m_pnEraColumns[kAllPresent]; ++j) sum += std::abs(st.eraEntry(kAllPresent, i, j));
    EXPECT_GT(sum, 0.0) << "row " << i;
  }
}

// Without equilibrium reactions (or elements) only the identity solid columns
// exist; every equilibrium reaction reads as in place. A repeat build replaces
// the arrays of the earlier one.
TEST_F(ReactionStoichiometryTest, DefaultColumnsWithoutEquilibriumReactions) {
  ReactionStoichiometryWithSolids st;
  st.buildAnnihilationMatrices(inputs());
  ASSERT_TRUE(st.hasEraMatrices());
  layout.neqr = 0;
  EXPECT_EQ(st.buildAnnihilationMatrices(inputs()), kStatusCount - 1);
  EXPECT_FALSE(st.hasEraMatrices());
  EXPECT_TRUE(st.m_pbEQRInPlace.empty());
  EXPECT_TRUE(st.isEquilibriumInPlace(kNoCalcite, 1));
  for (int status = 0; status + 1 < kStatusCount; ++status)
    EXPECT_EQ(st.m_pSolidColIndex[status], (std::vector<int>{kFluid, kFluid + 1}));
  // Thermal runs: the energy row sits between the species and the solid rows.
  EXPECT_EQ(st.solidBalanceRow(kNoCalcite, 1, kFluid, false), kFluid + 1);
  EXPECT_EQ(st.solidBalanceRow(kNoCalcite, 1, kFluid, true), kFluid + 2);
  EXPECT_EQ(ReactionStoichiometry::eraColumnRow(3, kFluid, true), 3);
}

TEST_F(ReactionStoichiometryTest, DenseProduct) {
  // [1 3 5; 2 4 6] x [1; 0; -1] and a column-major 2x2 result.
  const double a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {1, 0, -1, 0, 1, 0};
  double c[4] = {9, 9, 9, 9};
  denseMatMul(2, 2, 3, a, 2, b, 3, c, 2);
  EXPECT_EQ(std::vector<double>(c, c + 4), (std::vector<double>{-4, -4, 3, 4}));
}

TEST_F(ReactionStoichiometryTest, RefusesInputItCannotRead) {
  ReactionStoichiometryWithSolids st;
  layout.numPhases = 1;
  KOVA_EXPECT_EXIT(st.buildAnnihilationMatrices(inputs()), 1,
                   "two or more phases");
  layout.numPhases = kPhases;
  rx.elementComposition.resize(10);
  KOVA_EXPECT_EXIT(st.buildAnnihilationMatrices(inputs()), 1, "COMPELEMMATRIX.*54 values, 10 given");
}

}  // namespace
}  // namespace kova
