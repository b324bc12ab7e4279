// Pore-volume law: defaults, parameter order, copies and the value/AD forms.
#include <gtest/gtest.h>

#include "tables/PorosityModel.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {
namespace {

TEST(PorosityModelTest, DefaultsAndParameterOrder) {
  PorosityModel law;
  EXPECT_EQ(law.referencePressure(), 1.0);
  EXPECT_EQ(law.compressibility(), 0.0);
  EXPECT_EQ(law.referenceTemperature(), 0.0);
  EXPECT_EQ(law.heatCoefficient(), 0.0);
  EXPECT_EQ(law.multiplier(), 1.0);
  law.setParameters(100.0, 1e-4, 300.0, 2.5, 0.8);
  EXPECT_EQ(law.referencePressure(), 100.0);
  EXPECT_EQ(law.compressibility(), 1e-4);
  EXPECT_EQ(law.referenceTemperature(), 300.0);
  EXPECT_EQ(law.heatCoefficient(), 2.5);
  EXPECT_EQ(law.multiplier(), 0.8);
}

TEST(PorosityModelTest, PoreVolumeAndHeatTerm) {
  PorosityModel law;
  law.setParameters(100.0, 1e-4, 300.0, 2.5, 0.8);
  double pv = 0.0;
  law.poreVolume(pv, 250.0, 50.0, 7);
  // 50 * 0.8 * (1 + 1e-4 * 150)
  EXPECT_DOUBLE_EQ(pv, 40.6);
  EXPECT_DOUBLE_EQ(law.poreVolumeOf(250.0, 50.0), 40.6);
  EXPECT_DOUBLE_EQ(law.rockHeat(310.0), 25.0);

  // AD form: dPV/dp = V0 * multiplier * c, checked against a central difference.
  const tanglo::ADScalar p(250.0, 6);
  const tanglo::ADScalar adPv = law.poreVolumeOf(p, 50.0);
  EXPECT_DOUBLE_EQ(adPv.value(), 40.6);
  const double h = 1e-3;
  const double fd = (law.poreVolumeOf(250.0 + h, 50.0) - law.poreVolumeOf(250.0 - h, 50.0)) / (2 * h);
  EXPECT_NEAR(adPv.derivative(6), fd, 1e-9);
  EXPECT_DOUBLE_EQ(adPv.derivative(6), 50.0 * 0.8 * 1e-4);
}

TEST(PorosityModelTest, CopyTakesTheFiveParameters) {
  PorosityModel source;
  source.setParameters(1.5, 2.5, 3.5, 4.5, 5.5);
  PorosityModel target;
  target.copyFrom(source);
  EXPECT_EQ(target.referencePressure(), 1.5);
  EXPECT_EQ(target.multiplier(), 5.5);
  PorosityModel assigned;
  assigned = source;
  source.setParameters(0, 0, 0, 0, 0);
  EXPECT_EQ(assigned.compressibility(), 2.5);
  EXPECT_EQ(assigned.heatCoefficient(), 4.5);
  EXPECT_EQ(target.referenceTemperature(), 3.5);
}

}  // namespace
}  // namespace kova
