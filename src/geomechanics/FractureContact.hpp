#pragma once
// Penalty contact of the fractures of the mechanics mesh, point by point: the
// penalty stiffnesses, the pairing of the two sides of every fractured face,
// the displacement jump and contact traction with the stick / slip / gap
// status and its history, the accumulated slip, and the fracture
// transmissibilities handed back to the flow.
//
// Contact points are numbered 0..P-1 over the GMFracture records of the
// model (P = sum of the records' point counts). Component arrays hold
// component c of point p at c P + p; component 0 is the normal, 1 and 2 the
// tangential directions of the point's local frame. Statuses: 0 stick,
// 1 slip, 2 gap. A positive normal traction presses the sides together.
//
// Units: penalties are the cells' moduli (bar) per length times the model's
// pressure scale, so tractions and the fracture tables' normal tractions are
// in Pa.
//
// The contact rules exist once, as a template on the value type: double for
// the trial evaluations, tanglo::ADScalar for the committing one.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova {

class GeomechanicalData;
class GeomechanicsVtkWriter;
class StandardElements;
class FractureTables;

// The value of a contact quantity in either form.
inline double contactValue(double x) { return x; }
inline double contactValue(const tanglo::ADScalar& x) { return x.value(); }

// Unit normal (P2 - P0) x (P1 - P0) / |.| of the triangle of the first three
// positions (9 values); S is double or tanglo::ADScalar (exact derivatives).
template <class S>
void triangleNormal(const S* positions, S* normal);
// Local frame of a deformed face (rows normal, tangent 1, tangent 2): the
// normal of its first three positions, tangent 1 the part of the face's
// reference tangent (referenceFrame entries 3..5) in the deformed plane,
// normalised, tangent 2 = normal x tangent 1.
template <class S>
void localFrame(const std::vector<double>& referenceFrame, const S* positions, S* frame);

class FractureContact {
 public:
  static constexpr int kStick = 0;
  static constexpr int kSlip = 1;
  static constexpr int kGap = 2;
  static constexpr int kFree = -999;  // m_frozenStatus: no held status
  // Transmissibility of a fracture connection: kConnectionFactor x product of
  // the first two terms / sum of the others.
  static constexpr double kConnectionFactor = 0.00852702;

  // Sizes every per-point array by the model's records, sets the penalties
  // and the initial state. A PENALTY MODEL other than 0, 1 and 2 on a model
  // with fractured faces ends the run (status -1) here. The model must
  // outlive the object.
  explicit FractureContact(GeomechanicalData& model);

  void setupPenalties();
  // Point states back to their start (after a new input region).
  void refresh();
  // Pairs the two sides of every record at the given displacements (3 per
  // node, node-major): for every contact point the position on the plus side
  // that meets the point's Gauss point on the minus side.
  void projectPoints(const std::vector<double>& displacements);
  // One pairing: plus and minus hold the current coordinates of the face's
  // nodes, 3 per node.
  void faceGeometry(int record, int point, const double* plus, const double* minus);
  // Gives every plus-side node a displacement of at most 1e-12 per
  // component, drawn from a generator with a fixed seed (two runs of one deck
  // agree). set(node, component, value) writes one unknown's value.
  void perturbInitialDisplacements(const std::function<void(int, int, double)>& set);
  void endStep();

  // Contact evaluation of the point-th Gauss point of a record: local frame
  // R (3 x 3, rows normal, tangent 1, tangent 2), plus-side displacement at
  // the paired position, minus-side displacement at the Gauss point, the
  // tractions of the face's first and second cells there. Writes the status
  // (also to m_status), the jump, the traction T and the bulk output B (T, or
  // the bulk traction under PENALTY MODEL 0). Returns the tangential jump
  // magnitude. commit: store traction, jump and committed values (the
  // status sweep); otherwise only the normal-traction change (trial).
  template <class S>
  double evaluateContact(int record, int point, const S* frame, const S* uPlus, const S* uMinus, const S* cell0,
                         const S* cell1, int& status, S* jump, S* traction, S* bulk, bool commit);
  // Status rules: Tn < 0 gap; the fracture status (1 slip, 2 stick); a held
  // status; Tt > tau slip; else stick.
  int contactStatus(int record, int point, double normalJump, double normalTraction, double tangentialTraction,
                    double slipLimit, int heldStatus) const;
  // Fracture status 3: the first tangential traction from the shear curves,
  // interpolated between the normal-traction levels around traction[0].
  template <class S>
  void shearCurveTraction(int record, int status, const S* jump, S* traction) const;
  // Five-status history of a record's points and the status hold after
  // oscillation (more than 100 committing sweeps in a step and an average
  // above 1.5 hold gap; a gap status releases it). newtonIteration 1 starts
  // the step's history and resets counter.
  void recordStatusHistory(int record, std::vector<int>& statuses, int& counter, int newtonIteration);

  // Aperture of a contact point from its normal traction (slot 3 before the
  // point has opened or slipped, slot 4 after), never below 0.
  void pointAperture(int record, int point, tanglo::ADScalar& out);
  // Transmissibility of flow connection i from the averaged apertures of its
  // cells' fractured faces; false when the connection is not a fracture
  // connection of at least three terms on fractured faces.
  bool connectionTransmissibility(int connection, tanglo::ADScalar& out);
  // Recomputes every connection's transmissibility at Newton iteration
  // newtonIteration of the step. From iteration 6 on a value whose relative
  // change |T - T_old| / |T| is below 0.1 % keeps the previous iteration's
  // value without derivatives, from iteration 11 on every value does; a
  // connection without a value earlier in the step is never frozen.
  void updateTransmissibilities(int newtonIteration);
  // Stored transmissibility of connection i; false while it is exactly 0.
  bool fractureTransmissibility(int connection, tanglo::ADScalar& out) const;

