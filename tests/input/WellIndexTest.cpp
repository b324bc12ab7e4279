// Wells built from their specifications: Peaceman radius and well index,
// control lists, perforation filtering and the well order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/Logger.hpp"
#include "input/SimulationData.hpp"
#include "wells/GenWell.hpp"
#include "wells/Well.hpp"
#include "wells/WellControl.hpp"

namespace kova {
namespace {

constexpr double kFactor = 0.05357492834509528;

// A 2x1x1 grid with 100 x 100 x 10 cells of permeability 100 at depths 1000, 1010.
class WellIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulationData::resetForTests();
    SimulationData& d = data();
    d.grid.nx = 2;
    d.grid.nb = 2;
    d.grid.depth = {1000.0, 1010.0};
    d.grid.temperature = {350.0, 350.0};
    d.grid.setIdentityCellMap();
    GridGeometryInput& g = d.gridGeometry;
    g.DX = g.DY = {100.0, 100.0};
    g.DZ = {10.0, 10.0};
    g.PERMX = g.PERMY = g.PERMZ = {100.0, 100.0};
  }
  void TearDown() override { SimulationData::resetForTests(); }
  static SimulationData& data() { return SimulationData::instance(); }
  static PerforationSpec perforation(int cell) {
    PerforationSpec p;
    p.cell = {cell + 1, 1, 1};
    p.cellIndex = cell;
    return p;
  }
};

TEST_F(WellIndexTest, PeacemanRadiusForCellShapes) {
  EXPECT_NEAR(peacemanRadius(100, 100, 100, 100), 19.79899, 1e-5);
  // Anisotropic: 0.28 sqrt(sqrt(4) 100^2 + sqrt(1/4) 50^2) / (0.25^0.25 + 4^0.25)
  const double expected = 0.28 * std::sqrt(2.0 * 1e4 + 0.5 * 2500.0) / (std::pow(0.25, 0.25) + std::pow(4.0, 0.25));
  EXPECT_NEAR(peacemanRadius(100, 50, 100, 400), expected, 1e-12);
  EXPECT_DOUBLE_EQ(peacemanRadius(100, 50, 100, 0), 100.0);  // only k1: d1
  EXPECT_DOUBLE_EQ(peacemanRadius(100, 50, 0, 100), 50.0);   // only k2: d2
  EXPECT_DOUBLE_EQ(peacemanRadius(30, 40, 0, 0), 50.0);
}

TEST_F(WellIndexTest, WellIndexFromCellDataOrGiven) {
  PerforationSpec p = perforation(0);
  EXPECT_NEAR(data().computeWellIndex(p), 11.00807, 1e-5);
  EXPECT_NEAR(data().computeWellIndex(p), kFactor * 1000.0 / std::log(2.0 * 19.798989873223 / 0.3048), 1e-9);
  // Horizontal along X: d1 = DY, d2 = DZ, L = DX.
  p.direction = 0;
  const double r0 = peacemanRadius(100, 10, 100, 100);
  EXPECT_NEAR(data().computeWellIndex(p), kFactor * 100.0 * 100.0 / std::log(2.0 * r0 / 0.3048), 1e-9);
  p.direction = 2;
  p.kh = 500.0;
  p.skin = -1.0;  // stimulated
  EXPECT_NEAR(data().computeWellIndex(p), kFactor * 500.0 / (std::log(2.0 * 19.798989873223 / 0.3048) - 1.0), 1e-9);
  p.skin = -10.0;  // logarithm swamped: cannot compute
  EXPECT_DOUBLE_EQ(data().computeWellIndex(p), -1.0);
  p.wellIndex = 50.0;
  data().gridGeometry.DX.clear();
  EXPECT_DOUBLE_EQ(data().computeWellIndex(p), 50.0);  // given index needs no cell data
  p.wellIndex = -1.0;
  EXPECT_DOUBLE_EQ(data().computeWellIndex(p), -1.0);
}

