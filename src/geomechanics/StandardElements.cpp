/*
 * Builds a table of reference elements and evaluates their shape functions and derivatives at
 * points in reference coordinates. The constructor fills nodes, monomial exponents and Gauss rules
 * per kind, then inverts the monomials at the nodes to get the coefficients, and last tabulates
 * the shape values at the Gauss points; each stage needs the one before. Every later evaluation
 * computes the monomials into a member work vector and sums them with the coefficients. Because
 * these vectors are shared, one object must not evaluate from two threads at once. Free helpers
 * for small matrices, cubic equations and tensor printing close the file.
 */
#include "geomechanics/StandardElements.hpp"

#include <cmath>
#include <cstdlib>

#include "common/DenseSolve.hpp"
#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

namespace {

// x^|e| by square-and-multiply, reciprocal for a negative exponent; x^0 = 1.
double integerPower(double x, int e) {
  // Each binary digit of the exponent decides whether the current square enters the result: for e
  // = 5, binary 101, it takes x and x^4 and skips x^2.
  unsigned int n = static_cast<unsigned int>(e < 0 ? -e : e);
  double result = 1.0;
  double base = x;
  while (n != 0U) {
    if ((n & 1U) != 0U) result *= base;
    n >>= 1U;
    // The square is skipped after the last digit, where it would go unused and might overflow.
    if (n != 0U) base *= base;
  }
  return e < 0 ? 1.0 / result : result;
}

// Fills the fields every kind shares from its table row.
void setScalars(StandardElement& k, int basisCount, int slotCount, int dimension, int vtkType, double weightFactor,
                double referenceMeasure) {
  k.basisCount = basisCount;
  k.slotCount = slotCount;
  k.dimension = dimension;
  k.vtkType = vtkType;
  k.weightFactor = weightFactor;
  k.referenceMeasure = referenceMeasure;
  // By default slot s stands for basis function s alone. A kind with fewer slots than basis
  // functions has to replace this mapping after the call, as setWedge does.
  k.slotBasis.assign(static_cast<std::size_t>(slotCount), {});
  k.slotBasisSizes.assign(static_cast<std::size_t>(slotCount), 1);
  for (int s = 0; s < slotCount; ++s) k.slotBasis[static_cast<std::size_t>(s)] = {s};
}

// The count comes from the weights, so there must be as many points as weights.
void setGauss(StandardElement& k, std::vector<std::vector<double>> points, std::vector<double> weights) {
  k.gaussCount = static_cast<int>(weights.size());
  k.gaussPoints = std::move(points);
  k.gaussWeights = std::move(weights);
}

const double kThird = 1.0 / 3.0;
const double kSixth = 1.0 / 6.0;
const double kGauss2 = 1.0 / std::sqrt(3.0);  // two-point Gauss-Legendre abscissa
const double kGauss3 = 0.7745966692414834;    // sqrt(0.6)

// The weights of the triangle rules below add up to 1, not to the area; the factor 0.5 passed here
// is the area of the reference triangle.
void setLinearTriangle(StandardElement& k) {
  setScalars(k, 3, 3, 2, 5, 0.5, 0.5);
  k.nodes = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}};
  // The order of the monomials need not follow the nodes, since checkKind works out the
  // coefficients. Their number must equal the node count, or the matrix there would not be square.
  k.exponents = {{0, 0}, {1, 0}, {0, 1}};
  k.centre = {0.0, 0.0};
  for (const auto& n : k.nodes)
    for (int c = 0; c < 2; ++c) k.centre[static_cast<std::size_t>(c)] += n[static_cast<std::size_t>(c)] / 3.0;
}

// Corners come first, then the midpoints of edges 0-1, 1-2 and 2-0. The centre is copied, so the
// linear triangle has to be made before.
void setQuadraticTriangle(StandardElement& k, const StandardElement& triangle3) {
  setScalars(k, 6, 6, 2, 22, 0.5, 0.5);
  k.nodes = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {0.5, 0.0}, {0.5, 0.5}, {0.0, 0.5}};
  k.exponents = {{0, 0}, {2, 0}, {0, 2}, {1, 0}, {1, 1}, {0, 1}};
  k.centre = triangle3.centre;
}

