/*
 * Evaluates penalty contact between the two sides of fracture faces at their Gauss points and
 * derives fracture flow transmissibilities from the contact tractions. The displacement jump gives
 * a trial traction, a friction limit from the tables sorts the point into gap, slip or stick, and
 * the traction is corrected to match. Committed evaluations store traction and jump, and endStep
 * turns them into the old values from which the next step starts. The aperture path reads the
 * statuses left by those evaluations together with separately held AD point tractions. Points are
 * numbered consecutively over all records, and vector quantities are stored by component:
 * component c of point p is at c P + p, with component 0 normal to the face.
 */
#include "geomechanics/FractureContact.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

#include "common/Fatal.hpp"
#include "geomechanics/FractureTables.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/GeomechanicsVtkWriter.hpp"
#include "geomechanics/StandardElements.hpp"

namespace kova {

using tanglo::ADScalar;

namespace {

std::size_t idx(int i) { return static_cast<std::size_t>(i); }
// Fixed seed of the initial perturbation of the fracture nodes.
constexpr std::uint32_t kPerturbationSeed = 20240613u;

}  // namespace

// Numbers the contact points first, since the penalties and all state arrays are sized and
// addressed through m_firstPoint and m_pointCount. The penalties read the centre Jacobians of
// cells and faces, so the geometric set-up must have run before construction.
FractureContact::FractureContact(GeomechanicalData& model) : m_model(model), m_elements(*model.elements) {
  m_tables = model.fractureTables.get();
  m_fracturedFaceCount = static_cast<int>(model.fractures.size());
  m_firstPoint.resize(model.fractures.size());
  for (std::size_t r = 0; r < model.fractures.size(); ++r) {
    // A running sum: records with 4, 4 and 3 Gauss points start at points 0, 4 and 8.
    m_firstPoint[r] = m_pointCount;
    m_pointCount += m_elements.kind(model.fractures[r].kind).gaussCount;
  }
  const std::size_t p = idx(m_pointCount);
  m_penaltyModel = static_cast<int>(model.penaltyModel);
  // Comparing the input with its truncated value rejects a fraction such as 1.5. A model without
  // contact points skips the test.
  if (m_pointCount > 0 && (model.penaltyModel != m_penaltyModel || m_penaltyModel < 0 || m_penaltyModel > 2)) {
    std::ostringstream msg;
    msg << "--ERROR--\nIncorrect contact formulation: PENALTY MODEL " << model.penaltyModel << " (0, 1 or 2)\n";
    fatal(msg.str(), -1);
  }
  setupPenalties();
  refresh();
  m_statusHistory.assign(p, std::vector<double>(5, 0.0));
  // The two layouts differ: m_projection keeps the pair of a point together (2 p, 2 p + 1), while
  // m_committedShearTraction holds the first tangential component of all points and then the
  // second.
  m_projection.assign(2 * p, 0.0);
  m_committedShearTraction.assign(2 * p, 0.0);
  for (std::vector<double>* v : {&m_normalTractionChange, &m_committedNormalTraction}) v->assign(p, 0.0);
  // Plastic state of the two cells at every contact point, side-major.
  for (std::vector<double>* v : {&m_pointValueOld, &m_pointValue}) v->assign(2 * p, 0.0);
  for (std::vector<double>* v : {&m_sidePlasticStrainOld, &m_sidePlasticStrain}) v->assign(18 * p, 0.0);
  for (std::vector<double>* v : {&m_openingCheckpoint, &m_accumulatedSlip, &m_slipIncrement}) v->assign(3 * p, 0.0);
  // Allocated once so that AD gradient buffers can be reused; connectionTransmissibility enlarges
  // it when a connection has more than 100 weights.
  m_connectionScratch.assign(100, ADScalar(0.0));
  // A negative entry marks a flow cell without a fracture record, which makes
  // connectionTransmissibility give up on the connection.
  m_flowCellFractureFace.assign(idx(model.flowCellCount), -999);
  for (const auto& [cell, record] : model.flowCellFractures)
    if (cell >= 0 && cell < model.flowCellCount) m_flowCellFractureFace[idx(cell)] = record;
  m_fractureConnectionCount = static_cast<int>(model.transUpdateIndices.size());
  m_fractureTransmissibility.assign(idx(m_fractureConnectionCount), ADScalar(0.0));
  m_fractureTransmissibilityOld.assign(idx(m_fractureConnectionCount), 0.0);
  m_hasPreviousTransmissibility.assign(idx(m_fractureConnectionCount), 0);
  m_pointTractionAD.assign(p, ADScalar(0.0));
}

// Does no range check; point must be below the Gauss count of the record's kind, or the index runs
// into the next record's points.
int FractureContact::pointOf(int record, int point) const { return m_firstPoint[idx(record)] + point; }

// Penalties per fracture. The estimate e = 4 (V0 mu0 + V1 mu1) / (V0 + V1) /
// sqrt(A), the smallest over the fracture's faces and at most 1e8, times
// the pressure scale; model 0: kn = e M, kt = kn / 10; model 2: kn = kt =
// e M / 100; model 1 per face: the two half-cells as springs in series,
// S = A / (V0 / K0 + V1 / K1) with the constrained moduli K = lambda + 2 mu,
// kn = S M, kt = kn / 10. Then kn within [minimum, maximum], kt within a
// tenth of both.
void FractureContact::setupPenalties() {
  m_normalPenalty.assign(idx(m_pointCount), 0.0);
  m_tangentialPenalty.assign(idx(m_pointCount), 0.0);
  const GeomechanicalData& m = m_model;
  const double scale = m.pressureScale;
  const double mult = m.penaltyMultiplier;
  struct Sides {
    double area, v0, v1;
    const GMCell* c0;
    const GMCell* c1;
  };
  // Area and volumes are the centre Jacobian times the measure of the reference element, which is
  // exact where the Jacobian is constant. The face must have a cell on both sides.
  auto sidesOf = [&](const GMFracture& rec) {
    const GMFace& face = m.faces[idx(rec.face)];
    const GMCell& c0 = m.cells[idx(face.cells[0])];
    const GMCell& c1 = m.cells[idx(face.cells[1])];
    const double area = face.centreJacobian * m_elements.kind(face.elementKind).referenceMeasure;
    return Sides{area, c0.centreJacobian * m_elements.kind(c0.elementKind).referenceMeasure,
                 c1.centreJacobian * m_elements.kind(c1.elementKind).referenceMeasure, &c0, &c1};
  };
  // Records of one fracture are expected next to each other. A run ends where the fracture number
  // changes, and each run gets its own smallest estimate.
  std::size_t r = 0;
  while (r < m.fractures.size()) {
    const int fracture = m.fractures[r].fracture;
    std::size_t end = r;
    while (end < m.fractures.size() && m.fractures[end].fracture == fracture) ++end;
    double e = 1e8;
    for (std::size_t q = r; q < end; ++q) {
      const Sides s = sidesOf(m.fractures[q]);
      // With V0 = V1 = 2, mu = 3 on both sides and A = 4 this is 4 * 12 / 4 / 2 = 6. The smallest
      // value wins, so a softer or larger face lowers the penalty of the whole run.
      const double face = 4.0 * (s.v0 * s.c0->lameMu + s.v1 * s.c1->lameMu) / (s.v0 + s.v1) / std::sqrt(s.area);
      if (face < e) e = face;
    }
    // The pressure scale is applied after the 1e8 cap, so the cap holds in the unscaled units of
    // the moduli.
    e *= scale;
    for (std::size_t q = r; q < end; ++q) {
      double kn = 0.0, kt = 0.0;
      if (m_penaltyModel == 0) {
        kn = e * mult;
        kt = kn / 10.0;
      } else if (m_penaltyModel == 1) {
        const Sides s = sidesOf(m.fractures[q]);
        const double k0 = (s.c0->lameLambda + 2.0 * s.c0->lameMu) * scale;
        const double k1 = (s.c1->lameLambda + 2.0 * s.c1->lameMu) * scale;
        // With A = 2, both volumes 1 and both scaled moduli 4, the stiffness is 2 / (1/4 + 1/4) =
        // 4 before the multiplier.
        kn = s.area / (s.v0 / k0 + s.v1 / k1) * mult;
        kt = kn / 10.0;
      } else {
        kn = kt = e * mult / 100.0;
      }
      for (int j = 0; j < m.fractures[q].pointCount; ++j) {
        const std::size_t p = idx(pointOf(static_cast<int>(q), j));
        m_normalPenalty[p] = kn;
        m_tangentialPenalty[p] = kt;
      }
    }
    r = end;
  }
  // The tangential limits are a tenth of the normal ones in model 2 as well, where both start
  // equal: with a maximum of 1000, kn = kt = 500 ends as kn = 500 and kt = 100.
  for (std::size_t p = 0; p < m_normalPenalty.size(); ++p) {
    double& kn = m_normalPenalty[p];
    double& kt = m_tangentialPenalty[p];
    if (kn < m.penaltyMinimum) kn = m.penaltyMinimum;
    else if (kn > m.penaltyMaximum) kn = m.penaltyMaximum;
    if (kt < m.penaltyMinimum / 10.0) kt = m.penaltyMinimum / 10.0;
    else if (kt > m.penaltyMaximum / 10.0) kt = m.penaltyMaximum / 10.0;
  }
}

// Puts the contact state back to closed and unloaded: sticking points, zero tractions and jumps,
// no held status. Penalties, accumulated slip and committed tractions are not touched, so a caller
// that restarts a run must not expect those to be cleared.
void FractureContact::refresh() {
  const std::size_t p = idx(m_pointCount);
  m_slipState.assign(p, 4);
  m_status.assign(p, kStick);
  m_statusPrevious.assign(p, kStick);
  m_frozenStatus.assign(p, kFree);
  for (std::vector<double>* v : {&m_traction, &m_tractionOld, &m_jump, &m_jumpOld}) v->assign(3 * p, 0.0);
  // Records with status 1 are reported as slipping by contactStatus whenever they are closed, so
  // they start out that way.
  for (std::size_t r = 0; r < m_model.fractures.size(); ++r)
    if (m_model.fractures[r].fractureStatus == 1)
      for (int j = 0; j < m_model.fractures[r].pointCount; ++j)
        m_status[idx(pointOf(static_cast<int>(r), j))] = m_statusPrevious[idx(pointOf(static_cast<int>(r), j))] = kSlip;
}

// Builds the deformed positions of both sides, coordinates plus displacement, and projects each
// Gauss point. displacements holds three values per node, and nodesB must be at least as long as
// nodesA because one count serves both.
void FractureContact::projectPoints(const std::vector<double>& displacements) {
  std::vector<double> plus, minus;
  for (std::size_t r = 0; r < m_model.fractures.size(); ++r) {
    const GMFracture& rec = m_model.fractures[r];
    const std::size_t n = rec.nodesA.size();
    plus.resize(3 * n);
    minus.resize(3 * n);
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t c = 0; c < 3; ++c) {
        plus[3 * k + c] = m_model.nodeCoordinates[idx(rec.nodesA[k])][c] + displacements[3 * idx(rec.nodesA[k]) + c];
        minus[3 * k + c] = m_model.nodeCoordinates[idx(rec.nodesB[k])][c] + displacements[3 * idx(rec.nodesB[k]) + c];
      }
    for (int j = 0; j < rec.pointCount; ++j) faceGeometry(static_cast<int>(r), j, plus.data(), minus.data());
  }
}

