// Chemical reaction keywords: counts, unit conversions, per-species and
// per-cell tables, the stoichiometric matrix in its two forms, the phase bits
// of COMPONENTTABLE and the refusal of short records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DeckTestSupport.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "KovaTestPaths.hpp"

namespace kova {
namespace {

using testing::captureDeckOutput;
using testing::readRegion;

// Feeds short keyword decks, written as text, to the input reader and checks what lands in the
// reaction data, or that the process exits with code 1 and an expected message. Most decks go
// through readRegion and the returned region is compared field by field; tests that need run-wide
// data pass their own SimulationData. DIMENS and MODEL open the decks with tables, since they give
// the cell, component, phase, aqueous and mineral counts by which later records are checked and
// spread. Reading also changes process-wide state, which the fixture resets after each test.
const double kLn10 = std::log(10.0);

// nc 2, np 2, nAq 1, ns 1 on 3 cells.
const std::string kModel = "DIMENS\n3 1 1 /\nMODEL\nMOLAR COMPOSITIONAL ISOTHERMAL 2 2 1 1 /\n";

// Has no set-up of its own: a test starts from clean globals because the one before it cleaned up,
// so a new singleton touched by the reader needs its reset added to TearDown.
class KeywordsReactionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // MODEL writes the phase indices into globals, so without this reset the phase layout of one
    // deck would still hold when the next test starts.
    resetPhaseIndices();
    SimulationData::resetForTests();
    Logger::instance().resetForTests();
  }
};
using KeywordsReactionDeathTest = KeywordsReactionTest;

// Words are matched without regard to case, so co2_seq gives model code 2 and GENERAL code 1.
// NEQUILIBRIUM accepts 0, unlike NELEMENTS, which must be positive.
TEST_F(KeywordsReactionTest, ModelTypeAndCounts) {
  auto r = readRegion("RXNMODEL\nco2_seq /\nNELEMENTS\n3 /\nNKINETICS\n2 /\nNEQUILIBRIUM\n0 /\n");
  EXPECT_EQ(r->reactions.reactionModelType, 2);
  EXPECT_EQ(r->reactions.nElems, 3);
  EXPECT_EQ(r->reactions.nkr, 2);
  EXPECT_EQ(r->reactions.neqr, 0);
  r = readRegion("RXNMODEL\nGENERAL\n/\nELEMS\nca c o /\nMINERALS\ncalcite /\n");
  EXPECT_EQ(r->reactions.reactionModelType, 1);
  // Names are stored in upper case whatever the deck uses, so code that looks up an element or
  // mineral must compare with "CA", not "ca".
  EXPECT_EQ(r->reactions.elementNames, (std::vector<std::string>{"CA", "C", "O"}));
  EXPECT_EQ(r->reactions.mineralNames, (std::vector<std::string>{"CALCITE"}));
}

// Needs one equilibrium reaction, one ion and one mineral, so a single value fills each table.
// Charge, ion size, surface area and rate cutoff are stored as written; the other four inputs are
// scaled.
TEST_F(KeywordsReactionTest, UnitConversions) {
  auto r = readRegion(kModel +
                      "NEQUILIBRIUM\n1 /\nEQUILRXNDATA\n2 /\n"
                      "IONMOLARWEIGHT\n18 /\nMINMOLWEIGHT\n100 /\nMINMOLVOLUME\n36.9 /\n"
                      "IONCHARGE\n-1 /\nIONELECTROLYTESIZE\n4.5 /\nMINSPECAREA\n0.5 /\nKINETICRATECUTOFF\n1e-8 /\n");
  const ReactionData& rx = r->reactions;
  // The deck gives a base-10 logarithm and the reader stores the natural one: 2 becomes 2 x
  // 2.302585 = 4.60517.
  EXPECT_DOUBLE_EQ(rx.equilibriumConstants.at(0), 2 * kLn10);
  // Molar weights and volumes are divided by 1000 on reading, so 18 becomes 0.018 here and 36.9
  // becomes 0.0369 below.
  EXPECT_DOUBLE_EQ(rx.ionMolarWeights.at(0), 0.018);
  EXPECT_DOUBLE_EQ(rx.mineralMolarWeights.at(0), 0.1);
  EXPECT_DOUBLE_EQ(rx.mineralMolarVolumes.at(0), 0.0369);
  EXPECT_EQ(rx.ionCharges, std::vector<double>{-1.0});
  EXPECT_EQ(rx.ionSizes, std::vector<double>{4.5});
  EXPECT_EQ(rx.mineralSurfaceAreas, std::vector<double>{0.5});
  EXPECT_EQ(rx.kineticRateCutoff, std::vector<double>{1e-8});
}

