// Deck reader: regions and TSTEP, the shared array checks, and the grid and
// initial-state keywords.
#include <gtest/gtest.h>

#include <string>

#include "DeckTestSupport.hpp"
#include "input/SimulationData.hpp"

namespace kova {
namespace {

using testing::readDeck;
using testing::readRegion;
using testing::readRegionInto;

// ---- regions and TSTEP ----------------------------------------------------------

TEST(KeywordsDeckTest, TstepCutsTheDeckIntoRegions) {
  // The single-value PORO records and the two TSTEP records give two closed regions; the last PORO
  // has no TSTEP behind it, so it must not add a third.
  const auto regions = readDeck(
      "DIMENS\n2 1 1 /\nPORO\n0.2 /\n"
      "tstep\n1 2 3.5 /\n"  // lower case is upper-cased by the reader
      "PORO\n0.3 /\n"
      "TSTEP\n2*5 /\n"
      "PORO\n0.4 /\n");  // after the last TSTEP: no effect
  // ASSERT rather than EXPECT, because the lines below index both regions and a shorter list must
  // end the test here.
  ASSERT_EQ(regions.size(), 2u);
  const SolverControl& first = regions[0]->solverControl;
  EXPECT_EQ(first.segment.timeSteps, (std::vector<double>{1, 2, 3.5}));
  // The duration is the sum of the steps: 1 + 2 + 3.5 = 6.5.
  EXPECT_DOUBLE_EQ(first.segment.duration, 6.5);
  // 2*5 is a repeat count, two steps of 5, and not a product; hence the duration of 10 below.
  EXPECT_EQ(regions[1]->solverControl.segment.timeSteps, (std::vector<double>{5, 5}));
  EXPECT_DOUBLE_EQ(regions[1]->solverControl.segment.duration, 10.0);
  // The single 0.2 is spread over both cells, and the 0.3 read later must not reach back into the
  // region already closed by the first TSTEP.
  EXPECT_EQ(regions[0]->grid.poro, (std::vector<double>{0.2, 0.2}));
  // DIMENS only in the first segment: sizes carry over, cell arrays do not.
  const GridData& second = regions[1]->grid;
  EXPECT_EQ(second.nx, 2);
  EXPECT_EQ(second.nb, 2);
  EXPECT_EQ(second.poro, (std::vector<double>{0.3, 0.3}));
  EXPECT_TRUE(second.depth.empty());
}

// The well is put by hand into the reader's current region before parse(), so no well keyword is
// involved. The first TSTEP closes the region holding it, and the second region can only get the
// well by carry-over.
TEST(KeywordsDeckTest, WellsCarryOverMarkedAsNotRespecified) {
  Keywords::RegionList regions;
  Keywords reader(Keywords::DeckText{"TSTEP\n1 /\nTSTEP\n1 /\n", "deck.txt"}, regions);
  WellSpecification well;
  well.name = "PROD";
  // Both flags are set and the composition filled so that the cleared values expected below prove
  // a reset, not just default values.
  well.controlsGiven = true;
  well.completionsGiven = true;
  well.injectionComposition = {0.5, 0.5};
  reader.currentRegion().wellModel.wellSpecs["PROD"] = well;
  reader.parse();
  ASSERT_EQ(regions.size(), 2u);
  // at() throws when the well was not carried over, where operator[] would need a mutable map and
  // quietly insert a default one.
  const WellSpecification& carried = regions[1]->wellModel.wellSpecs.at("PROD");
  EXPECT_FALSE(carried.controlsGiven);
  EXPECT_FALSE(carried.completionsGiven);
  EXPECT_TRUE(carried.injectionComposition.empty());
  // Clearing must happen on the copy for the next region; the closed region still has to say that
  // its controls were given.
  EXPECT_TRUE(regions[0]->wellModel.wellSpecs.at("PROD").controlsGiven);
}

// The reader has to step over the three numbers after NOSUCH and go on at PORO. A reader that
// stopped at the unknown name would leave porosity empty or produce no region.
TEST(KeywordsDeckTest, UnknownKeywordIsReportedAndItsDataSkipped) {
  ::testing::internal::CaptureStdout();
  const auto regions = readDeck("DIMENS\n3 1 1 /\nNOSUCH\n1 2 3 /\nPORO\n0.1 /\nTSTEP\n1 /\n");
  // Ends the capture before the first check, so that later failure output is printed normally.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("****** Keyword not found ******NOSUCH"), std::string::npos) << out;
  ASSERT_EQ(regions.size(), 1u);
  // One value became three, for 3 * 1 * 1 cells, so both DIMENS before and PORO after the unknown
  // keyword took effect.
  EXPECT_EQ(regions[0]->grid.poro.size(), 3u);
}

// Each case gives the statement to run, the exit status expected and a pattern for the message.
TEST(KeywordsDeckDeathTest, DeckErrors) {
  KOVA_EXPECT_EXIT(readDeck("DIMENS\n1 1 1 /\n"), 1, "no TSTEP keyword");
  KOVA_EXPECT_EXIT(readDeck("TSTEP\n/\n"), 1, "TSTEP keyword: time step array is empty. Exit...");
  // Constructing the reader is enough to fail, since no parse() call follows. The status here is
  // 255, where the deck errors above end with 1.
  KOVA_EXPECT_EXIT(
      {
        Keywords::RegionList regions;
        Keywords reader("/nonexistent/folder/deck.txt", regions);
      },
      255, "Could not open file /nonexistent/folder/deck.txt for input!");
}

// ---- shared checks --------------------------------------------------------------

TEST(KeywordsChecksTest, ExpansionAndNonNegativity) {
  // A lone value is repeated up to the requested count; index 999 is the last of the 1000 copies.
  std::vector<double> one{0.25};
  Keywords::expandValues(one, 1000);
  ASSERT_EQ(one.size(), 1000u);
  EXPECT_EQ(one[999], 0.25);
  // A requested count of zero empties the array, even though it held one value to repeat.
  std::vector<double> none{7.0};
  Keywords::expandValues(none, 0);
  EXPECT_TRUE(none.empty());
  // Four values for three cells only give a warning: the array keeps its four entries and is not
  // cut to size.
  std::vector<double> more{1, 2, 3, 4};
  ::testing::internal::CaptureStdout();
  Keywords::expandValues(more, 3);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                "Warning: Number of elements for the current keyword is more than 3. \n"),
            std::string::npos);
  EXPECT_EQ(more.size(), 4u);
  // A tiny negative such as -1e-10 counts as zero, while -2e-9 is refused in the death test below,
  // so the tolerance lies between these two magnitudes.
  Keywords::checkNonNegative(std::vector<double>{0.0, -1e-10});  // passes
  // Exactly the minimum count is enough: two strings against a minimum of 2.
  EXPECT_TRUE(Keywords::checkMinimumCount(std::vector<std::string>{"A", "B"}, "X", 2));
}

