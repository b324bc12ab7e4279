// Wells built from their specifications: Peaceman radius and well index (and
// its derivative in the cell's permeability multiplier), control lists, perforation filtering and the well order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "input/PeacemanWellIndex.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "model/ParameterSet.hpp"
#include "support/DistinctGrid.hpp"
#include "support/DistinctGridData.hpp"
#include "tanglo/ADScalar.hpp"
#include "wells/GenWell.hpp"
#include "wells/Well.hpp"
#include "wells/WellControl.hpp"

namespace kova {
namespace {

constexpr double kFactor = 0.05357492834509528;

namespace dg = test::distinct;

// The 3x2x2 model of distinct cells (tests/support/DistinctGrid.hpp), all
// active, with a temperature per cell.
class WellIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulationData::resetForTests();
    test::loadDistinctGrid(data());
  }
  void TearDown() override { SimulationData::resetForTests(); }
  static SimulationData& data() { return SimulationData::instance(); }
  // An open perforation along Z of the default diameter in cell (0-based).
  static PerforationSpec perforation(int cell) {
    PerforationSpec p;
    p.cell = {cell % dg::nx + 1, cell / dg::nx % dg::ny + 1, cell / (dg::nx * dg::ny) + 1};
    p.cellIndex = cell;
    return p;
  }
  static PerforationSpec perforation(const dg::Perforation& given) {
    PerforationSpec p = perforation(given.cellIndex());
    p.direction = given.direction;
    p.diameter = given.diameter;
    p.skin = given.skin;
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
  // Perforations along X, Y and Z in anisotropic cells of unequal sizes.
  for (const dg::Perforation& given : dg::kPerforations) {
    const PerforationSpec p = perforation(given);
    const double expected = given.knownWellIndex();
    EXPECT_NEAR(data().computeWellIndex(p), expected, 1e-12 * expected) << given.well;
  }
  // The square isotropic cell: DX = DY = 100, DZ = 10, k = 100, vertical.
  GridGeometryInput& g = data().gridGeometry;
  g.DX[4] = g.DY[4] = 100.0;
  g.DZ[4] = 10.0;
  g.PERMX[4] = g.PERMY[4] = g.PERMZ[4] = 100.0;
  PerforationSpec p = perforation(4);
  EXPECT_NEAR(data().computeWellIndex(p), 11.00807, 1e-5);
  EXPECT_NEAR(data().computeWellIndex(p), kFactor * 1000.0 / std::log(2.0 * 19.798989873223 / 0.3048), 1e-9);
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

// A well through cells of different sizes and permeabilities, along X, Y and
// Z, with one index given: every perforation keeps its own index, for a
// standard and a multisegment well.
TEST_F(WellIndexTest, EachPerforationKeepsItsOwnIndex) {
  for (const bool multisegment : {false, true}) {
    SCOPED_TRACE(multisegment ? "multisegment" : "standard");
    SimulationData& d = data();
    WellSpecification w;
    w.name = "W";
    w.isMultisegment = multisegment;
    std::vector<double> expected;
    for (const dg::Perforation& given : dg::kPerforations) {
      w.perforations.push_back(perforation(given));
      expected.push_back(given.knownWellIndex());
    }
    PerforationSpec fixed = perforation(7);
    fixed.wellIndex = 3.25;  // COMPDAT's WI column
    w.perforations.push_back(fixed);
    expected.push_back(3.25);
    if (multisegment) {
      w.segments.resize(w.perforations.size());
      for (std::size_t k = 0; k < w.perforations.size(); ++k) w.perforations[k].segment = static_cast<int>(k);
    }
    for (std::size_t k = 0; k + 1 < expected.size(); ++k)
      for (std::size_t m = k + 1; m < expected.size(); ++m)
        ASSERT_GT(std::abs(expected[k] - expected[m]), 1e-3 * expected[k]) << "indices " << k << ", " << m << " differ";
    d.wellModel.wellSpecs = {{"W", w}};
    ::testing::internal::CaptureStdout();
    const std::vector<std::shared_ptr<Well>> wells = ModelAssembly(d).createWells();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(wells.size(), 1u);
    const Well& built = *wells[0];
    ASSERT_EQ(built.wellIndices.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(built.perforationCells()[k], w.perforations[k].cellIndex) << k;
      EXPECT_NEAR(built.wellIndices[k].value(), expected[k], 1e-12 * expected[k]) << k;
    }
  }
}

// The permeability multiplier of the perforated cell, seeded through the
// parameter set, scales both permeabilities across the well: for perforations
// along X, Y and Z the index's derivative matches a central finite
// difference. Peaceman's radius depends on the permeability ratio only, so
// the index is the multiplier times the index at 1 and its derivative that
// index: the factor MULTPERM times index the wells evaluate.
TEST_F(WellIndexTest, WellIndexDerivativeInTheCellPermeabilityMultiplierMatchesFiniteDifferences) {
  GridGeometryInput& g = data().gridGeometry;
  g.defaultMultPerm(dg::nb);
  const double multipliers[] = {1.3, 0.7, 2.2};  // one per perforation
  const std::uint64_t unknowns = 17;
  for (std::size_t n = 0; n < dg::kPerforations.size(); ++n) {
    const dg::Perforation& given = dg::kPerforations[n];
    SCOPED_TRACE(given.well);
    const PerforationSpec p = perforation(given);
    const int c = given.cellIndex();
    g.MULTPERM[static_cast<std::size_t>(c)] = multipliers[n];
    ParameterSet set;
    set.add({ParameterKind::ConnectionMultiplier, "", 0});  // position 0: not seeded here
    const std::size_t k = set.add({ParameterKind::PermeabilityMultiplier, "", c});
    const ParameterHolders holders = ParameterHolders::of(data(), {});
    set.seed(holders, unknowns, k);
    const tanglo::ADScalar& m = set.holder(holders, k);
    ASSERT_EQ(&m, &g.MULTPERM[static_cast<std::size_t>(c)]);

    const tanglo::ADScalar wi = peacemanWellIndex<tanglo::ADScalar>(g, p, m);
    const double known = given.knownWellIndex();
    EXPECT_NEAR(wi.value(), multipliers[n] * known, 1e-12 * known);
    const double h = 1e-6 * multipliers[n];
    const double fd = (peacemanWellIndex<double>(g, p, multipliers[n] + h) -
                       peacemanWellIndex<double>(g, p, multipliers[n] - h)) /
                      (2 * h);
    EXPECT_NEAR(wi.derivative(unknowns + k), fd, 1e-7 * fd);
    EXPECT_NEAR(wi.derivative(unknowns + k), known, 1e-10 * known);
    EXPECT_EQ(wi.derivative(unknowns), 0.0);
    // The value form at multiplier 1 is the index the wells are built with.
    EXPECT_EQ(peacemanWellIndex<double>(g, p, 1.0), data().computeWellIndex(p));
    set.clear(holders, k);
    EXPECT_TRUE(peacemanWellIndex<tanglo::ADScalar>(g, p, m).isConstant());
  }
}

TEST_F(WellIndexTest, ControlLists) {
  WellSpecification s;
  s.control = ControlBHP;
  s.waterRate = 40.0;
  s.targetBhp = 150.0;
  auto list = ModelAssembly(data()).buildControlList(s);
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
  EXPECT_EQ(ModelAssembly(data()).buildControlList(s).size(), 1u);

  // Injector on BHP with a rate: the fluid's rate control accompanies it.
  WellSpecification inj;
  inj.wellType = 1;
  inj.control = ControlBHP;
  inj.injectedFluid = 0;
  inj.injectionRate = -500.0;
  inj.injectionTemperature = 300.0;
  inj.injectionComposition = {1.0, 0.0};
  list = ModelAssembly(data()).buildControlList(inj);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].otherKind, ControlWRAT);
  EXPECT_DOUBLE_EQ(list[1].target.value(), -500.0);
  EXPECT_DOUBLE_EQ(list[1].temperature, 300.0);
  EXPECT_EQ(list[2].composition, (std::vector<double>{1.0, 0.0}));
  inj.control = ControlORAT;  // oil-rate injector: no accompanying constraint
  EXPECT_EQ(ModelAssembly(data()).buildControlList(inj).size(), 2u);
}