void setQuadrilateral(StandardElement& k) {
  setScalars(k, 4, 4, 2, 9, 1.0, 4.0);
  k.nodes = {{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}};
  k.exponents = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  k.centre = {0.0, 0.0};
}

void setHexahedronBasis(StandardElement& k) {
  k.nodes = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
  k.exponents = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
  k.centre = {0.0, 0.0, 0.0};
}

// One row per Gauss point and one column per vertex. Each row adds up to p + 3q = 1, which keeps
// the point inside the tetrahedron, nearest to the vertex that has p.
std::vector<std::vector<double>> tetrahedralBarycentric() {
  const double p = 0.5854102;
  const double q = 0.1381966;
  return {{p, q, q, q}, {q, p, q, q}, {q, q, p, q}, {q, q, q, p}};
}

}  // namespace

// The work vectors hold 10 entries for the largest basis, the quadratic tetrahedron, and 3 for the
// directions. basisDerivatives writes without resizing, so a kind with a larger basis needs a
// longer derivative vector.
StandardElements::StandardElements()
    : m_basisWork(10, 0.0), m_derivativeWork(10, 0.0), m_directionWork(3, 0.0), m_kinds(14) {
  // Later makers copy from earlier kinds: 10 and 11 from 12, 9 from 8,
  // 4 and 13 from 1, 11 from 12's Gauss points.
  makeTriangle3();
  makeQuad4();
  makeTetrahedron4();
  makeHexahedron8();
  makeTriangle1();
  makeTriangle4();
  makeQuadraticTriangle3();
  makeQuadraticTriangle4();
  makeTriangle7();
  makeQuad1();
  makeQuad9();
  makeQuadraticTetrahedron4();
  makeWedge6();
  makeWedge8();
  for (auto& k : m_kinds) {
    const auto n = static_cast<std::size_t>(k.basisCount);
    k.coefficients.assign(n, std::vector<double>(n, 0.0));
  }
  // All 14 kinds must pass here before the loop below, because with the zero coefficients set
  // above every shape value would come out as 0.
  for (int k : {0, 1, 2, 3, 4, 13, 5, 6, 7, 8, 9, 12, 10, 11}) checkKind(k);
  // Shape values at the Gauss points, for the load integrals.
  for (int kind = 0; kind < m_kindCount; ++kind) {
    StandardElement& k = m_kinds[static_cast<std::size_t>(kind)];
    // Stored point by point: for a kind with 6 slots, slot 3 at Gauss point 2 is entry 2 x 6 + 3 =
    // 15.
    k.gaussShapeValues.resize(static_cast<std::size_t>(k.gaussCount * k.slotCount));
    for (int g = 0; g < k.gaussCount; ++g)
      for (int slot = 0; slot < k.slotCount; ++slot)
        k.gaussShapeValues[static_cast<std::size_t>(g * k.slotCount + slot)] =
            shapeValue(slot, kind, k.gaussPoints[static_cast<std::size_t>(g)].data());
  }
}

void StandardElements::makeTriangle1() {
  auto& k = m_kinds[Triangle1];
  setLinearTriangle(k);
  setGauss(k, {{kThird, kThird}}, {1.0});
}

// Gauss point g lies nearest to node g, and the rule integrates polynomials up to degree 2
// exactly.
void StandardElements::makeTriangle3() {
  auto& k = m_kinds[Triangle3];
  setLinearTriangle(k);
  setGauss(k, {{kSixth, kSixth}, {2.0 / 3.0, kSixth}, {kSixth, 2.0 / 3.0}}, {kThird, kThird, kThird});
}

namespace {
// The centroid weight is negative, yet the sum is still -0.5625 + 3 x 0.52083 = 1. The rule is
// exact up to degree 3.
void setFourPointTriangleRule(StandardElement& k) {
  const double w = 0.5208333333333334;
  setGauss(k, {{kThird, kThird}, {0.2, 0.2}, {0.2, 0.6}, {0.6, 0.2}}, {-0.5625, w, w, w});
}
}  // namespace

void StandardElements::makeTriangle4() {
  auto& k = m_kinds[Triangle4];
  setLinearTriangle(k);
  setFourPointTriangleRule(k);
}

