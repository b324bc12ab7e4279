#pragma once
// Geometric set-up of the mechanics mesh: face normals, centres and frames,
// cell centres, a consistent face orientation relative to each face's first
// cell, and the Jacobian determinants (faces) and determinants with inverse
// Jacobians (cells) at the reference centre and every Gauss point of the
// element kind. The cell step is also the mesh validity check: a cell whose
// map is inverted or degenerate at its centre or at any Gauss point stops the
// run naming the cell.
//
// The element Jacobian of x(xi) = sum_j N_j(xi) x_j is J[a][b] =
// sum_j dN_j/dxi_a x_j[b] (row = reference direction), the convention
// StandardElements::shapeGradients takes for its inverse.
#include <vector>

#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/StandardElements.hpp"

namespace kova {

class ElementGeometry {
 public:
  // nodeCoordinates: x, y, z per node. Both references must outlive the object.
  ElementGeometry(StandardElements& elements, const std::vector<double>& nodeCoordinates);

  // The set-up order: normals, face and cell centres, cell Jacobians,
  // orientation, normals again, frames, face Jacobians, frame transposes.
  void run(std::vector<GMCell>& cells, std::vector<GMFace>& faces);

  // Ends the process (status -1) naming the element when a cell or face has
  // a kind of the wrong dimension, a node count other than its kind's, or a
  // node number outside the mesh.
  void checkElements(const std::vector<GMCell>& cells, const std::vector<GMFace>& faces) const;
  void computeFaceNormals(std::vector<GMFace>& faces) const;
  void computeFaceCentres(std::vector<GMFace>& faces) const;
  void computeCellCentres(std::vector<GMCell>& cells) const;
  // Ends the process (status -1) for a cell whose determinant is below 1e-16
  // (or not a number) at its centre or at any Gauss point.
  void checkCellJacobians(std::vector<GMCell>& cells);
  // Reverses the node list of every face whose normal points into its first cell.
  void orientFaces(std::vector<GMFace>& faces, const std::vector<GMCell>& cells) const;
  void computeFaceFrames(std::vector<GMFace>& faces) const;
  void checkFaceJacobians(std::vector<GMFace>& faces);
  void computeFaceFrameTransposes(std::vector<GMFace>& faces) const;

  // Cell Jacobian (3 x 3, row by row) at a reference point.
  void cellJacobian(const GMCell& cell, const double* point, std::vector<double>& jacobian);

 private:
  const double* node(int index) const { return m_coordinates.data() + 3 * index; }
  double faceDeterminant(const GMFace& face, const double* point, const std::vector<double>& u,
                         const std::vector<double>& w);

  StandardElements& m_elements;
  const std::vector<double>& m_coordinates;
};

// out = A * B^T for 3 x 3 row-major matrices (the 9 leading entries of out).
void multiplyByTranspose(const double* a, const double* b, double* out);

}  // namespace kova
