#pragma once
// Mechanics equation block of the finite-element geomechanics model: three
// displacement unknowns per mesh node (row 3 n + c is component c of node n),
// the plastic state of every Gauss point and cell centre, the per-cell
// coupling inputs taken from the flow cells (pore pressure, temperature
// change, bulk density) and the pieces of the equilibrium residual
//   R = -sum_cells int sigma grad N + body force - face loads + constraints,
// with the rows of prescribed displacements and collapsed vertices replaced.
//
// Units. The mechanics works in bar: moduli (from GMCELL_YOUNG), stresses and
// the pore pressure are in bar. Flow pressures are already in bar and enter
// unchanged (kFlowPressureToMechanics = 1). Deck loads on faces (normal,
// directional and stress faces) are in Pa and divided by the model's pressure
// scale (1e5 Pa per bar) once, as the cohesion is at set-up. The body force
// rho g (kg/m3 x m/s2 = Pa/m) is divided by the same 1e5 once, so a column
// under gravity carries rho g depth / 1e5 bar. z points down (gravity +z).
// Face load values are compression-positive: a normal load p pushes along -n,
// a stress-face value s gives the force -s n on its components, a
// directional traction v (GMFACE_TRACTION_TXYZ) the force -v on the one
// component its direction code names. Stresses themselves are
// tension-positive.
//
// Displacements are AD values bound by pointer: in a coupled or sequential
// run to the unknowns of the owning block's AD state, in tests and stand-alone
// use to the block's own storage (seedOwnDisplacements). Single thread; the
// evaluations share the constitutive model's work storage.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "geomechanics/ConstitutiveModel.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tables/PorosityModel.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class FractureContact;
class GeomechanicalData;
class StandardElements;

// Flow pressure (bar) to mechanics pore pressure (bar).
inline constexpr double kFlowPressureToMechanics = 1.0;
// Gravity, m/s2.
inline constexpr double kGravity = 9.8;

// Per-node output values handed to the VTK writer.
struct MechanicsOutputFields {
  int pointFieldCount = 2;
  std::vector<double> pointValues;  // node-major: scaled pressure, temperature change
};

class MechanicsEquations : public CoupledMechanics {
 public:
  // Takes its sizes, elements and rock data from the geomechanics model,
  // which must outlive the block.
  explicit MechanicsEquations(GeomechanicalData* model);
  ~MechanicsEquations() override;
  MechanicsEquations(const MechanicsEquations&) = delete;
  MechanicsEquations& operator=(const MechanicsEquations&) = delete;

  // Re-reads the model's boundary data (sizes are kept).
  virtual void refreshFromModel(const GeomechanicalData* model);

  // Places the block at runningOffset (returned); the offset grows by 3 N.
  int setOffset(int& runningOffset);
  int firstRow() const { return m_firstRow; }

