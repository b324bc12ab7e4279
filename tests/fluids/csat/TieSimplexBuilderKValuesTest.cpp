// K-value table generation: the tables from the three-phase test fluid, the
// two-phase fallback, the smoothing in 1/T and the file in deck syntax read
// back through the deck reader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KovaTestPaths.hpp"
#include "common/Statistics.hpp"
#include "common/TestHelpers.hpp"
#include "fluids/csat/ThreePhaseTestFluid.hpp"
#include "fluids/csat/TieSimplexBuilder.hpp"
#include "input/DeckTestSupport.hpp"

namespace kova {
namespace {

using test::ThreePhaseTestFluid;
using Table = GeneratedKValues::Table;

const std::vector<double> kFeed = {0.407, 0.147, 0.446};

// Tables [temperature][pressure][component] from a function of (it, ip, i).
template <class F>
Table makeTable(int nT, int nP, int nc, F value) {
  Table t(static_cast<std::size_t>(nT),
          std::vector<std::vector<double>>(static_cast<std::size_t>(nP), std::vector<double>(static_cast<std::size_t>(nc))));
  for (int it = 0; it < nT; ++it)
    for (int ip = 0; ip < nP; ++ip)
      for (int i = 0; i < nc; ++i) t[it][ip][i] = value(it, ip, i);
  return t;
}

TEST(TieSimplexKValuesTest, FileMatchesTheCheckedInLayoutAndReadsBackThroughTheDeckReader) {
  // nc = 2 on 2 pressures x 2 temperatures; values with more than six
  // significant digits are written with six.
  GeneratedKValues k;
  k.gasLiquid = {{{3.5, 0.0123456789}, {2.25, 0.25}}, {{4.125, 1.5e-7}, {2.75, 0.3}}};
  k.liquidLiquid = {{{0.02, 12.5}, {0.03, 11.0}}, {{0.04, 10.25}, {0.05, 123456.789}}};
  const std::vector<double> P = {100.0, 200.0}, T = {300.0, 350.0};
  test::ScratchFolder scratch;
  const std::string path = scratch.file("KvalsGenerated.dat");
  ASSERT_TRUE(TieSimplexBuilder::writeKValueFile(path, P, T, k));
  const std::string text = test::readFile(path);
  EXPECT_EQ(text, test::readFile(std::string(KOVA_TEST_DATA_DIR) + "/kvals_generated_nc2_2x2.dat"));

  auto region = testing::readRegion("WOSYS\n" + text);
  const KValueTables& kv = region->fluid.kValues;
  EXPECT_EQ(kv.pressureGrid, P);
  EXPECT_EQ(kv.temperatureGrid, T);
  ASSERT_EQ(kv.gasLiquidKv.size(), 2u);
  for (std::size_t ip = 0; ip < 2; ++ip)
    for (std::size_t it = 0; it < 2; ++it)
      for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(kv.gasLiquidKv[ip][it][i], k.gasLiquid[it][ip][i], 5e-6 * k.gasLiquid[it][ip][i]);
        EXPECT_NEAR(kv.liquidLiquidKv[ip][it][i], k.liquidLiquid[it][ip][i], 5e-6 * k.liquidLiquid[it][ip][i]);
      }
  // A folder that does not exist cannot take the file.
  EXPECT_FALSE(TieSimplexBuilder::writeKValueFile(scratch.file("missing/KvalsGenerated.dat"), P, T, k));
}

TEST(TieSimplexKValuesTest, SmoothingInInverseTemperatureAtFallbackNodes) {
  const std::vector<double> T = {300.0, 320.0, 340.0, 360.0};
  // ln K = A + B/T at every node: the smoothing keeps such tables as they are.
  auto linear = [&](double A, double B) {
    return makeTable(4, 1, 2, [&](int it, int, int i) { return std::exp(A + i + B / T[static_cast<std::size_t>(it)]); });
  };
  GeneratedKValues k;
  k.gasLiquid = linear(1.0, -800.0);
  k.liquidLiquid = linear(-2.0, 400.0);
  k.fallback = {{false}, {true}, {true}, {true}};
  const GeneratedKValues before = k;
  TieSimplexBuilder::smoothFallbackNodes(k, T);
  for (int it = 0; it < 4; ++it)
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(k.gasLiquid[it][0][i], before.gasLiquid[it][0][i], 1e-12 * before.gasLiquid[it][0][i]);
      EXPECT_NEAR(k.liquidLiquid[it][0][i], before.liquidLiquid[it][0][i], 1e-12 * before.liquidLiquid[it][0][i]);
    }