void StandardElements::makeTriangle7() {
  auto& k = m_kinds[Triangle7];
  setLinearTriangle(k);
  // Each pair describes three points that permute one set of barycentric coordinates: a + 2b = 1
  // for both pairs, so (b, b) is the point whose third coordinate is a.
  const double a1 = 0.0597158717;
  const double b1 = 0.4701420641;
  const double a2 = 0.7974269853;
  const double b2 = 0.1012865073;
  const double w1 = 0.1323941527;
  const double w2 = 0.1259391805;
  setGauss(k,
           {{0.33333333333333, 0.33333333333333}, {a1, b1}, {b1, a1}, {b1, b1}, {a2, b2}, {b2, a2}, {b2, b2}},
           {0.225, w1, w1, w1, w2, w2, w2});
}

void StandardElements::makeQuadraticTriangle4() {
  auto& k = m_kinds[QuadraticTriangle4];
  setQuadraticTriangle(k, m_kinds[Triangle3]);
  setFourPointTriangleRule(k);
}

void StandardElements::makeQuadraticTriangle3() {
  auto& k = m_kinds[QuadraticTriangle3];
  setQuadraticTriangle(k, m_kinds[Triangle3]);
  setGauss(k, {{kSixth, kSixth}, {2.0 / 3.0, kSixth}, {kSixth, 2.0 / 3.0}}, {kThird, kThird, kThird});
}

// A single point at the middle carries the whole area of the 2 x 2 square.
void StandardElements::makeQuad1() {
  auto& k = m_kinds[Quad1];
  setQuadrilateral(k);
  setGauss(k, {{0.0, 0.0}}, {4.0});
}

void StandardElements::makeQuad4() {
  auto& k = m_kinds[Quad4];
  setQuadrilateral(k);
  // The points follow the node order, so point g lies in the quadrant of node g.
  const double c = kGauss2;
  setGauss(k, {{-c, -c}, {c, -c}, {c, c}, {-c, c}}, {1.0, 1.0, 1.0, 1.0});
}

void StandardElements::makeQuad9() {
  auto& k = m_kinds[Quad9];
  setQuadrilateral(k);
  const double x[3] = {-kGauss3, 0.0, kGauss3};
  // These are nine times the one-dimensional weights, hence the division by 81 for a product of
  // two. A corner gets 25/81 and the middle 64/81, and all nine add up to the area 4.
  const double w[3] = {5.0, 8.0, 5.0};
  std::vector<std::vector<double>> points;
  std::vector<double> weights;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      points.push_back({x[i], x[j]});
      // The first coordinate runs fastest, so point (i, j) has index 3j + i.
      weights.push_back(w[i] * w[j] / 81.0);
    }
  }
  setGauss(k, std::move(points), std::move(weights));
}

// The origin is node 2 here, not node 0 as in the quadratic tetrahedron, so vertex numbers do not
// carry over between the two kinds.
void StandardElements::makeTetrahedron4() {
  auto& k = m_kinds[Tetrahedron4];
  setScalars(k, 4, 4, 3, 10, kSixth, kSixth);
  k.nodes = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}};
  k.exponents = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  k.barycentric = tetrahedralBarycentric();
  k.gaussCount = 4;
  k.gaussWeights.assign(4, 0.25);
  k.gaussPoints.assign(4, std::vector<double>(3, 0.0));
  // Needs the nodes, the barycentric rows and points already sized to three entries. Point 0
  // becomes (p, q, q), and point 2 becomes (q, q, q) because node 2 is the origin.
  mapGaussPoints(Tetrahedron4);
  k.centre = {0.0, 0.0, 0.0};
  for (int m = 0; m < 4; ++m)
    for (int c = 0; c < 3; ++c) k.centre[static_cast<std::size_t>(c)] += 0.25 * k.nodes[static_cast<std::size_t>(m)][static_cast<std::size_t>(c)];
}

