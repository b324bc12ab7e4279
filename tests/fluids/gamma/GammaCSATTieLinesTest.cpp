// The gamma space over the run's GammaCSAT and the gamma flash of the
// example mixture (NC4, C1, C10 with Peng-Robinson at 360 K, pressure nodes
// 100 and 150 bar): FindGamma against tie-lines computed independently, and
// the fold of the tie-line family that makes the component order matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/Statistics.hpp"
#include "fluids/GammaExampleFluid.hpp"
#include "fluids/GammaFlashFluidModel.hpp"
#include "fluids/csat/CsatTestFluids.hpp"
#include "fluids/csat/TwoPhaseCSAT.hpp"
#include "fluids/gamma/GammaCSATTieLines.hpp"
#include "fluids/gamma/GammaSpace.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

TEST(GammaCSATTieLinesTest, ExampleMixtureFindGammaKnownAnswer) {
  test::OneCellCompositional f = test::exampleGammaFluid();
  ASSERT_EQ(f.fluid.compNames, (std::vector<std::string>{"NC4", "C1", "C10"}));
  GammaFlashFluidModel model(f.inputs());
  StatisticsCounters statistics;
  // One temperature node; OCTREE_PRECISION 0.1.
  const CsatSettings settings = test::twoPhaseSettings(3, 2, 100.0, 150.0, 1, 360.0, 360.0);
  ASSERT_EQ(settings.octreePrecision, 0.1);
  auto csat = std::make_shared<GammaCSAT>(settings, CsatRunContext{statistics, 1e-4, 1e-8, 0, 1, -1, 0});
  GammaSpaceInputs inputs;
  inputs.cellCount = 2;
  GammaSpace space(3, 2, 1e-15, std::make_shared<GammaCSATTieLines>(csat), inputs);

  // Feed, pressure; the exact tie-line through it, and the answer with the
  // exact tie-lines at the vertices 0.125 and 0.25 of its octree cell.
  struct Case {
    std::vector<double> z;
    double p;
    double gammaExact, nuExact;
    double gammaVertices, nuVertices;
  };
  const std::vector<Case> cases = {{{0.3, 0.2, 0.5}, 150.0, 0.195385, -0.521102, 0.196103, -0.532753},
                                   {{0.18, 0.52, 0.30}, 100.0, 0.202218, 0.336512, 0.202003, 0.336405}};
  for (std::int32_t cell = 0; cell < 2; ++cell) {
    const Case& c = cases[static_cast<std::size_t>(cell)];
    const std::vector<ADScalar> z(c.z.begin(), c.z.end());
    ADScalar gamma[1] = {0.3};
    ADScalar fractions[2] = {0.5, 0.5};
    bool above = true;
    ASSERT_TRUE(space.FindGamma(ADScalar(c.p), ADScalar(360.0), z.data(), fractions, gamma, cell, &model, above))
        << cell;
    EXPECT_NEAR(gamma[0].value(), c.gammaExact, 1e-3) << cell;
    EXPECT_NEAR(fractions[0].value(), c.nuExact, 0.02) << cell;
    EXPECT_NEAR(gamma[0].value(), c.gammaVertices, 1e-5) << cell;
    EXPECT_NEAR(fractions[0].value(), c.nuVertices, 1e-4) << cell;
    EXPECT_EQ(space.cellVertexIds(cell).size(), 2u);
  }
  EXPECT_EQ(space.vertexCount(), static_cast<std::int32_t>(csat->tables().size()));
}

