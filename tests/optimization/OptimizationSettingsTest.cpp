#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "OptimizationFileReaderTestSupport.hpp"
#include "common/Timer.hpp"
#include "KovaTestPaths.hpp"

namespace kova::test {
namespace {

using OptimizationSettingsTest = OptimizationFileTest;

std::string readData(const std::string& name) {
  std::ifstream in(std::string(KOVA_TEST_DATA_DIR) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(OptimizationSettingsTest, DefaultsAndResetRestoreThem) {
  OptimizationSettings& s = settings();
  s.optimizer = "SNOPT";
  s.controlTypes.push_back(1);
  s.setOutputFlag(OutputFlag::RunLog, false);
  s.reset();
  EXPECT_EQ(s.simulatorFile, "./KOVA.txt");
  EXPECT_EQ(s.printFileName, "UNINITIALIZED");
  EXPECT_EQ(s.controlsFileName, "UNINITIALIZED");
  EXPECT_EQ(s.optimizerOptionsFile, ".");
  EXPECT_EQ(s.optimizationType, 0);
  EXPECT_EQ(s.controlKind, 11);
  EXPECT_DOUBLE_EQ(s.zeroControlValue, 1e-8);
  EXPECT_EQ(s.quantitiesPerWell, 4);
  EXPECT_EQ(s.noiseControlSteps, 1);
  EXPECT_DOUBLE_EQ(s.defaultUpperBound, 1e20);
  EXPECT_EQ(s.defaultIndexRange, (std::array<std::int32_t, 2>{-1, -1}));
  EXPECT_DOUBLE_EQ(s.infiniteBound, 1e20);
  EXPECT_DOUBLE_EQ(s.slackWeight, 100.0);
  EXPECT_EQ(s.decisionMaker, 4);
  EXPECT_EQ(s.maxIterations, 0);
  EXPECT_DOUBLE_EQ(s.checkTolerance, 1e-4);
  EXPECT_EQ(s.checkDirection, 1);
  EXPECT_TRUE(s.useAD);
  EXPECT_EQ(s.differenceScheme, 1);
  EXPECT_EQ(s.optimizer, "IPOPT");
  EXPECT_EQ(s.gradientMethod, "DISCRETE");
  EXPECT_EQ(s.adjointSolver, "SUPERLU_TRANSPOSE");
  EXPECT_DOUBLE_EQ(s.adjointTolerance, 1e-10);
  EXPECT_EQ(s.adjointMaxIterations, 30);
  EXPECT_EQ(s.gaussPoints, 10);
  EXPECT_DOUBLE_EQ(s.constraintViolationTolerance, 0.01);
  EXPECT_DOUBLE_EQ(s.optimalityTolerance, 1e-6);
  EXPECT_DOUBLE_EQ(s.dualInfeasibilityTolerance, 1e-4);
  EXPECT_EQ(s.hessianMemory, 999999);
  EXPECT_DOUBLE_EQ(s.bracketMax, 1e-8);
  EXPECT_DOUBLE_EQ(s.parabolicFitLimit, 200.0);
  EXPECT_TRUE(s.controlTypes.empty());
  EXPECT_EQ(s.nlpSolver, nullptr);
  for (std::size_t i = 0; i < s.outputFlags.size(); ++i) {
    const bool onByDefault = i == static_cast<std::size_t>(OutputFlag::RawControls) ||
                             i == static_cast<std::size_t>(OutputFlag::RunLog);
    EXPECT_EQ(s.outputFlags[i], onByDefault) << i;
  }
}

TEST_F(OptimizationSettingsTest, RegularizationAndReductionDefaults) {
  Regularization& r = regularization();
  r.alpha_2 = 9;
  r.regularizationKinds.push_back(3);
  r.reset();
  EXPECT_EQ(r.saturationNoiseModel, "SIMPLE");
  EXPECT_EQ(r.firstSample, 1);
  EXPECT_TRUE(r.inputLogScaled);
  EXPECT_DOUBLE_EQ(r.alpha_1, 1e20);
  EXPECT_EQ(r.alpha_2, 5);
  EXPECT_EQ(r.maxDampingSimulations, 200);
  EXPECT_DOUBLE_EQ(r.dataWeightAlpha, 0.01);
  EXPECT_EQ(r.dataWeightIterations, 25);
  EXPECT_TRUE(r.regularizationKinds.empty());
  EXPECT_EQ(r.problem(), nullptr);
  ControlSpaceReduction& c = reduction();
  c.pca = true;
  c.reset();
  EXPECT_FALSE(c.pca);
  EXPECT_TRUE(c.samplesLogScaled);
  EXPECT_EQ(c.pcaComponents, -1);
  EXPECT_DOUBLE_EQ(c.pcaLowerBound, -5.0);
  EXPECT_DOUBLE_EQ(c.multiModalTolerance, 0.001);
  EXPECT_EQ(c.ordupBlock, (std::array<std::int32_t, 3>{1, 1, 1}));
  EXPECT_EQ(c.mpeScheme, "GRAD");
  EXPECT_EQ(c.mpeType, "NONUNIF");
  EXPECT_EQ(c.mpeMaxSize, -1);
}

TEST_F(OptimizationSettingsTest, PrintOfAKnownFileMatchesTheCheckedInText) {
  OptimizationFileReader reader;
  reader.open(std::string(KOVA_TEST_DATA_DIR) + "/opt_print_case.txt");
  ::testing::internal::CaptureStdout();
  reader.parse();
  ::testing::internal::GetCapturedStdout();
  Logger::instance().setConsoleVerbosity(2);
  ::testing::internal::CaptureStdout();
  settings().print();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), readData("opt_print_expected.txt"));
}

TEST_F(OptimizationSettingsTest, PrintWithoutConstraintsHasNoDashLine) {
  read("OPTFUNC\nHMOP P1 2 /\n/\n");
  ::testing::internal::CaptureStdout();
  settings().print();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find('-'), std::string::npos);
  EXPECT_NE(out.find("OIL      production  price @ P1          = 2"), std::string::npos);
}

TEST_F(OptimizationSettingsTest, GradientTimingsReport) {
  OptimizationSettings& s = settings();
  const double f = timerFrequency();
  s.initializeGradientTimer = static_cast<TimerTicks>(0.5 * f);
  s.assembleJacobianTimer = static_cast<TimerTicks>(1.5 * f);
  s.setupAdjointTimer = 0;
  s.solveAdjointTimer = static_cast<TimerTicks>(2.0 * f);
  s.assembleGradientTimer = 0;
  ::testing::internal::CaptureStdout();
  s.printGradientTimings();
  const std::string dashes = "---------------------------------------------------\n";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            dashes + " Gradient computation time: 4.0000 seconds\n" + dashes +
                "            Initialize: 0.5000         [ 13%]\n"
                "     Assemble Jacobian: 1.5000         [ 38%]\n"
                "  Setup adjoint system: 0.0000         [  0%]\n"
                "  Solve adjoint system: 2.0000         [ 50%]\n"
                "     Assemble gradient: 0.0000         [  0%]\n" +
                dashes + "\n");
  // All timers at zero: the shares of a zero total are reported as 0.
  s.reset();
  ::testing::internal::CaptureStdout();
  s.printGradientTimings();
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("  Initialize: 0.0000         [  0%]"), std::string::npos);
}

}  // namespace
}  // namespace kova::test
