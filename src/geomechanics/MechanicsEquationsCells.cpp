// Cell evaluation of the mechanics block: one point kernel (kinematics,
// elastic stress, plastic correction, pore-pressure and thermal terms) run at
// the Gauss points of the element residual and at the cell centres.
#include <algorithm>
#include <limits>

#include "geomechanics/ConstitutiveModelKernel.hpp"
#include "geomechanics/FractureContact.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "geomechanics/StandardElements.hpp"

namespace kova {

using tanglo::ADScalar;
using tanglo::ADVector;

namespace {

std::size_t idx(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// Finds the 6 x 6 block of the cell's region in the flat cij table. Region 2 starts at entry 72
// and needs at least 108 entries. When there is no table, or it ends before the block does, null
// is returned, and callers hand that on to cellStiffness.
const double* MechanicsEquations::regionStiffness(const GMCell& cell) const {
  if (!m_model->hasCIJ) return nullptr;
  const std::size_t first = 36 * idx(cell.region);
  return first + 36 <= m_model->cij.size() ? m_model->cij.data() + first : nullptr;
}

// Runs strain, elastic stress and, if allowed, the plastic correction. A positive result means the
// corrected stress was taken; zero or negative means the elastic stress was. Either way m_strain
// and m_totalStress describe this point until the next call, so callers must read them straight
// away.
int MechanicsEquations::evaluatePoint(int cellIndex, const double* gradients, const double* plasticStrainOld,
                                      double hardeningOld, bool allowPlastic, double* plasticStrainNew,
                                      double& hardeningNew) {
  const GMCell& cell = m_model->cells[idx(cellIndex)];
  cellStiffness(cell, regionStiffness(cell), m_stiffness.data());
  displacementGradient(cell, gradients, m_nodeDisplacements.data(), m_gradient.data());
  strainFromGradient(m_gradient.data(), m_strain.data());
  for (std::size_t k = 0; k < 9; ++k) m_plasticStrain[k] = plasticStrainOld[k];
  elasticStress(m_stiffness.data(), m_strain.data(), m_plasticStrain.data(), m_effectiveStress.data(),
                m_voigtWork.data());
  const ADScalar& p = m_cellScaledPressure[idx(cellIndex)];
  const ADScalar& dT = m_cellTemperatureChange[idx(cellIndex)];

  int result = 0;
  if (allowPlastic && mayYield()) {
    // The correction works on a copy. m_effectiveStress keeps the elastic stress, which the
    // fallback below needs when both attempts fail.
    for (std::size_t k = 0; k < 9; ++k) m_trialStress[k] = m_effectiveStress[k];
    m_hardening = hardeningOld;
    double yield = 0.0;
    const double p0 = m_cellScaledPressureOld[idx(cellIndex)];
    const double dT0 = m_cellTemperatureChangeOld[idx(cellIndex)];
    result = m_constitutive->returnMapping(cell, cellIndex, p, dT, p0, dT0, m_strain.data(), m_plasticStrain.data(),
                                           m_trialStress.data(), m_hardening, yield, false);
    // A negative result earns one more attempt with the last argument set to true. If that fails
    // too, the negative code is still returned although the stress is elastic, so the caller can
    // record the failure.
    if (result < 0)
      result = m_constitutive->returnMapping(cell, cellIndex, p, dT, p0, dT0, m_strain.data(),
                                             m_plasticStrain.data(), m_trialStress.data(), m_hardening, yield, true);
  }
  if (result > 0) {
    // The new plastic strain is stored as plain numbers, while m_plasticStrain keeps its
    // derivatives for evaluateCell to read.
    for (std::size_t k = 0; k < 9; ++k) {
      m_totalStress[k] = m_trialStress[k];
      plasticStrainNew[k] = m_plasticStrain[k].value();
    }
    // Steps of 4 visit entries 0, 4 and 8, the diagonal of the row-major 3 x 3 tensor; pressure
    // does not act on the shear entries.
    for (std::size_t d = 0; d < 9; d += 4) m_totalStress[d] -= p;
    hardeningNew = m_hardening.value();
  } else {
    // Reached for both zero and negative results: the point counts as elastic, so its old plastic
    // strain and hardening are carried over unchanged.
    elasticTotalStress(cell, m_effectiveStress.data(), p, dT, m_totalStress.data());
    std::copy(plasticStrainOld, plasticStrainOld + 9, plasticStrainNew);
    hardeningNew = hardeningOld;
  }
  return result;
}

// Assembles the element with plain numbers and applies the chain rule once per residual row,
// instead of carrying derivatives through each Gauss point. The element vectors hold the residual
// values and its derivatives with respect to nodal displacement, pressure and temperature change.
void MechanicsEquations::cellResidualElastic(int cellIndex, ADVector& residual) {
  const GMCell& cell = m_model->cells[idx(cellIndex)];
  const StandardElement& kind = m_elements->kind(cell.elementKind);
  const int n = cell.nodeCount;
  const std::size_t nu = 3 * idx(n);
  const std::size_t ci = idx(cellIndex);
  // These four are summed over the Gauss points and must start at zero. m_elementCB is only
  // resized because each Gauss point overwrites all of it.
  m_elementValues.assign(nu, 0.0);
  m_elementStiffness.assign(nu * nu, 0.0);
  m_elementPressure.assign(nu, 0.0);
  m_elementTemperature.assign(nu, 0.0);
  m_elementCB.resize(6 * nu);
  cellStiffness(cell, regionStiffness(cell), m_stiffness.data());
  const double p = m_cellScaledPressure[ci].value();
  const double dT = m_cellTemperatureChange[ci].value();
  // Bulk modulus from the Lamé constants, K = lambda + 2/3 mu, and the thermal stress per degree,
  // 3 alpha K. With lambda = 6, mu = 3 and alpha = 0.00001, K is 8 and the thermal factor 0.00024.
  const double bulk = cell.lameLambda + 0.6666666666666666 * cell.lameMu;
  const double thermal = 3.0 * cell.thermalExpansion * bulk;
  const double* c = m_stiffness.data();
  // A symmetric C gives a symmetric element stiffness: the node blocks on
  // and above the diagonal are summed, the others mirrored at the end.
  bool symmetric = true;
  // The comparison is exact, so even a rounding difference between two mirrored entries selects
  // the full computation and mirroring cannot alter a result.
  for (int r = 0; r < 6; ++r)
    for (int q = r + 1; q < 6; ++q) symmetric = symmetric && c[6 * r + q] == c[6 * q + r];
  double strain[9], epsV[6], sigmaV[6];
  for (int j = 0; j < kind.gaussCount; ++j) {
    // Gradients are stored by direction: n x-derivatives, then n y-derivatives, then n
    // z-derivatives. With 8 nodes, the z-derivative of node 2 is entry 18.
    const double* g = m_gaussPointGradients[idx(cell.firstGaussPoint + j)].data();
    const double* gx = g;
    const double* gy = g + n;
    const double* gz = g + 2 * n;
    const double w = kind.gaussWeights[idx(j)] * kind.weightFactor * cell.gaussJacobians[idx(j)];
    // B (6 x 3N, Voigt rows xx yy zz yz xz xy, engineering shear) has three
    // entries per column: column 3a + 0 holds gx (xx), gz (xz), gy (xy);
    // 3a + 1 holds gy (yy), gz (yz), gx (xy); 3a + 2 holds gz (zz), gy (yz),
    // gx (xz). The products below use only those.
    // Strain from the nodal values, minus the converged plastic strain.
    for (double& e : strain) e = 0.0;
    for (int a = 0; a < n; ++a) {
      const ADScalar* u = m_nodeDisplacements[idx(cell.nodes[idx(a)])];
      // At this stage the array holds the displacement gradient, row i for the component and
      // column d for the direction. It is symmetrised only when the Voigt strain is formed.
      for (int i = 0; i < 3; ++i)
        for (int d = 0; d < 3; ++d) strain[3 * i + d] += u[i].value() * g[d * n + a];
    }
    const double* ep = m_gpPlasticStrainOld[ci].data() + 9 * j;
    // Flat tensor index of each Voigt row. Index 5, for example, is row 1, column 2, the yz shear.
    static constexpr int kTensor[6] = {0, 4, 8, 5, 2, 1};
    for (int v = 0; v < 6; ++v) {
      const int t = kTensor[v], r = t / 3, col = t % 3;
      // The plastic part is a tensor component, so it must come off before shear is doubled. With
      // du_x/dy = 0.004, du_y/dx = 0 and a plastic xy strain of 0.001, sym is 0.001 and the
      // engineering shear 0.002.
      const double sym = 0.5 * (strain[3 * r + col] + strain[3 * col + r]) - ep[t];
      epsV[v] = v < 3 ? sym : 2.0 * sym;
    }
    for (int r = 0; r < 6; ++r) {
      sigmaV[r] = 0.0;
      for (int k = 0; k < 6; ++k) sigmaV[r] += c[6 * r + k] * epsV[k];
    }
    // Total stress: the pressure and thermal terms touch the three normal rows only. Both are
    // linear, which is why their derivatives below need no stress value.
    for (int r = 0; r < 3; ++r) sigmaV[r] -= cell.biot * p + thermal * dT;
    // Values: R -= B^T sigma w; couplings: dR/dp = b B^T m w, dR/ddT likewise.
    for (int a = 0; a < n; ++a) {
      const double x = gx[a], y = gy[a], z = gz[a];
      const double f[3] = {x * sigmaV[0] + z * sigmaV[4] + y * sigmaV[5], y * sigmaV[1] + z * sigmaV[3] + x * sigmaV[5],
                           z * sigmaV[2] + y * sigmaV[3] + x * sigmaV[4]};
      const double t[3] = {x, y, z};
      for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t m = 3 * idx(a) + i;
        m_elementValues[m] -= f[i] * w;
        // Positive because two minus signs cancel: the stress contains -biot * p and the residual
        // subtracts the stress.
        m_elementPressure[m] += cell.biot * t[i] * w;
        m_elementTemperature[m] += thermal * t[i] * w;
      }
    }
    // Stiffness: K -= B^T C B w, with CB = C B first.
    for (int r = 0; r < 6; ++r) {
      const double* cr = c + 6 * r;
      double* cb = &m_elementCB[idx(r) * nu];
      for (int a = 0; a < n; ++a) {
        const double x = gx[a], y = gy[a], z = gz[a];
        cb[3 * a + 0] = cr[0] * x + cr[4] * z + cr[5] * y;
        cb[3 * a + 1] = cr[1] * y + cr[3] * z + cr[5] * x;
        cb[3 * a + 2] = cr[2] * z + cr[3] * y + cr[4] * x;
      }
    }
    // Rows and CB never overlap, so the row updates vectorise.
    const double* cb0 = m_elementCB.data();
    const double* cb1 = cb0 + nu;
    const double* cb2 = cb1 + nu;
    const double* cb3 = cb2 + nu;
    const double* cb4 = cb3 + nu;
    const double* cb5 = cb4 + nu;
    for (int a = 0; a < n; ++a) {
      // The weight is folded into the gradients here, so each product below carries it exactly
      // once; m_elementCB is unweighted.
      const double x = gx[a] * w, y = gy[a] * w, z = gz[a] * w;
      double* rowX = m_elementStiffness.data() + 3 * idx(a) * nu;
      double* rowY = rowX + nu;
      double* rowZ = rowY + nu;
#pragma GCC ivdep
      // In the symmetric case the rows of node a start at column 3a, so its whole diagonal block
      // is computed, including the part below the diagonal.
      for (std::size_t m = symmetric ? 3 * idx(a) : 0; m < nu; ++m) {
        rowX[m] -= x * cb0[m] + z * cb4[m] + y * cb5[m];
        rowY[m] -= y * cb1[m] + z * cb3[m] + x * cb5[m];
        rowZ[m] -= z * cb2[m] + y * cb3[m] + x * cb4[m];
      }
    }
    // An elastic point leaves its plastic state as it was, but the new arrays must still be
    // filled: gaussPointYield reads them, whichever path the cell took.
    std::copy(ep, ep + 9, m_gpPlasticStrainNew[ci].data() + 9 * j);
    m_gpPlasticScalarNew[ci][idx(j)] = m_gpPlasticScalarOld[ci][idx(j)];
  }

  // Fills the blocks left of the diagonal, which the row loop below reads. Row 7 belongs to node
  // 2, so columns 0 to 5 are copied and 6 to 8 were already computed.
  if (symmetric)
    for (std::size_t r = 3; r < nu; ++r)
      for (std::size_t m = 0; m < r - r % 3; ++m) m_elementStiffness[r * nu + m] = m_elementStiffness[m * nu + r];

  // The blocks of every input's gradient (displacements, pressure,
  // temperature change), sorted and unique; each input entry's position.
  const auto input = [&](std::size_t m) -> const ADScalar& {
    // Numbers the inputs in the order of the stiffness columns: nu displacement components, node
    // by node, then pressure at nu and temperature change at nu + 1. The loops below rely on this
    // one order.
    if (m < nu) return m_nodeDisplacements[idx(cell.nodes[m / 3])][m % 3];
    return m == nu ? m_cellScaledPressure[ci] : m_cellTemperatureChange[ci];
  };
  m_elementBlocks.clear();
  for (std::size_t m = 0; m < nu + 2; ++m)
    for (const tanglo::DerivativeEntry* e = input(m).gradient().p_bob; e != input(m).gradient().p_eos; ++e)
      m_elementBlocks.push_back(e->block);
  // Sorting makes duplicates adjacent for unique and is what lower_bound needs afterwards.
  std::sort(m_elementBlocks.begin(), m_elementBlocks.end());
  m_elementBlocks.erase(std::unique(m_elementBlocks.begin(), m_elementBlocks.end()), m_elementBlocks.end());
  // Positions are recorded in the order in which the row loop visits the entries again, so each
  // row can reuse them through a running counter instead of searching.
  m_elementEntryPos.clear();
  for (std::size_t m = 0; m < nu + 2; ++m)
    for (const tanglo::DerivativeEntry* e = input(m).gradient().p_bob; e != input(m).gradient().p_eos; ++e)
      m_elementEntryPos.push_back(static_cast<std::uint32_t>(
          std::lower_bound(m_elementBlocks.begin(), m_elementBlocks.end(), e->block) - m_elementBlocks.begin()));
  const std::size_t nb = m_elementBlocks.size();
  // Each row's gradient is the sum over the inputs of the row's coefficient times the input's
  // gradient, for example K[r][m] times the gradient of displacement m.
  for (std::size_t r = 0; r < nu; ++r) {
    // The row's gradient is built in place; entries falling on one block in
    // a run (the components of a node) add up in a local sum first.
    m_elementRow = 0.0;
    tanglo::DerivativeVector& out = m_elementRow.gradient();
    out.resize_discard(nb);
    // Each entry gets its block and zeroed slots first, because the sums below are added to the
    // slots. A block that no coefficient reaches stays as an explicit zero.
    for (std::size_t b = 0; b < nb; ++b) {
      tanglo::DerivativeEntry& e = out.p_bob[b];
      e.block = m_elementBlocks[b];
      for (double& v : e.slots.p_data) v = 0.0;
    }
    std::size_t k = 0;
    std::uint32_t open = 0;
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t m = 0; m < nu + 2; ++m) {
      const double c = m < nu ? m_elementStiffness[r * nu + m] : (m == nu ? m_elementPressure[r] : m_elementTemperature[r]);
      const tanglo::DerivativeVector& grad = input(m).gradient();
      // k advances in the loop header, so it stays in step with m_elementEntryPos even when a zero
      // coefficient skips the entry.
      for (const tanglo::DerivativeEntry* e = grad.p_bob; e != grad.p_eos; ++e, ++k) {
        if (c == 0.0) continue;
        const std::uint32_t pos = m_elementEntryPos[k];
        // The sum belongs to block position open and is written out when the position changes. For
        // positions 0, 0, 2 the first two add up locally, are flushed to block 0, and then the sum
        // restarts for 2. If the first position is not 0, the flush only adds zeros to block 0.
        if (pos != open) {
          double* slots = out.p_bob[open].slots.p_data;
          for (int q = 0; q < 4; ++q) {
            slots[q] += sum[q];
            sum[q] = 0.0;
          }
          open = pos;
        }
        for (int q = 0; q < 4; ++q) sum[q] += c * e->slots.p_data[q];
      }
    }
    // The last run has no following change to flush it. With no blocks at all there is no entry to
    // write to, hence the check.
    if (nb > 0)
      for (int q = 0; q < 4; ++q) out.p_bob[open].slots.p_data[q] += sum[q];
    m_elementRow.setValue(m_elementValues[r]);
    residual[3 * idx(cell.nodes[r / 3]) + r % 3] += m_elementRow;
  }
}

// Subtracts the cell's internal force from the residual, with derivatives. The first failed
// plastic correction clears m_plasticityConverged; from then on the remaining points of this cell
// are evaluated elastically and later cells take the elastic path, for as long as the flag stays
// cleared.
void MechanicsEquations::cellResidual(int cellIndex, ADVector& residual) {
  const GMCell& cell = m_model->cells[idx(cellIndex)];
  // Points that cannot yield take the plain-value element path.
  if (cell.model == 0 || !mayYield() || !m_plasticityConverged) {
    cellResidualElastic(cellIndex, residual);
    return;
  }
  const StandardElement& kind = m_elements->kind(cell.elementKind);
  std::vector<double>& epOld = m_gpPlasticStrainOld[idx(cellIndex)];
  std::vector<double>& epNew = m_gpPlasticStrainNew[idx(cellIndex)];
  for (int j = 0; j < kind.gaussCount; ++j) {
    const std::vector<double>& grad = m_gaussPointGradients[idx(cell.firstGaussPoint + j)];
    // A reference into the stored array, so evaluatePoint writes the new hardening straight into
    // place, as it does the plastic strain through epNew.
    double& hardeningNew = m_gpPlasticScalarNew[idx(cellIndex)][idx(j)];
    const int result = evaluatePoint(cellIndex, grad.data(), epOld.data() + 9 * j,
                                     m_gpPlasticScalarOld[idx(cellIndex)][idx(j)], m_plasticityConverged,
                                     epNew.data() + 9 * j, hardeningNew);
    if (result < 0) m_plasticityConverged = false;
    const double w = kind.gaussWeights[idx(j)] * kind.weightFactor * cell.gaussJacobians[idx(j)];
    // Uses m_totalStress as evaluatePoint has just left it, so nothing that evaluates another
    // point may come between the two calls.
    subtractInternalForce(cell, grad.data(), w, m_totalStress.data(), residual);
  }
}

// Plastic correction is open once the model is coupled, or before that if yieldingEquilibrium is
// set; otherwise the points stay elastic.
bool MechanicsEquations::mayYield() const { return m_model->coupled || m_model->yieldingEquilibrium; }

// Plain-number counterpart of the elastic part of evaluatePoint, for displacements chosen by the
// caller. Results go to the m_value arrays, leaving the strain and stress members with derivatives
// alone, but m_stiffness is shared and overwritten.
void MechanicsEquations::elasticStressValues(int cellIndex, const double* gradients,
                                             const std::vector<double*>& displacements, const double* plasticStrain) {
  const GMCell& cell = m_model->cells[idx(cellIndex)];
  for (std::vector<double>* v : {&m_valueGradient, &m_valueStrain, &m_valueStress, &m_valueTotal, &m_valuePlastic})
    v->resize(9);
  m_valueVoigt.resize(6);
  cellStiffness(cell, regionStiffness(cell), m_stiffness.data());
  displacementGradient(cell, gradients, displacements.data(), m_valueGradient.data());
  strainFromGradient(m_valueGradient.data(), m_valueStrain.data());
  std::copy(plasticStrain, plasticStrain + 9, m_valuePlastic.begin());
  elasticStress(m_stiffness.data(), m_valueStrain.data(), m_valuePlastic.data(), m_valueStress.data(),
                m_valueVoigt.data());
}

// Computes the total stress without derivatives into m_valueTotal. The updated plastic strain
// stays in m_valuePlastic and the hardening in a local, so the stored Gauss point state is not
// changed and the same point can be evaluated for several displacement fields.
int MechanicsEquations::pointStressValues(int cellIndex, const double* gradients,
                                          const std::vector<double*>& displacements, const double* plasticStrainOld,
                                          double hardeningOld) {
  const GMCell& cell = m_model->cells[idx(cellIndex)];
  const double p = m_cellScaledPressureValues[idx(cellIndex)];
  const double dT = m_cellTemperatureChangeValues[idx(cellIndex)];
  // Must come first: it fills the strain, plastic strain and stress that the correction then
  // updates in place.
  elasticStressValues(cellIndex, gradients, displacements, plasticStrainOld);
  int result = 0;
  if (mayYield()) {
    double hardening = hardeningOld;
    double yield = 0.0;
    const double p0 = m_cellScaledPressureOld[idx(cellIndex)];
    const double dT0 = m_cellTemperatureChangeOld[idx(cellIndex)];
    result = m_constitutive->returnMappingValues(cell, cellIndex, p, dT, p0, dT0, m_valueStrain.data(),
                                                 m_valuePlastic.data(), m_valueStress.data(), hardening, yield, false);
    if (result < 0)
      result = m_constitutive->returnMappingValues(cell, cellIndex, p, dT, p0, dT0, m_valueStrain.data(),
                                                   m_valuePlastic.data(), m_valueStress.data(), hardening, yield,
                                                   true);
  }
  if (result > 0) {
    m_valueTotal = m_valueStress;
    for (std::size_t d = 0; d < 9; d += 4) m_valueTotal[d] -= p;
  } else {
    elasticTotalStress(cell, m_valueStress.data(), p, dT, m_valueTotal.data());
  }
  return result;
}

// Residual of the cell in plain numbers. A failed point makes the result false, but the loop goes
// on: its stress is still added and later points still attempt the correction, unlike in
// cellResidual.
bool MechanicsEquations::cellResidualValues(int cellIndex, const std::vector<double*>& displacements,
                                            std::vector<double>& residual) {
  const GMCell& cell = m_model->cells[idx(cellIndex)];
  const StandardElement& kind = m_elements->kind(cell.elementKind);
  bool converged = true;
  for (int j = 0; j < kind.gaussCount; ++j) {
    const std::vector<double>& grad = m_gaussPointGradients[idx(cell.firstGaussPoint + j)];
    const double* epOld = m_gpPlasticStrainOld[idx(cellIndex)].data() + 9 * j;
    if (pointStressValues(cellIndex, grad.data(), displacements, epOld, m_gpPlasticScalarOld[idx(cellIndex)][idx(j)]) < 0)
      converged = false;
    const double w = kind.gaussWeights[idx(j)] * kind.weightFactor * cell.gaussJacobians[idx(j)];
    subtractInternalForce(cell, grad.data(), w, m_valueTotal.data(), residual);
  }
  return converged;
}

// Yield function of a Gauss point for the current displacements and the newly stored plastic
// state. Cells that cannot yield return minus infinity, which is below any finite threshold and
// never wins a maximum against a finite value.
double MechanicsEquations::gaussPointYield(int cellIndex, int point) {
  const GMCell& cell = m_model->cells[idx(cellIndex)];
  const std::size_t ci = idx(cellIndex);
  if (cell.model == 0 || !mayYield()) return -std::numeric_limits<double>::infinity();
  const std::vector<double>& grad = m_gaussPointGradients[idx(cell.firstGaussPoint + point)];
  elasticStressValues(cellIndex, grad.data(), m_nodeDisplacementValues, m_gpPlasticStrainNew[ci].data() + 9 * idx(point));
  const double hardening = m_gpPlasticScalarNew[ci][idx(point)];
  // The yield functions receive the effective stress from elasticStressValues, not the total
  // stress; pressure and temperature change enter through these constants.
  const YieldConstants c = yieldConstants(cell, m_cellScaledPressureValues[ci], m_cellTemperatureChangeValues[ci],
                                          m_cellScaledPressureOld[ci], m_cellTemperatureChangeOld[ci], hardening);
  YieldWork<double> work;
  double f = 0.0;
  // Model 3 uses Matsuoka-Nakai; each other nonzero model falls to Drucker-Prager, so a new model
  // number would land there too.
  if (cell.model == 3)
    matsuokaNakaiYield(c, m_valueStress.data(), work, f);
  else
    druckerPragerYield(c, m_valueStress.data(), 0.0, hardening, work, f);
  return f;
}

// Gives -1 for a cell beyond the end of the map and for a mapped index that is negative or not
// below m_flowCellCount, so callers only need to test the sign.
int MechanicsEquations::flowCellOf(int cell) const {
  const std::vector<int>& map = m_model->cellFlowCell;
  const int f = idx(cell) < map.size() ? map[idx(cell)] : -1;
  return f >= 0 && f < m_flowCellCount ? f : -1;
}

// Refreshes density, temperature change and scaled pressure from the flow cell's properties, each
// with a plain copy for the value-only routines. A cell without a usable flow cell keeps its
// previous values.
void MechanicsEquations::readCouplingInputs(int c, bool keepGradients) {
  const std::size_t ci = idx(c);
  const int f = flowCellOf(c);
  if (f >= 0 && m_layout != nullptr && idx(f) < m_flowCellProperties.size()) {
    const GMCell& cell = m_model->cells[ci];
    const std::span<const ADScalar> properties(m_flowCellProperties[idx(f)], idx(m_layout->propertyCount));
    m_constitutive->bulkDensity(f, cell, properties, m_cellBulkDensity[ci]);
    m_cellBulkDensityValues[ci] = m_cellBulkDensity[ci].value();
    m_constitutive->temperatureChange(f, cell, properties, m_cellTemperatureChange[ci]);
    m_cellTemperatureChangeValues[ci] = m_cellTemperatureChange[ci].value();
    m_constitutive->scaledPressure(f, c, properties, m_cellScaledPressure[ci]);
    m_cellScaledPressureValues[ci] = m_cellScaledPressure[ci].value();
  }
  // Applies to cells without a flow cell as well, so derivatives kept from an earlier call cannot
  // enter a constant-input evaluation.
  if (!keepGradients) {
    m_cellScaledPressure[ci].makeConstant();
    m_cellTemperatureChange[ci].makeConstant();
    m_cellBulkDensity[ci].makeConstant();
  }
}

// Evaluates the cell at its centre. The Jacobian at the centre point has to be known before the
// shape gradients can be formed. The plastic strain is stored for the cell, while the caller
// decides where the hardening goes.
int MechanicsEquations::evaluateCentre(int c, double& hardeningNew) {
  const GMCell& cell = m_model->cells[idx(c)];
  const std::size_t ci = idx(c);
  m_elements->centrePoint(cell.elementKind, m_pointScratch.data());
  m_constitutive->elementJacobian(cell, c, m_pointScratch, m_matrixScratch, m_inverseJacobianScratch);
  std::fill(m_gradientScratch.begin(), m_gradientScratch.end(), 0.0);
  m_elements->shapeGradients(cell.elementKind, m_pointScratch.data(), m_inverseJacobianScratch.data(),
                             m_gradientScratch.data());
  return evaluatePoint(c, m_gradientScratch.data(), m_cellPlasticStrainOld[ci].data(), m_cellPlasticScalarOld[ci],
                       true, m_cellPlasticStrainNew[ci].data(), hardeningNew);
}

// Updates the centre values of all cells. A failed cell raises m_centreEvaluationFailed without
// stopping the loop, and its values then come from the elastic fallback.
void MechanicsEquations::evaluateCells() {
  m_centreEvaluationFailed = false;
  for (int c = 0; c < m_cellCount; ++c) {
    const std::size_t ci = idx(c);
    // Before the initial equilibrium, and always in a sequential scheme, the
    // coupling inputs are constants.
    readCouplingInputs(c, m_model->coupled && !m_sequential);
    if (evaluateCentre(c, m_cellPlasticScalarNew[ci]) < 0) m_centreEvaluationFailed = true;
    const std::vector<double>& ep = m_cellPlasticStrainNew[ci];
    // Volumetric strain is the trace of the tensor, and mean stress a third of the trace. Both
    // must be saved before the next cell overwrites the shared point arrays.
    m_cellVolumetricStrainValues[ci] = m_strain[0].value() + m_strain[4].value() + m_strain[8].value();
    m_cellVolumetricPlasticStrain[ci] = ep[0] + ep[4] + ep[8];
    m_cellMeanStressValues[ci] =
        (m_totalStress[0].value() + m_totalStress[4].value() + m_totalStress[8].value()) / 3.0;
  }
  if (m_contact) {
    m_contact->projectPoints(m_displacementValues);
    readFracturePointPressures();
  }
}

// Writes the cell's five mechanics properties for its flow cell and does nothing if it has none.
// Pressure and temperature change occupy the two slots right after VSTRESS.
void MechanicsEquations::evaluateCell(int c, std::span<ADScalar> properties) {
  const std::size_t ci = idx(c);
  const int f = flowCellOf(c);
  if (f < 0 || m_layout == nullptr) return;
  const CellPropertyLayout& layout = *m_layout;
  ADScalar& vstrain = properties[idx(layout.VSTRAIN)];
  ADScalar& vstrainp = properties[idx(layout.VSTRAINP)];
  ADScalar& vstress = properties[idx(layout.VSTRESS)];
  ADScalar& pressure = properties[idx(layout.VSTRESS + 1)];
  ADScalar& temperature = properties[idx(layout.VSTRESS + 2)];
  // A sequential scheme publishes stored numbers without derivatives and evaluates nothing here,
  // so evaluateCells must have run beforehand.
  if (m_sequential) {
    vstrain = m_cellVolumetricStrainValues[ci];
    vstrainp = m_cellVolumetricPlasticStrain[ci];
    vstress = m_cellMeanStressValues[ci];
    pressure = m_cellScaledPressure[ci].value();
    temperature = m_cellTemperatureChange[ci].value();
    return;
  }
  readCouplingInputs(c, true);
  double hardening = 0.0;  // the cell-centre scalar is kept by evaluateCells only
  const int result = evaluateCentre(c, hardening);
  // The flag is only raised here and is cleared by evaluateCells, so one failure remains visible
  // after later cells succeed.
  if (result < 0) m_centreEvaluationFailed = true;
  vstrain = m_strain[0] + m_strain[4] + m_strain[8];
  // After a correction the plastic strain has derivatives and is taken from m_plasticStrain.
  // Otherwise the stored numbers are used, since a failed attempt may have altered m_plasticStrain
  // while the stored array was set back to the old state.
  if (result > 0)
    vstrainp = m_plasticStrain[0] + m_plasticStrain[4] + m_plasticStrain[8];
  else
    vstrainp = m_cellPlasticStrainNew[ci][0] + m_cellPlasticStrainNew[ci][4] + m_cellPlasticStrainNew[ci][8];
  vstress = 0.3333333333333333 * (m_totalStress[0] + m_totalStress[4] + m_totalStress[8]);
  pressure = m_cellScaledPressure[ci];
  temperature = m_cellTemperatureChange[ci];
  // Keeps the plain copies in step with the properties just written.
  m_cellVolumetricStrainValues[ci] = vstrain.value();
  m_cellVolumetricPlasticStrain[ci] = vstrainp.value();
  m_cellMeanStressValues[ci] = vstress.value();
}

}  // namespace kova
