#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "formulations/AllocationCounter.hpp"
#include "support/FDJacobianCheck.hpp"
#include "wells/MLSBHandler.hpp"
#include "wells/WellLinearBlock.hpp"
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
  EXPECT_EQ(w.state().flashStates.size(), 2u);  // the perforation and the wellbore mixture, not every cell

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
  EXPECT_NEAR(w.state().totalMolarSlope, slope, 1e-10 * std::abs(slope));
  EXPECT_NEAR(w.state().totalMolarSlope * 150.0 + w.state().totalMolarIntercept, total, 1e-9 * total);
  EXPECT_TRUE(w.state().flowsRightWay);

  std::vector<ADScalar> residual = f.residual();
  std::vector<double> scales(residual.size(), 0.0);
  w.assembleControlEquation(residual, scales, 0.5, {});
  const std::uint64_t bhp = static_cast<std::uint64_t>(WellLinearBlock().bhpColumn(w));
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

// A formulation with one balance row per cell (the total of the components,
// as a sequential flow step has): the well hands every perforation source to
// the formulation, which sums them into that row; nothing is dropped and
// nothing lands in another row.
struct OneRowFormulation : test::TwoComponentFormulation {
  using TwoComponentFormulation::TwoComponentFormulation;
  void addWellSources(std::span<ADScalar> cellRows, std::span<const ADScalar> sources, double dt) const override {
    for (const ADScalar& q : sources) cellRows[0] -= q * dt;
  }
};

TEST_F(StdWellTest, TheFormulationPlacesThePerforationSources) {
  WellFixture f(test::line(3), {0.3, 0.55, 0.7}, {210.0, 195.0, 180.0});
  f.build(1);
  OneRowFormulation oneRow(FormulationInputs{f.simulation, f.layout(), f.fluidData.phaseStatus});
  auto owned = std::make_unique<StdWell>("P1", -1, std::vector<int32_t>{1}, std::vector<double>{f.grid().depth[1]},
                                         std::vector<ADScalar>{2.5}, controlList(ControlBHP, ControlNone, 0.0, 150.0));
  owned->referenceDepth = f.grid().depth[1];
  StdWell& w = *owned;
  std::int32_t total = f.cells() * 3;
  w.setOffset(total);
  w.setup(f.cells(), 0, &f.unknowns, &f.stepStart, &oneRow, *f.fluid, *f.context, false);
  f.wells.push_back(std::move(owned));
  f.renumber();
  w.assembleWellEquations();
  const double q0 = w.perforationComponentRates[0].value(), q1 = w.perforationComponentRates[1].value();
  ASSERT_GT(q0, 0.0);
  ASSERT_GT(q1, 0.0);
  std::vector<ADScalar> residual = f.residual();
  std::vector<double> scales(residual.size(), 0.0);
  w.assembleControlEquation(residual, scales, 0.5, {});
  EXPECT_NEAR(residual[3].value(), -0.5 * (q0 + q1), 1e-12 * (q0 + q1));
  for (const std::size_t r : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 8u}) EXPECT_EQ(residual[r].value(), 0.0) << "row " << r;
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// Four perforations down a column, the BHP reference between the second and
// the third (nearer the second): the walk starts at the second perforation
// and goes up and down, each step using the density of the perforation nearer
// the reference; a flowing perforation's density is the flow-weighted mean of
// the phase mass densities.
TEST_F(StdWellTest, MultiplePerforationPressuresFollowTheHydrostaticWalk) {
  WellFixture f(test::box(1, 1, 4), {0.25, 0.45, 0.6, 0.8}, {190.0, 193.0, 197.0, 201.0});
  f.build(1);
  const CellPropertyLayout& l = f.layout();
  const std::vector<double>& d = f.grid().depth;
  const double reference = d[1] + 0.3 * (d[2] - d[1]);
  auto owned = std::make_unique<StdWell>("P1", -1, std::vector<int32_t>{0, 1, 2, 3}, std::vector<double>(d),
                                         std::vector<ADScalar>{1.5, 2.0, 2.5, 3.0},
                                         controlList(ControlBHP, ControlNone, 0.0, 120.0));
  owned->referenceDepth = reference;
  StdWell& w = f.addWell(std::move(owned));
  EXPECT_EQ(w.reference, 1);
  w.assembleWellEquations();

  std::vector<double> rho(4), p(4);
  for (int32_t i = 0; i < 4; ++i) {
    double num = 0.0, den = 0.0;
    for (int32_t ph = 0; ph < 2; ++ph) {
      num += f.cell(i, l.MOBILITY + ph).value() * f.cell(i, l.MASS_DENSITY + ph).value();
      den += f.cell(i, l.MOBILITY + ph).value();
    }
    rho[at(i)] = num / den;  // flow-weighted = mobility-weighted when all phases share one drawdown
    EXPECT_NEAR(w.mixtureDensities[at(i)].value(), rho[at(i)], 1e-9 * rho[at(i)]) << "perforation " << i;
    p[at(i)] = w.perforationRow(i)[at(l.PRES)].value();
  }
  EXPECT_GT(std::abs(rho[0] - rho[3]), 1.0);  // the cells differ, so a wrong index shows
  EXPECT_NEAR(p[1], 120.0 + (d[1] - reference) * kG * rho[1], 1e-10);
  EXPECT_NEAR(p[0], p[1] + (d[0] - d[1]) * kG * rho[1], 1e-10);
  EXPECT_NEAR(p[2], p[1] + (d[2] - d[1]) * kG * rho[1], 1e-10);
  EXPECT_NEAR(p[3], p[2] + (d[3] - d[2]) * kG * rho[2], 1e-10);
  for (int32_t i = 0; i < 4; ++i)
    EXPECT_NEAR(w.perforationPressureDifference(i), f.cell(i, l.PRES).value() - p[at(i)], 1e-12);

  // The heads are those of the step's start: another state within the step
  // (the cells' water saturations and so the densities change) keeps them,
  // and the derivatives of the wellbore pressures are the BHP's alone.
  for (int32_t i = 0; i < 4; ++i) f.cell(i, l.ZC) = f.cell(i, l.ZC).value() * 0.7;
  f.block->computeAllCellProperties();
  w.bhpValue() = ADScalar(110.0, 1006);
  w.assembleWellEquations();
  EXPECT_GT(std::abs(w.mixtureDensities[0].value() - rho[0]), 1.0);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(w.perforationRow(i)[at(l.PRES)].value(), p[at(i)] - 10.0, 1e-10) << i;
    EXPECT_EQ(w.perforationRow(i)[at(l.PRES)].derivative(1006), 1.0) << i;
  }
  // A saved state starts the next step: its densities become the heads.
  WellState saved;
  saved = w.saveState();
  std::vector<double> now(4);
  for (int32_t i = 0; i < 4; ++i) now[at(i)] = w.mixtureDensities[at(i)].value();
  w.assembleWellEquations();
  const double p1 = w.perforationRow(1)[at(l.PRES)].value();
  EXPECT_NEAR(p1, 110.0 + (d[1] - reference) * kG * now[1], 1e-10);
  EXPECT_NEAR(w.perforationRow(3)[at(l.PRES)].value(),
              p1 + (d[2] - d[1]) * kG * now[1] + (d[3] - d[2]) * kG * now[2], 1e-10);
  // Restoring a saved state gives its heads back.
  WellState start;
  start = saved;
  for (double& v : start.vAverageDensity) v = 900.0;
  w.setState(start);
  w.assembleWellEquations();
  EXPECT_NEAR(w.perforationRow(0)[at(l.PRES)].value(), 110.0 + (d[0] - reference) * kG * 900.0, 1e-10);
}

