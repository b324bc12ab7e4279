#include "geomechanics/FractureTables.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <limits>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

void consoleToStderr() { std::cout.rdbuf(std::cerr.rdbuf()); }

// Set 0: three five-value rows (normal jump ascending, normal traction
// ascending) and two stray values; shear data with two levels.
FractureNormalTable fiveValueTable() {
  return {{0.0, -5.0, 1.0, 0.10, 0.20,   //
           1.0, -1.0, 3.0, 0.30, 0.50,   //
           3.0, 7.0, 11.0, 0.40, 0.90,   //
           99.0, 98.0},
          5};
}
std::vector<double> twoLevelShear() {
  // L = 2, levels 1 and 4, rows (jump, tau_1, second_1, tau_2, second_2).
  return {2, 1.0, 4.0,  //
          0.0, 0.0, 0.5, 0.0, 0.6,  //
          2.0, 1.0, 0.7, 3.0, 0.8};
}

TEST(FractureTables, BuildsSlotsFromRowsOfBothWidthsInOrder) {
  // A four-value table before a five-value one: both kept, in that order; the
  // four-value rows keep their aperture after opening or slip.
  const FractureNormalTable four{{0.0, 1.0, 2.0, 0.05, 4.0, 6.0, 8.0, 0.15}, 4};
  const FractureTables tables({four, fiveValueTable()}, {{}, twoLevelShear()});
  ASSERT_EQ(tables.setCount(), 2);
  EXPECT_EQ(tables.rowCount(0), 2);
  EXPECT_EQ(tables.rowCount(1), 3);  // the two stray values are ignored
  EXPECT_EQ(tables.slot(0, 0), (std::vector<double>{0.0, 4.0}));
  EXPECT_EQ(tables.slot(0, 2), (std::vector<double>{2.0, 8.0}));
  EXPECT_EQ(tables.slot(0, 3), (std::vector<double>{0.05, 0.15}));
  EXPECT_EQ(tables.slot(0, 4), (std::vector<double>{0.05, 0.15}));
  EXPECT_TRUE(tables.slot(0, 10).empty());
  EXPECT_EQ(tables.slot(1, 1), (std::vector<double>{-5.0, -1.0, 7.0}));
  EXPECT_EQ(tables.slot(1, 4), (std::vector<double>{0.20, 0.50, 0.90}));
  for (int q = 5; q < 10; ++q) EXPECT_TRUE(tables.slot(1, q).empty()) << q;
  EXPECT_EQ(tables.shearLevels(1), (std::vector<double>{1.0, 4.0}));
  EXPECT_EQ(tables.slot(1, 10), (std::vector<double>{0.0, 2.0}));
  EXPECT_EQ(tables.slot(1, 11), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(tables.slot(1, 12), (std::vector<double>{0.5, 0.7}));
  EXPECT_EQ(tables.slot(1, 13), (std::vector<double>{0.0, 3.0}));
  EXPECT_EQ(tables.slot(1, 14), (std::vector<double>{0.6, 0.8}));
  EXPECT_TRUE(tables.slot(1, 15).empty());
}

TEST(FractureTables, LookupIsPiecewiseLinearAndHeldBeyondTheEnds) {
  const FractureTables tables({fiveValueTable()}, {twoLevelShear()});
  struct Case {
    int a, b;
    double x, expected;
  };
  for (const Case& tc : {Case{0, 1, -1.0, -5.0},          // below the first abscissa
                         Case{0, 1, 0.0, -5.0},           // at it
                         Case{0, 1, 0.25, -4.0},          // first interval
                         Case{0, 1, 1.0, -1.0},           // inner abscissa
                         Case{0, 1, 2.0, 3.0},            // second interval
                         Case{0, 1, 3.0, 7.0},            // last abscissa
                         Case{0, 1, 50.0, 7.0},           // beyond
                         Case{1, 2, 3.0, 7.0},            // slip limit by traction
                         Case{1, 3, -3.0, 0.2},           // aperture by traction
                         Case{10, 13, 0.5, 0.75}}) {      // shear curve of level 2
    double out = -123.0;
    tables.lookup(0, tc.a, tc.b, tc.x, out);
    EXPECT_NEAR(out, tc.expected, 1e-14) << tc.a << " " << tc.b << " " << tc.x;
  }
  // An empty abscissa slot (or a shorter ordinate) leaves the output alone.
  double out = -123.0;
  tables.lookup(0, 5, 1, 0.5, out);
  tables.lookup(0, 0, 11, 0.5, out);
  EXPECT_EQ(out, -123.0);
  // A one-row table answers its one value everywhere.
  const FractureTables single({{{0.0, 0.0, 0.0, 0.0, 0.0}, 5}}, {});
  for (double x : {-1.0, 0.0, 2.0}) {
    single.lookup(0, 0, 4, x, out);
    EXPECT_EQ(out, 0.0);
  }
}

TEST(FractureTables, InterpolationCarriesTheSlopeInsideAndNothingBeyond) {
  const FractureTables tables({fiveValueTable()}, {});
  ADScalar out;
  const ADScalar inside(2.0, 3);
  tables.interpolate(0, 0, 1, inside, out);
  EXPECT_NEAR(out.value(), 3.0, 1e-14);
  EXPECT_NEAR(out.derivative(3), 4.0, 1e-14);
  for (double x : {-0.5, 0.0, 3.0, 4.0}) {
    tables.interpolate(0, 0, 3, ADScalar(x, 3), out);
    EXPECT_TRUE(out.isConstant()) << x;
  }
  tables.interpolate(0, 0, 3, ADScalar(0.5), out);  // no derivatives in, none out
  EXPECT_NEAR(out.value(), 0.2, 1e-14);
  EXPECT_TRUE(out.isConstant());
}

// Tables the lookups could not serve are refused with the keyword and set.
TEST(FractureTables, RefusesTablesTheLookupsCannotServe) {
  struct Case {
    std::vector<FractureNormalTable> normal;
    std::vector<std::vector<double>> shear;
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {{{{1.0, 2.0, 3.0}, 5}}, {}, "GMBCFRACTURETABLE: fracture table set 1: no complete row"},
      {{fiveValueTable(), {{2.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 0.0}, 5}},
       {},
       "set 2: normal jump entry 2 .* not in ascending order"},
      {{{{0.0, nan, 0.0, 0.0, 0.0}, 5}}, {}, "normal traction entry 1"},
      {{fiveValueTable()}, {{7, 1, 2, 3, 4, 5, 6, 7}}, "GMFRACTURESHEARPROPS: fracture table set 1: level count 7"},
      {{fiveValueTable()}, {{3, 1.0, 2.0}}, "fewer levels than its header gives"},
      {{fiveValueTable()}, {{1, 1.0, 2.0, 0.0, 0.0, 1.0, 0.0, 0.0}}, "tangential jump entry 2"},
  };
  for (const Case& tc : cases) {
    EXPECT_EXIT((consoleToStderr(), FractureTables(tc.normal, tc.shear)), ::testing::ExitedWithCode(1), tc.message);
  }
}

}  // namespace
}  // namespace kova
