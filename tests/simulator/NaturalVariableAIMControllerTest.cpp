// Freezing the properties of a cell below the full implicit level and bringing
// them back: values and derivatives on a hand-made property row.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "common/Statistics.hpp"
#include "fluids/BlackOilFixture.hpp"
#include "input/SolverControl.hpp"
#include "simulator/NaturalVariableAIMController.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tables/PhaseStatusTable.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// value + sum_k d[k] * (variable first + k).
ADScalar withDerivatives(double value, std::uint64_t first, const std::array<double, 4>& d) {
  ADScalar r = value;
  for (std::size_t k = 0; k < 4; ++k) {
    const ADScalar v(0.0, first + k);
    // Each v has value 0 and unit derivative, so the sum leaves the value alone and only fills
    // derivatives. For example, first 5 and d[2] = 3 give a derivative of 3 for variable 7.
    r += v * d[k];
  }
  return r;
}

// Derivatives are stored in blocks of four variables, so 5 .. 8 lie in block 1 (4 .. 7) and block
// 2 (from 8). A limit of 7 cuts inside block 1, and a limit of 8 falls between the blocks.
TEST(NaturalVariableAIMControllerTest, TruncateKeepsDerivativesBelowTheVariable) {
  const ADScalar x = withDerivatives(2.0, 5, {1.0, 2.0, 3.0, 4.0});  // variables 5 .. 8
  ADScalar a = x;
  truncateDerivatives(a, 7);
  EXPECT_EQ(a.value(), 2.0);
  EXPECT_EQ(a.derivative(5), 1.0);
  EXPECT_EQ(a.derivative(6), 2.0);
  EXPECT_EQ(a.derivative(7), 0.0);
  EXPECT_EQ(a.derivative(8), 0.0);
  // Block 2 must be removed, not kept with zeros. Reading derivative(8) alone could not tell the
  // two apart.
  EXPECT_EQ(a.gradient().size(), 1u);
  ADScalar b = x;
  truncateDerivatives(b, 8);  // a block boundary: block 2 goes whole
  EXPECT_EQ(b.derivative(7), 3.0);
  EXPECT_EQ(b.derivative(8), 0.0);
  EXPECT_EQ(b.gradient().size(), 1u);
}

// Two phases, two components, four unknowns per cell; two cells, the second
// with first variable 14 (its unknowns straddle two derivative blocks).
struct FreezeFixture {
  static constexpr std::int32_t kWidth = 19;
  CellPropertyLayout layout;
  PhaseStatusTable phases;
  StatisticsCounters stats;
  tanglo::ADLevelSet unknowns;
  tanglo::StateSnapshot old{tanglo::LevelSnapshot{}};
  SolverControl control;

  FreezeFixture() {
    layout.numPhases = 2;
    layout.numComponents = 2;
    layout.unknownsPerCell = 4;
    layout.propertyCount = kWidth;
    // The offsets tile the row without gaps: two entries per phase for densities, mobilities and
    // capillary pressures, four for the phase compositions, and PV last at 18. A changed offset
    // also means changing kWidth and the index lists in the test below.
    layout.PRES = 0;
    layout.TEMP = 1;
    layout.DENSITY = 2;
    layout.MASS_DENSITY = 4;
    layout.MOBILITY = 6;
    layout.PC = 8;
    layout.XCP = 10;
    layout.ZC = 14;
    layout.SAT = 16;
    layout.PV = 18;
    phases.phasesOfStatus = {{0, 1}, {0}};
    std::vector<int> table(2 * kWidth, -1);
    tanglo::ADLevel level;
    level.record.init(2, 2, kWidth, table.data());
    level.allocate(2, kWidth);
    unknowns.levels.push_back(std::move(level));
    old[0].cells = 2;
    old[0].unknowns = kWidth;
    old[0].values = brolk::pod_array<double>(2 * kWidth);
    for (std::size_t c = 0; c < 2; ++c) {
      const std::uint64_t first = 4 + 10 * c;
      unknowns.levels[0].firstVariable[c] = first;
      for (std::size_t k = 0; k < kWidth; ++k) {
        const double v = 1.0 + static_cast<double>(k) + 100.0 * static_cast<double>(c);
        // Values differ across the entries of a row, and the old state has the opposite sign, so a
        // frozen entry cannot pass for a current one. Cell 1, entry 4 has v = 105, derivatives
        // 105, 210, 315 and 420 for variables 14 .. 17, and old value -105.
        unknowns.levels[0].value(c, k) = withDerivatives(v, first, {v, 2 * v, 3 * v, 4 * v});
        old[0].values[c * kWidth + k] = -v;
      }
    }
    control.implicit.implicitScheme = ImplicitScheme::Impes;
  }
};

