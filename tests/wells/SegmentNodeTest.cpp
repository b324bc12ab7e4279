#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "support/DeathTest.hpp"
#include "wells/SegmentConnection.hpp"
#include "wells/SegmentFixture.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using test::chain;
using test::pipe;
using test::SegmentFixture;
using test::turbulentFactor;

std::size_t at(std::int32_t k) { return static_cast<std::size_t>(k); }

class SegmentNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
};

// The test formulation, noting the cell index of every call.
class RecordingFormulation : public test::TwoComponentFormulation {
 public:
  using TwoComponentFormulation::TwoComponentFormulation;
  std::vector<std::int32_t> cells;
  double updatePhaseStatus(CellState s, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                           FluidModel& fluid, bool force) override {
    cells.push_back(cell);
    return TwoComponentFormulation::updatePhaseStatus(s, flash, cell, status, fluid, force);
  }
  void computeProperties(CellState s, std::int32_t cell, const ADScalar& volume, std::int32_t status,
                         FluidModel& fluid) override {
    cells.push_back(cell);
    TwoComponentFormulation::computeProperties(s, cell, volume, status, fluid);
  }
  void assembleLocalEquations(ResidualRows rows, CellState s, std::int32_t status, RowValues values, std::int32_t cell,
                              CellValues old) override {
    cells.push_back(cell);
    TwoComponentFormulation::assembleLocalEquations(rows, s, status, values, cell, old);
  }
};

// Tubing: the pipe's own diameter and circle; annulus: outer minus inner
// diameter and the ring between them. Volume = length x area, written as
// the node's pore volume without derivatives; the transition slope joins
// 0.008 at Re 2000 to the turbulent law at 4000.
TEST_F(SegmentNodeTest, GeometryOfTubingAndAnnulusNodes) {
  struct Case {
    int32_t flowPath;
    double diameter, outer, length, roughness;
    double hydraulic, area;
  };
  const double pi = std::numbers::pi;
  const std::vector<Case> cases = {
      {0, 0.1, 0.3, 12.0, 1e-4, 0.1, pi * 0.0025},
      {1, 0.1, 0.25, 7.0, 3e-4, 0.15, pi * (0.015625 - 0.0025)},
      {0, 0.004, 0.0, 0.001, 0.0, 0.004, pi * 4e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flowPath);
    SegmentSpec r;
    r.flowPath = c.flowPath;
    r.diameter = c.diameter;
    r.outerDiameter = c.outer;
    r.length = c.length;
    r.roughness = c.roughness;
    r.depth = 1000.0;
    SegmentFixture s({r}, chain(1));
    const SegmentNode& n = s.node(0);
    EXPECT_DOUBLE_EQ(n.hydraulicDiameter(), c.hydraulic);
    EXPECT_NEAR(n.area(), c.area, 1e-15 * c.area);
    EXPECT_NEAR(n.volume(), c.length * c.area, 1e-15 * c.length * c.area);
    const ADScalar& pv = n.row[at(s.layout().PV)];
    EXPECT_EQ(pv.value(), n.volume());
    EXPECT_TRUE(pv.isConstant());
    EXPECT_NEAR(n.transitionSlope(), (turbulentFactor(4000.0, c.roughness, c.hydraulic) - 0.008) / 2000.0, 1e-16);
    EXPECT_GT(n.transitionSlope(), 0.0);
  }
}

// A segment without a flow cross-section (diameter 0, or an annulus whose
// outer diameter does not exceed the inner) would divide the friction and
// acceleration terms by zero: it ends the run naming the well and segment.
TEST_F(SegmentNodeTest, SegmentWithoutCrossSectionIsRefused) {
  std::vector<SegmentSpec> tubing = pipe({10.0, 20.0}, {0.05, 0.0}, 1000.0);
  KOVA_EXPECT_EXIT(SegmentFixture s(tubing, chain(2)), 1, "Well MSW: segment 2 has no flow cross-section");
  std::vector<SegmentSpec> annulus = pipe({10.0, 20.0}, {0.05, 0.06}, 1000.0);
  annulus[0].flowPath = 1;
  annulus[0].outerDiameter = 0.05;
  KOVA_EXPECT_EXIT(SegmentFixture s(annulus, chain(2)), 1, "Well MSW: segment 1 has no flow cross-section");
}

