// Noise model of synthetic history: normal deviates from scripted draws, the
// standard deviation of a datum, the saturation filter and the report.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/RandomGenerator.hpp"
#include "common/TestHelpers.hpp"
#include "input/GridData.hpp"
#include "optimization/Regularization.hpp"

namespace kova::test {
namespace {

class RegularizationNoiseTest : public ::testing::Test {
 protected:
  void SetUp() override { resetAll(); }
  void TearDown() override { resetAll(); }
  static void resetAll() {
    Logger::instance().resetForTests();
    Regularization::instance().reset();
    RandomGenerator::instance().reset();
    resetGaussianDeviate();
  }
  static Regularization& reg() { return Regularization::instance(); }
};

TEST_F(RegularizationNoiseTest, OneAcceptedPairGivesTwoDeviates) {
  RandomGenerator& g = RandomGenerator::instance();
  // (0, 0) and (32767, 32767) put the point on a corner (r = 2): both
  // rejected; then the pair 24575, 8191 is accepted (r about 0.5).
  g.script({0, 0, 32767, 32767, 24575, 8191, 20000, 30000});
  EXPECT_NEAR(gaussianDeviate(), 0.8324671377931914, 1e-14);
  EXPECT_EQ(g.scriptedLeft(), 2U);
  // The second deviate of the pair, without a draw.
  EXPECT_NEAR(gaussianDeviate(), -0.8325687635195899, 1e-14);
  EXPECT_EQ(g.scriptedLeft(), 2U);
  // The third call draws a new pair.
  EXPECT_NEAR(gaussianDeviate(), 0.19943907559535456, 1e-14);
  EXPECT_EQ(g.scriptedLeft(), 0U);
}

TEST_F(RegularizationNoiseTest, DeviatesOfTheSeededGeneratorAreStandardNormal) {
  RandomGenerator::instance().seed(2024);
  const int n = 100000;
  double sum = 0.0, squares = 0.0;
  int beyondTwo = 0;
  for (int k = 0; k < n; ++k) {
    const double z = gaussianDeviate();
    ASSERT_TRUE(std::isfinite(z));
    sum += z;
    squares += z * z;
    if (std::fabs(z) > 2.0) ++beyondTwo;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.02);
  EXPECT_NEAR(squares / n, 1.0, 0.02);
  EXPECT_NEAR(static_cast<double>(beyondTwo) / n, 0.0455, 0.004);
}

TEST_F(RegularizationNoiseTest, RateStdIsTheScaledRateClippedToItsBounds) {
  reg().rateNoiseStd = 0.05;
  struct Case {
    double min, max, rate, expected;
  };
  const Case cases[] = {
      {1.0, 5.0, -200.0, 5.0},  {20.0, 50.0, -200.0, 20.0}, {1.0, 50.0, -200.0, 10.0},
      {1.0, 50.0, 200.0, 10.0}, {20.0, 50.0, 0.0, 0.0},     {0.0, 0.0, 300.0, 0.0},  // defaults clip to 0
  };
  for (const Case& c : cases) {
    reg().rateNoiseStdMin = c.min;
    reg().rateNoiseStdMax = c.max;
    EXPECT_EQ(reg().get_noise_std("rate", c.rate), c.expected) << c.min << " " << c.max << " " << c.rate;
  }
  reg().pressureNoiseStd = 2.5;
  EXPECT_EQ(reg().get_noise_std("pres", 0.0), 2.5);
}

TEST_F(RegularizationNoiseTest, SaturationStdFollowsTheModel) {
  reg().gasSaturationNoiseStd = 0.02;
  reg().liquidSaturationNoiseStd = 0.07;
  EXPECT_EQ(reg().saturationNoiseModel, "SIMPLE");
  EXPECT_EQ(reg().get_noise_std("sat_oil", 0.3), 0.07);
  EXPECT_EQ(reg().get_noise_std("sat_gas", 0.3), 0.02);
  reg().saturationNoiseModel = "REALISTIC";
  EXPECT_DOUBLE_EQ(reg().get_noise_std("sat_oil", 0.3), 0.3 * 0.07);
  EXPECT_DOUBLE_EQ(reg().get_noise_std("sat_gas", -0.4), 0.4 * 0.02);
}

TEST_F(RegularizationNoiseTest, UnknownKindOrModelEndsTheRun) {
  EXPECT_EXIT(
      {
        consoleToStderr();
        reg().get_noise_std("sat_wat", 0.3);
      },
      ::testing::ExitedWithCode(1), "get_noise_std: SAT phase 'sat_wat' or noise filter model SIMPLE is unknown!");
  EXPECT_EXIT(
      {
        consoleToStderr();
        reg().saturationNoiseModel = "realistic";
        reg().get_noise_std("sat_gas", 0.3);
      },
      ::testing::ExitedWithCode(1), "SAT phase 'sat_gas' or noise filter model realistic is unknown!");
}

// A 3 x 2 x 1 grid (full cells 0..5) with full cell 4 inactive: active cells
// 0 1 2 3 5 take active numbers 0..4.
GridData singleLayerGrid() {
  GridData grid;
  grid.nx = 3;
  grid.ny = 2;
  grid.nz = 1;
  grid.cellMap = {0, 1, 2, 3, -1, 4};
  grid.volume = {1.0, 2.0, 3.0, 4.0, 6.0};
  return grid;
}

TEST_F(RegularizationNoiseTest, FilterAveragesOverActiveNeighboursByVolume) {
  const GridData grid = singleLayerGrid();
  const std::vector<std::int32_t> active = {0, 1, 2, 3, 5};
  // Phases: water 0, oil 1, gas 2.
  std::vector<std::vector<double>> s = {
      {9.0, 9.0, 9.0, 9.0, 9.0},   // water: never read
      {0.1, 0.2, 0.3, 0.4, 0.5},   // oil
      {0.7, 0.6, 0.5, 0.4, 0.3}};  // gas
  kernel_sat_filter(s, grid, active, 2, 1, 0);
  // Corner cell (0,0): itself, (1,0), (0,1), (1,1) inactive: 3 cells.
  const double g0 = (1.0 * 0.7 + 2.0 * 0.6 + 4.0 * 0.4) / 7.0;
  const double o0 = (1.0 * 0.1 + 2.0 * 0.2 + 4.0 * 0.4) / 7.0;
  EXPECT_NEAR(s[2][0], g0, 1e-15);
  EXPECT_NEAR(s[1][0], o0, 1e-15);
  EXPECT_NEAR(s[0][0], 1.0 - g0 - o0, 1e-15);
  // Cell (1,0): the whole active grid (every cell is a neighbour).
  const double g1 = (1.0 * 0.7 + 2.0 * 0.6 + 3.0 * 0.5 + 4.0 * 0.4 + 6.0 * 0.3) / 16.0;
  EXPECT_NEAR(s[2][1], g1, 1e-15);
  // Cell (2,1), active 4: itself, (1,0) and (2,0); (1,1) is inactive.
  const double g4 = (6.0 * 0.3 + 2.0 * 0.6 + 3.0 * 0.5) / 11.0;
  const double o4 = (6.0 * 0.5 + 2.0 * 0.2 + 3.0 * 0.3) / 11.0;
  EXPECT_NEAR(s[2][4], g4, 1e-15);
  EXPECT_NEAR(s[1][4], o4, 1e-15);
}

TEST_F(RegularizationNoiseTest, FilterCapsOilAndUsesTheLayersAbove) {
  // Two layers of one cell each: every cell averages over both.
  GridData grid;
  grid.nx = 1;
  grid.ny = 1;
  grid.nz = 2;
  grid.cellMap = {0, 1};
  grid.volume = {1.0, 3.0};
  std::vector<std::vector<double>> s = {{0.0, 0.0}, {0.5, 0.5}, {0.7, 0.7}};
  kernel_sat_filter(s, grid, {}, 2, 1, 0);
  // Gas 0.7 and oil mean 0.5: oil capped at 0.3, water 0.
  for (int e = 0; e < 2; ++e) {
    EXPECT_NEAR(s[2][e], 0.7, 1e-15);
    EXPECT_NEAR(s[1][e], 0.3, 1e-15);
    EXPECT_NEAR(s[0][e], 0.0, 1e-15);
  }
  // Two-phase oil-water: oil the volume-weighted mean over both layers.
  std::vector<std::vector<double>> ow = {{0.0, 0.0}, {0.2, 0.6}};
  kernel_sat_filter(ow, grid, {}, -1, 1, 0);
  EXPECT_NEAR(ow[1][0], (0.2 + 3.0 * 0.6) / 4.0, 1e-15);
  EXPECT_NEAR(ow[1][1], (0.2 + 3.0 * 0.6) / 4.0, 1e-15);
  EXPECT_NEAR(ow[0][1], 1.0 - (0.2 + 3.0 * 0.6) / 4.0, 1e-15);
}

TEST_F(RegularizationNoiseTest, ReportListsTheSettings) {
  reg().rateNoiseStd = 0.05;
  reg().pressureNoiseStd = 3.0;
  reg().rateNoiseStdMin = 1.0;
  reg().rateNoiseStdMax = 50.0;
  reg().saturationNoiseModel = "REALISTIC";
  reg().gasSaturationNoiseStd = 0.02;
  reg().liquidSaturationNoiseStd = 0.04;
  reg().saturationFilter = true;
  const std::string out = captureConsoleAt(0, [] { reg().printNoiseSettings(); });
  EXPECT_EQ(out,
            "PROD noise STD (rate):                      0.05\n"
            "PROD noise STD (pressure):                  3\n"
            "PROD noise bounds for STD (rate):           [1; 50]\n"
            "SAT noise model type:                       REALISTIC\n"
            "SAT noise STD-parameter (gas):              0.02\n"
            "SAT noise STD-parameter (liquid):           0.04\n"
            "Filter for SAT data smoothing activated:    YES\n"
            "Adding noise at oil location only:          NO\n\n");
}

}  // namespace
}  // namespace kova::test
