/*
 * Checks the geometry of finite elements against values worked out by hand: volumes, areas,
 * Jacobian determinants, inverses, gradients of linear fields, face frames and fatal error
 * messages. Helper functions build node lists, and a small mesh struct turns them into cell and
 * face records over one flat coordinate array. A test fills the mesh, constructs the geometry
 * object from its coordinates, calls a geometry step and reads the results written back into the
 * records. Reference volumes and areas come from plain vector algebra, so they don't depend on
 * shape functions or Gauss rules. Fatal cases run as death tests that match the exit code and the
 * printed message.
 */
#include "geomechanics/ElementGeometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <vector>

#include "geomechanics/StandardElements.hpp"

namespace kova {
namespace {

using Vec = std::array<double, 3>;

// Death tests match their pattern against stderr only, so messages written to std::cout would be
// missed. The call sits inside the EXPECT_EXIT statement and so runs in the child process; the
// parent's std::cout keeps its buffer.
void consoleToStderr() { std::cout.rdbuf(std::cerr.rdbuf()); }

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Gives a at t = 0 and b at t = 1, so t = 0.5 is the midpoint used for mid-edge nodes.
Vec lerp(const Vec& a, const Vec& b, double t) {
  return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

// A small mesh: node coordinates and the records built on them.
struct Mesh {
  // Flat x, y, z triples: node i starts at entry 3 i.
  std::vector<double> coordinates;
  std::vector<GMCell> cells;
  std::vector<GMFace> faces;

  // Returns the zero-based index of the new node: with 24 numbers stored after the insert, 24 / 3
  // - 1 = 7.
  int addNode(const Vec& x) {
    coordinates.insert(coordinates.end(), x.begin(), x.end());
    return static_cast<int>(coordinates.size() / 3) - 1;
  }
  // Nodes are appended afresh for each record and never shared, so two unit hexahedra give 16
  // nodes, and the second one uses 8 to 15.
  void addCell(int kind, const std::vector<Vec>& nodes) {
    GMCell cell;
    cell.elementKind = kind;
    cell.nodeCount = static_cast<int>(nodes.size());
    for (const Vec& x : nodes) cell.nodes.push_back(addNode(x));
    cells.push_back(cell);
  }
  // The entries of adjacent are cell indices; the first one is the cell that the oriented normal
  // must point away from.
  void addFace(int kind, const std::vector<Vec>& nodes, std::vector<int> adjacent) {
    GMFace face;
    face.elementKind = kind;
    face.nodeCount = static_cast<int>(nodes.size());
    for (const Vec& x : nodes) face.nodes.push_back(addNode(x));
    face.cells = std::move(adjacent);
    faces.push_back(face);
  }
  Vec node(int i) const { return {coordinates[3 * i], coordinates[3 * i + 1], coordinates[3 * i + 2]}; }
};

// Bottom four nodes counter-clockwise seen from above, then the top four in the same order, node i
// + 4 above node i. The death tests break this order on purpose to get negative determinants.
std::vector<Vec> unitHex() {
  return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
}

// A general convex quadrilateral (no two sides parallel) at z = 0, counter-
// clockwise seen from above, and the same shrunk towards an apex above it:
// the side faces stay planar, the map is not affine.
std::vector<Vec> frustumHex() {
  const std::vector<Vec> bottom = {{0.1, -0.2, 0.0}, {2.3, 0.1, 0.0}, {2.0, 1.7, 0.0}, {-0.3, 1.2, 0.0}};
  const Vec apex = {0.9, 0.6, 3.1};
  std::vector<Vec> nodes = bottom;
  // Each top node lies 35 % of the way to the apex: node 0 at (0.1, -0.2, 0) gives node 4 at
  // (0.38, 0.08, 1.085). The top is therefore the bottom scaled by 0.65.
  for (const Vec& b : bottom) nodes.push_back(lerp(b, apex, 0.35));
  return nodes;
}

// The same construction on a triangle: the top is the bottom scaled by 0.7 at z = 0.3 * 2.6 =
// 0.78, with node i + 3 belonging to node i.
std::vector<Vec> frustumWedge() {
  const std::vector<Vec> bottom = {{0.2, 0.1, 0.0}, {2.1, -0.3, 0.0}, {0.8, 1.9, 0.0}};
  const Vec apex = {1.1, 0.7, 2.6};
  std::vector<Vec> nodes = bottom;
  for (const Vec& b : bottom) nodes.push_back(lerp(b, apex, 0.3));
  return nodes;
}

// Volume of a convex polyhedron by tetrahedra from its node mean to its
// planar faces, each face split into triangles from its first node.
double polyhedronVolume(const std::vector<Vec>& nodes, const std::vector<std::vector<int>>& faces) {
  Vec c{0, 0, 0};
  for (const Vec& x : nodes)
    for (int k = 0; k < 3; ++k) c[k] += x[k] / static_cast<double>(nodes.size());
  double volume = 0.0;
  // The absolute value makes the winding of a face irrelevant, but its nodes must follow the
  // perimeter. It holds only because the node mean lies inside a convex body. For the unit cube,
  // 12 triangles contribute 1/12 each and give 1.
  for (const auto& f : faces)
    for (std::size_t t = 1; t + 1 < f.size(); ++t)
      volume += std::fabs(dot(sub(nodes[f[0]], c), cross(sub(nodes[f[t]], c), sub(nodes[f[t + 1]], c)))) / 6.0;
  return volume;
}

// Node lists of the distorted cells, one per cell kind.
struct CellCase {
  int kind;
  std::vector<Vec> nodes;
  double volume;
};

std::vector<CellCase> distortedCells() {
  std::vector<CellCase> cases;
  // Linear tetrahedron: slots map to reference (1,0,0), (0,1,0), origin, (0,0,1).
  const Vec a{0.3, 0.1, 0.2};
  const Vec b{1.9, 0.4, -0.1};
  const Vec c{0.7, 1.6, 0.3};
  const Vec d{0.9, 0.5, 1.8};
  // One sixth of the scalar triple product of the edges from a; here 3.824 / 6, about 0.6373.
  const double tetVolume = std::fabs(dot(sub(b, a), cross(sub(c, a), sub(d, a)))) / 6.0;
  // The order (b, c, a) is a cyclic shift of (a, b, c), which keeps the orientation. Exchanging
  // just two of these nodes would make the determinant negative.
  cases.push_back({8, {b, c, a, d}, tetVolume});
  // Straight-edged quadratic tetrahedron: mid-edge nodes on 01, 12, 02, 03, 13, 23.
  cases.push_back({9,
                   {a, b, c, d, lerp(a, b, 0.5), lerp(b, c, 0.5), lerp(a, c, 0.5), lerp(a, d, 0.5), lerp(b, d, 0.5),
                    lerp(c, d, 0.5)},
                   tetVolume});
  const auto hex = frustumHex();
  cases.push_back({12, hex,
                   polyhedronVolume(hex, {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6},
                                          {3, 0, 4, 7}})});
  const auto wedge = frustumWedge();
  const double wedgeVolume = polyhedronVolume(wedge, {{0, 1, 2}, {3, 4, 5}, {0, 1, 4, 3}, {1, 2, 5, 4}, {2, 0, 3, 5}});
  // Both wedge kinds get the same nodes and must integrate to the same volume.
  cases.push_back({10, wedge, wedgeVolume});
  cases.push_back({11, wedge, wedgeVolume});
  return cases;
}

// Nodal values of a linear field must give back its slope at every Gauss point, even where the map
// is not affine, since the same shape functions interpolate position and field. This ties the
// stored inverse Jacobians to the shape gradients; the summed weights check the determinants
// separately.
TEST(ElementGeometryTest, LinearFieldsHaveExactGradientsAndWeightsSumToTheVolume) {
  StandardElements lib;
  const Vec slope{0.7, -1.3, 2.1};
  for (const CellCase& cc : distortedCells()) {
    SCOPED_TRACE("kind " + std::to_string(cc.kind));
    Mesh mesh;
    mesh.addCell(cc.kind, cc.nodes);
    ElementGeometry geometry(lib, mesh.coordinates);
    // Fills the Gauss-point and centre Jacobians read below, so it has to come first.
    geometry.checkCellJacobians(mesh.cells);
    const GMCell& cell = mesh.cells[0];
    const StandardElement& kind = lib.kind(cc.kind);
    // A fatal assertion, because the loop below indexes the stored arrays up to gaussCount.
    ASSERT_EQ(static_cast<int>(cell.gaussJacobians.size()), kind.gaussCount);
    std::vector<double> field;
    // The constant 0.4 must drop out of the gradient, which happens only if the shape gradients
    // sum to zero over the slots.
    for (const Vec& x : cc.nodes) field.push_back(0.4 + dot(slope, x));
    double volume = 0.0;
    double point[3];
    for (int g = 0; g < kind.gaussCount; ++g) {
      EXPECT_GT(cell.gaussJacobians[g], 0.0);
      volume += kind.gaussWeights[g] * kind.weightFactor * std::fabs(cell.gaussJacobians[g]);
      lib.gaussPoint(cc.kind, g, point);
      std::vector<double> grad(static_cast<std::size_t>(3 * kind.slotCount), 0.0);
      lib.shapeGradients(cc.kind, point, cell.gaussInverseJacobians[g].data(), grad.data());
      for (int j = 0; j < 3; ++j) {
        double gj = 0.0;
        // Gradients are stored by direction: slotCount values for x, then those for y, then those
        // for z.
        for (int s = 0; s < kind.slotCount; ++s) gj += grad[j * kind.slotCount + s] * field[s];
        EXPECT_NEAR(gj, slope[j], 1e-12) << "Gauss point " << g << " direction " << j;
      }
    }
    EXPECT_NEAR(volume, cc.volume, 1e-12 * cc.volume);
    // The kind's reference measure times the centre determinant is the volume
    // for the affine cells.
    if (cc.kind == 8 || cc.kind == 9) {
      // For the linear tetrahedron the reference measure is 1/6 and the determinant 3.824, which
      // gives the 0.6373 computed from the edges.
      EXPECT_NEAR(kind.referenceMeasure * cell.centreJacobian, cc.volume, 1e-13);
    }
  }
}

TEST(ElementGeometryTest, FaceKindsInATiltedPlaneGiveExactAreasAndTangentialGradients) {
  StandardElements lib;
  // Plane through o spanned by two non-orthogonal directions.
  const Vec o{0.5, -0.2, 1.0};
  const Vec u{0.8, 0.3, 0.4};
  const Vec v{-0.2, 0.9, 0.5};
  // Maps plane coordinates (s, t) to space. Areas in (s, t) grow by |u x v|, about 0.9396: the
  // triangle below has 1.055 in (s, t) and about 0.9913 in space.
  auto at = [&](double s, double t) { return Vec{o[0] + s * u[0] + t * v[0], o[1] + s * u[1] + t * v[1], o[2] + s * u[2] + t * v[2]}; };
  const Vec t0 = at(0.1, 0.2);
  const Vec t1 = at(1.7, 0.1);
  const Vec t2 = at(0.4, 1.5);
  const double triangleArea = std::sqrt(dot(cross(sub(t1, t0), sub(t2, t0)), cross(sub(t1, t0), sub(t2, t0)))) / 2;
  const std::vector<Vec> quad = {at(0.0, 0.0), at(2.0, 0.2), at(1.6, 1.4), at(-0.3, 1.1)};
  auto triArea = [](const Vec& p, const Vec& q, const Vec& r) {
    const Vec n = cross(sub(q, p), sub(r, p));
    return std::sqrt(dot(n, n)) / 2;
  };
  // Splitting along the diagonal from corner 0 to corner 2 is exact because the quadrilateral is
  // convex and planar.
  const double quadArea = triArea(quad[0], quad[1], quad[2]) + triArea(quad[0], quad[2], quad[3]);
  // Mid-edge nodes follow the corners in the order 01, 12, 20.
  const std::vector<Vec> quadraticTriangle = {t0, t1, t2, lerp(t0, t1, 0.5), lerp(t1, t2, 0.5), lerp(t2, t0, 0.5)};
  struct FaceCase {
    int kind;
    std::vector<Vec> nodes;
    double area;
  };
  const std::vector<FaceCase> cases = {
      {0, {t0, t1, t2}, triangleArea}, {1, {t0, t1, t2}, triangleArea}, {2, {t0, t1, t2}, triangleArea},
      {3, {t0, t1, t2}, triangleArea}, {4, quadraticTriangle, triangleArea}, {13, quadraticTriangle, triangleArea},
      {5, quad, quadArea},             {6, quad, quadArea},             {7, quad, quadArea},
  };
  const Vec slope{0.7, -1.3, 2.1};
  for (const FaceCase& fc : cases) {
    SCOPED_TRACE("kind " + std::to_string(fc.kind));
    Mesh mesh;
    mesh.addFace(fc.kind, fc.nodes, {0});
    ElementGeometry geometry(lib, mesh.coordinates);
    geometry.computeFaceNormals(mesh.faces);
    // The frame's first row is compared with the plane's normal below, so normals are computed
    // before frames; the tangents and determinants read later need the next two calls as well.
    geometry.computeFaceFrames(mesh.faces);
    geometry.checkFaceJacobians(mesh.faces);
    const GMFace& face = mesh.faces[0];
    const StandardElement& kind = lib.kind(fc.kind);
    // The frame is orthonormal and its normal is normal to the plane.
    const Vec n{face.frame[0], face.frame[1], face.frame[2]};
    // The frame holds three rows of three: normal, first tangent, second tangent.
    const Vec e1{face.frame[3], face.frame[4], face.frame[5]};
    const Vec e2{face.frame[6], face.frame[7], face.frame[8]};
    EXPECT_NEAR(dot(n, u), 0.0, 1e-14);
    EXPECT_NEAR(dot(n, v), 0.0, 1e-14);
    EXPECT_NEAR(dot(e1, e2), 0.0, 1e-14);
    EXPECT_NEAR(dot(e2, e2), 1.0, 1e-14);
    double area = 0.0;
    // No absolute value here: the stored face determinants must be positive for the sum to reach
    // the area.
    for (int g = 0; g < kind.gaussCount; ++g) area += kind.gaussWeights[g] * kind.weightFactor * face.gaussJacobians[g];
    // The seven-point rule's ten-digit weights sum to 0.9999999996.
    EXPECT_NEAR(area, fc.area, (fc.kind == 3 ? 1e-9 : 1e-12) * fc.area);
    // Gradient in the face's tangent frame of a linear field.
    std::vector<double> lu;
    std::vector<double> lw;
    std::vector<double> field;
    for (const Vec& x : fc.nodes) {
      // Node positions in the tangent frame, measured from the first node. Moving the origin
      // changes no derivative, so the choice of node is free.
      lu.push_back(dot(e1, sub(x, fc.nodes[0])));
      lw.push_back(dot(e2, sub(x, fc.nodes[0])));
      field.push_back(-0.3 + dot(slope, x));
    }
    double point[2];
    for (int g = 0; g < kind.gaussCount; ++g) {
      lib.gaussPoint(fc.kind, g, point);
      std::vector<double> j(4, 0.0);
      for (int s = 0; s < kind.slotCount; ++s)
        for (int a = 0; a < 2; ++a) {
          const double d = lib.shapeDerivative(s, fc.kind, a, point);
          // Row a is the reference direction and the column is the tangent axis; this 2 x 2 matrix
          // is rebuilt here independently of the stored determinants.
          j[a * 2] += d * lu[s];
          j[a * 2 + 1] += d * lw[s];
        }
      std::vector<double> inv(4, 0.0);
      // The call returns the determinant and writes the inverse to inv. Its sign depends on how
      // the node order turns relative to the tangents, so only the magnitude is compared.
      EXPECT_NEAR(std::fabs(invertSmallMatrix(j, inv)), face.gaussJacobians[g], 1e-13);
      std::vector<double> grad(static_cast<std::size_t>(2 * kind.slotCount), 0.0);
      lib.shapeGradients(fc.kind, point, inv.data(), grad.data());
      double gu = 0.0;
      double gw = 0.0;
      for (int s = 0; s < kind.slotCount; ++s) {
        gu += grad[s] * field[s];
        gw += grad[kind.slotCount + s] * field[s];
      }
      // Only the tangential part of the slope can be seen from within the face; its component
      // along the normal is lost.
      EXPECT_NEAR(gu, dot(slope, e1), 1e-12);
      EXPECT_NEAR(gw, dot(slope, e2), 1e-12);
    }
  }
}

TEST(ElementGeometryTest, UnitHexahedronHasHalfIdentityJacobianEverywhere) {
  StandardElements lib;
  Mesh mesh;
  mesh.addCell(12, unitHex());
  ElementGeometry geometry(lib, mesh.coordinates);
  geometry.computeCellCentres(mesh.cells);
  geometry.checkCellJacobians(mesh.cells);
  const GMCell& cell = mesh.cells[0];
  EXPECT_EQ(cell.centre, (std::vector<double>{0.5, 0.5, 0.5}));
  const std::vector<double> twoI = {2, 0, 0, 0, 2, 0, 0, 0, 2};
  EXPECT_NEAR(cell.centreJacobian, 0.125, 1e-15);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(cell.centreInverseJacobian[k], twoI[k], 1e-14);
  ASSERT_EQ(cell.gaussJacobians.size(), 8u);
  ASSERT_EQ(cell.gaussInverseJacobians.size(), 8u);
  for (int g = 0; g < 8; ++g) {
    EXPECT_NEAR(cell.gaussJacobians[g], 0.125, 1e-15);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(cell.gaussInverseJacobians[g][k], twoI[k], 1e-14);
  }
  std::vector<double> j;
  const double centre[3] = {0.0, 0.0, 0.0};
  // Evaluates J at a chosen reference point, here the centre; the expected diagonal is 2 / 4 =
  // 0.5.
  geometry.cellJacobian(cell, centre, j);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(j[k], twoI[k] / 4, 1e-15);
}

TEST(ElementGeometryTest, WedgeWithBaseCounterClockwiseFromItsTopIsPositive) {
  StandardElements lib;
  for (int kind : {10, 11}) {
    Mesh mesh;
    // Base area 1/2 times height 1 gives the volume 0.5 expected below.
    mesh.addCell(kind, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}});
    ElementGeometry geometry(lib, mesh.coordinates);
    geometry.checkCellJacobians(mesh.cells);
    EXPECT_GT(mesh.cells[0].centreJacobian, 0.0);
    double volume = 0.0;
    for (int g = 0; g < lib.kind(kind).gaussCount; ++g) {
      EXPECT_GT(mesh.cells[0].gaussJacobians[g], 0.0);
      volume += lib.kind(kind).gaussWeights[g] * lib.kind(kind).weightFactor * mesh.cells[0].gaussJacobians[g];
    }
    EXPECT_NEAR(volume, 0.5, 1e-15);
  }
}

using ElementGeometryDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in DeathTest before the others. The child process exits
// in each check, so the parent can carry on with the same objects.
TEST(ElementGeometryDeathTest, InvertedOrFlatCellsStopNamingTheCell) {
  StandardElements lib;
  // Top four nodes listed first: J = diag(0.5, 0.5, -0.5) at every point.
  auto mirrored = unitHex();
  // Moves nodes 4 to 7 to the front, which reverses only the third reference axis. The sound cell
  // 0 comes first, so the message must name index 1.
  std::rotate(mirrored.begin(), mirrored.begin() + 4, mirrored.end());
  Mesh good;
  good.addCell(12, unitHex());
  good.addCell(12, mirrored);
  ElementGeometry geometry(lib, good.coordinates);
  EXPECT_EXIT((consoleToStderr(), geometry.checkCellJacobians(good.cells)), ::testing::ExitedWithCode(255),
              "Cell # 1 has a negative transformation Jacobian : -0.125");

  // A wedge whose base runs clockwise seen from its top.
  Mesh wedge;
  // The positive wedge of the test above with nodes 1 and 2, and 4 and 5, exchanged.
  wedge.addCell(10, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 1}, {1, 0, 1}});
  ElementGeometry wedgeGeometry(lib, wedge.coordinates);
  EXPECT_EXIT((consoleToStderr(), wedgeGeometry.checkCellJacobians(wedge.cells)), ::testing::ExitedWithCode(255),
              "Cell # 0 has a negative transformation Jacobian");

  // A flat hexahedron: a zero determinant is reported, not inverted into NaN.
  auto flat = unitHex();
  // With all z equal, one column of J vanishes and the determinant is 0, which is reported with
  // the same message as a negative one.
  for (auto& x : flat) x[2] = 0.0;
  Mesh flatMesh;
  flatMesh.addCell(12, flat);
  ElementGeometry flatGeometry(lib, flatMesh.coordinates);
  EXPECT_EXIT((consoleToStderr(), flatGeometry.checkCellJacobians(flatMesh.cells)), ::testing::ExitedWithCode(255),
              "Cell # 0 has a negative transformation Jacobian : 0");

  // Positive at the centre, inverted near the pulled-in corner: every Gauss
  // point is checked, not only the centre.
  auto pulled = unitHex();
  // Corner 6 moves by -1.3 along each axis. At the centre this adds -1.3 / 8 = -0.1625 to every
  // entry of 0.5 I, so the determinant is 0.125 * (1 - 0.975) = 0.003125, still positive. Closer
  // to the corner the shift weighs more and the sign changes.
  pulled[6] = {-0.3, -0.3, -0.3};
  Mesh pulledMesh;
  pulledMesh.addCell(12, pulled);
  ElementGeometry pulledGeometry(lib, pulledMesh.coordinates);
  std::vector<double> j;
  const double centre[3] = {0.0, 0.0, 0.0};
  pulledGeometry.cellJacobian(pulledMesh.cells[0], centre, j);
  // Proves that the centre alone would pass, so the exit below has to come from a Gauss point.
  ASSERT_GT(smallDeterminant(j), 1e-16);
  EXPECT_EXIT((consoleToStderr(), pulledGeometry.checkCellJacobians(pulledMesh.cells)),
              ::testing::ExitedWithCode(255), "Cell # 0 has a negative transformation Jacobian : -.* \\(Gauss point [0-9]\\)");
}