// At level 1 only the pressure is implicit. The test follows cell 1 through the freeze and checks
// both cells after the restore.
TEST(NaturalVariableAIMControllerTest, PressureOnlyLevelFreezesAndRestores) {
  FreezeFixture f;
  NaturalVariableAIMController aim({f.unknowns, f.old, f.phases, f.layout, f.stats}, f.control);
  aim.initialize(2, {}, {});
  ASSERT_EQ(aim.levels()[1], 1);
  // adaptCells() overwrites the rows in place, so the comparison after the restore needs a copy
  // taken before it.
  const std::vector<ADScalar> before(f.unknowns.levels[0].values.begin(), f.unknowns.levels[0].values.end());
  const auto prop = [&f](std::size_t k) -> ADScalar& { return f.unknowns.levels[0].value(1, k); };
  const std::uint64_t first = 14;
  aim.adaptCells();
  // Densities, phase and overall compositions, mobilities and capillary pressures all fall back to
  // the start-of-step value. Entry 2 goes from 103 to -103 and loses its derivatives.
  for (const std::size_t k : {2u, 3u, 10u, 11u, 12u, 13u, 14u, 15u, 6u, 7u, 8u, 9u}) {
    EXPECT_EQ(prop(k).value(), -(101.0 + static_cast<double>(k))) << k;
    EXPECT_TRUE(prop(k).isConstant()) << k;
  }
  for (const std::size_t k : {4u, 5u}) {  // mass densities: pressure derivative only
    const double v = 101.0 + static_cast<double>(k);
    EXPECT_EQ(prop(k).value(), v);
    EXPECT_EQ(prop(k).derivative(first), v);
    EXPECT_EQ(prop(k).derivative(first + 1), 0.0);
    EXPECT_EQ(prop(k).derivative(first + 2), 0.0);
  }
  EXPECT_EQ(prop(0).derivative(first + 3), 4.0 * 101.0);  // pressure row untouched

  aim.restoreCells();
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t k = 0; k < FreezeFixture::kWidth; ++k) {
      const ADScalar& now = f.unknowns.levels[0].value(c, k);
      const ADScalar& was = before[c * FreezeFixture::kWidth + k];
      // The restore leaves these at their frozen values, so only the missing derivatives are
      // checked, in both cells.
      if (k >= 6 && k <= 9) {  // mobilities and capillary pressures stay explicit
        EXPECT_TRUE(now.isConstant());
        continue;
      }
      EXPECT_EQ(now.value(), was.value()) << c << " " << k;
      // Variables 4 .. 17 span the unknowns of both cells, so a derivative restored to the wrong
      // cell would show as well.
      for (std::uint64_t v = 4; v < 18; ++v) EXPECT_EQ(now.derivative(v), was.derivative(v)) << c << " " << k;
    }
}