void StandardElements::makeQuadraticTetrahedron4() {
  auto& k = m_kinds[QuadraticTetrahedron4];
  setScalars(k, 10, 10, 3, 24, kSixth, kSixth);
  k.nodes = {{0, 0, 0},     {1, 0, 0},     {0, 1, 0},   {0, 0, 1},     {0.5, 0, 0},
             {0.5, 0.5, 0}, {0, 0.5, 0},   {0, 0, 0.5}, {0.5, 0, 0.5}, {0, 0.5, 0.5}};
  k.exponents = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 0, 0},
                 {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
  k.barycentric = tetrahedralBarycentric();
  const auto& linear = m_kinds[Tetrahedron4];
  k.gaussCount = 4;
  k.gaussWeights.assign(4, 0.25);
  k.gaussPoints.clear();
  // Copying keeps point g at the same place in both tetrahedra. Mapping through this kind's own
  // node order would put point 0 at (q, q, q) instead of (p, q, q).
  for (const auto& p : linear.gaussPoints) k.gaussPoints.push_back({p[0], p[1], p[2]});
  k.centre = {0.0, 0.0, 0.0};
  // Averages the four corners only, which come first in the node list; the edge midpoints are left
  // out.
  for (int m = 0; m < 4; ++m)
    for (int c = 0; c < 3; ++c) k.centre[static_cast<std::size_t>(c)] += 0.25 * k.nodes[static_cast<std::size_t>(m)][static_cast<std::size_t>(c)];
}

void StandardElements::makeHexahedron8() {
  auto& k = m_kinds[Hexahedron8];
  setScalars(k, 8, 8, 3, 12, 1.0, 8.0);
  setHexahedronBasis(k);
  const double c = kGauss2;
  setGauss(k,
           {{-c, -c, -c}, {c, -c, -c}, {c, c, -c}, {-c, c, -c}, {-c, -c, c}, {c, -c, c}, {c, c, c}, {-c, c, c}},
           std::vector<double>(8, 1.0));
}

namespace {
// The wedge reuses the hexahedron's nodes and basis and collapses the edges
// 2-3 and 6-7: slots 0-2 are the bottom triangle (z = -1), 3-5 the top one.
void setWedge(StandardElement& k, const StandardElement& hexahedron) {
  // Eight basis functions but six slots: loops over monomials use the first count, loops over
  // element vertices the second.
  setScalars(k, 8, 6, 3, 13, 1.0, 4.0);
  k.nodes = hexahedron.nodes;
  k.exponents = hexahedron.exponents;
  k.centre = {0.0, 0.0, 0.0};
  // Adding functions 2 and 3 gives (1 + y)(1 - z) / 4, which no longer depends on x, so the whole
  // collapsed edge moves as one vertex. This has to follow setScalars, which would overwrite it
  // with the default mapping.
  k.slotBasis = {{0}, {1}, {2, 3}, {4}, {5}, {6, 7}};
  k.slotBasisSizes = {1, 1, 2, 1, 1, 2};
}
}  // namespace

void StandardElements::makeWedge6() {
  auto& k = m_kinds[Wedge6];
  setWedge(k, m_kinds[Hexahedron8]);
  // The edge-midpoint rule of the triangle (degree 2) in two Gauss layers.
  // On the collapsed square the triangle's edge midpoints sit at (0, -1)
  // and (+-1, 0), where the collapse scales the volume by (1 - y) / 2 = 1
  // and 1/2: weights 2/3 and 4/3 give each midpoint a third of the area.
  const double c = kGauss2;
  const double w = 2.0 / 3.0;
  // Per layer the scaled weights give 2/3 x 1 + 2 x 4/3 x 1/2 = 2, the triangle's area, and both
  // layers together give the reference measure 4.
  setGauss(k, {{0.0, -1.0, -c}, {1.0, 0.0, -c}, {-1.0, 0.0, -c}, {0.0, -1.0, c}, {1.0, 0.0, c}, {-1.0, 0.0, c}},
           {w, 2.0 * w, 2.0 * w, w, 2.0 * w, 2.0 * w});
}

// Takes over the hexahedron's eight points, which lie at y = +-0.577 and so stay off the collapsed
// edge y = 1, where the volume scale is zero.
void StandardElements::makeWedge8() {
  auto& k = m_kinds[Wedge8];
  setWedge(k, m_kinds[Hexahedron8]);
  setGauss(k, m_kinds[Hexahedron8].gaussPoints, m_kinds[Hexahedron8].gaussWeights);
}

