// The fracture contact in the mechanics block: the fluid pressure of the
// contact points, the committing contact sweep after a Newton update, the
// stress of the face's two cells at a contact point, and the choice of the
// step multiplier of a Newton update on a fractured model (normal-traction
// halving, opening halving, line search on the trial residual).
#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "geomechanics/ConstitutiveModelKernel.hpp"
#include "geomechanics/FractureContact.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "geomechanics/MechanicsTrialResidual.hpp"
#include "geomechanics/StandardElements.hpp"

namespace kova {

using tanglo::ADScalar;
using tanglo::ADVector;

namespace {

// Feeds fracture contact into the mechanics block and picks the fraction of a Newton update to
// apply. Point pressures come from the flow cells and are kept twice, with derivatives and as
// plain values. The committing sweep uses the first set and writes contact forces and plastic
// state, while the trial evaluations use the second and start from the old plastic state.
// stepMultiplierFor chooses between the halving searches and the line search, which all move
// displacements to u - m du in one shared set of trial vectors. Both routes get cell stresses
// through a callback that is left empty on uncoupled models.
std::size_t idx(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// Without a flow layout the pressures keep what they held and only their plain values are
// refreshed. With one, every point is zeroed first, so a point with no valid flow cell ends at 0.
// The value array must already match the pressure array in length, since nothing here resizes it.
void MechanicsEquations::readFracturePointPressures() {
  if (!m_contact) return;
  if (m_layout != nullptr && !m_flowCellProperties.empty()) {
    // Derivatives with respect to flow unknowns stay only when flow and mechanics are solved
    // together; otherwise the pressure enters the contact as a constant.
    const bool keepGradients = m_model->coupled && !m_sequential;
    for (ADScalar& p : m_fracturePointPressure) p = 0.0;
    for (const auto& [flowCell, point] : m_model->flowCellFracturePoints) {
      if (flowCell < 0 || idx(flowCell) >= m_flowCellProperties.size() || point < 0 ||
          idx(point) >= m_fracturePointPressure.size())
        continue;
      const std::span<const ADScalar> properties(m_flowCellProperties[idx(flowCell)], idx(m_layout->propertyCount));
      ADScalar& p = m_fracturePointPressure[idx(point)];
      phaseWeightedPressure(properties, *m_layout, p);
      if (!keepGradients) p.makeConstant();
    }
  }
  for (std::size_t p = 0; p < m_fracturePointPressure.size(); ++p)
    m_fracturePointPressureValues[p] = m_fracturePointPressure[p].value();
}

// Rebuilds forces and magnitudes from zero, so repeating the sweep does not add them twice. The
// stale flag is cleared even without contact, because computeResidual calls this whenever the flag
// is set. The iteration number handed on is at least 1, also before the first Newton step.
void MechanicsEquations::updateContact() {
  m_contactStale = false;
  if (!m_contact) return;
  for (ADScalar& f : m_contactForces) f = 0.0;
  m_contactMagnitudes.assign(3 * idx(m_nodeCount), 0.0);
  m_fracturePointPressureValues.resize(m_fracturePointPressure.size());
  for (std::size_t p = 0; p < m_fracturePointPressure.size(); ++p)
    m_fracturePointPressureValues[p] = m_fracturePointPressure[p].value();
  FractureContact::CellTractions tractions;
  if (m_model->coupled)
    tractions = [this](int record, int point, const ADScalar* frame, ADScalar* out) {
      contactCellTractions(record, point, frame, out);
    };
  m_contact->updateStatuses(
      m_fracturePointPressure, [this](int node, int c) -> const ADScalar& { return m_nodeDisplacements[idx(node)][c]; },
      m_contactForces, m_contactMagnitudes, std::max(1, m_newtonIteration), tractions);
}

void MechanicsEquations::updateFractures(int newtonIteration) {
  if (m_contact && m_model->coupled) m_contact->updateTransmissibilities(std::max(1, newtonIteration));
}

// In a sequential solve the result loses its derivatives, so the flow Jacobian gets no entries for
// displacements through it.
bool MechanicsEquations::fractureTransmissibility(int connection, ADScalar& out) const {
  if (!m_contact) return false;
  const bool found = m_contact->fractureTransmissibility(connection, out);
  if (m_sequential) out.makeConstant();
  return found;
}

// The returned pointer refers to a shared buffer that the next call overwrites, so use it before
// asking for the other side. Points of side 1 follow all those of side 0: with 4 points per
// record, side 1, point 2 is entry 6.
const double* MechanicsEquations::contactPointGradients(int record, int point, int side) {
  const GMFracture& rec = m_model->fractures[idx(record)];
  const GMFace& face = m_model->faces[idx(rec.face)];
  const GMCell& cell = m_model->cells[idx(face.cells[idx(side)])];
  const std::size_t at = idx(side * rec.pointCount + point);
  m_contactGradients.assign(3 * idx(cell.nodeCount), 0.0);
  m_elements->shapeGradients(cell.elementKind, rec.cellPoints[at].data(), rec.cellInverseJacobians[at].data(),
                             m_contactGradients.data());
  return m_contactGradients.data();
}

// Component k of the traction is (p n_k + sum_l S_kl n_l) times pressureScale, with n the first
// three entries of frame, which turns bar into Pa. Side s writes out[3s] to out[3s + 2], so a face
// with one cell leaves the last three untouched. The plastic state is read from the old arrays and
// written to the current ones, so a repeated sweep starts from the same state.
void MechanicsEquations::contactCellTractions(int record, int point, const ADScalar* frame, ADScalar* out) {
  const GMFracture& rec = m_model->fractures[idx(record)];
  const GMFace& face = m_model->faces[idx(rec.face)];
  const int p = m_contact->pointOf(record, point);
  const std::size_t P = idx(m_contact->pointCount());
  const double scale = m_model->pressureScale;
  const ADScalar& fluid = m_fracturePointPressure[idx(p)];
  for (int s = 0; s < std::min(2, face.cellCount); ++s) {
    // Side 1 is stored after all points of side 0. With P = 10 and p = 3 its slot is 13, and its
    // nine strain components start at 117.
    const std::size_t slot = idx(s) * P + idx(p);
    const double* gradients = contactPointGradients(record, point, s);
    double& hardening = m_contact->m_pointValue[slot];
    evaluatePoint(face.cells[idx(s)], gradients, &m_contact->m_sidePlasticStrainOld[9 * slot],
                  m_contact->m_pointValueOld[slot], true, &m_contact->m_sidePlasticStrain[9 * slot], hardening);
    for (int k = 0; k < 3; ++k) {
      ADScalar& t = out[3 * s + k];
      t = fluid * frame[k];
      for (int l = 0; l < 3; ++l) t += m_totalStress[idx(3 * k + l)] * frame[l];
      t *= scale;
    }
  }
}

// Plain-value twin of contactCellTractions for trial displacements. It passes only the old plastic
// state and no place for a new one, so a rejected trial step does not replace the committed state.
void MechanicsEquations::contactCellTractionValues(int record, int point, const std::vector<double*>& displacements,
                                                   const double* frame, double* out) {
  const GMFracture& rec = m_model->fractures[idx(record)];
  const GMFace& face = m_model->faces[idx(rec.face)];
  const int p = m_contact->pointOf(record, point);
  const std::size_t P = idx(m_contact->pointCount());
  const double fluid = m_fracturePointPressureValues[idx(p)];
  for (int s = 0; s < std::min(2, face.cellCount); ++s) {
    const std::size_t slot = idx(s) * P + idx(p);
    const double* gradients = contactPointGradients(record, point, s);
    pointStressValues(face.cells[idx(s)], gradients, displacements, &m_contact->m_sidePlasticStrainOld[9 * slot],
                      m_contact->m_pointValueOld[slot]);
    for (int k = 0; k < 3; ++k) {
      double t = fluid * frame[k];
      for (int l = 0; l < 3; ++l) t += m_valueTotal[idx(3 * k + l)] * frame[l];
      out[3 * s + k] = t * m_model->pressureScale;
    }
  }
}

// The points must be projected with the trial displacements before the contact is evaluated on
// them. trial.nodeDisplacements has to point at the same trial state, because the cell stresses
// are computed through it.
void MechanicsEquations::addTrialContact(TrialVectors& trial) {
  trial.contact.assign(trial.displacements.size(), 0.0);
  if (!m_contact) return;
  m_contact->projectPoints(trial.displacements);
  std::function<void(int, int, const double*, double*)> tractions;
  if (m_model->coupled)
    tractions = [this, &trial](int record, int point, const double* frame, double* out) {
      contactCellTractionValues(record, point, trial.nodeDisplacements, frame, out);
    };
  m_contact->evaluateTrialContact(m_fracturePointPressureValues, trial.displacements, trial.contact,
                                  trial.loadMagnitudes, tractions);
}

// A left bracket that is not positive turns the search off and gives the full step. When right <=
// left there is no interval, and left serves instead as the limit on the normal-traction change.
// Otherwise the collapse level decides, with levels 0 and 1 using aperture halving until
// minNewtonIterations is reached.
double MechanicsEquations::stepMultiplierFor(std::span<const double> solution) {
  if (!m_contact) return 1.0;
  const double left = m_model->lineSearchBracketLeft, right = m_model->lineSearchBracketRight;
  if (!(left > 0.0)) return 1.0;
  if (right <= left) return multiplierFromTn(solution, left);
  double m = 1.0;
  switch (m_collapseLevel) {
    case 0:
    case 1:
      m = m_newtonIteration < m_model->minNewtonIterations ? raphsonMultiplier(solution) : lineSearch(solution);
      break;
    case 2:
      m = lineSearch(solution);
      break;
    case 3:
      break;
    default: {
      std::ostringstream msg;
      msg << "Incorrect collapse level " << m_collapseLevel << " (0 to 3)";
      fatal(msg.str(), 1);
    }
  }
  // The line search may step beyond its right bracket, so the cap is needed: a result of 1.3 with
  // right = 1 gives 1. Level 3 takes the full step under the same cap.
  return std::min(m, right);
}

namespace {

// u - m du of the block's rows into trial (displacements and node pointers).
void trialDisplacements(const std::vector<ADScalar*>& nodes, std::span<const double> solution, std::size_t first,
                        double m, MechanicsEquations::TrialVectors& trial) {
  // Size the storage before taking pointers into it; a later resize that reallocates would leave
  // nodeDisplacements dangling.
  trial.displacements.resize(3 * nodes.size());
  trial.nodeDisplacements.resize(nodes.size());
  for (std::size_t n = 0; n < nodes.size(); ++n) {
    trial.nodeDisplacements[n] = &trial.displacements[3 * n];
    for (std::size_t c = 0; c < 3; ++c)
      trial.displacements[3 * n + c] = nodes[n][c].value() - m * solution[first + 3 * n + c];
  }
}

}  // namespace

MechanicsEquations::TrialVectors& MechanicsEquations::searchVectors() {
  if (!m_searchTrial) m_searchTrial = std::make_unique<TrialVectors>();
  return *m_searchTrial;
}

// Tries 1, 0.5, 0.25 and so on until the traction check passes. After kMaxHalvings halvings the
// last multiplier is returned even if the check still fails.
double MechanicsEquations::multiplierFromTn(std::span<const double> solution, double limit) {
  TrialVectors& trial = searchVectors();
  double m = 1.0;
  std::function<void(int, int, const double*, double*)> tractions;
  if (m_model->coupled)
    tractions = [this, &trial](int record, int point, const double* frame, double* out) {
      contactCellTractionValues(record, point, trial.nodeDisplacements, frame, out);
    };
  for (int halving = 0;; ++halving) {
    trialDisplacements(m_nodeDisplacements, solution, idx(m_firstRow), m, trial);
    bool within = true;
    if (m_contact) {
      m_contact->projectPoints(trial.displacements);
      within = m_contact->checkNormalTractionChange(m_fracturePointPressureValues, trial.displacements, limit,
                                                    tractions);
    }
    Logger::instance().channel(2) << "Newton multiplicator based on Tn : " << m << "\n";
    if (within || halving == kMaxHalvings) return m;
    m *= 0.5;
  }
}

// The objective's value is discarded; the call is made for the trial state, after which the
// aperture change is read. Each halving begins a new search, unlike lineSearch, which begins one
// for all its evaluations.
double MechanicsEquations::raphsonMultiplier(std::span<const double> solution) {
  Logger::instance().channel(3) << "FIND OPTIMAL RAPHSON MULTIPLIER\n";
  TrialVectors& trial = searchVectors();
  double m = 1.0;
  for (int halving = 0;; ++halving) {
    trial.beginSearch();
    lineSearchObjective(m, solution, trial);
    const double change = m_contact ? m_contact->apertureChange() : 0.0;
    Logger::instance().channel(3) << "-- Raphson&Aperture  :   (" << m << " , " << change << " )\n";
    if (!(change > 1e-8) || halving == kMaxHalvings) return m;
    m *= 0.5;
  }
}

// Looks for three points whose middle one is lowest and returns that middle point without refining
// it further. A larger trial multiplier is explored only while the objective keeps falling.
double MechanicsEquations::lineSearch(std::span<const double> solution) {
  Logger& log = Logger::instance();
  log.channel(3) << "\nFIND OPTIMAL RAPHSON MULTIPLIER\n";
  TrialVectors& trial = searchVectors();
  trial.beginSearch();
  auto f = [&](double x) { return lineSearchObjective(x, solution, trial); };
  const double left = m_model->lineSearchBracketLeft, right = m_model->lineSearchBracketRight;
  double a = left, b = right;
  double fa = f(a), fb = f(b);
  const double fa0 = fa, fb0 = fb;
  log.channel(3) << "-- Initial brackets   :    [ " << a << " , " << b << " ] & [ " << fa << " , " << fb << " ]\n";

  // Bracketing (golden-section growth with parabolic extrapolation), at most
  // kLimit evaluations.
  constexpr int kLimit = 12;
  constexpr double kGold = 1.618034;
  int n = 0;
  bool failed = false;
  double c = 0.0, fc = 0.0, u = 0.0, fu = 0.0;
  // n counts evaluations after the two at the initial brackets. The twelfth sets failed, and the
  // caller must then stop using the points.
  auto count = [&] {
    if (++n < kLimit) return true;
    log.channel(1) << "MIN search: Could not bracket the minimum! Bugging out ...\n";
    failed = true;
    return false;
  };
  bool cSet = false;
  // The right end is worse than the left, so b is pulled towards a by the golden ratio: from 0.1
  // and 1 it moves to about 0.444. Once fb <= fa, fc is above both and the loop further down is
  // skipped.
  while (fb > fa) {
    if (n > 10) {
      log.channel(1) << "-- mnbrak SOLVER: Oops - it appears as if I am proceeding uphill.\n"
                     << "-- mnbrak SOLVER: I will now use a safer bracketing procedure.\n";
      std::swap(a, b);
      std::swap(fa, fb);
      cSet = false;
      break;
    }
    c = b;
    fc = fb;
    cSet = true;
    b = a + (c - a) / 2.618034;
    fb = f(b);
    ++n;
  }
  if (!cSet) {
    c = b + 0.618034 * (b - a);
    fc = f(c);
    count();
  }
  while (fb >= fc && !failed) {
    const double r = (b - a) * (fb - fc);
    const double q = (b - c) * (fb - fa);
    const double diff = q - r;
    const double ulim = b + (c - b);
    bool shift = true;
    // A zero difference means the three points lie on a line, so there is no vertex to aim for and
    // a golden step past c is taken.
    if (diff == 0.0) {
      u = c + kGold * (c - b);
      fu = f(u);
      shift = count();
    } else {
      const double d = 2.0 * std::copysign(std::max(std::abs(diff), 1e-20), diff);
      // Vertex of the parabola through the three points. For a = 0, b = 1, c = 3 with values 4, 1,
      // 1: r = 0, q = 6, d = 12 and u = 2.
      u = b - ((b - c) * q - (b - a) * r) / d;
      if ((b - u) * (u - c) > 0.0) {
        fu = f(u);
        if (!count()) break;
        // Here u is lower than both b and c and lies between them, so it becomes the middle point.
        if (fu < fc) {
          a = b;
          fa = fb;
          b = u;
          fb = fu;
          break;
        }
        if (fu > fb) {
          c = u;
          fc = fu;
          break;
        }
        u = c + kGold * (c - b);
        fu = f(u);
        shift = count();
      } else if ((c - u) * (u - ulim) > 0.0) {
        fu = f(u);
        shift = count();
        if (shift && fu < fc) {
          b = c;
          c = u;
          u = c + kGold * (c - b);
          fb = fc;
          fc = fu;
          fu = f(u);
          shift = count();
        }
      } else if ((u - ulim) * (ulim - c) >= 0.0) {
        u = ulim;
        fu = f(u);
        shift = count();
      } else {
        u = c + kGold * (c - b);
        fu = f(u);
        shift = count();
      }
    }
    if (!shift) break;
    a = b;
    b = c;
    c = u;
    fa = fb;
    fb = fc;
    fc = fu;
  }
  // After a failure the points are not a bracket, so the better of the two initial ends is used,
  // left on a tie.
  const double result = failed ? (std::min(fa0, fb0) == fa0 ? left : right) : b;
  log.channel(3) << "-- Linesearch result  :   (" << result << " , " << fb << " )\n";
  return result;
}

}  // namespace kova
