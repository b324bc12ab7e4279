#pragma once
// Library of the reference finite elements of the geomechanics model: fourteen
// element kinds (linear and quadratic triangles, quadrilaterals, tetrahedra, a
// trilinear hexahedron and two wedges), each with its reference nodes, a
// monomial basis, Lagrange shape functions (the inverse of the node-by-monomial
// matrix), a Gauss rule and a few geometric constants. A kind is addressed by
// its index 0..13 everywhere.
//
// Kinds (d = reference dimension, n = basis count, slots = mesh nodes):
//    0-3  linear triangle, 1/3/4/7 Gauss points     VTK 5,  d 2, n 3
//    4,13 quadratic triangle, 4/3 Gauss points      VTK 22, d 2, n 6
//    5-7  bilinear quadrilateral, 1/4/9 points      VTK 9,  d 2, n 4
//    8    linear tetrahedron, 4 points              VTK 10, d 3, n 4
//    9    quadratic tetrahedron, 4 points           VTK 24, d 3, n 10
//    10,11 wedge as a hexahedron with two collapsed edges, 6/8 points
//                                                    VTK 13, d 3, n 8, 6 slots
//    12   trilinear hexahedron, 8 points            VTK 12, d 3, n 8
//
// The integration weight of Gauss point g of an element is
// gaussWeights[g] * weightFactor * |det J| there. The evaluators write the
// shared work vectors of the object: one evaluation at a time per object.
#include <vector>

namespace tanglo {
class ADScalar;
}

namespace kova {

// One reference element kind (fields in the order the makers fill them).
struct StandardElement {
  int basisCount = 0;  // monomials = basis nodes = basis functions
  int slotCount = 0;   // element nodes in the VTK order of vtkType
  // Per slot the basis functions whose sum is that slot's shape function
  // (one each, two for the collapsed wedge slots).
  std::vector<std::vector<int>> slotBasis;
  std::vector<int> slotBasisSizes;
  std::vector<std::vector<double>> nodes;         // n points of d coordinates
  std::vector<std::vector<double>> coefficients;  // N_i = sum_m c[i][m] phi_m
  std::vector<double> centre;                     // one-point evaluation point
  int gaussCount = 0;
  std::vector<std::vector<double>> gaussPoints;  // gaussCount points of d
  std::vector<std::vector<double>> barycentric;  // tetrahedra: 4 per point
  std::vector<double> gaussWeights;              // before weightFactor
  std::vector<std::vector<int>> exponents;       // n rows of d exponents
  int dimension = 0;
  int vtkType = 0;
  double weightFactor = 0.0;
  double referenceMeasure = 0.0;  // area or volume of the reference element
  std::vector<double> gaussShapeValues;          // slot shape values per Gauss point (g x slotCount)
};

class StandardElements {
 public:
  // Kind numbers.
  enum Kind : int {
    Triangle1 = 0,
    Triangle3 = 1,
    Triangle4 = 2,
    Triangle7 = 3,
    QuadraticTriangle4 = 4,
    Quad1 = 5,
    Quad4 = 6,
    Quad9 = 7,
    Tetrahedron4 = 8,
    QuadraticTetrahedron4 = 9,
    Wedge6 = 10,
    Wedge8 = 11,
    Hexahedron8 = 12,
    QuadraticTriangle3 = 13,
  };

  // Builds and validates every kind; ends the process (status -1) when the
  // nodes of a kind do not determine its monomial basis.
  StandardElements();

  int kindCount() const { return m_kindCount; }
  int maxBasisCount() const { return m_maxBasisCount; }
  const StandardElement& kind(int k) const { return m_kinds[k]; }
  const std::vector<StandardElement>& kinds() const { return m_kinds; }

  // Value at a reference point of the shape function of a node slot.
  // Overwrites basisWork.
  double shapeValue(int slot, int kind, const double* point);
  // Derivative of that shape function along reference coordinate direction.
  // Overwrites derivativeWork.
  double shapeDerivative(int slot, int kind, int direction, const double* point);
  // Adds sum_k invJ[j*d + k] dN_i/dxi_k to gradients[j*slotCount + i] for every
  // slot i and physical direction j; invJ is the inverse of J[a][b] =
  // dx_b/dxi_a (d x d, row by row). The caller sizes and zeroes gradients.
  void shapeGradients(int kind, const double* point, const double* inverseJacobian, double* gradients);
  void shapeGradients(int kind, const std::vector<double>& point, const std::vector<double>& inverseJacobian,
                      std::vector<double>& gradients);

  // Copies the dimension coordinates of Gauss point g / of the centre.
  void gaussPoint(int kind, int g, double* out) const;
  void centrePoint(int kind, double* out) const;

  // Fills basisWork with the kind's monomials at the point.
  void basisValues(int kind, const double* point);
  void basisValues(int kind, const std::vector<double>& point) { basisValues(kind, point.data()); }
  // Fills the first basisCount entries of derivativeWork with dphi_m/dx_direction.
  void basisDerivatives(int direction, int kind, const double* point);

  const std::vector<double>& basisWork() const { return m_basisWork; }
  const std::vector<double>& derivativeWork() const { return m_derivativeWork; }

  // Computes the kind's coefficients from its nodes and exponents; ends the
  // process when the node-by-monomial matrix is singular.
  void checkKind(int kind);
  // Gauss points of a tetrahedral kind from its barycentric rows.
  void mapGaussPoints(int kind);

  // Direct access for tests of the validation path.
  StandardElement& mutableKind(int k) { return m_kinds[k]; }

 private:
  // Sum over the slot's basis functions of coefficients times the given
  // monomial values (or derivatives).
  double slotSum(int slot, int kind, const std::vector<double>& monomials) const;
  void makeTriangle1();
  void makeTriangle3();
  void makeTriangle4();
  void makeTriangle7();
  void makeQuadraticTriangle4();
  void makeQuadraticTriangle3();
  void makeQuad1();
  void makeQuad4();
  void makeQuad9();
  void makeTetrahedron4();
  void makeQuadraticTetrahedron4();
  void makeWedge6();
  void makeWedge8();
  void makeHexahedron8();

  int m_kindCount = 14;
  int m_maxBasisCount = 10;
  std::vector<double> m_basisWork;
  std::vector<double> m_derivativeWork;
  std::vector<double> m_directionWork;
  std::vector<StandardElement> m_kinds;
};

// Small dense matrices held row by row: 4 entries are a 2x2, 9 a 3x3 matrix;
// any other count ends the process with status -1.
//
// Writes the inverse into out's existing storage (at least as many entries,
// not resized) and returns the determinant. A zero or non-finite determinant
// writes zeros instead of dividing, so no NaN leaves here: the caller tests
// the returned determinant and reports the element it belongs to.
double invertSmallMatrix(const std::vector<double>& matrix, std::vector<double>& out);
double smallDeterminant(const std::vector<double>& matrix);
// destination[j][i] = source[i][j]; source r x c, destination c x r.
void transposeMatrix(const double* source, double* destination, int rows, int cols);
// Real roots of x^3 + a x^2 + b x + c = 0 into roots[0..2]; returns 3 or 1.
int solveCubic(double a, double b, double c, double* roots);
// Writes a 3x3 tensor (nine values row by row) to the level-1 log.
void printTensor3x3(const double* values);
void printTensor3x3(const tanglo::ADScalar* values);

}  // namespace kova
