/*
 * Checks the reference elements used by the mechanics block against values obtained without them.
 * Each row of an expected-value table is compared with the element of that kind. The element's
 * quadrature rule is then run on monomials, and the result is compared with an integral built here
 * from a ten-point Gauss-Legendre rule. Further tests pin closed-form shape functions, the
 * monomial work arrays, the accumulation of gradients and the small matrix and cubic helpers.
 * Every test builds its own StandardElements, so an element altered through mutableKind stays
 * inside that test.
 */
#include "geomechanics/StandardElements.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <vector>

namespace kova {
namespace {

using Point = std::array<double, 3>;

// The log's console side writes to standard output; death tests match the
// dying process's standard error.
void consoleToStderr() { std::cout.rdbuf(std::cerr.rdbuf()); }

// n-point Gauss-Legendre rule on [0, 1], exact to degree 2n - 1; used to
// form reference integrals independent of the rules under test.
void legendreRule(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(static_cast<std::size_t>(n), 0.0);
  w.assign(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) {
    // Starting guess for root i, counted down from z near 1. For n = 2, i = 0 it is cos(0.3 pi) =
    // 0.588, close to the root 0.577, so Newton's method settles on a different root for each i.
    double z = std::cos(M_PI * (i + 0.75) / (n + 0.5));
    double dp = 0.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0;
      double p1 = z;
      // Three-term Legendre recurrence; it ends with p1 = P_n(z) and p0 = P_(n-1)(z), the pair the
      // derivative formula below needs.
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1.0);
      const double dz = p1 / dp;
      z -= dz;
      if (std::fabs(dz) < 1e-16) break;
    }
    x[static_cast<std::size_t>(i)] = 0.5 * (1.0 - z);
    // The weight on [-1, 1] is 2 / ((1 - z^2) dp^2); half of it is kept because the interval has
    // length 1, not 2. The map 0.5 (1 - z) above turns the descending roots into ascending points.
    w[static_cast<std::size_t>(i)] = 1.0 / ((1.0 - z * z) * dp * dp);
  }
}

// Integral of f over the reference domain of a kind: the unit triangle or
// tetrahedron (collapsed-cube substitution) or the square/cube [-1, 1]^d
// (the wedges included: they are hexahedra with two collapsed edges).
double referenceIntegral(int kind, const std::function<double(const Point&)>& f) {
  std::vector<double> x;
  std::vector<double> w;
  legendreRule(10, x, w);
  const int n = 10;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double u = x[static_cast<std::size_t>(i)];
      const double v = x[static_cast<std::size_t>(j)];
      const double wij = w[static_cast<std::size_t>(i)] * w[static_cast<std::size_t>(j)];
      // Collapsing the square onto the triangle shrinks the y range to 1 - u, so that factor is
      // the Jacobian. With f = 1 the sum is 1/2, the triangle's area.
      if (kind <= 4 || kind == 13) {
        sum += wij * (1.0 - u) * f({u, v * (1.0 - u), 0.0});
      } else if (kind <= 7) {
        sum += 4.0 * wij * f({2.0 * u - 1.0, 2.0 * v - 1.0, 0.0});
      } else {
        for (int k = 0; k < n; ++k) {
          const double t = x[static_cast<std::size_t>(k)];
          const double wk = wij * w[static_cast<std::size_t>(k)];
          // The Jacobian is the product of db/dv = 1 - u and dc/dt = (1 - u)(1 - v). With f = 1 it
          // integrates to 1/3 times 1/2 = 1/6, the volume of the unit tetrahedron.
          if (kind <= 9) {
            const double a = u;
            const double b = v * (1.0 - u);
            const double c = t * (1.0 - u) * (1.0 - v);
            sum += wk * (1.0 - u) * (1.0 - u) * (1.0 - v) * f({a, b, c});
          } else {
            // Each direction is stretched from [0, 1] to [-1, 1], a factor of 2 apiece, hence 8
            // here and 4 for the square above.
            sum += 8.0 * wk * f({2.0 * u - 1.0, 2.0 * v - 1.0, 2.0 * t - 1.0});
          }
        }
      }
    }
  }
  return sum;
}

