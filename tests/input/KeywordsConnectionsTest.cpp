// Connection keywords: Cartesian transmissibilities and multipliers, and the
// explicit connection lists with their checks.
#include <gtest/gtest.h>

#include <string>

#include "DeckTestSupport.hpp"

namespace kova {
namespace {

using testing::readRegion;

// Reduces multipliers or coefficients to plain numbers so that whole lists can be compared at
// once; derivatives are dropped and play no part in these comparisons.
std::vector<double> values(const std::vector<tanglo::ADScalar>& list) {
  std::vector<double> v;
  for (const tanglo::ADScalar& a : list) v.push_back(a.value());
  return v;
}

TEST(KeywordsConnectionsTest, TranxUsesTheFirstCellOfEachPair) {
  // Three cells in a row give two connections. Each takes the value of its lower cell, 10 for
  // cells 0-1 and 20 for cells 1-2, and stores it as the pair -T, T. The last value, 30, has no
  // neighbour beyond it and goes unused.
  const auto r = readRegion("DIMENS\n3 1 1 /\nTRANX\n10 20 30 /\n");
  ASSERT_EQ(r->grid.nconns, 2);
  ASSERT_EQ(r->grid.conns.size(), 2u);
  EXPECT_EQ(r->grid.conns[0].cells, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(values(r->grid.conns[0].coefficients), (std::vector<double>{-10, 10}));
  EXPECT_EQ(r->grid.conns[1].cells, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(values(r->grid.conns[1].coefficients), (std::vector<double>{-20, 20}));
  EXPECT_EQ(r->grid.conns[1].direction, 0);
}

TEST(KeywordsConnectionsTest, TranBlocksAndMultipliersByPosition) {
  const auto r = readRegion(
      "DIMENS\n2 2 2 /\nMULTZ\n0.5 /\nTRANX\n1 /\nTRANY\n2 /\nTRANZ\n3 /\n"
      "MULTY\n8*4 /\n");
  const GridData& g = r->grid;
  // A 2 x 2 x 2 grid has four connections per direction, laid out as all x, then all y, then all z
  // records, so the direction follows from the position in the list.
  ASSERT_EQ(g.nconns, 12);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g.conns[i].direction, 0);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(g.conns[i].direction, 1);
  for (int i = 8; i < 12; ++i) EXPECT_EQ(g.conns[i].direction, 2);
  // Index 9 is the second z record. Its upper cell lies one layer of nx * ny = 4 cells further on:
  // 1 and 1 + 4 = 5.
  EXPECT_EQ(g.conns[9].cells, (std::vector<std::int32_t>{1, 5}));
  EXPECT_EQ(g.conns[5].multiplier.value(), 4.0);
  // MULTZ before TRANZ applies to the z records TRANZ lays out.
  EXPECT_EQ(g.conns[8].multiplier.value(), 0.5);
  // No MULTX was given, so x records keep the neutral multiplier 1.0.
  EXPECT_EQ(g.conns[0].multiplier.value(), 1.0);
  // MULTZ is also kept per cell in the geometry block.
  EXPECT_EQ(r->gridGeometry.MULTZ.size(), 8u);
  // A single number in the deck fills all eight cells, the last one included.
  EXPECT_EQ(r->gridGeometry.MULTZ[7].value(), 0.5);
}

TEST(KeywordsConnectionsTest, MultipliersApplyWhateverTheKeywordOrder) {
  // 2 x 2 x 1: x records from cells 0 and 2, y records from cells 0 and 1.
  const auto r = readRegion(
      "DIMENS\n2 2 1 /\nMULTX\n0.5 0.6 0.7 0.8 /\nTRANX\n1 /\nMULTY\n0.25 /\nTRANY\n2 /\n");
  const GridData& g = r->grid;
  ASSERT_EQ(g.conns.size(), 4u);
  EXPECT_EQ(g.conns[0].multiplier.value(), 0.5);
  // The second x record starts at cell 2 and so takes the third MULTX number. The values 0.6 and
  // 0.8 belong to cells 1 and 3, which have no neighbour in x.
  EXPECT_EQ(g.conns[1].multiplier.value(), 0.7);
  EXPECT_EQ(g.conns[2].multiplier.value(), 0.25);
  EXPECT_EQ(g.conns[3].multiplier.value(), 0.25);
  // A TRAN keyword given again lays out its records with the multipliers kept.
  const auto again = readRegion("DIMENS\n2 1 1 /\nTRANX\n1 /\nMULTX\n0.3 /\nTRANX\n4 /\n");
  EXPECT_EQ(again->grid.conns[0].multiplier.value(), 0.3);
  // The second TRANX replaces the transmissibility 1 by 4, while the 0.3 given between the two
  // keywords survives.
  EXPECT_EQ(again->grid.conns[0].coefficients[1].value(), 4.0);
}

TEST(KeywordsConnectionsTest, TwoPointListWithExtraStencilCells) {
  // CONNSBASE 1 makes the deck's cell numbers start at 1, so 1 2 is stored as 0 1. A -1 where the
  // next connection would begin adds another stencil cell to the current one: -1 3 0.5 appends
  // cell 2 with coefficient 0.5.
  const auto r = readRegion(
      "DIMENS\n4 1 1 /\nCONNSBASE\n1\n"
      "TPFACONNS\n2  1 2 5.0  -1 3 0.5  2 3 4.0 /\n");
  const GridData& g = r->grid;
  ASSERT_EQ(g.nconns, 2);
  EXPECT_EQ(g.conns[0].cells, (std::vector<std::int32_t>{0, 1, 2}));
  // The first coefficient is minus the sum of the others, -(5.0 + 0.5) = -5.5, so a uniform field
  // gives no flow.
  EXPECT_EQ(values(g.conns[0].coefficients), (std::vector<double>{-5.5, 5.0, 0.5}));
  EXPECT_EQ(g.conns[0].ncells, 3);
  EXPECT_EQ(g.conns[0].geomCoefficients.size(), 3u);
  EXPECT_EQ(g.conns[1].cells, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(values(g.conns[1].coefficients), (std::vector<double>{-4.0, 4.0}));
  // An explicit list says nothing about an axis, and a negative direction marks that.
  EXPECT_LT(g.conns[1].direction, 0);
}

TEST(KeywordsConnectionsTest, LongStencilsAndGeometricCoefficients) {
  // 300 extra cells: longer than any fixed working record would hold.
  std::string list = "TPFACONNSN\n1 0 1 2.0 3.0";
  // Extends the stencil cell by cell from 2 to 301, which together with the leading pair 0 1 makes
  // 302 cells.
  for (int c = 2; c < 302; ++c) list += " -1 " + std::to_string(c) + " 0.01";
  const auto r = readRegion("DIMENS\n302 1 1 /\n" + list + " /\n");
  const InputConnection& c = r->grid.conns[0];
  EXPECT_EQ(c.ncells, 302);
  // The leading -2.0 belongs to the first coefficient and -3.0 to the 300 extra ones of 0.01.
  // Summing that many inexact terms rounds, hence the tolerance.
  EXPECT_NEAR(c.coefficients[0].value(), -2.0 - 3.0, 1e-12);
  // The fourth number of the record, 3.0, is the geometric coefficient and gets the same minus and
  // plus pair; the extra cells have none and stay at 0.
  EXPECT_EQ(c.geomCoefficients[0].value(), -3.0);
  EXPECT_EQ(c.geomCoefficients[1].value(), 3.0);
  EXPECT_EQ(c.geomCoefficients[301].value(), 0.0);

  // This form starts with the stencil size, followed by cell and coefficient pairs. The
  // coefficients are stored as given, including the first: no sum is formed.
  const auto m = readRegion("DIMENS\n3 1 1 /\nMPFACONNS\n1  3 0 -2 1 1.5 2 0.5 /\n");
  EXPECT_EQ(m->grid.conns[0].cells, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(values(m->grid.conns[0].coefficients), (std::vector<double>{-2, 1.5, 0.5}));
}

TEST(KeywordsConnectionsTest, NonlinearListsLinearAndNonlinearRecords) {
  // All counts 0: a linear record.
  auto r = readRegion("DIMENS\n2 1 1 /\nNTPFABCONNS\n1  2 0 1  2  0 0  1 3 2 4 /\n");
  EXPECT_EQ(r->grid.conns[0].kind, 0);
  EXPECT_EQ(values(r->grid.conns[0].coefficients), (std::vector<double>{-2, 3}));
  r = readRegion("DIMENS\n2 1 1 /\nNMPFAACONNS\n1  2 0 1  3  0 0  2.5 /\n");
  // One number is enough for this linear record: 2.5 becomes -2.5 on the first cell and 2.5 on the
  // second.
  EXPECT_EQ(values(r->grid.conns[0].coefficients), (std::vector<double>{-2.5, 2.5}));

  // Counts 1 and 2: kind 4, counts and support positions after the cells.
  r = readRegion("DIMENS\n3 1 1 /\nNMPFABCONNS\n1  3 0 1 2  2  1 2  7 8  0 0.1  1 0.2  2 0.3 /\n");
  const InputConnection& c = r->grid.conns[0];
  EXPECT_EQ(c.kind, 4);
  EXPECT_EQ(c.ncells, 3);
  // For this kind the array holds more than cells: the three stencil cells, the two counts 1 and
  // 2, then the support positions 0, 1 and 2. Loops over cells must stop at ncells, not at the
  // array's size.
  EXPECT_EQ(c.cells, (std::vector<std::int32_t>{0, 1, 2, 1, 2, 0, 1, 2}));
  // The two leading numbers, 7 and 8, come first, followed by one coefficient per support
  // position. The geometric list has the same length, five.
  EXPECT_EQ(values(c.coefficients), (std::vector<double>{7, 8, 0.1, 0.2, 0.3}));
  EXPECT_EQ(c.geomCoefficients.size(), 5u);
}

TEST(KeywordsConnectionsDeathTest, MalformedLists) {
  // With two cells in base 0 the valid numbers are 0 and 1, so cell 2 is the first one out of
  // range. The cases below also cover lists that end early, leftover numbers and stencils of one
  // cell. The expected text is a regular expression, which is why parentheses are escaped.
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n2 1 1 /\nTPFACONNS\n1 0 2 5.0 /\n"), 1,
                   "Connection list is specified incorrectly: connection block number is either negative or "
                   "greater than NB - 1");
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n3 1 1 /\nTPFACONNS\n1 0 1 5.0 -1 7 1.0 /\n"), 1,
                   "Connection list \\(TPFA\\) is specified incorrectly");
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n3 1 1 /\nTPFACONNS\n2 0 1 5.0 /\n"), 1,
                   "TPFACONNS keyword: the connection list ends inside connection 1");
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n3 1 1 /\nTPFACONNS\n1 0 1 5.0 1 2 /\n"), 1,
                   "TPFACONNS keyword: 2 numbers follow the last of the 1 connections");
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n3 1 1 /\nMPFACONNS\n1 3 0 1 1 1 5 1 /\n"), 1,
                   "Connection list \\(MPFA\\) is specified incorrectly");
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n3 1 1 /\nMPFACONNS\n1 1 0 1 /\n"), 1, "at least 2 are needed");
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n2 1 1 /\nNTPFACCONNS\n1  2 0 5  1 /\n"), 1,
                   "Connection list \\(NTPFA-C\\) is specified incorrectly: connection block number is either "
                   "negative or greater than NB\\+NSUPP - 1: 5 out of 2 base 0 line 0 "
                   "\\(deck.txt:4, keyword NTPFACCONNS\\)\n");
  // Support positions index the connection's own stencil, not the grid: with three cells, 0 to 2
  // are valid and 3 is just past the end.
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n3 1 1 /\nNMPFABCONNS\n1  3 0 1 2  2  1 0  7 8  3 0.1 /\n"), 1,
                   "NMPFABCONNS keyword: support position 3 of connection 0 lies outside its stencil of 3 cells");
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n2 1 1 /\nNMPFAACONNS\n1  2 0 1  2  0 0  1 /\n"), 255,
                   "Keywords::NMPFAACONNSKeyword Incorrect flux type on input! entry = 0 type = 2\n");
}