// Newton on xi for the plus-side point nearest to the minus side's Gauss
// point (gradient of |g|^2, Gauss-Newton matrix); at most 11 steps, ending
// when the gradient falls to 1e-12 or the matrix is singular.
void FractureContact::faceGeometry(int record, int point, const double* plus, const double* minus) {
  const GMFracture& rec = m_model.fractures[idx(record)];
  const int kind = rec.kind;
  const int n = static_cast<int>(rec.nodesA.size());
  double xiB[3] = {0.0, 0.0, 0.0};
  m_elements.gaussPoint(kind, point, xiB);
  double target[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < n; ++k) {
    const double w = m_elements.shapeValue(k, kind, xiB);
    for (int c = 0; c < 3; ++c) target[c] += w * minus[3 * k + c];
  }
  // Starts from the minus side's own reference point. If matching faces have only moved apart
  // along the normal, the gap vector is perpendicular to both tangents, the gradient is 0 and the
  // first pass already ends here.
  double xi[3] = {xiB[0], xiB[1], 0.0};
  std::vector<double> h(4), hInverse(4);
  for (int iteration = 0; iteration <= 10; ++iteration) {
    double g[3] = {-target[0], -target[1], -target[2]};
    double t[2][3] = {{0, 0, 0}, {0, 0, 0}};
    for (int k = 0; k < n; ++k) {
      const double w = m_elements.shapeValue(k, kind, xi);
      const double d0 = m_elements.shapeDerivative(k, kind, 0, xi);
      const double d1 = m_elements.shapeDerivative(k, kind, 1, xi);
      for (int c = 0; c < 3; ++c) {
        g[c] += w * plus[3 * k + c];
        t[0][c] += d0 * plus[3 * k + c];
        t[1][c] += d1 * plus[3 * k + c];
      }
    }
    // f = 2 g.t and h = 2 t.t both carry the factor 2 of the squared distance, so it cancels in
    // the step; it does matter for the stopping test on f.
    double f[2] = {0.0, 0.0};
    for (int a = 0; a < 2; ++a) {
      for (int c = 0; c < 3; ++c) f[a] += 2.0 * g[c] * t[a][c];
      for (int b = 0; b < 2; ++b) {
        double s = 0.0;
        for (int c = 0; c < 3; ++c) s += 2.0 * t[a][c] * t[b][c];
        h[idx(2 * a + b)] = s;
      }
    }
    if (std::abs(f[0]) + std::abs(f[1]) <= 1e-12) break;
    const double det = invertSmallMatrix(h, hInverse);
    // A singular or non-finite matrix ends the search and keeps the last xi, so a projection is
    // stored in any case.
    if (!(std::abs(det) > 0.0) || !std::isfinite(det)) break;
    xi[0] -= hInverse[0] * f[0] + hInverse[1] * f[1];
    xi[1] -= hInverse[2] * f[0] + hInverse[3] * f[1];
  }
  const std::size_t p = idx(pointOf(record, point));
  m_projection[2 * p] = xi[0];
  m_projection[2 * p + 1] = xi[1];
}

