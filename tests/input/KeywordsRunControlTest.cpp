// Run-control keywords: model choice, solver settings, output, logging,
// restart and window keywords.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "DeckTestSupport.hpp"
#include "common/OutputSettings.hpp"
#include "input/FluidData.hpp"
#include "input/PhaseIndices.hpp"

namespace kova {
namespace {

using testing::readDeck;
using testing::readRegion;

// Reads small decks with run-control keywords and checks the settings stored in the region's
// solverControl, fluid and reactions blocks, or the message with which a bad record ends the
// process. Tests mix full and shortened records, because values left out or given as an asterisk
// must fall back to defaults or be refused where none exists. Some keywords act beyond their
// region: MODEL sets global phase indices, and VERBOSE in the first region changes the shared
// logger. TearDown therefore resets that state, and a check of a global must come before the next
// deck is read.
class KeywordsRunControlTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // These resets run after a failed ASSERT too, as gtest calls TearDown whenever the test body
    // has been entered.
    resetPhaseIndices();
    OutputSettings::instance().reset();
    Logger::instance().resetForTests();
  }
};

using KeywordsRunControlDeathTest = KeywordsRunControlTest;

// MODEL takes formulation, fluid type, thermal option, then nc, np, nAq and ns. Black oil needs no
// counts and brings its own three components and phases; the other choices need at least nc.
TEST_F(KeywordsRunControlTest, ModelSetsCountsNamesAndPhaseIndices) {
  auto r = readRegion("MODEL\nNATURAL BLACKOIL /\n");
  EXPECT_EQ(r->fluid.np, 3);
  EXPECT_EQ(r->fluid.nc, 3);
  EXPECT_EQ(r->fluid.compNames, (std::vector<std::string>{"GAS", "OIL", "WATER"}));
  // The same word NATURAL can give two codes: 0 for isothermal black oil here, 1 once THERMAL is
  // added or MFLASH is chosen. Code that tests the formulation must not assume one number per
  // word.
  EXPECT_EQ(codeOf(r->solverControl.model.formulation), 0);
  EXPECT_EQ(codeOf(r->solverControl.model.fluidType), 1);
  EXPECT_EQ(gasPhaseIndex, 0);
  EXPECT_EQ(waterPhaseIndex, 2);

  r = readRegion("MODEL\nNATURAL BLACKOIL THERMAL /\n");
  EXPECT_EQ(codeOf(r->solverControl.model.formulation), 1);
  EXPECT_TRUE(r->solverControl.model.thermal);

  r = readRegion("MODEL\nNATURAL MFLASH ISOTHERMAL 4 2 /\n");
  EXPECT_EQ(codeOf(r->solverControl.model.formulation), 1);
  EXPECT_EQ(codeOf(r->solverControl.model.fluidType), 6);
  EXPECT_EQ(r->fluid.nc, 4);
  EXPECT_EQ(gasPhaseIndex, 1);
  EXPECT_EQ(oilPhaseIndex, 0);
  // A phase that is not part of the model has index -1, so the index must be checked before it is
  // used to address an array. Oil and gas are also ordered differently here from the black-oil
  // case, which puts gas at 0.
  EXPECT_EQ(waterPhaseIndex, -1);
  EXPECT_TRUE(r->solverControl.model.multiphaseFlash);
  EXPECT_FALSE(r->solverControl.model.twoPhaseFlash);

  r = readRegion("MODEL\nGAMMA COMPOSITIONAL ISOTHERMAL 5 /\n");
  EXPECT_EQ(codeOf(r->solverControl.model.fluidType), 8);
  EXPECT_EQ(r->fluid.nc, 5);
  // The record stops after nc, so np takes the value 2, the one count the compositional model
  // accepts.
  EXPECT_EQ(r->fluid.np, 2);
  EXPECT_TRUE(r->solverControl.model.twoPhaseFlash);

  // Six words: nAq given, ns keeps its value.
  r = readRegion("MODEL\nMOLAR CVFLASH ISOTHERMAL 4 2 2 /\n");
  EXPECT_EQ(r->reactions.nAq, 2);
  EXPECT_EQ(r->reactions.ns, 0);
  EXPECT_TRUE(r->fluid.bypass);
  EXPECT_FALSE(r->fluid.rvFlash);
  EXPECT_EQ(r->fluid.rvFlashOption, 0);

  // RVFLASH: word 6 is both the flash option and nAq; the option survives a copy of the block.
  r = readRegion("MODEL\nMOLAR RVFLASH ISOTHERMAL 4 2 3 /\n");
  EXPECT_TRUE(r->fluid.rvFlash);
  EXPECT_TRUE(r->fluid.bypass);
  EXPECT_EQ(r->fluid.rvFlashOption, 3);
  EXPECT_EQ(r->reactions.nAq, 3);
  FluidData copy;
  // Copies the block by assignment to prove that the option is carried over along with the rest; a
  // field left out of a hand-written copy would silently fall back to its default.
  copy = r->fluid;
  EXPECT_EQ(copy.rvFlashOption, 3);
  r = readRegion("MODEL\nMOLAR RVFLASH ISOTHERMAL 4 2 /\n");
  EXPECT_TRUE(r->fluid.rvFlash);
  EXPECT_EQ(r->fluid.rvFlashOption, 0);
}