TEST(ElementGeometryDeathTest, MalformedRecordsStopNamingTheElement) {
  StandardElements lib;
  Mesh mesh;
  mesh.addCell(12, unitHex());
  mesh.cells[0].nodes[3] = 99;
  ElementGeometry geometry(lib, mesh.coordinates);
  std::vector<GMFace> noFaces;
  EXPECT_EXIT((consoleToStderr(), geometry.checkElements(mesh.cells, noFaces)), ::testing::ExitedWithCode(255),
              "Cell # 0 names node 99 outside 0..7");
  // Repairs the first fault before adding the next, so that each check meets a single fault. Kind
  // 6 is one of the quadrilateral face kinds.
  mesh.cells[0].nodes[3] = 3;
  mesh.cells[0].elementKind = 6;
  EXPECT_EXIT((consoleToStderr(), geometry.checkElements(mesh.cells, noFaces)), ::testing::ExitedWithCode(255),
              "Cell # 0 has element kind 6, not a 3-dimensional kind");

  Mesh faces;
  // Three nodes on the x axis: their edge vectors have a zero cross product, so no normal exists.
  faces.addFace(1, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0});
  ElementGeometry faceGeometry(lib, faces.coordinates);
  EXPECT_EXIT((consoleToStderr(), faceGeometry.computeFaceNormals(faces.faces)), ::testing::ExitedWithCode(255),
              "Face # 0 has coincident or collinear first three nodes");
  faces.faces[0].cells.clear();
  // Set by hand, since the failing normal computation above ran only in the child process and left
  // nothing in this record.
  faces.faces[0].normal = {0, 0, 1};
  faces.faces[0].centre = {1, 0, 0};
  std::vector<GMCell> noCells;
  EXPECT_EXIT((consoleToStderr(), faceGeometry.orientFaces(faces.faces, noCells)), ::testing::ExitedWithCode(255),
              "Face # 0 bounds no cell");
}

