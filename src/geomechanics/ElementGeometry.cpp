/*
 * Computes the geometric data that the mechanics assembly reads from the cell and face records,
 * and stops the process at the first element that cannot be integrated. Each step reads what
 * earlier steps stored in the records: orientation compares face centres and normals with cell
 * centres, frames are built from the normals and the possibly reversed node lists, and face
 * Jacobians are taken in the tangent plane of those frames. The object itself holds just
 * references to the element library and the coordinates. Calling a step alone is therefore valid
 * only when its inputs are already up to date.
 */
#include "geomechanics/ElementGeometry.hpp"

#include <cmath>
#include <sstream>
#include <string>

#include "common/Fatal.hpp"

namespace kova {

namespace {

// Smallest cell determinant accepted; below it (or NaN) the cell is inverted
// or degenerate.
constexpr double kMinimumCellJacobian = 1e-16;

// A gaussPoint of -1 stands for the reference centre and leaves the Gauss point out of the
// message.
[[noreturn]] void invertedCell(std::size_t cell, double determinant, int gaussPoint) {
  std::ostringstream msg;
  msg << "Cell # " << cell << " has a negative transformation Jacobian : " << determinant;
  if (gaussPoint >= 0) msg << " (Gauss point " << gaussPoint << ")";
  fatal(msg.str(), -1);
}

[[noreturn]] void degenerateFace(std::size_t face, const std::string& what) {
  std::ostringstream msg;
  msg << "Face # " << face << " " << what;
  fatal(msg.str(), -1);
}

}  // namespace

// Entry (k, j) is the dot product of row k of a with row j of b. The result is written while a and
// b are still being read, so out must not overlap either of them.
void multiplyByTranspose(const double* a, const double* b, double* out) {
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int i = 0; i < 3; ++i) sum += a[k * 3 + i] * b[j * 3 + i];
      out[k * 3 + j] = sum;
    }
}

ElementGeometry::ElementGeometry(StandardElements& elements, const std::vector<double>& nodeCoordinates)
    : m_elements(elements), m_coordinates(nodeCoordinates) {}

// Runs before the other steps because they index coordinates and shape functions with these
// numbers and do no range checks of their own.
void ElementGeometry::checkElements(const std::vector<GMCell>& cells, const std::vector<GMFace>& faces) const {
  const auto nodes = static_cast<int>(m_coordinates.size() / 3);
  auto check = [&](const char* what, std::size_t index, int kind, int nodeCount, const std::vector<int>& list,
                   int dimension) {
    std::ostringstream msg;
    msg << what << " # " << index;
    // The range test has to come first: its short circuit keeps an invalid kind from being used as
    // an index in m_elements.kind.
    if (kind < 0 || kind >= m_elements.kindCount() || m_elements.kind(kind).dimension != dimension) {
      msg << " has element kind " << kind << ", not a " << dimension << "-dimensional kind";
      fatal(msg.str(), -1);
    }
    // Both the count and the list length are tested because later loops mix them: cellJacobian
    // runs to nodeCount while indexing nodes, and the centres sum over nodes but divide by
    // nodeCount.
    if (nodeCount != m_elements.kind(kind).slotCount || static_cast<int>(list.size()) != nodeCount) {
      msg << " lists " << list.size() << " nodes (count " << nodeCount << "); its kind " << kind << " has "
          << m_elements.kind(kind).slotCount;
      fatal(msg.str(), -1);
    }
    for (int v : list) {
      if (v < 0 || v >= nodes) {
        msg << " names node " << v << " outside 0.." << nodes - 1;
        fatal(msg.str(), -1);
      }
    }
  };
  for (std::size_t i = 0; i < cells.size(); ++i)
    check("Cell", i, cells[i].elementKind, cells[i].nodeCount, cells[i].nodes, 3);
  for (std::size_t f = 0; f < faces.size(); ++f)
    check("Face", f, faces[f].elementKind, faces[f].nodeCount, faces[f].nodes, 2);
}