// Gives the plus-side nodes tiny offsets between 0 and 0.99e-12; a draw ending in 37 gives
// 3.7e-13. The fixed seed and the generator defined by the C++ standard make runs repeatable. A
// node shared by several faces is set again for each of them.
void FractureContact::perturbInitialDisplacements(const std::function<void(int, int, double)>& set) {
  std::minstd_rand generator(kPerturbationSeed);
  for (const GMFracture& rec : m_model.fractures)
    for (int node : rec.nodesA)
      for (int c = 0; c < 3; ++c) set(node, c, static_cast<double>(generator() % 100u) / 100.0 * 1e-12);
}

// Accepts the step: current values become the old ones that the incremental laws in
// evaluateContact start from. Call it after the committed evaluations, since m_traction and m_jump
// are written by those alone and would otherwise still hold earlier values.
void FractureContact::endStep() {
  m_pointValueOld = m_pointValue;
  m_sidePlasticStrainOld = m_sidePlasticStrain;
  m_statusPrevious = m_status;
  m_tractionOld = m_traction;
  m_jumpOld = m_jump;
  const std::size_t p = idx(m_pointCount);
  for (std::size_t i = 0; i < p; ++i) {
    // State 3 records that the point has slipped or opened at the end of some step. It stays when
    // the point sticks again, so pointAperture keeps using the table column for opened points.
    if (m_slipState[i] == 4 && m_status[i] != kStick) m_slipState[i] = 3;
    for (std::size_t c = 0; c < 3; ++c) m_accumulatedSlip[c * p + i] += m_slipIncrement[c * p + i];
  }
  // Counted once: a point that sticks in the next step adds nothing.
  std::fill(m_slipIncrement.begin(), m_slipIncrement.end(), 0.0);
}