// Applies the element's own rule. A stored weight is complete only after multiplication by
// weightFactor, and the third coordinate stays 0 for plane kinds, so f can take three coordinates
// in both cases.
double ruleIntegral(const StandardElement& k, const std::function<double(const Point&)>& f) {
  double sum = 0.0;
  for (int g = 0; g < k.gaussCount; ++g) {
    Point p{0.0, 0.0, 0.0};
    for (int c = 0; c < k.dimension; ++c) p[static_cast<std::size_t>(c)] = k.gaussPoints[static_cast<std::size_t>(g)][static_cast<std::size_t>(c)];
    sum += k.gaussWeights[static_cast<std::size_t>(g)] * k.weightFactor * f(p);
  }
  return sum;
}

// Expected constants of one kind. weightSum and referenceMeasure are separate because they need
// not agree: kind 11 sums its weights to 8, the whole cube, while its reference measure is 4.
struct KindRow {
  int kind;
  int vtkType;
  int dimension;
  int basisCount;
  int slotCount;
  int gaussCount;
  double weightSum;  // gaussWeights x weightFactor summed
  double referenceMeasure;
  // Exactness: total degree over the simplex/xy triangle (tensor = false) or
  // degree in each direction (tensor = true); for the wedge rule, zDegree.
  int degree;
  bool tensor;
  // Used by kind 10 alone, whose rule is exact to degree 2 in the triangle but to degree 3 along
  // z.
  int zDegree;
  // Bounds the quadrature check only, and is raised there to at least 1e-13. It is loose for kinds
  // 8 and 9 because their Gauss points carry seven decimals, such as 0.5854102.
  double tolerance;
  Point centre;
};

// Rows are matched through their kind field, not their position. The wedges, kinds 10 and 11, have
// 8 basis functions but 6 slots, because two slots own two functions each.
const std::vector<KindRow>& kindTable() {
  static const std::vector<KindRow> rows = {
      {0, 5, 2, 3, 3, 1, 0.5, 0.5, 1, false, 0, 1e-15, {1.0 / 3, 1.0 / 3, 0}},
      {1, 5, 2, 3, 3, 3, 0.5, 0.5, 2, false, 0, 1e-15, {1.0 / 3, 1.0 / 3, 0}},
      {2, 5, 2, 3, 3, 4, 0.5, 0.5, 3, false, 0, 1e-15, {1.0 / 3, 1.0 / 3, 0}},
      {3, 5, 2, 3, 3, 7, 0.4999999998, 0.5, 5, false, 0, 2e-10, {1.0 / 3, 1.0 / 3, 0}},
      {4, 22, 2, 6, 6, 4, 0.5, 0.5, 3, false, 0, 1e-15, {1.0 / 3, 1.0 / 3, 0}},
      {5, 9, 2, 4, 4, 1, 4.0, 4.0, 1, false, 0, 1e-14, {0, 0, 0}},
      {6, 9, 2, 4, 4, 4, 4.0, 4.0, 3, true, 0, 1e-14, {0, 0, 0}},
      {7, 9, 2, 4, 4, 9, 4.0, 4.0, 5, true, 0, 1e-14, {0, 0, 0}},
      {8, 10, 3, 4, 4, 4, 1.0 / 6, 1.0 / 6, 2, false, 0, 2e-8, {0.25, 0.25, 0.25}},
      {9, 24, 3, 10, 10, 4, 1.0 / 6, 1.0 / 6, 2, false, 0, 2e-8, {0.25, 0.25, 0.25}},
      {10, 13, 3, 8, 6, 6, 20.0 / 3.0, 4.0, 2, false, 3, 1e-14, {0, 0, 0}},
      {11, 13, 3, 8, 6, 8, 8.0, 4.0, 3, true, 0, 1e-14, {0, 0, 0}},
      {12, 12, 3, 8, 8, 8, 8.0, 8.0, 3, true, 0, 1e-14, {0, 0, 0}},
      {13, 22, 2, 6, 6, 3, 0.5, 0.5, 2, false, 0, 1e-15, {1.0 / 3, 1.0 / 3, 0}},
  };
  return rows;
}

