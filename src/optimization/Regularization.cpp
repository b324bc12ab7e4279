#include "optimization/Regularization.hpp"

#include "common/Logger.hpp"

namespace kova {

Regularization& Regularization::instance() {
  static Regularization regularization;
  return regularization;
}

void Regularization::reset() { *this = Regularization(); }

void Regularization::setup() { m_setUp = true; }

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
  LogChannel& ch = Logger::instance().channel(1);
  ch << "File path for unconditional realizations: " << realizationsPath << "\n";
  ch << "File path to store samples: " << samplesPath << "\n";
  ch << "First sample to be saved in the file: " << firstSample << "\n";
  ch << "Number of samples to be generated: " << sampleCount << "\n";
  ch << "Input data is log-scaled: " << yesNo(inputLogScaled) << "\n";
  ch << "Output data is log-scaled: " << yesNo(outputLogScaled) << std::endl;
}

void Regularization::printDampingSettings() const {
  LogChannel& ch = Logger::instance().channel(1);
  ch << "Damping bound parameter (alpha_1): " << alpha_1 << "\n";
  ch << "Damping numerator parameter (alpha_2): " << alpha_2 << "\n";
  ch << "Max number of simulations: " << maxDampingSimulations << "\n";
  ch << "Frequency of damping factor recalculations: " << dampingFrequency << std::endl;
}

void Regularization::printRegularizationSettings() const {
  LogChannel& ch = Logger::instance().channel(1);
  for (std::size_t i = 0; i < regularizationKinds.size(); ++i) {
    ch << "Type of regularization in use: " << regularizationKindName(regularizationKinds[i]) << "\n";
    ch << "Weight of regularization: " << regularizationWeights[i] << "\n";
    if (regularizationKinds[i] == kMultiModal) continue;
    ch << "File path to build C_M: " << covariancePaths[i] << "\n";
    ch << "Number of samples to build C_M: " << covarianceSampleCounts[i] << "\n";
    ch << "Number of SV to build C_M^-1: " << singularValueCounts[i] << "\n";
    ch << "Percent of variance accounted: " << varianceFractions[i] << "\n";
  }
  ch << std::flush;
}

}  // namespace kova
