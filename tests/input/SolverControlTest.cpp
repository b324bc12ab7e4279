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
  EXPECT_EQ(codeOf(c.model.formulation), 0);
  EXPECT_EQ(codeOf(c.model.fluidType), 1);
  EXPECT_FALSE(c.model.multiphaseFlash);
  EXPECT_FALSE(c.model.twoPhaseFlash);
  EXPECT_FALSE(c.model.thermal);
  EXPECT_EQ(codeOf(c.nonlinear.nonlinearUpdate), 0);
  EXPECT_DOUBLE_EQ(c.nonlinear.eps_RHS, 1e-4);
  EXPECT_EQ(c.nonlinear.maxNewtonIterations, 12);
  EXPECT_EQ(c.nonlinear.maxStationaryIterations, 3);
  EXPECT_DOUBLE_EQ(c.nonlinear.dp_max, 0.0);
  EXPECT_DOUBLE_EQ(c.nonlinear.ds_max, 0.005);
  EXPECT_DOUBLE_EQ(c.nonlinear.dx_max, 0.001);
  EXPECT_DOUBLE_EQ(c.reactionSolver.rxnSolverValue1, 1e-4);
  EXPECT_DOUBLE_EQ(c.reactionSolver.rxnSolverValue2, 1e-4);
  EXPECT_EQ(c.sequential.maxSeqIterations, 4);
  EXPECT_EQ(c.sequential.seqTolerances, std::vector<double>{0.001});
  EXPECT_DOUBLE_EQ(c.facility.eps_well, 1e-4);
  EXPECT_EQ(c.facility.maxFacilitySolverIterations, 0);
  EXPECT_DOUBLE_EQ(c.facility.epsToUseFacilitySolver, 0.1);
  EXPECT_DOUBLE_EQ(c.facility.wellDpMax, 0.0);
  EXPECT_DOUBLE_EQ(c.facility.wellDsMax, 0.005);
  EXPECT_DOUBLE_EQ(c.facility.wellDxMax, 0.001);
  EXPECT_DOUBLE_EQ(c.tuning.dtMin, 0.01);
  EXPECT_DOUBLE_EQ(c.tuning.dtMax, 30.0);
  EXPECT_DOUBLE_EQ(c.segment.duration, 0.0);
  EXPECT_DOUBLE_EQ(c.tuning.dtFactor, 2.0);
  EXPECT_DOUBLE_EQ(c.tuning.targetDp, 10000.0);
  EXPECT_DOUBLE_EQ(c.tuning.targetDt, 10000.0);
  EXPECT_DOUBLE_EQ(c.tuning.targetDs, 10000.0);
  EXPECT_DOUBLE_EQ(c.tuning.targetDx, 10000.0);
  EXPECT_DOUBLE_EQ(c.tuning.changeWeight, 0.0);
  EXPECT_DOUBLE_EQ(c.termination.terminationValue, 0.0);
  EXPECT_EQ(c.termination.terminationCount, 0);
  EXPECT_EQ(c.termination.terminationLimit, 1);
  EXPECT_DOUBLE_EQ(c.tuning.dtRegionStart, 0.0);
  EXPECT_TRUE(c.segment.timeSteps.empty());
  EXPECT_EQ(c.linear.linearSolvers, std::vector<LinearSolverType>{LinearSolverType::GmresCpr0});
  EXPECT_EQ(c.linear.toleranceForLinearSolver, std::vector<double>{1e-4});
  EXPECT_EQ(c.linear.maxIterationsForLinearSolver, std::vector<int32_t>{100});
  EXPECT_EQ(c.linear.restartIterationsForLinearSolver, std::vector<int32_t>{100});
  EXPECT_EQ(codeOf(c.implicit.implicitScheme), 2);
  EXPECT_EQ(c.implicit.IMPVARS, 1);
  EXPECT_DOUBLE_EQ(c.implicit.CFL_LIMIT_MIN, 1.0);
  EXPECT_DOUBLE_EQ(c.implicit.CFL_LIMIT_MAX, 1.0);
  EXPECT_DOUBLE_EQ(c.implicit.CFL_LIMIT_INC, 0.0);
  EXPECT_DOUBLE_EQ(c.implicit.FIM_PORTION, 1.0);
  EXPECT_EQ(c.implicit.EXTENDED_IMP, 0);
  EXPECT_EQ(codeOf(c.implicit.boundaryFlow), 2);
  EXPECT_EQ(codeOf(c.output.reportFrequency), 2);
  EXPECT_EQ(codeOf(c.output.outputFormat), 2);
  EXPECT_TRUE(c.output.outputPrefix.empty());
  EXPECT_EQ(c.diagnostics.streamlines, 0);
  EXPECT_EQ(c.diagnostics.jacobianDebugFile, -1);
  EXPECT_EQ(codeOf(c.restart.restartOption), 1);
  EXPECT_TRUE(c.restart.restartFile.empty());
  EXPECT_DOUBLE_EQ(c.restart.restartTime, 0.0);
  EXPECT_EQ(c.restart.restartIndex, 0);
  EXPECT_FALSE(c.diffuseOn);
  EXPECT_FALSE(c.window.activeWindowGiven);
  EXPECT_EQ(c.window.windowFirstColumn, 0);
  EXPECT_EQ(c.window.windowLastColumn, 0);
  EXPECT_EQ(c.window.windowFirstLayer, 0);
  EXPECT_EQ(c.window.windowEndLayer, 0);
  EXPECT_DOUBLE_EQ(c.window.windowValue3, 70000.0);
  EXPECT_DOUBLE_EQ(c.window.windowValue4, 50000.0);
  EXPECT_EQ(codeOf(c.window.windowMode), 1);
  EXPECT_EQ(c.window.windowState, 1);
  EXPECT_DOUBLE_EQ(c.window.windowValue1, 1.3);
  EXPECT_DOUBLE_EQ(c.window.windowValue2, 1.3);
  EXPECT_FALSE(c.nonlinearGiven || c.facilityGiven || c.tuningGiven || c.implicitGiven ||
               c.outputGiven || c.verboseGiven);
}

