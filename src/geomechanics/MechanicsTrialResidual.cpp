// Trial evaluations of the mechanics residual for the multiplier search of
// the Newton update: the residual terms on plain values at trial
// displacements u - x du, written into caller-owned work vectors. Each term
// computes what its AD twin (MechanicsEquationsResidual.cpp,
// MechanicsEquationsCells.cpp) computes, on doubles.
#include "geomechanics/MechanicsTrialResidual.hpp"

#include <algorithm>
#include <cmath>

#include "common/Logger.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/StandardElements.hpp"

namespace kova {

namespace {

// A negative index would wrap to a huge value here, so the collapse level is tested for its sign
// before it is converted.
std::size_t idx(int i) { return static_cast<std::size_t>(i); }

// Sets every entry to zero even if the size is unchanged. The residual terms add into these
// vectors, so values of the previous trial would otherwise be summed in.
void resize(std::vector<double>& v, std::size_t n) { v.assign(n, 0.0); }

}  // namespace

void MechanicsEquations::addBodyForceValues(int cellIndex, std::vector<double>& rows,
                                            std::vector<double>& magnitudes) {
  addBodyForceTo(cellIndex, m_cellBulkDensityValues[idx(cellIndex)], rows, magnitudes);
}

void MechanicsEquations::addNormalTractionFaceValues(int entry, std::vector<double>& rows,
                                                     std::vector<double>& magnitudes) {
  addNormalTractionFace(entry, rows, magnitudes);
}

void MechanicsEquations::addDirectionalTractionFaceValues(int entry, std::vector<double>& rows,
                                                          std::vector<double>& magnitudes) {
  addDirectionalTractionFace(entry, rows, magnitudes);
}

void MechanicsEquations::addStressFaceValues(int entry, std::vector<double>& rows, std::vector<double>& magnitudes) {
  addStressFace(entry, rows, magnitudes);
}

// Each further vertex of a group gets its displacement minus that of the group's first vertex,
// which is zero once they move together. With 0.5 at the vertex and 0.2 at the first one, the row
// holds 0.3. The first vertex's own rows stay zero, and so does the whole vector when the collapse
// level is out of range.
void MechanicsEquations::collapsedVertexResidualValues(const std::vector<double*>& displacements,
                                                       std::vector<double>& rows) const {
  std::fill(rows.begin(), rows.end(), 0.0);
  if (m_collapseLevel < 0 || idx(m_collapseLevel) >= m_model->collapseGroups.size()) return;
  for (const std::vector<int>& group : m_model->collapseGroups[idx(m_collapseLevel)]) {
    if (group.size() < 2) continue;
    const double* master = displacements[idx(group[0])];
    for (std::size_t s = 1; s < group.size(); ++s)
      for (std::size_t i = 0; i < 3; ++i) rows[3 * idx(group[s]) + i] = displacements[idx(group[s])][i] - master[i];
  }
}

// Evaluates the residual at u - x du in three stages: trial displacements, separate pieces,
// assembled rows. The stored node displacements are only read, so x = 0 gives the residual at the
// current ones.
void MechanicsEquations::trialResidual(double x, std::span<const double> solution, TrialVectors& trial) {
  const std::size_t rows = 3 * idx(m_nodeCount);
  // The mechanics unknowns start at this offset in the solution vector: with a first row of 100,
  // component 1 of node 2 reads solution[107].
  const std::size_t first = idx(m_firstRow);
  // This must come before the pointers are taken, since a resize may move the storage. They are
  // set again at every call for the same reason.
  trial.displacements.resize(rows);
  trial.nodeDisplacements.resize(idx(m_nodeCount));
  for (std::size_t n = 0; n < idx(m_nodeCount); ++n) {
    trial.nodeDisplacements[n] = &trial.displacements[3 * n];
    for (std::size_t c = 0; c < 3; ++c)
      trial.displacements[3 * n + c] = m_nodeDisplacements[n][c].value() - x * solution[first + 3 * n + c];
  }
  // The contact vector is not in this list; the assembly below relies on addTrialContact to give
  // it an entry for every row.
  for (std::vector<double>* v : {&trial.cellResidual, &trial.bodyForce, &trial.traction, &trial.dirichlet,
                                 &trial.collapse, &trial.residual, &trial.loadMagnitudes})
    resize(*v, rows);

  // Element terms; a point that fails twice counts as elastic here.
  trial.plasticFailures = 0;
  for (int c = 0; c < m_cellCount; ++c)
    if (!cellResidualValues(c, trial.nodeDisplacements, trial.cellResidual)) ++trial.plasticFailures;
  for (int c = 0; c < m_cellCount; ++c) addBodyForceValues(c, trial.bodyForce, trial.loadMagnitudes);
  // Linear constraints: row k gets c a_k sum_l a_l u_l.
  for (const EquationConstraint& record : m_model->constraints) {
    const int m = record.termCount;
    if (m <= 0) continue;
    const std::vector<double>& a = record.coefficientRows[0];
    // The sum is formed once and then shared out by the coefficients. With a = (1, -1),
    // displacements 0.3 and 0.1 and factor 10, the sum is 0.2 and the two rows get +2 and -2.
    double sum = 0.0;
    for (int l = 0; l < m; ++l)
      sum += a[idx(l)] * trial.nodeDisplacements[idx(record.nodes[idx(l)])][record.components[idx(l)]];
    for (int k = 0; k < m; ++k)
      trial.cellResidual[3 * idx(record.nodes[idx(k)]) + idx(record.components[idx(k)])] +=
          record.factor * a[idx(k)] * sum;
  }
  for (std::size_t e = 0; e < m_model->forceFaces.size(); ++e)
    addNormalTractionFaceValues(static_cast<int>(e), trial.traction, trial.loadMagnitudes);
  for (std::size_t e = 0; e < m_model->tractionFaces.size(); ++e)
    addDirectionalTractionFaceValues(static_cast<int>(e), trial.traction, trial.loadMagnitudes);
  for (std::size_t e = 0; e < m_model->stressFaces.size(); ++e)
    addStressFaceValues(static_cast<int>(e), trial.traction, trial.loadMagnitudes);
  // Holds the distance from the prescribed value, a displacement and not a force. It is kept apart
  // here because it replaces a row of the assembled residual instead of adding to it.
  for (const DirichletCondition& bc : m_model->dirichletConditions) {
    const std::size_t row = 3 * idx(bc.node) + idx(bc.component);
    trial.dirichlet[row] = trial.nodeDisplacements[idx(bc.node)][bc.component] - bc.value;
  }
  addTrialContact(trial);
  collapsedVertexResidualValues(trial.nodeDisplacements, trial.collapse);

  // Assembled as the AD rows: summed pieces, collapse rows, Dirichlet rows.
  for (std::size_t r = 0; r < rows; ++r)
    trial.residual[r] = trial.cellResidual[r] + trial.traction[r] + trial.contact[r] + trial.bodyForce[r];
  // Assigned, not added: the forces summed into the rows of the further vertices give way to the
  // tie to the first vertex, whose own rows keep their sum.
  if (m_collapseLevel >= 0 && idx(m_collapseLevel) < m_model->collapseGroups.size())
    for (const std::vector<int>& group : m_model->collapseGroups[idx(m_collapseLevel)])
      for (std::size_t s = 1; s < group.size(); ++s)
        for (std::size_t i = 0; i < 3; ++i) trial.residual[3 * idx(group[s]) + i] = trial.collapse[3 * idx(group[s]) + i];
  // Runs last so that a prescribed displacement wins over a collapse row at the same vertex.
  for (const DirichletCondition& bc : m_model->dirichletConditions) {
    const std::size_t row = 3 * idx(bc.node) + idx(bc.component);
    trial.residual[row] = trial.dirichlet[row];
  }
}

// Returns the residual norm divided by the load norm. The divisor stays fixed from the first
// evaluation after beginSearch, so values at different x can be compared. Residuals (3, 4) with a
// squared load sum of 100 give sqrt(25 / 100) = 0.5.
double MechanicsEquations::lineSearchObjective(double x, std::span<const double> solution, TrialVectors& trial) {
  trialResidual(x, solution, trial);
  double squares = 0.0;
  for (const double r : trial.residual) squares += r * r;
  if (trial.searchLoadSquared < 0.0) {
    double loads = 0.0;
    // The negated comparison also catches a load sum that is not a number. Such sums, and loads
    // too small to divide by, use 1, which leaves the plain residual norm.
    for (const double l : trial.loadMagnitudes) loads += l * l;
    trial.searchLoadSquared = m_nodeCount == 0 || !(loads >= 1e-5) ? 1.0 : loads;
  }
  const double value = std::sqrt(squares / trial.searchLoadSquared);
  Logger::instance().channel(3) << "-- Linesearch   :   " << x << " , " << value << "\n";
  return value;
}

}  // namespace kova