// std::pow(0, 0) is 1, so with c = 0 the zero third coordinate of a plane point leaves the product
// unchanged.
double monomial(const Point& p, int a, int b, int c) {
  return std::pow(p[0], a) * std::pow(p[1], b) * std::pow(p[2], c);
}

// Sample points inside the reference element of each family.
std::vector<Point> samplePoints(int dimension) {
  // One list serves simplices and squares. The point (-0.6, 0.4) lies outside the unit triangle,
  // which does not matter: that the shape functions sum to 1 is a polynomial identity and holds
  // everywhere.
  if (dimension == 2) return {{0.1, 0.2, 0}, {0.3, 0.45, 0}, {0.7, 0.05, 0}, {-0.6, 0.4, 0}};
  return {{0.1, 0.2, 0.3}, {0.05, 0.6, 0.1}, {-0.7, 0.3, 0.9}, {0.4, -0.8, -0.2}};
}

TEST(StandardElementsTest, EveryKindMatchesItsTableRowAndIntegratesToItsDegree) {
  StandardElements lib;
  ASSERT_EQ(lib.kindCount(), 14);
  ASSERT_EQ(lib.maxBasisCount(), 10);
  for (const KindRow& row : kindTable()) {
    SCOPED_TRACE("kind " + std::to_string(row.kind));
    const StandardElement& k = lib.kind(row.kind);
    EXPECT_EQ(k.vtkType, row.vtkType);
    EXPECT_EQ(k.dimension, row.dimension);
    EXPECT_EQ(k.basisCount, row.basisCount);
    EXPECT_EQ(k.slotCount, row.slotCount);
    EXPECT_EQ(k.gaussCount, row.gaussCount);
    // Fatal on mismatch, because the integrals below index the weights up to gaussCount.
    ASSERT_EQ(static_cast<int>(k.gaussWeights.size()), row.gaussCount);
    EXPECT_DOUBLE_EQ(k.referenceMeasure, row.referenceMeasure);

    double weights = 0.0;
    for (double w : k.gaussWeights) weights += w * k.weightFactor;
    EXPECT_NEAR(weights, row.weightSum, 1e-14);

    // -9 lies outside every reference domain, so an entry that the call did not write can be
    // recognised afterwards.
    double centre[3] = {-9.0, -9.0, -9.0};
    lib.centrePoint(row.kind, centre);
    for (int c = 0; c < 3; ++c) {
      if (c < row.dimension) {
        EXPECT_NEAR(centre[c], row.centre[static_cast<std::size_t>(c)], 1e-15);
      } else {
        EXPECT_EQ(centre[c], -9.0) << "centrePoint wrote past the dimension";
      }
    }
    double gp[3] = {-9.0, -9.0, -9.0};
    lib.gaussPoint(row.kind, row.gaussCount - 1, gp);
    if (row.dimension == 2) {
      EXPECT_EQ(gp[2], -9.0) << "gaussPoint wrote past the dimension";
    }

    // Every basis index in exactly one slot.
    std::vector<int> owner(static_cast<std::size_t>(k.basisCount), -1);
    // owner maps a basis index to its slot, with -1 for not yet claimed, so a second slot claiming
    // the same index fails. The delta check below relies on this map.
    for (int s = 0; s < k.slotCount; ++s) {
      EXPECT_EQ(k.slotBasisSizes[static_cast<std::size_t>(s)], static_cast<int>(k.slotBasis[static_cast<std::size_t>(s)].size()));
      for (int i : k.slotBasis[static_cast<std::size_t>(s)]) {
        EXPECT_EQ(owner[static_cast<std::size_t>(i)], -1);
        owner[static_cast<std::size_t>(i)] = s;
      }
    }
    // Kronecker delta at the basis nodes.
    for (int node = 0; node < k.basisCount; ++node) {
      // A slot must be 1 at every node it owns and 0 at the rest. For a wedge, slot 2 owns nodes 2
      // and 3 and is therefore 1 at both.
      for (int s = 0; s < k.slotCount; ++s) {
        const double v = lib.shapeValue(s, row.kind, k.nodes[static_cast<std::size_t>(node)].data());
        EXPECT_NEAR(v, s == owner[static_cast<std::size_t>(node)] ? 1.0 : 0.0, 1e-13) << "node " << node << " slot " << s;
      }
    }
    // Partition of unity and derivative sums zero.
    for (const Point& p : samplePoints(row.dimension)) {
      double sum = 0.0;
      for (int s = 0; s < k.slotCount; ++s) sum += lib.shapeValue(s, row.kind, p.data());
      EXPECT_NEAR(sum, 1.0, 1e-13);
      for (int dir = 0; dir < row.dimension; ++dir) {
        double dsum = 0.0;
        for (int s = 0; s < k.slotCount; ++s) dsum += lib.shapeDerivative(s, row.kind, dir, p.data());
        EXPECT_NEAR(dsum, 0.0, 1e-13);
      }
    }
    // Quadrature exactness.
    const int top = row.tensor ? row.degree : std::max(row.degree, row.zDegree);
    // The loops run over the full box of exponents and the filter below trims it. With degree 3,
    // kind 6 keeps all 16 pairs up to x^3 y^3, while kind 2 keeps the 10 with a + b <= 3.
    for (int a = 0; a <= top; ++a) {
      for (int b = 0; b <= top; ++b) {
        for (int c = 0; c <= (row.dimension == 3 ? top : 0); ++c) {
          bool inside = row.tensor || a + b + c <= row.degree;
          // The six-point wedge rule (the triangle's edge midpoints in two
          // layers) integrates the collapsed hexahedron's volume factor
          // (1 - y)/2 times every quadratic of the triangle's barycentric
          // coordinates, spanned by (x (1 - y))^a y^b, a + b <= 2, times z^c,
          // c <= 3.
          if (row.kind == 10) inside = a + b <= row.degree && c <= row.zDegree;
          if (!inside) continue;
          const bool wedge = row.kind == 10;
          auto f = [a, b, c, wedge](const Point& p) {
            if (!wedge) return monomial(p, a, b, c);
            // With a = b = c = 0 this is (1 - y)/2, whose integral over the cube is 4, the wedge's
            // reference measure. Without the factor the rule returns its weight sum 20/3 for a
            // constant, not 8.
            return monomial(p, a, b, c) * std::pow(1.0 - p[1], a) * 0.5 * (1.0 - p[1]);
          };
          EXPECT_NEAR(ruleIntegral(k, f), referenceIntegral(row.kind, f), std::max(row.tolerance, 1e-13))
              << "monomial " << a << " " << b << " " << c;
        }
      }
    }
  }
  // Kind 6 is the 2x2 Gauss rule: x^2 y^2 is exact, x^4 is not; kind 7 takes both.
  auto x2y2 = [](const Point& p) { return monomial(p, 2, 2, 0); };
  auto x4 = [](const Point& p) { return monomial(p, 4, 0, 0); };
  auto x4y4 = [](const Point& p) { return monomial(p, 4, 4, 0); };
  EXPECT_NEAR(ruleIntegral(lib.kind(6), x2y2), 4.0 / 9.0, 1e-15);
  // At the points +-1/sqrt(3), x^4 is 1/9, and the weights total 4, giving 4/9 against the true
  // 4/5. Pinning the inexact value shows that the comparison can tell a two-point rule from a
  // higher one.
  EXPECT_NEAR(ruleIntegral(lib.kind(6), x4), 4.0 / 9.0, 1e-15);
  EXPECT_NEAR(ruleIntegral(lib.kind(7), x4), 4.0 / 5.0, 1e-14);
  EXPECT_NEAR(ruleIntegral(lib.kind(7), x4y4), 4.0 / 25.0, 1e-14);
  EXPECT_NEAR(referenceIntegral(6, x4), 4.0 / 5.0, 1e-13);
}