// Turns barycentric rows into reference coordinates as weighted sums of the vertex positions,
// overwriting the points of the kind.
void StandardElements::mapGaussPoints(int kind) {
  auto& k = m_kinds[static_cast<std::size_t>(kind)];
  int vertices = k.basisCount;
  if (kind == QuadraticTriangle4) vertices = m_kinds[Triangle3].basisCount;
  // The quadratic tetrahedron has 10 nodes but only 4 weights per row, so the sum must stop at the
  // corners.
  if (kind == QuadraticTetrahedron4) vertices = m_kinds[Tetrahedron4].basisCount;
  for (int g = 0; g < k.gaussCount; ++g) {
    auto& point = k.gaussPoints[static_cast<std::size_t>(g)];
    for (int c = 0; c < k.dimension; ++c) {
      double sum = 0.0;
      for (int m = 0; m < vertices; ++m)
        sum += k.nodes[static_cast<std::size_t>(m)][static_cast<std::size_t>(c)] *
               k.barycentric[static_cast<std::size_t>(g)][static_cast<std::size_t>(m)];
      point[static_cast<std::size_t>(c)] = sum;
    }
  }
}

// Finds the coefficients that make basis function i equal 1 at node i and 0 at the other nodes.
// Row r of the matrix holds all monomials at node r, and its inverse holds the coefficients.
void StandardElements::checkKind(int kind) {
  auto& k = m_kinds[static_cast<std::size_t>(kind)];
  const int n = k.basisCount;
  std::vector<double> a(static_cast<std::size_t>(n * n));
  for (int row = 0; row < n; ++row) {
    basisValues(kind, k.nodes[static_cast<std::size_t>(row)].data());
    for (int m = 0; m < n; ++m) a[static_cast<std::size_t>(row * n + m)] = m_basisWork[static_cast<std::size_t>(m)];
  }
  std::vector<int> pivots(static_cast<std::size_t>(n * n), 0);
  // A singular matrix means that the nodes and monomials do not determine a unique basis, for
  // example when two nodes coincide.
  if (!invertDenseMatrix(n, a.data(), n, pivots.data()))
    fatal("Error! Incorrect standard element properties", -1);
  k.coefficients.assign(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.0));
  // The coefficients of function i are column i of the inverse, hence the swapped indices. For the
  // linear triangle column 0 is (1, -1, -1), which is the function 1 - x - y.
  for (int i = 0; i < n; ++i)
    for (int m = 0; m < n; ++m)
      k.coefficients[static_cast<std::size_t>(i)][static_cast<std::size_t>(m)] = a[static_cast<std::size_t>(m * n + i)];
}

// Leaves its result in m_basisWork until the next call. For the quadrilateral at (0.5, 0.25) the
// monomials are 1, 0.5, 0.25 and 0.125.
void StandardElements::basisValues(int kind, const double* point) {
  const auto& k = m_kinds[static_cast<std::size_t>(kind)];
  m_basisWork.assign(static_cast<std::size_t>(k.basisCount), 1.0);
  for (int m = 0; m < k.basisCount; ++m) {
    const auto& e = k.exponents[static_cast<std::size_t>(m)];
    double value = 1.0;
    for (int c = 0; c < k.dimension; ++c) {
      const int exponent = e[static_cast<std::size_t>(c)];
      if (exponent != 0) value *= integerPower(point[c], exponent);
    }
    m_basisWork[static_cast<std::size_t>(m)] = value;
  }
}

// Differentiates each monomial in one reference direction by the product rule's single nonzero
// term: x y at (0.5, 0.25) gives 0.25 in direction 0, while y alone gives 0.
void StandardElements::basisDerivatives(int direction, int kind, const double* point) {
  const auto& k = m_kinds[static_cast<std::size_t>(kind)];
  for (int m = 0; m < k.basisCount; ++m) {
    const auto& e = k.exponents[static_cast<std::size_t>(m)];
    double value = 1.0;
    for (int c = 0; c < k.dimension; ++c) {
      const int exponent = e[static_cast<std::size_t>(c)];
      if (c == direction) {
        // e x^(e-1); an exponent of 0 gives exactly 0, never 0 * inf.
        value *= exponent == 0 ? 0.0 : exponent * integerPower(point[c], exponent - 1);
      } else if (exponent != 0) {
        value *= integerPower(point[c], exponent);
      }
    }
    // Entries beyond this kind's basis count may keep values of an earlier kind; slotSum stops at
    // the count and does not read them.
    m_derivativeWork[static_cast<std::size_t>(m)] = value;
  }
}

