// The parameter set: every kind of seedable target numbered after the state's
// unknowns in the set's order, seeded and cleared where the simulation reads
// it, a seeded permeability or directional multiplier carried into the
// transmissibilities at its column, and a target that names nothing refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "model/ParameterSet.hpp"
#include "support/DeathTest.hpp"
#include "support/DistinctGrid.hpp"
#include "support/DistinctGridData.hpp"
#include "wells/Well.hpp"
#include "wells/WellControl.hpp"

namespace kova {
namespace {

namespace dg = test::distinct;

// The 3x2x2 model of distinct cells with its connections, and a producer
// PROD under an oil-rate target of 150 with a BHP limit of 95 (control
// records ORAT, BHP, shut), perforated in cells 0 (along X) and 7 (along Y).
class ParameterSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulationData::resetForTests();
    test::loadDistinctGrid(data());
    data().gridGeometry.defaultMultPerm(dg::nb);
  }
  void TearDown() override { SimulationData::resetForTests(); }
  static SimulationData& data() { return SimulationData::instance(); }

  void buildConnectionsAndWell() {
    SimulationData& d = data();
    ::testing::internal::CaptureStdout();
    d.computeGridGeometry();
    WellSpecification w;
    w.name = "PROD";
    w.wellType = -1;
    w.control = ControlORAT;
    w.oilRate = 150.0;
    w.targetBhp = 95.0;
    for (const auto& [cell, direction] : {std::pair{0, 0}, std::pair{7, 1}}) {
      PerforationSpec p;
      p.cell = {cell % dg::nx + 1, cell / dg::nx % dg::ny + 1, cell / (dg::nx * dg::ny) + 1};
      p.cellIndex = cell;
      p.direction = direction;
      w.perforations.push_back(p);
    }
    d.wellModel.wellSpecs = {{"PROD", w}};
    wells = ModelAssembly(d).createWells();
    ::testing::internal::GetCapturedStdout();
  }

  std::vector<std::shared_ptr<Well>> wells;  // the run's wells
};

using ParameterSetDeathTest = ParameterSetTest;

// One target of each kind, with the value it holds.
struct Target {
  Parameter parameter;
  double value;
};

TEST_F(ParameterSetTest, EachTargetIsSeededAtItsColumnAfterTheUnknownsAndCleared) {
  buildConnectionsAndWell();
  SimulationData& d = data();
  ASSERT_EQ(wells.size(), 1u);
  const Well& well = *wells[0];
  ASSERT_EQ(well.controls.size(), 3u);
  ASSERT_EQ(well.wellIndices.size(), 2u);
  d.gridGeometry.MULTPERM[4] = 1.75;
  d.grid.conns[3].multiplier = 0.6;
  const Target targets[] = {
      {{ParameterKind::WellTarget, "PROD", 0}, 150.0},
      {{ParameterKind::WellLimit, "PROD", 1}, 95.0},
      {{ParameterKind::WellIndex, "PROD", 1}, well.wellIndices[1].value()},
      {{ParameterKind::PermeabilityMultiplier, "", 4}, 1.75},
      {{ParameterKind::ConnectionMultiplier, "", 3}, 0.6},
  };
  ParameterSet set;
  for (const Target& t : targets) set.add(t.parameter);
  ASSERT_EQ(set.size(), 5u);
  const ParameterHolders holders = ParameterHolders::of(d, wells);
  // The holders are the values the simulation reads.
  EXPECT_EQ(&set.holder(holders, 0), &wells[0]->controls[0].target);
  EXPECT_EQ(&set.holder(holders, 1), &wells[0]->controls[1].bhpLimit);
  EXPECT_EQ(&set.holder(holders, 2), &wells[0]->wellIndices[1]);
  EXPECT_EQ(&set.holder(holders, 3), &d.gridGeometry.MULTPERM[4]);
  EXPECT_EQ(&set.holder(holders, 4), &d.grid.conns[3].multiplier);

  const std::uint64_t unknowns = 37;  // the state's unknowns take columns 0 .. 36
  for (std::size_t k = 0; k < set.size(); ++k) {
    SCOPED_TRACE(parameterKindName(targets[k].parameter.kind));
    set.seed(holders, unknowns, k);
    for (std::size_t m = 0; m < set.size(); ++m) {
      const tanglo::ADScalar& h = set.holder(holders, m);
      EXPECT_EQ(h.value(), targets[m].value) << m;  // seeding keeps the value
      EXPECT_EQ(h.isConstant(), m != k) << m;
    }
    const tanglo::ADScalar& seeded = set.holder(holders, k);
    EXPECT_EQ(ParameterSet::column(unknowns, k), unknowns + k);
    EXPECT_EQ(seeded.derivative(unknowns + k), 1.0);
    for (std::uint64_t column = 0; column < unknowns + set.size() + 4; ++column)
      if (column != unknowns + k) EXPECT_EQ(seeded.derivative(column), 0.0) << column;
    set.clear(holders, k);
    EXPECT_TRUE(seeded.isConstant());
    EXPECT_EQ(seeded.value(), targets[k].value);
  }

  // All at once: one column each, in the set's order; cleared together.
  set.seedAll(holders, unknowns);
  for (std::size_t k = 0; k < set.size(); ++k) {
    EXPECT_EQ(set.holder(holders, k).derivative(unknowns + k), 1.0) << k;
    EXPECT_EQ(set.holder(holders, (k + 1) % set.size()).derivative(unknowns + k), 0.0) << k;
  }
  set.clearAll(holders);
  for (std::size_t k = 0; k < set.size(); ++k) EXPECT_TRUE(set.holder(holders, k).isConstant()) << k;
}