TEST(KeywordsChecksDeathTest, ShortAndNegativeArrays) {
  KOVA_EXPECT_EXIT(Keywords::checkNonNegative(std::vector<double>{1.0, -2e-9}), 1,
                   "Input data for the current keyword must be greater than zero. Exit...");
  // The integer form of the check, where -1 is refused.
  KOVA_EXPECT_EXIT(Keywords::checkNonNegative(std::vector<std::int32_t>{0, -1}), 1, "must be greater than zero");
  // The empty record yields no values, which is neither one value to spread nor the 10 * 10 * 3 =
  // 300 that fill the grid.
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n10 10 3 /\nPORO\n/\n"), 1,
                   "Number of elements for the current keyword must be either 1 or 300. Exit...");
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n10 10 /\n"), 1,
                   "DIMENS keyword: At least 3 parameters have to be specified for this keyword. You have "
                   "specified 2 parameters. Exit...");
  // A zero in one direction ends the read with status 1 instead of giving a grid without cells.
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n0 10 3 /\n"), 1, "");
  // Three large factors: counted without integer overflow and refused.
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n2000000000 2000000000 2000000000 /\n"), 1,
                   "cells exceed the largest supported grid");
}

// ---- grid and initial-state keywords ----------------------------------------------

TEST(KeywordsGridTest, DimensAllocatesTheGrid) {
  // The record may hold a fourth number: the 7 is accepted but does not enter the cell count,
  // which stays 10 * 10 * 3 = 300.
  const auto r = readRegion("DIMENS\n10 10 3 7 /\n");
  EXPECT_EQ(r->grid.nx, 10);
  EXPECT_EQ(r->grid.ny, 10);
  EXPECT_EQ(r->grid.nz, 3);
  EXPECT_EQ(r->grid.nb, 300);
  // The size is asserted first because the next line reads the last element.
  ASSERT_EQ(r->gridGeometry.MULTPERM.size(), 300u);
  // DIMENS alone fills the multipliers with 1, so a deck without MULTPERM leaves permeabilities
  // unscaled.
  EXPECT_EQ(r->gridGeometry.MULTPERM[299].value(), 1.0);
  EXPECT_EQ(r->grid.temperature.size(), 300u);
  EXPECT_EQ(r->grid.actnum.size(), 300u);
}