// Works for values and derivatives alike, since both are the same linear combination of monomials.
// A slot with two basis functions, as in the wedge, gets the sum of both.
double StandardElements::slotSum(int slot, int kind, const std::vector<double>& monomials) const {
  const auto& k = m_kinds[static_cast<std::size_t>(kind)];
  double sum = 0.0;
  for (int i : k.slotBasis[static_cast<std::size_t>(slot)]) {
    const auto& c = k.coefficients[static_cast<std::size_t>(i)];
    for (int m = 0; m < k.basisCount; ++m) sum += c[static_cast<std::size_t>(m)] * monomials[static_cast<std::size_t>(m)];
  }
  return sum;
}

double StandardElements::shapeValue(int slot, int kind, const double* point) {
  basisValues(kind, point);
  return slotSum(slot, kind, m_basisWork);
}

// The derivative is taken in reference coordinates; shapeGradients applies the inverse Jacobian.
double StandardElements::shapeDerivative(int slot, int kind, int direction, const double* point) {
  basisDerivatives(direction, kind, point);
  return slotSum(slot, kind, m_derivativeWork);
}

// Adds to the gradients instead of setting them, so the caller must pass zeros to get the plain
// gradient. Direction j of slot i is at j x slots + i: in a hexahedron, direction 2 of slot 3 is
// entry 19.
void StandardElements::shapeGradients(int kind, const double* point, const double* inverseJacobian,
                                      double* gradients) {
  const auto& k = m_kinds[static_cast<std::size_t>(kind)];
  const int d = k.dimension;
  const int slots = k.slotCount;
  for (int i = 0; i < slots; ++i) {
    for (int r = 0; r < d; ++r) m_directionWork[static_cast<std::size_t>(r)] = shapeDerivative(i, kind, r, point);
    for (int j = 0; j < d; ++j) {
      double& g = gradients[j * slots + i];
      for (int r = 0; r < d; ++r) g += inverseJacobian[j * d + r] * m_directionWork[static_cast<std::size_t>(r)];
    }
  }
}

void StandardElements::shapeGradients(int kind, const std::vector<double>& point,
                                      const std::vector<double>& inverseJacobian, std::vector<double>& gradients) {
  shapeGradients(kind, point.data(), inverseJacobian.data(), gradients.data());
}

// Writes only as many coordinates as the kind has dimensions, so a third entry stays untouched for
// triangles and quadrilaterals.
void StandardElements::gaussPoint(int kind, int g, double* out) const {
  const auto& k = m_kinds[static_cast<std::size_t>(kind)];
  for (int c = 0; c < k.dimension; ++c) out[c] = k.gaussPoints[static_cast<std::size_t>(g)][static_cast<std::size_t>(c)];
}

void StandardElements::centrePoint(int kind, double* out) const {
  const auto& k = m_kinds[static_cast<std::size_t>(kind)];
  for (int c = 0; c < k.dimension; ++c) out[c] = k.centre[static_cast<std::size_t>(c)];
}

// ---------------------------------------------------------------------------
// Small dense helpers

double smallDeterminant(const std::vector<double>& m) {
  if (m.size() == 4) return m[0] * m[3] - m[1] * m[2];
  if (m.size() == 9)
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
  fatal("Error! Illegal matrix size for matrix determinant (only size 2x2 and 3x3 are supported)", -1);
}