// A permeability multiplier seeded before the set-up derives the
// transmissibilities: the connections of its cell carry the derivative at the
// target's column (and no other connection does), equal to a finite difference.
TEST_F(ParameterSetTest, SeededPermeabilityMultiplierReachesTheTransmissibilitiesAtItsColumn) {
  SimulationData& d = data();
  ParameterSet set;
  set.add({ParameterKind::ConnectionMultiplier, "", 0});  // position 0: only taken up after the set-up
  const std::size_t k = set.add({ParameterKind::PermeabilityMultiplier, "", 4});
  const std::uint64_t unknowns = 24;
  d.gridGeometry.MULTPERM[4] = 1.5;
  set.seed(ParameterHolders::of(d, wells), unknowns, k);
  ::testing::internal::CaptureStdout();
  d.computeGridGeometry();
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(d.grid.conns.size(), 20u);
  const double h = 1e-6;
  int touching = 0;
  for (const InputConnection& c : d.grid.conns) {
    const int a = c.cells[0], b = c.cells[1];
    const double ma = a == 4 ? 1.5 : 1.0, mb = b == 4 ? 1.5 : 1.0;
    EXPECT_NEAR(c.coefficients[1].value(), dg::transmissibility(a, b, ma, mb), 1e-12 * c.coefficients[1].value());
    double fd = 0.0;
    if (a == 4) fd = (dg::transmissibility(a, b, ma + h, mb) - dg::transmissibility(a, b, ma - h, mb)) / (2 * h);
    if (b == 4) fd = (dg::transmissibility(a, b, ma, mb + h) - dg::transmissibility(a, b, ma, mb - h)) / (2 * h);
    if (a == 4 || b == 4) ++touching;
    EXPECT_NEAR(c.coefficients[1].derivative(unknowns + k), fd, 1e-6 * std::abs(fd)) << a << "-" << b;
    EXPECT_EQ(c.coefficients[1].derivative(unknowns), 0.0);
    EXPECT_EQ(c.coefficients[1].isConstant(), a != 4 && b != 4) << a << "-" << b;
  }
  EXPECT_EQ(touching, 4);  // cell 4 = (1, 1, 0): x neighbours 3 and 5, y neighbour 1, z neighbour 10
}

// The directional transmissibility multipliers: distinct per cell and per
// direction, so a multiplier read from the wrong array or the wrong cell
// changes a value.
double multiplierOf(int direction, int cell) { return 0.55 + 0.07 * cell + 0.31 * direction; }