TEST_F(KeywordsRunControlDeathTest, ModelErrors) {
  // The minimum length depends on the choice: two words in general, four for COMPOSITIONAL and
  // five for KVALUE, which must also be given np.
  KOVA_EXPECT_EXIT(readRegion("MODEL\nNATURAL /\n"), 1,
                   "MODEL keyword: At least 2 parameters have to be specified for this keyword. You have specified 1");
  KOVA_EXPECT_EXIT(readRegion("MODEL\nMOLAR COMPOSITIONAL ISOTHERMAL /\n"), 1,
                   "At least 4 parameters are needed for the MODEL keyword \\(\\):\n\t Formulation\n\tFlash Type\n"
                   "\t Thermal option\n\t Number of components \\(deck.txt:2, keyword MODEL\\)\n");
  KOVA_EXPECT_EXIT(readRegion("MODEL\nNATURAL KVALUE ISOTHERMAL 3 /\n"), 1,
                   "At least 5 parameters are needed for the MODEL keyword");
  KOVA_EXPECT_EXIT(readRegion("MODEL\nMOLAR COMPOSITIONAL ISOTHERMAL 0 /\n"), 1, "NC must be greater than zero");
  KOVA_EXPECT_EXIT(readRegion("MODEL\nMOLAR COMPOSITIONAL ISOTHERMAL 3 3 /\n"), 1,
                   "NP must be equal to 2 for compositional model");
  KOVA_EXPECT_EXIT(readRegion("MODEL\nNATURAL MFLASH ISOTHERMAL three 2 /\n"), 1,
                   "MODEL keyword: count 'THREE' is specified incorrectly");
  // The compositional choices have no default component or phase count.
  KOVA_EXPECT_EXIT(readRegion("MODEL\nMOLAR COMPOSITIONAL ISOTHERMAL * /\n"), 1,
                   "No default value is available\n(.|\n)*MODEL keyword: count '\\*' is specified incorrectly");
  KOVA_EXPECT_EXIT(readRegion("MODEL\nMOLAR COMPOSITIONAL ISOTHERMAL 3 * /\n"), 1, "No default value is available");
}