  // Cases at node it = 2 (a, b at 300 and 320 K; c at 340 K).
  struct Case {
    double a, b, c;
    bool fallback;
    double expected;
  };
  const double s1 = TieSimplexBuilder::logKSlope(1.0, 2.0, 300.0, 320.0);
  const Case cases[] = {
      // The slope grows beyond 1.5 times: limited to 1.5 times the previous.
      {1.0, 2.0, 40.0, true, TieSimplexBuilder::extendLogK(2.0, 320.0, 340.0, 1.5 * s1)},
      // Grows by less: kept.
      {1.0, 2.0, 3.2, true, 3.2},
      // Changes sign with a jump above 40 %: the line through a and b.
      {1.0, 2.0, 1.0, true, TieSimplexBuilder::extrapolateLogK(1.0, 2.0, 300.0, 320.0, 340.0)},
      // Changes sign with a small jump: kept.
      {1.0, 2.0, 1.9, true, 1.9},
      // Not a fallback node: never changed.
      {1.0, 2.0, 40.0, false, 40.0},
      // A fallback node's zero is raised to 1e-20 after the smoothing.
      {0.0, 0.0, 0.0, true, 1e-20},
  };
  for (const Case& c : cases) {
    GeneratedKValues one;
    one.gasLiquid = makeTable(3, 1, 1, [&](int it, int, int) { return it == 0 ? c.a : it == 1 ? c.b : c.c; });
    one.liquidLiquid = one.gasLiquid;
    one.fallback = {{false}, {false}, {c.fallback}};
    TieSimplexBuilder::smoothFallbackNodes(one, std::span<const double>(T).first(3));
    EXPECT_NEAR(one.gasLiquid[2][0][0], c.expected, 1e-12 * c.expected) << c.a << " " << c.b << " " << c.c;
    EXPECT_NEAR(one.liquidLiquid[2][0][0], c.expected, 1e-12 * c.expected) << c.c;
  }
  // With two temperatures nothing is smoothed.
  GeneratedKValues two;
  two.gasLiquid = makeTable(2, 1, 1, [](int it, int, int) { return it == 0 ? 1.0 : 50.0; });
  two.liquidLiquid = two.gasLiquid;
  two.fallback = {{true}, {true}};
  TieSimplexBuilder::smoothFallbackNodes(two, std::span<const double>(T).first(2));
  EXPECT_EQ(two.gasLiquid[1][0][0], 50.0);
  // The helpers: slopes of ln K in 1/T, magnitudes below 1e-20 as 1e-20.
  EXPECT_NEAR(TieSimplexBuilder::logKSlope(std::exp(1.0), std::exp(2.0), 250.0, 500.0), 1.0 / (1.0 / 500 - 1.0 / 250),
              1e-9);
  EXPECT_NEAR(TieSimplexBuilder::logKSlope(0.0, 1.0, 250.0, 500.0), -std::log(1e-20) / (1.0 / 500 - 1.0 / 250), 1e-6);
  EXPECT_NEAR(TieSimplexBuilder::extrapolateLogK(1.0, std::exp(1.0), 1.0 / 1.0, 1.0 / 2.0, 1.0 / 3.0), std::exp(2.0),
              1e-12);
  EXPECT_NEAR(TieSimplexBuilder::extendLogK(2.0, 300.0, 400.0, -600.0), 2.0 * std::exp(-600.0 * (1.0 / 400 - 1.0 / 300)),
              1e-12);
}