// The result must already have the size of the input and must be a different vector, because input
// entries are still read after the first ones are written.
double invertSmallMatrix(const std::vector<double>& m, std::vector<double>& out) {
  if (m.size() != 4 && m.size() != 9)
    fatal("Error! Illegal matrix size for matrix inverse (only size 2x2 and 3x3 are supported)", -1);
  const double det = smallDeterminant(m);
  // A zero or non-finite determinant yields a zero matrix instead of a division, and the returned
  // determinant is the caller's only sign of it.
  if (det == 0.0 || !std::isfinite(det)) {
    for (std::size_t i = 0; i < m.size(); ++i) out[i] = 0.0;
    return det;
  }
  if (m.size() == 4) {
    out[0] = m[3] / det;
    out[1] = -m[1] / det;
    out[2] = -m[2] / det;
    out[3] = m[0] / det;
    return det;
  }
  // Cofactors divided by the determinant, with rows and columns exchanged: out[1] is built from
  // the minor that belongs to m[3].
  out[0] = (m[4] * m[8] - m[7] * m[5]) / det;
  out[1] = -(m[1] * m[8] - m[7] * m[2]) / det;
  out[2] = (m[1] * m[5] - m[2] * m[4]) / det;
  out[3] = -(m[3] * m[8] - m[6] * m[5]) / det;
  out[4] = (m[0] * m[8] - m[6] * m[2]) / det;
  out[5] = -(m[0] * m[5] - m[3] * m[2]) / det;
  out[6] = (m[3] * m[7] - m[6] * m[4]) / det;
  out[7] = -(m[0] * m[7] - m[6] * m[1]) / det;
  out[8] = (m[0] * m[4] - m[3] * m[1]) / det;
  return det;
}

// Source and destination must not overlap. In a 2 x 3 matrix, source[2] (row 0, column 2) goes to
// destination[4].
void transposeMatrix(const double* source, double* destination, int rows, int cols) {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) destination[j * rows + i] = source[i * cols + j];
}

// Finds the real roots of x^3 + a x^2 + b x + c and returns how many it wrote. The caller must
// provide room for three, and they are not sorted: a = -6, b = 11, c = -6 gives 1, 3, 2.
int solveCubic(double a, double b, double c, double* roots) {
  const double q = (a * a - 3.0 * b) / 9.0;
  const double r = (2.0 * a * a * a - 9.0 * a * b + 27.0 * c) / 54.0;
  const double q3 = q * q * q;
  // Here q is positive and |r| is below sqrt(q^3), so the square roots and the arc cosine are
  // defined.
  if (q3 > r * r) {
    const double theta = std::acos(r / std::sqrt(q3));
    const double s = -2.0 * std::sqrt(q);
    const double twoPiThirds = 2.0943951023931953;
    roots[0] = s * std::cos(theta / 3.0) - a / 3.0;
    roots[1] = s * std::cos(theta / 3.0 + twoPiThirds) - a / 3.0;
    roots[2] = s * std::cos(theta / 3.0 - twoPiThirds) - a / 3.0;
    return 3;
  }
  // With r = 0 the root is the centre -a / 3. Handling it here keeps q / big below from becoming 0
  // / 0 when q is zero as well.
  if (r == 0.0) {
    roots[0] = -a / 3.0;
    return 1;
  }
  const double sign = r > 0.0 ? 1.0 : -1.0;
  // Both terms in the power are non-negative, so nothing cancels, and big is nonzero as r is. For
  // x^3 - 8, r = -4 and q = 0 give big = 2, the root.
  const double big = -sign * std::pow(std::sqrt(r * r - q3) + std::fabs(r), 0.3333333333333333);
  roots[0] = big + q / big - a / 3.0;
  return 1;
}

namespace {
// Expects nine values in row order, so row 1, column 2 prints values[5].
template <typename Value>
void writeTensor(const Value* values) {
  LogChannel& out = Logger::instance().channel(1);
  out.setFloatFormat(LogChannel::FloatFormat::Scientific, 12);
  out << "----------------------\n";
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) out << values[row * 3 + col] << "  ";
    out << "\n";
  }
  out << "----------------------\n";
}
}  // namespace

void printTensor3x3(const double* values) { writeTensor(values); }

// Copies the values out first, so the derivatives are not printed and both overloads give the same
// layout.
void printTensor3x3(const tanglo::ADScalar* values) {
  double plain[9];
  for (int i = 0; i < 9; ++i) plain[i] = values[i].value();
  writeTensor(plain);
}

}  // namespace kova
