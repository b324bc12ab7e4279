// The two-point transmissibility function: hand-computed values on three
// cells of unequal sizes, anisotropic permeabilities and distinct multipliers
// (one face along each axis), the impermeable cell, and the AD derivatives
// with respect to permeability and multiplier against finite differences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "input/TwoPointTransmissibility.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {
namespace {

constexpr double kDarcy = 0.00852671467191601;

// Three cells, every size, permeability and multiplier distinct.
constexpr double DX[3] = {10.0, 20.0, 40.0}, DY[3] = {15.0, 5.0, 25.0}, DZ[3] = {2.0, 3.0, 4.0};
constexpr double KX[3] = {100.0, 250.0, 40.0}, KY[3] = {60.0, 30.0, 90.0}, KZ[3] = {8.0, 12.0, 5.0};
constexpr double MULT[3] = {1.0, 0.5, 2.0};

struct Face {
  const char* name;
  int a, b, direction;
  double expected;  // by hand: D A / (0.5 da / (ka ma) + 0.5 db / (kb mb))
};

// X face 0-1: A = (15 + 5) / 2 x (2 + 3) / 2 = 25, R = 5 / 100 + 10 / 125 = 0.13.
// Y face 1-2: A = (20 + 40) / 2 x (3 + 4) / 2 = 105, R = 2.5 / 15 + 12.5 / 180.
// Z face 0-2: A = (10 + 40) / 2 x (15 + 25) / 2 = 500, R = 1 / 8 + 2 / 10 = 0.325.
const Face kFaces[] = {
    {"x", 0, 1, 0, kDarcy * 25.0 / 0.13},
    {"y", 1, 2, 1, kDarcy * 105.0 / (2.5 / 15.0 + 12.5 / 180.0)},
    {"z", 0, 2, 2, kDarcy * 500.0 / 0.325},
};

FaceGeometry faceOf(const Face& f) {
  const auto a = static_cast<std::size_t>(f.a), b = static_cast<std::size_t>(f.b);
  if (f.direction == 0) return cartesianFace(DX[a], DX[b], DY[a], DY[b], DZ[a], DZ[b]);
  if (f.direction == 1) return cartesianFace(DY[a], DY[b], DX[a], DX[b], DZ[a], DZ[b]);
  return cartesianFace(DZ[a], DZ[b], DX[a], DX[b], DY[a], DY[b]);
}

double permeabilityOf(const Face& f, int cell) {
  const auto c = static_cast<std::size_t>(cell);
  return f.direction == 0 ? KX[c] : f.direction == 1 ? KY[c] : KZ[c];
}

TEST(TwoPointTransmissibilityTest, HandComputedValuesAlongEachAxis) {
  for (const Face& f : kFaces) {
    SCOPED_TRACE(f.name);
    const FaceGeometry face = faceOf(f);
    const double t = twoPointTransmissibility<double>(face, permeabilityOf(f, f.a), MULT[f.a], permeabilityOf(f, f.b),
                                                      MULT[f.b]);
    EXPECT_NEAR(t, f.expected, 1e-13 * f.expected);
    // The AD form gives the same value, without derivatives when nothing is seeded.
    const tanglo::ADScalar ad = twoPointTransmissibility<tanglo::ADScalar>(
        face, permeabilityOf(f, f.a), MULT[f.a], permeabilityOf(f, f.b), MULT[f.b]);
    EXPECT_DOUBLE_EQ(ad.value(), t);
    EXPECT_TRUE(ad.isConstant());
  }
  // The face areas and the geometric coefficient A / (0.5 da + 0.5 db).
  EXPECT_DOUBLE_EQ(faceOf(kFaces[0]).area, 25.0);
  EXPECT_DOUBLE_EQ(faceOf(kFaces[1]).area, 105.0);
  EXPECT_DOUBLE_EQ(faceOf(kFaces[2]).area, 500.0);
  EXPECT_DOUBLE_EQ(geometricTransmissibility(faceOf(kFaces[2])), 500.0 / 3.0);
}

TEST(TwoPointTransmissibilityTest, AnImpermeableSideClosesTheFace) {
  const FaceGeometry face = faceOf(kFaces[0]);
  EXPECT_EQ(twoPointTransmissibility<double>(face, 0.0, 1.0, 250.0, 0.5), 0.0);
  EXPECT_EQ(twoPointTransmissibility<double>(face, 100.0, 1.0, 250.0, 0.0), 0.0);
  const tanglo::ADScalar closed =
      twoPointTransmissibility<tanglo::ADScalar>(face, tanglo::ADScalar(100.0, 3), 1.0, 250.0, 0.0);
  EXPECT_EQ(closed.value(), 0.0);
  EXPECT_TRUE(closed.isConstant());
}

// Derivatives with respect to the first cell's permeability (unknown 3) and
// the second cell's multiplier (unknown 6), against central differences.
TEST(TwoPointTransmissibilityTest, DerivativesMatchFiniteDifferences) {
  for (const Face& f : kFaces) {
    SCOPED_TRACE(f.name);
    const FaceGeometry face = faceOf(f);
    const double ka = permeabilityOf(f, f.a), kb = permeabilityOf(f, f.b), ma = MULT[f.a], mb = MULT[f.b];
    const tanglo::ADScalar t = twoPointTransmissibility<tanglo::ADScalar>(face, tanglo::ADScalar(ka, 3), ma, kb,
                                                                          tanglo::ADScalar(mb, 6));
    const auto at = [&](double k, double m) { return twoPointTransmissibility<double>(face, k, ma, kb, m); };
    const double hk = 1e-5 * ka, hm = 1e-6 * mb;
    const double dk = (at(ka + hk, mb) - at(ka - hk, mb)) / (2 * hk);
    const double dm = (at(ka, mb + hm) - at(ka, mb - hm)) / (2 * hm);
    EXPECT_GT(dk, 0.0);
    EXPECT_GT(dm, 0.0);
    EXPECT_NEAR(t.derivative(3), dk, 1e-7 * dk);
    EXPECT_NEAR(t.derivative(6), dm, 1e-7 * dm);
    EXPECT_EQ(t.derivative(4), 0.0);
  }
}

}  // namespace
}  // namespace kova