  // Binds the displacements to 3 N consecutive AD unknowns (node-major) and
  // copies the initial displacements into them; fills the model's
  // flow-cell-to-mechanics-cell table and the Gauss-point gradients.
  void bindDisplacements(tanglo::ADScalar* first);
  // Own storage, component k of the unknown vector seeded as variable
  // firstVariable + k.
  void seedOwnDisplacements(std::uint64_t firstVariable);
  // Own storage numbered again from firstVariable, values kept (after the
  // flow unknowns were renumbered).
  void reseedDisplacements(std::uint64_t firstVariable);
  // Variable of the first displacement of the own storage.
  std::uint64_t firstVariable() const { return m_firstVariable; }
  // The current displacements become / are put back from the start-of-step
  // copy (a failed step starts again from there).
  void captureStepStart();
  void restoreStepStart();
  // The cells' volumetric strains and volumetric plastic strains now become
  // the reference of the porosity law (the end of the geomechanical
  // initialisation: a deck whose initial stress reached the yield surface
  // starts with plastic strain, and its porosity is the deck's there).
  void takeReferenceStrains() {
    m_referenceVolumetricStrain = m_cellVolumetricStrainValues;
    m_referenceVolumetricPlasticStrain = m_cellVolumetricPlasticStrain;
  }
  // The reference strains per cell (empty before the initialisation), and
  // the same put back from a restart record.
  const std::vector<double>& referenceVolumetricStrains() const { return m_referenceVolumetricStrain; }
  const std::vector<double>& referenceVolumetricPlasticStrains() const { return m_referenceVolumetricPlasticStrain; }
  void setReferenceStrains(std::span<const double> strains, std::span<const double> plasticStrains = {}) {
    m_referenceVolumetricStrain.assign(strains.begin(), strains.end());
    m_referenceVolumetricPlasticStrain.assign(plasticStrains.begin(), plasticStrains.end());
  }
  double referenceVolumetricStrain(int cell) const override {
    return static_cast<std::size_t>(cell) < m_referenceVolumetricStrain.size()
               ? m_referenceVolumetricStrain[static_cast<std::size_t>(cell)]
               : 0.0;
  }
  double referenceVolumetricPlasticStrain(int cell) const override {
    return static_cast<std::size_t>(cell) < m_referenceVolumetricPlasticStrain.size()
               ? m_referenceVolumetricPlasticStrain[static_cast<std::size_t>(cell)]
               : 0.0;
  }
  // Drained bulk modulus of a cell in bar (the cell record keeps it in Pa).
  double drainedBulkModulus(int cell) const override;
  // Coupling inputs of every cell read again from the flow cells (with
  // derivatives once the model is coupled, outside a sequential scheme).
  void refreshCouplingInputs();

  // Residual pieces at the current displacements (see the file comment).
  virtual void computeResidual();
  // Element term of one cell, integrated over its Gauss points.
  void cellResidual(int cell, tanglo::ADVector& residual);
  // Plain-value twin of cellResidual at trial displacements (node-major, 3
  // per node): adds the cell's element term to residual; the plastic state
  // is read, not stored. Returns false after a double local failure.
  bool cellResidualValues(int cell, const std::vector<double*>& displacements, std::vector<double>& residual);
  // Sum of the pieces, then the collapsed-vertex and Dirichlet rows put in
  // place (3 N rows).
  void assembleResidual(std::vector<tanglo::ADScalar>& rows) const;
  // Row scale: the largest load magnitude, 1 when below 1e-5.
  double rowScale() const;
  // Writes the block's rows (from firstRow) into the global residual: the
  // summed pieces with the collapsed-vertex and Dirichlet rows in place, and
  // the uniform row scale into their normalisation entries. Past the
  // mechanics iteration limit the caller fails the iteration instead
  // (exceedsIterationLimit); the rows keep their scale.
  void assembleIntoSystem(tanglo::ADVector& residual, std::span<double> normalisation);
  // True when a Newton iteration number is beyond MAX NEWTON ITERATIONS + 1.
  bool exceedsIterationLimit(int iteration) const;
  // 2 x y / (x + y) of the two flow cells' permeability multipliers; 0 with
  // a warning when x + y is not positive.
  void harmonicAverage(int flowCellA, int flowCellB, tanglo::ADScalar& out) const;
  // The harmonic mean of the two cells' multipliers; 1 when a cell has no
  // multiplier (a pseudo-well cell after the grid's cells).
  void permeabilityFactor(int flowCellA, int flowCellB, tanglo::ADScalar& out) const override;
  tanglo::ADVector& permeabilityMultipliers() { return m_permeabilityMultiplier; }
  // Fracture transmissibilities of the flow connections recomputed from the
  // contact state (fractured and initialised models only), at Newton
  // iteration newtonIteration of the step (the freeze rule counts it).
  void updateFractures(int newtonIteration);
  // The connection's fracture transmissibility (without derivatives in a
  // sequential scheme); false when it has none (exactly 0).
  bool fractureTransmissibility(int connection, tanglo::ADScalar& out) const override;
  // Permeability multiplier (phi / phi0)^n of every flow cell with a
  // mechanics cell (n = GMCELL_PERM_PORO_POW_N > 0), from the poro-mechanical
  // porosity phi0 + b (p - pRef) + c (eps - eps_i) - f dT + (beta - c)
  // (eps_p - eps_p,i), b = (alpha - phi0)(1 - alpha) / K (K and p in bar,
  // eps_i and eps_p,i the initial equilibrium's strain and plastic strain); in a sequential scheme plus c^2 (p - p_prev) / K +
  // 3 alphaT c (dT - dT_prev) with the strain terms as values. Nothing before
  // the initialisation.
  void updateCouplingTerms();

