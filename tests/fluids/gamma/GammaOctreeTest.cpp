// The gamma-space octree: the leaf rule (interior cubes stop below twice the
// precision, cubes reaching past the sum-1 face go to the finest edge), the
// midpoint rule, ids that are unique and stable, the root's own id, points off
// the root cube as a failure, and the set-up checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/TestHelpers.hpp"
#include "fluids/gamma/GammaOctree.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

constexpr double kMargin = 1e-15;  // the gamma formulation's margin
constexpr double kH = 0.01 * kMargin;
constexpr double kEdge = 1.0 - 2.0 * kH;

TEST(GammaOctreeTest, LeafRuleAtPrecisionPointThreeInTwoDimensions) {
  struct Case {
    std::vector<double> point;
    double edge;
    std::vector<double> origin;
  };
  // The child at the origin is an interior leaf; children reaching past the
  // face are refined until the far corner comes back inside (0.9, 0.05) or,
  // on the face itself, down to the finest edge.
  const std::vector<Case> cases = {
      {{0.1, 0.1}, kEdge / 2, {kH, kH}},
      {{0.9, 0.05}, kEdge / 16, {kH + 14 * kEdge / 16, kH}},
      {{0.5, 0.5}, kEdge / 2048, {kH + kEdge / 2, kH + kEdge / 2}},
      {{0.2, 0.6}, kEdge / 4, {kH, kH + kEdge / 2}},
  };
  std::int32_t counter = 0;
  auto root = GammaOctree::createRoot(2, 0.3, kMargin, counter);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(root->id(), 0);
  EXPECT_DOUBLE_EQ(root->finestSize(), kEdge / 2048);
  for (const Case& c : cases) {
    std::int32_t id = -1;
    std::vector<double> origin;
    double size = 0.0;
    ASSERT_TRUE(root->locate(c.point, counter, id, origin, size));
    EXPECT_DOUBLE_EQ(size, c.edge) << c.point[0] << " " << c.point[1];
    ASSERT_EQ(origin.size(), 2u);
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(origin[j], c.origin[j], 1e-15);
    // Same point again: same cube, no new cubes.
    const std::int32_t before = counter;
    const auto cubes = root->cubeCount();
    std::int32_t again = -1;
    ASSERT_TRUE(root->locate(c.point, counter, again, origin, size));
    EXPECT_EQ(again, id);
    EXPECT_EQ(counter, before);
    EXPECT_EQ(root->cubeCount(), cubes);
  }
  // Every cube made consumed one id, the root's included.
  EXPECT_EQ(root->cubeCount(), counter);
}

TEST(GammaOctreeTest, MidpointGoesUpAndUpperFaceIsInside) {
  std::int32_t counter = 0;
  auto root = GammaOctree::createRoot(2, 0.3, kMargin, counter);
  std::int32_t id = 0;
  std::vector<double> origin;
  double size = 0.0;
  ASSERT_TRUE(root->locate(std::vector<double>{kH + kEdge / 2, 0.1}, counter, id, origin, size));
  EXPECT_DOUBLE_EQ(origin[0], kH + kEdge / 2);
  EXPECT_EQ(root->childIndex(std::vector<double>{kH + kEdge / 2, kH + kEdge / 2}), 3);
  EXPECT_EQ(root->childIndex(std::vector<double>{0.49, kH + kEdge / 2}), 2);
  EXPECT_TRUE(root->locate(std::vector<double>{1.0 - kH, kH}, counter, id, origin, size));
}

TEST(GammaOctreeTest, PointOffTheRootCubeFailsWithoutChangingTheTree) {
  std::int32_t counter = 0;
  auto root = GammaOctree::createRoot(2, 0.3, kMargin, counter);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const std::vector<double>& point :
       {std::vector<double>{1.0 - kH + 1e-9, 0.1}, std::vector<double>{0.1, -1e-9}, std::vector<double>{nan, 0.1}}) {
    std::int32_t id = -7;
    std::vector<double> origin;
    double size = -1.0;
    const std::string out = test::captureConsole([&] { EXPECT_FALSE(root->locate(point, counter, id, origin, size)); });
    EXPECT_NE(out.find("Out of bounds problem"), std::string::npos);
    EXPECT_EQ(id, -7);
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(root->cubeCount(), 1);
  }
}

TEST(GammaOctreeTest, RootThatIsALeafHasItsOwnId) {
  // d = 1 and a precision above half the root edge: the root is the leaf.
  std::int32_t counter = 5;
  auto root = GammaOctree::createRoot(1, 0.6, kMargin, counter);
  std::int32_t id = -1;
  std::vector<double> origin;
  double size = 0.0;
  ASSERT_TRUE(root->locate(std::vector<double>{0.3}, counter, id, origin, size));
  EXPECT_EQ(id, 5);
  EXPECT_EQ(counter, 6);
  EXPECT_DOUBLE_EQ(size, kEdge);
}

TEST(GammaOctreeTest, SetUpRefusesHighDimensionAndTooFinePrecision) {
  std::int32_t counter = 0;
  EXPECT_EQ(GammaOctree::createRoot(31, 0.1, kMargin, counter)->origin().size(), 31u);
  KOVA_EXPECT_EXIT(GammaOctree::createRoot(32, 0.1, kMargin, counter), 1,
                   "Compositional space dimension is too high");
  // The finest edge is about 4.9e-4: a precision below it cannot be met.
  KOVA_EXPECT_EXIT(GammaOctree::createRoot(2, 4e-4, kMargin, counter), 1, "Precision for Octree is too high");
}

}  // namespace
}  // namespace kova
