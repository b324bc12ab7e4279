#include <gtest/gtest.h>

#include <string>

#include "common/Logger.hpp"
#include "input/SolverControl.hpp"

namespace kova {
namespace {

class SolverControlTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }

  // The block's dump as it reaches the console at verbosity ALL.
  static std::string dump(const SolverControl& control) {
    Logger::instance().setConsoleVerbosity(2);
    testing::internal::CaptureStdout();
    control.print();
    std::string text = testing::internal::GetCapturedStdout();
    Logger::instance().setConsoleVerbosity(1);
    return text;
  }
};

TEST_F(SolverControlTest, DefaultsMatchTheTable) {
  const SolverControl c;
  EXPECT_EQ(c.formulation, 0);
  EXPECT_EQ(c.fluidType, 1);
  EXPECT_FALSE(c.multiphaseFlash);
  EXPECT_FALSE(c.twoPhaseFlash);
  EXPECT_FALSE(c.thermal);
  EXPECT_EQ(c.nonlinearUpdate, 0);
  EXPECT_DOUBLE_EQ(c.eps_RHS, 1e-4);
  EXPECT_EQ(c.maxNewtonIterations, 12);
  EXPECT_EQ(c.maxStationaryIterations, 3);
  EXPECT_DOUBLE_EQ(c.dp_max, 0.0);
  EXPECT_DOUBLE_EQ(c.ds_max, 0.005);
  EXPECT_DOUBLE_EQ(c.dx_max, 0.001);
  EXPECT_DOUBLE_EQ(c.rxnSolverValue1, 1e-4);
  EXPECT_DOUBLE_EQ(c.rxnSolverValue2, 1e-4);
  EXPECT_EQ(c.maxSeqIterations, 4);
  EXPECT_EQ(c.seqTolerances, std::vector<double>{0.001});
  EXPECT_DOUBLE_EQ(c.eps_well, 1e-4);
  EXPECT_EQ(c.maxFacilitySolverIterations, 0);
  EXPECT_DOUBLE_EQ(c.epsToUseFacilitySolver, 0.1);
  EXPECT_DOUBLE_EQ(c.wellDpMax, 0.0);
  EXPECT_DOUBLE_EQ(c.wellDsMax, 0.005);
  EXPECT_DOUBLE_EQ(c.wellDxMax, 0.001);
  EXPECT_DOUBLE_EQ(c.dtMin, 0.01);
  EXPECT_DOUBLE_EQ(c.dtMax, 30.0);
  EXPECT_DOUBLE_EQ(c.duration, 0.0);
  EXPECT_DOUBLE_EQ(c.dtFactor, 2.0);
  EXPECT_DOUBLE_EQ(c.targetDp, 10000.0);
  EXPECT_DOUBLE_EQ(c.targetDt, 10000.0);
  EXPECT_DOUBLE_EQ(c.targetDs, 10000.0);
  EXPECT_DOUBLE_EQ(c.targetDx, 10000.0);
  EXPECT_DOUBLE_EQ(c.changeWeight, 0.0);
  EXPECT_DOUBLE_EQ(c.terminationValue, 0.0);
  EXPECT_EQ(c.terminationCount, 0);
  EXPECT_EQ(c.terminationLimit, 1);
  EXPECT_DOUBLE_EQ(c.dtRegionStart, 0.0);
  EXPECT_TRUE(c.timeSteps.empty());
  EXPECT_EQ(c.linearSolvers, std::vector<int32_t>{5});
  EXPECT_EQ(c.toleranceForLinearSolver, std::vector<double>{1e-4});
  EXPECT_EQ(c.maxIterationsForLinearSolver, std::vector<int32_t>{100});
  EXPECT_EQ(c.restartIterationsForLinearSolver, std::vector<int32_t>{100});
  EXPECT_EQ(c.implicitScheme, 2);
  EXPECT_EQ(c.IMPVARS, 1);
  EXPECT_DOUBLE_EQ(c.CFL_LIMIT_MIN, 1.0);
  EXPECT_DOUBLE_EQ(c.CFL_LIMIT_MAX, 1.0);
  EXPECT_DOUBLE_EQ(c.CFL_LIMIT_INC, 0.0);
  EXPECT_DOUBLE_EQ(c.FIM_PORTION, 1.0);
  EXPECT_EQ(c.EXTENDED_IMP, 0);
  EXPECT_EQ(c.boundaryFlow, 2);
  EXPECT_EQ(c.reportFrequency, 2);
  EXPECT_EQ(c.outputFormat, 2);
  EXPECT_TRUE(c.outputPrefix.empty());
  EXPECT_EQ(c.streamlines, 0);
  EXPECT_EQ(c.jacobianDebugFile, -1);
  EXPECT_EQ(c.restartOption, 1);
  EXPECT_TRUE(c.restartFile.empty());
  EXPECT_DOUBLE_EQ(c.restartTime, 0.0);
  EXPECT_EQ(c.restartIndex, 0);
  EXPECT_FALSE(c.diffuseOn);
  EXPECT_FALSE(c.activeWindowGiven);
  EXPECT_EQ(c.windowFirstColumn, 0);
  EXPECT_EQ(c.windowLastColumn, 0);
  EXPECT_EQ(c.windowFirstLayer, 0);
  EXPECT_EQ(c.windowEndLayer, 0);
  EXPECT_DOUBLE_EQ(c.windowValue3, 70000.0);
  EXPECT_DOUBLE_EQ(c.windowValue4, 50000.0);
  EXPECT_EQ(c.windowMode, 1);
  EXPECT_EQ(c.windowState, 1);
  EXPECT_DOUBLE_EQ(c.windowValue1, 1.3);
  EXPECT_DOUBLE_EQ(c.windowValue2, 1.3);
  EXPECT_FALSE(c.nonlinearGiven || c.facilityGiven || c.tuningGiven || c.implicitGiven ||
               c.outputGiven || c.verboseGiven);
}

