#include "optimization/ControlSpaceReduction.hpp"

#include "common/Logger.hpp"

namespace kova {

ControlSpaceReduction& ControlSpaceReduction::instance() {
  static ControlSpaceReduction reduction;
  return reduction;
}

void ControlSpaceReduction::reset() { *this = ControlSpaceReduction(); }

void ControlSpaceReduction::setup() { m_setUp = true; }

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
  if (!pcaGradientFiltering) {
    ch << "Lower bound for new PCA controls:        " << pcaLowerBound << "\n";
    ch << "Upper bound for new PCA controls:        " << pcaUpperBound << "\n";
    ch << "Weight for the objective regularization: " << pcaRegularizationWeight << "\n";
  }
  ch << std::flush;
}

void ControlSpaceReduction::printReparameterization() const {
  LogChannel& ch = Logger::instance().channel(1);
  ch << "Control-space reduction active: " << yesNo(reductionActive) << "\n";
  ch << "Log-scale parameterization: " << yesNo(logScale) << "\n";
  ch << "PCA parameterization: " << yesNo(pca) << "\n";
  ch << "Ordinary upscaling: " << yesNo(ordinaryUpscaling);
  if (ordinaryUpscaling) {
    ch << " (" << ordupBlock[0] << " x " << ordupBlock[1] << " x " << ordupBlock[2] << ", key " << ordupKey << ")";
  }
  ch << "\n";
  ch << "Fault grouping: " << yesNo(faultGrouping) << "\n";
  ch << "Multiscale parameterization: " << yesNo(multiscale);
  if (multiscale) {
    ch << " (" << mpeScheme << ", " << mpeType << ", frequency " << mpeFrequency << ", max size " << mpeMaxSize
       << ", cuts " << mpePositiveCut << " " << mpeNegativeCut << ")";
  }
  ch << std::endl;
}

}  // namespace kova
