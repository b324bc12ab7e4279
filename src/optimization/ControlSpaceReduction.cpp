/*
 * Holds the one shared set of reduction settings and turns them into working mappings between the
 * full controls and a smaller set. setup() runs the chosen reductions in a fixed order: PCA on the
 * data, PCA of the controls, upscaling, multiscale checks, fault groups. Only then does it build
 * the mapping chain, because the earlier steps still change switches and fill the groups. Control
 * names are set along the way, so a later step's names replace earlier ones.
 */
#include "optimization/ControlSpaceReduction.hpp"

#include <algorithm>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/SimulationData.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova {

ControlSpaceReduction& ControlSpaceReduction::instance() {
  static ControlSpaceReduction reduction;
  return reduction;
}

// Assigns over the same object, so references from instance() stay valid, while the problem
// pointer and the set-up flag are lost.
void ControlSpaceReduction::reset() { *this = ControlSpaceReduction(); }

void ControlSpaceReduction::setup() {
  m_setUp = true;
  const OptimizationSettings& s = OptimizationSettings::instance();
  // The objective terms by history quantity, and by phase for saturations.
  std::size_t byPhase = static_cast<std::size_t>(std::max(s.quantitiesPerWell, 0));
  // Adds one slot per phase present: 4 quantities per well with oil and water but no gas give 4 +
  // 2 = 6 entries.
  if (s.satHistoryPresent && m_problem != nullptr) {
    const PhaseIndexSet& phases = m_problem->simulationData().phases;
    byPhase += static_cast<std::size_t>((phases.oil >= 0) + (phases.water >= 0) + (phases.gas >= 0));
  }
  objectiveByPhase.assign(byPhase, 0.0);
  // Stands before the reductionActive test because it works on the data, not the controls, and so
  // runs without any control reduction.
  if (dataPca) {
    if (m_problem == nullptr) fatal("Error: PCA on DATA is set up before the optimization problem is known!\n", 1);
    performPcaOnData();
  }
  if (!reductionActive) return;
  if (pca) {
    // The basis is built from log samples, so the controls must enter it as logarithms too; the
    // switch has to be on before buildMappingChain() reads it.
    if (!logScale) {
      logScale = true;
      Logger::instance().channel(0) << "Warning: Log-scale parameterization is activated as PCA is chosen!\n";
    }
    // A basis that is already filled is kept, and the control names with it.
    if (pcaBasis.empty()) {
      buildPca();
      // The reduced controls are the components ("pca"), or the filtered
      // logarithms of the controls ("Fpca").
      setControlNames(pcaGradientFiltering ? "Fpca" : "pca");
    }
  }
  if (ordinaryUpscaling) {
    printReparameterization();
    applyOrdinaryUpscaling();
    // Must follow the upscaling, whose groups of active cells it turns into groups of connections.
    if (s.controlKind == kControlTRAN) buildTranMapAfterOrdup();
    setControlNames("new");
  }
  if (multiscale) {
    if (s.controlKind == kControlTRAN)
      fatal("Error: TRAN controls do not work with MPE as both <ControlSpaceReduction>\n"
            "       functions established for PERM (cell-wise) controls only.\n",
            1);
    printReparameterization();
  }
  if (faultGrouping) {
    printReparameterization();
    filterFaultTran();
  }
  buildMappingChain();
  // The last mapping decides the names: "log" applies only when no other mapping follows the
  // logarithm.
  if (!chain.empty() && chain.back() == LogScale) setControlNames("log");
  // reductionActive is tested again because buildMappingChain() clears it when the chain stays
  // empty.
  if (s.maxIterations == 0 && reductionActive && m_problem != nullptr) {
    // The full controls become what the reduced space represents.
    std::vector<double> z(static_cast<std::size_t>(std::max(getReducedSize(), 0)), 0.0);
    m_problem->getControls(z, true);
    m_problem->setControls(z);
  }
}

namespace {
const char* yesNo(bool flag) { return flag ? "YES" : "NO"; }
}  // namespace

void ControlSpaceReduction::printPcaSettings() const {
  LogChannel& ch = Logger::instance().channel(0);
  ch << "\nUse of PCA is activated ..." << std::endl;
  ch << "--------------------------------------------------\n";
  ch << "Application of PCA:                      "
     << (pcaGradientFiltering ? "full space (PCA-based gradient filtering)\n" : "reduced-dimensional space (regular PCA)\n");
  if (pcaComponents == -1)
    ch << "Number of principal components:          all\n";
  else
    ch << "Number of principal components:          " << pcaComponents << "\n";
  ch << "Fraction of variance accounted for PCA:  " << pcaVarianceFraction << "\n";
  ch << "Root to stock of samples:                " << pcaSamplesPath << "\n";
  ch << "Number of samples:                       " << pcaSampleCount << "\n";
  ch << "Input data is log-scaled:                " << yesNo(samplesLogScaled) << "\n";
  // The bounds and the weight belong to the reduced components, so they are left out when PCA only
  // filters gradients in the full space.
  if (!pcaGradientFiltering) {
    ch << "Lower bound for new PCA controls:        " << pcaLowerBound << "\n";
    ch << "Upper bound for new PCA controls:        " << pcaUpperBound << "\n";
    ch << "Weight for the objective regularization: " << pcaRegularizationWeight << "\n";
  }
  ch << std::flush;
}

}  // namespace kova