// A two-phase dead-oil cell at level 2 (of 3): pressure and the water
// saturation stay implicit; the mobilities are recomputed with the viscosity
// as a plain value, so they keep their saturation derivative and lose the
// pressure derivative that the full evaluation gives them.
TEST(NaturalVariableAIMControllerTest, TwoPhaseLevelFreezesTheViscosity) {
  test::OneCellFluid f(2);
  auto model = f.model();
  CellPropertyLayout layout = f.layout;
  // With three unknowns, level 3 would be fully implicit, so level 2 takes the partly frozen path.
  layout.unknownsPerCell = 3;
  const std::uint64_t first = 6;
  tanglo::ADLevelSet unknowns;
  std::vector<int> table(4 * static_cast<std::size_t>(layout.propertyCount), -1);
  tanglo::ADLevel level;
  level.record.init(1, 4, static_cast<std::size_t>(layout.propertyCount), table.data());
  level.allocate(1, static_cast<std::size_t>(layout.propertyCount));
  unknowns.levels.push_back(std::move(level));
  tanglo::ADLevel& cells = unknowns.levels[0];
  cells.firstVariable[0] = first;
  cells.statuses[0] = 2;  // water and oil
  std::span<ADScalar> row(cells.values.data(), cells.values.size());
  // Only the pressure is a variable here. Temperature and composition are plain values, so the
  // pressure is the only source of derivatives in the first property evaluation.
  row[static_cast<std::size_t>(layout.PRES)] = ADScalar(250.0, first);
  row[static_cast<std::size_t>(layout.TEMP)] = 350.0;
  row[static_cast<std::size_t>(layout.ZC)] = 0.3;
  row[static_cast<std::size_t>(layout.ZC + 1)] = 0.7;
  std::int32_t status = 2;
  CellFlashState state = f.flashState();
  model->computeCellProperties(row, state, 0, status);
  ASSERT_EQ(status, 2);
  ADScalar& sw = row[static_cast<std::size_t>(layout.SAT)];
  // Keeps the computed saturation value but makes it the second unknown, with derivative 1 for
  // itself and none for pressure. The oil saturation and then the mobilities must follow in this
  // order, or they would still carry the old dependence.
  sw = ADScalar(sw.value(), first + 1);
  row[static_cast<std::size_t>(layout.SAT + 1)] = 1.0 - sw;
  model->computeMobilities(row, f.phaseStatus.phasesOfStatus[2]);
  const auto mobility = [&](std::int32_t p) -> ADScalar& { return row[static_cast<std::size_t>(layout.MOBILITY + p)]; };
  // Guards the test itself: if the oil mobility had no pressure derivative to begin with, the zero
  // expected after adaptCells() would prove nothing.
  ASSERT_NE(mobility(1).derivative(first), 0.0);  // oil viscosity varies with pressure
  const ADScalar water = mobility(0), oil = mobility(1);
  const std::vector<ADScalar> before(row.begin(), row.end());

  tanglo::StateSnapshot old(1);
  old[0].cells = 1;
  old[0].unknowns = layout.propertyCount;
  old[0].values = brolk::pod_array<double>(row.size());
  // Half the current value marks an entry taken from the old state, as the density check below
  // relies on.
  for (std::size_t k = 0; k < row.size(); ++k) old[0].values[k] = 0.5 * row[k].value();
  SolverControl control;
  control.implicit.implicitScheme = ImplicitScheme::Impes;
  control.implicit.IMPVARS = 2;
  StatisticsCounters stats;
  NaturalVariableAIMController aim({unknowns, old, f.phaseStatus, layout, stats}, control);
  aim.initialize(1, {}, {});
  // Must be set before adaptCells(), which recomputes the mobilities at this level. The level 1
  // test does without it because its mobilities come from the old state. The model stays owned by
  // this test.
  aim.fluidModel = model.get();
  ASSERT_EQ(aim.levels()[0], 2);
  aim.adaptCells();
  for (std::int32_t p = 0; p < 2; ++p) {
    // The value matches the full evaluation and not half of it, which shows that the mobility was
    // recomputed and not taken from the old state.
    EXPECT_NEAR(mobility(p).value(), (p == 0 ? water : oil).value(), 1e-12 * std::abs(oil.value()));
    EXPECT_EQ(mobility(p).derivative(first), 0.0) << p;
    EXPECT_NEAR(mobility(p).derivative(first + 1), (p == 0 ? water : oil).derivative(first + 1),
                1e-9 * std::abs(water.derivative(first + 1))) << p;
    const ADScalar& density = row[static_cast<std::size_t>(layout.DENSITY + p)];
    EXPECT_TRUE(density.isConstant());
    EXPECT_EQ(density.value(), 0.5 * before[static_cast<std::size_t>(layout.DENSITY + p)].value());
  }
  aim.restoreCells();
  for (std::int32_t k : {layout.DENSITY, layout.DENSITY + 1, layout.MASS_DENSITY + 1, layout.ZC, layout.XCP + 3}) {
    const ADScalar& now = row[static_cast<std::size_t>(k)];
    const ADScalar& was = before[static_cast<std::size_t>(k)];
    EXPECT_EQ(now.value(), was.value()) << k;
    EXPECT_EQ(now.derivative(first), was.derivative(first)) << k;
  }
  EXPECT_EQ(mobility(1).derivative(first), 0.0);  // mobilities stay frozen until re-evaluated
}

}  // namespace
}  // namespace kova
