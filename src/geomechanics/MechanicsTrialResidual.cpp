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

std::size_t idx(int i) { return static_cast<std::size_t>(i); }

// Face integration of a traction (bar x face shape sum per Gauss point, from
// the callback): -N_a t_j w / S into rows, |.| into magnitudes.
template <class Traction>
void addFaceLoadValues(const GeomechanicalData& model, StandardElements& elements, double* point, int faceIndex,
                       std::vector<double>& rows, std::vector<double>& magnitudes, Traction&& traction) {
  const GMFace& face = model.faces[idx(faceIndex)];
  const StandardElement& kind = elements.kind(face.elementKind);
  const double toBar = 1.0 / model.pressureScale;
  double t[3];
  for (int g = 0; g < kind.gaussCount; ++g) {
    elements.gaussPoint(face.elementKind, g, point);
    const double w = kind.gaussWeights[idx(g)] * kind.weightFactor * face.gaussJacobians[idx(g)];
    double shapeSum = 0.0;
    for (int a = 0; a < face.nodeCount; ++a) shapeSum += elements.shapeValue(a, face.elementKind, point);
    t[0] = t[1] = t[2] = 0.0;
    traction(face, shapeSum, t);
    for (int j = 0; j < 3; ++j)
      for (int a = 0; a < face.nodeCount; ++a) {
        const double term = elements.shapeValue(a, face.elementKind, point) * t[j] * w * toBar;
        const std::size_t row = 3 * idx(face.nodes[idx(a)]) + idx(j);
        rows[row] -= term;
        magnitudes[row] += std::abs(term);
      }
  }
}

void resize(std::vector<double>& v, std::size_t n) { v.assign(n, 0.0); }

}  // namespace

void MechanicsEquations::addBodyForceValues(int cellIndex, std::vector<double>& rows,
                                            std::vector<double>& magnitudes) {
  const GMCell& cell = m_model->cells[idx(cellIndex)];
  const StandardElement& kind = m_elements->kind(cell.elementKind);
  const double rho = m_cellBulkDensityValues[idx(cellIndex)];
  const double toBar = 1.0 / m_model->pressureScale;
  for (int g = 0; g < kind.gaussCount; ++g) {
    m_elements->gaussPoint(cell.elementKind, g, m_pointScratch.data());
    const double w = kind.gaussWeights[idx(g)] * kind.weightFactor * cell.gaussJacobians[idx(g)];
    for (int a = 0; a < cell.nodeCount; ++a) {
      const double factor = kGravity * m_elements->shapeValue(a, cell.elementKind, m_pointScratch.data()) * w * toBar;
      const std::size_t row = 3 * idx(cell.nodes[idx(a)]) + 2;
      rows[row] += rho * factor;
      magnitudes[row] += rho * factor;
    }
  }
}

void MechanicsEquations::addNormalTractionFaceValues(int entry, std::vector<double>& rows,
                                                     std::vector<double>& magnitudes) {
  const FaceLoad& load = m_model->forceFaces[idx(entry)];
  addFaceLoadValues(*m_model, *m_elements, m_pointScratch.data(), load.face, rows, magnitudes,
                    [&load](const GMFace& face, double shapeSum, double* t) {
                      for (int j = 0; j < 3; ++j) t[j] = load.value * face.normal[idx(j)] * shapeSum;
                    });
}

void MechanicsEquations::addDirectionalTractionFaceValues(int entry, std::vector<double>& rows,
                                                          std::vector<double>& magnitudes) {
  const FaceLoad& load = m_model->tractionFaces[idx(entry)];
  addFaceLoadValues(*m_model, *m_elements, m_pointScratch.data(), load.face, rows, magnitudes,
                    [&load](const GMFace&, double shapeSum, double* t) {
                      if (load.component >= 0 && load.component < 3) t[load.component] = load.value * shapeSum;
                    });
}

void MechanicsEquations::addStressFaceValues(int entry, std::vector<double>& rows, std::vector<double>& magnitudes) {
  const FaceLoad& load = m_model->stressFaces[idx(entry)];
  static constexpr int kVoigt[6] = {0, 4, 8, 5, 2, 1};
  addFaceLoadValues(*m_model, *m_elements, m_pointScratch.data(), load.face, rows, magnitudes,
                    [&load](const GMFace& face, double shapeSum, double* t) {
                      const int q = kVoigt[load.component];
                      const int r = q / 3, s = q % 3;
                      t[r] += face.normal[idx(s)] * load.value * shapeSum;
                      if (r != s) t[s] += face.normal[idx(r)] * load.value * shapeSum;
                    });
}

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

void MechanicsEquations::trialResidual(double x, std::span<const double> solution, TrialVectors& trial) {
  const std::size_t rows = 3 * idx(m_nodeCount);
  const std::size_t first = idx(m_firstRow);
  trial.displacements.resize(rows);
  trial.nodeDisplacements.resize(idx(m_nodeCount));
  for (std::size_t n = 0; n < idx(m_nodeCount); ++n) {
    trial.nodeDisplacements[n] = &trial.displacements[3 * n];
    for (std::size_t c = 0; c < 3; ++c)
      trial.displacements[3 * n + c] = m_nodeDisplacements[n][c].value() - x * solution[first + 3 * n + c];
  }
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
  for (const DirichletCondition& bc : m_model->dirichletConditions) {
    const std::size_t row = 3 * idx(bc.node) + idx(bc.component);
    trial.dirichlet[row] = trial.nodeDisplacements[idx(bc.node)][bc.component] - bc.value;
  }
  collapsedVertexResidualValues(trial.nodeDisplacements, trial.collapse);

  // Assembled as the AD rows: summed pieces, collapse rows, Dirichlet rows.
  for (std::size_t r = 0; r < rows; ++r)
    trial.residual[r] = trial.cellResidual[r] + trial.traction[r] + trial.bodyForce[r];
  if (m_collapseLevel >= 0 && idx(m_collapseLevel) < m_model->collapseGroups.size())
    for (const std::vector<int>& group : m_model->collapseGroups[idx(m_collapseLevel)])
      for (std::size_t s = 1; s < group.size(); ++s)
        for (std::size_t i = 0; i < 3; ++i) trial.residual[3 * idx(group[s]) + i] = trial.collapse[3 * idx(group[s]) + i];
  for (const DirichletCondition& bc : m_model->dirichletConditions) {
    const std::size_t row = 3 * idx(bc.node) + idx(bc.component);
    trial.residual[row] = trial.dirichlet[row];
  }
}

double MechanicsEquations::lineSearchObjective(double x, std::span<const double> solution, TrialVectors& trial) {
  trialResidual(x, solution, trial);
  double squares = 0.0;
  for (const double r : trial.residual) squares += r * r;
  if (trial.searchLoadSquared < 0.0) {
    double loads = 0.0;
    for (const double l : trial.loadMagnitudes) loads += l * l;
    trial.searchLoadSquared = m_nodeCount == 0 || !(loads >= 1e-5) ? 1.0 : loads;
  }
  const double value = std::sqrt(squares / trial.searchLoadSquared);
  Logger::instance().channel(3) << "-- Linesearch   :   " << x << " , " << value << "\n";
  return value;
}

}  // namespace kova