// The keyword read last decides. EQUIL asks for initialisation by equilibrium and fills the
// pressures with its second number; a later PRESSURE turns that off and replaces them.
TEST(KeywordsGridTest, EquilAndPressureDecideTheInitialisation) {
  auto r = readRegion("DIMENS\n2 2 1 /\nEQUIL\n2000 250 /\n");
  EXPECT_TRUE(r->grid.initByEquil);
  EXPECT_EQ(r->grid.depth_in, 2000.0);
  // The 250 of the record is already in each of the 2 * 2 * 1 = 4 cells when the read ends.
  EXPECT_EQ(r->grid.pressure, (std::vector<double>(4, 250.0)));
  r = readRegion("DIMENS\n2 2 1 /\nEQUIL\n2000 250 /\nPRESSURE\n4*100 /\n");
  EXPECT_FALSE(r->grid.initByEquil);
  EXPECT_EQ(r->grid.pressure, (std::vector<double>(4, 100.0)));
}

// Only the first number of the record is given, so compressibility stays 0 and the multiplier 1; a
// short record must not disturb the fields it leaves out.
TEST(KeywordsGridTest, RockKeepsTheValuesNotGiven) {
  const auto r = readRegion("ROCK\n200 /\n");
  EXPECT_EQ(r->grid.rock.referencePressure(), 200.0);
  EXPECT_EQ(r->grid.rock.compressibility(), 0.0);
  EXPECT_EQ(r->grid.rock.multiplier(), 1.0);
}

TEST(KeywordsGridTest, ActnumAndActnumboxCombine) {
  // The record holds a first column, counted from 0, and a number of columns: 2 and 3 give columns
  // 2 to 4. With no layers given, the box covers all four.
  auto r = readRegion("DIMENS\n10 2 4 /\nACTNUMBOX\n2 3 /\n");
  const SolverControl& c = r->solverControl;
  EXPECT_EQ(c.window.windowFirstColumn, 2);
  // The last column is inclusive (2 + 3 - 1 = 4), whereas the end layer below is one past the
  // last, so the two bounds need different loop conditions.
  EXPECT_EQ(c.window.windowLastColumn, 4);
  EXPECT_EQ(c.window.windowFirstLayer, 0);
  EXPECT_EQ(c.window.windowEndLayer, 4);
  // Cells are stored with i running fastest, then j, then k: i 2, j 1, k 3 is at 2 + 10 * (1 + 2 *
  // 3) = 72 and must be active.
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 10; ++i) EXPECT_EQ(r->grid.actnum[i + 10 * (j + 2 * k)], (i >= 2 && i <= 4) ? 1 : 0);

  // The two keywords multiply cell by cell. The box takes columns 1 to 3 of the first layer only,
  // the star leaving its layer start at the default, so cells 4 to 6 are switched off although
  // ACTNUM has them active.
  r = readRegion("DIMENS\n4 1 2 /\nACTNUM\n0 1 1 1 1 1 1 0 /\nACTNUMBOX\n1 3 * 1 /\n");
  EXPECT_EQ(r->grid.actnum, (std::vector<std::int32_t>{0, 1, 1, 1, 0, 0, 0, 0}));

  // Repeated large flags saturate instead of overflowing.
  r = readRegion("DIMENS\n2 1 1 /\nACTNUM\n100000 1 /\nACTNUM\n100000 0 /\n");
  // 100000 * 100000 is 1e10, beyond a 32-bit integer, so the flag stops at 2147483647; 1 * 0 gives
  // the 0 of the second cell.
  EXPECT_EQ(r->grid.actnum, (std::vector<std::int32_t>{2147483647, 0}));
}