TEST_F(KeywordsRunControlTest, TuningLinearNonlinearFacility) {
  // One value sets dtMin and leaves the rest as in a freshly built SolverControl. Comparing with
  // that object, not with fixed numbers, keeps the test valid when a default changes.
  auto r = readRegion("TUNING\n0.1 /\n");
  const SolverControl defaults;
  EXPECT_EQ(r->solverControl.tuning.dtMin, 0.1);
  EXPECT_EQ(r->solverControl.tuning.dtMax, defaults.tuning.dtMax);
  EXPECT_EQ(r->solverControl.tuning.changeWeight, defaults.tuning.changeWeight);
  EXPECT_TRUE(r->solverControl.tuningGiven);
  // A full row: each of the nine values lands in its own setting.
  r = readRegion("TUNING\n0.2 40 3 1.7 55 6 0.35 0.45 0.8 /\n");
  const SolverControl& t = r->solverControl;
  EXPECT_EQ(t.tuning.dtMin, 0.2);
  EXPECT_EQ(t.tuning.dtMax, 40.0);
  EXPECT_EQ(t.tuning.dtRegionStart, 3.0);
  EXPECT_EQ(t.tuning.dtFactor, 1.7);
  EXPECT_EQ(t.tuning.targetDp, 55.0);
  EXPECT_EQ(t.tuning.targetDt, 6.0);
  EXPECT_EQ(t.tuning.targetDs, 0.35);
  EXPECT_EQ(t.tuning.targetDx, 0.45);
  EXPECT_EQ(t.tuning.changeWeight, 0.8);

  // LINEAR reads one record per solver until an empty one, so the closing slash on its own line is
  // required. From here on t must not be used, because r holds a new region.
  r = readRegion("LINEAR\nGMRES_CPR1 1e-5 50 80 /\nPARDISO /\n/\n");
  const SolverControl& lin = r->solverControl;
  EXPECT_EQ(lin.linear.linearSolvers,
            (std::vector<LinearSolverType>{LinearSolverType::GmresCpr1, LinearSolverType::Pardiso}));
  EXPECT_EQ(lin.linear.toleranceForLinearSolver[0], 1e-5);
  EXPECT_EQ(lin.linear.maxIterationsForLinearSolver[0], 50);
  // The restart count is limited to the maximum number of iterations: 80 is cut to 50. PARDISO,
  // given without numbers, has a restart count of 0 in the same position of the parallel list.
  EXPECT_EQ(lin.linear.restartIterationsForLinearSolver[0], 50);  // 80 is above the maximum
  EXPECT_EQ(lin.linear.restartIterationsForLinearSolver[1], 0);

  // NONLINEAR then FACILITY: the facility pre-fill takes the nonlinear values.
  r = readRegion("NONLINEAR\nTRUSTREGION 1e-5 20 /\nFACILITY\n1e-3 /\n");
  EXPECT_EQ(codeOf(r->solverControl.nonlinear.nonlinearUpdate), 1);
  EXPECT_EQ(r->solverControl.nonlinear.eps_RHS, 1e-5);
  EXPECT_EQ(r->solverControl.nonlinear.maxNewtonIterations, 20);
  EXPECT_EQ(r->solverControl.facility.eps_well, 1e-3);
  EXPECT_EQ(r->solverControl.facility.wellDpMax, r->solverControl.nonlinear.dp_max);
  EXPECT_EQ(r->solverControl.facility.wellDsMax, r->solverControl.nonlinear.ds_max);
  // The opposite order: FACILITY leaves -1, NONLINEAR replaces the negative ones.
  r = readRegion("FACILITY\n1e-3 /\nNONLINEAR\nAPPL 1e-5 20 3 50 0.2 0.1 /\n");
  EXPECT_EQ(r->solverControl.facility.eps_well, 1e-3);
  EXPECT_EQ(r->solverControl.facility.wellDpMax, 50.0);
  EXPECT_EQ(r->solverControl.facility.wellDsMax, 0.2);
  EXPECT_EQ(r->solverControl.facility.wellDxMax, 0.1);
}