// Writes one value per record and quantity, the unweighted mean over the record's points. The
// order of arrays is the order in which the writer receives the quantities, and a record without
// points is written as 0.
std::string FractureContact::writeFractures(const GeomechanicsVtkWriter& writer, int step, double time) const {
  const std::size_t P = idx(m_pointCount);
  const std::vector<const double*> arrays{m_traction.data(),     m_traction.data() + P, m_traction.data() + 2 * P,
                                          m_jump.data(),         m_normalPenalty.data(), m_jump.data() + 2 * P};
  std::vector<std::vector<double>> means(arrays.size(), std::vector<double>(m_model.fractures.size(), 0.0));
  for (std::size_t r = 0; r < m_model.fractures.size(); ++r) {
    const std::vector<int>& points = m_model.fractures[r].pointIndices;
    if (points.empty()) continue;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
      double sum = 0.0;
      for (int p : points) sum += arrays[i][idx(p)];
      means[i][r] = sum / static_cast<double>(points.size());
    }
  }
  return writer.writeFractureFile(step, time, means);
}

// Returns the largest change of the normal jump since the previous call and moves the checkpoint
// forward. A second call without new committed evaluations therefore returns 0, so call it once
// per comparison.
double FractureContact::apertureChange() {
  const std::size_t P = idx(m_pointCount);
  double largest = 0.0;
  for (std::size_t p = 0; p < P; ++p) {
    largest = std::max(largest, std::abs(m_jump[p] - m_openingCheckpoint[p]));
    m_openingCheckpoint[p] = m_jump[p];
  }
  return largest;
}