  // Cell-centre evaluation of every cell: strain, plastic state, mean stress.
  virtual void evaluateCells();
  // Subtracts multiplier x the block's rows of the global Newton solution
  // (from firstRow, node-major) from the displacements and re-evaluates the
  // cells; with fractures the contact sweep then refills the contact forces.
  // A multiplier below 0 asks the block to choose it (stepMultiplierFor).
  // Returns -1, changing nothing, when the last residual or cell evaluation
  // met a local plasticity failure (the iteration fails and the step is
  // cut); 0 otherwise.
  virtual int newtonUpdate(std::span<const double> solution, double multiplier = -1.0);
  // Step multiplier of a Newton update: 1 without fractures or with LINESEARCH
  // BRACKET LEFT <= 0; with RIGHT <= LEFT the normal-traction rule (limit
  // LEFT); otherwise by collapse level the opening rule (levels 0-1 before MIN
  // NEWTON ITERATIONS), the line search (levels 0-2) or 1 (level 3), capped
  // at RIGHT. A collapse level outside 0..3 ends the run (status 1).
  double stepMultiplierFor(std::span<const double> solution);
  // Halves m from 1 until no contact point's normal traction at the trial
  // displacements u - m du differs from its committed value by more than
  // limit; at most kMaxHalvings halvings (the last m is returned).
  double multiplierFromTn(std::span<const double> solution, double limit);
  // 1 when the committed openings moved by at most 1e-8 since the last call,
  // else 1/2 (the objective evaluated at 1 first).
  double raphsonMultiplier(std::span<const double> solution);
  // Minimum of lineSearchObjective along the Newton direction: bracketed
  // from LINESEARCH BRACKET LEFT and RIGHT by golden-section steps and
  // parabolic extrapolation (at most 12 evaluations); the middle point of
  // the bracket, or LEFT / RIGHT (the smaller objective) when no bracket is
  // found.
  double lineSearch(std::span<const double> solution);
  static constexpr int kMaxHalvings = 30;
  double stepMultiplier() const { return m_stepMultiplier; }
  // Newton iteration of the current step as the contact history counts it:
  // 1 at the first update after captureStepStart / endStep, unless the
  // caller sets it.
  void setNewtonIteration(int iteration) { m_newtonIteration = iteration - 1; }
  int newtonIteration() const { return m_newtonIteration; }

  // Fracture contact (null without fractured faces), the fluid pressure of
  // every contact point (bar; from the flow cell of its fractured face when
  // the flow cells are bound, otherwise as the owner sets it).
  FractureContact* contact() { return m_contact.get(); }
  const FractureContact* contact() const { return m_contact.get(); }
  tanglo::ADVector& fracturePointPressure() { return m_fracturePointPressure; }
  // The contact sweep again at the current displacements and pairing (after
  // the owner changed the fracture pressures or the contact state).
  void refreshContact() { updateContact(); }
  const tanglo::ADVector& contactForces() const { return m_contactForces; }
  // Traction (Pa, global axes) of the face's two cells on the fracture at a
  // contact point: S (sigma + p_f I) n per side, sigma the cell's total
  // stress there, p_f the point's fluid pressure, n the first row of frame.
  // Each side keeps its own plastic state. AD form at the bound
  // displacements, value form at trial displacements (3 per node).
  void contactCellTractions(int record, int point, const tanglo::ADScalar* frame, tanglo::ADScalar* out);
  void contactCellTractionValues(int record, int point, const std::vector<double*>& displacements,
                                 const double* frame, double* out);