// SEQCONV takes one iteration limit and then any number of tolerances, none included. IMPLICIT
// accepts an asterisk for IMPVARS, which then becomes 1, and still reads the number after it into
// CFL_LIMIT_MIN.
TEST_F(KeywordsRunControlTest, SeqconvImplicitTermination) {
  auto r = readRegion("SEQCONV\n10 0.01 0.001 /\n");
  EXPECT_EQ(r->solverControl.sequential.maxSeqIterations, 10);
  EXPECT_EQ(r->solverControl.sequential.seqTolerances, (std::vector<double>{0.01, 0.001}));
  r = readRegion("SEQCONV\n10 /\n");
  EXPECT_TRUE(r->solverControl.sequential.seqTolerances.empty());

  r = readRegion("IMPLICIT\nAIM * 0.5 /\n");
  EXPECT_EQ(codeOf(r->solverControl.implicit.implicitScheme), 0);
  EXPECT_EQ(r->solverControl.implicit.IMPVARS, 1);
  EXPECT_EQ(r->solverControl.implicit.CFL_LIMIT_MIN, 0.5);
  EXPECT_TRUE(r->solverControl.implicitGiven);
  r = readRegion("IMPLICIT\nFAIM 2 1 2 0.1 0.9 1 INFLOW /\n");
  EXPECT_EQ(codeOf(r->solverControl.implicit.implicitScheme), 3);
  EXPECT_EQ(r->solverControl.implicit.IMPVARS, 2);
  EXPECT_EQ(r->solverControl.implicit.EXTENDED_IMP, 1);
  EXPECT_EQ(codeOf(r->solverControl.implicit.boundaryFlow), 0);

  r = readRegion("TERMINATION\n1e-4 5 /\n");
  EXPECT_EQ(r->solverControl.termination.terminationValue, 1e-4);
  EXPECT_EQ(r->solverControl.termination.terminationLimit, 5);
}

TEST_F(KeywordsRunControlDeathTest, SolverSettingErrors) {
  KOVA_EXPECT_EXIT(readRegion("TUNING\n0.1 -5 /\n"), 1, "must be greater than zero");
  KOVA_EXPECT_EXIT(readRegion("SEQCONV\n/\n"), 1, "SEQCONV keyword: At least 1 parameters");
  KOVA_EXPECT_EXIT(readRegion("SEQCONV\nmany /\n"), 1,
                   "SEQCONV keyword:  Maximum allowed number iterations of big loop for SEQ scheme 'MANY' is "
                   "specified incorrectly");
  // The property number runs straight into the word, as the message has always been written.
  KOVA_EXPECT_EXIT(readRegion("SEQCONV\n3 0.1 -1 /\n"), 1,
                   "SEQCONV keyword:  Maximum allowed change in specified property between two internal seq "
                   "iterations, property #1-1' is specified incorrectly. Exit... \\(deck.txt:2, keyword SEQCONV\\)\n");
  KOVA_EXPECT_EXIT(readRegion("IMPLICIT\nFIM * * * * 1 0 SIDEWAYS /\n"), 1,
                   "You should not enter SIDEWAYS but one of the following\n\tINFLOW\n\tOUTFLOW\n\tMAXFLOW\n"
                   "(.|\n)*IMPLICIT keyword: String to numerical conversion problem. Exit...");
  // The record above passes four asterisks and fails at its last word, so it is the fifth asterisk
  // here that has no default to fall back on.
  KOVA_EXPECT_EXIT(readRegion("IMPLICIT\nFIM * * * * * /\n"), 1, "No default value is available");
  KOVA_EXPECT_EXIT(readRegion("TERMINATION\n1e-4 /\n"), 1, "TERMINATION keyword: At least 2 parameters");
  KOVA_EXPECT_EXIT(readRegion("LINEAR\nGMRES_CPR0 fast /\n/\n"), 1, "LINEAR keyword: tolerance 'FAST'");
  KOVA_EXPECT_EXIT(readRegion("NONLINEAR\nNEWTON 1e-4 /\n"), 1, "You should not enter NEWTON");
  KOVA_EXPECT_EXIT(readRegion("STREAMLINES\n/\n"), 1, "STREAMLINES keyword: At least 1 parameters");
}