TEST_F(SolverControlTest, VerbositiesFollowTheLoggersCurrentMessageLevels) {
  EXPECT_EQ(SolverControl().verbosity.consoleVerbosity, 1);
  EXPECT_EQ(SolverControl().verbosity.fileVerbosity, 1);
  Logger::instance().pushMessageLevels(3, 2);
  const SolverControl quiet;
  Logger::instance().popMessageLevels();
  EXPECT_EQ(quiet.verbosity.fileVerbosity, 3);
  EXPECT_EQ(quiet.verbosity.consoleVerbosity, 2);
}

TEST_F(SolverControlTest, SetDefaultsUndoesKeywordChanges) {
  SolverControl c;
  c.segment.timeSteps = {1.0, 2.0};
  c.segment.duration = 3.0;
  c.linear.linearSolvers = {LinearSolverType::PardisoTranspose, LinearSolverType::SuperLu};
  c.model.twoPhaseFlash = true;
  c.output.outputPrefix = "RUN";
  c.sequential.seqTolerances = {0.1, 0.2, 0.3};
  c.setDefaults();
  EXPECT_TRUE(c.segment.timeSteps.empty());
  EXPECT_DOUBLE_EQ(c.segment.duration, 0.0);
  EXPECT_EQ(c.linear.linearSolvers, std::vector<LinearSolverType>{LinearSolverType::GmresCpr0});
  EXPECT_FALSE(c.model.twoPhaseFlash);
  EXPECT_TRUE(c.output.outputPrefix.empty());
  EXPECT_EQ(c.sequential.seqTolerances, std::vector<double>{0.001});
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
  c.linear.linearSolvers = {LinearSolverType::GmresBilu1, LinearSolverType::GmresCpr0, LinearSolverType::GmresCprCnf};
  c.linear.toleranceForLinearSolver = {1e-3, 1e-5, 1e-6};
  c.linear.maxIterationsForLinearSolver = {10, 20, 30};
  c.linear.restartIterationsForLinearSolver = {5, 6, 7};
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
  c.nonlinear.eps_RHS = 1e-6;
  c.nonlinear.dp_max = 50.0;
  c.nonlinear.ds_max = 0.2;
  c.nonlinear.dx_max = 0.1;
}

TEST_F(SolverControlTest, NonlinearWithoutFacilityGivesTheFacilitySettings) {
  SolverControl c;
  giveNonlinearSettings(c);
  c.tieFacilityToNonlinear();
  EXPECT_DOUBLE_EQ(c.facility.eps_well, 1e-6);
  EXPECT_DOUBLE_EQ(c.facility.wellDpMax, 50.0);
  EXPECT_DOUBLE_EQ(c.facility.wellDsMax, 0.2);
  EXPECT_DOUBLE_EQ(c.facility.wellDxMax, 0.1);
}

TEST_F(SolverControlTest, NonlinearAfterFacilityFillsOnlyNegativeFacilitySettings) {
  SolverControl c;
  c.facilityGiven = true;
  c.facility.eps_well = 1e-3;
  c.facility.wellDpMax = -1.0;
  c.facility.wellDsMax = 0.3;
  c.facility.wellDxMax = -1.0;
  giveNonlinearSettings(c);
  c.tieFacilityToNonlinear();
  EXPECT_DOUBLE_EQ(c.facility.eps_well, 1e-3);
  EXPECT_DOUBLE_EQ(c.facility.wellDpMax, 50.0);
  EXPECT_DOUBLE_EQ(c.facility.wellDsMax, 0.3);
  EXPECT_DOUBLE_EQ(c.facility.wellDxMax, 0.1);
}

}  // namespace
}  // namespace kova
