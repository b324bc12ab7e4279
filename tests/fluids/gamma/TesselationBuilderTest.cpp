// Simplices of the gamma-space octree: Kuhn simplices and their weights,
// corner-cube extrapolation, d = 1, barycentric derivatives against central
// differences, the per-cell memory and the corner file; the listed
// tessellation's facets, its walk, the diagonal split, and a gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/TestHelpers.hpp"
#include "fluids/gamma/TesselationBuilder.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;
using tanglo::ADVector;
using Simplices = std::vector<std::vector<std::int32_t>>;

constexpr double kMargin = 1e-15;
// With margin 1e-15 the root edge rounds to 1: the cube at the origin of a
// precision-0.3 tree has origin 0 and edge 0.5.
constexpr double kHalf = 0.5;

struct Builder {
  GammaRegistry registry;
  TesselationBuilder tess;
  ADVector lambda;
  std::vector<std::int32_t> codes;
  std::shared_ptr<GammaCube> cube;
  bool cached = false;

  Builder(int d, double precision, const Simplices& listed = {}, std::int32_t cells = 3) : tess(d) {
    tess.setup(d + 2, 2, precision, kMargin, registry, cells, listed, 17u);
  }
  // Gamma variables numbered 0 .. d-1.
  bool locate(const std::vector<double>& x, std::int32_t cell, bool valuesOnly = false) {
    std::vector<ADScalar> g;
    for (std::size_t j = 0; j < x.size(); ++j) g.emplace_back(x[j], j);
    return tess.locateSimplex(g.data(), cell, registry, lambda, codes, cube, cached, valuesOnly);
  }
  std::vector<double> weights() const {
    std::vector<double> w;
    for (const ADScalar& l : lambda) w.push_back(l.value());
    return w;
  }
};

int lineCount(const std::string& file) {
  const std::string text = test::readFile(file);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(TesselationBuilderTest, KuhnAndCornerSimplicesWithTheirWeights) {
  struct Case {
    std::vector<double> point;
    std::vector<std::int32_t> codes;
    std::vector<double> lambda;
    int kind;
  };
  // Local coordinates u = point / 0.5 in the cube at the origin.
  const std::vector<Case> cases = {
      {{0.7 * kHalf, 0.2 * kHalf}, {0, 1, 3}, {0.3, 0.5, 0.2}, GammaCube::kKuhn},
      {{0.4 * kHalf, 0.4 * kHalf}, {0, 2, 3}, {0.6, 0.0, 0.4}, GammaCube::kKuhn},
      {{0.2 * kHalf, 0.7 * kHalf}, {0, 2, 3}, {0.3, 0.5, 0.2}, GammaCube::kKuhn},
  };
  for (const Case& c : cases) {
    Builder b(2, 0.3);
    ASSERT_TRUE(b.locate(c.point, 0)) << c.point[0];
    EXPECT_EQ(b.cube->m_kind, c.kind);
    EXPECT_EQ(b.codes, c.codes) << c.point[0] << " " << c.point[1];
    const std::vector<double> w = b.weights();
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], c.lambda[i], 1e-14);
  }

  // A finest cube on the sum-1 face is a corner cube: its corner simplex
  // extrapolates outside it, u = (0.8, 0.8) -> (-0.6, 0.8, 0.8).
  Builder b(2, 0.3);
  const std::string out = test::captureConsoleAt(3, [&] { ASSERT_TRUE(b.locate({0.5, 0.501}, 0)); });
  EXPECT_NE(out.find("Boundary cube encountered! Extrapolation used"), std::string::npos);
  ASSERT_EQ(b.cube->m_kind, GammaCube::kCorner);
  const double s = b.cube->m_size;
  ASSERT_TRUE(b.locate({b.cube->m_origin[0] + 0.8 * s, b.cube->m_origin[1] + 0.8 * s}, 1));
  EXPECT_EQ(b.codes, (std::vector<std::int32_t>{0, 1, 2}));
  const std::vector<double> w = b.weights();
  EXPECT_NEAR(w[0], -0.6, 1e-9);
  EXPECT_NEAR(w[1], 0.8, 1e-9);
  EXPECT_NEAR(w[2], 0.8, 1e-9);
}