TEST(KeywordsGridDeathTest, ActiveCellErrors) {
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n2 1 1 /\nMINPV\n1e-3 /\nACTNUM\n1 1 /\n"), 1,
                   "ACTNUM keyword should be specified before MINPV \\(deck.txt:5, keyword ACTNUM\\)\n");
  // Unlike PORO, a single ACTNUM value is not spread over the grid: two cells need two flags.
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n2 1 1 /\nACTNUM\n1 /\n"), 1,
                   "Number of elements for the ACTNUM keyword must be equal to NB \\(deck.txt:4, keyword ACTNUM\\)\n");
  // Two negative records must not multiply into active cells.
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n2 1 1 /\nACTNUM\n-1 1 /\nACTNUM\n-1 1 /\n"), 1,
                   "Input data for the current keyword must be greater than zero. Exit...");
  // Three columns from 8 would be 8, 9 and 10, but ten columns counted from 0 end at 9.
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n10 2 4 /\nACTNUMBOX\n8 3 /\n"), 1, "ACTNUMBOX keyword: box .*does not lie");
  // The first column must be given; a star cannot stand for it, though it can for the first layer
  // in the test above.
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n10 2 4 /\nACTNUMBOX\n* 3 /\n"), 1, "No default value is available");
  KOVA_EXPECT_EXIT(readRegion("MINPV\nsmall /\n"), 1,
                   "MINPV keyword: Minimal pore volume specified incorrectly. Exit...");
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n3 1 1 /\nFIPNUM\n1 2 /\n"), 1, "must be either 1 or 3");
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n3 1 1 /\nGRIDNUM\n1 2 /\n"), 1, "must be either 1 or 3");
}

// A porosity or an initial saturation above 1, or water and gas saturations
// summing above 1, stop the reader at the value's line, naming the cell by
// number and grid indices. Whichever of SWAT and SGAS comes second checks the
// sum.
TEST(KeywordsGridDeathTest, FractionsAboveOneAreRefusedNamingTheCell) {
  const std::string grid = "DIMENS\n3 2 2 /\n";
  const struct {
    const char* keywords;
    const char* message;
  } cases[] = {
      {"PORO\n9*0.2\n0.2 1.25 0.3 /\n",
       "PORO keyword: the porosity of cell 11 \\(i 2, j 2, k 2\\) is 1.25, above 1. Exit... "
       "\\(deck.txt:5, keyword PORO\\)\n"},
      {"SWAT\n1.0000001 /\n",
       "SWAT keyword: the water saturation of cell 1 \\(i 1, j 1, k 1\\) is 1.0000001, above 1. Exit... "
       "\\(deck.txt:4, keyword SWAT\\)\n"},
      {"SGAS\n0.1 0.2 0.3\n1.4 8*0 /\n",
       "SGAS keyword: the gas saturation of cell 4 \\(i 1, j 2, k 1\\) is 1.4, above 1. Exit... "
       "\\(deck.txt:5, keyword SGAS\\)\n"},
      {"SWAT\n0.3 0.7 10*0.2 /\nSGAS\n0.1\n0.4\n10*0 /\n",
       "SGAS keyword: the water and gas saturations of cell 2 \\(i 2, j 1, k 1\\) sum to 1.1 \\(SWAT 0.7, SGAS "
       "0.4\\), above 1. Exit... \\(deck.txt:7, keyword SGAS\\)\n"},
      {"SGAS\n0.5 /\nSWAT\n6*0.2\n0.5 0.6 4*0.2 /\n",
       "SWAT keyword: the water and gas saturations of cell 8 \\(i 2, j 1, k 2\\) sum to 1.1 \\(SWAT 0.6, SGAS "
       "0.5\\), above 1. Exit... \\(deck.txt:7, keyword SWAT\\)\n"},
  };
  for (const auto& c : cases) {
    // Adds the case's keywords to a failure message, since the rows share one check.
    SCOPED_TRACE(c.keywords);
    KOVA_EXPECT_EXIT(readRegion(grid + c.keywords), 1, c.message);
  }
  // The bounds themselves are values a rock and its fluids can have: no pore
  // space (an inactive cell), all pore space, saturations that fill it.
  auto r = readRegion(grid + "PORO\n0 1 10*0.25 /\nSWAT\n0.6 1 10*0.2 /\nSGAS\n0.4 0 10*0.8 /\n");
  EXPECT_EQ(r->grid.poro[0], 0.0);
  EXPECT_EQ(r->grid.poro[1], 1.0);
  // The sums are compared exactly: 1 + 0 here, 0.6 + 0.4 below and 0.2 + 0.8 in the other cells
  // must pass the limit without being pushed over it by rounding.
  EXPECT_EQ(r->grid.swat[1] + r->grid.sgas[1], 1.0);
  EXPECT_EQ(r->grid.swat[0] + r->grid.sgas[0], 1.0);
}

