// Inflow of a well whose perforations have different well indices: each
// perforation flows through its own index.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/Logger.hpp"
#include "wells/WellFixture.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using test::controlList;
using test::WellFixture;

std::size_t at(std::int32_t k) { return static_cast<std::size_t>(k); }

class PerforationIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override {
    SimulationData::instance().gridGeometry.MULTPERM.clear();
    Logger::instance().resetForTests();
  }
};

// A producer through three cells of a column, indices 1.5, 2.75 and 0.9,
// permeability multipliers 1.2, 0.8 and 1.05: the phase rate of perforation
// i is M_i x WI_i x mobility x (p_cell - p_perforation), and the linear rate
// model sums the perforations' own slopes.
TEST_F(PerforationIndexTest, EachPerforationFlowsThroughItsOwnIndex) {
  WellFixture f(test::box(1, 1, 3), {0.3, 0.5, 0.65}, {190.0, 194.0, 199.0});
  SimulationData::instance().gridGeometry.MULTPERM = {1.2, 0.8, 1.05};
  f.build(1);
  const CellPropertyLayout& l = f.layout();
  const std::vector<double> index = {1.5, 2.75, 0.9}, multiplier = {1.2, 0.8, 1.05};
  auto owned = std::make_unique<StdWell>("P1", -1, std::vector<int32_t>{0, 1, 2}, std::vector<double>(f.grid().depth),
                                         std::vector<ADScalar>(index.begin(), index.end()),
                                         controlList(ControlBHP, ControlNone, 0.0, 120.0));
  owned->referenceDepth = f.grid().depth[0];
  StdWell& w = f.addWell(std::move(owned));
  ASSERT_EQ(w.numPerforations(), 3);
  w.assembleWellEquations();

  double slope = 0.0;
  for (int32_t i = 0; i < 3; ++i) {
    const double dp = w.perforationPressureDifference(i);
    ASSERT_GT(dp, 10.0) << "perforation " << i << " produces";
    for (int32_t p = 0; p < 2; ++p) {
      const double mobility = f.cell(i, l.MOBILITY + p).value(), b = f.cell(i, l.DENSITY + p).value();
      ASSERT_GT(mobility, 0.0);
      const double q = multiplier[at(i)] * index[at(i)] * mobility * dp;
      EXPECT_NEAR(w.perforationPhaseRate(i, p).value(), q, 1e-10 * q) << "perforation " << i << ", phase " << p;
      slope -= b * multiplier[at(i)] * index[at(i)] * mobility;
    }
  }
  EXPECT_NEAR(w.state().totalMolarSlope, slope, 1e-10 * std::abs(slope));
}

}  // namespace
}  // namespace kova