// Without tables the result is 0. In evaluateContact this means a friction limit of 0: unless a
// status is forced or held, any tangential traction on a closed point makes it slip without shear
// resistance.
template <>
void FractureContact::lookup<double>(int set, int from, int to, const double& x, double& out) const {
  out = 0.0;
  if (m_tables != nullptr) m_tables->lookup(set, from, to, x, out);
}
template <>
void FractureContact::lookup<ADScalar>(int set, int from, int to, const ADScalar& x, ADScalar& out) const {
  out = 0.0;
  if (m_tables != nullptr) m_tables->interpolate(set, from, to, x, out);
}

// Returns the size of the tangential jump and fills jump, traction and bulk in the local frame.
// With commit false the tractions and jumps of the step are left alone, but the call still has
// effects: it sets m_status, counts the point, stores the change of normal traction, clears the
// slip increment in model 1 and clears the committed shear traction of an open point.
template <class S>
double FractureContact::evaluateContact(int record, int point, const S* frame, const S* uPlus, const S* uMinus,
                                        const S* cell0, const S* cell1, int& status, S* jump, S* traction, S* bulk,
                                        bool commit) {
  using std::sqrt;
  const GMFracture& rec = m_model.fractures[idx(record)];
  const GMFace& face = m_model.faces[idx(rec.face)];
  const int set = rec.contactTable;
  const std::size_t P = idx(m_pointCount);
  const std::size_t p = idx(pointOf(record, point));
  const double kn = m_normalPenalty[p];
  const double kt = m_tangentialPenalty[p];

  // Kinematics: jump in the local frame, its increment over the step, the
  // bulk traction from the two cells weighted by their Jacobians.
  S diff[3], D[3], B[3], T[3];
  for (int k = 0; k < 3; ++k) diff[k] = uPlus[k] - uMinus[k];
  const double j0 = m_model.cells[idx(face.cells[0])].centreJacobian;
  const double j1 = m_model.cells[idx(face.cells[1])].centreJacobian;
  // The weights add up to 1: Jacobians 3 and 1 give 0.75 and 0.25. The average of the cell vectors
  // enters B with a minus sign.
  const double w0 = j0 / (j0 + j1);
  const double w1 = 1.0 - w0;
  for (int c = 0; c < 3; ++c) {
    D[c] = frame[3 * c] * diff[0];
    B[c] = 0.0;
    for (int k = 1; k < 3; ++k) D[c] += frame[3 * c + k] * diff[k];
    for (int k = 0; k < 3; ++k) {
      S cellSum = w0 * cell0[k];
      cellSum += w1 * cell1[k];
      B[c] -= frame[3 * c + k] * cellSum;
    }
    jump[c] = D[c];
  }
  // Taken from plain values, as it serves for tests and scaling; the slip branch forms its own
  // norm in S so that derivatives survive.
  const double dt = std::sqrt(contactValue(D[1]) * contactValue(D[1]) + contactValue(D[2]) * contactValue(D[2]));

  // Tabulated normal law: beyond the first normal-jump entry of a table
  // whose last entry is not 0.
  bool tabulated = false;
  if (m_tables != nullptr) {
    const std::vector<double>& x = m_tables->slot(set, 0);
    if (!x.empty()) {
      const double last = x[std::min<std::size_t>(9999, x.size() - 1)];
      tabulated = contactValue(D[0]) > x[0] && last != 0.0;
    }
  }

  switch (m_penaltyModel) {
    case 0:
      if (tabulated) lookup(set, 0, 1, D[0], T[0]);
      else T[0] = kn * D[0];
      for (int c = 1; c < 3; ++c) {
        T[c] = kt * D[c];
        // Incremental law: old traction plus kt times the change of the jump. With kt = 10, an old
        // jump of 0.1, an old traction of 2 and D = 0.3 the result is 4. The old values are plain
        // numbers, so derivatives come from D alone.
        T[c] += -kt * m_jumpOld[idx(c) * P + p] + m_tractionOld[idx(c) * P + p];
      }
      break;
    case 1:
      // Cleared at every evaluation so that the increment reflects the latest one; slips of
      // earlier iterations must not add up within a step.
      m_slipIncrement[P + p] = m_slipIncrement[2 * P + p] = 0.0;
      if (tabulated) {
        S jumpOfBulk;
        // The table is read backwards here, from traction to jump: it gives the jump that belongs
        // to the bulk traction, and the penalty acts on the deviation from it. The untabulated
        // branch takes that jump as 0.
        lookup(set, 1, 0, B[0], jumpOfBulk);
        S excess = D[0] - jumpOfBulk;
        T[0] = kn * excess;
        T[0] += B[0];
      } else {
        T[0] = kn * D[0];
        T[0] += B[0];
      }
      for (int c = 1; c < 3; ++c) {
        T[c] = kt * D[c];
        T[c] += B[c];
        // Slip from finished steps is taken off the elastic jump, so a point that slipped earlier
        // does not build up traction for that distance again.
        T[c] -= kt * m_accumulatedSlip[idx(c) * P + p];
      }
      break;
    default:
      // The last committed normal traction is the base and the penalty adds to it, as in an
      // augmented Lagrangian update. Repeated commits on a closed point keep adding kn times the
      // remaining jump.
      T[0] = kn * D[0];
      T[0] += m_committedNormalTraction[p];
      for (int c = 1; c < 3; ++c) {
        T[c] = kt * D[c];
        T[c] += -kt * m_jumpOld[idx(c) * P + p] + m_tractionOld[idx(c) * P + p] +
                m_committedShearTraction[idx(c - 1) * P + p];
      }
      break;
  }

  S tau;
  // The friction limit depends on the trial normal traction, so in the slip branch its derivatives
  // pass into the shear traction through tau.
  lookup(set, 1, 2, T[0], tau);
  const double tt = std::sqrt(contactValue(T[1]) * contactValue(T[1]) + contactValue(T[2]) * contactValue(T[2]));
  status = contactStatus(record, point, contactValue(D[0]), contactValue(T[0]), tt, contactValue(tau),
                         static_cast<int>(m_frozenStatus[p]));
  m_status[p] = status;

  auto commitTractions = [&] {
    m_committedNormalTraction[p] = contactValue(T[0]);
    m_committedShearTraction[p] = contactValue(T[1]);
    m_committedShearTraction[P + p] = contactValue(T[2]);
  };
  if (status == kStick) {
    if (commit) commitTractions();
    ++m_stickCount;
  } else if (status == kSlip) {
    // Slip replaces the trial shear by one of size tau along the tangential jump: D = (3, 4) and
    // tau = 10 give T = (6, 8). With no tangential jump there is no direction, so the shear stays
    // 0, and the root, whose derivative is infinite at 0, is not taken.
    T[1] = 0.0;
    T[2] = 0.0;
    if (dt > 0.0) {
      S squared = D[1] * D[1];
      squared += D[2] * D[2];
      S norm = sqrt(squared);
      for (int c = 1; c < 3; ++c) {
        S along = D[c] / norm;
        T[c] = tau * along;
      }
      // The slip is the distance by which the elastic shear exceeds the limit: tt = 5, tau = 3 and
      // kt = 10 give 0.2, split along the jump. Model 1 subtracts it in later steps through
      // m_accumulatedSlip.
      if (commit)
        for (int c = 1; c < 3; ++c)
          m_slipIncrement[idx(c) * P + p] = (tt - contactValue(tau)) / kt * contactValue(D[c]) / dt;
    }
    if (commit) commitTractions();
    ++m_slipCount;
  } else {
    for (S& t : T) t = 0.0;
    m_committedShearTraction[p] = m_committedShearTraction[P + p] = 0.0;
    ++m_gapCount;
  }
  // Runs after the status branches, so for records with status 3 the curve value replaces the
  // first shear component they produced.
  if (rec.fractureStatus == 3 && status != kGap) shearCurveTraction(record, status, D, T);

  for (int c = 0; c < 3; ++c) {
    traction[c] = T[c];
    // Model 0 hands back the traction from the neighbouring cells; the other models return the
    // contact traction in both outputs.
    bulk[c] = m_penaltyModel == 0 ? B[c] : T[c];
  }
  if (commit) {
    for (int c = 0; c < 3; ++c) {
      m_traction[idx(c) * P + p] = contactValue(T[c]);
      m_jump[idx(c) * P + p] = contactValue(D[c]);
    }
  } else {
    // A trial call records how far its normal traction lies below the last committed one; an open
    // point records 0.
    m_normalTractionChange[p] = status == kGap ? 0.0 : m_traction[p] - contactValue(T[0]);
  }
  return dt;
}

