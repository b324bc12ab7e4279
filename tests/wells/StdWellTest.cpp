#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "support/FDJacobianCheck.hpp"
#include "wells/WellFixture.hpp"

namespace kova {
namespace {

using test::controlList;
using test::WellFixture;
using tanglo::ADScalar;

constexpr double kG = 0.0000980665;

class StdWellTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override {
    SimulationData::instance().gridGeometry.MULTPERM.clear();
    Logger::instance().resetForTests();
  }
};

std::size_t at(std::int32_t k) { return static_cast<std::size_t>(k); }

// One perforation, reference depth at the perforation: the inflow of each
// phase is M x WI x mobility x (p_cell - BHP), with the cell's upstream
// properties, and it leaves the cell's component rows as rate x dt.
TEST_F(StdWellTest, SinglePerforationInflowIsWellIndexTimesMobilityTimesDrawdown) {
  WellFixture f(test::line(3), {0.3, 0.55, 0.7}, {210.0, 195.0, 180.0});
  SimulationData::instance().gridGeometry.MULTPERM = {1.1, 1.3, 0.7};
  f.build(1);
  const CellPropertyLayout& l = f.layout();
  auto owned = std::make_unique<StdWell>("P1", -1, std::vector<int32_t>{1}, std::vector<double>{f.grid().depth[1]},
                                         std::vector<ADScalar>{2.5}, controlList(ControlBHP, ControlNone, 0.0, 150.0));
  owned->referenceDepth = f.grid().depth[1];
  StdWell& w = f.addWell(std::move(owned));
  ASSERT_EQ(w.numPerforations(), 1);
  EXPECT_EQ(w.currentControl().kind, ControlBHP);
  EXPECT_DOUBLE_EQ(w.bhpValue().value(), 150.0);
  EXPECT_EQ(w.flashStates.size(), 2u);  // the perforation and the wellbore mixture, not every cell

  w.assembleWellEquations();
  const double drawdown = 195.0 - 150.0;
  EXPECT_NEAR(w.perforationRow(0)[at(l.PRES)].value(), 150.0, 1e-12);
  double total = 0.0, slope = 0.0;
  for (int32_t p = 0; p < 2; ++p) {
    const double mobility = f.cell(1, l.MOBILITY + p).value(), b = f.cell(1, l.DENSITY + p).value();
    ASSERT_GT(mobility, 0.0);
    const double q = 1.3 * 2.5 * mobility * drawdown;
    EXPECT_NEAR(w.perforationPhaseRate(0, p).value(), q, 1e-10 * q) << "phase " << p;
    EXPECT_NEAR(w.perforationComponentRates[at(p)].value(), b * q, 1e-10 * b * q) << "component " << p;
    total += b * q;
    slope -= b * 1.3 * 2.5 * mobility;
  }
  EXPECT_NEAR(w.totalMolarRate.value(), total, 1e-10 * total);
  // The linear model reproduces the rate at the current BHP.
  EXPECT_NEAR(w.totalMolarSlope, slope, 1e-10 * std::abs(slope));
  EXPECT_NEAR(w.totalMolarSlope * 150.0 + w.totalMolarIntercept, total, 1e-9 * total);
  EXPECT_TRUE(w.flowsRightWay);

  std::vector<ADScalar> residual = f.residual();
  std::vector<double> scales(residual.size(), 0.0);
  w.assembleControlEquation(residual, scales, 0.5, {});
  const std::uint64_t bhp = static_cast<std::uint64_t>(w.bhpColumn());
  for (int32_t k = 0; k < 2; ++k) {
    const double rate = w.perforationComponentRates[at(k)].value();
    EXPECT_NEAR(residual[WellFixture::row(1, k)].value(), -0.5 * rate, 1e-10 * rate);
    // d/dBHP of -dt x b q = dt x b x M WI mobility.
    const double b = f.cell(1, l.DENSITY + k).value(), mobility = f.cell(1, l.MOBILITY + k).value();
    EXPECT_NEAR(residual[WellFixture::row(1, k)].derivative(bhp), 0.5 * b * 1.3 * 2.5 * mobility, 1e-9 * rate);
  }
  for (int32_t c : {0, 2})
    for (int32_t k = 0; k < 2; ++k) EXPECT_EQ(residual[WellFixture::row(c, k)].value(), 0.0);
  const auto wellRow = static_cast<std::size_t>(w.offset());
  EXPECT_EQ(wellRow, 9u);
  EXPECT_DOUBLE_EQ(residual[wellRow].value(), 0.0);  // BHP - 150
  EXPECT_DOUBLE_EQ(residual[wellRow].derivative(bhp), 1.0);
  EXPECT_DOUBLE_EQ(scales[wellRow], 150.0);
}

}  // namespace
}  // namespace kova