  // Displacement unknown (node, component).
  using DisplacementOf = std::function<const tanglo::ADScalar&(int, int)>;
  // Traction vector (3 values per side) of the face's two cells at a contact
  // point: (record, point, frame, out[6]); none: zero cell tractions.
  using CellTractions = std::function<void(int, int, const tanglo::ADScalar*, tanglo::ADScalar*)>;

  // The sweep after a Newton update: status history, then per record the
  // deformed frame and per contact point the committing contact evaluation;
  // the contact traction with the fracture pressure (E = (p + T0 / S, T1 / S,
  // T2 / S) in the local frame, S the pressure scale) is integrated into
  // nodal forces, subtracted on the plus side and added on the minus side
  // (positions whose two nodes are one are skipped); their magnitudes go to
  // loadMagnitudes. contactForces (3 per node) is added to, not reset.
  void updateStatuses(const tanglo::ADVector& fracturePointPressure, const DisplacementOf& displacement,
                      tanglo::ADVector& contactForces, std::vector<double>& loadMagnitudes, int newtonIteration,
                      const CellTractions& cellTractions = {});
  // The same sweep on plain values at trial displacements (3 per node) and
  // fracture pressures (one per contact point), without commit: no history,
  // no committed values; forces into trialContact (3 per node, added to).
  void evaluateTrialContact(const std::vector<double>& fracturePointPressure, const std::vector<double>& displacements,
                            std::vector<double>& trialContact, std::vector<double>& loadMagnitudes,
                            const std::function<void(int, int, const double*, double*)>& cellTractions = {});
  // Trial evaluation point by point until a normal traction changes by more
  // than limit from its committed value (false at once); true otherwise.
  bool checkNormalTractionChange(const std::vector<double>& fracturePointPressure,
                                 const std::vector<double>& displacements, double limit,
                                 const std::function<void(int, int, const double*, double*)>& cellTractions = {});

  // The contact state a restart needs, as one record of doubles, and back
  // (a record of another length ends the run with status 1).
  std::vector<double> saveState() const;
  void loadState(std::span<const double> state);
  std::size_t stateLength() const;

  // The fracture file of a converged step: per fractured-face record the
  // means over its contact points of the committed normal, first and second
  // tangential tractions, the normal jump, the normal penalty and the second
  // tangential jump (var0 to var5); returns the file's path.
  std::string writeFractures(const GeomechanicsVtkWriter& writer, int step, double time) const;

  // Largest change of a committed normal jump since the last call (0
  // without fractures); the jumps become the new checkpoint.
  double apertureChange();

  int pointCount() const { return m_pointCount; }
  int pointOf(int record, int point) const;

  // State (public for the mechanics block, the writers and tests).
  int m_statusUpdateCount = 0;
  int m_stickCount = 0, m_slipCount = 0, m_gapCount = 0;
  tanglo::ADVector m_pointTractionAD;
  std::vector<double> m_projection;
  // Plastic state of the face's two cells at every contact point (entry
  // s P + p for side s; plastic strains 9 per entry), converged and current.
  std::vector<double> m_pointValueOld, m_pointValue;
  std::vector<double> m_sidePlasticStrainOld, m_sidePlasticStrain;
  std::vector<double> m_traction, m_tractionOld, m_normalTractionChange, m_jump, m_jumpOld, m_openingCheckpoint;
  std::vector<int> m_status, m_statusPrevious, m_slipState;
  std::vector<double> m_accumulatedSlip, m_slipIncrement;
  std::vector<double> m_frozenStatus;
  std::vector<double> m_normalPenalty, m_tangentialPenalty;
  std::vector<std::vector<double>> m_statusHistory;
  std::vector<double> m_committedNormalTraction, m_committedShearTraction;
  tanglo::ADVector m_connectionScratch;
  std::vector<int> m_flowCellFractureFace;
  int m_fractureConnectionCount = 0;
  tanglo::ADVector m_fractureTransmissibility;
  std::vector<double> m_fractureTransmissibilityOld;
  std::vector<char> m_hasPreviousTransmissibility;

 private:
  template <class S>
  void lookup(int set, int from, int to, const S& x, S& out) const;
  // The sweep over every record and contact point, on values (S = double) or
  // with derivatives. Forces and magnitudes may be null (no forces); a limit
  // >= 0 stops at the first point whose normal traction changes by more.
  template <class S, class Displacement, class Pressure, class Forces, class Tractions>
  bool sweep_(const Pressure& pressure, const Displacement& displacement, Forces* forces,
              std::vector<double>* loadMagnitudes, const Tractions& cellTractions, bool commit, double limit);

  GeomechanicalData& m_model;
  StandardElements& m_elements;
  const FractureTables* m_tables = nullptr;
  int m_pointCount = 0;
  int m_fracturedFaceCount = 0;
  int m_penaltyModel = 0;
  std::vector<int> m_firstPoint;  // per record its first contact point
};

}  // namespace kova