TEST(TesselationBuilderTest, OneDimensionalCubesAreSegments) {
  Builder b(1, 0.1);
  ASSERT_TRUE(b.locate({0.3}, 0));
  EXPECT_EQ(b.cube->m_kind, GammaCube::kKuhn);
  EXPECT_EQ(b.codes, (std::vector<std::int32_t>{0, 1}));
  const double u = (0.3 - b.cube->m_origin[0]) / b.cube->m_size;
  EXPECT_NEAR(b.weights()[0], 1.0 - u, 1e-14);
  EXPECT_NEAR(b.weights()[1], u, 1e-14);
  // Near the top end of the line, no cube reaches past the sum-1 face.
  ASSERT_TRUE(b.locate({0.9999}, 1));
  EXPECT_EQ(b.cube->m_kind, GammaCube::kKuhn);
}

TEST(TesselationBuilderTest, BarycentricDerivativesMatchCentralDifferences) {
  // Three dimensions: Kuhn cubes inside, corner cubes on the face.
  for (const std::vector<double>& x : {std::vector<double>{0.11, 0.27, 0.06}, std::vector<double>{0.3, 0.33, 0.369}}) {
    Builder b(3, 0.1);
    ASSERT_TRUE(b.locate(x, 0));
    const ADVector lambda = b.lambda;
    double sum = 0.0;
    for (const ADScalar& l : lambda) sum += l.value();
    EXPECT_NEAR(sum, 1.0, 1e-13);
    const double h = 1e-7;
    for (std::size_t j = 0; j < 3; ++j) {
      std::vector<double> up = x, down = x;
      up[j] += h;
      down[j] -= h;
      ASSERT_TRUE(b.locate(up, 1, true));
      const std::vector<double> wUp = b.weights();
      ASSERT_TRUE(b.locate(down, 2, true));
      const std::vector<double> wDown = b.weights();
      for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(lambda[i].derivative(j), (wUp[i] - wDown[i]) / (2 * h), 1e-6) << i << " " << j;
    }
    // The weights reproduce the point from the corners.
    for (std::size_t j = 0; j < 3; ++j) {
      double u = 0.0;
      for (std::size_t i = 0; i < 4; ++i) u += lambda[i].value() * ((b.codes[i] >> j) & 1);
      EXPECT_NEAR(b.cube->m_origin[j] + u * b.cube->m_size, x[j], 1e-13);
    }
  }
}

TEST(TesselationBuilderTest, CellMemoryAndCornerFile) {
  Builder b(2, 0.3);
  EXPECT_EQ(lineCount("points.txt"), 0);
  ASSERT_TRUE(b.locate({0.35, 0.1}, 0));
  EXPECT_FALSE(b.cached);
  EXPECT_EQ(lineCount("points.txt"), 4);
  const std::int32_t cube = b.tess.cellCube(0);
  EXPECT_EQ(b.tess.cellSimplex(0), (std::vector<std::int32_t>{1, 0}));
  // Same simplex: from the memory, no new corners.
  ASSERT_TRUE(b.locate({0.3, 0.05}, 0));
  EXPECT_TRUE(b.cached);
  EXPECT_EQ(lineCount("points.txt"), 4);
  // Other simplex of the same cube: located afresh, cube already known.
  ASSERT_TRUE(b.locate({0.1, 0.3}, 0));
  EXPECT_FALSE(b.cached);
  EXPECT_EQ(b.tess.cellCube(0), cube);
  EXPECT_EQ(lineCount("points.txt"), 4);
  // A new cube appends its four corners.
  ASSERT_TRUE(b.locate({0.3, 0.55}, 1));
  EXPECT_EQ(lineCount("points.txt"), 8);
  // A point off the root cube fails and leaves the memory alone.
  const std::string out = test::captureConsole([&] { EXPECT_FALSE(b.locate({1.5, 0.1}, 0)); });
  EXPECT_NE(out.find("TesselationBuilder: unable to locate simplex!"), std::string::npos);
  EXPECT_EQ(b.tess.cellCube(0), cube);
  EXPECT_EQ(b.tess.cellSimplex(0), (std::vector<std::int32_t>{0, 1}));
}