// A perforation whose wellbore pressure exceeds its cell's, in a producer
// that may not cross-flow, gives no inflow and a log line; its density is
// then the mobility-weighted mean. When no perforation flows the right way
// the constraint check fails.
TEST_F(StdWellTest, ForbiddenInverseFlowGivesZeroRatesAndFailsTheConstraintWhenEverywhere) {
  WellFixture f(test::box(1, 1, 3), {0.3, 0.5, 0.7}, {190.0, 193.0, 150.0});
  f.build(1);
  const CellPropertyLayout& l = f.layout();
  const std::vector<double>& d = f.grid().depth;
  WellSpecification spec;
  spec.crossflow = false;
  auto owned = std::make_unique<StdWell>("P2", -1, std::vector<int32_t>{0, 1, 2}, std::vector<double>(d),
                                         std::vector<ADScalar>{1.5, 2.0, 2.5},
                                         controlList(ControlBHP, ControlNone, 0.0, 170.0), spec);
  owned->referenceDepth = d[0];
  StdWell& w = f.addWell(std::move(owned));
  EXPECT_FALSE(w.allowInverseFlow);
  const std::string log = test::captureLog(2, [&] { w.assembleWellEquations(); });
  EXPECT_NE(log.find("-- Inverse flow in P2 well at 2 perforation with Dp =  "), std::string::npos) << log;
  EXPECT_EQ(log.find("at 0 perforation"), std::string::npos);
  for (int32_t ph = 0; ph < 2; ++ph) {
    EXPECT_EQ(w.perforationPhaseRate(2, ph).value(), 0.0);
    EXPECT_TRUE(w.perforationPhaseRate(2, ph).isConstant());
    EXPECT_GT(w.perforationPhaseRate(0, ph).value(), 0.0);
  }
  const auto row = w.perforationRow(2);
  double num = 0.0, den = 0.0;
  for (int32_t ph = 0; ph < 2; ++ph) {
    num += row[at(l.MOBILITY + ph)].value() * row[at(l.MASS_DENSITY + ph)].value();
    den += row[at(l.MOBILITY + ph)].value();
  }
  ASSERT_GT(den, 0.0);
  EXPECT_NEAR(w.mixtureDensities[2].value(), num / den, 1e-9 * num / den);
  EXPECT_TRUE(w.checkConstraint());

  // Every perforation against the flow: no right-way perforation.
  w.bhpValue() = 260.0;
  test::captureLog(2, [&] { w.assembleWellEquations(); });
  EXPECT_FALSE(w.state().flowsRightWay);
  EXPECT_EQ(w.totalMolarRate.value(), 0.0);
  EXPECT_FALSE(w.checkConstraint());
}