TEST(ElementGeometryTest, TriangleFaceNormalFrameAndOrientation) {
  StandardElements lib;
  const double r = 1.0 / std::sqrt(2.0);
  for (const bool cellBelow : {false, true}) {
    SCOPED_TRACE(cellBelow ? "cell below" : "cell above");
    Mesh mesh;
    const double z = cellBelow ? -1.0 : 1.0;
    // The slot order changes with the side so that the tetrahedron's determinant stays +1; keeping
    // one order for z = -1 would make it negative and stop the run.
    mesh.addCell(8, cellBelow ? std::vector<Vec>{{1, 0, 0}, {0, 1, 0}, {0, 0, z}, {0, 0, 0}}
                              : std::vector<Vec>{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, z}});
    mesh.addFace(1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0});
    // Copied beforehand because the run may reorder the face's nodes.
    const std::vector<int> original = mesh.faces[0].nodes;
    ElementGeometry geometry(lib, mesh.coordinates);
    geometry.run(mesh.cells, mesh.faces);
    const GMFace& face = mesh.faces[0];
    if (!cellBelow) {
      EXPECT_EQ(face.nodes, original);
      // The normal is opposite to the right-hand normal of the node order: (0,0), (1,0), (0,1)
      // turn about +z, yet the normal is -z. Tangent 1 equals the unit vector from node 1 to node
      // 2, (-r, r, 0), and tangent 2 is normal x tangent 1 = (r, r, 0).
      const std::vector<double> frame = {0, 0, -1, -r, r, 0, r, r, 0};
      for (int k = 0; k < 9; ++k) EXPECT_NEAR(face.frame[k], frame[k], 1e-15) << k;
      // Twice the triangle's area of 0.5, as the reference triangle has area 1/2 too.
      EXPECT_NEAR(face.centreJacobian, 1.0, 1e-15);
      ASSERT_EQ(face.gaussJacobians.size(), 3u);
      for (double g : face.gaussJacobians) EXPECT_NEAR(g, 1.0, 1e-15);
      ASSERT_EQ(face.frameTranspose.size(), 81u);
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) EXPECT_EQ(face.frameTranspose[a * 3 + b], face.frame[b * 3 + a]);
      // Only the first nine entries carry the transposed frame; the other 72 stay zero.
      for (int k = 9; k < 81; ++k) EXPECT_EQ(face.frameTranspose[k], 0.0);
    } else {
      // Turning the normal exchanges nodes 0 and 2 and keeps node 1, so node order and normal stay
      // consistent.
      EXPECT_EQ(face.nodes, (std::vector<int>{original[2], original[1], original[0]}));
      EXPECT_NEAR(face.normal[2], 1.0, 1e-15);
    }
    // The normal points away from the first cell in both cases.
    const Vec toCell = sub({mesh.cells[0].centre[0], mesh.cells[0].centre[1], mesh.cells[0].centre[2]},
                           {face.centre[0], face.centre[1], face.centre[2]});
    EXPECT_LT(dot(toCell, {face.normal[0], face.normal[1], face.normal[2]}), 0.0);
  }

  // A six-node triangle keeps each mid-edge node between its corners.
  Mesh mesh;
  mesh.addCell(8, {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 0}});
  mesh.addFace(13, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 0, 0}, {0.5, 0.5, 0}, {0, 0.5, 0}}, {0});
  const std::vector<int> o = mesh.faces[0].nodes;
  ElementGeometry geometry(lib, mesh.coordinates);
  geometry.run(mesh.cells, mesh.faces);
  // After corners 0 and 2 trade places, edge 01 is the old edge 21 with mid-node 4, edge 12 is the
  // old 10 with mid-node 3, and edge 20 keeps mid-node 5.
  EXPECT_EQ(mesh.faces[0].nodes, (std::vector<int>{o[2], o[1], o[0], o[4], o[3], o[5]}));
}

}  // namespace
}  // namespace kova