TEST_F(WellIndexTest, WellsInNameOrderWithFilteredPerforations) {
  SimulationData& d = data();
  d.grid.nb = dg::nb - 1;
  d.grid.cellMap = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // cell 0 inactive
  d.grid.depth.erase(d.grid.depth.begin());
  WellSpecification p10;
  p10.name = "P10";
  p10.perforations = {perforation(0), perforation(1)};
  p10.crossflow = false;  // WELSPECS crossflow NO
  p10.economicLimitsGiven = true;
  p10.minOilRate = 12.5;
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
  const std::vector<std::shared_ptr<Well>> wells = ModelAssembly(d).createWells();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Warning: Well        M, Perforation [   2   1   1 ] ignored because its segment 5 is not one "
                     "of the well's 4 segments"),
            std::string::npos)
      << out;
  ASSERT_EQ(wells.size(), 3u);
  EXPECT_EQ(wells[0]->name, "M");
  EXPECT_EQ(wells[1]->name, "P10");  // byte order: P10 before P2
  EXPECT_EQ(wells[2]->name, "P2");
  const Well& w10 = *wells[1];
  EXPECT_EQ(w10.perforationCells(), (std::vector<int32_t>{0}));
  EXPECT_DOUBLE_EQ(w10.depths[0], dg::depth(1));
  EXPECT_NEAR(w10.wellIndices[0].value(), dg::wellIndex(1, 2, 0.3048, 0.0), 1e-12 * w10.wellIndices[0].value());
  EXPECT_DOUBLE_EQ(w10.referenceDepth, dg::depth(1));  // first kept perforation
  EXPECT_TRUE(w10.wellIndices[0].isConstant());
  EXPECT_EQ(w10.kind, WellKindStd);
  EXPECT_FALSE(w10.allowInverseFlow);
  EXPECT_TRUE(wells[2]->allowInverseFlow);
  EXPECT_DOUBLE_EQ(w10.specification.minOilRate, 12.5);
  EXPECT_EQ(w10.numItems(), 1);
  EXPECT_EQ(wells[0]->kind, WellKindGen);
  EXPECT_TRUE(wells[2]->cells().empty());
  EXPECT_DOUBLE_EQ(wells[2]->referenceDepth, 990.0);
  const auto* gen = dynamic_cast<const GenWell*>(wells[0].get());
  ASSERT_NE(gen, nullptr);
  EXPECT_EQ(gen->perforationSegments, (std::vector<int32_t>{3}));
  EXPECT_EQ(ModelAssembly(d).createMechanicsEquations(), nullptr);  // no geomechanics
}

TEST_F(WellIndexTest, PerforationWithoutIndexIsDroppedWithWarning) {
  SimulationData& d = data();
  d.gridGeometry.PERMX.clear();
  WellSpecification w;
  w.name = "W";
  w.perforations = {perforation(0)};
  ::testing::internal::CaptureStdout();
  auto well = ModelAssembly(d).createWell(w);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(well->cells().empty());
  EXPECT_DOUBLE_EQ(well->referenceDepth, -1.0);
  EXPECT_NE(out.find("Warning: Cannot compute Well Index for Well        W at Perforation [   1   1   1 ]; "),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace kova
