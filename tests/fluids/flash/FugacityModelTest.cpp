#include "fluids/flash/FugacityModel.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "fluids/flash/MockFugacities.hpp"
#include "fluids/flash/Spe5Fixture.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// The value form the substitution stages use gives the values of the AD
// form, for the cubic equation of state (its own value path, both roots)
// and for a fluid that only has the AD form (the default); a failed
// evaluation reports its status and leaves the output alone.
TEST(FugacityModelTest, ValueFormMatchesTheADForm) {
  test::EosFluid cubic(test::spe5Fluid());
  test::MockFugacities mock(6, {0.9, 1.1, 1.3, 0.7, 0.5, 0.3, 1.2, 0.8, 0.6, 0.4, 0.2, 0.1},
                            {0.3, 0.1, 0.2, 0.4, 0.5, 0.6, 0.15, 0.25, 0.35, 0.45, 0.55, 0.65});
  const std::vector<double> x = {0.12, 0.06, 0.11, 0.33, 0.24, 0.14};
  const double p = 1.0, T = 344.26;  // two roots: Z = 0.0090 and 0.857
  for (FugacityModel* model : {static_cast<FugacityModel*>(&cubic.fugacities), static_cast<FugacityModel*>(&mock)}) {
    model->setConditions(p, T);
    for (int phase : {test::kSpe5Gas, test::kSpe5Oil}) {
      const std::vector<ADScalar> xAD(x.begin(), x.end());
      std::vector<ADScalar> fAD(6);
      ASSERT_EQ(model->fugacities(xAD, ADScalar(p), ADScalar(T), phase, fAD, {}), 0);
      std::vector<double> f(6, -1.0);
      ASSERT_EQ(model->fugacityValues(x, p, T, phase, f), 0);
      for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(f[i], fAD[i].value(), 1e-13 * fAD[i].value()) << phase << i;
    }
  }
  // The two roots differ here, so a root chosen by the wrong phase shows.
  std::vector<double> gas(6), oil(6);
  cubic.fugacities.fugacityValues(x, p, T, test::kSpe5Gas, gas);
  cubic.fugacities.fugacityValues(x, p, T, test::kSpe5Oil, oil);
  EXPECT_GT(std::abs(gas[0] / oil[0] - 1.0), 1e-3);
  mock.failAfter = mock.calls;
  std::vector<double> f(6, -1.0);
  EXPECT_LT(mock.fugacityValues(x, p, T, 0, f), 0);
  EXPECT_EQ(f[0], -1.0);
}

}  // namespace
}  // namespace kova