TEST(StandardElementsTest, SharedRulesAndKnownShapeFunctions) {
  StandardElements lib;
  // Copied Gauss points: kind 9 from 8, kind 11 from 12; barycentric rows sum to 1.
  for (int g = 0; g < 4; ++g) {
    // Compared for exact equality, since the points are meant to be the same numbers and not
    // merely close.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(lib.kind(9).gaussPoints[g][c], lib.kind(8).gaussPoints[g][c]);
    double s8 = 0.0;
    double s9 = 0.0;
    for (int m = 0; m < 4; ++m) {
      s8 += lib.kind(8).barycentric[g][m];
      s9 += lib.kind(9).barycentric[g][m];
    }
    EXPECT_NEAR(s8, 1.0, 1e-15);
    EXPECT_NEAR(s9, 1.0, 1e-15);
  }
  // The mapped tetrahedral point (p, q, q) for vertex 0 = (1, 0, 0).
  EXPECT_NEAR(lib.kind(8).gaussPoints[0][0], 0.5854102, 1e-15);
  EXPECT_NEAR(lib.kind(8).gaussPoints[0][1], 0.1381966, 1e-15);
  EXPECT_NEAR(lib.kind(8).gaussPoints[2][0], 0.1381966, 1e-15);
  for (int g = 0; g < 8; ++g)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(lib.kind(11).gaussPoints[g][c], lib.kind(12).gaussPoints[g][c]);

  // p2 has no third entry, so plane kinds must read two coordinates only.
  const double p2[2] = {0.3, 0.2};
  const double p3[3] = {0.3, 0.2, 0.1};
  // Linear tetrahedron: x, y, 1 - x - y - z, z.
  EXPECT_NEAR(lib.shapeValue(0, 8, p3), 0.3, 1e-15);
  EXPECT_NEAR(lib.shapeValue(1, 8, p3), 0.2, 1e-15);
  // The vertex at the origin is slot 2 in the tetrahedron but slot 0 in the triangle below; node
  // lists must follow each kind's own order.
  EXPECT_NEAR(lib.shapeValue(2, 8, p3), 0.4, 1e-15);
  EXPECT_NEAR(lib.shapeValue(3, 8, p3), 0.1, 1e-15);
  // Linear triangle: 1 - x - y, x, y.
  EXPECT_NEAR(lib.shapeValue(0, 1, p2), 0.5, 1e-15);
  EXPECT_NEAR(lib.shapeValue(1, 1, p2), 0.3, 1e-15);
  EXPECT_NEAR(lib.shapeValue(2, 1, p2), 0.2, 1e-15);
  // Quadratic triangle: 4x - 4x^2 - 4xy (slot 3), 4xy (slot 4).
  EXPECT_NEAR(lib.shapeValue(3, 4, p2), 4 * 0.3 - 4 * 0.09 - 4 * 0.06, 1e-14);
  // Slot 3 factors into 4x(1 - x - y) = 4 * 0.3 * 0.5 = 0.6, and slot 4 is 0.24; each vanishes at
  // all three corners.
  EXPECT_NEAR(lib.shapeValue(4, 4, p2), 4 * 0.06, 1e-14);
  // Bilinear quadrilateral slot 0: (1 - x - y + xy)/4.
  EXPECT_NEAR(lib.shapeValue(0, 5, p2), (1 - 0.3 - 0.2 + 0.06) / 4, 1e-15);

  // Wedge: collapsed slots are sums of two hexahedral functions, independent of x.
  for (int kind : {10, 11}) {
    for (const Point& p : samplePoints(3)) {
      const double s2 = lib.shapeValue(2, kind, p.data());
      const double s5 = lib.shapeValue(5, kind, p.data());
      // The x terms of the two hexahedral functions cancel in the sum. At (0.1, 0.2, 0.3) slot 2
      // is 1.2 * 0.7 / 4 = 0.21 and slot 5 is 1.2 * 1.3 / 4 = 0.39.
      EXPECT_NEAR(s2, (1 + p[1]) * (1 - p[2]) / 4, 1e-14);
      EXPECT_NEAR(s5, (1 + p[1]) * (1 + p[2]) / 4, 1e-14);
      EXPECT_NEAR(s2, lib.shapeValue(2, 12, p.data()) + lib.shapeValue(3, 12, p.data()), 1e-14);
      EXPECT_NEAR(s5, lib.shapeValue(6, 12, p.data()) + lib.shapeValue(7, 12, p.data()), 1e-14);
    }
  }
}