// The AD derivatives of the perforation sources and of the control row with
// respect to the BHP and the perforated cells' unknowns match central
// differences: a producer on an oil-rate control (rates at standard
// conditions through the wellbore-mixture flash) and an injector (stream
// evaluated at the wellbore, cell mobility shared by volume), both with
// several perforations and a walk in both directions; a producer and a shut
// well whose middle perforation takes the wellbore mixture back (its
// composition depends on the other perforations' cells).
TEST_F(StdWellTest, PerforationSourcesAndControlRowMatchFiniteDifferences) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t kind;
    double rate;
    double bhp;
    double bhpStart;
    std::vector<double> pressures;
  };
  const Case cases[] = {
      {"producer ORAT", -1, ControlORAT, 40.0, 100.0, 160.0, {190.0, 193.0, 197.0}},
      {"injector BHP", 1, ControlBHP, -80.0, 240.0, 240.0, {190.0, 193.0, 197.0}},
      {"injector WRAT", 1, ControlWRAT, -30.0, 260.0, 215.0, {180.0, 200.0, 196.0}},
      // The middle perforation takes the wellbore mixture back.
      {"producer ORAT taking fluid back", -1, ControlORAT, 40.0, 100.0, 181.0, {190.0, 172.0, 197.0}},
      {"shut producer cross-flowing", -1, ControlNone, 0.0, 0.0, 181.0, {190.0, 172.0, 197.0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Saturations off the relative-permeability table nodes (0.2, 0.5, 0.8).
    WellFixture f(test::box(1, 1, 3), {0.33, 0.57, 0.71}, k.pressures);
    f.build(1);
    const CellPropertyLayout& l = f.layout();
    const std::vector<double>& d = f.grid().depth;
    const bool shut = k.kind == ControlNone;
    auto owned = std::make_unique<StdWell>(
        "W", k.type, std::vector<int32_t>{0, 1, 2}, std::vector<double>(d), std::vector<ADScalar>{1.5, 2.0, 2.5},
        controlList(shut ? ControlORAT : k.kind, k.kind == ControlBHP ? ControlNone : ControlBHP, k.rate, k.bhp,
                    {0.85, 0.15}));
    owned->referenceDepth = d[1] - 1.0;
    StdWell* added = nullptr;
    test::captureLog(2, [&] { added = &f.addWell(std::move(owned)); });
    StdWell& w = *added;
    if (shut) w.setControl(w.controls.back(), false);
    w.bhpValue() = k.bhpStart;
    test::captureLog(2, [&] { w.assembleWellEquations(); });

    std::vector<double> x0;
    for (int32_t c = 0; c < 3; ++c) {
      x0.push_back(f.cell(c, l.PRES).value());
      x0.push_back(f.cell(c, l.ZC).value());
    }
    x0.push_back(k.bhpStart);
    const auto rows = [&](const std::vector<ADScalar>& x) {
      for (int32_t c = 0; c < 3; ++c) {
        f.cell(c, l.PRES) = x[at(2 * c)];
        f.cell(c, l.ZC) = x[at(2 * c + 1)];
      }
      f.block->computeAllCellProperties();
      w.bhpValue() = x.back();
      // The heads are those of the step's start, numbers through the step.
      test::captureLog(2, [&] { w.assembleWellEquations(); });
      std::vector<ADScalar> r = f.residual();
      std::vector<double> scales(r.size(), 0.0);
      w.assembleControlEquation(r, scales, 0.7, {});
      return r;
    };
    test::FDJacobianOptions options;
    options.variables = {1000, 1001, 1002, 1003, 1004, 1005, 1006};
    options.relativeTolerance = 1e-5;
    options.absoluteTolerance = 1e-7;
    test::expectJacobianMatches(rows, x0, options);
    // The checked rows are not trivially constant.
    const std::vector<ADScalar> r = rows(std::vector<ADScalar>(x0.begin(), x0.end()));
    EXPECT_NE(r[WellFixture::row(2, 0)].value(), 0.0);
    if (k.kind != ControlBHP) {
      EXPECT_NE(r[at(w.offset())].value(), 0.0);
    }
    // Producers take from every cell, injectors give to every cell; the
    // middle cell of the last cases takes fluid back.
    const bool back = k.pressures[1] < 180.0;
    for (int32_t i = 0; i < 3; ++i)
      EXPECT_EQ(k.type * -w.perforationPressureDifference(i) > 0.0, !(back && i == 1)) << i;
    if (back) {
      EXPECT_LT(w.perforationComponentRates[at(w.componentRateWidth)].value(), 0.0);
      EXPECT_LT(w.perforationComponentRates[at(w.componentRateWidth + 1)].value(), 0.0);
    }
  }
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// The rows a Newton iteration assembles for one cell with one well (the
// cell's accumulation and the well's source, and the well's control row)
// match central differences in the cell's unknowns and the BHP.
TEST_F(StdWellTest, AssembledRowsOfOneCellWithOneWellMatchFiniteDifferences) {
  WellFixture f(test::box(1, 1, 1), {0.42}, {205.0});
  f.build(1);
  const CellPropertyLayout& l = f.layout();
  auto owned = std::make_unique<StdWell>("P1", -1, std::vector<int32_t>{0}, std::vector<double>{f.grid().depth[0]},
                                         std::vector<ADScalar>{3.5}, controlList(ControlLRAT, ControlBHP, 90.0, 150.0));
  owned->referenceDepth = f.grid().depth[0] - 12.0;
  StdWell& w = f.addWell(std::move(owned));
  w.bhpValue() = 175.0;
  w.assembleWellEquations();
  const ADScalar frozen = w.mixtureDensities[0].value();
  const auto rows = [&](const std::vector<ADScalar>& x) {
    f.cell(0, l.PRES) = x[0];
    f.cell(0, l.ZC) = x[1];
    f.block->computeAllCellProperties();
    w.bhpValue() = x[2];
    w.mixtureDensities[0] = frozen;
    std::vector<ADScalar> r = f.residual();
    std::vector<double> accumulation(r.size(), 0.0), scales(r.size(), 0.0);
    f.block->assembleCellTerms(r, accumulation);
    w.assembleWellEquations();
    w.assembleControlEquation(r, scales, 0.25, {});
    return r;
  };
  test::FDJacobianOptions options;
  options.variables = {2000, 2001, 2002};
  options.relativeTolerance = 1e-5;
  options.unknownNames = {"PRES", "ZC_0", "BHP"};
  test::expectJacobianMatches(rows, {205.3, 0.4213, 176.0}, options);
  const std::vector<ADScalar> r = rows({ADScalar(205.3, 2000), ADScalar(0.4213, 2001), ADScalar(176.0, 2002)});
  // LRAT: oil plus water at standard conditions minus the target.
  EXPECT_NEAR(r[3].value(), w.wellPhaseRates[0].value() + w.wellPhaseRates[1].value() - 90.0, 1e-9);
  EXPECT_NE(r[3].derivative(2002), 0.0);
}

// Set-up: the wellbore pressure at the reference perforation starts at 0.9
// (producer) or 1.1 (injector) times its cell's pressure; a rate control
// takes the BHP from it through the head to the reference depth, or, when
// that violates the limit, halfway between the head-corrected cell pressure
// and the limit; a BHP control starts at its target.
TEST_F(StdWellTest, InitialBhpFollowsTheControlAndTheLimit) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t kind;
    double limit;
    bool halfway;
  };
  const Case cases[] = {
      {"producer rate, estimate above the limit", -1, ControlORAT, 120.0, false},
      {"producer rate, estimate below the limit", -1, ControlORAT, 185.0, true},
      {"injector rate, estimate below the limit", 1, ControlWRAT, 260.0, false},
      {"injector rate, estimate above the limit", 1, ControlWRAT, 205.0, true},
      {"producer on BHP", -1, ControlBHP, 150.0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WellFixture f(test::box(1, 1, 2), {0.35, 0.6}, {196.0, 199.0});
    f.build(1);
    const CellPropertyLayout& l = f.layout();
    const std::vector<double>& d = f.grid().depth;
    const double rate = k.type == -1 ? 30.0 : -30.0;
    auto owned = std::make_unique<StdWell>("W", k.type, std::vector<int32_t>{0, 1}, std::vector<double>(d),
                                           std::vector<ADScalar>{1.5, 2.5},
                                           controlList(k.kind, k.kind == ControlBHP ? ControlNone : ControlBHP,
                                                       rate, k.limit));
    owned->referenceDepth = d[1] + 4.0;  // below both: perforation 1 is the reference
    std::string log;
    StdWell* w = nullptr;
    log = test::captureLog(2, [&] { w = &f.addWell(std::move(owned)); });
    EXPECT_EQ(w->reference, 1);
    EXPECT_NE(log.find("Well W switched to "), std::string::npos) << log;  // set-up reports the first control
    const double pCell = 199.0;
    const double bhp = w->bhpValue().value();
    // The density of the first estimate (the injected stream's depends on the
    // wellbore pressure).
    w->perforationRow(1)[at(l.PRES)] = (k.type == -1 ? 0.9 : 1.1) * pCell;
    w->computePerforation(f.block->row(1), w->perforationRow(1), 1);
    const double head = (d[1] - (d[1] + 4.0)) * kG * w->mixtureDensities[1].value();
    const double estimate = (k.type == -1 ? 0.9 : 1.1) * pCell - head;
    double expected = estimate;
    if (k.kind == ControlBHP) expected = k.limit;
    else if (k.halfway) expected = 0.5 * (pCell - head + k.limit);
    EXPECT_NEAR(bhp, expected, 1e-9) << "estimate " << estimate;
    EXPECT_EQ(f.cell(1, l.PRES).value(), pCell);
  }
}

// Newton update of the BHP: a producer at or above its limit stops at 0.9 x
// the limit, an injector at or below it at 1.1 x the limit; a BHP control
// keeps the BHP; a negative BHP fails the update with a log line; the change
// goes to the well's change record.
TEST_F(StdWellTest, BhpUpdateClampsAtTheLimitAndFailsWhenNegative) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t kind;
    double old, increment;
    int32_t result;
    double expected;
  };
  const Case cases[] = {
      {"producer far below the limit", -1, ControlORAT, 110.0, 50.0, 0, 90.0},
      {"producer within reach", -1, ControlORAT, 110.0, 15.0, 0, 95.0},
      {"producer already below the limit", -1, ControlORAT, 80.0, 20.0, 0, 60.0},
      {"injector far above the limit", 1, ControlWRAT, 95.0, -40.0, 0, 110.0},
      {"injector already above the limit", 1, ControlWRAT, 120.0, -40.0, 0, 160.0},
      {"BHP control keeps its BHP", -1, ControlBHP, 100.0, 30.0, 0, 100.0},
      {"negative BHP fails", -1, ControlORAT, 50.0, 60.0, -1, 50.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WellFixture f(test::box(1, 1, 1), {0.42}, {205.0});
    f.build(1);
    auto owned = std::make_unique<StdWell>("W", k.type, std::vector<int32_t>{0}, std::vector<double>{f.grid().depth[0]},
                                           std::vector<ADScalar>{3.5},
                                           controlList(k.kind, k.kind == ControlBHP ? ControlNone : ControlBHP,
                                                       k.type * -20.0, 100.0));
    owned->referenceDepth = f.grid().depth[0];
    StdWell* w = nullptr;
    test::captureLog(2, [&] { w = &f.addWell(std::move(owned)); });
    w->bhpValue().setValue(k.old);
    w->maxChange().setLimits(0.5, 0.2, 0.1);
    w->maxChange().reset();
    std::vector<double> update(static_cast<std::size_t>(w->offset() + 1), 0.0);
    update[static_cast<std::size_t>(w->offset())] = k.increment;
    std::int32_t result = 0;
    const std::string log = test::captureLog(2, [&] { result = w->updateVariables(update); });
    EXPECT_EQ(result, k.result);
    EXPECT_DOUBLE_EQ(w->bhpValue().value(), k.expected);
    EXPECT_FALSE(w->bhpValue().isConstant());  // still the unknown
    if (k.result < 0) {
      EXPECT_NE(log.find("Well: W, BHP = -10\n"), std::string::npos) << log;
    } else if (k.kind != ControlBHP) {
      EXPECT_EQ(w->maxChange().updateCount, 1);
      EXPECT_EQ(w->maxChange().dpCell, f.cells());  // the node's item
      EXPECT_NEAR(w->maxChange().maxDp, k.expected - k.old, 1e-12);
    }
  }
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// The producer of the saved-state tests: ORAT 30 with a BHP limit of 150 on
// both cells of a 2-cell column, assembled at a BHP of 170.
StdWell& addAssembledProducer(WellFixture& f) {
  auto owned = std::make_unique<StdWell>("P1", -1, std::vector<int32_t>{0, 1}, std::vector<double>(f.grid().depth),
                                         std::vector<ADScalar>{1.5, 2.5}, controlList(ControlORAT, ControlBHP, 30.0, 150.0));
  owned->referenceDepth = f.grid().depth[0];
  StdWell* w = nullptr;
  test::captureLog(2, [&] { w = &f.addWell(std::move(owned)); });
  w->bhpValue().setValue(170.0);
  w->assembleWellEquations();
  return *w;
}

// Saving and restoring: the BHP, the wellbore pressures, temperatures,
// compositions and densities of the perforations, the perforation rates, the
// rate model and the active control come back; a different saved control is
// reported whatever the report flag; a record carrying a control list
// replaces the well's list.
TEST_F(StdWellTest, SavedStateRestoresTheWellAndItsControl) {
  WellFixture f(test::box(1, 1, 2), {0.35, 0.6}, {196.0, 199.0});
  f.build(1);
  const CellPropertyLayout& l = f.layout();
  StdWell* w = &addAssembledProducer(f);
  w->state().switchCounter = 5;
  WellState saved;
  saved = w->saveState();
  EXPECT_EQ(w->state().switchCounter, 0);
  ASSERT_EQ(saved.vPressures.size(), 3u);
  EXPECT_DOUBLE_EQ(saved.vPressures[0], 170.0);
  EXPECT_DOUBLE_EQ(saved.vPressures[2], w->perforationRow(1)[at(l.PRES)].value());
  EXPECT_EQ(saved.vZ.size(), 4u);
  EXPECT_EQ(saved.vPhaseRates.size(), 4u);
  EXPECT_EQ(saved.vPhaseRatesAtSC.size(), 3u);
  EXPECT_EQ(saved.vDoubleData.size(), 6u);  // np slopes, np intercepts, nc flash values
  EXPECT_EQ(saved.vIntData, (std::vector<int32_t>{-1, w->state().mixtureStatus, 0, ControlORAT}));
  EXPECT_TRUE(saved.controls.empty());

  const double q = w->perforationPhaseRate(1, 1).value(), rho = w->mixtureDensities[1].value();
  const double slope = w->state().phaseSlopes[1], p1 = w->perforationRow(1)[at(l.PRES)].value();
  test::captureLog(2, [&] { w->setControl(w->controls[1], false); });
  w->assembleWellEquations();
  w->state().phaseSlopes[1] = 0.0;
  ASSERT_NE(w->bhpValue().value(), 170.0);
  const std::string log = test::captureLog(2, [&] { w->setState(saved); });
  EXPECT_EQ(w->state().activeControl, 0);
  EXPECT_NE(log.find("Well P1 switched to ORAT control at 30.0"), std::string::npos) << log;
  EXPECT_DOUBLE_EQ(w->bhpValue().value(), 170.0);
  EXPECT_FALSE(w->bhpValue().isConstant());
  EXPECT_DOUBLE_EQ(w->perforationRow(1)[at(l.PRES)].value(), p1);
  EXPECT_DOUBLE_EQ(w->perforationPhaseRate(1, 1).value(), q);
  EXPECT_DOUBLE_EQ(w->mixtureDensities[1].value(), rho);
  EXPECT_DOUBLE_EQ(w->state().phaseSlopes[1], slope);

  // The same control: no report. A record with a list: the list is replaced.
  saved.controls = controlList(ControlWRAT, ControlBHP, 12.0, 140.0);
  EXPECT_EQ(test::captureLog(2, [&] { w->setState(saved); }), "");
  EXPECT_EQ(w->controls.size(), 3u);
  EXPECT_EQ(w->currentControl().kind, ControlWRAT);
}

// The non-zero derivatives of a, by column.
std::vector<std::pair<std::uint64_t, double>> derivativesOf(const ADScalar& a) {
  std::vector<std::pair<std::uint64_t, double>> out;
  for (const tanglo::DerivativeEntry& e : a.gradient())
    for (std::uint64_t s = 0; s < 4; ++s)
      if (e.slots.p_data[s] != 0.0) out.emplace_back(4 * e.block + s, e.slots.p_data[s]);
  return out;
}

// A well's state is one value: saved, then changed by a control switch, a
// different rate model, other flash memories and counters and a new BHP, it
// comes back equal by assignment, and the next assembly gives the residual
// of the saved state bit for bit (values and derivatives). A record read
// from the file (no run state) gives back its own fields only: the well keeps
// the rest of its run state.
TEST_F(StdWellTest, RestoredStateIsTheSavedValueAndAssemblesTheSameResidual) {
  WellFixture f(test::box(1, 1, 2), {0.35, 0.6}, {196.0, 199.0});
  f.build(1);
  StdWell* w = &addAssembledProducer(f);
  const WellState saved = w->saveState();
  ASSERT_TRUE(saved.complete);
  ASSERT_EQ(saved.flashStates.size(), 3u);
  ASSERT_EQ(saved.activeControl, 0);
  const auto assemble = [&] {
    std::vector<ADScalar> r = f.residual();
    std::vector<double> scales(r.size(), 0.0);
    w->assembleWellEquations();
    w->assembleControlEquation(r, scales, 0.5, {});
    return r;
  };
  const std::vector<ADScalar> expected = assemble();
  ASSERT_NE(expected[at(w->offset())].value(), 0.0);
  w->setState(saved);  // the assembly moved the rate model and the flags
  ASSERT_EQ(w->state(), saved);

  const auto change = [&] {
    test::captureLog(2, [&] { w->setControl(w->controls[1], false); });  // BHP at 150
    w->assembleWellEquations();
    w->state().phaseSlopes = {-4.0, -7.0};
    w->state().phaseIntercepts = {900.0, 1300.0};
    w->state().volumeSlope = -3.5;
    w->state().flashStates[0].m_refPressure = 123.0;
    w->state().flashStates[2].m_kValues.assign(w->state().flashStates[2].m_kValues.size(), 2.75);
    w->state().headDensities = {640.0, 710.0};
    w->state().switchCounter = 6;
    w->state().economicStop = true;
  };
  change();
  ASSERT_FALSE(w->state() == saved);
  ASSERT_EQ(w->bhpValue().value(), 150.0);
  const std::string log = test::captureLog(2, [&] { w->setState(saved); });
  EXPECT_NE(log.find("Well P1 switched to ORAT control at 30.0"), std::string::npos) << log;
  EXPECT_EQ(w->state(), saved);
  EXPECT_EQ(w->bhpValue().value(), 170.0);
  const std::vector<ADScalar> again = assemble();
  ASSERT_EQ(again.size(), expected.size());
  for (std::size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].value(), expected[i].value()) << "row " << i;
    EXPECT_EQ(derivativesOf(again[i]), derivativesOf(expected[i])) << "row " << i;
  }

  // The file's record: control, rate model, mixture memory and status, heads
  // come from it; the perforations' flash memories stay the well's.
  w->setState(saved);
  change();
  WellState record;
  record.vPressures = saved.vPressures;
  record.vTemperatures = saved.vTemperatures;
  record.vZ = saved.vZ;
  record.vPhaseRates = saved.vPhaseRates;
  record.vPhaseRatesAtSC = saved.vPhaseRatesAtSC;
  record.vAverageDensity = saved.vAverageDensity;
  record.vIntData = saved.vIntData;
  record.vDoubleData = saved.vDoubleData;
  test::captureLog(2, [&] { w->setState(record); });
  EXPECT_EQ(w->state().activeControl, 0);
  EXPECT_EQ(w->state().phaseSlopes, saved.phaseSlopes);
  EXPECT_EQ(w->state().phaseIntercepts, saved.phaseIntercepts);
  EXPECT_EQ(w->state().headDensities, saved.headDensities);
  EXPECT_EQ(w->state().flashStates[2].m_kValues, saved.flashStates[2].m_kValues);
  EXPECT_EQ(w->state().switchCounter, 0);
  EXPECT_FALSE(w->state().economicStop);
  EXPECT_EQ(w->state().flashStates[0].m_refPressure, 123.0);
  EXPECT_EQ(w->state().volumeSlope, -3.5);
}

