// The contact sweep after a Newton update (deformed frames, committing
// contact evaluation, nodal contact forces) and the saved contact state.
#include <cmath>
#include <sstream>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "geomechanics/FractureContact.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/StandardElements.hpp"

namespace kova {

using tanglo::ADScalar;

namespace {
std::size_t idx(int i) { return static_cast<std::size_t>(i); }

// Works for double and for ADScalar: the using-declaration makes std::sqrt visible, while
// argument-dependent lookup finds the overload for ADScalar. The vector must have a non-zero
// length, because each component is divided by it.
template <class S>
void normalise(S* v) {
  using std::sqrt;
  S squared = v[0] * v[0];
  squared += v[1] * v[1];
  squared += v[2] * v[2];
  const S length = sqrt(squared);
  for (int i = 0; i < 3; ++i) v[i] /= length;
}
}  // namespace

// Unit normal of the plane through the first three nodes, taken as (x2 - x0) cross (x1 - x0). That
// order fixes the sign: nodes (0,0,0), (1,0,0), (0,1,0) give (0,0,-1). The nodes must not lie on
// one line.
template <class S>
void triangleNormal(const S* x, S* n) {
  S a[3], b[3];
  for (int i = 0; i < 3; ++i) {
    a[i] = x[6 + i] - x[i];
    b[i] = x[3 + i] - x[i];
  }
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    n[i] = a[j] * b[k];
    n[i] -= a[k] * b[j];
  }
  normalise(n);
}

// Fills r with three unit rows: the deformed normal, the reference tangent with its normal part
// removed, and their cross product. Entries 3 to 5 of the reference frame supply the tangent, so
// the in-plane axes follow the face as it turns instead of jumping to an arbitrary direction. That
// tangent must not be parallel to the deformed normal.
template <class S>
void localFrame(const std::vector<double>& referenceFrame, const S* x, S* r) {
  triangleNormal(x, r);
  S s = r[0] * referenceFrame[3];
  s += r[1] * referenceFrame[4];
  s += r[2] * referenceFrame[5];
  for (int i = 0; i < 3; ++i) {
    r[3 + i] = r[i] * s;
    r[3 + i] = referenceFrame[3 + idx(i)] - r[3 + i];
  }
  normalise(r + 3);
  // Needs no normalising: the first two rows are already unit length and perpendicular, so their
  // cross product has unit length too.
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    r[6 + i] = r[j] * r[3 + k];
    r[6 + i] -= r[k] * r[3 + j];
  }
}

// The template bodies live in this source file, so other translation units can link only against
// the scalar types instantiated here.
template void triangleNormal<double>(const double*, double*);
template void triangleNormal<ADScalar>(const ADScalar*, ADScalar*);
template void localFrame<double>(const std::vector<double>&, const double*, double*);
template void localFrame<ADScalar>(const std::vector<double>&, const ADScalar*, ADScalar*);