TEST(StandardElementsTest, MonomialBasisAndDerivativesAtZeroCoordinates) {
  StandardElements lib;
  StandardElement& hex = lib.mutableKind(12);
  // Stands for x z^2: at (2, 0, 3) it gives 2 * 9 = 18, provided y^0 counts as 1 at y = 0. The
  // exponent -1 on the next line must give a reciprocal, 1/4 at x = 4.
  hex.exponents[7] = {1, 0, 2};
  hex.exponents[6] = {-1, 0, 0};
  lib.basisValues(12, std::vector<double>{2.0, 0.0, 3.0});
  ASSERT_EQ(lib.basisWork().size(), 8u);
  EXPECT_EQ(lib.basisWork()[7], 18.0);
  lib.basisValues(12, std::vector<double>{4.0, 5.0, 6.0});
  EXPECT_EQ(lib.basisWork()[6], 0.25);

  // At the origin: exponent 0 in the direction gives 0, exponent 1 gives 1, no NaN.
  const double origin[3] = {0.0, 0.0, 0.0};
  // Arguments are direction, kind, point. Computing e * x^(e - 1) blindly at x = 0 with e = 0
  // would multiply 0 by infinity and give NaN, so this exponent needs its own branch.
  lib.basisDerivatives(0, 8, origin);
  EXPECT_EQ(lib.derivativeWork()[0], 0.0);  // 1
  EXPECT_EQ(lib.derivativeWork()[1], 1.0);  // x
  EXPECT_EQ(lib.derivativeWork()[2], 0.0);  // y
  lib.basisValues(4, origin);
  // The work array takes the size of the kind last evaluated, so its contents must be read before
  // the next call.
  EXPECT_EQ(lib.basisWork().size(), 6u);
  EXPECT_EQ(lib.basisWork()[0], 1.0);
}