// Each KINRXNDATA record adds one reaction, and the word in second place decides which list
// receives it. The four records use four different words, so every list ends up with exactly one
// entry.
TEST_F(KeywordsReactionTest, KineticReactionsOfEveryType) {
  ::testing::internal::CaptureStdout();
  auto r = readRegion(
      "KINRXNDATA\n3 MINDISSPREC -5 1 2 3 0 1 2 /\n"
      "KINRXNDATA\n1 elementaryratelaw 2 0.5 /\n"
      "KINRXNDATA\n4 MINDISSANORTHITE 1.5 2 3 4 5 6 7 /\n"
      "KINRXNDATA\n5 ANORTHVARSURFACE 0.25 9 /\n");
  // Ends the capture before the first ASSERT, which could leave the test early; gtest allows only
  // one standard output capture at a time, so an open one would break later tests.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("negative"), std::string::npos) << out;  // -5 is reported, reading goes on
  const ReactionData& rx = r->reactions;
  // Type codes stay in record order across the four lists: MINDISSPREC 0, ELEMENTARYRATELAW 2,
  // MINDISSANORTHITE 1, ANORTHVARSURFACE 3. Together with the separate lists they preserve the
  // order in which the reactions were given.
  EXPECT_EQ(rx.kineticTypes, (std::vector<std::int32_t>{0, 2, 1, 3}));

  ASSERT_EQ(rx.kineticMinDissPrec.size(), 1u);
  const KineticReactionSpec& a = rx.kineticMinDissPrec[0];
  EXPECT_EQ(a.index, 3);
  EXPECT_DOUBLE_EQ(a.value1, -5 * kLn10);
  // The second number is multiplied by 86.4, which is 86400 seconds per day divided by 1000, so 1
  // becomes 86.4. The two numbers after it are kept as given.
  EXPECT_DOUBLE_EQ(a.value2, 86.4);
  EXPECT_DOUBLE_EQ(a.value3, 2.0);
  EXPECT_DOUBLE_EQ(a.value4, 3.0);
  EXPECT_EQ(a.int1, 0);
  EXPECT_EQ(a.int2, 1);
  EXPECT_EQ(a.int3, 2);

  ASSERT_EQ(rx.kineticMinDissAnorthite.size(), 1u);
  const KineticReactionSpec& b = rx.kineticMinDissAnorthite[0];
  EXPECT_EQ(b.index, 4);
  EXPECT_DOUBLE_EQ(b.value1, 1.5);  // no logarithm conversion for this type
  // This type carries five real values and two integers after the word, where MINDISSPREC carries
  // four and three. Both records have nine items, so the type word alone decides where the reals
  // stop.
  EXPECT_DOUBLE_EQ(b.value2, 2 * 86.4);
  EXPECT_DOUBLE_EQ(b.value5, 5.0);
  EXPECT_EQ(b.int1, 6);
  EXPECT_EQ(b.int2, 7);

  ASSERT_EQ(rx.kineticElementary.size(), 1u);
  EXPECT_EQ(rx.kineticElementary[0].index, 1);
  // The two short types take the full factor of 86400, without the division by 1000 used above, so
  // 2 is stored as 172800. Their last number is not scaled.
  EXPECT_DOUBLE_EQ(rx.kineticElementary[0].rate, 2 * 86400.0);
  EXPECT_DOUBLE_EQ(rx.kineticElementary[0].value, 0.5);
  ASSERT_EQ(rx.kineticAnorthVarSurface.size(), 1u);
  EXPECT_DOUBLE_EQ(rx.kineticAnorthVarSurface[0].rate, 0.25 * 86400.0);
  EXPECT_DOUBLE_EQ(rx.kineticAnorthVarSurface[0].value, 9.0);
}