// One pass over the contact points of every fractured face, shared by the three public entry
// points. A null forces pointer stops the work at each point after the contact evaluation; when
// forces is given, loadMagnitudes must be given too. A negative limit turns off the traction
// check, and that check is the only way to get false back.
template <class S, class Displacement, class Pressure, class Forces, class Tractions>
bool FractureContact::sweep_(const Pressure& pressure, const Displacement& displacement, Forces* forces,
                             std::vector<double>* loadMagnitudes, const Tractions& cellTractions, bool commit,
                             double limit) {
  const double scale = m_model.pressureScale;
  S x[9], frame[9], tractions[6], uPlus[3], uMinus[3], jump[3], t[3], b[3], e[3], global[3];
  double xiGauss[3] = {0, 0, 0}, xiPlus[3] = {0, 0, 0};
  for (int r = 0; r < m_fracturedFaceCount; ++r) {
    const GMFracture& rec = m_model.fractures[idx(r)];
    const GMFace& face = m_model.faces[idx(rec.face)];
    const StandardElement& kind = m_elements.kind(rec.kind);
    // The deformed positions come from the first three nodes of side A alone, as reference
    // coordinates plus displacement. One frame per face then serves all its points.
    for (int a = 0; a < 3; ++a)
      for (int c = 0; c < 3; ++c)
        x[3 * a + c] = displacement(rec.nodesA[idx(a)], c) + m_model.nodeCoordinates[idx(rec.nodesA[idx(a)])][idx(c)];
    localFrame(face.frame, x, frame);
    for (int j = 0; j < rec.pointCount; ++j) {
      const std::size_t p = idx(pointOf(r, j));
      // Cleared for each point because the callback is optional: without one, evaluateContact
      // receives zeros and not the previous point's tractions.
      for (S& v : tractions) v = 0.0;
      if (cellTractions) cellTractions(r, j, frame, tractions);
      m_elements.gaussPoint(rec.kind, j, xiGauss);
      // Side A is evaluated at the stored projection of the point and side B at the Gauss point
      // itself, so the two sides can use different shape values. The third coordinate stays zero.
      xiPlus[0] = m_projection[2 * p];
      xiPlus[1] = m_projection[2 * p + 1];
      for (int c = 0; c < 3; ++c) uPlus[c] = uMinus[c] = 0.0;
      for (std::size_t k = 0; k < rec.nodesA.size(); ++k) {
        const double ak = m_elements.shapeValue(static_cast<int>(k), rec.kind, xiPlus);
        const double bk = m_elements.shapeValue(static_cast<int>(k), rec.kind, xiGauss);
        for (int c = 0; c < 3; ++c) {
          uPlus[c] += ak * displacement(rec.nodesA[k], c);
          uMinus[c] += bk * displacement(rec.nodesB[k], c);
        }
      }
      int status = 0;
      evaluateContact<S>(r, j, frame, uPlus, uMinus, tractions, tractions + 3, status, jump, t, b, commit);
      // The magnitude is compared and equality passes: with a limit of 5, a change of -5 is
      // accepted and -6 ends the sweep. Leaving early means the later points and faces are not
      // evaluated.
      if (limit >= 0.0 && std::abs(m_normalTractionChange[p]) > limit) return false;
      if (forces == nullptr) continue;
      m_pointTractionAD[p] = b[0];
      // Dividing by the pressure scale brings the contact traction to the unit of the fluid
      // pressure before they are added. The pressure acts along the normal only, so the two shear
      // components get none.
      e[0] = t[0] / scale;
      e[0] += pressure[p];
      e[1] = t[1] / scale;
      e[2] = t[2] / scale;
      // The integration weight of this point; the Jacobian is the one stored with the face, not
      // one of the deformed triangle.
      const double w = kind.weightFactor * kind.gaussWeights[idx(j)] * face.gaussJacobians[idx(j)];
      // The rows of the frame are the local axes, so summing axis times component turns the local
      // traction into global directions.
      for (int i = 0; i < 3; ++i) {
        global[i] = frame[i] * e[0];
        global[i] += frame[3 + i] * e[1];
        global[i] += frame[6 + i] * e[2];
      }
      for (std::size_t k = 0; k < rec.nodesA.size(); ++k) {
        const int a = rec.nodesA[k], bNode = rec.nodesB[k];
        // A node shared by both sides has one displacement and cannot separate from itself, so it
        // takes neither a force pair nor a load magnitude.
        if (a == bNode) continue;
        const double alpha = m_elements.shapeValue(static_cast<int>(k), rec.kind, xiPlus) * w;
        const double beta = m_elements.shapeValue(static_cast<int>(k), rec.kind, xiGauss) * w;
        // Side A and side B get opposite signs. The magnitudes add absolute values so that
        // opposing contributions do not cancel: +3 and -3 at one node leave a force of 0 but a
        // magnitude of 6.
        for (int c = 0; c < 3; ++c) {
          (*forces)[3 * idx(a) + idx(c)] -= alpha * global[c];
          (*forces)[3 * idx(bNode) + idx(c)] += beta * global[c];
          (*loadMagnitudes)[3 * idx(a) + idx(c)] += alpha * std::abs(contactValue(global[c]));
          (*loadMagnitudes)[3 * idx(bNode) + idx(c)] += beta * std::abs(contactValue(global[c]));
        }
      }
    }
  }
  if (forces != nullptr)
    Logger::instance().channel(3) << "-- Statuses(total, gap, slip, stick) :" << m_pointCount << "\t" << m_gapCount
                                  << "\t" << m_slipCount << "\t" << m_stickCount << "\n";
  return true;
}

// The committing sweep, with derivatives. The current statuses are saved as previous ones before
// the sweep can change them. The sweep adds to contactForces and loadMagnitudes without clearing
// them.
void FractureContact::updateStatuses(const tanglo::ADVector& fracturePointPressure, const DisplacementOf& displacement,
                                     tanglo::ADVector& contactForces, std::vector<double>& loadMagnitudes,
                                     int newtonIteration, const CellTractions& cellTractions) {
  m_stickCount = m_slipCount = m_gapCount = 0;
  for (int r = 0; r < m_fracturedFaceCount; ++r) {
    for (int j = 0; j < m_model.fractures[idx(r)].pointCount; ++j) {
      const std::size_t p = idx(pointOf(r, j));
      m_statusPrevious[p] = m_status[p];
    }
    // Called once all points of the face are copied, and with the update count before its
    // increment, so the first update is recorded as number 0.
    recordStatusHistory(r, m_statusPrevious, m_statusUpdateCount, newtonIteration);
  }
  ++m_statusUpdateCount;
  sweep_<ADScalar>(fracturePointPressure, displacement, &contactForces, &loadMagnitudes, cellTractions, true, -1.0);
}

// The same force assembly in plain doubles and without committing. Displacements are interleaved
// by node: component 1 of node 2 is entry 7.
void FractureContact::evaluateTrialContact(const std::vector<double>& fracturePointPressure,
                                           const std::vector<double>& displacements, std::vector<double>& trialContact,
                                           std::vector<double>& loadMagnitudes,
                                           const std::function<void(int, int, const double*, double*)>& cellTractions) {
  m_stickCount = m_slipCount = m_gapCount = 0;
  auto u = [&displacements](int node, int c) { return displacements[3 * idx(node) + idx(c)]; };
  sweep_<double>(fracturePointPressure, u, &trialContact, &loadMagnitudes, cellTractions, false, -1.0);
}