TEST(TesselationBuilderTest, ListedTwoTrianglesWalkAcrossTheSharedFacet) {
  Builder b(2, 0.3, {{2, 1, 0}, {1, 2, 3}});
  EXPECT_EQ(b.tess.listedSimplices(), (Simplices{{0, 1, 2}, {1, 2, 3}}));
  EXPECT_EQ(b.tess.facets(), (Simplices{{1, 2}, {0, 2}, {0, 1}, {2, 3}, {1, 3}}));
  EXPECT_EQ(b.tess.facetSimplices(), (Simplices{{0, 1}, {0}, {0}, {1}, {1}}));
  ASSERT_TRUE(b.locate({0.2 * kHalf, 0.2 * kHalf}, 0));
  EXPECT_EQ(b.cube->m_kind, GammaCube::kListed);
  EXPECT_EQ(b.tess.cellSimplex(0), (std::vector<std::int32_t>{0}));
  ASSERT_TRUE(b.locate({0.9 * kHalf, 0.8 * kHalf}, 0));
  EXPECT_EQ(b.codes, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(b.tess.cellSimplex(0), (std::vector<std::int32_t>{1}));
  const std::vector<double> w = b.weights();
  // (0.9, 0.8) = 0.2 (1,0) + 0.1 (0,1) + 0.7 (1,1).
  EXPECT_NEAR(w[0], 0.2, 1e-14);
  EXPECT_NEAR(w[1], 0.1, 1e-14);
  EXPECT_NEAR(w[2], 0.7, 1e-14);
}

TEST(TesselationBuilderTest, ListedDiagonalSplitIsAccepted) {
  // The shared facet [0, 3] is parallel to the cube's diagonal.
  Builder b(2, 0.3, {{0, 1, 3}, {0, 2, 3}});
  for (const auto& [u, simplex] :
       std::vector<std::pair<std::vector<double>, std::int32_t>>{{{0.7, 0.2}, 0}, {{0.2, 0.7}, 1}, {{0.9, 0.1}, 0}}) {
    for (std::int32_t cell : {0, 1, 2}) {
      ASSERT_TRUE(b.locate({u[0] * kHalf, u[1] * kHalf}, cell)) << u[0];
      EXPECT_EQ(b.tess.cellSimplex(cell), (std::vector<std::int32_t>{simplex}));
    }
  }
}

TEST(TesselationBuilderTest, ListedGapEndsTheWalk) {
  // Only the lower triangle: a point of the upper one has no facet to cross.
  Builder b(2, 0.3, {{0, 1, 2}});
  ASSERT_TRUE(b.locate({0.1, 0.1}, 0));
  const std::string out = test::captureConsoleAt(3, [&] { EXPECT_FALSE(b.locate({0.9 * kHalf, 0.8 * kHalf}, 0)); });
  EXPECT_NE(out.find("Jump-and-walk: intersected facet not found"), std::string::npos);
  EXPECT_NE(out.find("TesselationBuilder: unable to locate simplex!"), std::string::npos);
  EXPECT_EQ(b.tess.cellSimplex(0), (std::vector<std::int32_t>{0}));
}

TEST(TesselationBuilderTest, MalformedListedSimplicesEndTheRun) {
  KOVA_EXPECT_EXIT(Builder(2, 0.3, {{0, 1}}), 1, "simplex 1 has 2 corners");
  KOVA_EXPECT_EXIT(Builder(2, 0.3, {{0, 1, 4}}), 1, "names corner 4");
  KOVA_EXPECT_EXIT(Builder(2, 0.3, {{0, 1, 1}}), 1, "Unable to invert the matrix while adding simplex");
}

}  // namespace
}  // namespace kova