// Both keywords accept either one value per species, copied to all cells, or a full table of
// species times cells.
TEST_F(KeywordsReactionTest, InitialAmountsPerSpeciesAndCell) {
  // nAq 2, ns 1, 3 cells.
  const std::string model = "DIMENS\n3 1 1 /\nMODEL\nMOLAR COMPOSITIONAL ISOTHERMAL 2 2 2 1 /\n";
  auto r = readRegion(model + "IONINITMOLALITY\n0.1 0.2 /\nINITMINCONC\n5 /\n");
  // Cells run fastest: species i in cell c sits at i x 3 + c. The two values 0.1 and 0.2 therefore
  // become three copies of the first, then three of the second, and a full table of six is stored
  // unchanged.
  EXPECT_EQ(r->reactions.ionInitialMolality, (std::vector<double>{0.1, 0.1, 0.1, 0.2, 0.2, 0.2}));
  EXPECT_EQ(r->reactions.mineralInitialAmounts, (std::vector<double>{5, 5, 5}));
  r = readRegion(model + "IONINITMOLALITY\n1 2 3 4 5 6 /\nINITMINCONC\n7 8 9 /\n");
  EXPECT_EQ(r->reactions.ionInitialMolality, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(r->reactions.mineralInitialAmounts, (std::vector<double>{7, 8, 9}));
}

TEST_F(KeywordsReactionTest, ElementCompositionIsStoredSpeciesMajor) {
  // 2 elements, species ns + nAq + nc = 4; the record lists element by element.
  auto r = readRegion(kModel + "NELEMENTS\n2 /\nCOMPELEMMATRIX\n1 2 3 4\n5 6 7 8 /\n");
  // Element e of species s is stored at e + s x nElems, the transpose of the record. The 7 is
  // element 1 of species 2, so it lands at 1 + 2 x 2 = 5.
  EXPECT_EQ(r->reactions.elementComposition, (std::vector<double>{1, 5, 2, 6, 3, 7, 4, 8}));
}

TEST_F(KeywordsReactionTest, StoichiometryFullAndShortForms) {
  // nkr 1, neqr 0, nAq 1, nc 2, ns 1, np 2: full rows of ns + (nAq + nc) x np = 7.
  const std::string head = kModel + "NKINETICS\n1 /\nNEQUILIBRIUM\n0 /\n";
  // The number of values chooses the form: with one reaction, 7 values mean a full row and 6 a
  // short one. Counts that change the row length also change how the same record is read.
  auto r = readRegion(head + "REACTION_STOICHIOMETRIC_COEFF\n1 2 3 4 5 6 0 /\n");
  ASSERT_EQ(r->reactions.stoichiometry.size(), 1u);
  EXPECT_EQ(r->reactions.stoichiometry[0], (std::vector<double>{1, 2, 3, 4, 5, 6, 0}));
  EXPECT_EQ(r->reactions.kineticMinerals, std::vector<bool>{false});  // mineral entry 6 is 0

  // Short rows of nAq + nc + ns + 2 = 6: entries 0, 1, then entries nAq + nc = 3 onward.
  r = readRegion(head + "REACTION_STOICHIOMETRIC_COEFF\n1 2 3 4 5 6 /\n");
  ASSERT_EQ(r->reactions.stoichiometry.size(), 1u);
  // The short row 1 2 3 4 5 6 puts its first two values in entries 0 and 1, leaves entry 2 at zero
  // and continues at entry 3, so the mineral entry 6 receives the last value.
  EXPECT_EQ(r->reactions.stoichiometry[0], (std::vector<double>{1, 2, 0, 3, 4, 5, 6}));
  EXPECT_EQ(r->reactions.kineticMinerals, std::vector<bool>{true});

  // Two reactions (one equilibrium, one kinetic), full form: rows in record order.
  r = readRegion(kModel + "NKINETICS\n1 /\nNEQUILIBRIUM\n1 /\nREACTION_STOICHIOMETRIC_COEFF\n"
                          "1 0 0 0 0 0 0\n0 0 0 0 0 0 -1 /\n");
  ASSERT_EQ(r->reactions.stoichiometry.size(), 2u);
  EXPECT_EQ(r->reactions.stoichiometry[1][6], -1.0);
  // The vector has one flag per kinetic reaction, not per row. The equilibrium row comes first and
  // has mineral entry 0; the flag is true because it is taken from the second row, whose entry is
  // -1.
  EXPECT_EQ(r->reactions.kineticMinerals, std::vector<bool>{true});
}

// The record lists phase by phase, while the result is indexed by species and then phase. In 1 0 1
// 1 the second species has 0 in the first phase and 1 in the second, hence false, true.
TEST_F(KeywordsReactionTest, ComponentTableGivesPhaseBitsPerSpecies) {
  SimulationData data;
  testing::readRegionInto(data, "MODEL\nMOLAR COMPOSITIONAL ISOTHERMAL 2 2 /\nCOMPONENTTABLE\n1 0 1 1 /\n");
  // The bits must land in the object passed in. The shared instance has to stay empty, or a read
  // into a local object would leak into the running simulation's data.
  EXPECT_TRUE(SimulationData::instance().phaseStatus.componentPhases.empty());
  const auto& bits = data.phaseStatus.componentPhases;
  ASSERT_EQ(bits.size(), 2u);
  EXPECT_EQ(bits[0], (std::vector<bool>{true, true}));
  EXPECT_EQ(bits[1], (std::vector<bool>{false, true}));
}

// Any non-zero number sets the bit, so the 2 counts as true. LOGXCPTABLE needs nAq + nc = 3 values
// here, while MODELRXNINBLOCK takes one per cell or a single one for all cells.
TEST_F(KeywordsReactionTest, CellAndSpeciesBitSets) {
  auto r = readRegion(kModel + "MODELRXNINBLOCK\n1 0 2 /\nLOGXCPTABLE\n0 1 1 /\n");
  EXPECT_EQ(r->reactions.reactionCells, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(r->reactions.logXcp, (std::vector<bool>{false, true, true}));
  r = readRegion(kModel + "MODELRXNINBLOCK\n1 /\n");
  EXPECT_EQ(r->reactions.reactionCells, (std::vector<bool>{true, true, true}));
}

TEST_F(KeywordsReactionTest, RxnParamsReadsNineValues) {
  auto r = readRegion("RXNPARAMS\n1 1 1 1 1e-6 0 0.5 0.25 1 /\n");
  const ReactionData& rx = r->reactions;
  EXPECT_FALSE(rx.rxnFlag1);  // switch 2 turns switch 1 off
  EXPECT_TRUE(rx.rxnFlag2);
  EXPECT_TRUE(rx.rxnFlag3);
  EXPECT_TRUE(rx.porosityFromSolids);  // switch 3
  EXPECT_TRUE(rx.rxnFlag4);
  EXPECT_DOUBLE_EQ(rx.rxnTolerance, 1e-6);
  EXPECT_FALSE(rx.rxnFlag5);
  EXPECT_TRUE(rx.rxnFlag6);
  EXPECT_DOUBLE_EQ(r->solverControl.reactionSolver.rxnSolverValue1, 0.5);
  EXPECT_DOUBLE_EQ(r->solverControl.reactionSolver.rxnSolverValue2, 0.25);
  // A copy of the region (the run's reaction data) keeps the switch.
  ReactionData copy;
  // Assignment is tested apart from reading because a hand-written operator that misses a field
  // would lose the switch without any error.
  copy = rx;
  EXPECT_TRUE(copy.porosityFromSolids);
  // With switch 2 at 0, switch 1 takes effect. From here on r holds another region, so rx must no
  // longer be used.
  r = readRegion("RXNPARAMS\n1 0 0 0 1e-9 1 0 0 0 /\n");
  EXPECT_TRUE(r->reactions.rxnFlag1);
  EXPECT_FALSE(r->reactions.porosityFromSolids);
}

TEST_F(KeywordsReactionTest, ShorterRepeatedRecordKeepsTailWithWarningAndNoDoubleConversion) {
  std::unique_ptr<InputRegionData> r;
  // The second IONCHARGE overwrites the first value only, giving 4, 2, 3. With neqr 1, only entry
  // 0 of the constants is converted, so a repeated record cannot scale the old tail again.
  const std::string out = captureDeckOutput(kModel + "IONCHARGE\n1 2 3 /\nIONCHARGE\n4 /\n"
                                                     "NEQUILIBRIUM\n1 /\nEQUILRXNDATA\n1 2 /\nEQUILRXNDATA\n3 /\n",
                                            &r);
  EXPECT_EQ(r->reactions.ionCharges, (std::vector<double>{4, 2, 3}));
  ASSERT_EQ(r->reactions.equilibriumConstants.size(), 2u);
  EXPECT_DOUBLE_EQ(r->reactions.equilibriumConstants[0], 3 * kLn10);
  EXPECT_DOUBLE_EQ(r->reactions.equilibriumConstants[1], 2.0);  // beyond neqr: never converted
  EXPECT_NE(out.find("IONCHARGE keyword: 1 values given over 3 earlier ones"), std::string::npos) << out;
}

// The DeathTest suffix makes gtest run these tests before the ordinary ones. The expected texts
// are regular expressions, so literal dots and brackets in them are escaped where exact wording
// matters.
TEST_F(KeywordsReactionDeathTest, UnknownWordsAndBadCounts) {
  // Written straight to standard output, piece after piece, then two line ends.
  KOVA_EXPECT_EXIT(readRegion("RXNMODEL\nGENERAL_MODEL /\n"), 1,
                   "You should not enter GENERAL_MODELfor reaction model type.The following are the supported "
                   "eaction model types:GENERALCO2_SEQ\n\n");
  KOVA_EXPECT_EXIT(readRegion("KINRXNDATA\n1 FAST 2 0.5 /\n"), 1,
                   "You should not enter FASTfor kinetic reaction type.The following are the supported kinetic "
                   "reactions:MINDISSPRECMINDISSANORTHITEELEMENTARYRATELAWANORTHVARSURFACE\n\n");
  KOVA_EXPECT_EXIT(readRegion("NELEMENTS\n0 /\n"), 1, "NELEMENTS keyword should be followed by a positive number");
  KOVA_EXPECT_EXIT(readRegion("NELEMENTS\ntwo /\n"), 1, "NELEMENTS keyword should be followed by a positive number");
  KOVA_EXPECT_EXIT(readRegion("NKINETICS\n-1 /\n"), 1, "NKINETICS keyword should be followed by a non-negative");
  KOVA_EXPECT_EXIT(readRegion("NEQUILIBRIUM\n-2 /\n"), 1, "NEQUILIBRIUM keyword should be followed by a non-negative");
  // Too few constants for neqr stop the run, whereas extra ones are accepted, as the
  // repeated-record test shows with two values for one reaction.
  KOVA_EXPECT_EXIT(readRegion("NEQUILIBRIUM\n2 /\nEQUILRXNDATA\n1 /\n"), 1,
                   "EQUILRXNDATA keyword should be followed by the proper number of equilibrium constants");
  KOVA_EXPECT_EXIT(readRegion("KINRXNDATA\n1 ELEMENTARYRATELAW 2 /\n"), 1,
                   "KINRXNDATA keyword should be followed by five parameters. You have specified 3 parameters. "
                   "Exit\\.\\.\\. \\(deck.txt:2, keyword KINRXNDATA\\)$");  // no line end after it
  KOVA_EXPECT_EXIT(readRegion("RXNPARAMS\n1 1 1 1 1e-6 0 0.5 /\n"), 1, "RXNPARAMS keyword should be followed by nine");
  // A word or a non-finite value in place of a number is not read as 0.
  const std::pair<const char*, const char*> numbers[] = {
      {"KINRXNDATA\n1 ELEMENTARYRATELAW 2 abc /\n", "item 'ABC' is not a number. Exit\\.\\.\\. \\(deck.txt:2"},
      {"KINRXNDATA\n1 ELEMENTARYRATELAW 2\nnan /\n", "item 'NAN' is not a number. Exit\\.\\.\\. \\(deck.txt:3"},
      {"KINRXNDATA\n3 MINDISSPREC -5 1 2 3 inf 1 2 /\n", "item 'INF' is not a number"},
      {"KINRXNDATA\none ELEMENTARYRATELAW 2 0.5 /\n", "item 'ONE' is not a number"},
  };
  // Words appear in upper case in the message because the reader has already converted them. The
  // reported line is that of the bad item, not of the record start: nan on the second record line
  // gives deck.txt:3.
  for (const auto& [deck, message] : numbers)
    KOVA_EXPECT_EXIT(readRegion(deck), 1, std::string("KINRXNDATA keyword: ") + message);
}

TEST_F(KeywordsReactionDeathTest, TablesOfTheWrongSize) {
  const std::string model2 = "DIMENS\n3 1 1 /\nMODEL\nMOLAR COMPOSITIONAL ISOTHERMAL 2 2 2 1 /\n";
  // With two ions and three cells only 2 or 6 values can be spread without guessing, so 4 is
  // refused.
  KOVA_EXPECT_EXIT(readRegion(model2 + "IONINITMOLALITY\n1 2 3 4 /\n"), 1,
                   "IONINITMOLALITY keyword: Either 2 or 6 parameters have to be specified for this keyword. You "
                   "have specified 4 parameters");
  KOVA_EXPECT_EXIT(readRegion(model2 + "INITMINCONC\n1 2 /\n"), 1, "INITMINCONC keyword: Either 1 or 3 parameters");
  KOVA_EXPECT_EXIT(readRegion(model2 + "INITMINCONC\n-1 /\n"), 1,
                   "Input data for the current keyword must be greater than zero");
  // NEQUILIBRIUM is left out, so it counts as zero and one reaction remains. Five values fit
  // neither the full row of 7 nor the short row of 6.
  KOVA_EXPECT_EXIT(readRegion(kModel + "NKINETICS\n1 /\nREACTION_STOICHIOMETRIC_COEFF\n1 2 3 4 5 /\n"), 1,
                   "REACTION_STOICHIOMETRIC_COEFF keyword: 1 reactions need 7 values \\(full rows\\) or 6 values "
                   "\\(short rows\\)(.|\n)* The stoichiometric matrix is specified incorrectly.");
  KOVA_EXPECT_EXIT(readRegion("MODEL\nMOLAR COMPOSITIONAL ISOTHERMAL 2 2 /\nCOMPONENTTABLE\n1 0 1 /\n"), 1,
                   "COMPONENTTABLE keyword should be followed by np x nc = 4 values. You have specified 3 "
                   "parameters. Exit\\.\\.\\. \\(deck.txt:4, keyword COMPONENTTABLE\\)$");
  KOVA_EXPECT_EXIT(readRegion(kModel + "LOGXCPTABLE\n1 1 /\n"), 1,
                   "LOGXCPTABLE keyword should be followed by nc = 3 values. You have specified 2 parameters. "
                   "Exit\\.\\.\\. \\(deck.txt:6, keyword LOGXCPTABLE\\)$");
  KOVA_EXPECT_EXIT(readRegion(kModel + "MODELRXNINBLOCK\n1 0 /\n"), 1,
                   "Number of elements for the current keyword must be either 1 or 3");
}

// Records shorter than the species they describe are refused, never read past.
TEST_F(KeywordsReactionDeathTest, ShortSpeciesRecordsAreRefused) {
  const std::string model2 = "MODEL\nMOLAR COMPOSITIONAL ISOTHERMAL 2 2 2 2 /\n";
  KOVA_EXPECT_EXIT(readRegion(model2 + "IONMOLARWEIGHT\n18 /\n"), 1,
                   "IONMOLARWEIGHT keyword: one value per aqueous species is needed, 2 in all. You have specified 1");
  KOVA_EXPECT_EXIT(readRegion(model2 + "MINMOLWEIGHT\n100 /\n"), 1, "MINMOLWEIGHT keyword: one value per mineral");
  KOVA_EXPECT_EXIT(readRegion(model2 + "MINMOLVOLUME\n/\n"), 1, "MINMOLVOLUME keyword: one value per mineral");
  // Two minerals need two values, but the sign check also covers the surplus third one, so -1 is
  // refused even though no species uses it.
  KOVA_EXPECT_EXIT(readRegion(model2 + "MINMOLVOLUME\n5 5 -1 /\n"), 1,
                   "Input data for the current keyword must be greater than zero");
  KOVA_EXPECT_EXIT(readRegion(model2 + "NELEMENTS\n2 /\nCOMPELEMMATRIX\n1 2 3 4 5 6 7 /\n"), 1,
                   "COMPELEMMATRIX keyword: 12 values \\(nElems x \\(ns \\+ nAq \\+ nc\\) = 2 x 6\\) have to be "
                   "specified for this keyword. You have specified 7 parameters");
  KOVA_EXPECT_EXIT(readRegion("KINRXNDATA\n3 MINDISSPREC -5 1 2 3 /\n"), 1,
                   "KINRXNDATA keyword: a MINDISSPREC reaction needs nine parameters. You have specified 6");
  KOVA_EXPECT_EXIT(readRegion("KINRXNDATA\n3 MINDISSANORTHITE 1 1 2 3 4 5 /\n"), 1,
                   "a MINDISSANORTHITE reaction needs nine parameters. You have specified 8");
}

// Reads a complete deck from disk to show that the keywords work together. The checks on the
// captured output fail if any keyword is unknown or draws a warning.
TEST_F(KeywordsReactionTest, ReactiveExampleDeck) {
  SimulationData data;
  const std::string out = testing::readDeckFileCaptured(KOVA_SOURCE_DIR "/examples/reactive.txt", data);
  const Keywords::RegionList& regions = data.inputRegions;
  EXPECT_EQ(out.find("Keyword not found"), std::string::npos) << out;
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
  ASSERT_EQ(regions.size(), 1u);
  const ReactionData& rx = regions[0]->reactions;
  EXPECT_EQ(rx.reactionModelType, 1);
  EXPECT_EQ(rx.nAq, 3);
  EXPECT_EQ(rx.ns, 1);
  EXPECT_EQ(rx.nElems, 4);
  EXPECT_EQ(rx.elementNames, (std::vector<std::string>{"CA", "C", "O", "H"}));
  // Four elements times six species: two components, then three ions, then one mineral. Species 5
  // is thus calcite, and its oxygen count is at 2 + 5 x 4 = 22.
  ASSERT_EQ(rx.elementComposition.size(), 24u);
  EXPECT_EQ(rx.elementComposition[0 + 5 * 4], 1);  // Ca in calcite
  EXPECT_EQ(rx.elementComposition[2 + 5 * 4], 3);  // O in calcite
  EXPECT_EQ(rx.elementComposition[3 + 1 * 4], 2);  // H in water
  EXPECT_EQ(rx.elementComposition[1 + 4 * 4], 1);  // C in HCO3-
  EXPECT_DOUBLE_EQ(rx.ionMolarWeights.at(1), 0.040078);
  EXPECT_EQ(rx.ionInitialMolality.size(), 9u);
  // Three ions on three cells give nine entries, so index 3 is the first cell of the second ion.
  EXPECT_DOUBLE_EQ(rx.ionInitialMolality.at(3), 0.01);
  EXPECT_EQ(rx.mineralInitialAmounts, (std::vector<double>{0.1, 0.1, 0.2}));
  EXPECT_DOUBLE_EQ(rx.mineralMolarVolumes.at(0), 0.036934);
  EXPECT_DOUBLE_EQ(rx.equilibriumConstants.at(0), -7.8 * kLn10);
  ASSERT_EQ(rx.kineticMinDissPrec.size(), 1u);
  EXPECT_EQ(rx.kineticMinDissPrec[0].index, 0);  // the mineral
  EXPECT_DOUBLE_EQ(rx.kineticMinDissPrec[0].value1, 1.85 * kLn10);
  EXPECT_DOUBLE_EQ(rx.kineticMinDissPrec[0].value2, 1e-6 * 86.4);
  EXPECT_EQ(rx.kineticMinDissPrec[0].int3, -1);  // the rate switch: on
  ASSERT_EQ(rx.stoichiometry.size(), 2u);
  // A full row has 1 + (3 + 2) x 2 = 11 entries, and the mineral takes the last one, index 10.
  EXPECT_EQ(rx.stoichiometry[1].size(), 11u);
  EXPECT_EQ(rx.stoichiometry[1][10], -1.0);
  EXPECT_EQ(rx.kineticMinerals, std::vector<bool>{true});
  EXPECT_EQ(rx.reactionCells, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(rx.logXcp, (std::vector<bool>{false, false, true, true, true}));
  EXPECT_FALSE(rx.rxnFlag1);
  EXPECT_TRUE(rx.rxnFlag4);
  EXPECT_DOUBLE_EQ(regions[0]->solverControl.reactionSolver.rxnSolverValue2, 0.001);
  const auto& bits = data.phaseStatus.componentPhases;
  // Aqueous species are counted along with the components, 2 + 3 = 5, so index 2 is the first ion,
  // present in the second phase only.
  ASSERT_EQ(bits.size(), 5u);
  EXPECT_EQ(bits[0], (std::vector<bool>{true, true}));
  EXPECT_EQ(bits[2], (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace kova