  // Binds the flow cells: properties[f] points at flow cell f's first
  // property (positions of layout), porosity holds the input porosity per
  // flow cell (both outlive the block's use of them). The coupling inputs of
  // every mechanics cell with a flow cell are then read from them.
  void bindFlowCells(const CellPropertyLayout& layout, std::span<const double> porosity,
                     std::vector<tanglo::ADScalar*> properties);
  // Sequential scheme: the mechanics never differentiates with respect to
  // the flow unknowns, and evaluateCell hands over stored values.
  void setSequential(bool sequential) { m_sequential = sequential; }
  // Sequential scheme: what the bound flow cells hold of the mechanics, the
  // values of the mechanics solve they last took (VSTRAIN, VSTRAINP,
  // VSTRESS and the pore pressure and temperature change after VSTRESS), 5
  // per cell (zeros for a cell without flow cell); and the same handed to
  // the flow cells by evaluateCell in place of the block's own values until
  // the next evaluateCells (a restart rebuilds the flow cells' view of the
  // saved state from them). A view of another length ends the run with
  // status 1.
  static constexpr int kFlowViewValues = 5;
  void saveFlowView(std::vector<double>& out) const;
  void presentFlowView(std::span<const double> view);
  bool solvedSequentially() const override { return m_sequential; }
  // Pore pressure and temperature change of mechanics cell `cell` from a
  // flow cell's property row, with the row's derivatives (after bindFlowCells).
  void couplingInputs(int cell, std::span<const tanglo::ADScalar> row, tanglo::ADScalar& pressure,
                      tanglo::ADScalar& temperatureChange) override;
  // The displacements (3 per node, node-major) at the start of the step.
  const std::vector<double>& stepStartDisplacements() const { return m_stepStartDisplacements; }
  // Cell-centre evaluation of one cell for the flow side's porosity law:
  // writes VSTRAIN, VSTRAINP, VSTRESS and the two coupling entries after it
  // (pore pressure, temperature change) into the flow cell's properties.
  void evaluateCell(int cell, std::span<tanglo::ADScalar> properties) override;

  // Coupling inputs of a cell (pore pressure in bar, temperature change,
  // bulk density in kg/m3), as the flow side hands them over.
  void setCellCoupling(int cell, const tanglo::ADScalar& pressure, const tanglo::ADScalar& temperatureChange,
                       const tanglo::ADScalar& bulkDensity);

  // End of a converged step: current plastic state and inputs become the
  // last-converged ones; point output refreshed.
  void endStep();
  // endStep, then displacements (3 N) and Gauss-point plastic strains (9 per
  // point) into data; with fractured faces the contact state follows
  // (FractureContact::saveState).
  void saveState(std::vector<double>& data);
  // Reads a record of saveState; a record of another length ends the run
  // with status 1 (it belongs to another mesh or is truncated).
  void loadState(std::span<const double> data);
  std::size_t stateLength() const;