TEST(KeywordsGridTest, CompositionIsComponentMajor) {
  // nc is 3 by default (no MODEL), nAq 0.
  auto r = readRegion("DIMENS\n2 1 1 /\nZI\n0.1 0.2 0.7 /\n");
  // ZI takes one value per component and spreads each over the cells, so component c of cell n is
  // at c * 2 + n: the 0.2 of the second component fills places 2 and 3.
  EXPECT_EQ(r->grid.zi, (std::vector<double>{0.1, 0.1, 0.2, 0.2, 0.7, 0.7}));
  // ZMF gives a value for each cell and component, 3 * 2 = 6, already in the stored order.
  r = readRegion("DIMENS\n2 1 1 /\nZMF\n0.1 0.1 0.2 0.2 0.7 0.7 /\n");
  EXPECT_EQ(r->grid.zi.size(), 6u);
}

TEST(KeywordsGridDeathTest, CompositionErrors) {
  // ZI takes exactly one value per component: four are too many here, and two are too few in the
  // next case.
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n2 1 1 /\nZI\n0.1 0.2 0.3 0.4 /\n"), 1,
                   "Keyword ZI in file deck.txt: the record gives 4 values, more than the 3 it can take");
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n2 1 1 /\nZI\n0.1 0.9 /\n"), 1,
                   "ZI keyword: At least 3 parameters have to be specified");
}

TEST(KeywordsGridTest, PartitionNamesAndRegionNumbers) {
  // An empty record is allowed and leaves both file names empty.
  auto r = readRegion("PARTITION\n/\n");
  EXPECT_TRUE(r->grid.partitionFile.empty());
  EXPECT_TRUE(r->grid.partitionFile2.empty());
  // The deck's own path is passed as cases/deck.txt: a partition file name is taken relative to
  // the folder of the deck, not to the working directory.
  const auto regions = readDeck("PARTITION\npart.bin /\nTSTEP\n1 /\n", "cases/deck.txt");
  EXPECT_EQ(regions[0]->grid.partitionFile, "cases/part.bin");
  EXPECT_TRUE(regions[0]->grid.partitionFile2.empty());

  r = readRegion("DIMENS\n3 1 1 /\nFIPNUM\n1 4 2 /\nMINPV\n0.5 FIX /\n");
  // This is the largest region number in the array, 4, not the number of cells or of distinct
  // regions, which are both 3.
  EXPECT_EQ(r->grid.maxFipnum, 4);
  EXPECT_EQ(r->grid.minpv, 0.5);
  EXPECT_TRUE(r->grid.minpvFix);
  EXPECT_TRUE(r->grid.minpvGiven);
}

