#pragma once
// Finite-element model of the rock: nodes with their coordinates, cells and
// faces with their standard-element kinds and integration data, rock
// properties per cell, boundary conditions, linear constraints, fractures and
// the tables that couple the mechanics mesh to the flow grid. Built once from
// the current geomechanics input; a later input region only replaces the
// boundary conditions and constraints. All node, cell, face and fracture
// numbers held here are 0-based (the input's numbers minus one).
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "input/GeomechanicsInput.hpp"
#include "tables/PorosityModel.hpp"

namespace kova {

class StandardElements;
class FractureTables;

// One mechanics cell: its element, rock properties and integration data
// (matrices row by row).
struct GMCell {
  int model = 0;                  // constitutive model code (GMCELL_MODEL)
  int nodeCount = 0;              // node slots of its element
  int elementKind = -999;         // index of a StandardElement, -999 until set
  int region = 0;                 // region number minus one (GMCELL_REGION)
  int firstGaussPoint = 0;        // Gauss points of all cells before it
  std::vector<int> regionsTouching;
  double centreJacobian = 0.0;    // signed det J at the kind's centre
  std::vector<int> nodes;         // in the kind's slot order
  std::vector<std::vector<int>> nodesByLevel;  // node list of collapse levels 0..3
  std::vector<double> centre;     // mean of the node coordinates
  double isoHardModulus = 0.0;
  double permPoroPowN = 0.0;
  double biot = 1.0;
  double biotFlow = 1.0;
  double plasticBeta = 1.0;
  double density = 0.0;
  double lameLambda = 0.7;
  double lameMu = 1.0;
  double bulkModulus = 1.4e-5;    // times the pressure scale
  double thermalExpansion = 0.0;
  double modulusTerm = 0.0;
  double poreThermalExpansion = 0.0;
  double frictionAngle = 0.0;     // degrees
  double cohesion = 1e10;         // divided by the pressure scale; kCohesionBeyondLimit: never yields
  double dilationAngle = 0.0;     // degrees
  double referencePressure = 0.0;
  double referenceVolumetricStress = 0.0;
  double referenceExtra = 0.0;
  double referenceTemperature = 373.0;
  std::vector<double> centreInverseJacobian;               // 9 values
  std::vector<std::vector<double>> gaussInverseJacobians;  // 9 values per Gauss point
  std::vector<double> gaussJacobians;                      // signed, per Gauss point
};

// One mechanics face: kind, nodes, adjacent cells and its frame.
struct GMFace {
  int nodeCount = 0;
  int elementKind = 0;                // 1, 6 or 13
  int cellCount = 0;                  // 1 on the boundary, 2 inside
  double centreJacobian = 0.0;        // |det| of the face Jacobian at the centre
  std::vector<int> nodes;
  std::vector<std::vector<int>> nodesByLevel;
  std::vector<int> cells;             // first entry: the face's reference cell
  std::vector<double> centre;
  std::vector<double> normal;         // unit normal
  std::vector<double> frame;          // rows: normal, first tangent, second tangent
  std::vector<double> frameTranspose; // 81 entries, the transpose of frame first
  std::vector<double> gaussJacobians; // |det| per Gauss point
};

// One fractured face: its two sides and the contact points on them.
struct GMFracture {
  int face = 0;
  int fractureStatus = 0;  // 1 slip, 2 stick, 3 shear curves, else free
  int contactTable = 0;
  int fracture = 0;
  std::vector<int> nodesA, nodesB;  // plus and minus side, in the face's node order
  std::vector<std::vector<int>> nodesAByLevel, nodesBByLevel;
  // Per slot: this record, then every other record of the fracture whose
  // side list holds the slot's node (once per matching slot).
  std::vector<std::vector<int>> sharedA, sharedB;
  // Entry c * pointCount + q: reference coordinates (3) of contact point q in
  // the c-th cell of the face, and that cell's inverse Jacobian (9) there.
  std::vector<std::vector<double>> cellPoints;
  std::vector<std::vector<double>> cellInverseJacobians;
  int kind = 0;
  int pointCount = 0;
  std::vector<int> pointIndices;
  bool tip = false;          // a node of the face is the same on both sides
  double tipDistance = 0.0;  // from the fracture's tip, scaled to 0..1 per fracture
  int neighbourCount = 0;
  std::vector<int> neighbours;
  std::vector<double> neighbourDistances;
};

// A prescribed nodal displacement.
struct DirichletCondition {
  int node = 0;
  int component = 0;  // 0 x, 1 y, 2 z
  double value = 0.0;
  bool nonZero = false;
};

// A load on a face: normal force, directional traction or stress component.
struct FaceLoad {
  int face = 0;
  int component = 0;  // given component minus one; 0 for normal forces
  double value = 0.0;
};

// sum_k coefficient_k u(nodes_k, components_k) tied by a penalty factor.
struct EquationConstraint {
  double factor = 0.0;
  int termCount = 0;
  std::vector<int> components;
  std::vector<int> nodes;
  std::vector<std::vector<double>> coefficientRows;  // termCount rows of the coefficients
};

class GeomechanicalData : public PorosityMechanicsLink {
 public:
  // Builds the whole model from the current geomechanics input; flowCellCount
  // is the cell count of the flow grid (below 1 ends the run).
  // flowConnectionCount: connections of the flow grid, the range of the
  // transmissibility-update records.
  GeomechanicalData(const GeomechanicsInput& input, int flowCellCount, int flowConnectionCount = 0);
  ~GeomechanicalData() override;
  GeomechanicalData(const GeomechanicalData&) = delete;
  GeomechanicalData& operator=(const GeomechanicalData&) = delete;

