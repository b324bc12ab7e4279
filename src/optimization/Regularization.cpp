#include "optimization/Regularization.hpp"

#include "common/Logger.hpp"
#include "optimization/ControlSpaceReduction.hpp"

namespace kova {

Regularization& Regularization::instance() {
  static Regularization regularization;
  return regularization;
}

void Regularization::reset() { *this = Regularization(); }

const char* regularizationKindName(std::int32_t kind) {
  switch (kind) {
    case kCmReady: return "CM_READY";
    case kCmEnsemble: return "CM_ENSEMBLE";
    case kZeroOrder: return "ZERO_ORDER";
    case kFirstOrder: return "FIRST_ORDER";
    case kSecondOrder: return "SECOND_ORDER";
    case kMultiModal: return "MULTI_MODAL";
    default: return "UNKNOWN";
  }
}

namespace {
const char* yesNo(bool flag) { return flag ? "YES" : "NO"; }
}  // namespace

void Regularization::printSampleSettings() const {
  LogChannel& ch = Logger::instance().channel(0);
  ch << "File path for unconditional realizations:  " << realizationsPath << "\n";
  ch << "File path to store samples:                " << samplesPath << "\n";
  ch << "First sample to be saved in the file:      " << samplesPath << firstSample << ".dat\n";
  ch << "Number of samples to be generated:         " << sampleCount << "\n";
  ch << "Input data is log-scaled:                  " << yesNo(inputLogScaled) << "\n";
  ch << "Output data is log-scaled:                 " << yesNo(outputLogScaled) << "\n\n" << std::flush;
}

void Regularization::printDampingSettings() const {
  LogChannel& ch = Logger::instance().channel(0);
  ch << "Damping bound parameter (alpha_1):          " << alpha_1 << "\n";
  ch << "Damping numerator parameter (alpha_2):      " << alpha_2 << "\n";
  ch << "Max number of simulations:                  " << maxDampingSimulations << "\n";
  ch << "Frequency of damping factor recalculations: " << dampingFrequency << "\n\n" << std::flush;
}

void Regularization::printRegularizationSettings(std::size_t t) const {
  LogChannel& ch = Logger::instance().channel(0);
  const std::int32_t kind = regularizationKinds[t];
  ch << "\nPerforming regularization ..." << std::endl;
  ch << "--------------------------------------------------\n";
  ch << "Type of regularization in use:   " << regularizationKindName(kind) << "\n";
  ch << "Weight of regularization:        " << regularizationWeights[t] << "\n";
  if (kind == kCmEnsemble) {
    ch << "File path to build C_M:          " << covariancePaths[t] << "\n";
    ch << "Number of samples to build C_M:  " << covarianceSampleCounts[t] << "\n";
    if (singularValueCounts[t] == -1)
      ch << "Number of SV to build C_M^-1:    all\n";
    else
      ch << "Number of SV to build C_M^-1:    " << singularValueCounts[t] << "\n";
    ch << "Percent of variance accounted:   " << 100.0 * varianceFractions[t] << "%\n";
  } else if (kind == kCmReady) {
    ch << "File path to read C_M:           " << covariancePaths[t] << "\n";
  } else if (kind == kMultiModal) {
    const ControlSpaceReduction& csr = ControlSpaceReduction::instance();
    ch << "Number of modes:                 " << modeCount << "\n";
    ch << "Distributions(s):                ";
    for (std::size_t k = 0; k < modeMeans.size() && k < modeStds.size(); ++k)
      ch << "(" << modeMeans[k] << ", " << modeStds[k] << ")   ";
    ch << "\nSpace to perform:                ";
    if (csr.multiModalPcaUpdate)
      ch << "PCA\n" << "PCA update tolerance:            " << csr.multiModalTolerance << "\n"
         << "Initial Newton step:             " << csr.multiModalStep << "\n\n";
    else
      ch << "Full Space\n\n";
  }
  ch << std::flush;
}

}  // namespace kova