TEST(KeywordsConnectionsDeathTest, GarbageCountsSizeNothing) {
  // Counts far beyond the numbers given end at the list's end instead of
  // sizing records from the count.
  const struct {
    // The deck text after a shared DIMENS of 2 x 1 x 1, which the loop puts in front.
    const char* deck;
    int status;
    // Matched as part of the output. The 1e30 case stops after "type = ", leaving the printed
    // number open.
    const char* message;
  } cases[] = {
      {"TPFACONNS\n9999999 0 1 5.0 /\n", 1, "TPFACONNS keyword: the connection list ends inside connection 1"},
      {"TPFACONNSN\n9999999 /\n", 1, "TPFACONNSN keyword: the connection list ends inside connection 0"},
      {"MPFACONNS\n1 9999999 0 1.0 /\n", 1, "MPFACONNS keyword: the connection list ends inside connection 0"},
      {"NTPFABCONNS\n1 9999999 0 1 /\n", 1, "NTPFABCONNS keyword: the connection list ends inside connection 0"},
      {"NMPFABCONNS\n1  2 0 1  2  9999999 9999999  7 8  0 0.1 /\n", 1,
       "NMPFABCONNS keyword: the connection list ends inside connection 0"},
      {"NMPFAACONNS\n1  2 0 1  1e30  0 0  1 /\n", 255,
       "Keywords::NMPFAACONNSKeyword Incorrect flux type on input! entry = 0 type = "},
  };
  for (const auto& c : cases)
    KOVA_EXPECT_EXIT(readRegion(std::string("DIMENS\n2 1 1 /\n") + c.deck), c.status, c.message);
}