  // The set-up pipeline (run by the constructor).
  void setup();
  // Merges a new region's block, re-reads boundary conditions and
  // constraints; other kinds it gives are reported as not applied.
  void updateForInputRegion(const GeomechanicsInput& regionInput);
  // Puts the node lists of collapse level `level` in force (lengths kept).
  void restoreStates(int level);
  // Mechanics cell of a flow cell, negative when none or out of range.
  int cellOfFlowCell(int flowCell) const;
  void readSolverSettings();
  void setupGeometry();
  void setupInitialDisplacement();
  void setupRockProperties();
  void setupBoundaryConditions();
  void setupTabulatedValues();

  // Fractures (kinds 41-43, 48): which faces form which fracture, the flow
  // cell of each fractured face, the contact pairs; logs the two counts.
  void setupFractures();
  // One GMFracture per fractured face: second-side nodes, contact points,
  // tips, neighbours and shared nodes; switches the faces to 4-point rules.
  // Ends the run (status 1) for a fractured face without two cells or a face
  // node without a coincident node in the second cell.
  void setupFractureFaces();
  // Groups of coincident nodes and the node lists of collapse levels 0..3
  // (without fractures every level is the input node list).
  void setupAgglutinatedVertices();
  // The pair sets of the mechanics Jacobian and its coupling with the flow.
  void setupConnections();
  // GMUPDATETRANS records per flow connection (1-based connection and cell
  // numbers, range-checked).
  void setupTransUpdate();
  // Regions each cell touches and the boundary nodes of every region.
  void setupRegionsBoundary();
  // Reference coordinates and inverse Jacobians of every contact point in
  // both cells of its face (Newton on the isoparametric map, at most
  // kContactPointIterations steps; a point not found ends the run naming it).
  void findFracturedCellGaussPoints();
  static constexpr int kContactPointIterations = 50;

  // PorosityMechanicsLink
  bool initialised() const override { return coupled; }
  std::int32_t mechanicsCellOf(std::int32_t flowCell) const override { return cellOfFlowCell(flowCell); }
  const MechanicsPorosityCell& mechanicsCell(std::int32_t mechanicsCell) const override;

  int nodeCountOfInput() const { return m_input.nodeCount(); }
  const GeomechanicsInput& input() const { return m_input; }