  // Read access for the coupling, output and tests.
  const tanglo::ADVector& cellResidualPiece() const { return m_cellResidual; }
  const tanglo::ADVector& bodyForceResidual() const { return m_bodyForceResidual; }
  const tanglo::ADVector& tractionResidual() const { return m_tractionResidual; }
  const tanglo::ADVector& dirichletResidual() const { return m_dirichletResidual; }
  const tanglo::ADVector& collapseResidual() const { return m_collapseResidual; }
  const std::vector<double>& loadMagnitudes() const { return m_loadMagnitudes; }
  const std::vector<double>& cellVolumetricStrain() const { return m_cellVolumetricStrainValues; }
  const std::vector<double>& cellMeanStress() const { return m_cellMeanStressValues; }
  const std::vector<double>& cellVolumetricPlasticStrain() const { return m_cellVolumetricPlasticStrain; }
  const std::vector<double>& gaussPointPlasticStrain(int cell) const {
    return m_gpPlasticStrainNew[static_cast<std::size_t>(cell)];
  }
  const tanglo::ADScalar& displacement(int node, int component) const {
    return m_nodeDisplacements[static_cast<std::size_t>(node)][component];
  }
  double displacementValue(int node, int component) const {
    return m_nodeDisplacementValues[static_cast<std::size_t>(node)][component];
  }
  bool plasticityConverged() const { return m_plasticityConverged; }
  // Yield value at Gauss point `point` of a cell (bar for Drucker-Prager):
  // of the stress at the current displacements, pore pressure and
  // temperature with the current plastic strain and hardening of the point
  // held (the trial stress of a return mapping from that state); above 0
  // outside the yield surface. -inf for an elastic cell, or while the points
  // cannot yield.
  double gaussPointYield(int cell, int point);
  int nodeCount() const { return m_nodeCount; }
  int cellCount() const { return m_cellCount; }
  ConstitutiveModel& constitutive() { return *m_constitutive; }
  const MechanicsOutputFields& outputFields() const { return m_outputFields; }

  // ---- Plastic restart state, trial residual (line search) ----
  // Plastic state kept beside the saved record, plasticStateLength() values:
  // the hardening value of every Gauss point (cell by cell, point by point),
  // then per cell its nine cell-centre plastic strains (row-major) and its
  // centre hardening. Written after saveState, which has made the current
  // values the converged ones.
  std::size_t plasticStateLength() const;
  void savePlasticState(std::vector<double>& data) const;
  // loadState of both parts: the plastic state first (converged and current
  // arrays), then the record. An empty plastic part (an elastic run's or an
  // older record) leaves the hardening and cell-centre state as they are;
  // a part of another length ends the run with status 1.
  void loadState(std::span<const double> data, std::span<const double> plastic);
  // The current plastic state (Gauss points and cell centres) := the last
  // converged one. After a restart has loaded a state and evaluated the
  // cells from it, so that the save before the next step keeps the loaded
  // state instead of a re-evaluation of it.
  void holdConvergedPlasticState();

  // Work vectors of the trial evaluations (MechanicsTrialResidual.hpp);
  // owned by the caller and reused from search to search.
  struct TrialVectors;
  // The block's residual on plain values at the trial displacements
  // u - x du (du: the block's rows of the global Newton correction, from
  // firstRow): element terms, linear constraints, body force, face loads,
  // then the collapsed-vertex and Dirichlet rows put in place, as the
  // assembled rows; trial.loadMagnitudes gets the load magnitudes of the
  // trial state (from zero). Displacements, residual pieces, the block's
  // load magnitudes and the plastic state of the block stay unchanged. A
  // point whose stress update fails twice counts as elastic and is counted
  // in trial.plasticFailures.
  void trialResidual(double x, std::span<const double> solution, TrialVectors& trial);
  // sqrt(sum R^2 / sum L^2) of trialResidual at x, L the load magnitudes of
  // the search's first evaluation (trial.beginSearch() starts a search), so
  // every evaluation of one search is normalised by one load vector; a sum
  // below 1e-5 counts as 1.
  double lineSearchObjective(double x, std::span<const double> solution, TrialVectors& trial);
  // Plain-value twins of the residual terms, adding to the given rows and
  // load magnitudes.
  void addBodyForceValues(int cell, std::vector<double>& rows, std::vector<double>& magnitudes);
  void addNormalTractionFaceValues(int entry, std::vector<double>& rows, std::vector<double>& magnitudes);
  void addDirectionalTractionFaceValues(int entry, std::vector<double>& rows, std::vector<double>& magnitudes);
  void addStressFaceValues(int entry, std::vector<double>& rows, std::vector<double>& magnitudes);
  // Sets every row to 0, then u(s, i) - u(master, i) for the nodes after the
  // master of every group of the block's collapse level.
  void collapsedVertexResidualValues(const std::vector<double*>& displacements, std::vector<double>& rows) const;