TEST(KeywordsConnectionsDeathTest, MultipliersOnTheWrongList) {
  // The per-axis multipliers go with lists laid out by TRANX, TRANY and TRANZ, and MULTXYZ goes
  // with explicit lists. Each mix is refused, as is a TRAN keyword after an explicit list or
  // MULTXYZ before there is a list at all.
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n3 1 1 /\nTRANX\n1 /\nMULTXYZ\n2 /\n"), 255,
                   "Error: MULTXYZ keyword cannot be used with TRANX, TRANY or TRANZ, use MULTX, MULTY and MULTZ "
                   "instead.");
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n3 1 1 /\nTPFACONNS\n1 0 1 5.0 /\nMULTX\n2 /\n"), 1,
                   "MULTX keyword: the connection list was not laid out by TRANX, TRANY and TRANZ");
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n3 1 1 /\nTPFACONNS\n1 0 1 5.0 /\nTRANX\n2 /\n"), 1,
                   "TRANX keyword: the connection list was not laid out");
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n3 1 1 /\nMULTXYZ\n2 /\n"), 1, "MULTXYZ keyword: no connection list");
}

TEST(KeywordsConnectionsTest, MultxyzOnAListRecordByRecord) {
  // The multipliers are matched to connections by their order in the list, not by cell: 0.5 goes
  // to the first record and 2 to the second.
  const auto r = readRegion("DIMENS\n3 1 1 /\nTPFACONNS\n2 0 1 5.0 1 2 4.0 /\nMULTXYZ\n0.5 2 /\n");
  EXPECT_EQ(r->grid.conns[0].multiplier.value(), 0.5);
  EXPECT_EQ(r->grid.conns[1].multiplier.value(), 2.0);
}

}  // namespace
}  // namespace kova