bool FractureContact::checkNormalTractionChange(
    const std::vector<double>& fracturePointPressure, const std::vector<double>& displacements, double limit,
    const std::function<void(int, int, const double*, double*)>& cellTractions) {
  m_stickCount = m_slipCount = m_gapCount = 0;
  auto u = [&displacements](int node, int c) { return displacements[3 * idx(node) + idx(c)]; };
  // The template arguments are spelled out because the force type cannot be deduced from nullptr.
  // A negative limit would make this return true whatever the change.
  return sweep_<double, decltype(u), std::vector<double>, std::vector<double>>(fracturePointPressure, u, nullptr,
                                                                              nullptr, cellTractions, false, limit);
}

namespace {
// Written as the first value and compared exactly on loading; raise it whenever the layout below
// changes, so that older states are refused.
constexpr double kStateVersion = 2.0;
}

// Layout: version, P, connections; then per point status, previous status,
// slip state, held status, committed normal traction, the five history
// values; the two sides' hardening (old, current; 2 P each) and plastic
// strains (old, current; 18 P each); per component and point traction, old
// traction, jump, old jump, accumulated slip, slip increment; the committed
// shear tractions (2 P); per connection the transmissibility and its
// previous-iteration value.
std::vector<double> FractureContact::saveState() const {
  const std::size_t P = idx(m_pointCount);
  std::vector<double> out{kStateVersion, static_cast<double>(P), static_cast<double>(m_fractureConnectionCount)};
  for (std::size_t p = 0; p < P; ++p) {
    out.insert(out.end(), {static_cast<double>(m_status[p]), static_cast<double>(m_statusPrevious[p]),
                           static_cast<double>(m_slipState[p]), m_frozenStatus[p], m_committedNormalTraction[p]});
    out.insert(out.end(), m_statusHistory[p].begin(), m_statusHistory[p].end());
  }
  // The order of this list must stay the same as in loadState, because the values carry no labels.
  for (const std::vector<double>* v :
       {&m_pointValueOld, &m_pointValue, &m_sidePlasticStrainOld, &m_sidePlasticStrain, &m_traction, &m_tractionOld, &m_jump, &m_jumpOld, &m_accumulatedSlip, &m_slipIncrement, &m_committedShearTraction})
    out.insert(out.end(), v->begin(), v->end());
  for (int i = 0; i < m_fractureConnectionCount; ++i) {
    // Only the value is stored, not the derivatives; loadState assigns it back as a plain number.
    out.push_back(m_fractureTransmissibility[idx(i)].value());
    out.push_back(m_fractureTransmissibilityOld[idx(i)]);
  }
  return out;
}

std::size_t FractureContact::stateLength() const {
  const std::size_t P = idx(m_pointCount);
  // Per point: 5 scalars and 5 history values, 4 hardening values, 36 plastic strains, then six
  // arrays of 3 and 2 shear tractions, 70 in all. Two points and three connections give 3 + 140 +
  // 6 = 149. Any array added to saveState must be counted here.
  return 3 + 10 * P + 4 * P + 36 * P + 20 * P + 2 * idx(m_fractureConnectionCount);
}

void FractureContact::loadState(std::span<const double> state) {
  const std::size_t P = idx(m_pointCount);
  const std::size_t expected = stateLength();
  // The length is tested first, so the three header entries are read only when they exist.
  if (state.size() != expected || state[0] != kStateVersion || state[1] != static_cast<double>(P) ||
      state[2] != static_cast<double>(m_fractureConnectionCount)) {
    std::ostringstream msg;
    msg << "Fracture contact state: " << state.size() << " values saved, " << expected << " expected for "
        << P << " contact points and " << m_fractureConnectionCount << " connections\n";
    fatal(msg.str(), 1);
  }
  std::size_t at = 3;
  for (std::size_t p = 0; p < P; ++p) {
    m_status[p] = static_cast<int>(state[at++]);
    m_statusPrevious[p] = static_cast<int>(state[at++]);
    m_slipState[p] = static_cast<int>(state[at++]);
    m_frozenStatus[p] = state[at++];
    m_committedNormalTraction[p] = state[at++];
    for (double& h : m_statusHistory[p]) h = state[at++];
  }
  // Fills the arrays in place by their present sizes, so they must already be allocated for this
  // number of points.
  for (std::vector<double>* v :
       {&m_pointValueOld, &m_pointValue, &m_sidePlasticStrainOld, &m_sidePlasticStrain, &m_traction, &m_tractionOld, &m_jump, &m_jumpOld, &m_accumulatedSlip, &m_slipIncrement, &m_committedShearTraction})
    for (double& x : *v) x = state[at++];
  for (int i = 0; i < m_fractureConnectionCount; ++i) {
    m_fractureTransmissibility[idx(i)] = state[at++];
    m_fractureTransmissibilityOld[idx(i)] = state[at++];
  }
}

}  // namespace kova