// Settings the time-step control cannot run with: a smallest or largest step that never
// advances, a cut factor that cuts forever or makes the step infinite, a
// largest step below the smallest, non-finite values. The bad value is named
// with the line it is written on (values not given keep their defaults:
// smallest 0.01, largest 30, factor 2).
TEST_F(KeywordsRunControlDeathTest, TuningValuesTheStepControlCannotUse) {
  // Holds the text that follows the TUNING line and a regular expression for the message, so
  // brackets in the message need escaping.
  struct Case {
    const char* record;
    const char* message;
  };
  const Case cases[] = {
      {"0.1 0 /",
       "TUNING keyword: largest time step 0 must be greater than zero. Exit... \\(deck.txt:2, keyword TUNING\\)"},
      {"0 5 /", "TUNING keyword: smallest time step 0 must be greater than zero"},
      {"0.1 5 * 1 /", "TUNING keyword: time step factor 1 must be greater than 1"},
      {"0.1 5 * 0.5 /", "TUNING keyword: time step factor 0.5 must be greater than 1"},
      {"0.1 5 * 0 /", "TUNING keyword: time step factor 0 must be greater than 1"},
      {"2 1 /", "TUNING keyword: largest time step 1 is below the smallest time step 2"},
      {"50 /", "TUNING keyword: largest time step 30 is below the smallest time step 50"},
      // Non-finite values stop the reader at the item.
      {"0.1\nnan /", "item 'nan' is not a finite number. Exit... \\(deck.txt:3, keyword TUNING\\)"},
      {"nan 5 /", "item 'nan' is not a finite number"},
      {"0.1 5 inf /", "item 'inf' is not a finite number"},
      {"0.1 5 * 2 1e400 /", "item '1e400' is not a finite number"},
  };
  // The checks run on the completed settings, not just on the items written: 50 alone is refused
  // because the default largest step of 30 is below it. An asterisk in third place skips
  // dtRegionStart, so the next number is the factor, and a factor of exactly 1 is refused as well.
  for (const Case& c : cases) {
    // Adds the record to any failure report, since all cases share one source line and could not
    // be told apart otherwise.
    SCOPED_TRACE(c.record);
    KOVA_EXPECT_EXIT(readRegion(std::string("TUNING\n") + c.record + "\n"), 1, c.message);
  }
}

// The format word is accepted in either case, but the file prefix is stored in upper case: myrun
// becomes MYRUN. With OUTPUT NO the second word may be anything, though the prefix after it is
// still read.
TEST_F(KeywordsRunControlTest, OutputAndVerbose) {
  auto r = readRegion("OUTPUT\nHDF5 /\n");
  const SolverControl defaults;
  EXPECT_EQ(codeOf(r->solverControl.output.outputFormat), 1);
  EXPECT_EQ(r->solverControl.output.reportFrequency, defaults.output.reportFrequency);
  EXPECT_TRUE(r->solverControl.outputGiven);
  r = readRegion("OUTPUT\nhdf5 TIME myrun WELLS /\n");
  EXPECT_EQ(codeOf(r->solverControl.output.reportFrequency), 1);
  EXPECT_EQ(r->solverControl.output.outputPrefix, "MYRUN");
  SimulationData data;
  // Read again into a SimulationData because the WELLS switch is kept there for the whole run, not
  // in the region that readRegion returns.
  testing::readRegionInto(data, "OUTPUT\nhdf5 TIME myrun WELLS /\n");
  EXPECT_TRUE(data.outputSwitches.withWells);
  EXPECT_FALSE(data.outputSwitches.withCo2);
  r = readRegion("OUTPUT\nNO XYZ out /\n");  // word 2 is not checked with NO
  EXPECT_EQ(codeOf(r->solverControl.output.outputFormat), 2);
  EXPECT_EQ(r->solverControl.output.outputPrefix, "OUT");

  // First region: applied to the logger at once; a later region only stores it.
  const auto regions = readDeck("VERBOSE\nDEBUG SILENT /\nTSTEP\n1 /\nVERBOSE\nALL /\nTSTEP\n1 /\n");
  EXPECT_EQ(Logger::instance().fileVerbosity(), 3);
  EXPECT_EQ(Logger::instance().consoleVerbosity(), 0);
  EXPECT_EQ(regions[1]->solverControl.verbosity.fileVerbosity, 2);
  EXPECT_TRUE(regions[1]->solverControl.verboseGiven);
}