// A MULTX, MULTY or MULTZ of cell 4 seeded before the set-up: it is held in
// its direction's array, the connections of cell 4 along that direction carry
// the derivative at the target's column (equal to a finite difference of the
// transmissibility) and every other connection none; cleared, it keeps its
// value and a set-up after it gives no derivative.
TEST_F(ParameterSetTest, SeededDirectionalMultiplierReachesTheConnectionsAlongItsDirection) {
  const struct {
    ParameterKind kind;
    const char* name;
    int direction;
    int touching;  // connections of cell 4 = (1, 1, 0) along the direction
  } cases[] = {
      {ParameterKind::MultiplierX, "multx", 0, 2},  // x neighbours 3 and 5
      {ParameterKind::MultiplierY, "multy", 1, 1},  // y neighbour 1
      {ParameterKind::MultiplierZ, "multz", 2, 1},  // z neighbour 10
  };
  const std::uint64_t unknowns = 31;
  const double h = 1e-6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(parameterKindName(c.kind), c.name);
    TearDown();
    SetUp();
    SimulationData& d = data();
    GridGeometryInput& g = d.gridGeometry;
    std::vector<tanglo::ADScalar>* arrays[3] = {&g.MULTX, &g.MULTY, &g.MULTZ};
    for (int direction = 0; direction < 3; ++direction)
      for (int cell = 0; cell < dg::nb; ++cell) arrays[direction]->emplace_back(multiplierOf(direction, cell));
    ParameterSet set;
    set.add({ParameterKind::PermeabilityMultiplier, "", 4});  // position 0: not seeded here
    const std::size_t k = set.add({c.kind, "", 4});
    const ParameterHolders holders = ParameterHolders::of(d, {});
    EXPECT_EQ(&set.holder(holders, k), &(*arrays[c.direction])[4]);
    set.seed(holders, unknowns, k);
    EXPECT_EQ(set.holder(holders, k).value(), multiplierOf(c.direction, 4));
    EXPECT_EQ(set.holder(holders, k).derivative(unknowns + k), 1.0);
    ::testing::internal::CaptureStdout();
    d.computeGridGeometry();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(d.grid.conns.size(), 20u);
    int touching = 0;
    for (const InputConnection& conn : d.grid.conns) {
      const int a = conn.cells[0], b = conn.cells[1], direction = conn.direction;
      const double ma = multiplierOf(direction, a), mb = multiplierOf(direction, b);
      const tanglo::ADScalar& t = conn.coefficients[1];
      EXPECT_NEAR(t.value(), dg::transmissibility(a, b, ma, mb), 1e-12 * t.value()) << a << "-" << b;
      EXPECT_EQ(conn.coefficients[0].value(), -t.value());
      const bool along = direction == c.direction && (a == 4 || b == 4);
      double fd = 0.0;
      if (along) {
        ++touching;
        const double ha = a == 4 ? h : 0.0, hb = b == 4 ? h : 0.0;
        fd = (dg::transmissibility(a, b, ma + ha, mb + hb) - dg::transmissibility(a, b, ma - ha, mb - hb)) / (2 * h);
        EXPECT_GT(fd, 0.0);
      }
      EXPECT_NEAR(t.derivative(unknowns + k), fd, 1e-6 * std::abs(fd)) << a << "-" << b;
      EXPECT_NEAR(conn.coefficients[0].derivative(unknowns + k), -fd, 1e-6 * std::abs(fd)) << a << "-" << b;
      EXPECT_EQ(t.derivative(unknowns), 0.0);
      EXPECT_EQ(t.isConstant(), !along) << a << "-" << b;
    }
    EXPECT_EQ(touching, c.touching);

    set.clear(holders, k);
    EXPECT_TRUE(set.holder(holders, k).isConstant());
    EXPECT_EQ(set.holder(holders, k).value(), multiplierOf(c.direction, 4));
    d.grid.conns.clear();
    d.grid.volume.clear();
    ::testing::internal::CaptureStdout();
    d.computeGridGeometry();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(d.grid.conns.size(), 20u);
    for (const InputConnection& conn : d.grid.conns) EXPECT_TRUE(conn.coefficients[1].isConstant());
  }
}

TEST_F(ParameterSetDeathTest, ATargetThatNamesNothingIsRefused) {
  {
    // Before the set-up a direction the deck did not give has no multipliers.
    ParameterSet set;
    set.add({ParameterKind::MultiplierZ, "", 4});
    KOVA_EXPECT_EXIT(set.seed(ParameterHolders::of(data(), {}), 10, 0), 1,
                     "Parameter 0 \\(multz 4\\): no cell 4 among 0");
  }
  buildConnectionsAndWell();
  const struct {
    Parameter parameter;
    const char* message;
  } cases[] = {
      {{ParameterKind::WellTarget, "INJ", 0}, "Parameter 0 \\(well target 0 of well INJ\\): no such well"},
      {{ParameterKind::WellLimit, "PROD", 3},
       "Parameter 0 \\(well limit 3 of well PROD\\): no control record 3 among 3"},
      {{ParameterKind::WellIndex, "PROD", 2},
       "Parameter 0 \\(well index 2 of well PROD\\): no perforation 2 among 2"},
      {{ParameterKind::PermeabilityMultiplier, "", 12},
       "Parameter 0 \\(permeability multiplier 12\\): no cell 12 among 12"},
      {{ParameterKind::ConnectionMultiplier, "", -1},
       "Parameter 0 \\(connection multiplier -1\\): no connection -1 among 20"},
      {{ParameterKind::MultiplierX, "", 12}, "Parameter 0 \\(multx 12\\): no cell 12 among 12"},
      {{ParameterKind::MultiplierY, "", -1}, "Parameter 0 \\(multy -1\\): no cell -1 among 12"},
      {{ParameterKind::MultiplierZ, "", 12}, "Parameter 0 \\(multz 12\\): no cell 12 among 12"},
  };
  for (const auto& c : cases) {
    ParameterSet set;
    set.add(c.parameter);
    KOVA_EXPECT_EXIT(set.seed(ParameterHolders::of(data(), wells), 10, 0), 1, c.message);
  }
}

}  // namespace
}  // namespace kova