TEST(StandardElementsTest, ShapeGradientsAddAndFollowTheInverseJacobian) {
  StandardElements lib;
  const double p[3] = {0.2, -0.3, 0.4};
  const int slots = lib.kind(12).slotCount;
  const std::vector<double> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // shapeGradients adds to its output, so the caller must zero the array first. Entries are
  // grouped by direction: dir * slots + s.
  std::vector<double> g(static_cast<std::size_t>(3 * slots), 0.0);
  lib.shapeGradients(12, p, identity.data(), g.data());
  for (int dir = 0; dir < 3; ++dir)
    for (int s = 0; s < slots; ++s) EXPECT_NEAR(g[dir * slots + s], lib.shapeDerivative(s, 12, dir, p), 1e-15);
  // Starting from a filled copy, a second call must double every entry; overwriting would leave
  // them unchanged.
  std::vector<double> twice = g;
  lib.shapeGradients(12, p, identity.data(), twice.data());
  for (std::size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(twice[i], 2.0 * g[i], 1e-15);
  // A non-diagonal inverse mixes the directions row by row.
  const std::vector<double> inv = {1, 2, 0, 0, 1, 3, 4, 0, 1};
  std::vector<double> h(static_cast<std::size_t>(3 * slots), 0.0);
  lib.shapeGradients(12, p, inv.data(), h.data());
  // Row 0 of inv is {1, 2, 0}, so the x gradient is g_x + 2 g_y. Reading the matrix by columns
  // would give g_x + 4 g_z instead.
  for (int s = 0; s < slots; ++s) EXPECT_NEAR(h[0 * slots + s], g[s] + 2 * g[slots + s], 1e-14);
}

TEST(StandardElementsDeathTest, CoincidentNodesEndTheProcess) {
  // The statement runs in a child process, so neither the redirected stream nor the damaged
  // element reaches other tests.
  EXPECT_EXIT(
      {
        consoleToStderr();
        StandardElements lib;
        lib.mutableKind(8).nodes[1] = lib.mutableKind(8).nodes[0];
        lib.checkKind(8);
      },
      ::testing::ExitedWithCode(255), "Error! Incorrect standard element properties");
}

TEST(SmallDenseHelpersTest, InverseDeterminantAndCubicRoots) {
  std::vector<double> out(4, -1.0);
  // The return value is the determinant and the inverse goes to the second argument, whose size
  // must already fit.
  EXPECT_EQ(invertSmallMatrix({1, 0, 0, 1}, out), 1.0);
  EXPECT_EQ(out, (std::vector<double>{1, 0, 0, 1}));
  std::vector<double> two = {3, 1, 4, 2};
  EXPECT_EQ(smallDeterminant(two), 2.0);
  invertSmallMatrix(two, out);
  // The determinant is 3 * 2 - 1 * 4 = 2, and the inverse is {2, -1, -4, 3} / 2. These values are
  // exact in binary, which permits equality tests.
  EXPECT_EQ(out, (std::vector<double>{1, -0.5, -2, 1.5}));

  const std::vector<double> diag = {2, 0, 0, 0, 4, 0, 0, 0, 8};
  EXPECT_EQ(smallDeterminant(diag), 64.0);
  std::vector<double> inv(9, 0.0);
  EXPECT_EQ(invertSmallMatrix(diag, inv), 64.0);
  EXPECT_EQ(inv, (std::vector<double>{0.5, 0, 0, 0, 0.25, 0, 0, 0, 0.125}));
  // A full matrix: M * M^-1 = I.
  const std::vector<double> m = {2, -1, 0.5, 1, 3, -2, 0.25, 4, 1};
  invertSmallMatrix(m, inv);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += m[i * 3 + k] * inv[k * 3 + j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-15);
    }
  // Singular: zero determinant returned, output zeroed, no NaN.
  std::vector<double> sing(9, 7.0);
  // The second row is twice the first, and with small integers the determinant cancels to exactly
  // 0. The output is preset to 7 so that the zeroing shows.
  EXPECT_EQ(invertSmallMatrix({1, 2, 3, 2, 4, 6, 0, 1, 5}, sing), 0.0);
  for (double v : sing) EXPECT_EQ(v, 0.0);

  std::vector<double> t(6, 0.0);
  const double src[6] = {1, 2, 3, 4, 5, 6};  // 2 x 3
  transposeMatrix(src, t.data(), 2, 3);
  EXPECT_EQ(t, (std::vector<double>{1, 4, 2, 5, 3, 6}));

  double r[3];
  // The arguments are a, b, c of x^3 + a x^2 + b x + c, here x^3 - x. Three roots come back as
  // smallest, largest, middle, not sorted.
  ASSERT_EQ(solveCubic(0, -1, 0, r), 3);
  EXPECT_NEAR(r[0], -1, 1e-14);
  EXPECT_NEAR(r[1], 1, 1e-14);
  EXPECT_NEAR(r[2], 0, 1e-14);
  // This is (x - 1)^3: a triple root is counted and stored once.
  ASSERT_EQ(solveCubic(-3, 3, -1, r), 1);
  EXPECT_EQ(r[0], 1.0);
  ASSERT_EQ(solveCubic(0, 1, 1, r), 1);
  EXPECT_NEAR(r[0], -0.6823278038280193, 1e-12);
  ASSERT_EQ(solveCubic(-6, 11, -6, r), 3);
  EXPECT_NEAR(r[0], 1, 1e-12);
  EXPECT_NEAR(r[1], 3, 1e-12);
  EXPECT_NEAR(r[2], 2, 1e-12);
}

TEST(SmallDenseHelpersDeathTest, OtherSizesEndTheProcess) {
  std::vector<double> out(16, 0.0);
  // The comma expression redirects the output before the failing call, and its outer parentheses
  // keep the macro from splitting it into separate arguments.
  EXPECT_EXIT((consoleToStderr(), invertSmallMatrix(std::vector<double>(16, 1.0), out)), ::testing::ExitedWithCode(255),
              "Illegal matrix size for matrix inverse");
  // Six entries form no square matrix, and the 16 above form a 4 x 4 one; both sizes must end the
  // process instead of returning a number.
  EXPECT_EXIT((consoleToStderr(), smallDeterminant(std::vector<double>(6, 1.0))), ::testing::ExitedWithCode(255),
              "Illegal matrix size for matrix determinant");
}

}  // namespace
}  // namespace kova