// With OUTPUT WELLS the well opens "<base>.WELLS.StdWell_<name>.txt" at
// set-up and writes, per report, the time, the perforation table (cell,
// component rates, phase rates) and an empty line.
TEST_F(StdWellTest, PerWellFileHoldsThePerforationTable) {
  WellFixture f(test::box(1, 1, 2), {0.35, 0.6}, {196.0, 199.0});
  f.build(1);
  OutputSettings::instance().withWells = true;
  Logger::instance().setBaseName("wellcase");
  const std::string file = Logger::instance().baseName() + ".WELLS.StdWell_P7.txt";
  std::remove(file.c_str());
  auto owned = std::make_unique<StdWell>("P7", -1, std::vector<int32_t>{1, 0}, std::vector<double>{
                                             f.grid().depth[1], f.grid().depth[0]},
                                         std::vector<ADScalar>{1.5, 2.5}, controlList(ControlBHP, ControlNone, 0.0, 150.0));
  owned->referenceDepth = f.grid().depth[1];
  StdWell* w = nullptr;
  test::captureLog(2, [&] { w = &f.addWell(std::move(owned)); });
  ASSERT_GE(w->fileChannel, 0);
  w->report(2.5);
  Logger::instance().closeAll(false);
  std::ifstream in(file);
  ASSERT_TRUE(in.is_open()) << file;
  std::stringstream text;
  text << in.rdbuf();
  std::ostringstream expected;
  expected << "Time = 2.5\n"
           << " PERF_NB     RATE_C0     RATE_C1     RATE_P0     RATE_P1\n";
  for (int32_t i = 0; i < 2; ++i) {
    expected << std::setprecision(4) << std::setw(8) << (i == 0 ? 1 : 0);
    for (int32_t c = 0; c < 2; ++c) expected << std::setw(12) << w->perforationComponentRates[at(i * 2 + c)].value();
    for (int32_t p = 0; p < 2; ++p) expected << std::setw(12) << w->perforationPhaseRate(i, p).value();
    expected << "\n";
  }
  expected << "\n";
  EXPECT_EQ(text.str(), expected.str());
  EXPECT_GT(w->perforationPhaseRate(0, 1).value(), 0.0);
  std::remove(file.c_str());
}