TEST_F(WellIndexTest, ControlLists) {
  WellSpecification s;
  s.control = ControlBHP;
  s.waterRate = 40.0;
  s.targetBhp = 150.0;
  auto list = data().buildControlList(s);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].kind, ControlBHP);
  EXPECT_EQ(list[0].otherKind, ControlWRAT);
  EXPECT_DOUBLE_EQ(list[0].target.value(), 40.0);
  EXPECT_DOUBLE_EQ(list[0].bhpLimit.value(), 150.0);
  EXPECT_DOUBLE_EQ(list[0].temperature, 350.0);  // cell 0's temperature
  EXPECT_EQ(list[1].kind, ControlWRAT);
  EXPECT_EQ(list[1].otherKind, ControlBHP);
  EXPECT_EQ(list[2].kind, ControlNone);
  EXPECT_DOUBLE_EQ(list[2].bhpLimit.value(), 0.0);

  s.control = ControlNone;
  EXPECT_EQ(data().buildControlList(s).size(), 1u);

  // Injector on BHP with a rate: the fluid's rate control accompanies it.
  WellSpecification inj;
  inj.wellType = 1;
  inj.control = ControlBHP;
  inj.injectedFluid = 0;
  inj.injectionRate = -500.0;
  inj.injectionTemperature = 300.0;
  inj.injectionComposition = {1.0, 0.0};
  list = data().buildControlList(inj);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].otherKind, ControlWRAT);
  EXPECT_DOUBLE_EQ(list[1].target.value(), -500.0);
  EXPECT_DOUBLE_EQ(list[1].temperature, 300.0);
  EXPECT_EQ(list[2].composition, (std::vector<double>{1.0, 0.0}));
  inj.control = ControlORAT;  // oil-rate injector: no accompanying constraint
  EXPECT_EQ(data().buildControlList(inj).size(), 2u);
}

TEST_F(WellIndexTest, WellsInNameOrderWithFilteredPerforations) {
  SimulationData& d = data();
  d.grid.cellMap = {-1, 0};  // cell 0 inactive
  d.grid.depth = {1010.0};
  WellSpecification p10;
  p10.name = "P10";
  p10.perforations = {perforation(0), perforation(1)};
  WellSpecification p2;
  p2.name = "P2";
  p2.refDepth = 990.0;
  PerforationSpec shut = perforation(1);
  shut.status = -1;
  p2.perforations = {shut};
  WellSpecification m;
  m.name = "M";
  m.isMultisegment = true;
  m.segments.resize(4);
  m.perforations = {perforation(1), perforation(1)};
  m.perforations[0].segment = 3;
  m.perforations[1].segment = 4;  // no such segment: left out with a warning
  d.wellModel.wellSpecs = {{"P2", p2}, {"P10", p10}, {"M", m}};
  ::testing::internal::CaptureStdout();
  d.createWells();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Warning: Well        M, Perforation [   2   1   1 ] ignored because its segment 5 is not one "
                     "of the well's 4 segments"),
            std::string::npos)
      << out;
  ASSERT_EQ(d.wells.size(), 3u);
  EXPECT_EQ(d.wells[0]->name, "M");
  EXPECT_EQ(d.wells[1]->name, "P10");  // byte order: P10 before P2
  EXPECT_EQ(d.wells[2]->name, "P2");
  const Well& w10 = *d.wells[1];
  EXPECT_EQ(w10.cells, (std::vector<int32_t>{0}));
  EXPECT_DOUBLE_EQ(w10.depths[0], 1010.0);
  EXPECT_NEAR(w10.wellIndices[0], 11.00807, 1e-5);
  EXPECT_DOUBLE_EQ(w10.referenceDepth, 1010.0);  // first kept perforation
  EXPECT_TRUE(d.wells[2]->cells.empty());
  EXPECT_DOUBLE_EQ(d.wells[2]->referenceDepth, 990.0);
  const auto* gen = dynamic_cast<const GenWell*>(d.wells[0].get());
  ASSERT_NE(gen, nullptr);
  EXPECT_EQ(gen->perforationSegments, (std::vector<int32_t>{3}));
  EXPECT_EQ(d.mechanicsEquations, nullptr);
}

TEST_F(WellIndexTest, PerforationWithoutIndexIsDroppedWithWarning) {
  SimulationData& d = data();
  d.gridGeometry.PERMX.clear();
  WellSpecification w;
  w.name = "W";
  w.perforations = {perforation(0)};
  ::testing::internal::CaptureStdout();
  auto well = d.createWell(w);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(well->cells.empty());
  EXPECT_DOUBLE_EQ(well->referenceDepth, -1.0);
  EXPECT_NE(out.find("Warning: Cannot compute Well Index for Well        W at Perforation [   1   1   1 ]; "),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace kova