TEST(KeywordsGridTest, SeqAndWithGeomechanicsSetRunWideFieldsOfTheDataRead) {
  // The run-wide data outlives a single test, so it is reset before and after; leftovers would
  // spoil the checks on the process instance below.
  SimulationData::resetForTests();
  SimulationData sim;
  readRegionInto(sim, "SEQ\nFLOW GEOMECHANICS /\nWITHGEOMECHANICS\n");
  // The codes match the places, counted from 0, of FLOW and GEOMECHANICS in the list of names that
  // the death test below expects.
  EXPECT_EQ(sim.sequentialBlockKinds, (std::vector<std::int32_t>{2, 1}));
  EXPECT_TRUE(sim.sequentialGeomechanics);
  EXPECT_TRUE(sim.withGeomechanics);
  // The program's own data is not the one read; a read into a region list
  // alone keeps the switches to itself.
  readRegion("SEQ\nFLOW GEOMECHANICS /\nWITHGEOMECHANICS\n");
  const SimulationData& process = SimulationData::instance();
  EXPECT_TRUE(process.sequentialBlockKinds.empty());
  EXPECT_FALSE(process.sequentialGeomechanics);
  EXPECT_FALSE(process.withGeomechanics);
  SimulationData::resetForTests();
}

TEST(KeywordsGridDeathTest, SeqUnknownBlock) {
  // Names are compared whole: FLOWX is refused although it begins with the valid FLOW, and the
  // message lists the accepted names.
  KOVA_EXPECT_EXIT(readRegion("SEQ\nFLOWX /\n"), 1,
                   "You should not enter FLOWX but one of the following:\n\tFLOW_TRANSPORT\n\tGEOMECHANICS\n"
                   "\tFLOW\n\tTRANSPORT \\(deck.txt:2, keyword SEQ\\)\n");
}

TEST(KeywordsCellGeometryTest, SizesPermeabilitiesAndMultipliers) {
  // The -999 for PERMY is a marker that takes over PERMX, read before it, which is why PERMY is
  // expected to hold 100 in each cell.
  auto r = readRegion("DIMENS\n10 10 10 /\nDX\n50 /\nPERMX\n100 /\nPERMY\n-999 /\nMULTPERM\n1000*2 /\n");
  EXPECT_EQ(r->gridGeometry.DX, (std::vector<double>(1000, 50.0)));
  EXPECT_EQ(r->gridGeometry.PERMY, (std::vector<double>(1000, 100.0)));
  // 1000*2 repeats the value 2 for 10 * 10 * 10 cells; the permeability arrays above keep their
  // own values, as the multiplier is stored apart.
  EXPECT_EQ(r->gridGeometry.MULTPERM[10].value(), 2.0);
  r = readRegion("DIMENS\n2 1 1 /\nPERMX\n100 /\n");  // unit multipliers by default
  ASSERT_EQ(r->gridGeometry.MULTPERM.size(), 2u);
  EXPECT_EQ(r->gridGeometry.MULTPERM[1].value(), 1.0);
}

TEST(KeywordsCellGeometryDeathTest, BadPermeabilities) {
  // Only -999 itself acts as the marker; -999.0001 is an ordinary negative value and is refused.
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n3 1 1 /\nPERMX\n100 /\nPERMY\n-999.0001 /\n"), 1,
                   "must be greater than zero");
  // The marker needs an earlier PERMX. Without one there are no values to take over, and the count
  // check ends the read.
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n3 1 1 /\nPERMY\n-999 /\n"), 1, "must be either 1 or 3");
  KOVA_EXPECT_EXIT(readRegion("DIMENS\n3 1 1 /\nMULTPERM\n1 2 /\n"), 1, "must be either 1 or 3");
  // Without DIMENS the cell count is unknown.
  KOVA_EXPECT_EXIT(readRegion("PERMX\n100 /\n"), 1,
                   "PERMX keyword in file deck.txt: per-cell data given before DIMENS");
}

}  // namespace
}  // namespace kova
