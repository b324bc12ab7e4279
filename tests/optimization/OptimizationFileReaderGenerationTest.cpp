// MAKEHIST, MAKESMPL and MAKENOISE.
#include "OptimizationFileReaderTestSupport.hpp"

namespace kova::test {
namespace {

using OptimizationFileGenerationTest = OptimizationFileTest;
using OptimizationFileGenerationDeathTest = OptimizationFileTest;

TEST_F(OptimizationFileGenerationTest, MakehistRowsFillNoiseFilesAndCells) {
  const std::string out = read(
      "MAKEHIST\n"
      "NOISE 0.01 0.1 0.05 0 Prod_Noise.txt /\n"
      "NOISESAT 0.02 * realistic yes Sat_Noise.txt YES /\n"
      "SAT 5 /\nSAT 3 6 /\nSAT 6 3 /\nSAT /\n"
      "Hist.txt Deck2.txt /\n"
      "/\n");
  EXPECT_EQ(out,
            "\nPerforming History Matching Optimization . . . \n"
            "--------------------------------------------------\n");
  const OptimizationSettings& s = settings();
  const Regularization& r = regularization();
  EXPECT_EQ(s.optimizationType, 2);
  EXPECT_TRUE(s.makeHistory);
  EXPECT_DOUBLE_EQ(r.rateNoiseStdMin, 0.01);
  EXPECT_DOUBLE_EQ(r.rateNoiseStdMax, 0.1);
  EXPECT_DOUBLE_EQ(r.rateNoiseStd, 0.05);
  EXPECT_DOUBLE_EQ(r.pressureNoiseStd, 0.0);
  EXPECT_TRUE(s.productionNoise);
  EXPECT_EQ(s.productionNoiseFile, "cases/Prod_Noise.txt");  // relative to the file, as MAKENOISE writes it
  EXPECT_DOUBLE_EQ(r.gasSaturationNoiseStd, 0.02);
  EXPECT_DOUBLE_EQ(r.liquidSaturationNoiseStd, 0.0);
  EXPECT_EQ(r.saturationNoiseModel, "REALISTIC");
  EXPECT_TRUE(r.saturationFilter);
  EXPECT_TRUE(r.noiseAtOilOnly);
  EXPECT_TRUE(s.saturationNoise);
  EXPECT_EQ(s.saturationNoiseFile, "cases/Sat_Noise.txt");
  EXPECT_TRUE(s.satHistory);
  EXPECT_EQ(s.satHistorySteps, (std::vector<std::int32_t>{5, 3, 4, 5, 6}));
  EXPECT_EQ(s.historyFile, "cases/Hist.txt");
  EXPECT_EQ(s.simulatorFile, "cases/Deck2.txt");
}

TEST_F(OptimizationFileGenerationTest, ZeroNoiseWarnsAndStarKeepsTheDeck) {
  const std::string out = read("SIMULATOR\ndeck.txt\nMAKEHIST\nNOISE 0.01 0.1 0 0 /\nNOISESAT /\nHIST.TXT * /\n/\n");
  EXPECT_NE(out.find("Warning: parameters for NOISE keyword are not defined, noise will not be added!"),
            std::string::npos);
  EXPECT_NE(out.find("Warning: parameters for NOISESAT keyword are not defined, noise will not be added!"),
            std::string::npos);
  EXPECT_FALSE(settings().productionNoise);
  EXPECT_EQ(settings().simulatorFile, "cases/deck.txt");
  EXPECT_EQ(settings().historyFile, "cases/HIST.TXT");
}

// A "*" in the template's place names no template: the deviates are drawn.
TEST_F(OptimizationFileGenerationTest, StarNamesNoNoiseTemplate) {
  read("MAKEHIST\nNOISE 0.01 0.1 0.05 0 * /\nNOISESAT 0.02 * simple no * /\nHIST.TXT /\n/\n");
  EXPECT_TRUE(settings().productionNoise);
  EXPECT_TRUE(settings().saturationNoise);
  EXPECT_EQ(settings().productionNoiseFile, "");
  EXPECT_EQ(settings().saturationNoiseFile, "");
}

TEST_F(OptimizationFileGenerationTest, RateFactorWithoutUpperBoundWarnsOfZeroRateStd) {
  // NOISE min max factor pressure: a factor with the upper bound 0 clips
  // every rate's standard deviation to 0.
  std::string out = read("MAKEHIST\nNOISE 0 0 0.05 2 /\nHIST.TXT /\n/\n");
  EXPECT_EQ(regularization().rateNoiseStd, 0.05);
  EXPECT_EQ(regularization().rateNoiseStdMax, 0.0);
  EXPECT_TRUE(settings().productionNoise);
  EXPECT_NE(out.find("upper bound 0 for the rate STD, every rate gets standard deviation 0!"), std::string::npos);
  resetAll();
  out = read("MAKEHIST\nNOISE 1 20 0.05 2 /\nHIST.TXT /\n/\n");
  EXPECT_EQ(regularization().rateNoiseStdMax, 20.0);
  EXPECT_EQ(out.find("every rate gets standard deviation 0"), std::string::npos);
}

TEST_F(OptimizationFileGenerationTest, MakesmplWordForms) {
  read("MAKESMPL\nReal Samp /\n");
  EXPECT_TRUE(settings().makeSamples);
  EXPECT_EQ(regularization().realizationsPath, "cases/Real");
  EXPECT_EQ(regularization().samplesPath, "cases/Samp");
  EXPECT_EQ(regularization().firstSample, 1);
  EXPECT_TRUE(regularization().inputLogScaled);
  EXPECT_FALSE(settings().simulateSamples);
  read("MAKESMPL\nREAL SAMP 3 10 no NO yes /\n");
  EXPECT_EQ(regularization().firstSample, 3);
  EXPECT_EQ(regularization().sampleCount, 10);
  EXPECT_FALSE(regularization().inputLogScaled);
  EXPECT_FALSE(regularization().outputLogScaled);
  EXPECT_TRUE(settings().simulateSamples);
}

TEST_F(OptimizationFileGenerationTest, MakenoiseSetsTemplatesAndSteps) {
  read("MAKENOISE\nPn.txt Sn.txt Deck.txt 12 /\n");
  EXPECT_TRUE(settings().makeHistory);
  EXPECT_TRUE(settings().makeNoise);
  EXPECT_EQ(settings().productionNoiseFile, "cases/Pn.txt");
  EXPECT_EQ(settings().saturationNoiseFile, "cases/Sn.txt");
  EXPECT_EQ(settings().simulatorFile, "cases/Deck.txt");
  EXPECT_EQ(settings().noiseControlSteps, 12);
  resetAll();
  read("MAKENOISE\n* * * 7 /\n");
  EXPECT_EQ(settings().productionNoiseFile, "");
  EXPECT_EQ(settings().simulatorFile, "./KOVA.txt");
  EXPECT_EQ(settings().noiseControlSteps, 7);
}

TEST_F(OptimizationFileGenerationTest, InterplayOfTheThreeKeywords) {
  // MAKESMPL then MAKEHIST: samples are made.
  std::string out = read("MAKESMPL\nR S /\nMAKEHIST\nH.TXT /\n/\n");
  EXPECT_NE(out.find("Warning: keyword MAKEHIST is used in presence of MAKESMPL!"), std::string::npos);
  EXPECT_FALSE(settings().makeHistory);
  EXPECT_TRUE(settings().makeSamples);
  // MAKEHIST then MAKENOISE: noise templates.
  resetAll();
  out = read("MAKEHIST\nH.TXT /\n/\nMAKENOISE\nA B C 2 /\n");
  EXPECT_NE(out.find("Warning: keyword MAKEHIST will be ignored as MAKENOISE is found!"), std::string::npos);
  EXPECT_TRUE(settings().makeNoise);
  // MAKENOISE then MAKEHIST: no warning, still noise templates.
  resetAll();
  out = read("MAKENOISE\nA B C 2 /\nMAKEHIST\nH.TXT /\n/\n");
  EXPECT_EQ(out.find("Warning"), std::string::npos);
  EXPECT_TRUE(settings().makeHistory);
  EXPECT_TRUE(settings().makeNoise);
  EXPECT_EQ(settings().historyFile, "cases/H.TXT");
}

TEST_F(OptimizationFileGenerationDeathTest, Errors) {
  EXPECT_FILE_FAILS("MAKEHIST\nH.TXT /\n/\nMAKESMPL\nR S /\n",
                    "Error: keywords MAKEHIST and MAKESMPL cannot be used simultaneously!");
  EXPECT_FILE_FAILS("OPTFUNC\nFOPT /\n/\nMAKEHIST\nH.TXT /\n/\n", "Wrong keyword MAKEHIST for Production Optimization!");
  EXPECT_FILE_FAILS("OPTFUNC\nFOPT /\n/\nMAKENOISE\nA B C 1 /\n", "Wrong keyword MAKENOISE for Production Optimization!");
  EXPECT_FILE_FAILS("MAKEHIST\n/\n", "Error: parameters for MAKEHIST keyword are not defined!");
  EXPECT_FILE_FAILS("MAKESMPL\n/\n", "Error: parameters for MAKESMPL keyword are not defined!");
  EXPECT_FILE_FAILS("MAKESMPL\nREAL /\n", "Keyword MAKESMPL: file path\\(s\\) not specified!");
  EXPECT_FILE_FAILS("MAKENOISE\nA B C /\n", "Error: keyword MAKENOISE has 3 instead of 4 parameters!");
}

TEST_F(OptimizationFileGenerationDeathTest, SatRowWithoutACellNumberNamesTheRow) {
  EXPECT_FILE_FAILS("MAKEHIST\nSAT * /\n/\n", "No default value is available\n.*MAKEHIST.*row \"SAT \\*\": word 2");
  EXPECT_FILE_FAILS("MAKEHIST\nSAT 3 x7 /\n/\n", "MAKEHIST.*row \"SAT 3 x7\": word 3 \\(\"x7\"\\)");
  EXPECT_FILE_FAILS("MAKEHIST\nSAT -2000000000 2000000000 /\n/\n",
                    "MAKEHIST.*row \"SAT -2000000000 2000000000\": the range .* holds more than");
}

}  // namespace
}  // namespace kova::test