TEST_F(SolverControlTest, VerbositiesFollowTheLoggersCurrentMessageLevels) {
  EXPECT_EQ(SolverControl().consoleVerbosity, 1);
  EXPECT_EQ(SolverControl().fileVerbosity, 1);
  Logger::instance().pushMessageLevels(3, 2);
  const SolverControl quiet;
  Logger::instance().popMessageLevels();
  EXPECT_EQ(quiet.fileVerbosity, 3);
  EXPECT_EQ(quiet.consoleVerbosity, 2);
}

TEST_F(SolverControlTest, SetDefaultsUndoesKeywordChanges) {
  SolverControl c;
  c.timeSteps = {1.0, 2.0};
  c.duration = 3.0;
  c.linearSolvers = {1, 2};
  c.twoPhaseFlash = true;
  c.outputPrefix = "RUN";
  c.seqTolerances = {0.1, 0.2, 0.3};
  c.setDefaults();
  EXPECT_TRUE(c.timeSteps.empty());
  EXPECT_DOUBLE_EQ(c.duration, 0.0);
  EXPECT_EQ(c.linearSolvers, std::vector<int32_t>{5});
  EXPECT_FALSE(c.twoPhaseFlash);
  EXPECT_TRUE(c.outputPrefix.empty());
  EXPECT_EQ(c.seqTolerances, std::vector<double>{0.001});
}

TEST_F(SolverControlTest, DefaultDumpShowsOneLinearSolverGroup) {
  EXPECT_EQ(dump(SolverControl()),
            "dp_max     = 0\n"
            "ds_max     = 0.005\n"
            "dx_max     = 0.001\n"
            "eps_RHS    = 0.0001\n"
            "eps_well   = 0.0001\n"
            "LinearSolver index = 0\n"
            "\tmaxIterationsForLinearSolver     = 100\n"
            "\trestartIterationsForLinearSolver = 100\n"
            "\ttoleranceForLinearSolver         = 0.0001\n"
            "maxFacilitySolverIterations      = 0\n"
            "epsToUseFacilitySolver           = 0.1\n"
            "IMPVARS       = 1\n"
            "CFL_LIMIT_MIN = 1\n"
            "CFL_LIMIT_MAX = 1\n"
            "CFL_LIMIT_INC = 0\n"
            "FIM_PORTION   = 1\n"
            "EXTENDED_IMP   = 0\n");
}

TEST_F(SolverControlTest, DumpCountsLinearSolverPositionsNotCodes) {
  SolverControl c;
  c.linearSolvers = {7, 5, 11};
  c.toleranceForLinearSolver = {1e-3, 1e-5, 1e-6};
  c.maxIterationsForLinearSolver = {10, 20, 30};
  c.restartIterationsForLinearSolver = {5, 6, 7};
  const std::string text = dump(c);
  const auto first = text.find("LinearSolver index = 0\n\tmaxIterationsForLinearSolver     = 10\n");
  const auto second = text.find("LinearSolver index = 1\n\tmaxIterationsForLinearSolver     = 20\n");
  const auto third = text.find("LinearSolver index = 2\n\tmaxIterationsForLinearSolver     = 30\n"
                               "\trestartIterationsForLinearSolver = 7\n"
                               "\ttoleranceForLinearSolver         = 1e-06\n");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_EQ(text.find("LinearSolver index = 7"), std::string::npos);
}

TEST_F(SolverControlTest, DumpIsWrittenAtDetailLevelOnly) {
  Logger::instance().setConsoleVerbosity(1);
  testing::internal::CaptureStdout();
  SolverControl().print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The NONLINEAR values the facility settings are tied to below.
void giveNonlinearSettings(SolverControl& c) {
  c.eps_RHS = 1e-6;
  c.dp_max = 50.0;
  c.ds_max = 0.2;
  c.dx_max = 0.1;
}

TEST_F(SolverControlTest, NonlinearWithoutFacilityGivesTheFacilitySettings) {
  SolverControl c;
  giveNonlinearSettings(c);
  c.tieFacilityToNonlinear();
  EXPECT_DOUBLE_EQ(c.eps_well, 1e-6);
  EXPECT_DOUBLE_EQ(c.wellDpMax, 50.0);
  EXPECT_DOUBLE_EQ(c.wellDsMax, 0.2);
  EXPECT_DOUBLE_EQ(c.wellDxMax, 0.1);
}

TEST_F(SolverControlTest, NonlinearAfterFacilityFillsOnlyNegativeFacilitySettings) {
  SolverControl c;
  c.facilityGiven = true;
  c.eps_well = 1e-3;
  c.wellDpMax = -1.0;
  c.wellDsMax = 0.3;
  c.wellDxMax = -1.0;
  giveNonlinearSettings(c);
  c.tieFacilityToNonlinear();
  EXPECT_DOUBLE_EQ(c.eps_well, 1e-3);
  EXPECT_DOUBLE_EQ(c.wellDpMax, 50.0);
  EXPECT_DOUBLE_EQ(c.wellDsMax, 0.3);
  EXPECT_DOUBLE_EQ(c.wellDxMax, 0.1);
}

}  // namespace
}  // namespace kova