// Node properties: mixture density = sum MASS_DENSITY SAT, mixture
// viscosity = sum SAT viscosity of the present phases; the formulation sees
// the node's item (cells + node index), never a reservoir cell's number.
TEST_F(SegmentNodeTest, PropertiesUseTheNodeItemAndFormMixtureDensityAndViscosity) {
  RecordingFormulation* recorder = nullptr;
  SegmentFixture s(pipe({10.0, 20.0}, {0.05, 0.06}, 1000.0), chain(2), -1, 0, 1, 1, [&](test::WellFixture& f) {
    auto owned = std::make_unique<RecordingFormulation>(FormulationInputs{f.simulation, f.layout(), f.fluidData.phaseStatus});
    recorder = owned.get();
    return owned;
  });
  const CellPropertyLayout& l = s.layout();
  ASSERT_EQ(s.f.cells(), 3);
  s.setNode(1, 180.0, 0.35);
  const SegmentNode& n = s.node(1);
  EXPECT_EQ(n.itemIndex(), 4);
  double rho = 0.0, mu = 0.0;
  for (int32_t p = 0; p < 2; ++p) {
    rho += n.row[at(l.MASS_DENSITY + p)].value() * n.row[at(l.SAT + p)].value();
    mu += n.row[at(l.SAT + p)].value() * n.row[at(l.VISCOSITY + p)].value();
  }
  EXPECT_NEAR(n.mixtureDensity().value(), rho, 1e-12 * rho);
  EXPECT_NEAR(n.mixtureViscosity().value(), mu, 1e-12 * mu);
  EXPECT_DOUBLE_EQ(n.row[at(l.SAT)].value(), 0.35);
  EXPECT_GT(mu, 0.0);

  std::vector<ADScalar> rows(3);
  std::vector<double> scales(3, 0.0);
  s.node(1).assembleEquations(rows, scales, 1.0);
  std::vector<double> slice(3, 0.0);
  int32_t status = 2, result = 0;
  s.node(1).varsCorrection(slice, s.f.unknowns, s.w().maxChange(), true, status, result);
  ASSERT_EQ(recorder->cells.size(), 3u);
  for (const std::int32_t c : recorder->cells) EXPECT_EQ(c, 4);
}

// Node rows: with ACCU the accumulation (old minus new amounts, new =
// volume x DENSITY x SAT); under NOACCU, or for a node of no volume, zero
// rows with scale 0 and no derivatives.
TEST_F(SegmentNodeTest, NodeRowsStoreNothingUnderNoAccumulationOrWithoutVolume) {
  struct Case {
    int32_t accumulation;
    double length;
    bool stores;
  };
  for (const Case c : {Case{1, 12.0, true}, Case{0, 12.0, false}, Case{1, 1e-6, false}}) {
    SCOPED_TRACE(testing::Message() << c.accumulation << " " << c.length);
    SegmentFixture s(pipe({5.0, c.length}, {0.05, 0.03}, 1000.0), chain(2), -1, 0, 1, c.accumulation);
    const CellPropertyLayout& l = s.layout();
    std::vector<double>& old = s.previous[1];
    old[at(l.PV)] = s.node(1).volume();
    old[at(l.DENSITY)] = 55.0;
    old[at(l.DENSITY + 1)] = 4.1;
    old[at(l.SAT)] = 0.6;
    old[at(l.SAT + 1)] = 0.4;
    s.setNode(1, 190.0, 0.45);
    std::vector<ADScalar> rows(3, ADScalar(7.0));
    std::vector<double> scales(3, 9.0);
    s.node(1).assembleEquations(rows, scales, 2.0);
    const SegmentNode& n = s.node(1);
    for (int32_t p = 0; p < 2; ++p) {
      const std::size_t r = at(s.f.formulation->primaryVariableMap()[at(p)]);
      if (c.stores) {
        const double now = n.volume() * n.row[at(l.DENSITY + p)].value() * n.row[at(l.SAT + p)].value();
        const double before = old[at(l.PV)] * old[at(l.DENSITY + p)] * old[at(l.SAT + p)];
        EXPECT_NEAR(rows[r].value(), before - now, 1e-12 * before);
        EXPECT_FALSE(rows[r].isConstant());
      } else {
        EXPECT_EQ(rows[r].value(), 0.0);
        EXPECT_TRUE(rows[r].isConstant());
        EXPECT_EQ(scales[r], 0.0);
      }
    }
  }
}