// Why the set-up moves the component of smallest acentric factor second to
// last and the largest last. At 360 K the two-phase tie-lines of NC4, C1,
// C10 traced by the gamma flash in that order (the NC4 coordinate rising to
// the critical tie-line) carry a C1 coordinate 0.8 x_C1 + 0.2 y_C1 that
// first falls and then rises: with C1 as the gamma component two tie-lines
// share one coordinate and none reaches below the minimum, so the gamma
// space of the deck's order (C1, NC4, C10) cannot answer the known feeds
// that the set-up's order answers (ExampleMixtureFindGammaKnownAnswer).
TEST(GammaCSATTieLinesTest, WithMethaneAsGammaComponentTheFamilyFoldsAndFindGammaFails) {
  struct Fold {
    double p;
    double minimum;         // smallest C1 coordinate of the family
    double nc4AtMinimum;    // NC4 coordinate of that tie-line
  };
  for (const Fold& fold : {Fold{100.0, 0.431332, 0.365}, Fold{150.0, 0.537602, 0.185}}) {
    test::OneCellCompositional f = test::exampleGammaFluid();
    ASSERT_EQ(f.fluid.compNames, (std::vector<std::string>{"NC4", "C1", "C10"}));
    GammaFlashFluidModel model(f.inputs());
    std::vector<double> K(3), x(3), y(3), coordinate, nc4;
    for (double g = 0.005; g < 0.6; g += 0.01) {
      model.wilsonKValues(fold.p, 360.0, K);
      std::int32_t iterations = 0;
      ASSERT_EQ(model.gammaFlash(fold.p, 360.0, std::vector{g}, K, x, y, iterations), 0) << fold.p << " " << g;
      if (std::abs(x[0] - y[0]) < 1e-6) break;  // past the critical tie-line both phases are one
      coordinate.push_back(0.8 * x[1] + 0.2 * y[1]);
      nc4.push_back(g);
    }
    ASSERT_GE(coordinate.size(), 10u) << fold.p;
    const auto lowest = std::min_element(coordinate.begin(), coordinate.end());
    const auto at = static_cast<std::size_t>(lowest - coordinate.begin());
    EXPECT_NEAR(*lowest, fold.minimum, 1e-5) << fold.p;
    EXPECT_NEAR(nc4[at], fold.nc4AtMinimum, 1e-9) << fold.p;
    // An interior minimum, with both ends well above it: a fold, not noise.
    EXPECT_GT(coordinate.front() - *lowest, 5e-3) << fold.p;
    EXPECT_GT(coordinate.back() - *lowest, 1.5e-2) << fold.p;
    for (std::size_t i = 1; i < coordinate.size(); ++i) {
      if (i <= at) EXPECT_LT(coordinate[i], coordinate[i - 1]) << fold.p << " " << i;
      else EXPECT_GT(coordinate[i], coordinate[i - 1]) << fold.p << " " << i;
    }
  }

  // The deck's order: the same feeds in C1, NC4, C10.
  test::OneCellCompositional f = test::exampleGammaFluid(false);
  ASSERT_EQ(f.fluid.compNames, (std::vector<std::string>{"C1", "NC4", "C10"}));
  GammaFlashFluidModel model(f.inputs());
  StatisticsCounters statistics;
  const CsatSettings settings = test::twoPhaseSettings(3, 2, 100.0, 150.0, 1, 360.0, 360.0);
  auto csat = std::make_shared<GammaCSAT>(settings, CsatRunContext{statistics, 1e-4, 1e-8, 0, 1, -1, 0});
  GammaSpaceInputs inputs;
  inputs.cellCount = 2;
  GammaSpace space(3, 2, 1e-15, std::make_shared<GammaCSATTieLines>(csat), inputs);
  const std::vector<std::vector<double>> feeds = {{0.2, 0.3, 0.5}, {0.52, 0.18, 0.30}};
  const double pressures[2] = {150.0, 100.0};
  for (std::int32_t cell = 0; cell < 2; ++cell) {
    const std::vector<double>& feed = feeds[static_cast<std::size_t>(cell)];
    const std::vector<ADScalar> z(feed.begin(), feed.end());
    ADScalar gamma[1] = {0.3};
    ADScalar fractions[2] = {0.4, 0.6};
    bool above = false;
    EXPECT_FALSE(space.FindGamma(ADScalar(pressures[cell]), ADScalar(360.0), z.data(), fractions, gamma, cell,
                                 &model, above))
        << cell;
    EXPECT_EQ(gamma[0].value(), 0.3) << cell;
    EXPECT_EQ(fractions[0].value(), 0.4) << cell;
    EXPECT_TRUE(space.cellVertexIds(cell).empty()) << cell;
  }
  EXPECT_EQ(space.vertexCount(), 0);
}

}  // namespace
}  // namespace kova
namespace kova {
namespace {

// Vertex tables of the six-component gas-injection fluid in the gamma order
// (C3 C6 C10 C15 C1 C20) on the example's grid (49 nodes, 100 to 460 bar,
// 344.26 K; band of 5 bar in 3 levels) against the tables the tie-line
// solver gave when its Newton Jacobian came from AD fugacities: the
// critical-pressure bisection takes the same decisions (equal critical
// pressures and rows), a grid tie-line agrees to round-off and the
// near-critical one (where the solve is ill-conditioned) to 1e-10.
TEST(GammaCSATTieLinesTest, SixComponentVertexTablesKeepTheirCriticalPressures) {
  test::OneCellCompositional f({1, 2, 3, 4, 0, 5}, 8);
  f.fluid.eosSsiTolerance = 1e-4;
  f.fluid.eosTolerance = 1e-8;
  f.fluid.eosMaxIterations = 100;
  GammaFlashFluidModel model(f.inputs());
  StatisticsCounters statistics;
  CsatSettings settings = test::twoPhaseSettings(6, 49, 100.0, 460.0, 1, 344.26, 344.26);
  settings.shiftP = 5.0;
  settings.nRefine = 3;
  settings.nSamples = 3;
  auto csat = std::make_shared<GammaCSAT>(settings, CsatRunContext{statistics, 1e-4, 1e-8, 0, 1, -1, 0});
  csat->setGammaFluidModel(&model);
  struct Case {
    std::vector<double> gamma;
    double criticalPressure;
    std::int32_t criticalRow, bandRow;
  };
  const Case cases[] = {{{0.03, 0.07, 0.2, 0.15}, 184.32959735393524, 12, 10},
                        {{0.1, 0.06, 0.12, 0.1}, 197.17740893363953, 13, 12},
                        {{0.15, 0.03, 0.06, 0.04}, 250.06632030010223, 21, 19},
                        {{0.02, 0.05, 0.25, 0.2}, 177.95411348342896, 11, 9}};
  for (const Case& c : cases) {
    ASSERT_TRUE(csat->addTieLineTable(c.gamma, false, false)) << c.gamma[0];
    const TieLineTable& t = *csat->tables().back();
    EXPECT_NEAR(t.criticalPressure[0], c.criticalPressure, 1e-12 * c.criticalPressure) << c.gamma[0];
    EXPECT_EQ(t.criticalRow[0], c.criticalRow) << c.gamma[0];
    EXPECT_EQ(t.bandRow[0], c.bandRow) << c.gamma[0];
  }
  // The oil's table: gas then oil compositions at node 6 (130 bar) and at
  // the critical row.
  const TieLineTable& oil = *csat->tables().front();
  const double node6[] = {0.016197432216123755, 0.0079476189920514584, 0.0033025986790962175,
                          0.00032308191379178114, 0.97223742926582968, -8.1610668929607415e-06,
                          0.033450641945969056, 0.085513095251987137, 0.24917435033022595,
                          0.18741922952155204, 0.4793091941029593, -0.034866511152693527};
  const double critical[] = {0.017922516147797857, 0.01354959511991435, 0.0096120020978626621,
                             0.001841411590013339, 0.95748872535831575, -0.00041425031390379923,
                             0.033019370963050534, 0.084112601220021413, 0.24759699947553432,
                             0.18703964710249665, 0.61994711973093464, -0.17171573849203753};
  const auto atNode6 = oil.composition(6, 0);
  const auto atCritical = oil.composition(12, 0);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_NEAR(atNode6[i], node6[i], 1e-13) << i;
    EXPECT_NEAR(atCritical[i], critical[i], 1e-10) << i;
  }
}

}  // namespace
}  // namespace kova
