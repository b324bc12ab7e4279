// Residual pieces of the mechanics block: element terms, body force, face
// loads, linear constraints, prescribed-displacement and collapsed-vertex
// rows, and their assembly into one residual.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "geomechanics/StandardElements.hpp"

namespace kova {

using tanglo::ADScalar;
using tanglo::ADVector;

namespace {

std::size_t idx(int i) { return static_cast<std::size_t>(i); }

void reset(ADVector& v) {
  for (ADScalar& x : v) x = 0.0;
}

// Zero values and derivatives, keeping every gradient's blocks: the element
// rows of the next assembly fall on the same blocks and are added in place.
void zeroKeepingBlocks(ADVector& v) {
  for (ADScalar& x : v) {
    x.setValue(0.0);
    tanglo::DerivativeVector& g = x.gradient();
    for (tanglo::DerivativeEntry* e = g.p_bob; e != g.p_eos; ++e)
      for (double& s : e->slots.p_data) s = 0.0;
  }
}

// The blocks every element row of a node will hold (those of the
// displacement unknowns of every node sharing a cell with it), put in place
// with zero values: the first assembly then adds in place, as the later ones
// do, instead of growing each row merge by merge.
void presetElementRowBlocks(const std::vector<GMCell>& cells, const std::vector<ADScalar*>& nodeDisplacements,
                            ADVector& rows) {
  std::vector<std::vector<std::uint64_t>> blocks(nodeDisplacements.size());
  std::vector<std::uint64_t> cellBlocks;
  for (const GMCell& cell : cells) {
    cellBlocks.clear();
    for (int node : cell.nodes)
      for (int i = 0; i < 3; ++i) {
        const tanglo::DerivativeVector& g = nodeDisplacements[idx(node)][i].gradient();
        for (const tanglo::DerivativeEntry* e = g.p_bob; e != g.p_eos; ++e) cellBlocks.push_back(e->block);
      }
    for (int node : cell.nodes) blocks[idx(node)].insert(blocks[idx(node)].end(), cellBlocks.begin(), cellBlocks.end());
  }
  for (std::size_t n = 0; n < blocks.size(); ++n) {
    std::vector<std::uint64_t>& b = blocks[n];
    std::sort(b.begin(), b.end());
    b.erase(std::unique(b.begin(), b.end()), b.end());
    for (std::size_t i = 0; i < 3; ++i) {
      tanglo::DerivativeVector& g = rows[3 * n + i].gradient();
      g.resize_discard(b.size());
      for (std::size_t k = 0; k < b.size(); ++k) {
        g.p_bob[k].block = b[k];
        for (double& v : g.p_bob[k].slots.p_data) v = 0.0;
      }
    }
    std::vector<std::uint64_t>().swap(b);
  }
}

}  // namespace

void MechanicsEquations::computeResidual() {
  // A cell-centre stress update that failed twice after the last update
  // fails this iteration as a Gauss-point failure does.
  m_plasticityConverged = !m_centreEvaluationFailed;
  std::fill(m_loadMagnitudes.begin(), m_loadMagnitudes.end(), 0.0);
  zeroKeepingBlocks(m_cellResidual);
  // Before the first assembly every row is still constant (a node outside
  // every cell keeps its row constant, so the test looks for any row).
  if (std::none_of(m_cellResidual.begin(), m_cellResidual.end(), [](const ADScalar& r) { return !r.isConstant(); }))
    presetElementRowBlocks(m_model->cells, m_nodeDisplacements, m_cellResidual);
  for (int c = 0; c < m_cellCount; ++c) cellResidual(c, m_cellResidual);
  reset(m_bodyForceResidual);
  for (int c = 0; c < m_cellCount; ++c) addBodyForce(c);
  addConstraints();
  reset(m_tractionResidual);
  for (std::size_t e = 0; e < m_model->forceFaces.size(); ++e) addNormalTractionFace(static_cast<int>(e), m_tractionResidual, m_loadMagnitudes);
  for (std::size_t e = 0; e < m_model->tractionFaces.size(); ++e) addDirectionalTractionFace(static_cast<int>(e), m_tractionResidual, m_loadMagnitudes);
  for (std::size_t e = 0; e < m_model->stressFaces.size(); ++e) addStressFace(static_cast<int>(e), m_tractionResidual, m_loadMagnitudes);
  reset(m_dirichletResidual);
  for (std::size_t e = 0; e < m_model->dirichletConditions.size(); ++e)
    setDisplacementBoundaryRow(static_cast<int>(e));
  reset(m_collapseResidual);
  collapsedVertexResidual();
  // Contact forces come from the sweep after each Newton update; before the
  // first one (or after the displacements were set otherwise) they are
  // evaluated here, so the first residual already carries them.
  if (m_contactStale) updateContact();
  if (m_contact)
    for (std::size_t r = 0; r < m_loadMagnitudes.size(); ++r) m_loadMagnitudes[r] += m_contactMagnitudes[r];
}

void MechanicsEquations::addBodyForce(int cellIndex) {
  addBodyForceTo(cellIndex, m_cellBulkDensity[idx(cellIndex)], m_bodyForceResidual, m_loadMagnitudes);
}

template <class Rows, class Density>
void MechanicsEquations::addBodyForceTo(int cellIndex, const Density& rho, Rows& rows,
                                        std::vector<double>& magnitudes) {
  const GMCell& cell = m_model->cells[idx(cellIndex)];
  const StandardElement& kind = m_elements->kind(cell.elementKind);
  double rhoValue = 0.0;
  bool constant = true;
  if constexpr (std::is_same_v<Density, double>) {
    rhoValue = rho;
  } else {
    rhoValue = rho.value();
    constant = rho.isConstant();
  }
  // rho g in Pa/m, converted to bar/m once.
  const double toBar = 1.0 / m_model->pressureScale;
  for (int g = 0; g < kind.gaussCount; ++g) {
    const double w = kind.gaussWeights[idx(g)] * kind.weightFactor * cell.gaussJacobians[idx(g)];
    const double* shape = &kind.gaussShapeValues[idx(g * kind.slotCount)];
    for (int a = 0; a < cell.nodeCount; ++a) {
      const double factor = kGravity * shape[a] * w * toBar;
      const std::size_t row = 3 * idx(cell.nodes[idx(a)]) + 2;
      if constexpr (std::is_same_v<Density, double>) {
        rows[row] += rhoValue * factor;
      } else {
        if (constant)
          rows[row] += rhoValue * factor;
        else
          rows[row] += factor * rho;
      }
      magnitudes[row] += rhoValue * factor;
    }
  }
}

template void MechanicsEquations::addBodyForceTo(int, const double&, std::vector<double>&, std::vector<double>&);

template <class Rows, class Traction>
void MechanicsEquations::addFaceLoad(int faceIndex, Rows& rows, std::vector<double>& magnitudes,
                                     Traction&& traction) {
  const GMFace& face = m_model->faces[idx(faceIndex)];
  const StandardElement& kind = m_elements->kind(face.elementKind);
  const double toBar = 1.0 / m_model->pressureScale;
  double t[3];
  for (int g = 0; g < kind.gaussCount; ++g) {
    const double w = kind.gaussWeights[idx(g)] * kind.weightFactor * face.gaussJacobians[idx(g)];
    const double* shape = &kind.gaussShapeValues[idx(g * kind.slotCount)];
    double shapeSum = 0.0;
    for (int a = 0; a < face.nodeCount; ++a) shapeSum += shape[a];
    t[0] = t[1] = t[2] = 0.0;
    traction(face, shapeSum, t);
    for (int j = 0; j < 3; ++j)
      for (int a = 0; a < face.nodeCount; ++a) {
        const double term = shape[a] * t[j] * w * toBar;
        const std::size_t row = 3 * idx(face.nodes[idx(a)]) + idx(j);
        rows[row] -= term;
        magnitudes[row] += std::abs(term);
      }
  }
}

template <class Rows>
void MechanicsEquations::addNormalTractionFace(int entry, Rows& rows, std::vector<double>& magnitudes) {
  const FaceLoad& load = m_model->forceFaces[idx(entry)];
  addFaceLoad(load.face, rows, magnitudes, [&load](const GMFace& face, double shapeSum, double* t) {
    for (int j = 0; j < 3; ++j) t[j] = load.value * face.normal[idx(j)] * shapeSum;
  });
}

template <class Rows>
void MechanicsEquations::addDirectionalTractionFace(int entry, Rows& rows, std::vector<double>& magnitudes) {
  // The traction acts on the component its direction code names.
  const FaceLoad& load = m_model->tractionFaces[idx(entry)];
  addFaceLoad(load.face, rows, magnitudes, [&load](const GMFace&, double shapeSum, double* t) {
    if (load.component >= 0 && load.component < 3) t[load.component] = load.value * shapeSum;
  });
}

template <class Rows>
void MechanicsEquations::addStressFace(int entry, Rows& rows, std::vector<double>& magnitudes) {
  const FaceLoad& load = m_model->stressFaces[idx(entry)];
  static constexpr int kVoigt[6] = {0, 4, 8, 5, 2, 1};
  addFaceLoad(load.face, rows, magnitudes, [&load](const GMFace& face, double shapeSum, double* t) {
    const int q = kVoigt[load.component];
    const int r = q / 3, s = q % 3;
    t[r] += face.normal[idx(s)] * load.value * shapeSum;
    if (r != s) t[s] += face.normal[idx(r)] * load.value * shapeSum;
  });
}

template void MechanicsEquations::addNormalTractionFace(int, std::vector<double>&, std::vector<double>&);
template void MechanicsEquations::addDirectionalTractionFace(int, std::vector<double>&, std::vector<double>&);
template void MechanicsEquations::addStressFace(int, std::vector<double>&, std::vector<double>&);

void MechanicsEquations::addConstraints() {
  // Penalty c (a . u) a: row k gets c a_k sum_l a_l u_l, so a tie pulls its
  // two nodes towards each other with equal and opposite forces.
  for (const EquationConstraint& record : m_model->constraints) {
    const int m = record.termCount;
    if (m <= 0) continue;
    const std::vector<double>& a = record.coefficientRows[0];
    ADScalar& sum = m_hardening;  // work scalar
    sum = 0.0;
    for (int l = 0; l < m; ++l)
      sum += a[idx(l)] * m_nodeDisplacements[idx(record.nodes[idx(l)])][record.components[idx(l)]];
    for (int k = 0; k < m; ++k) {
      const std::size_t row = 3 * idx(record.nodes[idx(k)]) + idx(record.components[idx(k)]);
      const double ck = record.factor * a[idx(k)];
      m_cellResidual[row] += ck * sum;
      for (int l = 0; l < m; ++l) m_loadMagnitudes[row] += ck * a[idx(l)];
    }
  }
}

void MechanicsEquations::setDisplacementBoundaryRow(int entry) {
  const DirichletCondition& bc = m_model->dirichletConditions[idx(entry)];
  const std::size_t row = 3 * idx(bc.node) + idx(bc.component);
  m_dirichletResidual[row] = m_nodeDisplacements[idx(bc.node)][bc.component] - bc.value;
}

void MechanicsEquations::collapsedVertexResidual() {
  if (m_collapseLevel < 0 || idx(m_collapseLevel) >= m_model->collapseGroups.size()) return;
  for (const std::vector<int>& group : m_model->collapseGroups[idx(m_collapseLevel)]) {
    if (group.size() < 2) continue;
    const ADScalar* master = m_nodeDisplacements[idx(group[0])];
    for (std::size_t s = 1; s < group.size(); ++s)
      for (int i = 0; i < 3; ++i)
        m_collapseResidual[3 * idx(group[s]) + idx(i)] = m_nodeDisplacements[idx(group[s])][i] - master[i];
  }
}

void MechanicsEquations::assembleResidual(std::vector<ADScalar>& rows) const {
  const std::size_t n = m_cellResidual.size();
  rows.resize(n);
  for (std::size_t r = 0; r < n; ++r) {
    rows[r] = m_cellResidual[r];
    rows[r] += m_tractionResidual[r];
    rows[r] += m_contactForces[r];
    rows[r] += m_bodyForceResidual[r];
  }
  if (m_collapseLevel >= 0 && idx(m_collapseLevel) < m_model->collapseGroups.size())
    for (const std::vector<int>& group : m_model->collapseGroups[idx(m_collapseLevel)])
      for (std::size_t s = 1; s < group.size(); ++s)
        for (std::size_t i = 0; i < 3; ++i) rows[3 * idx(group[s]) + i] = m_collapseResidual[3 * idx(group[s]) + i];
  for (const DirichletCondition& bc : m_model->dirichletConditions) {
    const std::size_t row = 3 * idx(bc.node) + idx(bc.component);
    rows[row] = m_dirichletResidual[row];
  }
}

double MechanicsEquations::rowScale() const {
  double scale = 0.0;
  for (double v : m_loadMagnitudes) scale = std::max(scale, std::abs(v));
  return scale < 1e-5 ? 1.0 : scale;
}

}  // namespace kova