 private:
  void computeGaussPointGradients();
  void addBodyForce(int cell);
  // Body force rho g of one cell into rows (AD rows with an AD density, or
  // plain values), its magnitude into magnitudes.
  template <class Rows, class Density>
  void addBodyForceTo(int cell, const Density& rho, Rows& rows, std::vector<double>& magnitudes);
  // Face integration: the traction t (bar x face shape sum) of one face into
  // rows, t given per Gauss point by the callback.
  template <class Rows, class Traction>
  void addFaceLoad(int face, Rows& rows, std::vector<double>& magnitudes, Traction&& traction);
  // The face loads into rows (the AD traction piece or plain values) and
  // their magnitudes.
  template <class Rows>
  void addNormalTractionFace(int entry, Rows& rows, std::vector<double>& magnitudes);
  template <class Rows>
  void addDirectionalTractionFace(int entry, Rows& rows, std::vector<double>& magnitudes);
  template <class Rows>
  void addStressFace(int entry, Rows& rows, std::vector<double>& magnitudes);
  void addConstraints();
  void setDisplacementBoundaryRow(int entry);
  void collapsedVertexResidual();
  // Contact: fluid pressure of the contact points from their flow cells,
  // and the committing sweep into m_contactForces.
  void readFracturePointPressures();
  void updateContact();
  // Trial contact forces at trial.displacements into trial.contact, their
  // magnitudes into trial.loadMagnitudes.
  void addTrialContact(TrialVectors& trial);
  // Work vectors of the block's own multiplier search.
  TrialVectors& searchVectors();
  // Plain-value point stress (total stress into m_valueTotal) at trial
  // displacements; the plastic state is read, not stored. Returns the
  // return-mapping result.
  int pointStressValues(int cell, const double* gradients, const std::vector<double*>& displacements,
                        const double* plasticStrainOld, double hardeningOld);
  // Plain-value strain (m_valueStrain) and elastic stress (m_valueStress) of
  // a point at the given displacements with the given plastic strain.
  void elasticStressValues(int cell, const double* gradients, const std::vector<double*>& displacements,
                           const double* plasticStrain);
  // Shape gradients of a face's cell at a contact point (side 0 or 1).
  const double* contactPointGradients(int record, int point, int side);
  // Point evaluation shared by the cell centre and the Gauss points: strain,
  // elastic stress, plastic correction when allowed, total stress into
  // m_totalStress. plasticStrain / hardening: in converged, out current.
  // Returns the return-mapping result (0 elastic, 1 corrected, -1 failed twice).
  int evaluatePoint(int cell, const double* gradients, const double* plasticStrainOld, double hardeningOld,
                    bool allowPlastic, double* plasticStrainNew, double& hardeningNew);
  const double* regionStiffness(const GMCell& cell) const;
  // Element term of a cell whose points cannot yield, on plain values: the
  // element stiffness -sum B^T C B w and the pressure and temperature
  // couplings chained with the inputs' gradients in one pass per row.
  void cellResidualElastic(int cell, tanglo::ADVector& residual);
  // The points may take the plastic correction: once the model is coupled,
  // and while the initial equilibrium is solved.
  bool mayYield() const;
  // Flow cell of a mechanics cell, -1 when none or out of range.
  int flowCellOf(int cell) const;
  // Coupling inputs of a cell from its flow cell's properties (when bound).
  void readCouplingInputs(int cell, bool keepGradients);
  // Geometry and point evaluation at the cell centre; returns the
  // return-mapping result.
  int evaluateCentre(int cell, double& hardeningNew);

  GeomechanicalData* m_model;
  StandardElements* m_elements;
  std::unique_ptr<ConstitutiveModel> m_constitutive;
  std::vector<double> m_coordinates;  // x, y, z per node

