// HISTORY and OPTREG.
#include "OptimizationFileReaderTestSupport.hpp"

namespace kova::test {
namespace {

using OptimizationFileHistoryTest = OptimizationFileTest;
using OptimizationFileHistoryDeathTest = OptimizationFileTest;

const char* const kMatching = "OPTFUNC\nHMOP /\n/\n";

TEST_F(OptimizationFileHistoryTest, RateAndSaturationEntries) {
  read(std::string(kMatching) +
       "HISTORY\n120 /\nP1 0 NON_ACTIVE /\nP1 1 OIL_RATE 0 0 100 5 0 0 250 10 /\n"
       "-- a comment line between rows\n"
       "SAT 0 GAS 2 15 0.3 0.05 16 0.4 0 /\nSAT 1 OIL 0 /\n/\n");
  const OptimizationSettings& s = settings();
  EXPECT_EQ(regularization().measurementCount, 120);
  EXPECT_EQ(s.historyRateNames, (std::vector<std::string>{"P1@0", "P1@1"}));
  EXPECT_EQ(s.historyControls, (std::vector<std::string>{"NON_ACTIVE", "OIL_RATE"}));
  EXPECT_EQ(s.historyRates[0], (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(s.historyRates[1], (std::vector<double>{0, 100, 0, 250}));
  EXPECT_EQ(s.historyRateStd[1], (std::vector<double>{0, 5, 0, 10}));
  EXPECT_EQ(s.historySatNames, (std::vector<std::string>{"GAS@0"}));
  EXPECT_EQ(s.historySatCells[0], (std::vector<std::int32_t>{15, 16}));
  EXPECT_EQ(s.historySatValues[0], (std::vector<double>{0.3, 0.4}));
  EXPECT_EQ(s.historySatStd[0], (std::vector<double>{0.05, 0}));
  EXPECT_TRUE(s.saturationHistory);
}

TEST_F(OptimizationFileHistoryTest, HistoryOutsideHistoryMatchingIsIgnored) {
  const std::string out = read("OPTFUNC\nFOPT /\n/\nHISTORY\n10 /\nP1 0 NON_ACTIVE /\n/\n");
  EXPECT_NE(out.find("Warning: Keyword HISTORY is defined but ignored as we are making history!\n"
                     "         History file will be re-written if the same name is chosen!\n\n"),
            std::string::npos);
  EXPECT_TRUE(settings().historyRateNames.empty());
  EXPECT_EQ(regularization().measurementCount, 0);
}

TEST_F(OptimizationFileHistoryDeathTest, BrokenEntries) {
  const std::string m = kMatching;
  EXPECT_FILE_FAILS(m + "HISTORY\n/\n", "Error: HISTORY does not contain any non-empty entry!");
  EXPECT_FILE_FAILS(m + "HISTORY\n1 /\nP1 0 /\n/\n", "Error: rate/BHP history entry #1 is broken!");
  EXPECT_FILE_FAILS(m + "HISTORY\n1 /\nP1 0 NON_ACTIVE /\nP1 1 BHP 1 2 3 4 5 6 7 /\n/\n",
                    "Error: history entry #2 does not contain enough data!");
  EXPECT_FILE_FAILS(m + "HISTORY\n1 /\nSAT 0 GAS /\n/\n", "Error: saturation history entry #1 is broken!");
  EXPECT_FILE_FAILS(m + "HISTORY\n1 /\nSAT 0 GAS 2 15 0.3 0.05 /\n/\n",
                    "Error: saturation history entry #1 does not contain enough data!");
  // A count or a cell that is not a number names the row.
  EXPECT_FILE_FAILS(m + "HISTORY\n1 /\nSAT 0 GAS * 15 0.3 0.05 /\n/\n",
                    "HISTORY.*row \"SAT 0 GAS \\* 15 0.3 0.05\": word 4");
  EXPECT_FILE_FAILS(m + "HISTORY\n1 /\nSAT 0 GAS 1 * 0.3 0.05 /\n/\n", "HISTORY.*row \"SAT 0 GAS 1 \\* 0.3 0.05\": word 5");
  EXPECT_FILE_FAILS(m + "HISTORY\n1 /\nSAT 0 GAS 1 c15 0.3 0.05 /\n/\n", "word 5 \\(\"c15\"\\)");
  EXPECT_FILE_FAILS(m + "HISTORY\n1 /\nSAT 0 GAS -1 15 /\n/\n", "Parameter is negative");
}

// A row error names the line where its row starts, also when rows span lines
// and comment or blank lines lie between them.
TEST_F(OptimizationFileHistoryDeathTest, ErrorsNameTheLineOfTheirRow) {
  const std::string m = kMatching;  // lines 1 to 3
  EXPECT_FILE_FAILS(m + "HISTORY\n1 /\nP1 0\n NON_ACTIVE /\n-- c\n\nP1 0 /\n/\n",
                    "Error: rate/BHP history entry #2 is broken! \\(cases/opt\\.txt:10, keyword HISTORY\\)\n\n");
  EXPECT_FILE_FAILS(m + "HISTORY\n1 /\nP1 0 NON_ACTIVE /\nSAT 0 GAS\n 1 c15 0.3 0.05 /\n/\n",
                    "row \"SAT 0 GAS 1 c15 0.3 0.05\": word 5 \\(\"c15\"\\) is not accepted "
                    "\\(cases/opt\\.txt:7, keyword HISTORY\\)\n");
}

TEST_F(OptimizationFileHistoryTest, RegularizationTerms) {
  read(std::string(kMatching) +
       "OPTREG\nREGPERM FIRST_ORDER 0.5 /\nREGPERM CM_ENSEMBLE 1 Ens_Files 50 10 0.9 /\nREGPERM zero_order * /\n/\n");
  const Regularization& r = regularization();
  EXPECT_TRUE(settings().regularizationActive);
  EXPECT_EQ(r.regularizationKinds, (std::vector<std::int32_t>{3, 1, 2}));
  EXPECT_EQ(r.regularizationWeights, (std::vector<double>{0.5, 1, 1.0}));
  EXPECT_EQ(r.covariancePaths, (std::vector<std::string>{"", "cases/Ens_Files", ""}));
  EXPECT_EQ(r.covarianceSampleCounts, (std::vector<std::int32_t>{1, 50, 1}));
  EXPECT_EQ(r.singularValueCounts, (std::vector<std::int32_t>{-1, 10, -1}));
  EXPECT_EQ(r.varianceFractions, (std::vector<double>{1.0, 0.9, 1.0}));
}

TEST_F(OptimizationFileHistoryTest, MultiModalDampingAndDataWeighing) {
  const std::string out = read(std::string(kMatching) +
                               "OPTREG\nREGPERM MULTI_MODAL 1 2 0.1 0.5 0.02 0.05 NO /\nDAMP 1e5 4 300 10 /\n"
                               "DATAWEIGHT 0.05 * 30 /\nSMOOTH /\n/\n");
  EXPECT_NE(out.find("DATA weighing is activated!\n\n"), std::string::npos);
  EXPECT_NE(out.find("Warning: Wrong parameter SMOOTH in OPTREG found and ignored. Performing History Matching . . . "),
            std::string::npos);
  const Regularization& r = regularization();
  EXPECT_EQ(r.modeCount, 2);
  EXPECT_DOUBLE_EQ(r.multiModalWeight, 1.0);
  EXPECT_EQ(r.modeMeans, (std::vector<double>{0.1, 0.5}));
  EXPECT_EQ(r.modeStds, (std::vector<double>{0.02, 0.05}));
  EXPECT_FALSE(reduction().multiModalPcaUpdate);
  EXPECT_TRUE(r.damping);
  EXPECT_DOUBLE_EQ(r.alpha_1, 1e5);
  EXPECT_EQ(r.alpha_2, 4);
  EXPECT_EQ(r.maxDampingSimulations, 300);
  EXPECT_EQ(r.dampingFrequency, 10);
  EXPECT_TRUE(r.dataWeighing);
  EXPECT_DOUBLE_EQ(r.dataWeightAlpha, 0.05);
  EXPECT_DOUBLE_EQ(r.dataWeightStep, 0.01);
  EXPECT_EQ(r.dataWeightIterations, 30);
}

TEST_F(OptimizationFileHistoryTest, MultiModalPcaUpdateAfterPcaparam) {
  read(std::string(kMatching) +
       "OPTMAP\nPCAPARAM 10 /\n/\nOPTREG\nREGPERM MULTI_MODAL 1 1 0.1 0.02 YES 0.01 /\n/\n");
  EXPECT_TRUE(reduction().multiModalPcaUpdate);
  EXPECT_DOUBLE_EQ(reduction().multiModalTolerance, 0.01);
  EXPECT_DOUBLE_EQ(reduction().multiModalStep, 1.0);
  EXPECT_FALSE(settings().regularizationActive);
}

TEST_F(OptimizationFileHistoryDeathTest, RegularizationErrors) {
  const std::string m = kMatching;
  EXPECT_FILE_FAILS("OPTFUNC\nFOPT /\n/\nOPTREG\nREGPERM FIRST_ORDER /\n/\n",
                    "Error: Wrong keyword OPTREG for Production Optimization!");
  EXPECT_FILE_FAILS(m + "OPTREG\n/\n", "Error: OPTREG does not contain any non-empty entry!");
  EXPECT_FILE_FAILS(m + "OPTREG\nREGPERM /\n/\n", "Error: Regularization type is not specified!");
  EXPECT_FILE_FAILS(m + "OPTREG\nREGPERM FOURTH_ORDER /\n/\n", "Error: Unknown regularization type FOURTH_ORDER chosen!");
  EXPECT_FILE_FAILS(m + "OPTREG\nREGPERM MULTI_MODAL 1 2 0.1 0.5 0.02 /\n/\n",
                    "Error: MULTI_MODAL regularization is not fully defined!");
  EXPECT_FILE_FAILS(m + "OPTREG\nREGPERM MULTI_MODAL 1 1 0.1 0.02 YES /\n/\n",
                    "Error: MULTI_MODAL PCA update is defined for non-active PCA!");
  EXPECT_FILE_FAILS(m + "OPTMAP\nPCAPARAM 10 * * * * * * YES /\n/\nOPTREG\nREGPERM MULTI_MODAL 1 1 0.1 0.02 YES /\n/\n",
                    "Error: MULTI_MODAL PCA update is not defined in full space yet!");
  EXPECT_FILE_FAILS(m + "OPTREG\nDAMP 1e5 4 300 10 /\n/\n",
                    "Error: Damping parameters cannot be specified before introducing any type of regularization!");
  EXPECT_FILE_FAILS(m + "OPTREG\nREGPERM FIRST_ORDER /\nDAMP 1e5 /\n/\n",
                    "Error: Damping parameters are not specified in full!");
  EXPECT_FILE_FAILS(m + "OPTREG\nREGPERM MULTI_MODAL 1 -2 /\n/\n", "Parameter is negative");
}

}  // namespace
}  // namespace kova::test
