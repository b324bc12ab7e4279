// The plastic state of the mechanics block that a restart needs besides the
// displacements and Gauss-point plastic strains of the saved record: the
// hardening values and the cell-centre plastic state. Without them a plastic
// run restarted from its result file would not continue the interrupted one.
#include <sstream>

#include "common/Fatal.hpp"
#include "geomechanics/MechanicsEquations.hpp"

namespace kova {

// Counts ten values per cell (nine strain entries and the centre hardening value) plus one per
// Gauss point, so a cell with 8 Gauss points adds 18. Saving reserves by this count and loading
// checks against it, so a change of the record layout has to change all three methods.
std::size_t MechanicsEquations::plasticStateLength() const {
  std::size_t length = 10 * m_cellPlasticStrainOld.size();
  for (const std::vector<double>& gp : m_gpPlasticScalarOld) length += gp.size();
  return length;
}

// Writes the Gauss-point hardening values of all cells first, then ten values cell by cell. The
// record carries no markers, so loadState depends on exactly this order. The old arrays are the
// source; the new ones of a running step are not saved.
void MechanicsEquations::savePlasticState(std::vector<double>& data) const {
  data.clear();
  data.reserve(plasticStateLength());
  for (const std::vector<double>& gp : m_gpPlasticScalarOld) data.insert(data.end(), gp.begin(), gp.end());
  for (std::size_t c = 0; c < m_cellPlasticStrainOld.size(); ++c) {
    data.insert(data.end(), m_cellPlasticStrainOld[c].begin(), m_cellPlasticStrainOld[c].end());
    data.push_back(m_cellPlasticScalarOld[c]);
  }
}

// Fills the old and new arrays with the same values, so the state starts without a pending plastic
// increment. An empty plastic record skips this part and leaves those arrays to the overload
// called at the end.
void MechanicsEquations::loadState(std::span<const double> data, std::span<const double> plastic) {
  if (!plastic.empty()) {
    // The length is compared before the first write, because the running index k below has no
    // bound check of its own.
    if (plastic.size() != plasticStateLength()) {
      std::ostringstream msg;
      msg << "Geomechanics plastic state record holds " << plastic.size() << " values; this mesh needs "
          << plasticStateLength() << " (a hardening value per Gauss point, then per cell 9 plastic strains and a "
          << "hardening value at its centre)";
      fatal(msg.str(), 1);
    }
    std::size_t k = 0;
    for (std::size_t c = 0; c < m_gpPlasticScalarOld.size(); ++c)
      for (std::size_t g = 0; g < m_gpPlasticScalarOld[c].size(); ++g)
        m_gpPlasticScalarOld[c][g] = m_gpPlasticScalarNew[c][g] = plastic[k++];
    for (std::size_t c = 0; c < m_cellPlasticStrainOld.size(); ++c) {
      for (std::size_t i = 0; i < 9; ++i) m_cellPlasticStrainOld[c][i] = m_cellPlasticStrainNew[c][i] = plastic[k++];
      m_cellPlasticScalarOld[c] = m_cellPlasticScalarNew[c] = plastic[k++];
    }
  }
  loadState(data);
}

// Writes one block of kFlowViewValues per mechanics cell. Blocks stay zero for cells without a
// flow cell, and all of them do when there is no layout, so the length depends on the mesh alone.
void MechanicsEquations::saveFlowView(std::vector<double>& out) const {
  out.assign(kFlowViewValues * m_cellVolumetricStrainValues.size(), 0.0);
  if (m_layout == nullptr) return;
  const CellPropertyLayout& l = *m_layout;
  for (int c = 0; c < m_cellCount; ++c) {
    const int f = flowCellOf(c);
    if (f < 0 || static_cast<std::size_t>(f) >= m_flowCellProperties.size()) continue;
    const tanglo::ADScalar* row = m_flowCellProperties[static_cast<std::size_t>(f)];
    double* v = out.data() + kFlowViewValues * static_cast<std::size_t>(c);
    // The order of this list is the record format: presentFlowView reads the same five values back
    // as v[0] to v[4].
    for (const int entry : {l.VSTRAIN, l.VSTRAINP, l.VSTRESS, l.VSTRESS + 1, l.VSTRESS + 2}) *v++ = row[entry].value();
  }
}

// Puts a view written by saveFlowView back into the coupling inputs of the cells, without touching
// the flow cells' own rows. The total length must match the mesh exactly.
void MechanicsEquations::presentFlowView(std::span<const double> view) {
  const std::size_t cells = m_cellVolumetricStrainValues.size();
  if (view.size() != kFlowViewValues * cells) {
    std::ostringstream msg;
    msg << "Geomechanics state record holds " << view.size() << " values of the flow cells' mechanics; this mesh needs "
        << kFlowViewValues * cells << " (" << kFlowViewValues << " per cell)";
    fatal(msg.str(), 1);
  }
  for (std::size_t c = 0; c < cells; ++c) {
    // A cell without flow cell keeps its coupling inputs.
    if (flowCellOf(static_cast<int>(c)) < 0) continue;
    const double* v = view.data() + kFlowViewValues * c;
    m_cellVolumetricStrainValues[c] = v[0];
    m_cellVolumetricPlasticStrain[c] = v[1];
    m_cellMeanStressValues[c] = v[2];
    m_cellScaledPressure[c].setValue(v[3]);
    m_cellTemperatureChange[c].setValue(v[4]);
  }
}

// Overwrites the new plastic state with the old one at the Gauss points and cell centres, which
// drops whatever an update had put into the new arrays.
void MechanicsEquations::holdConvergedPlasticState() {
  m_gpPlasticStrainNew = m_gpPlasticStrainOld;
  m_gpPlasticScalarNew = m_gpPlasticScalarOld;
  m_cellPlasticStrainNew = m_cellPlasticStrainOld;
  m_cellPlasticScalarNew = m_cellPlasticScalarOld;
}

}  // namespace kova
