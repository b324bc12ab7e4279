// The gamma space over the run's GammaCSAT and the gamma flash of the
// example mixture (NC4, C1, C10 with Peng-Robinson at 360 K, pressure nodes
// 100 and 150 bar): FindGamma against tie-lines computed independently.
#include <gtest/gtest.h>

#include <memory>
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

}  // namespace
}  // namespace kova