// The tests are ordered by priority. Negative normal traction opens the point even if its record
// forces slip or stick; a forced status beats a held one; only then does friction decide. A
// traction exactly at the limit still sticks.
int FractureContact::contactStatus(int record, int /*point*/, double /*normalJump*/, double normalTraction,
                                   double tangentialTraction, double slipLimit, int heldStatus) const {
  if (normalTraction < 0.0) return kGap;
  const int forced = m_model.fractures[idx(record)].fractureStatus;
  if (forced == 1) return kSlip;
  if (forced == 2) return kStick;
  // kFree matches none of these and falls through to the friction test.
  if (heldStatus == kGap || heldStatus == kSlip || heldStatus == kStick) return heldStatus;
  return tangentialTraction > slipLimit ? kSlip : kStick;
}

// Interpolates linearly between shear curves tabulated at several normal tractions. With levels 10
// and 20, a normal traction of 15 and curve values 2 and 4, the result is 3. Outside the levels
// the nearest curve is used unchanged. Without tables or levels the traction from the caller stays
// as it is.
template <class S>
void FractureContact::shearCurveTraction(int record, int /*status*/, const S* jump, S* traction) const {
  using std::sqrt;
  if (m_tables == nullptr) return;
  const int set = m_model.fractures[idx(record)].contactTable;
  const std::vector<double>& levels = m_tables->shearLevels(set);
  if (levels.empty()) return;
  const double g = contactValue(traction[0]);
  const int m = static_cast<int>(levels.size());
  int low = 0, high = 0;
  if (g <= levels[0]) {
    low = high = 0;
  } else if (g > levels[idx(m - 1)]) {
    low = high = m - 1;
  } else {
    // g now lies above the first level and not above the last, so high is between 1 and m - 1 and
    // low is valid. The search needs the levels in ascending order.
    high = static_cast<int>(std::lower_bound(levels.begin(), levels.end(), g) - levels.begin());
    low = high - 1;
  }
  S squared = jump[1] * jump[1];
  squared += jump[2] * jump[2];
  S magnitude;
  // The derivative of sqrt is infinite at 0, so a zero jump uses a constant 0 instead.
  if (contactValue(squared) > 0.0) magnitude = sqrt(squared);
  else magnitude = 0.0;
  S fLow;
  lookup(set, FractureTables::kShearSlot, FractureTables::kShearSlot + 1 + 2 * low, magnitude, fLow);
  if (low == high) {
    traction[1] = fLow;
    return;
  }
  S fHigh;
  lookup(set, FractureTables::kShearSlot, FractureTables::kShearSlot + 1 + 2 * high, magnitude, fHigh);
  const double span = levels[idx(high)] - levels[idx(low)];
  S rise = fHigh - fLow;
  // Keeping the distance to the lower level in S lets the result depend on the normal traction as
  // well as on the slip.
  S along = traction[0] - levels[idx(low)];
  S share = along * rise;
  share /= span;
  traction[1] = fLow + share;
}