// The node's Newton update: new = current - slice at each unknown's
// position; a status change is logged at level 3 and reported as 1; a
// rejected state (checkVariables < 0, a NaN) or an undefined status fails with -1
// and leaves the node as it was.
TEST_F(SegmentNodeTest, UpdateAppliesTheSliceAndReportsStatusChangesAndFailures) {
  struct Case {
    double dp, dz;
    int32_t result;
    double pressure, water;
    int32_t status;
    const char* message;
    int level;
  };
  const std::vector<Case> cases = {
      {-4.5, 0.05, 0, 184.5, 0.35, 2, "", 3},
      {2.0, -0.6, 1, 178.0, 1.0, 0,
       "Well: MSW, segment: 1, status: 2 --> 0 at p = 178; t = 350; double zc[]={ 1, 0};\n", 3},
      {181.0, 0.0, -1, 180.0, 0.4, 2, "varsCorrection return -1 at  Well: MSW, segment: 1, pres = -1\n", 2},
      {-2e5, 0.0, -1, 180.0, 0.4, 2, "Status < 0 at Well: MSW, segment: 1, FAIL to define status", 2},
      // A NaN in the increment passes no check.
      {0.0, std::nan(""), -1, 180.0, 0.4, 2, "varsCorrection return -1 at  Well: MSW, segment: 1, pres = 180\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    SegmentFixture s(pipe({10.0, 20.0}, {0.05, 0.06}, 1000.0), chain(2));
    const CellPropertyLayout& l = s.layout();
    s.setNode(1, 180.0, 0.4);
    s.w().maxChange().enabled = true;
    // The unknowns of status 2: PRES first, ZC(water) second.
    const int* r = s.f.unknowns.levels[0].indicatorRow(at(s.node(1).itemIndex()));
    ASSERT_EQ(r[l.PRES], 0);
    ASSERT_EQ(r[l.ZC], 1);
    const std::vector<double> slice{c.dp, c.dz, 0.0};
    int32_t status = 2, result = 0;
    const std::string log = test::captureLog(c.level, [&] {
      s.node(1).varsCorrection(slice, s.f.unknowns, s.w().maxChange(), true, status, result);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(status, c.status);
    EXPECT_NEAR(s.node(1).row[at(l.PRES)].value(), c.pressure, 1e-12);
    EXPECT_NEAR(s.node(1).row[at(l.ZC)].value(), c.water, 1e-12);
    EXPECT_NEAR(s.node(1).row[at(l.ZC + 1)].value(), 1.0 - c.water, 1e-12);
    EXPECT_FALSE(s.node(1).row[at(l.PRES)].isConstant());  // the unknown keeps its seed
    if (*c.message != '\0') EXPECT_NE(log.find(c.message), std::string::npos) << log;
    // Previous failures are never cleared by a later node.
    int32_t shared = -1;
    if (c.result >= 0) {
      s.node(0).varsCorrection(std::vector<double>(3, 0.0), s.f.unknowns, s.w().maxChange(), false, status, shared);
      EXPECT_EQ(shared, -1);
    }
  }
}

// Node table: the header names pressure, saturations, compositions and the
// status; each row carries the temperature after the pressure as well.
TEST_F(SegmentNodeTest, NodeTableRowCarriesTheTemperatureAfterThePressure) {
  SegmentFixture s(pipe({10.0, 20.0}, {0.05, 0.06}, 1000.0), chain(2));
  s.setNode(1, 181.23456, 0.25, 351.5);
  std::ostringstream out;
  s.node(1).writeHeader(out);
  s.node(1).writeRow(out);
  EXPECT_EQ(out.str(),
            "  NODE           p          S0          S1          Z0          Z1  STAT\n"
            "     2       181.2       351.5        0.25        0.75        0.25        0.75     2\n");
}

}  // namespace
}  // namespace kova
