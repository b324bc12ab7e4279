// OPTOPTS, OPTCHCK and OPTFOUT.
#include "OptimizationFileReaderTestSupport.hpp"

namespace kova::test {
namespace {

using OptimizationFileOutputTest = OptimizationFileTest;
using OptimizationFileOutputDeathTest = OptimizationFileTest;

TEST_F(OptimizationFileOutputTest, GradientFormulationWordForms) {
  struct Case {
    const char* word;
    const char* method;
    bool ad;
    std::int32_t scheme;
    bool bangBang;
    bool noStick;
  };
  for (const Case& c : {Case{"discrete_ad", "DISCRETE", true, 1, false, false},
                        Case{"CONTINUOUS_BD", "CONTINUOUS", false, -1, false, false},
                        Case{"DISCRETE_BANGBANG_AD", "DISCRETE", true, 1, true, false},
                        Case{"GAUSS_CD_NOSTICK", "GAUSS", false, 2, false, true},
                        Case{"FINITE_DIFFERENCES", "FINITE_DIFFERENCES", false, 1, false, false},
                        Case{"DISCRETE_TSTEPS_FD", "DISCRETE_TSTEPS", false, 1, false, false}}) {
    resetAll();
    read(std::string("OPTOPTS\n") + c.word + " /\n");
    const OptimizationSettings& s = settings();
    EXPECT_EQ(s.gradientMethod, c.method) << c.word;
    EXPECT_EQ(s.useAD, c.ad) << c.word;
    EXPECT_EQ(s.differenceScheme, c.scheme) << c.word;
    EXPECT_EQ(s.bangBang, c.bangBang) << c.word;
    EXPECT_EQ(s.noStick, c.noStick) << c.word;
  }
}

TEST_F(OptimizationFileOutputTest, AdjointSolverSettings) {
  read("OPTOPTS\n* schur_gmres 50 1e-8 2 4 /\n");
  const OptimizationSettings& s = settings();
  EXPECT_EQ(s.gradientMethod, "DISCRETE");
  EXPECT_TRUE(s.useAD);
  EXPECT_EQ(s.adjointSolver, "SCHUR_GMRES");
  EXPECT_EQ(s.adjointMaxIterations, 50);
  EXPECT_DOUBLE_EQ(s.adjointTolerance, 1e-8);
  EXPECT_EQ(s.adjointPrintLevel, 2);
  EXPECT_EQ(s.gaussPoints, 4);
  read("OPTOPTS\n/\n");
  EXPECT_EQ(s.adjointSolver, "SCHUR_GMRES");
}

TEST_F(OptimizationFileOutputDeathTest, UnknownFormulation) {
  EXPECT_FILE_FAILS("OPTOPTS\nDISCRETE_XX /\n", "Error: Unknown formulation in OPTOPTS");
  EXPECT_FILE_FAILS("OPTOPTS\n_AD /\n", "Error: Unknown formulation in OPTOPTS");
  EXPECT_FILE_FAILS("OPTOPTS\nDISCRETE * -3 /\n", "Keyword OPTOPTS.*value \"-3\"");
}

TEST_F(OptimizationFileOutputTest, GradientCheckSettings) {
  read("OPTCHCK\n1 0 1e-6:1e-2 1e-3 C SKIP_ZEROS /\n");
  const OptimizationSettings& s = settings();
  EXPECT_TRUE(s.checkGradient);
  EXPECT_EQ(s.checkKind, 1);
  EXPECT_EQ(s.checkFrequency, 0);
  EXPECT_DOUBLE_EQ(s.checkPerturbationMin, 1e-6);
  EXPECT_DOUBLE_EQ(s.checkPerturbationMax, 1e-2);
  EXPECT_DOUBLE_EQ(s.checkTolerance, 1e-3);
  EXPECT_DOUBLE_EQ(s.checkRelativeFrom, 1e-3);
  EXPECT_EQ(s.checkDirection, 2);
  EXPECT_TRUE(s.checkSkipZeros);
  read("OPTCHCK\n2 3 1e-5 * B /\n");
  EXPECT_DOUBLE_EQ(s.checkPerturbationMin, 1e-5);
  EXPECT_DOUBLE_EQ(s.checkPerturbationMax, 1e-5);
  EXPECT_DOUBLE_EQ(s.checkTolerance, 1e-3);
  EXPECT_EQ(s.checkDirection, -1);
  read("OPTCHCK\n2 3 *:1e-1 * X /\n");
  EXPECT_DOUBLE_EQ(s.checkPerturbationMin, 1e-5);
  EXPECT_DOUBLE_EQ(s.checkPerturbationMax, 1e-1);
  EXPECT_EQ(s.checkDirection, -1);
}

TEST_F(OptimizationFileOutputTest, OutputFlags) {
  const OptimizationSettings& s = settings();
  EXPECT_TRUE(s.outputFlag(OutputFlag::RunLog));
  EXPECT_TRUE(s.outputFlag(OutputFlag::RawControls));
  EXPECT_FALSE(s.outputFlag(OutputFlag::Grad));
  read("OPTFOUT\nNOLOG RAW_CTRLS GRAD_ALL /\n");
  EXPECT_FALSE(s.outputFlag(OutputFlag::RunLog));
  EXPECT_FALSE(s.outputFlag(OutputFlag::RawControls));
  EXPECT_TRUE(s.outputFlag(OutputFlag::Grad));
  EXPECT_TRUE(s.outputFlag(OutputFlag::GradAll));
  resetAll();
  const std::string out = read(
      "OPTFOUT\naccum field grad_mpe grad_reg jac mpe_hist obj_ad obj_details obj_hist obj_hist_ph obj_reg pca "
      "sched xyz /\n");
  EXPECT_EQ(out, "Warning: keyword XYZ in OPTFOUT not found and though ignored!\n\n");
  for (OutputFlag f : {OutputFlag::Accum, OutputFlag::Field, OutputFlag::GradMpe, OutputFlag::GradReg,
                       OutputFlag::Jac, OutputFlag::MpeHist, OutputFlag::ObjAd, OutputFlag::ObjDetails,
                       OutputFlag::ObjHist, OutputFlag::ObjHistPh, OutputFlag::ObjReg, OutputFlag::Pca,
                       OutputFlag::Sched, OutputFlag::RunLog, OutputFlag::RawControls}) {
    EXPECT_TRUE(s.outputFlag(f)) << static_cast<int>(f);
  }
  EXPECT_FALSE(s.outputFlag(OutputFlag::Grad));
  EXPECT_FALSE(s.outputFlag(OutputFlag::GradAll));
}

}  // namespace
}  // namespace kova::test