struct Generation {
  StatisticsCounters statistics;
  ThreePhaseTestFluid fluid;
  CsatRunContext run{statistics, 1e-6, 1e-10, 1, 2, 0, 6};
};

TEST(TieSimplexKValuesTest, GeneratedTablesHoldTheFluidsKValuesAndTheFallbackFlashesAtItsOwnPressure) {
  // Water and oil merge above 150 bar; the gas stays apart, with ln K linear
  // in 1/T. The 160 bar row falls back to a gas-oil split at 160 bar.
  Generation g;
  g.fluid.pcGas = 1.0e4;
  g.fluid.pcOil = 150.0;
  g.fluid.pcSlope = 0.0;
  g.fluid.bGas = {-900.0, 300.0, 1200.0};
  const std::vector<double> P = {40.0, 100.0, 160.0}, T = {300.0, 330.0, 360.0};
  TieSimplexBuilder b(3, 3, &g.fluid, P, T, 4, g.run);
  test::ScratchFolder scratch;
  const std::string path = scratch.file("KvalsGenerated.dat");
  bool ok = false;
  const std::string out = test::captureConsole([&] { ok = b.generateKValueTables(kFeed, path); });
  ASSERT_TRUE(ok) << out;
  EXPECT_NE(out.find("Generating K-values ..\n"), std::string::npos);
  EXPECT_NE(out.find("zc = 0.407\t"), std::string::npos);
  const GeneratedKValues& k = b.generatedKValues();
  for (int it = 0; it < 3; ++it)
    for (int ip = 0; ip < 3; ++ip) {
      const double p = P[static_cast<std::size_t>(ip)], t = T[static_cast<std::size_t>(it)];
      const bool fallback = ip == 2;
      EXPECT_EQ(k.fallback[it][ip], fallback) << it << " " << ip;
      for (int i = 0; i < 3; ++i) {
        const double K1 = g.fluid.K(1, i, p, t), K2 = g.fluid.K(2, i, p, t);
        double gl = K1 / K2, ll = 1.0 / K2;  // gas/oil and water/oil
        if (i == 2) {
          gl = K1;  // gas/water
          ll = K2;  // oil/water
        }
        if (fallback) {
          gl = K1 / K2;                        // gas over oil for every component
          ll = i == 2 ? 1.0 : (it >= 2 ? 1e-20 : 0.0);  // no water
        }
        EXPECT_NEAR(k.gasLiquid[it][ip][i], gl, 1e-7 * gl) << it << " " << ip << " " << i;
        EXPECT_NEAR(k.liquidLiquid[it][ip][i], ll, 1e-7 * ll + 1e-30) << it << " " << ip << " " << i;
      }
    }
  const std::string text = test::readFile(path);
  EXPECT_EQ(text.rfind("KVTABLIM \n3\t3\t40\t160\t300\t360\n/\nGASLIQKV\n# Comp #\t0\n", 0), 0u) << text;
  EXPECT_EQ(text.back(), '/');
}

TEST(TieSimplexKValuesTest, NoThreePhaseSplitAtTheFirstNodeWritesNoFile) {
  Generation g;
  g.fluid.pcGas = g.fluid.pcOil = 10.0;
  g.fluid.pcSlope = 0.0;
  TieSimplexBuilder b(3, 3, &g.fluid, {40.0, 100.0}, {300.0, 330.0}, 4, g.run);
  test::ScratchFolder scratch;
  const std::string path = scratch.file("KvalsGenerated.dat");
  bool ok = true;
  const std::string out = test::captureConsole([&] { ok = b.generateKValueTables(kFeed, path); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("CSAT: Problems in initial K-values computations\n"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace kova
