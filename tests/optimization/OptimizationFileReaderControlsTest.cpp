// OPTPARS and OPTMAP.
#include "OptimizationFileReaderTestSupport.hpp"

namespace kova::test {
namespace {

using OptimizationFileControlsTest = OptimizationFileTest;
using OptimizationFileControlsDeathTest = OptimizationFileTest;

// Each OPTPARS row appends one entry to a set of parallel vectors in the settings, so index i in
// every check below means the i-th accepted row. Well rows read well, lower bound, upper bound,
// first step, last step; CWIN rows take a connection range between the well and the bounds.
TEST_F(OptimizationFileControlsTest, WellAndConnectionControls) {
  const std::string out = read(
      "OPTPARS\nWBHP P1 100 300 /\nWOPR P2 * 50 2 6 /\nWWPR P2 /\nWWIR I1 -10 /\nWGPR P3 /\nWGIR I2 /\nWLPR P4 /\n"
      "WFPR P5 /\nCWIN I1 2:5 0 1 /\nCWIN I1 3 /\nCWIN I1 * * 2 1 4 /\nNORMOBJ /\n/\n");
  // Without history matching selected, NORMOBJ counts as an unknown control: it is warned about
  // and skipped, and reading goes on.
  EXPECT_EQ(out, "Warning: unknown control of type NORMOBJ in OPTPARS ignored!\n");
  const OptimizationSettings& s = settings();
  // Twelve rows give eleven entries, because the skipped NORMOBJ row must not leave a gap in the
  // vectors.
  EXPECT_EQ(s.controlTypes, (std::vector<std::int32_t>{0, 2, 3, 6, 4, 5, 9, 10, 1, 1, 1}));
  EXPECT_EQ(s.controlWells[0], "P1");
  EXPECT_EQ(s.controlLowerBounds[0], 100);
  EXPECT_EQ(s.controlUpperBounds[0], 300);
  EXPECT_EQ(s.controlFirstSteps[0], 0);
  // Omitted step columns mean the whole run: from step 0 to the largest 32-bit integer, so no step
  // count is needed while reading.
  EXPECT_EQ(s.controlLastSteps[0], 2147483647);
  EXPECT_EQ(s.controlFirstIndex[0], -1);
  EXPECT_EQ(s.controlLastIndex[0], -1);
  // The star in "WOPR P2 * 50 2 6" keeps the default lower bound 0 while the columns after it
  // still land in their places.
  EXPECT_EQ(s.controlLowerBounds[1], 0.0);
  EXPECT_EQ(s.controlUpperBounds[1], 50);
  EXPECT_EQ(s.controlFirstSteps[1], 2);
  EXPECT_EQ(s.controlLastSteps[1], 6);
  EXPECT_EQ(s.controlUpperBounds[2], 1e20);
  EXPECT_EQ(s.controlLowerBounds[3], -10);  // well bounds may be negative
  // "2:5" is split into first and last index; a lone "3" below sets both ends to 3, and a star
  // leaves -1 for both.
  EXPECT_EQ(s.controlFirstIndex[8], 2);
  EXPECT_EQ(s.controlLastIndex[8], 5);
  EXPECT_EQ(s.controlUpperBounds[8], 1);
  EXPECT_EQ(s.controlFirstIndex[9], 3);
  EXPECT_EQ(s.controlLastIndex[9], 3);
  EXPECT_EQ(s.controlFirstIndex[10], -1);
  EXPECT_EQ(s.controlUpperBounds[10], 2);
  EXPECT_EQ(s.controlFirstSteps[10], 1);
  EXPECT_EQ(s.controlLastSteps[10], 4);
}

// The first reservoir row fixes controlKind, and later rows of the other kind are dropped with a
// message, so PERM and TRAN never mix in one run.
TEST_F(OptimizationFileControlsTest, ReservoirControlsOfOneKindOnly) {
  const std::string out = read("OPTPARS\nPERM 1:100 0.1 1000 /\nTRAN * /\nPERM /\nPERM 7 0.3 45 /\n/\n");
  EXPECT_EQ(out, " TRAN control in OPTPARS ignored . . . \n");
  EXPECT_EQ(settings().controlKind, 7);
  EXPECT_EQ(settings().controlTypes, (std::vector<std::int32_t>{7, 7, 7}));
  EXPECT_EQ(settings().controlWells[0], "");
  EXPECT_EQ(settings().controlFirstIndex[0], 1);
  EXPECT_EQ(settings().controlLastIndex[0], 100);
  EXPECT_EQ(settings().controlLowerBounds[0], 0.1);
  EXPECT_EQ(settings().controlUpperBounds[0], 1000);
  // A bare PERM row is valid: it keeps the index pair -1 and the bounds 0 to 1e20.
  EXPECT_EQ(settings().controlFirstIndex[1], -1);
  EXPECT_EQ(settings().controlLastIndex[1], -1);
  EXPECT_EQ(settings().controlLowerBounds[1], 0.0);
  EXPECT_EQ(settings().controlUpperBounds[1], 1e20);
  EXPECT_EQ(settings().controlFirstIndex[2], 7);
  EXPECT_EQ(settings().controlLastIndex[2], 7);
  EXPECT_EQ(settings().controlLowerBounds[2], 0.3);
  EXPECT_EQ(settings().controlUpperBounds[2], 45);

  // Transmissibility controls read the same columns.
  resetAll();
  // The order is now reversed, so TRAN wins and PERM is the one dropped. The reset before it
  // matters because the kind chosen by the first read would otherwise still be set.
  EXPECT_EQ(read("OPTPARS\nTRAN 3:9 0.05 12 /\nPERM 1 2 3 /\n/\n"), " PERM control in OPTPARS ignored . . . \n");
  EXPECT_EQ(settings().controlKind, 8);
  EXPECT_EQ(settings().controlTypes, (std::vector<std::int32_t>{8}));
  EXPECT_EQ(settings().controlFirstIndex[0], 3);
  EXPECT_EQ(settings().controlLastIndex[0], 9);
  EXPECT_EQ(settings().controlLowerBounds[0], 0.05);
  EXPECT_EQ(settings().controlUpperBounds[0], 12);
}

TEST_F(OptimizationFileControlsTest, NormalizationWordsInHistoryMatchingOnly) {
  // OPTFUNC with HMOP has to come before OPTPARS, since the normalization words are recognised
  // only once history matching is chosen. The PERM row supplies a real control, as a list without
  // one is an error.
  const std::string out = read("OPTFUNC\nHMOP /\n/\nOPTPARS\nNORMOBJ /\nNORMNOISEPROD /\nNORMNOISESAT /\nPERM /\n/\n");
  EXPECT_NE(out.find("Objective function is subject to normalization by phase relative density!\n"
                     "Production part of objective is subject to normalization by noise standard deviation!\n"
                     "Seismic part of objective is subject to normalization by noise standard deviation!\n"),
            std::string::npos);
  EXPECT_TRUE(settings().normalizeByDensity);
  EXPECT_TRUE(settings().normalizeProductionByNoise);
  EXPECT_TRUE(settings().normalizeSeismicByNoise);
}

TEST_F(OptimizationFileControlsDeathTest, ControlErrors) {
  EXPECT_FILE_FAILS("OPTPARS\n/\n", "Error: parameters for OPTPARS keyword are not defined!");
  // An unknown word alone is only a warning; the failure comes afterwards, when no row has
  // produced a control.
  EXPECT_FILE_FAILS("OPTPARS\nXYZ /\n/\n",
                    "Warning: unknown control of type XYZ in OPTPARS ignored!\nError: no one known control is "
                    "implemented!\nKnown controls are:  WBHP WOPR WWPR WWIR WGPR WGIR WLPR WFPR CWIN PERM TRAN\n");
  EXPECT_FILE_FAILS("OPTPARS\nWBHP /\n/\n", "OPTPARS.*row \"WBHP\": the control needs a well name");
  // The file has a lower-case x, but the message shows X because the value is upper-cased before
  // it is reported.
  EXPECT_FILE_FAILS("OPTPARS\nCWIN I1 2:x /\n/\n", "OPTPARS.*value \"X\" is not accepted");
  // Reservoir bounds must not be negative, unlike the well bound of -10 accepted for WWIR above.
  EXPECT_FILE_FAILS("OPTPARS\nPERM * -1 /\n/\n", "Parameter is negative");
}

// HMOP is selected first because OPTMAP is refused for production optimization. The unknown BOGUS
// row only warns, so the mappings read before it stay in force.
TEST_F(OptimizationFileControlsTest, MappingRows) {
  const std::string out = read(
      "OPTFUNC\nHMOP /\n/\nOPTMAP\nLOGPARS /\nPCAPARAM 20 0.95 Samples 100 /\nPCADATA 5 0.9 Data 7 YES /\n"
      "ORDUP 2 3 1 key /\nFAULTS /\nMPEPERM GRAD_SPATIAL UNIF 2 50 0.01 0.02 /\nBOGUS /\n/\n");
  EXPECT_NE(out.find("Controls are subject to log-scale parameterization!\n"), std::string::npos);
  EXPECT_NE(out.find("Warning: unknown mapping type BOGUS in OPTMAP ignored!\n"), std::string::npos);
  const ControlSpaceReduction& r = reduction();
  EXPECT_TRUE(r.reductionActive);
  EXPECT_TRUE(r.logScale);
  EXPECT_TRUE(r.pca);
  EXPECT_EQ(r.pcaComponents, 20);
  EXPECT_DOUBLE_EQ(r.pcaVarianceFraction, 0.95);
  // Paths keep their letter case and gain the "cases/" prefix, whereas the ORDUP key below is
  // upper-cased from "key" to "KEY".
  EXPECT_EQ(r.pcaSamplesPath, "cases/Samples");
  EXPECT_EQ(r.pcaSampleCount, 100);
  EXPECT_TRUE(r.dataPca);
  EXPECT_EQ(r.dataPcaComponents, 5);
  EXPECT_EQ(r.dataPcaPath, "cases/Data");
  EXPECT_EQ(r.dataPcaSampleCount, 7);
  EXPECT_TRUE(r.dataPcaLog);
  EXPECT_TRUE(r.ordinaryUpscaling);
  EXPECT_EQ(r.ordupBlock, (std::array<std::int32_t, 3>{2, 3, 1}));
  EXPECT_EQ(r.ordupKey, "KEY");
  EXPECT_TRUE(r.faultGrouping);
  EXPECT_TRUE(r.multiscale);
  EXPECT_EQ(r.mpeScheme, "GRAD_SPATIAL");
  EXPECT_EQ(r.mpeType, "UNIF");
  EXPECT_EQ(r.mpeFrequency, 2);
  EXPECT_EQ(r.mpeMaxSize, 50);
  EXPECT_DOUBLE_EQ(r.mpePositiveCut, 0.01);
  EXPECT_DOUBLE_EQ(r.mpeNegativeCut, 0.02);

  // The reference r still points at the live reduction settings, so the checks below see the
  // result of this second read.
  read("OPTMAP\nPCAPARAM * * * * -3 3 0.5 YES NO /\nMPEPERM * * /\n/\n");
  EXPECT_EQ(r.pcaComponents, 20);
  EXPECT_EQ(r.pcaSamplesPath, "cases/*");
  EXPECT_DOUBLE_EQ(r.pcaLowerBound, -3);
  EXPECT_DOUBLE_EQ(r.pcaUpperBound, 3);
  EXPECT_TRUE(r.pcaObjectiveRegularization);
  EXPECT_TRUE(r.pcaGradientFiltering);
  EXPECT_FALSE(r.samplesLogScaled);
  EXPECT_EQ(r.mpeScheme, "GRAD_SPATIAL");
}

// After MAKEHIST even a valid mapping word such as LOGPARS is reported as unknown and leaves its
// flag unset.
TEST_F(OptimizationFileControlsTest, MappingWhileMakingHistoryIsIgnored) {
  const std::string out = read("MAKEHIST\nH.TXT /\n/\nOPTMAP\nLOGPARS /\n/\n");
  EXPECT_NE(out.find("Warning: unknown mapping type LOGPARS in OPTMAP ignored!\n"), std::string::npos);
  EXPECT_FALSE(reduction().logScale);
}

TEST_F(OptimizationFileControlsDeathTest, MappingErrors) {
  // FOPT selects production optimization, and OPTMAP then stops the run although LOGPARS is itself
  // a valid row.
  EXPECT_FILE_FAILS("OPTFUNC\nFOPT /\n/\nOPTMAP\nLOGPARS /\n/\n",
                    "Error: OPTMAP keyword facility has not yet checked with Production Optimization!");
  EXPECT_FILE_FAILS("OPTMAP\n/\n", "Error: parameters for OPTMAP keyword are not defined!");
}

}  // namespace
}  // namespace kova::test
