// OPTFUNC, OPTCONS and OPTMCDM.
#include "OptimizationFileReaderTestSupport.hpp"

namespace kova::test {
namespace {

using OptimizationFileObjectivesTest = OptimizationFileTest;
using OptimizationFileObjectivesDeathTest = OptimizationFileTest;

TEST_F(OptimizationFileObjectivesTest, HistoryMatchingTermsForEveryWord) {
  const std::string out = read(
      "OPTFUNC\nHMOP PROD1 2.0 /\nHMWP /\nHMGP P2 * /\nHMWI I1 0.5 /\nHMGI I2 1 /\nHMPP P1 3 /\nHMPI I1 4 /\n"
      "HMSG P1 2 /\nHMSO /\nHMSW * 7 2 9 /\nHMXX P1 1 /\n/\n");
  EXPECT_EQ(out,
            "\nPerforming History Matching Optimization . . . \n"
            "--------------------------------------------------\n"
            "Wrong parameter HMXX in OPTFUNC found and ignored. Performing History Matching . . . \n");
  const OptimizationSettings& s = settings();
  EXPECT_EQ(s.optimizationType, 2);
  EXPECT_EQ(s.objectiveNames, (std::vector<std::string>{"FLSM"}));
  EXPECT_EQ(s.objectiveLocations, (std::vector<std::string>{"FIELD"}));
  EXPECT_EQ(s.termQuantities[0], (std::vector<std::string>{"OIL", "WATER", "GAS", "WATER", "GAS", "PRESSURE",
                                                            "PRESSURE", "SATGAS", "SATOIL", "SATWATER"}));
  EXPECT_EQ(s.termInjection[0],
            (std::vector<bool>{false, false, false, true, true, false, true, false, false, false}));
  EXPECT_EQ(s.termLocations[0], (std::vector<std::string>{"PROD1", "FIELD", "P2", "I1", "I2", "P1", "I1", "FIELD",
                                                           "FIELD", "FIELD"}));
  EXPECT_EQ(s.termWeights[0], (std::vector<double>{2.0, 1.0, 1.0, 0.5, 1, 3, 4, 2, 1.0, 7}));
  EXPECT_TRUE(s.termDiscounts.empty());
  EXPECT_EQ(s.objectiveFirstSteps[0], 2);
  EXPECT_EQ(s.objectiveLastSteps[0], 9);
}

TEST_F(OptimizationFileObjectivesTest, StepsKeepTheLastFirstAndTheSmallestLast) {
  read("OPTFUNC\nHMOP P1 1 2 10 /\nHMWP P1 1 5 8 /\nHMGP P1 1 * 12 /\n/\n");
  EXPECT_EQ(settings().objectiveFirstSteps[0], 5);
  EXPECT_EQ(settings().objectiveLastSteps[0], 8);
}

TEST_F(OptimizationFileObjectivesTest, ProductionTermsCustomRowsAndSecondObjective) {
  const std::string out = read(
      "OPTFUNC\nFOPT * 50 0.1 /\nFWIT I1 -5 /\nFGPT /\nFGIT F2 -1 * 3 7 /\nFXPT /\n/\n"
      "OPTFUNC\nmax_npv /\nFOPT /\n/\n");
  EXPECT_EQ(out,
            "\nPerforming Production Optimization . . . \n"
            "--------------------------------------------------\n"
            "Wrong parameter FXPT in OPTFUNC found and ignored. Performing Production Optimization . . . \n");
  const OptimizationSettings& s = settings();
  EXPECT_EQ(s.optimizationType, 1);
  EXPECT_EQ(s.objectiveNames, (std::vector<std::string>{"FNPV", "FNPV CUSTOM MAX_NPV"}));
  EXPECT_EQ(s.termQuantities[0], (std::vector<std::string>{"OIL", "WATER", "GAS", "GAS"}));
  EXPECT_EQ(s.termInjection[0], (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(s.termLocations[0], (std::vector<std::string>{"FIELD", "I1", "FIELD", "F2"}));
  EXPECT_EQ(s.termWeights[0], (std::vector<double>{50, -5, 1.0, -1}));
  EXPECT_EQ(s.termDiscounts[0], (std::vector<double>{0.1, 0.0, 0.0, 0.0}));
  EXPECT_EQ(s.objectiveFirstSteps[0], 3);
  EXPECT_EQ(s.objectiveLastSteps[0], 7);
  EXPECT_EQ(s.termQuantities[1], (std::vector<std::string>{"OIL"}));
  EXPECT_EQ(s.termWeights[1], (std::vector<double>{1.0}));
  EXPECT_EQ(s.termDiscounts.size(), 2U);
}

TEST_F(OptimizationFileObjectivesDeathTest, ObjectivesWithoutWeightsOrRows) {
  EXPECT_FILE_FAILS("OPTFUNC\n/\n", "Error: parameters for OPTFUNC keyword are not defined!");
  EXPECT_FILE_FAILS("OPTFUNC\nHMXX /\n/\n", "Error: components for NPV or LSM objective function are not defined!");
  EXPECT_FILE_FAILS("OPTFUNC\nNPV_FORMULA /\n/\n",
                    "Error: components for NPV or LSM objective function are not defined!");
  EXPECT_FILE_FAILS("OPTFUNC\nFOPT * 0 /\n/\n", "Error: components for NPV or LSM objective function are not defined!");
  EXPECT_FILE_FAILS("OPTFUNC\nHMOP P1 heavy /\n/\n", "OPTFUNC.*row \"HMOP P1 heavy\": word 3");
}

TEST_F(OptimizationFileObjectivesTest, ConstraintRowsNamesBoundsAndSteps) {
  const std::string out = read(
      "OPTFUNC\nFOPT /\n/\nOPTCONS\n"
      "WWCT P1 < 0.5 /\nFWPR * GE 100 /\nRTKH R1 < 5 /\nRTKH R1 > 2 /\nFLBR * > 1 /\nFOO 1 /\nSLCK 50 /\n"
      "WBHP P1 > 100 3 /\nWBHP P1 > 100 2 /\nWOPR P2 LE 10 2 4 /\nWOPR P2 LE 10 4 5 /\nFGPR /\n/\n");
  EXPECT_NE(out.find("Warning: the wildcard character is replaced with FIELD\n"), std::string::npos);
  const OptimizationSettings& s = settings();
  EXPECT_EQ(s.constraintNames, (std::vector<std::string>{"WWCT < 0.5 @ P1", "FWPR > 100 @ FIELD", "RTKH < 5 @ R1",
                                                          "WBHP > 100 @ P1", "WOPR < 10 @ P2"}));
  EXPECT_EQ(s.constraintBounds[0], (std::vector<double>{-1e20, 0.5}));
  EXPECT_EQ(s.constraintBounds[1], (std::vector<double>{100, 1e20}));
  EXPECT_EQ(s.constraintBounds[2], (std::vector<double>{2, 5}));
  EXPECT_EQ(s.constraintFirstSteps[3], 2);
  EXPECT_EQ(s.constraintSteps[4], (std::vector<std::int32_t>{2, 3, 4, 5}));
  EXPECT_TRUE(s.constraintSteps[0].empty());
  EXPECT_TRUE(s.useSlacks);
  EXPECT_DOUBLE_EQ(s.slackWeight, 50.0);
  EXPECT_TRUE(s.hasConstraints);
}

TEST_F(OptimizationFileObjectivesTest, ConstraintsInHistoryMatchingOrWithoutRows) {
  std::string out = read("OPTFUNC\nHMOP /\n/\nOPTCONS\nFWPR * < 5 /\n/\n");
  EXPECT_NE(out.find("All constraints in OPTCONS ignored. Performing History Matching . . . "), std::string::npos);
  EXPECT_FALSE(settings().hasConstraints);
  EXPECT_TRUE(settings().constraintNames.empty());
  resetAll();
  out = read("OPTFUNC\nFOPT /\n/\nOPTCONS\n/\n");
  EXPECT_NE(out.find("Warning: no constraints specified\n"), std::string::npos);
}

TEST_F(OptimizationFileObjectivesDeathTest, ConstraintErrors) {
  EXPECT_FILE_FAILS("OPTCONS\nFWPR * < 5 /\n/\n", "Error: no existing type of optimization is defined.");
  EXPECT_FILE_FAILS("OPTFUNC\nFOPT /\n/\nOPTCONS\nFWPR * < * /\n/\n", "No default value is available");
  EXPECT_FILE_FAILS("OPTFUNC\nFOPT /\n/\nOPTCONS\nWBHP P1 > 100 * 4 /\n/\n",
                    "OPTCONS.*row \"WBHP P1 > 100 \\* 4\": word 5");
  // A mistyped step range is reported instead of listing two billion steps.
  EXPECT_FILE_FAILS("OPTFUNC\nFOPT /\n/\nOPTCONS\nWBHP P1 > 100 0 2000000000 /\n/\n",
                    "OPTCONS.*row \"WBHP P1 > 100 0 2000000000\": the range 0 to 2000000000 holds more than");
}

TEST_F(OptimizationFileObjectivesTest, DecisionMakers) {
  struct Case {
    const char* word;
    std::int32_t code;
  };
  for (const Case& c : {Case{"weightsum", 4}, Case{"SOFTMINMAX", 0}, Case{"SQPROD", 1}, Case{"P-METRIC", 2},
                        Case{"INF-METRIC", 3}}) {
    read(std::string("OPTMCDM\n") + c.word + " /\n");
    EXPECT_EQ(settings().decisionMaker, c.code) << c.word;
  }
  read("OPTMCDM\nP-METRIC 1 1 2 /\n");
  EXPECT_EQ(settings().decisionMakerParameters, (std::vector<double>{1, 1, 2}));
  read("OPTMCDM\nP-METRIC * 3 /\n");
  EXPECT_EQ(settings().decisionMakerParameters, (std::vector<double>{1, 3}));
}

TEST_F(OptimizationFileObjectivesDeathTest, DecisionMakerErrors) {
  EXPECT_FILE_FAILS("OPTMCDM\nMAXMIN /\n", "Undefined Decision Maker: MAXMIN");
  EXPECT_FILE_FAILS("OPTMCDM\n/\n", "Error: parameters for OPTMCDM keyword are not defined!");
}

}  // namespace
}  // namespace kova::test
