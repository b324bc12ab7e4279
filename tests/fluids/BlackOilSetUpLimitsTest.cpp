// Set-up checks of the black-oil fluid model that stop a run before it
// starts on tables or rock data that no reservoir has: table values that are
// not physical, a pore volume that turns non-positive within the tables'
// pressure range, and table pressures that would need an unbounded pressure
// grid.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fluids/BlackOilFixture.hpp"
#include "fluids/BlackOilFluidModel.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using test::OneCellFluid;

#if defined(__SANITIZE_ADDRESS__)
#define KOVA_LIMITS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVA_LIMITS_ASAN 1
#endif
#endif

// Bounds the death-test child to a small address space and a few seconds, so
// a set-up that allocates gigabytes or loops dies instead of passing slowly.
// (The address sanitizer reserves terabytes of shadow memory: its builds only
// get the time bound.)
void boundChild() {
#ifndef KOVA_LIMITS_ASAN
  const rlim_t bytes = rlim_t{1} << 30;
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_AS, &limit);
#endif
  alarm(30);
}

// Tables filled in code (no deck reader check) are checked at set-up,
// naming the table and its row.
TEST(BlackOilSetUpLimitsDeathTest, ImpossibleTableValuesAreRefusedWithTheirRow) {
  const struct {
    std::int32_t code;
    const char* keyword;
    std::vector<double> values;
    const char* message;
  } cases[] = {
      {2, "PVDO", {100, 1.05, 2.0, 200, 1.04, 2.1, 300, 1.06, 2.2},
       "Fluid set-up: PVDO table, row 3: the formation volume factor rises with pressure, from 1.04 at 200 bar"},
      {2, "PVDO", {100, 1.05, 2.0, 200, 1.04, 0.0}, "Fluid set-up: PVDO table, row 2: the viscosity is 0"},
      {1, "PVTO", {20, 50, 1.10, 1.00, 60, 100, 1.20, 0.80, 60, 150, 1.21, 0.85},
       "Fluid set-up: PVTO table, row 3: at the dissolved gas-oil ratio 60 \\(undersaturated oil\\) the formation "
       "volume factor rises"},
      {1, "PVDG", {50, 0.020, 0.012, 100, 0.010, 0.014, 150, 0.011, 0.016},
       "Fluid set-up: PVDG table, row 3: the formation volume factor rises with pressure"},
      {1, "PVTW", {100, 1.02, -4e-5, 0.5, 0}, "Fluid set-up: PVTW table, the compressibility \\(item 3\\) is -4e-05"},
      {2, "PVTW", {200, 0, 4.5e-5, 0.5, 0}, "Fluid set-up: PVTW table, the formation volume factor \\(item 2\\) is 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    OneCellFluid f(c.code);
    const std::string keyword = c.keyword;
    PVTPhase& table = keyword == "PVTW" ? f.fluid.waterTable : keyword == "PVDG" ? f.fluid.gasTable : f.fluid.oilTable;
    table.setTable(c.values, keyword);
    KOVA_EXPECT_EXIT(f.model(), 1, c.message);
  }
}

// PV = V0 m (1 + c (p - p_ref)) over the tables' range (50 to 200 bar in
// BLACKOIL, 100 to 300 bar in DEADOIL): ROCK 1000 2e-3 reaches zero at 500 bar.
TEST(BlackOilSetUpLimitsDeathTest, RockLawWithANonPositivePoreVolumeInTheTableRangeIsRefused) {
  const struct {
    std::int32_t code;
    double pref, c, multiplier;
    const char* message;
  } cases[] = {
      {1, 1000, 2e-3, 1.0,
       "Fluid set-up: ROCK keyword: reference pressure 1000 bar, compressibility 0.002 1/bar, multiplier 1: the pore "
       "volume is not positive at 50 bar \\(-0.9 times the reference pore volume\\); it reaches zero at 500 bar, "
       "within the pressure range of the fluid tables, 50 to 200 bar"},
      {2, 1000, 2e-3, 1.0, "not positive at 100 bar \\(-0.8 times.*fluid tables, 100 to 300 bar"},
      // Zero exactly at the table's lowest pressure.
      {2, 600, 2e-3, 1.0, "not positive at 100 bar"},
      {1, 150, 2e-5, 0.0, "multiplier 0: the pore volume is not positive at 50 bar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    OneCellFluid f(c.code);
    f.grid.rock.setParameters(c.pref, c.c, 350.0, 0.0, c.multiplier);
    f.grid.rockGiven = true;
    KOVA_EXPECT_EXIT(f.model(), 1, c.message);
  }
  // Just above zero at the lowest table pressure the law is kept.
  OneCellFluid f(2);
  f.grid.rock.setParameters(599, 2e-3, 350.0, 0.0, 1.0);
  EXPECT_EQ(f.model()->pressureGrid().front(), 100.0);
}

// Two oil pressures 1e-5 bar apart would make 2e7 grid points at the smallest
// gap (gigabytes of resampled columns): the grid keeps at most 20001 points
// with a wider step, warns naming the rows, and the properties between the
// table's rows are unchanged. The set-up runs in a child bounded to 1 GB.
TEST(BlackOilSetUpLimitsDeathTest, CloseTablePressuresGiveABoundedGrid) {
  const auto build = [] {
    boundChild();
    OneCellFluid f(2);
    f.fluid.oilTable.setTable({100, 1.05, 2.0, 100.00001, 1.0499999, 2.0000001, 200, 1.04, 2.1, 300, 1.03, 2.2},
                              "PVDO");
    f.fluid.oilTable.setSource("deck.txt:40");
    const auto model = f.model();
    const std::vector<double>& grid = model->pressureGrid();
    std::vector<tanglo::ADScalar> row = f.row();
    row[static_cast<std::size_t>(f.layout.PRES)] = 250.0;
    const double mu = model->computeCellViscosity(row, 1);
    const double rho = model->computeCellDensity(row, 1);
    const bool ok = grid.size() == 20001 && grid.front() == 100.0 && grid.back() == 300.0 &&
                    std::abs(mu - 2.15) < 1e-12 && std::abs(rho - 850.0 / 1.035) < 1e-9;
    std::exit(ok ? 0 : 3);
  };
  KOVA_EXPECT_EXIT(build(), 0,
                   "Warning: PVDO row 1 \\(deck.txt:40\\) and row 2 are 1e-05 bar apart: a pressure grid at that step "
                   "would need 2e\\+07 points; the fluid tables are tabulated on 20001 points, 0.01 bar apart");
}

// A table pressure of 2.5e11 bar cannot be tabulated at 10 bar or finer
// within the grid's bound: the set-up names the rows at both ends of the span
// instead of failing in the allocator.
TEST(BlackOilSetUpLimitsDeathTest, HugeTablePressureIsRefusedWithItsRow) {
  const auto build = [] {
    boundChild();
    OneCellFluid f(1);
    f.fluid.gasTable.setTable({50, 0.020, 0.012, 100, 0.010, 0.014, 2.5e11, 0.005, 0.018}, "PVDG");
    f.fluid.gasTable.setSource("deck.txt:31");
    f.model();
  };
  KOVA_EXPECT_EXIT(build(), 1,
                   "Fluid set-up: the oil and gas tables span from 50 bar \\(PVTO row 1\\) to 2.5e\\+11 bar "
                   "\\(PVDG row 3 "
                   "\\(deck.txt:31\\)\\): a pressure grid over that span with a step of at most 10 bar would need "
                   "2.5e\\+10 points, more than the 20001");
}

}  // namespace
}  // namespace kova