  std::vector<std::vector<int>> fractureFaces;
  int indexBase = 1;
  std::vector<int> cellFlowCell;
  std::vector<int> fracturedFaceFlowCell;
  int minNewtonIterations = 1;
  int maxNewtonIterations = 25;
  double penaltyMaximum = 1e24;
  double penaltyMinimum = 1.0;
  double penaltyModel = 0.0;
  double penaltyMultiplier = 1.0;
  double lineSearchBracketLeft = -1.0;
  double lineSearchBracketRight = -1.0;
  int regionCount = 0;
  int nodeCount = 0;
  int unknownsPerNode = 3;
  int cellCount = 0;
  int dimension = 3;
  int faceCount = 0;
  int flowCellCount = 0;
  int flowConnectionCount = 0;
  int dirichletCount = 0;
  int forceFaceCount = 0;
  int tractionFaceCount = 0;
  int stressFaceCount = 0;
  int fractureCount = 0;
  int fracturedFaceCount = 0;
  int transUpdateCount = 0;
  double pressureScale = 100000.0;
  bool hasInitialDisplacement = false;
  bool coupled = false;
  // Set by the simulator while it solves the initial equilibrium: the cell
  // and Gauss points may yield then, before the model is coupled, so that a
  // deck whose initial stress lies past the yield surface starts from a
  // state on it (the first step then moves no fluid by plastic flow alone).
  bool yieldingEquilibrium = false;
  std::unique_ptr<StandardElements> elements;
  std::shared_ptr<FractureTables> fractureTables;  // from the contact and shear rows; null when none
  std::vector<int> flowCellCell;  // mechanics cell of each flow cell, -999 when none
  std::vector<double> initialDisplacement;
  std::vector<GMCell> cells;
  std::vector<GMFace> faces;
  std::vector<DirichletCondition> dirichletConditions;
  std::vector<FaceLoad> stressFaces, forceFaces, tractionFaces;
  std::vector<GMFracture> fractures;
  std::set<std::pair<int, int>> nodeConnections, fractureConnections, fracturePointNodes, flowCellNodes,
      flowCellFracturePoints, flowCellCells, flowCellFractures;
  std::vector<int> couplingFlowCell;
  std::vector<std::array<double, 3>> nodeCoordinates;
  std::vector<std::vector<double>> fractureTableRows, fractureShearRows;
  std::vector<std::vector<std::vector<int>>> collapseGroups;  // per level, node classes
  std::vector<std::vector<int>> coincidentNodes;  // per node its group, ascending
  std::vector<int> agglutinatedNode;
  std::vector<std::vector<int>> transUpdateIndices;
  std::vector<std::vector<double>> transUpdateWeights;
  int cijRegionCount = 0;
  bool hasCIJ = false;
  std::vector<double> cij;  // 36 per region, 6 x 6 row by row in Voigt order
  std::vector<std::vector<int>> regionBoundaryNodes;
  bool fracturesEnabled = false;
  int collapseLevel = 0;
  int constraintCount = 0;
  std::vector<EquationConstraint> constraints;
  std::array<int, 9> voigtIndex{0, 5, 4, 5, 1, 3, 4, 3, 2};
  std::array<int, 6> voigtToMatrix{0, 4, 8, 5, 2, 1};  // Voigt order xx, yy, zz, yz, xz, xy
  std::vector<int> fractureContactValues;

 private:
  void computeElementGeometry_();
  void recomputeFaceGeometry_();
  void initNodesByLevel_();
  std::vector<std::vector<int>> collectCollapseGroups_(int level, const std::vector<bool>& boundaryNodes) const;
  void fillNodesByLevel_(const std::vector<bool>& merged, int level);
  void fillFlowCellCells_();
  void fillPorosityCells_();
  void warnUnappliedKinds_(const GeomechanicsInput& regionInput) const;

  GeomechanicsInput m_input;  // the current block
  std::vector<MechanicsPorosityCell> m_porosityCells;
  std::vector<double> m_coordinatesFlat;  // x, y, z per node, for the geometry set-up
};

}  // namespace kova