// A perforation with no flow whose phases are all immobile: the mixture
// density has no weight at all and falls back to the mean of the phase
// densities instead of 0/0 (whose NaN would reach every perforation's head).
TEST_F(StdWellTest, MixtureDensityWithoutFlowOrMobilityStaysDefined) {
  WellFixture f(test::box(1, 1, 1), {0.42}, {205.0});
  f.build(1);
  const CellPropertyLayout& l = f.layout();
  auto owned = std::make_unique<StdWell>("P1", -1, std::vector<int32_t>{0}, std::vector<double>{f.grid().depth[0]},
                                         std::vector<ADScalar>{3.5}, controlList(ControlBHP, ControlNone, 0.0, 150.0));
  StdWell* w = nullptr;
  test::captureLog(2, [&] { w = &f.addWell(std::move(owned)); });
  std::vector<ADScalar> immobile(f.block->row(0).begin(), f.block->row(0).end());
  for (int32_t p = 0; p < 2; ++p) immobile[at(l.MOBILITY + p)] = 0.0;
  w->perforationRow(0)[at(l.PRES)] = immobile[at(l.PRES)].value();
  w->computePerforation(immobile, w->perforationRow(0), 0);
  const auto row = w->perforationRow(0);
  const double mean = 0.5 * (row[at(l.MASS_DENSITY)].value() + row[at(l.MASS_DENSITY + 1)].value());
  EXPECT_TRUE(std::isfinite(w->mixtureDensities[0].value()));
  EXPECT_NEAR(w->mixtureDensities[0].value(), mean, 1e-9 * mean);
  EXPECT_GT(mean, 500.0);
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// Once warm, a Newton iteration of the wells (selection, assembly, sources
// and control row, update) allocates nothing, for a producer on a rate
// control, for an injector whose stream is evaluated at the wellbore and for
// a shut well whose layers cross-flow through the wellbore mixture.
TEST_F(StdWellTest, WellIterationAllocatesNothingOnceWarm) {
  WellFixture f(test::box(1, 1, 3), {0.33, 0.57, 0.71}, {190.0, 173.0, 197.0});
  f.build(3);
  const std::vector<double>& d = f.grid().depth;
  auto producer = std::make_unique<StdWell>("P", -1, std::vector<int32_t>{0, 1, 2}, std::vector<double>(d),
                                            std::vector<ADScalar>{1.5, 2.0, 2.5},
                                            controlList(ControlORAT, ControlBHP, 40.0, 100.0));
  auto injector = std::make_unique<StdWell>("I", 1, std::vector<int32_t>{2, 1}, std::vector<double>{d[2], d[1]},
                                            std::vector<ADScalar>{2.2, 0.8},
                                            controlList(ControlBHP, ControlNone, -50.0, 230.0));
  auto shut = std::make_unique<StdWell>("S", -1, std::vector<int32_t>{0, 1, 2}, std::vector<double>(d),
                                        std::vector<ADScalar>{1.1, 1.7, 0.9},
                                        std::vector<WellControl>{controlList(ControlORAT, ControlBHP, 0.0, 0.0).back()});
  producer->referenceDepth = d[1];
  injector->referenceDepth = d[2];
  shut->referenceDepth = d[0];
  std::vector<StdWell*> wells;
  test::captureLog(2, [&] {
    wells.push_back(&f.addWell(std::move(producer)));
    wells.push_back(&f.addWell(std::move(injector)));
    wells.push_back(&f.addWell(std::move(shut)));
  });
  std::vector<ADScalar> residual = f.residual();
  std::vector<double> scales(residual.size(), 0.0), update(residual.size(), 0.0);
  const auto iteration = [&] {
    for (ADScalar& r : residual) r = 0.0;
    for (StdWell* w : wells) {
      w->selectControl();
      w->assembleWellEquations();
      w->assembleControlEquation(residual, scales, 0.5, {});
      w->updateVariables(update);
    }
  };
  test::captureLog(2, [&] {
    iteration();
    iteration();
  });
  long allocations = 0;
  test::captureLog(2, [&] {
    const long before = test::allocationCount.load();
    iteration();
    allocations = test::allocationCount.load() - before;
  });
  EXPECT_EQ(allocations, 0);
  EXPECT_GT(wells[0]->totalMolarRate.value(), 0.0);
  EXPECT_LT(wells[1]->totalMolarRate.value(), 0.0);
  // The shut well takes fluid back at its middle perforation.
  EXPECT_LT(wells[2]->perforationPressureDifference(1), 0.0);
  EXPECT_GT(wells[2]->perforationPressureDifference(2), 0.0);
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// The well's coupling blocks as a block system would hold them.
class RecordingHandler : public MLSBHandler {
 public:
  RecordingHandler() : MLSBHandler(1, 2) { m_perforationCount = 2; }
  const double* reservoirFacilityBlock(int p) const override { return rf[static_cast<std::size_t>(p)].data(); }
  const double* facilityReservoirBlock(int p) const override { return fr[static_cast<std::size_t>(p)].data(); }
  const double* nodeDiagonalBlock(int) const override { return &diagonal; }
  std::vector<std::vector<double>> rf{{1.5, -2.5}, {3.25, 4.0}};
  std::vector<std::vector<double>> fr{{-7.0, 8.5}, {9.0, -10.25}};
  double diagonal = 0.125;
};

// The Jacobian record: one row with marker 1 and diagonal 1, the perforated
// cells, and per perforation the handler's two coupling blocks and the
// node's diagonal value.
TEST_F(StdWellTest, JacobianRecordCopiesTheCouplingBlocks) {
  WellFixture f(test::box(1, 1, 2), {0.35, 0.6}, {196.0, 199.0});
  f.build(1);
  auto owned = std::make_unique<StdWell>("P1", -1, std::vector<int32_t>{1, 0}, std::vector<double>{
                                             f.grid().depth[1], f.grid().depth[0]},
                                         std::vector<ADScalar>{1.5, 2.5}, controlList(ControlBHP, ControlNone, 0.0, 150.0));
  StdWell* w = nullptr;
  test::captureLog(2, [&] { w = &f.addWell(std::move(owned)); });
  auto handler = std::make_shared<RecordingHandler>();
  WellLinearBlock block;
  block.handler = handler;
  block.fillJacobianRecord(*w);
  const WellJacobianRecord& r = block.jacobianRecord;
  EXPECT_TRUE(r.filled);
  EXPECT_EQ(r.rows, 1);
  EXPECT_EQ(r.perforationCount, 2);
  EXPECT_EQ(r.unknownsPerCell, 2);
  EXPECT_EQ(r.perforationCells, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(r.rowMarkers, (std::vector<int32_t>{1}));
  EXPECT_EQ(r.diagonalValues, (std::vector<double>{1.0}));
  EXPECT_EQ(r.reservoirFacility, (std::vector<double>{1.5, -2.5, 3.25, 4.0}));
  EXPECT_EQ(r.facilityReservoir, (std::vector<double>{-7.0, 8.5, 9.0, -10.25}));
  EXPECT_DOUBLE_EQ(r.diagonalBlockValue, 0.125);
  // Later fills copy the new values into the same record.
  handler->rf[1][0] = 6.0;
  handler->diagonal = 2.0;
  block.fillJacobianRecord(*w);
  EXPECT_DOUBLE_EQ(block.jacobianRecord.reservoirFacility[2], 6.0);
  EXPECT_DOUBLE_EQ(block.jacobianRecord.diagonalBlockValue, 2.0);
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// A well that control selection shut is accepted shut at convergence only
// while no perforation would flow the right way at the BHP limit of one of
// its open controls (beyond a margin of 1e-3 of the limit): an iterate that
// overshot the cell pressures must not leave an injector that can inject, or
// a producer that can produce, shut for the step.
TEST_F(StdWellTest, WellShutBySelectionIsAcceptedShutOnlyWhereItsLimitsCannotFlow) {
  struct Case {
    const char* name;
    int32_t type;
    double limit;
    bool accepted;
  };
  // Cells at 190, 173 and 211 bar; the BHP stands at 180 bar.
  const Case cases[] = {
      {"producer whose limit lies below a cell", -1, 100.0, false},
      {"producer whose limit lies above every cell", -1, 260.0, true},
      {"injector whose limit lies above a cell", 1, 230.0, false},
      {"injector whose limit lies below every cell", 1, 120.0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WellFixture f(test::box(1, 1, 3), {0.33, 0.57, 0.71}, {190.0, 173.0, 211.0});
    f.build(1);
    const std::vector<double>& d = f.grid().depth;
    const int32_t kind = k.type < 0 ? ControlORAT : ControlWRAT;
    auto owned = std::make_unique<StdWell>("W", k.type, std::vector<int32_t>{0, 1, 2}, std::vector<double>(d),
                                           std::vector<ADScalar>{1.5, 2.0, 2.5},
                                           controlList(kind, ControlBHP, 40.0, k.limit, {0.85, 0.15}),
                                           WellSpecification{});
    owned->referenceDepth = d[1];
    StdWell* added = nullptr;
    test::captureLog(2, [&] { added = &f.addWell(std::move(owned)); });
    StdWell& w = *added;
    ASSERT_EQ(w.controls.size(), 3u);
    EXPECT_DOUBLE_EQ(w.controls.front().bhpLimit.value(), k.limit);
    w.setControl(w.controls.back(), false);
    ASSERT_TRUE(w.currentControl().isShut());
    w.bhpValue() = ADScalar(180.0, 1006);
    test::captureLog(2, [&] { w.assembleWellEquations(); });
    EXPECT_EQ(w.checkConstraint(), k.accepted);
  }
}

// A shut well (deck SHUT, or switched to the trailing shut control) brings
// nothing to the surface: its row is its total molar rate (unit scale, with
// the rate's derivatives), and its layers cross-flow through it. The
// perforations that take fluid back receive the mixture the others bring in,
// so at any BHP every component's net rate is the same share of the total,
// and at the BHP that zeroes the total no component is made or lost. A shut
// well that may not cross-flow moves nothing and its row holds the BHP.
TEST_F(StdWellTest, ShutWellRowIsItsTotalRateAndItsLayersCrossFlow) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t deckKind;  // -1: the list is the shut control alone
    double bhp;
    bool crossflow;
  };
  const Case cases[] = {
      {"producer switched to shut", -1, ControlORAT, 160.0, true},
      {"injector shut in the deck", 1, ControlNone, 230.0, true},
      {"producer shut without cross-flow", -1, ControlORAT, 160.0, false},
      {"injector shut in the deck without cross-flow", 1, ControlNone, 230.0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WellFixture f(test::box(1, 1, 3), {0.33, 0.57, 0.71}, {190.0, 173.0, 211.0});
    f.build(1);
    const std::vector<double>& d = f.grid().depth;
    const std::vector<WellControl> list =
        k.deckKind == ControlNone ? std::vector<WellControl>{controlList(ControlWRAT, ControlBHP, 0.0, 0.0).back()}
                                  : controlList(k.deckKind, ControlBHP, 40.0, 100.0, {0.85, 0.15});
    WellSpecification spec;
    spec.crossflow = k.crossflow;
    auto owned = std::make_unique<StdWell>("W", k.type, std::vector<int32_t>{0, 1, 2}, std::vector<double>(d),
                                           std::vector<ADScalar>{1.5, 2.0, 2.5}, list, spec);
    owned->referenceDepth = d[1] - 1.0;
    StdWell* added = nullptr;
    test::captureLog(2, [&] { added = &f.addWell(std::move(owned)); });
    StdWell& w = *added;
    w.setControl(w.controls.back(), false);
    ASSERT_TRUE(w.currentControl().isShut());
    w.bhpValue() = ADScalar(k.bhp, 1006);
    test::captureLog(2, [&] { w.assembleWellEquations(); });
    const std::vector<ADScalar> before = f.residual();
    std::vector<ADScalar> r = before;
    std::vector<double> scales(r.size(), 0.0);
    w.assembleControlEquation(r, scales, 0.7, {});
    const ADScalar& row = r[at(w.offset())];
    EXPECT_EQ(scales[at(w.offset())], 1.0);
    // Shut in the deck, the well is accepted shut; switched to shut while
    // its ORAT target still works at this state, it is not.
    EXPECT_EQ(w.checkConstraint(), k.deckKind == ControlNone);
    // The pressure differences are not zero, so the rate model is not.
    EXPECT_NE(w.state().totalMolarSlope, 0.0);
    std::vector<double> increment(r.size(), 0.0);
    if (!k.crossflow) {
      for (std::size_t i = 0; i < before.size(); ++i) {
        if (i != at(w.offset())) {
          EXPECT_EQ(r[i].value(), before[i].value()) << "row " << i;
        }
      }
      EXPECT_EQ(row.value(), 0.0);
      EXPECT_EQ(row.derivative(1006), 1.0);
      for (const ADScalar& q : w.perforationComponentRates) EXPECT_EQ(q.value(), 0.0);
      for (const ADScalar& q : w.wellPhaseRates) EXPECT_EQ(q.value(), 0.0);
      EXPECT_EQ(w.totalMolarRate.value(), 0.0);
      // A Newton increment of 0 on the BHP row leaves the BHP where it was.
      EXPECT_EQ(w.updateVariables(increment), 0);
      EXPECT_EQ(w.bhpValue().value(), k.bhp);
      continue;
    }
    EXPECT_EQ(row.value(), w.totalMolarRate.value());
    EXPECT_LT(row.derivative(1006), 0.0);  // a higher BHP takes more back
    // Newton on the row alone (the cells held) finds the balancing BHP.
    for (int iteration = 0; iteration < 20 && std::abs(w.totalMolarRate.value()) > 1e-10; ++iteration) {
      w.bhpValue() = ADScalar(w.bhpValue().value() - w.totalMolarRate.value() / w.totalMolarRate.derivative(1006), 1006);
      test::captureLog(2, [&] { w.assembleWellEquations(); });
    }
    ASSERT_LT(std::abs(w.totalMolarRate.value()), 1e-10);
    // The balance lies between the layers: the 173-bar cell takes fluid back.
    EXPECT_GT(w.perforationPressureDifference(0), 0.0);
    EXPECT_LT(w.perforationPressureDifference(1), 0.0);
    EXPECT_GT(w.perforationPressureDifference(2), 0.0);
    double gross = 0.0;
    for (int32_t c = 0; c < 2; ++c) {
      double net = 0.0;
      for (int32_t i = 0; i < 3; ++i) {
        const double q = w.perforationComponentRates[at(i * w.componentRateWidth + c)].value();
        EXPECT_EQ(q < 0.0, i == 1) << "perforation " << i << " component " << c;
        net += q;
        gross += std::abs(q);
      }
      EXPECT_NEAR(net, 0.0, 1e-9) << "component " << c;
    }
    EXPECT_GT(gross, 1.0);
    // The taken-back stream has the composition of the inflow.
    const auto share = [&](int32_t i) {
      const double q0 = w.perforationComponentRates[at(i * w.componentRateWidth)].value();
      const double q1 = w.perforationComponentRates[at(i * w.componentRateWidth + 1)].value();
      return q0 / (q0 + q1);
    };
    const double in0 = w.perforationComponentRates[0].value() + w.perforationComponentRates[at(2 * w.componentRateWidth)].value();
    const double in1 = w.perforationComponentRates[1].value() +
                       w.perforationComponentRates[at(2 * w.componentRateWidth + 1)].value();
    EXPECT_NEAR(share(1), in0 / (in0 + in1), 1e-12);
    EXPECT_GT(std::abs(share(0) - share(2)), 0.05);  // the two inflows differ
    // Its sources reach the cell rows.
    r = f.residual();
    w.assembleControlEquation(r, scales, 0.7, {});
    EXPECT_NEAR(r[WellFixture::row(1, 0)].value(), -0.7 * w.perforationComponentRates[at(w.componentRateWidth)].value(),
                1e-12);
    // No BHP limit applies to a shut well.
    increment[at(w.offset())] = w.bhpValue().value() + 5.0;
    EXPECT_EQ(w.updateVariables(increment), -1);
  }
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// A rate control's row falls back to the BHP limit only when the controlled
// phase neither flows nor would flow at another BHP. An oil target of 0 met
// at the BHP where the perforation exchanges nothing keeps its rate row (the
// oil rate answers the BHP), instead of throwing the BHP to the limit.
TEST_F(StdWellTest, ZeroRateTargetMetAtNoFlowKeepsItsRateRow) {
  WellFixture f(test::box(1, 1, 1), {0.42}, {205.0});
  f.build(1);
  const CellPropertyLayout& l = f.layout();
  auto owned = std::make_unique<StdWell>("P1", -1, std::vector<int32_t>{0}, std::vector<double>{f.grid().depth[0]},
                                         std::vector<ADScalar>{3.5}, controlList(ControlORAT, ControlBHP, 0.0, 150.0));
  owned->referenceDepth = f.grid().depth[0];
  StdWell* added = nullptr;
  test::captureLog(2, [&] { added = &f.addWell(std::move(owned)); });
  StdWell& w = *added;
  ASSERT_EQ(w.currentControl().kind, ControlORAT);
  w.bhpValue() = ADScalar(f.cell(0, l.PRES).value(), 1003);
  std::vector<ADScalar> r = f.residual();
  std::vector<double> scales(r.size(), 0.0);
  const std::string log = test::captureLog(2, [&] {
    w.assembleWellEquations();
    w.assembleControlEquation(r, scales, 0.5, {});
  });
  EXPECT_EQ(log.find("controlled phase disappeared"), std::string::npos) << log;
  const ADScalar& row = r[at(w.offset())];
  EXPECT_EQ(w.perforationPressureDifference(0), 0.0);
  EXPECT_EQ(row.value(), 0.0);
  EXPECT_LT(row.derivative(1003), 0.0);  // a higher BHP produces less oil
}

}  // namespace
}  // namespace kova