// Keeps the last five statuses of each point and uses them to stop points that keep switching.
// Iteration 1 fills the window with the caller's statuses, releases held points and resets
// counter, which the caller has to advance.
void FractureContact::recordStatusHistory(int record, std::vector<int>& statuses, int& counter, int newtonIteration) {
  const GMFracture& rec = m_model.fractures[idx(record)];
  if (newtonIteration == 1) {
    for (int j = 0; j < rec.pointCount; ++j) {
      const std::size_t p = idx(pointOf(record, j));
      std::fill(m_statusHistory[p].begin(), m_statusHistory[p].end(), static_cast<double>(statuses[p]));
      m_frozenStatus[p] = kFree;
    }
    counter = 0;
  }
  for (int j = 0; j < rec.pointCount; ++j) {
    const std::size_t p = idx(pointOf(record, j));
    std::vector<double>& h = m_statusHistory[p];
    h.erase(h.begin());
    h.push_back(static_cast<double>(m_status[p]));
    double sum = 0.0;
    for (double v : h) sum += v;
    // After more than 100 counts, a window mean above 1.5 holds the point as a gap: entries 2, 2,
    // 2, 1, 1 have mean 1.6. The second test comes last on purpose of order, so a point the caller
    // already lists as a gap ends up released.
    if (counter > 100) {
      if (sum / 5.0 > 1.5) m_frozenStatus[p] = kGap;
      if (statuses[p] == kGap) m_frozenStatus[p] = kFree;
    }
  }
}

// Reads the aperture from the point's stored AD traction, which must be current, using column 4
// once the point has slipped or opened and column 3 while it has stayed closed. A negative table
// result becomes a constant 0, which drops its derivatives too.
void FractureContact::pointAperture(int record, int point, ADScalar& out) {
  const int set = m_model.fractures[idx(record)].contactTable;
  const std::size_t p = idx(pointOf(record, point));
  const bool opened = m_slipState[p] == 3 || m_status[p] != kStick;
  lookup(set, 1, opened ? 4 : 3, m_pointTractionAD[p], out);
  if (out.value() < 0.0) out = 0.0;
}