TEST_F(KeywordsRunControlTest, RestartWindowStreamlinesJacobian) {
  // A bare name without a folder is accepted though no such file is created here; existence is
  // checked for a path with a folder part.
  auto r = readRegion("RESTART\nbase 10 /\n");
  EXPECT_EQ(r->solverControl.restart.restartFile, "base");  // letter case kept
  EXPECT_EQ(r->solverControl.restart.restartTime, 10.0);
  EXPECT_EQ(codeOf(r->solverControl.restart.restartOption), 2);
  {
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before the deck that names it is read.
    std::ofstream("Restart_Case.h5") << "x";
  }
  r = readRegion("RESTART\n\"./Restart_Case.h5\" * /\n");  // a folder part: the file must exist
  EXPECT_EQ(r->solverControl.restart.restartFile, "./Restart_Case.h5");
  EXPECT_EQ(r->solverControl.restart.restartTime, 0.0);
  // Removes the file from the working directory so that later runs do not find it. The checks
  // above are EXPECT, which carry on after a failure, so this line is still reached.
  std::remove("Restart_Case.h5");

  r = readRegion("ACTIVEWINDOW\nAUTO 2 /\n");
  EXPECT_TRUE(r->solverControl.window.activeWindowGiven);
  EXPECT_EQ(codeOf(r->solverControl.window.windowMode), 2);
  // AUTO does not store its number 2 in windowValue1, which holds 1.3, whereas MANUAL puts its
  // first number there. An asterisk in fourth place gives 50000.
  EXPECT_EQ(r->solverControl.window.windowValue1, 1.3);
  r = readRegion("ACTIVEWINDOW\nMANUAL 2 3 4 * /\n");
  EXPECT_EQ(r->solverControl.window.windowValue1, 2.0);
  EXPECT_EQ(r->solverControl.window.windowValue3, 4.0);
  EXPECT_EQ(r->solverControl.window.windowValue4, 50000.0);

  // DEBUG_JACOBIAN has no record. If the reader looked for one, it would swallow the TUNING lines
  // and dtMin would keep its default instead of 0.5.
  r = readRegion("STREAMLINES\n4 /\nDEBUG_JACOBIAN\nTUNING\n0.5 /\n");
  EXPECT_EQ(r->solverControl.diagnostics.streamlines, 4);
  EXPECT_EQ(r->solverControl.diagnostics.jacobianDebugFile, 0);
  EXPECT_EQ(r->solverControl.tuning.dtMin, 0.5);  // nothing read after DEBUG_JACOBIAN
}

TEST_F(KeywordsRunControlDeathTest, OutputAndRestartErrors) {
  KOVA_EXPECT_EXIT(readRegion("RESTART\n\"no/such/file\" 10 /\n"), 1,
                   "RESTART file: no/such/file does not exist. Exit...");
  // The path has a folder part, yet the message is about the missing time: both items are
  // required, and an asterisk is the way to ask for time 0.
  KOVA_EXPECT_EXIT(readRegion("RESTART\n\"dir/base\" /\n"), 1,
                   "Error, number of parameters in RESTART keyword must be 2");
  KOVA_EXPECT_EXIT(readRegion("RESTART\nbase -1 /\n"), 1,
                   "RESTART keyword: restart time '-1' is specified incorrectly");
  // The second word is checked for HDF5, in contrast to NO, where XYZ passes.
  KOVA_EXPECT_EXIT(readRegion("OUTPUT\nHDF5 DAILY /\n"), 1, "You should not enter DAILY");
  KOVA_EXPECT_EXIT(readRegion("OUTPUT\n/\n"), 1, "OUTPUT keyword: At least 1 parameters");
  KOVA_EXPECT_EXIT(readRegion("ACTIVEWINDOW\nAUTO 1 2 3 x /\n"), 1,
                   "ACTIVEWINDOW keyword: String to numerical conversion problem");
  KOVA_EXPECT_EXIT(readRegion("VERBOSE\nLOUD /\n"), 1, "You should not enter LOUD");
}

}  // namespace
}  // namespace kova
