#pragma once
// Finite-element geomechanics model built from the simulation data's grid and
// geomechanics input. This holds the input arrays the model was built from and
// its sizes; the element data come with the mechanics model itself.
#include <vector>

#include "input/GeomechanicsInput.hpp"

namespace kova {

// One mechanics cell: its element kind, nodes and the integration data the
// geometry set-up computes (matrices row by row).
struct GMCell {
  int nodeCount = 0;
  int elementKind = 0;               // index of a StandardElement
  std::vector<int> nodes;            // 0-based, in the kind's node order
  std::vector<double> centre;        // mean of the node coordinates
  double centreJacobian = 0.0;       // signed det J at the kind's centre
  std::vector<double> centreInverseJacobian;               // 9 values
  std::vector<double> gaussJacobians;                      // signed, per Gauss point
  std::vector<std::vector<double>> gaussInverseJacobians;  // 9 values per Gauss point
  // Rock model of the cell (GMCELL_MODEL 0 elastic, 1 and 2 smoothed
  // Drucker-Prager, 3 Matsuoka-Nakai) and its constants.
  int modelType = 0;
  int region = 0;          // row of the stiffness-tensor table
  int firstGaussPoint = 0; // in the mechanics block's per-Gauss-point tables
  double biot = 1.0;
  double flowBiot = 1.0;
  double plasticBeta = 1.0;
  double lambda = 0.0;            // Lame constant
  double shearModulus = 0.0;      // mu
  double bulkModulus = 0.0;       // (lambda + 2 mu / 3) x pressure scale
  double modulusTerm = 0.0;       // (1 - nu) E (1 - 2 nu)^3 / (1 + nu)
  double thermalExpansion = 0.0;  // linear coefficient
  double poreThermalExpansion = 0.0;
  double frictionAngle = 0.0;     // degrees
  double cohesion = 0.0;          // scaled; kCohesionBeyondLimit: never yields
  double hardeningModulus = 0.0;
  double density = 0.0;
  double referencePressure = 0.0;
  double referenceTemperature = 0.0;
  double referenceVolumetricStrain = 0.0;
  double permeabilityExponent = 0.0;
};

// One mechanics face: kind, nodes, adjacent cells and its frame.
struct GMFace {
  int nodeCount = 0;
  int elementKind = 0;
  std::vector<int> nodes;
  std::vector<int> cells;             // first entry: the face's reference cell
  std::vector<double> normal;         // unit normal
  std::vector<double> centre;
  std::vector<double> frame;          // rows: normal, first tangent, second tangent
  std::vector<double> frameTranspose; // 81 entries, the transpose of frame first
  double centreJacobian = 0.0;        // |det| of the face Jacobian at the centre
  std::vector<double> gaussJacobians; // |det| per Gauss point
};

class GeomechanicalData {
 public:
  // Builds the model from the simulation's geomechanics input.
  explicit GeomechanicalData(const GeomechanicsInput& input);
  ~GeomechanicalData();
  GeomechanicalData(const GeomechanicalData&) = delete;
  GeomechanicalData& operator=(const GeomechanicalData&) = delete;

  // Takes every array that is not empty in the new region's block, rebuilds
  // the data-kind table and re-reads the boundary conditions.
  void updateForInputRegion(const GeomechanicsInput& regionInput);

  int nodeCount() const { return m_input.nodeCount(); }
  int cellCount() const { return m_input.cellCount(); }
  const GeomechanicsInput& input() const { return m_input; }

 private:
  void bindKinds_();
  GeomechanicsInput m_input;
};

}  // namespace kova