void ElementGeometry::run(std::vector<GMCell>& cells, std::vector<GMFace>& faces) {
  checkElements(cells, faces);
  computeFaceNormals(faces);
  computeFaceCentres(faces);
  computeCellCentres(cells);
  checkCellJacobians(cells);
  orientFaces(faces, cells);
  // Reversing a node list leaves the stored normal pointing the old way, so the normals are
  // rebuilt before the frames copy them.
  computeFaceNormals(faces);
  computeFaceFrames(faces);
  checkFaceJacobians(faces);
  computeFaceFrameTransposes(faces);
}

// The normal is (x2 - x0) x (x1 - x0), the opposite of the right-hand rule for the node order.
// Nodes (0,0,0), (1,0,0), (0,1,0) give (0,1,0) x (1,0,0) = (0,0,-1). Nodes after the third have no
// influence, so on a warped face this is the normal of the plane through the first three.
void ElementGeometry::computeFaceNormals(std::vector<GMFace>& faces) const {
  for (std::size_t f = 0; f < faces.size(); ++f) {
    GMFace& face = faces[f];
    if (face.nodes.size() < 3) degenerateFace(f, "has fewer than three nodes");
    const double* p0 = node(face.nodes[0]);
    const double* p1 = node(face.nodes[2]);
    const double* p2 = node(face.nodes[1]);
    const double a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // The negated comparison also catches NaN, which a plain length <= 0 would let through.
    if (!(length > 0.0) || !std::isfinite(length))
      degenerateFace(f, "has coincident or collinear first three nodes: no normal");
    face.normal.assign({n[0] / length, n[1] / length, n[2] / length});
  }
}

void ElementGeometry::computeFaceCentres(std::vector<GMFace>& faces) const {
  for (GMFace& face : faces) {
    face.centre.assign(3, 0.0);
    const double count = static_cast<double>(face.nodeCount);
    for (int v : face.nodes)
      for (int c = 0; c < 3; ++c) face.centre[static_cast<std::size_t>(c)] += node(v)[c] / count;
  }
}

// The plain mean of the nodes, not the volume centroid. orientFaces uses it as the reference point
// on the inner side of a face.
void ElementGeometry::computeCellCentres(std::vector<GMCell>& cells) const {
  for (GMCell& cell : cells) {
    cell.centre.assign(3, 0.0);
    for (int v : cell.nodes)
      for (int c = 0; c < 3; ++c) cell.centre[static_cast<std::size_t>(c)] += node(v)[c];
    for (double& c : cell.centre) c /= static_cast<double>(cell.nodeCount);
  }
}

// The buffer is reset on entry, so callers can reuse one vector for many points. Entry j of
// cell.nodes must belong to shape function j of the kind.
void ElementGeometry::cellJacobian(const GMCell& cell, const double* point, std::vector<double>& jacobian) {
  jacobian.assign(9, 0.0);
  for (int j = 0; j < cell.nodeCount; ++j) {
    const double* x = node(cell.nodes[static_cast<std::size_t>(j)]);
    for (int a = 0; a < 3; ++a) {
      const double d = m_elements.shapeDerivative(j, cell.elementKind, a, point);
      for (int b = 0; b < 3; ++b) jacobian[static_cast<std::size_t>(a * 3 + b)] += d * x[b];
    }
  }
}

