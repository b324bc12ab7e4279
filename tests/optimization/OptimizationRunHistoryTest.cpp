// The history writer: control words, measurement rules, the HISTORY text
// (byte for byte against a checked-in file, and read back by the HISTORY
// reader), noise at the template positions and in drawing order, saturation
// noise with its clamps, the noise templates, and the DATA weighing blend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "KovaTestPaths.hpp"
#include "OptimizationFileReaderTestSupport.hpp"
#include "common/RandomGenerator.hpp"
#include "common/TestHelpers.hpp"
#include "optimization/OptimizationRun.hpp"
#include "optimization/Regularization.hpp"
#include "wells/WellControl.hpp"
#include "wells/WellState.hpp"

namespace kova::test {
namespace {

using Run = OptimizationRun;
using HistoryWriterTest = OptimizationFileTest;
using HistoryWriterDeathTest = OptimizationFileTest;

// A well's record: BHP, surface rates (gas, oil, water at indexes 0, 1, 2),
// type and control position.
WellState record(double bhp, std::vector<double> rates, std::int32_t type, std::int32_t control = 0) {
  WellState w;
  w.vPressures = {bhp, bhp - 1.0};
  w.vPhaseRatesAtSC = std::move(rates);
  w.vIntData = {type, 7, control};
  return w;
}

const PhaseIndexSet kThreePhases{0, 1, 2};

TEST_F(HistoryWriterTest, ControlWordsAndMeasuredRates) {
  struct Case {
    WellState state;
    std::int32_t kind;
    std::string word;
  };
  const std::vector<Case> cases = {
      {WellState(), ControlBHP, "NON_ACTIVE"},
      {record(100, {0, 0, 0}, -1, 1), ControlORAT, "SHUT"},
      {record(100, {0, NAN, 0}, -1, 1), ControlORAT, "SHUT"},  // a NaN rate does not count
      {record(100, {0, 5, 0}, -1, 1), ControlORAT, "OIL_RATE"},
      {record(100, {0, 0, 0}, -1, 0), ControlBHP, "BHP"},
      {record(100, {1, 2, 3}, -1), ControlGRAT, "GAS_RATE"},
      {record(100, {1, 2, 3}, 1), ControlWRAT, "WATER_RATE"},
      {record(100, {1, 2, 3}, -1), ControlLRAT, "LIQUID_RATE"},
      {record(100, {1, 2, 3}, -1), ControlRESV, "FLUID_RATE"},
      {record(100, {1, 2, 3}, -1), ControlNone, "SHUT"},
      {record(100, {1, 2, 3}, -1), 9, "SHUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(Run::historyControlWord(c.state, c.kind), c.word);
  }
  const WellState producer = record(100, {-4, 6, NAN}, -1);
  EXPECT_EQ(Run::measuredRate(producer, 0), 0.0);  // a producer's negative rate
  EXPECT_EQ(Run::measuredRate(producer, 1), 6.0);
  EXPECT_EQ(Run::measuredRate(producer, 2), 0.0);  // NaN
  EXPECT_EQ(Run::measuredRate(producer, 3), 0.0);  // no such phase
  EXPECT_EQ(Run::measuredRate(producer, -1), 0.0);
  const WellState injector = record(100, {-4, 6, 0}, 1);
  EXPECT_EQ(Run::measuredRate(injector, 0), -4.0);
  EXPECT_EQ(Run::measuredRate(injector, 1), 0.0);
}

// Two control steps of three wells: I1 injects water on a rate target, P1
// produces on an oil-rate target, P2 on BHP with a negative gas rate; in
// step 1 P2 has no state and P1 is shut. Rates and BHP get noise from a
// production template whose value at position k is (k + 1) / 8, so every
// number shows the position it came from.
struct Fixture {
  std::vector<std::string> wells{"I1", "P1", "P2"};
  std::vector<std::vector<WellState>> states{
      {record(310.25, {0, 0, -250.5}, 1), record(150, {1200.5, 80.125, 20.0625}, -1),
       record(140, {-3, 60.5, 2.75e-5}, -1)},
      {record(305.5, {0, 0, -240}, 1), record(152, {0, 0, 0}, -1, 2), WellState()}};
  std::vector<std::vector<std::int32_t>> kinds{{ControlWRAT, ControlORAT, ControlBHP},
                                               {ControlWRAT, ControlORAT, ControlBHP}};
  Run::HistoryNoise noise;
  Fixture() {
    Regularization& r = Regularization::instance();
    r.rateNoiseStd = 0.1;
    r.rateNoiseStdMin = 0.5;
    r.rateNoiseStdMax = 50.0;
    r.pressureNoiseStd = 2.0;
    r.gasSaturationNoiseStd = 0.05;
    r.liquidSaturationNoiseStd = 0.1;
    noise.production = true;
    for (int k = 0; k < 2 * 3 * 4; ++k) noise.productionTemplate.push_back((k + 1) / 8.0);
  }
  std::int32_t production(std::ostream& out) const {
    Run::writeHistoryHeader(out);
    std::int32_t m = 0;
    for (std::int32_t c = 0; c < 2; ++c)
      m += Run::writeProductionBlock(out, c, wells, states[static_cast<std::size_t>(c)],
                                     kinds[static_cast<std::size_t>(c)], kThreePhases, 4, noise);
    return m;
  }
};

TEST_F(HistoryWriterTest, HistoryFileMatchesTheExpectedTextAndReadsBack) {
  Fixture f;
  std::ostringstream production;
  const std::int32_t measurements = f.production(production);
  // Step 0: I1 BHP; P1 gas, water, BHP (oil is its target); P2 oil, water
  // (its gas is negative, its BHP the target). Step 1: I1 BHP, P1 BHP.
  EXPECT_EQ(measurements, 8);

  // Saturations of step 1 for two cells (full-grid numbers 4 and 9), no noise.
  std::ostringstream saturation;
  std::vector<std::vector<double>> S{{0.125, 0.0}, {0.5, 0.25}, {0.375, 0.75}};
  std::vector<std::vector<double>> D{{0.0, 0.0}, {0.01, 0.0}, {0.0, 0.02}};
  Run::writeSaturationBlock(saturation, 1, {4, 9}, kThreePhases, S, D);
  // A two-phase deck writes its GAS record without cell data.
  Run::writeSaturationBlock(saturation, 2, {4, 9}, PhaseIndexSet{-1, 0, 1}, {S[1], S[2]}, {D[1], D[2]});

  ScratchFolder folder;
  const std::string name = folder.file("HISTORY.txt");
  ASSERT_TRUE(Run::writeHistoryFile(name, measurements, production.str(), saturation.str()));
  const std::string text = readFile(name);
  EXPECT_EQ(text, readFile(std::string(KOVA_TEST_DATA_DIR) + "/history_expected.txt"));

  // P1 at step 0: gas 1200.5 + z(5) * min(max(0.1 * 1200.5, 0.5), 50), z(k) = (k + 1) / 8
  // at position (c W + w) q + phase = (0 + 1) 4 + 0 = 4; its oil (the
  // target) keeps its value and deviation 0; BHP 150 + z(7) * 2.
  const double gas = 1200.5 + (5 / 8.0) * 50.0, water = 20.0625 + (7 / 8.0) * 2.00625, bhp = 150 + (8 / 8.0) * 2.0;

  read("OPTFUNC\nHMOP /\n/\n" + text);
  const OptimizationSettings& s = settings();
  EXPECT_EQ(regularization().measurementCount, 8);
  EXPECT_EQ(s.historyRateNames, (std::vector<std::string>{"I1@0", "P1@0", "P2@0", "I1@1", "P1@1", "P2@1"}));
  EXPECT_EQ(s.historyControls,
            (std::vector<std::string>{"WATER_RATE", "OIL_RATE", "BHP", "WATER_RATE", "SHUT", "NON_ACTIVE"}));
  ASSERT_EQ(s.historyRates.size(), 6u);
  EXPECT_EQ(s.historyRates[0], (std::vector<double>{0, 0, -250.5, 310.25 + (4 / 8.0) * 2.0}));
  EXPECT_EQ(s.historyRateStd[0], (std::vector<double>{0, 0, 0, 2}));
  EXPECT_NEAR(s.historyRates[1][0], gas, 1e-9);
  EXPECT_EQ(s.historyRates[1][1], 80.125);
  EXPECT_NEAR(s.historyRates[1][2], water, 1e-9);
  EXPECT_EQ(s.historyRates[1][3], bhp);
  EXPECT_EQ(s.historyRateStd[1], (std::vector<double>{50, 0, 2.00625, 2}));
  // P2: gas 0 (negative), oil with noise at position 9, a tiny water rate
  // with the lower STD bound at position 10 in exponent notation, BHP its target.
  EXPECT_NEAR(s.historyRates[2][1], 60.5 + (10 / 8.0) * 6.05, 1e-9);
  EXPECT_NEAR(s.historyRates[2][2], 2.75e-5 + (11 / 8.0) * 0.5, 1e-12);
  EXPECT_EQ(s.historyRates[2][0], 0.0);
  EXPECT_EQ(s.historyRates[2][3], 140.0);
  EXPECT_EQ(s.historyRateStd[2], (std::vector<double>{0, 6.05, 0.5, 0}));
  // Step 1: I1's BHP at position (1 * 3 + 0) * 4 + 3 = 15, P1 shut with its BHP at 19.
  EXPECT_EQ(s.historyRates[3][3], 305.5 + (16 / 8.0) * 2.0);
  EXPECT_EQ(s.historyRates[4], (std::vector<double>{0, 0, 0, 152 + (20 / 8.0) * 2.0}));
  EXPECT_EQ(s.historyRates[5], (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(s.historySatNames, (std::vector<std::string>{"GAS@1", "OIL@1", "WATER@1", "OIL@2", "WATER@2"}));
  EXPECT_EQ(s.historySatCells[0], (std::vector<std::int32_t>{4, 9}));
  EXPECT_EQ(s.historySatValues[0], S[0]);
  EXPECT_EQ(s.historySatValues[1], S[1]);
  EXPECT_EQ(s.historySatStd[2], D[2]);
  EXPECT_EQ(s.historySatValues[4], S[2]);
  EXPECT_TRUE(s.saturationHistory);
}

// Without a template the deviates are drawn in well order, and for each well
// gas, oil, water, BHP, measurements only.
TEST_F(HistoryWriterTest, DrawnDeviatesFollowTheMeasurementOrder) {
  Fixture f;
  f.noise.productionTemplate.clear();
  const std::vector<RandomGenerator::result_type> draws = {100,   32000, 20000, 9000,  30000, 1000,  16000, 25000,
                                                           7000,  12000, 31000, 2000,  18000, 22000, 5000,  27000,
                                                           14000, 3000,  26000, 11000, 8000,  29000, 19000, 4000};
  RandomGenerator& g = RandomGenerator::instance();
  g.reset();
  resetGaussianDeviate();
  g.script(draws);
  std::vector<double> z;
  for (int k = 0; k < 8; ++k) z.push_back(gaussianDeviate());
  g.reset();
  resetGaussianDeviate();
  g.script(draws);
  std::ostringstream out;
  EXPECT_EQ(f.production(out), 8);
  g.reset();
  resetGaussianDeviate();
  std::istringstream in(out.str());
  std::string line;
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, step, word;
    if (!(words >> name >> step >> word) || name[0] == '-' || word.rfind("NON_ACTIVE", 0) == 0) continue;
    std::vector<double> v(8);
    for (double& x : v) words >> x;
    rows.push_back(v);
  }
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_NEAR(rows[0][6], 310.25 + z[0] * 2.0, 1e-7);       // I1 BHP
  EXPECT_NEAR(rows[1][0], 1200.5 + z[1] * 50.0, 1e-7);      // P1 gas
  EXPECT_NEAR(rows[1][4], 20.0625 + z[2] * 2.00625, 1e-7);  // P1 water
  EXPECT_NEAR(rows[1][6], 150 + z[3] * 2.0, 1e-7);          // P1 BHP
  EXPECT_NEAR(rows[2][2], 60.5 + z[4] * 6.05, 1e-7);        // P2 oil
  EXPECT_NEAR(rows[2][4], 2.75e-5 + z[5] * 0.5, 1e-7);      // P2 water
  EXPECT_NEAR(rows[3][6], 305.5 + z[6] * 2.0, 1e-7);        // I1 BHP, step 1
  EXPECT_NEAR(rows[4][6], 152 + z[7] * 2.0, 1e-7);          // P1 BHP, step 1
}

// Saturation noise: gas from template position ((q - 1) c + gas) nb + i,
// clamped to [0, 1]; oil cut so that gas and oil stay within 1, water the
// rest; with noise at oil only, a cell without oil gets no oil noise.
TEST_F(HistoryWriterTest, SaturationNoiseIsClampedAndTakenFromItsPositions) {
  Regularization& r = Regularization::instance();
  r.gasSaturationNoiseStd = 0.1;
  r.liquidSaturationNoiseStd = 0.2;
  r.noiseAtOilOnly = true;
  Run::HistoryNoise noise;
  noise.saturation = true;
  const std::int32_t q = 4, c = 1;
  const std::size_t nb = 3;
  noise.saturationTemplate.assign(2 * 3 * nb, 0.0);
  const auto at = [&](std::int32_t p, std::size_t i) { return ((q - 1) * c + p) * nb + i; };
  noise.saturationTemplate[at(0, 0)] = -5.0;  // gas below 0
  noise.saturationTemplate[at(0, 1)] = 20.0;  // gas above 1
  noise.saturationTemplate[at(0, 2)] = 1.0;
  noise.saturationTemplate[at(1, 0)] = 0.5;
  noise.saturationTemplate[at(1, 1)] = 0.5;
  noise.saturationTemplate[at(1, 2)] = 3.0;  // oil pushed past 1 - gas
  const std::vector<std::vector<double>> cells{{0.1, 0.3, 0.2}, {0.5, 0.0, 0.6}, {0.4, 0.7, 0.2}};
  const std::vector<double> porosity{0.2, 0.25, 0.3};
  std::vector<std::vector<double>> S, D;
  Run::noisySaturations(c, cells, porosity, kThreePhases, q, noise, S, D);
  EXPECT_EQ(S[0], (std::vector<double>{0.0, 1.0, 0.2 + 0.1}));
  EXPECT_EQ(D[0], (std::vector<double>{0.1, 0.1, 0.1}));
  EXPECT_DOUBLE_EQ(S[1][0], 0.5 + 0.5 * 0.2);
  EXPECT_EQ(S[1][1], 0.0);  // no oil: no noise, deviation 0
  EXPECT_EQ(D[1][1], 0.0);
  EXPECT_DOUBLE_EQ(S[1][2], 1.0 - 0.3);  // cut to 1 - gas
  EXPECT_DOUBLE_EQ(S[2][0], 1.0 - 0.6);
  EXPECT_DOUBLE_EQ(S[2][1], 0.0);
  EXPECT_NEAR(S[2][2], 0.0, 1e-15);
  EXPECT_EQ(D[2], (std::vector<double>{0.2, 0.2, 0.2}));  // gas 1 left no oil, but R > 0
  // The realistic model scales by (1 - phi)(1 - g0) and (1 - g)(1 - phi).
  r.saturationNoiseModel = "REALISTIC";
  Run::noisySaturations(c, cells, porosity, kThreePhases, q, noise, S, D);
  EXPECT_DOUBLE_EQ(D[0][2], 0.1 * (1 - 0.2) * (1 - 0.3));
  EXPECT_DOUBLE_EQ(D[1][2], 0.2 * (1 - 0.3) * (1 - 0.2));
}

// A template written by the noise-template mode reads back with its count;
// too few values, a word that is not a number and a missing file end the run.
TEST_F(HistoryWriterDeathTest, NoiseTemplatesWriteAndReadBack) {
  ScratchFolder folder;
  const std::string name = folder.file("noise.txt");
  RandomGenerator::instance().reset();
  resetGaussianDeviate();
  RandomGenerator::instance().script({100, 32000, 20000, 9000});
  ASSERT_TRUE(Run::writeNoiseTemplate(name, 5));
  const std::string text = readFile(name);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
  RandomGenerator::instance().reset();
  resetGaussianDeviate();
  RandomGenerator::instance().script({100, 32000, 20000, 9000});
  const double first = gaussianDeviate(), second = gaussianDeviate();
  const std::vector<double> values = Run::readNoiseTemplate(name, 5);
  ASSERT_EQ(values.size(), 5u);
  EXPECT_NEAR(values[0], first, 1e-11 * std::max(1.0, std::fabs(first)));
  EXPECT_NEAR(values[1], second, 1e-11 * std::max(1.0, std::fabs(second)));
  writeFile(name, "0.5\n-1.25\n2");  // the last number has no line end
  EXPECT_EQ(Run::readNoiseTemplate(name, 3), (std::vector<double>{0.5, -1.25, 2}));
  EXPECT_EXIT((consoleToStderr(), Run::readNoiseTemplate(name, 4)), ::testing::ExitedWithCode(1),
              "Error: file .*noise.txt contains less than 4 elements!");
  writeFile(name, "0.5\nnan\n");
  EXPECT_EXIT((consoleToStderr(), Run::readNoiseTemplate(name, 1)), ::testing::ExitedWithCode(1),
              "holds \"nan\" at value #2, which is not a finite number");
  EXPECT_EXIT((consoleToStderr(), Run::readNoiseTemplate(folder.file("missing.txt"), 1)),
              ::testing::ExitedWithCode(1), "Error: file .*missing.txt could not be opened for loading!");
  EXPECT_FALSE(Run::writeNoiseTemplate(folder.file("no/such/folder/noise.txt"), 1));
  EXPECT_FALSE(Run::writeHistoryFile(folder.file("no/such/folder/HISTORY.txt"), 1, "", ""));
}

TEST(HistoryBlendTest, TargetsMoveFromTheInitialResponseToTheHistory) {
  const std::vector<std::vector<double>> initial{{10, 20}, {30}}, observed{{14, 28}, {20}};
  std::vector<std::vector<double>> target{{0, 0}, {0}};
  Run::blendHistory(0.25, initial, observed, target);
  EXPECT_EQ(target, (std::vector<std::vector<double>>{{11, 22}, {27.5}}));
  Run::blendHistory(1.0, initial, observed, target);
  EXPECT_EQ(target, observed);
}

}  // namespace
}  // namespace kova::test
