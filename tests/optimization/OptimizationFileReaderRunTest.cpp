// The file itself and the run-level keywords SIMULATOR, OPTIMIZER, OPTTUNE,
// OPTDIMS and OPTLOAD.
#include "OptimizationFileReaderTestSupport.hpp"
#include "KovaTestPaths.hpp"

namespace kova::test {
namespace {

using OptimizationFileRunTest = OptimizationFileTest;
using OptimizationFileRunDeathTest = OptimizationFileTest;

TEST_F(OptimizationFileRunTest, EmptyFileKeepsDefaultsForTheConsistencyCheck) {
  EXPECT_EQ(read("-- nothing but a comment\nEND\n"), "");
  EXPECT_EQ(settings().simulatorFile, "./KOVA.txt");
  EXPECT_EQ(settings().maxIterations, 0);
  EXPECT_FALSE(settings().makeHistory);
  EXPECT_FALSE(settings().makeSamples);
}

TEST_F(OptimizationFileRunTest, SimulatorIsRelativeToTheFileAndKeepsItsCase) {
  read("SIMULATOR\nDeck_Prod.txt\n");
  EXPECT_EQ(settings().simulatorFile, "cases/Deck_Prod.txt");
  read("simulator\n/abs/Deck.txt /\nSIMULATOR\nsecond.txt\n", "opt.txt");
  EXPECT_EQ(settings().simulatorFile, "second.txt");
  read("SIMULATOR\n/abs/Deck.txt\n");
  EXPECT_EQ(settings().simulatorFile, "/abs/Deck.txt");
}

TEST_F(OptimizationFileRunTest, OptimizerWordForms) {
  read("OPTIMIZER\nipopt_ml /\n");
  EXPECT_EQ(settings().optimizer, "IPOPT");
  EXPECT_TRUE(settings().multilevel);
  EXPECT_DOUBLE_EQ(settings().objectiveChangeTolerance, 1e20);

  read("OPTIMIZER\nIPOPT * 5 /\n");
  EXPECT_DOUBLE_EQ(settings().objectiveChangeTolerance, 1e20);
  EXPECT_EQ(settings().hessianMemory, 5);
  read("OPTIMIZER\nIPOPT 1e-3 /\n");
  EXPECT_DOUBLE_EQ(settings().objectiveChangeTolerance, 1e-3);

  read("OPTIMIZER\nSNOPT_ML 12 /\n");
  EXPECT_EQ(settings().optimizer, "SNOPT");
  EXPECT_EQ(settings().hessianMemory, 12);

  read("OPTIMIZER\nGRAD_CG 0 1 10 200 10 0.01 YES NO 20 /\n");
  OptimizationSettings& s = settings();
  EXPECT_EQ(s.optimizer, "GRAD_CG");
  EXPECT_DOUBLE_EQ(s.bracketMin, 0.0);
  EXPECT_DOUBLE_EQ(s.bracketMax, 1.0);
  EXPECT_EQ(s.bracketMaxIterations, 10);
  EXPECT_DOUBLE_EQ(s.parabolicFitLimit, 200.0);
  EXPECT_EQ(s.brentMaxIterations, 10);
  EXPECT_DOUBLE_EQ(s.brentTolerance, 0.01);
  EXPECT_TRUE(s.flexibleLeftBoundary);
  EXPECT_FALSE(s.boundsControl);
  EXPECT_EQ(s.restartFrequency, 20);

  read("OPTIMIZER\nNLOPT_LBFGS 1 2 /\n");
  EXPECT_EQ(s.optimizer, "NLOPT_LBFGS");
  EXPECT_EQ(s.hessianMemory, 12);  // no further words for other optimizers
}

TEST_F(OptimizationFileRunTest, MultilevelIsDisabledOnlyAfterTheRunBecameHistoryMatching) {
  const std::string out = read("MAKEHIST\nHIST.TXT /\n/\nOPTIMIZER\nIPOPT_ML /\n");
  EXPECT_NE(out.find("Warning: control grouping in time has been disabled for History Matching optimization!\n"),
            std::string::npos);
  EXPECT_FALSE(settings().multilevel);
  resetAll();
  read("OPTIMIZER\nIPOPT_ML /\nMAKEHIST\nHIST.TXT /\n/\n");
  EXPECT_TRUE(settings().multilevel);
}

TEST_F(OptimizationFileRunTest, OpttuneScalingWithTolerancesOrAnOptionsFile) {
  read("OPTTUNE\n2.0\n1e-5 /\n");
  EXPECT_DOUBLE_EQ(settings().objectiveScaling, 2.0);
  EXPECT_DOUBLE_EQ(settings().optimalityTolerance, 1e-5);
  EXPECT_DOUBLE_EQ(settings().constraintViolationTolerance, 0.01);
  EXPECT_DOUBLE_EQ(settings().dualInfeasibilityTolerance, 1e-4);

  read("OPTTUNE\n*\n* 0.02 1e-3 /\n");
  EXPECT_DOUBLE_EQ(settings().objectiveScaling, 2.0);
  EXPECT_DOUBLE_EQ(settings().constraintViolationTolerance, 0.02);
  EXPECT_DOUBLE_EQ(settings().dualInfeasibilityTolerance, 1e-3);

  // A word that is not a number names the options file; no record follows.
  read("OPTTUNE\nIpopt.opt\nOPTDIMS\n3 /\n");
  EXPECT_EQ(settings().optimizerOptionsFile, "Ipopt.opt");
  EXPECT_DOUBLE_EQ(settings().objectiveScaling, 2.0);
  EXPECT_EQ(settings().maxIterations, 3);
  // A leading number is not taken as the scaling factor.
  read("OPTTUNE\n12abc\n");
  EXPECT_EQ(settings().optimizerOptionsFile, "12abc");
  EXPECT_DOUBLE_EQ(settings().objectiveScaling, 2.0);
}

TEST_F(OptimizationFileRunDeathTest, NegativeScalingDoesNotFlipTheOptimization) {
  EXPECT_FILE_FAILS("OPTTUNE\n-1\n1e-5 /\n", "Parameter is negative\n.*Keyword OPTTUNE in file cases/opt.txt: value \"-1\" is not accepted");
}

TEST_F(OptimizationFileRunTest, OptdimsAndRepeatedKeywordsOverwrite) {
  read("OPTDIMS\n20 100 /\nOPTDIMS\n30 /\n");
  EXPECT_EQ(settings().maxIterations, 30);
  EXPECT_EQ(settings().maxSimulations, 100);
}

TEST_F(OptimizationFileRunDeathTest, RefusedNumbersEndTheRunNamingTheKeyword) {
  EXPECT_FILE_FAILS("OPTDIMS\n-5 /\n", "Keyword OPTDIMS in file .*: value \"-5\" is not accepted");
  EXPECT_FILE_FAILS("OPTDIMS\n2.5 /\n", "Conversion to Numerical type error\n.*Keyword OPTDIMS");
  EXPECT_FILE_FAILS("OPTIMIZER\nIPOPT -1e-3 /\n", "Keyword OPTIMIZER in file .*value \"-1E-3\"");
  EXPECT_FILE_FAILS("OPTLOAD\n1 two 3 /\n", "Keyword OPTLOAD in file .*value \"TWO\"");
}

TEST_F(OptimizationFileRunDeathTest, TableRowWithoutAnyWordIsRefused) {
  // Rows of separators only, or of repeats that expand to nothing, hold no
  // word 1; every table keyword refuses them instead of reading past the row.
  const std::string matching = "OPTFUNC\nHMOP /\n/\n";
  const char* const tables[] = {"MAKEHIST", "OPTFUNC", "OPTPARS", "OPTMAP", "HISTORY", "OPTREG", "FAULTS",
                                "MULTFAULTS"};
  for (const char* keyword : tables) {
    EXPECT_FILE_FAILS(matching + keyword + "\n, /\n/\n",
                      std::string("Keyword ") + keyword + " in file cases/opt.txt: row \",\" holds no word")
        << keyword;
  }
  EXPECT_FILE_FAILS("OPTFUNC\n-2*7 /\nFOPT /\n/\n", "Keyword OPTFUNC.*row \"-2\\*7\" holds no word");
  EXPECT_FILE_FAILS("OPTFUNC\nFOPT /\n/\nOPTCONS\nFWPR * < 5 /\n,, /\n/\n", "Keyword OPTCONS.*holds no word");
}

TEST_F(OptimizationFileRunDeathTest, OptimizerWithoutWords) {
  EXPECT_FILE_FAILS("OPTIMIZER\n/\n", "Error: parameters for OPTIMIZER keyword are not defined!");
}

TEST_F(OptimizationFileRunTest, OptloadGrowsAndNeverShrinks) {
  read("OPTLOAD\n1 2 3*4.5 /\n");
  EXPECT_EQ(settings().initialControls, (std::vector<double>{1, 2, 4.5, 4.5, 4.5}));
  read("OPTLOAD\n7 * /\n");
  EXPECT_EQ(settings().initialControls, (std::vector<double>{7, 0, 4.5, 4.5, 4.5}));
}

TEST_F(OptimizationFileRunTest, UnknownKeywordIsReportedAndReadingGoesOn) {
  const std::string out = read("OPTBOGUS\nOPTDIMS\n4 /\n");
  EXPECT_NE(out.find("****** Keyword not found ******OPTBOGUS"), std::string::npos);
  EXPECT_EQ(settings().maxIterations, 4);
}

// After an unknown keyword's data, a keyword of this file written with a
// trailing "/" is read as a keyword, not skipped as more data.
TEST_F(OptimizationFileRunTest, KnownKeywordWithSlashAfterUnknownKeywordIsRead) {
  const std::string out = read("OPTBOGUS\n1 2 /\noptdims /\n4 6 /\n");
  EXPECT_NE(out.find("****** Keyword not found ******OPTBOGUS\n"), std::string::npos) << out;
  EXPECT_EQ(settings().maxIterations, 4);
  EXPECT_EQ(settings().maxSimulations, 6);
}

TEST_F(OptimizationFileRunTest, ExampleFilesAreReadWithoutAnyMessage) {
  const std::string folder = std::string(KOVA_SOURCE_DIR) + "/examples/";
  {
    OptimizationFileReader reader;
    reader.open(folder + "opt_production.txt");
    ::testing::internal::CaptureStdout();
    reader.parse();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nPerforming Production Optimization . . . \n"
                                                          "--------------------------------------------------\n");
  }
  EXPECT_EQ(settings().simulatorFile, folder + "deck_prod.txt");
  EXPECT_EQ(settings().optimizationType, 1);
  EXPECT_EQ(settings().optimizer, "IPOPT");
  EXPECT_GT(settings().maxIterations, 0);
  EXPECT_EQ(settings().objectiveNames, (std::vector<std::string>{"FNPV"}));
  ASSERT_FALSE(settings().controlTypes.empty());
  for (std::int32_t type : settings().controlTypes) EXPECT_EQ(type, kControlWBHP);

  resetAll();
  {
    OptimizationFileReader reader;
    reader.open(folder + "twin_truth/OPT.txt");
    ::testing::internal::CaptureStdout();
    reader.parse();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nPerforming History Matching Optimization . . . \n"
                                                          "--------------------------------------------------\n");
  }
  EXPECT_TRUE(settings().makeHistory);
  EXPECT_EQ(settings().historyFile, folder + "twin_truth/HISTORY_TRUTH.txt");
  EXPECT_EQ(settings().simulatorFile, folder + "twin_truth/TRUTH.txt");
  EXPECT_EQ(settings().productionNoiseFile, folder + "twin_truth/PROD_NOISE.txt");
  EXPECT_TRUE(settings().productionNoise);
}

}  // namespace
}  // namespace kova::test