// Uses the weights as one factor per cell, with the cells listed from indices[2] on. Each cell
// contributes its weighted mean aperture; the first two are multiplied and divided by the sum of
// the rest, so means 2, 3, 4 and 1 give 6 / 5 = 1.2 before kConnectionFactor. On a false return
// out is unchanged.
bool FractureContact::connectionTransmissibility(int connection, ADScalar& out) {
  const std::vector<int>& indices = m_model.transUpdateIndices[idx(connection)];
  const std::vector<double>& weights = m_model.transUpdateWeights[idx(connection)];
  const std::size_t n = weights.size();
  if (n == 0 || indices.size() < 2 + n || indices[1] != 3 || n < 3) return false;
  if (m_connectionScratch.size() < n) m_connectionScratch.assign(n, ADScalar(0.0));
  ADScalar aperture;
  for (std::size_t d = 0; d < n; ++d) {
    const int cell = indices[2 + d];
    const int record = cell >= 0 && cell < static_cast<int>(m_flowCellFractureFace.size())
                           ? m_flowCellFractureFace[idx(cell)]
                           : -1;
    if (record < 0 || record >= m_fracturedFaceCount) return false;
    const int points = m_model.fractures[idx(record)].pointCount;
    ADScalar& mean = m_connectionScratch[d];
    mean = 0.0;
    for (int j = 0; j < points; ++j) {
      pointAperture(record, j, aperture);
      mean += aperture * (weights[d] / points);
    }
  }
  ADScalar product = m_connectionScratch[0] * m_connectionScratch[1];
  ADScalar sum = m_connectionScratch[2];
  for (std::size_t d = 3; d < n; ++d) sum += m_connectionScratch[d];
  // All the remaining cells are closed, so there is nothing to divide by and the caller keeps its
  // earlier value.
  if (sum.value() == 0.0) return false;
  out = product / sum;
  out *= kConnectionFactor;
  return true;
}

// Iteration 0 forgets the previous values, so the first result of a step is accepted without
// comparison. A connection that cannot be evaluated keeps what was stored before.
void FractureContact::updateTransmissibilities(int newtonIteration) {
  if (newtonIteration == 0) {
    std::fill(m_fractureTransmissibilityOld.begin(), m_fractureTransmissibilityOld.end(), 0.0);
    std::fill(m_hasPreviousTransmissibility.begin(), m_hasPreviousTransmissibility.end(), 0);
  }
  ADScalar t;
  for (int i = 0; i < m_fractureConnectionCount; ++i) {
    if (!connectionTransmissibility(i, t)) continue;
    ADScalar& stored = m_fractureTransmissibility[idx(i)];
    stored = t;
    const double old = m_fractureTransmissibilityOld[idx(i)];
    if (m_hasPreviousTransmissibility[idx(i)]) {
      // Change in percent of the new value; the tiny lower bound avoids dividing by 0 when that
      // value is 0.
      const double change = std::abs(t.value() - old) / std::max(std::abs(t.value()), 1e-300) * 100.0;
      // Late in the iteration the value is held to help convergence: past iteration 5 when it
      // moves by less than 0.1 percent, past 10 regardless. At iteration 6, old 2.000 and new
      // 2.001 differ by 0.05 percent, so 2.000 stays. As old is a plain number, the held value has
      // no derivatives.
      if ((newtonIteration > 5 && change < 0.1) || newtonIteration > 10) stored = old;
    }
    m_fractureTransmissibilityOld[idx(i)] = stored.value();
    m_hasPreviousTransmissibility[idx(i)] = 1;
  }
}

// A stored 0 means that no usable value exists; out is then left untouched and the caller must
// check the return value.
bool FractureContact::fractureTransmissibility(int connection, ADScalar& out) const {
  const ADScalar& stored = m_fractureTransmissibility[idx(connection)];
  if (stored.value() == 0.0) return false;
  out = stored;
  return true;
}

// The template bodies live in this source file, so other sources can link only against the scalar
// types listed here. A further type needs its own lookup specialisation as well.
template double FractureContact::evaluateContact<double>(int, int, const double*, const double*, const double*,
                                                         const double*, const double*, int&, double*, double*,
                                                         double*, bool);
template double FractureContact::evaluateContact<ADScalar>(int, int, const ADScalar*, const ADScalar*, const ADScalar*,
                                                           const ADScalar*, const ADScalar*, int&, ADScalar*,
                                                           ADScalar*, ADScalar*, bool);
template void FractureContact::shearCurveTraction<double>(int, int, const double*, double*) const;
template void FractureContact::shearCurveTraction<ADScalar>(int, int, const ADScalar*, ADScalar*) const;

}  // namespace kova