void ElementGeometry::checkCellJacobians(std::vector<GMCell>& cells) {
  std::vector<double> jacobian(9, 0.0);
  double point[3] = {0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < cells.size(); ++i) {
    GMCell& cell = cells[i];
    const StandardElement& kind = m_elements.kind(cell.elementKind);
    m_elements.centrePoint(cell.elementKind, point);
    cellJacobian(cell, point, jacobian);
    cell.centreInverseJacobian.assign(9, 0.0);
    // invertSmallMatrix returns the signed determinant and fills the inverse in the same call, so
    // the inverse is meaningful only once the test below has passed.
    cell.centreJacobian = invertSmallMatrix(jacobian, cell.centreInverseJacobian);
    // An inverted map gives negative integration weights, a flat one a
    // division by zero: both stop here, at the centre and at every Gauss point.
    if (!(cell.centreJacobian >= kMinimumCellJacobian)) invertedCell(i, cell.centreJacobian, -1);
    cell.gaussJacobians.assign(static_cast<std::size_t>(kind.gaussCount), 0.0);
    cell.gaussInverseJacobians.assign(static_cast<std::size_t>(kind.gaussCount), std::vector<double>(9, 0.0));
    for (int g = 0; g < kind.gaussCount; ++g) {
      m_elements.gaussPoint(cell.elementKind, g, point);
      cellJacobian(cell, point, jacobian);
      const double det = invertSmallMatrix(jacobian, cell.gaussInverseJacobians[static_cast<std::size_t>(g)]);
      cell.gaussJacobians[static_cast<std::size_t>(g)] = det;
      if (!(det >= kMinimumCellJacobian)) invertedCell(i, det, g);
    }
  }
}

// Moves a probe from the face centre along the normal by a tenth of the distance d to the first
// cell's centre. If the probe is nearer to that centre than d, the normal points inward and the
// nodes are reordered. With the cell centre at 0, the face centre at x = 1 and normal -x, the
// probe lies at 0.9 < 1 and the face is flipped; with normal +x it lies at 1.1 and the face stays.
void ElementGeometry::orientFaces(std::vector<GMFace>& faces, const std::vector<GMCell>& cells) const {
  for (std::size_t f = 0; f < faces.size(); ++f) {
    GMFace& face = faces[f];
    if (face.cells.empty()) degenerateFace(f, "bounds no cell");
    const auto owner = static_cast<std::size_t>(face.cells[0]);
    // A negative cell number has become a very large unsigned value by now, so this one comparison
    // rejects it too.
    if (owner >= cells.size()) degenerateFace(f, "names a cell that does not exist");
    const std::vector<double>& c = cells[owner].centre;
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) d2 += (c[k] - face.centre[k]) * (c[k] - face.centre[k]);
    const double d = std::sqrt(d2);
    double q2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double p = face.centre[k] + d / 10.0 * face.normal[k];
      q2 += (c[k] - p) * (c[k] - p);
    }
    // Squaring out the distances shows that the flip needs an inward component above 1/20 of the
    // unit normal. A face whose centre coincides with the cell centre (d = 0) is left as it is.
    if (!(std::sqrt(q2) < d)) continue;
    const int kind = face.elementKind;
    if (kind == 0 || kind == 1 || kind == 2 || kind == 3 || kind == 5 || kind == 6) {
      // A full reversal turns nodes a, b, c into c, b, a, which changes the sign of the cross
      // product in computeFaceNormals.
      std::vector<int> reversed(face.nodes.rbegin(), face.nodes.rend());
      face.nodes = reversed;
    } else if (kind == 4 || kind == 13) {
      // The first three and last three entries are reordered separately so that corners stay in
      // front. The order 4, 3, 5 suits a numbering with node 3 between 0 and 1, 4 between 1 and 2,
      // and 5 between 2 and 0: the new first edge 2-1 then gets node 4.
      const std::vector<int> old = face.nodes;
      face.nodes = {old[2], old[1], old[0], old[4], old[3], old[5]};
    } else {
      // Reached only by a face that needs flipping; other kinds pass unnoticed while their normals
      // already point outward.
      fatal("--ERROR--\nRenumbering option is not defined", -1);
    }
  }
}

