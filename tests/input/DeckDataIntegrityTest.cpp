// What a deck says is what reaches the simulation: per-cell records of one
// value or of every cell, refusal of anything else, set-up checks of array
// lengths, counts carried across schedule segments, "*" keeping settings, the
// active box, partition paths, component reordering of pseudo-well and
// generated K-value data, and warnings for defaults a deck leaves in place.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DeckTestSupport.hpp"
#include "common/Logger.hpp"
#include "input/InputRegionData.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"

namespace kova {
namespace {

using testing::captureDeckOutput;
using testing::readDeck;
using testing::readRegion;
using testing::setUpFromText;

// ---- per-cell records ----------------------------------------------------------------

struct CellKeyword {
  // Serves as the keyword written into the deck, as the name expected in the warning, and as the
  // suffix of the generated test. It therefore has to be a real deck keyword and plain letters or
  // digits, which GoogleTest requires of parameter names.
  const char* name;
  // Returns a reference into the region passed in, so the result is valid only while that region
  // lives. The lambdas below spell out "-> auto&" for this reason: a lambda returning by value
  // would leave the std::function handing back a reference to a dead temporary.
  std::function<const std::vector<double>&(const InputRegionData&)> array;
};

class PerCellKeywordTest : public ::testing::TestWithParam<CellKeyword> {};

// Runs once per keyword on a 4 x 1 x 1 grid. The first record gives 4 values and the second a
// single 0.25, so the array must end as four times 0.25, with a warning that the earlier 4 values
// were replaced. Reading a full record in a fresh region then shows that the one-value rule does
// not flatten a complete array.
TEST_P(PerCellKeywordTest, OneValueMeansEveryCellAndReplacesEarlierValues) {
  const CellKeyword& k = GetParam();
  const std::string name = k.name;
  std::unique_ptr<InputRegionData> r;
  // The reader's output is the return value, while the region comes back through the pointer
  // argument, so one read serves both the array check and the warning check.
  const std::string out =
      captureDeckOutput("DIMENS\n4 1 1 /\n" + name + "\n0.1 0.2 0.3 0.4 /\n" + name + "\n0.25 /\n", &r);
  EXPECT_EQ(k.array(*r), std::vector<double>(4, 0.25));
  EXPECT_NE(out.find("Warning: " + name +
                     " keyword in file deck.txt: its values replace the 4 values given earlier in this segment."),
            std::string::npos)
      << out;
  // A full record is taken entry by entry.
  r = readRegion("DIMENS\n4 1 1 /\n" + name + "\n0.1 0.2 0.3 0.4 /\n");
  EXPECT_EQ(k.array(*r), (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
}

// A keyword joins the test by a row here that pairs its name with the array it fills. It must
// accept 0.1 to 0.4 as values and hold one entry per cell, since the test expects exactly four.
INSTANTIATE_TEST_SUITE_P(
    Keywords, PerCellKeywordTest,
    ::testing::Values(CellKeyword{"PRESSURE", [](const InputRegionData& r) -> auto& { return r.grid.pressure; }},
                      CellKeyword{"PORO", [](const InputRegionData& r) -> auto& { return r.grid.poro; }},
                      CellKeyword{"DEPTH", [](const InputRegionData& r) -> auto& { return r.grid.depth; }},
                      CellKeyword{"SWAT", [](const InputRegionData& r) -> auto& { return r.grid.swat; }},
                      CellKeyword{"SGAS", [](const InputRegionData& r) -> auto& { return r.grid.sgas; }},
                      CellKeyword{"RS", [](const InputRegionData& r) -> auto& { return r.grid.rs; }},
                      CellKeyword{"PBUB", [](const InputRegionData& r) -> auto& { return r.grid.pbub; }},
                      CellKeyword{"VOLUME", [](const InputRegionData& r) -> auto& { return r.grid.volume; }},
                      CellKeyword{"THCROCK", [](const InputRegionData& r) -> auto& { return r.grid.thcrock; }},
                      CellKeyword{"DX", [](const InputRegionData& r) -> auto& { return r.gridGeometry.DX; }},
                      CellKeyword{"DZ", [](const InputRegionData& r) -> auto& { return r.gridGeometry.DZ; }},
                      CellKeyword{"PERMX", [](const InputRegionData& r) -> auto& { return r.gridGeometry.PERMX; }},
                      CellKeyword{"PERMY", [](const InputRegionData& r) -> auto& { return r.gridGeometry.PERMY; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The later keyword decides how the initial state is set: PRESSURE after EQUIL switches
// initByEquil off and fills all four cells with 250, not the 300 of EQUIL. The depth 2000 read by
// EQUIL still stays in depth_in.
TEST(PerCellRecordTest, PressureAfterEquilFillsEveryCell) {
  const auto r = readRegion("DIMENS\n4 1 1 /\nEQUIL\n2000 300 /\nPRESSURE\n250 /\n");
  EXPECT_EQ(r->grid.pressure, std::vector<double>(4, 250.0));
  EXPECT_FALSE(r->grid.initByEquil);
  EXPECT_EQ(r->grid.depth_in, 2000.0);
  // A composition of one value stands for every component of every cell.
  const auto z = readRegion("DIMENS\n2 1 1 /\nZMF\n0.1 0.2 0.3 0.4 0.5 0.6 /\nZMF\n0.5 /\n");
  // Two cells with three components each make 6 entries, so the single 0.5 of the second ZMF has
  // to fill 6 places and not just 2.
  EXPECT_EQ(z->grid.zi, std::vector<double>(6, 0.5));
}

// One deck that must be refused. The name becomes the test suffix, so it holds only letters.
struct Refusal {
  const char* name;
  const char* deck;
  // Matched as a regular expression against part of the output, so a row may stop early once
  // keyword and counts are covered. Characters with a special meaning, such as parentheses, need
  // escaping.
  const char* message;
};

class PerCellRecordDeathTest : public ::testing::TestWithParam<Refusal> {};

// A refusal ends the process with status 1 instead of returning an error, so the read has to run
// inside the exit macro and nothing can be checked on a region afterwards.
TEST_P(PerCellRecordDeathTest, RefusedWithKeywordAndCount) {
  const Refusal& c = GetParam();
  KOVA_EXPECT_EXIT(readRegion(c.deck), 1, c.message);
}

// The rows cover too few values, none, too many, and data given before the cell count is known.
// "repeat" uses the n*value form: 99999999*1 counts as 99999999 values and is refused against the
// limit of 4. "copyOfShortPermx" has the right count for PERMY's shorthand, but -999 copies PERMX,
// which still holds 0 values for the 3 cells.
INSTANTIATE_TEST_SUITE_P(
    Records, PerCellRecordDeathTest,
    ::testing::Values(
        Refusal{"short", "DIMENS\n4 1 1 /\nPORO\n0.1 0.2 /\n",
                "PORO keyword in file deck.txt: 2 values given for 4 entries. Number of elements for the current "
                "keyword must be either 1 or 4. Exit..."},
        Refusal{"empty", "DIMENS\n4 1 1 /\nDEPTH\n/\n", "DEPTH keyword in file deck.txt: 0 values given for 4 entries"},
        Refusal{"integers", "DIMENS\n3 1 1 /\nFIPNUM\n1 2 /\n",
                "FIPNUM keyword in file deck.txt: 2 values given for 3 entries"},
        Refusal{"long", "DIMENS\n4 1 1 /\nSWAT\n0.1 0.2 0.3 0.4 0.5 /\n",
                "Keyword SWAT in file deck.txt: the record gives 5 values, more than the 4 it can take"},
        Refusal{"repeat", "DIMENS\n4 1 1 /\nPORO\n99999999*1 /\n",
                "Keyword PORO in file deck.txt: the record gives 99999999 values, more than the 4 it can take"},
        Refusal{"transmissibility", "DIMENS\n2 2 1 /\nTRANX\n1 2 /\n",
                "TRANX keyword in file deck.txt: 2 values given for 4 entries"},
        Refusal{"copyOfShortPermx", "DIMENS\n3 1 1 /\nPERMY\n-999 /\n",
                "PERMY keyword in file deck.txt: -999 copies PERMX, but PERMX holds 0 values for 3 cells"},
        Refusal{"beforeDimens", "RTEMP\n350 /\nDIMENS\n3 1 1 /\n",
                "RTEMP keyword in file deck.txt: per-cell data given before DIMENS; the number of cells is not "
                "known yet"},
        Refusal{"actnumBeforeDimens", "ACTNUM\n1 /\n", "ACTNUM keyword in file deck.txt: per-cell data given before"},
        Refusal{"multiplierBeforeDimens", "MULTX\n0.5 /\n", "MULTX keyword in file deck.txt: per-cell data given"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- set-up checks ----------------------------------------------------------------------

class SetupChecksTest : public ::testing::Test {
 protected:
  // SimulationData is one shared instance, so each test starts from a reset one whatever ran
  // before it in the same process.
  void SetUp() override { SimulationData::resetForTests(); }
  // Set-up also changes the phase indices and the logger, which are global as well. Leaving either
  // as it is would let one test's model or log state reach the next.
  void TearDown() override {
    SimulationData::resetForTests();
    resetPhaseIndices();
    Logger::instance().resetForTests();
  }
};
using SetupChecksDeathTest = SetupChecksTest;

// The three decks are each readable record by record; the mismatch appears only once a later
// keyword changes a count. PORO is read for 2 cells and then DIMENS makes it 3, and MW is read for
// 3 components and then MODEL makes it 2. The DeathTest ending of the suite name makes GoogleTest
// run it ahead of ordinary suites.
TEST_F(SetupChecksDeathTest, ArraysOfAnotherCellOrComponentCountAreRefused) {
  // A second DIMENS leaves earlier per-cell arrays at the old size.
  KOVA_EXPECT_EXIT(setUpFromText("DIMENS\n2 1 1 /\nPORO\n0.1 0.2 /\nDIMENS\n3 1 1 /\n"), 1,
                   "ERROR! PORO holds 2 values for 3 cells. Exit...");
  // Per-component data sized by the component count before MODEL.
  KOVA_EXPECT_EXIT(setUpFromText("MW\n16 30 44 /\nMODEL\nNATURAL COMPOSITIONAL ISOTHERMAL 2 2 /\nDIMENS\n2 1 1 /\n"),
                   1, "ERROR! MW holds 3 values for 2 components. Exit...");
  // The three numbers, one per pair of 3 components, are held as a full 3 x 3 matrix, hence 9
  // values. MODEL then raises the count to 4, which needs 4 x 4 = 16.
  KOVA_EXPECT_EXIT(setUpFromText("BIC\n0.1 0.2 0.3 /\nMODEL\nNATURAL COMPOSITIONAL ISOTHERMAL 4 2 /\nDIMENS\n2 1 1 /\n"),
                   1, "ERROR! BIC holds 9 values for 16 component pairs");
}

// Smallest grid shared by the two warning tests: two cells, with neither ROCK nor DENSITY. It must
// end with a line break, because further keywords are appended directly to it.
constexpr const char* kCartesianDeck =
    "DIMENS\n2 1 1 /\nDX\n10 20 /\nDY\n5 /\nDZ\n3 /\nPERMX\n100 /\nPERMY\n50 /\nPERMZ\n10 /\nPORO\n0.2 /\n";

TEST_F(SetupChecksTest, MissingRockAndDensityAreWarnedWithTheDefaultsUsed) {
  ::testing::internal::CaptureStdout();
  SimulationData& sim = setUpFromText(kCartesianDeck);
  // Ends the capture before any check runs, so a failure message is printed normally and the
  // collected text can be attached to it.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Warning: the deck gives no ROCK keyword; the rock compressibility is 1 1/bar at the reference "
                     "pressure 1.0132 bar."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Warning: the deck gives no DENSITY keyword; the surface densities are oil 600, water 1 and gas "
                     "999.014 kg/m3."),
            std::string::npos)
      << out;
  // The values themselves stay as they are.
  EXPECT_EQ(sim.grid.rock.compressibility(), 1.0);
  EXPECT_EQ(sim.fluid.gasTable.surfaceDensity(), 999.014);
}

// Counterpart of the test above on the same grid. It searches only for the short opening words of
// each warning, so the absence holds whatever numbers the rest of the text would carry.
TEST_F(SetupChecksTest, RockAndDensityGivenGiveNoWarning) {
  ::testing::internal::CaptureStdout();
  setUpFromText(std::string(kCartesianDeck) + "ROCK\n100 4e-5 /\nDENSITY\n800 1020 0.9 /\n");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("no ROCK keyword"), std::string::npos) << out;
  EXPECT_EQ(out.find("no DENSITY keyword"), std::string::npos) << out;
}

// Calls the reordering directly on hand-filled data, without reading a deck, so every array that
// must move together is set here. A has the smallest factor, 0.02, and ends third; D has the
// largest, 0.9, and stays last; B and C move up in their old order.
TEST_F(SetupChecksTest, GammaReorderMovesPseudoWellCompositionsAndGeneratedKValues) {
  SimulationData& sim = SimulationData::instance();
  sim.fluid.nc = 4;
  sim.fluid.eos = EosData(4);
  // Smallest acentric factor first, largest last: order B C A D.
  sim.fluid.eos.acentric = {0.02, 0.5, 0.1, 0.9};
  sim.fluid.compNames = {"A", "B", "C", "D"};
  sim.fluid.csat.kValues = {10.0, 11.0, 12.0, 13.0};
  sim.solverControl.model.formulation = FormulationType::Gamma;
  PseudoWellSpec spec;
  // Each entry equals its own old index, so the reordered vector reads as the permutation itself:
  // 1, 2, 0, 3. The K-values are the same numbers plus 10 and must give 11, 12, 10, 13.
  spec.composition = {0.0, 1.0, 2.0, 3.0};
  // Two equal specs, so that reordering only the first one would be noticed.
  sim.wellModel.pseudoWellSpecs = {spec, spec};
  SimulationData::reorderComponents(sim, sim.fluid, sim.solverControl, sim.wellModel);
  ASSERT_EQ(sim.fluid.compNames, (std::vector<std::string>{"B", "C", "A", "D"}));
  EXPECT_EQ(sim.fluid.csat.kValues, (std::vector<double>{11.0, 12.0, 10.0, 13.0}));
  for (const PseudoWellSpec& s : sim.wellModel.pseudoWellSpecs)
    EXPECT_EQ(s.composition, (std::vector<double>{1.0, 2.0, 0.0, 3.0}));
}

// ---- schedule segments -------------------------------------------------------------------

TEST(ScheduleSegmentTest, LaterSegmentsKeepAqueousAndSolidCountsAndTheThermalSwitch) {
  // The phase indices are global and reading a MODEL keyword can change them, so they are reset
  // before the read and again after it.
  resetPhaseIndices();
  // The first TSTEP closes the first segment; everything after it belongs to the second, which has
  // no MODEL of its own. The counts 3 components, 1 aqueous and 2 solid must therefore be carried
  // over. WELLSTRE and COMPS depend on them: both take 3 + 1 = 4 entries.
  const auto regions = readDeck(
      "MODEL\nNATURAL COMPOSITIONAL THERMAL 3 2 1 2 /\nDIMENS\n1 1 1 /\n"
      "WELSPECS\nINJ G1 1 1 1000 /\n/\nTSTEP\n1 /\n"
      "WELLSTRE\nINJ 0.1 0.2 0.3 0.4 /\n/\nIMPLICIT\nFIM /\nCOMPS\nC1 C2 C3 H2O /\nTSTEP\n2 /\n");
  // Comes before the assertions because a failing ASSERT_EQ leaves the test at once and would skip
  // a reset placed at the end.
  resetPhaseIndices();
  ASSERT_EQ(regions.size(), 2u);
  const InputRegionData& later = *regions[1];
  EXPECT_EQ(later.reactions.nAq, 1);
  EXPECT_EQ(later.reactions.ns, 2);
  EXPECT_TRUE(later.solverControl.model.thermal);
  // The aqueous value of the injected stream is kept.
  EXPECT_EQ(later.wellModel.wellSpecs.at("INJ").injectionComposition, (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
  // Fully implicit thermal: nc + 1 unknowns.
  EXPECT_EQ(later.solverControl.implicit.IMPVARS, 4);
  EXPECT_EQ(later.fluid.compNames, (std::vector<std::string>{"C1", "C2", "C3", "H2O"}));
}

// Step numbers in the message count from 1, so the -5 in "30 3 -5" is step 3.
TEST(ScheduleSegmentDeathTest, StepsMustMoveTimeForward) {
  KOVA_EXPECT_EXIT(readDeck("TSTEP\n30 3 -5 /\n"), 1,
                   "TSTEP keyword in file deck.txt: time step 3 is -5; every step length must be a positive number "
                   "of days");
  // A letter O typed for a zero is not read as the number before it.
  KOVA_EXPECT_EXIT(readDeck("TSTEP\n30 3O -5 /\n"), 1, "Keyword TSTEP in file deck.txt: item '3O' is not a number");
  // Zero is refused just like a negative length, as time would not advance.
  KOVA_EXPECT_EXIT(readDeck("TSTEP\n0 /\n"), 1, "TSTEP keyword in file deck.txt: time step 1 is 0;");
}

// A bad value of a record over several lines is reported with the line it is
// written on (any line ends), behind the message.
TEST(InputErrorLocationDeathTest, ValueErrorNamesTheLineOfItsItem) {
  const std::string cells = "DIMENS\n3 1 1 /\n";
  // Written as a regular expression, so dots and parentheses are escaped. The line break closing
  // each pattern makes sure the location is the last thing on its line.
  const std::string tail = "\\. Exit\\.\\.\\. \\(deck\\.txt:";
  const std::pair<std::string, std::string> cases[] = {
      {"TSTEP\n30\n 10 -- days\n\n-5 1 /\n",
       "time step 3 is -5; every step length must be a positive number of days" + tail + "5, keyword TSTEP\\)\n"},
      {cells + "PORO\n0.1\r\n0.2\r\n-0.3 /\n", "must be greater than zero" + tail + "6, keyword PORO\\)\n"},
      {cells + "ACTNUM\n2*1\n\n-1 /\n", "must be greater than zero" + tail + "6, keyword ACTNUM\\)\n"},
  };
  for (const auto& [deck, message] : cases) KOVA_EXPECT_EXIT(readDeck(deck + "TSTEP\n1 /\n"), 1, message);
}

// A value that is not a finite number, or a word where a number belongs,
// stops the reader with the item, its line and the keyword, in every kind of
// number record (grid arrays, fluid tables, initial state, integers).
TEST(InputErrorLocationDeathTest, NonFiniteNumbersAndWordsStopWithTheirLine) {
  const std::string cells = "DIMENS\n3 1 1 /\n";
  // Each row covers a different way past a simple number parser: "0.3abc" starts with a valid
  // number, "inf" and "nan" are accepted by the C library's conversion, and 1e999 is well formed
  // but too large for a double. ACTNUM takes the integer path and has its own wording.
  const struct {
    std::string deck;
    const char* message;
    const char* where;
  } cases[] = {
      {cells + "PORO\n0.1 0.2\n0.3abc /\n", "item '0.3abc' is not a number", "5, keyword PORO"},
      {cells + "DX\n10 inf 30 /\n", "item 'inf' is not a finite number", "4, keyword DX"},
      {cells + "PRESSURE\n200\n210 nan /\n", "item 'nan' is not a finite number", "5, keyword PRESSURE"},
      {cells + "PERMX\n1e999 /\n", "item '1e999' is not a finite number", "4, keyword PERMX"},
      {"DENSITY\n700 NAN 1 /\n", "item 'NAN' is not a finite number", "2, keyword DENSITY"},
      {cells + "ACTNUM\n1 1\nyes /\n", "item 'yes' is not an integer", "5, keyword ACTNUM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    KOVA_EXPECT_EXIT(readDeck(c.deck + "TSTEP\n1 /\n"), 1,
                     std::string(c.message) + "\\. Exit\\.\\.\\. \\(deck\\.txt:" + c.where + "\\)\n");
  }
}

// Values that reach the sign check from elsewhere than the reader: NaN is
// refused with the negatives, 0 and tiny rounding below it are accepted.
TEST(InputErrorLocationDeathTest, SignCheckRefusesNaN) {
  // Must simply return, since a refusal would end the whole test program. Together with the -1e-8
  // refused below, it places the tolerance between 1e-10 and 1e-8.
  Keywords::checkNonNegative(std::vector<double>{0.0, -1e-10, 2.5});
  // Every ordered comparison with NaN is false, so a check asking only whether a value is below
  // the limit would let it through.
  KOVA_EXPECT_EXIT(Keywords::checkNonNegative(std::vector<double>{0.5, std::nan(""), 1.0}), 1,
                   "Input data for the current keyword must be greater than zero");
  KOVA_EXPECT_EXIT(Keywords::checkNonNegative(std::vector<double>{0.5, -1e-8}), 1,
                   "Input data for the current keyword must be greater than zero");
}

// ---- "*" keeps the current value ---------------------------------------------------------

TEST(DefaultMarkerTest, StarKeepsTheCurrentSetting) {
  // An empty deck supplies the expected values, so the test follows a change of the built-in
  // defaults. The references below point into this region, which has to stay alive to the end of
  // the test.
  const auto defaults = readRegion("");
  const SolverControl& d = defaults->solverControl;
  const GeomechanicsInput& gd = defaults->geomechanicsInput;

  auto r = readRegion("TUNING\n* 10 /\n");
  EXPECT_EQ(r->solverControl.tuning.dtMin, d.tuning.dtMin);
  EXPECT_EQ(r->solverControl.tuning.dtMax, 10.0);
  r = readRegion("NONLINEAR\nAPPL * 20 /\n");
  EXPECT_EQ(r->solverControl.nonlinear.eps_RHS, d.nonlinear.eps_RHS);
  EXPECT_EQ(r->solverControl.nonlinear.maxNewtonIterations, 20);
  // Here the kept value is not the built-in default: NONLINEAR's 1e-5 also sets eps_well, and the
  // star in FACILITY must leave that in place.
  r = readRegion("NONLINEAR\nAPPL 1e-5 /\nFACILITY\n* 7 /\n");
  EXPECT_EQ(r->solverControl.facility.eps_well, 1e-5);
  EXPECT_EQ(r->solverControl.facility.maxFacilitySolverIterations, 7);
  r = readRegion("ROCK\n* 4e-5 /\n");
  EXPECT_EQ(r->grid.rock.referencePressure(), defaults->grid.rock.referencePressure());
  EXPECT_EQ(r->grid.rock.compressibility(), 4e-5);
  // GMTUNING and GMNONLINEAR set the same pair of iteration limits. Each is read into a fresh
  // region, so the 7 from the first cannot hide a failure of the second.
  r = readRegion("GMTUNING\n* 7 /\n");
  EXPECT_EQ(r->geomechanicsInput.gmMinNewtonIterations, gd.gmMinNewtonIterations);
  EXPECT_EQ(r->geomechanicsInput.gmMaxNewtonIterations, 7.0);
  r = readRegion("GMNONLINEAR\n* 9 /\n");
  EXPECT_EQ(r->geomechanicsInput.gmMinNewtonIterations, gd.gmMinNewtonIterations);
  EXPECT_EQ(r->geomechanicsInput.gmMaxNewtonIterations, 9.0);
}

// ---- active box and partition files ------------------------------------------------------

TEST(ActiveBoxTest, LatestBoxReplacesTheEarlierOneAndAgreesWithTheWindow) {
  // The box gives a first column, counted from 0, and a number of columns: "2 2" means columns 2
  // to 3. It applies to both layers of the 4 x 1 x 2 grid, so the pattern 0 0 1 1 appears twice.
  // Columns 0 and 1, active under the first box, must be inactive again.
  auto r = readRegion("DIMENS\n4 1 2 /\nACTNUMBOX\n0 2 /\nACTNUMBOX\n2 2 /\n");
  EXPECT_EQ(r->solverControl.window.windowFirstColumn, 2);
  EXPECT_EQ(r->solverControl.window.windowLastColumn, 3);
  EXPECT_EQ(r->grid.actnum, (std::vector<std::int32_t>{0, 0, 1, 1, 0, 0, 1, 1}));
  // ACTNUM values before and after the boxes stay; only the box part changes.
  r = readRegion(
      "DIMENS\n4 1 2 /\nACTNUM\n1 1 1 0 1 1 1 1 /\nACTNUMBOX\n0 2 /\nACTNUMBOX\n1 3 /\n"
      "ACTNUM\n1 1 1 1 1 0 1 1 /\n");
  EXPECT_EQ(r->solverControl.window.windowFirstColumn, 1);
  EXPECT_EQ(r->solverControl.window.windowLastColumn, 3);
  // A cell ends active only if both ACTNUM records give 1 and the last box, columns 1 to 3, covers
  // it. Cell 3 is 0 from the first record although the second gives 1, cell 5 is 0 from the
  // second, and cells 0 and 4 lie in column 0, outside the box.
  EXPECT_EQ(r->grid.actnum, (std::vector<std::int32_t>{0, 1, 1, 0, 0, 0, 1, 1}));
}

// The deck is given as cases/deck.txt, so a relative name is taken from the deck's own directory
// and becomes cases/part.bin. A name starting with "/" must not get that prefix, and both files of
// the record follow the same rule.
TEST(PartitionTest, FullPathsAreUsedAsTheyStand) {
  const auto regions = readDeck("PARTITION\n/data/part.bin /abs/part2.bin /\nTSTEP\n1 /\n", "cases/deck.txt");
  EXPECT_EQ(regions[0]->grid.partitionFile, "/data/part.bin");
  EXPECT_EQ(regions[0]->grid.partitionFile2, "/abs/part2.bin");
  const auto relative = readDeck("PARTITION\npart.bin part2.bin /\nTSTEP\n1 /\n", "cases/deck.txt");
  EXPECT_EQ(relative[0]->grid.partitionFile, "cases/part.bin");
  EXPECT_EQ(relative[0]->grid.partitionFile2, "cases/part2.bin");
}

}  // namespace
}  // namespace kova