  bool m_plasticityConverged = true;
  bool m_sequential = false;
  const CellPropertyLayout* m_layout = nullptr;
  std::span<const double> m_porosity;  // input porosity per flow cell
  std::vector<tanglo::ADScalar*> m_flowCellProperties;
  bool m_centreEvaluationFailed = false;  // a cell-centre return mapping failed twice
  int m_collapseLevel = 0;
  double m_stepMultiplier = 1.0;
  int m_newtonIteration = 0;
  bool m_contactStale = true;  // contact forces not yet evaluated at the displacements
  std::unique_ptr<FractureContact> m_contact;
  std::unique_ptr<TrialVectors> m_searchTrial;
  tanglo::ADVector m_fracturePointPressure;
  std::vector<double> m_fracturePointPressureValues;
  std::vector<double> m_contactGradients;
  std::vector<double> m_contactMagnitudes;  // load magnitudes of the last contact sweep
  MechanicsOutputFields m_outputFields;
  int m_firstRow = 0;
  int m_nodeCount = 0;
  int m_unknownsPerNode = 3;
  int m_cellCount = 0;
  int m_flowCellCount = 0;

  std::vector<std::vector<double>> m_gpPlasticScalarOld, m_gpPlasticScalarNew;
  std::vector<double> m_cellPlasticScalarOld, m_cellPlasticScalarNew;
  std::vector<std::vector<double>> m_gpPlasticStrainOld, m_gpPlasticStrainNew;
  std::vector<std::vector<double>> m_cellPlasticStrainOld, m_cellPlasticStrainNew;
  std::vector<double> m_cellVolumetricPlasticStrain, m_cellMeanStressValues, m_cellVolumetricStrainValues;
  tanglo::ADVector m_cellBulkDensity, m_cellTemperatureChange, m_cellScaledPressure;
  std::vector<double> m_cellBulkDensityValues;
  std::vector<double> m_cellTemperatureChangeValues, m_cellTemperatureChangeOld;
  std::vector<double> m_cellScaledPressureValues, m_cellScaledPressureOld;

  tanglo::ADVector m_cellResidual, m_bodyForceResidual, m_dirichletResidual, m_tractionResidual, m_contactForces,
      m_collapseResidual;
  std::vector<double> m_loadMagnitudes;
  tanglo::ADVector m_permeabilityMultiplier;  // per flow cell
  std::vector<tanglo::ADScalar> m_assembled;  // assembly work rows

  tanglo::ADVector m_ownDisplacements;
  std::vector<double> m_displacementValues;  // 3 N plain values
  std::vector<double> m_stepStartDisplacements;
  std::uint64_t m_firstVariable = 0;
  std::vector<double> m_referenceVolumetricStrain;  // per cell, empty before the initialisation
  std::vector<double> m_referenceVolumetricPlasticStrain;  // per cell, likewise
  std::vector<tanglo::ADScalar*> m_nodeDisplacements;
  std::vector<double*> m_nodeDisplacementValues;

  std::vector<double> m_gradientScratch, m_pointScratch, m_matrixScratch, m_inverseJacobianScratch;
  std::vector<std::vector<double>> m_gaussPointGradients;
  std::vector<double> m_stiffness;  // 36

  // Work tensors of one point evaluation (sized once).
  tanglo::ADVector m_gradient, m_strain, m_plasticStrain, m_effectiveStress, m_trialStress, m_totalStress,
      m_voigtWork;
  tanglo::ADScalar m_hardening;
  // Work of the elastic element path (sized on first use, then reused).
  std::vector<double> m_elementValues, m_elementStiffness, m_elementPressure, m_elementTemperature,
      m_elementCB;
  std::vector<std::uint64_t> m_elementBlocks;
  std::vector<std::uint32_t> m_elementEntryPos;  // per input entry, its position in m_elementBlocks
  tanglo::ADScalar m_elementRow;
  // Plain-value work of the trial evaluations.
  std::vector<double> m_valueGradient, m_valueStrain, m_valueStress, m_valueTotal, m_valuePlastic, m_valueVoigt;
};

}  // namespace kova