// Rows of the frame are the normal n, the unit vector u from the second to the third node, and n x
// u. As u lies in the plane that defined n, the rows are orthonormal and right-handed, and frame
// times a vector gives its normal component first.
void ElementGeometry::computeFaceFrames(std::vector<GMFace>& faces) const {
  for (std::size_t f = 0; f < faces.size(); ++f) {
    GMFace& face = faces[f];
    face.frame.assign(9, 0.0);
    for (int k = 0; k < 3; ++k) face.frame[static_cast<std::size_t>(k)] = face.normal[static_cast<std::size_t>(k)];
    const double* a = node(face.nodes[1]);
    const double* b = node(face.nodes[2]);
    const double t[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    if (!(length > 0.0) || !std::isfinite(length)) degenerateFace(f, "has coincident second and third nodes: no tangent");
    for (int k = 0; k < 3; ++k) face.frame[static_cast<std::size_t>(3 + k)] = t[k] / length;
    const double* n = face.frame.data();
    const double* u = face.frame.data() + 3;
    face.frame[6] = n[1] * u[2] - n[2] * u[1];
    face.frame[7] = n[2] * u[0] - n[0] * u[2];
    face.frame[8] = n[0] * u[1] - n[1] * u[0];
  }
}

double ElementGeometry::faceDeterminant(const GMFace& face, const double* point, const std::vector<double>& u,
                                        const std::vector<double>& w) {
  double j[4] = {0.0, 0.0, 0.0, 0.0};
  for (int s = 0; s < face.nodeCount; ++s) {
    for (int a = 0; a < 2; ++a) {
      const double d = m_elements.shapeDerivative(s, face.elementKind, a, point);
      j[a * 2 + 0] += d * u[static_cast<std::size_t>(s)];
      j[a * 2 + 1] += d * w[static_cast<std::size_t>(s)];
    }
  }
  // The sign depends on the node order within the tangent plane, which orientFaces may have
  // reversed, so just the size is kept.
  return std::fabs(j[0] * j[3] - j[1] * j[2]);
}

// Expresses the nodes in the two tangent axes of the frame, relative to the first node, which
// reduces the surface map to a 2 x 2 Jacobian. Offsets along the normal are dropped, so a warped
// face is measured by its projection.
void ElementGeometry::checkFaceJacobians(std::vector<GMFace>& faces) {
  std::vector<double> u;
  std::vector<double> w;
  double point[3] = {0.0, 0.0, 0.0};
  for (std::size_t f = 0; f < faces.size(); ++f) {
    GMFace& face = faces[f];
    u.assign(static_cast<std::size_t>(face.nodeCount), 0.0);
    w.assign(static_cast<std::size_t>(face.nodeCount), 0.0);
    const double* origin = node(face.nodes[0]);
    for (int s = 0; s < face.nodeCount; ++s) {
      const double* x = node(face.nodes[static_cast<std::size_t>(s)]);
      for (int k = 0; k < 3; ++k) {
        const double e = x[k] - origin[k];
        u[static_cast<std::size_t>(s)] += face.frame[static_cast<std::size_t>(3 + k)] * e;
        w[static_cast<std::size_t>(s)] += face.frame[static_cast<std::size_t>(6 + k)] * e;
      }
    }
    const StandardElement& kind = m_elements.kind(face.elementKind);
    m_elements.centrePoint(face.elementKind, point);
    face.centreJacobian = faceDeterminant(face, point, u, w);
    if (!(face.centreJacobian > 0.0)) degenerateFace(f, "has a zero surface Jacobian");
    face.gaussJacobians.assign(static_cast<std::size_t>(kind.gaussCount), 0.0);
    for (int g = 0; g < kind.gaussCount; ++g) {
      m_elements.gaussPoint(face.elementKind, g, point);
      face.gaussJacobians[static_cast<std::size_t>(g)] = faceDeterminant(face, point, u, w);
      if (!(face.gaussJacobians[static_cast<std::size_t>(g)] > 0.0)) degenerateFace(f, "has a zero surface Jacobian");
    }
  }
}

// Multiplying the identity by the transposed frame yields the transpose itself. It fills the first
// 9 of the 81 entries; the others stay 0.
void ElementGeometry::computeFaceFrameTransposes(std::vector<GMFace>& faces) const {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (GMFace& face : faces) {
    face.frameTranspose.assign(81, 0.0);
    multiplyByTranspose(identity, face.frame.data(), face.frameTranspose.data());
  }
}

}  // namespace kova
