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
  LogChannel& ch = Logger::instance().channel(1);
  ch << "PCA of controls: " << yesNo(pca) << "\n";
  ch << "Number of principal components: " << pcaComponents << "\n";
  ch << "Percent of variance accounted: " << pcaVarianceFraction << "\n";
  ch << "File path to samples: " << pcaSamplesPath << "\n";
  ch << "Number of samples: " << pcaSampleCount << "\n";
  ch << "Bounds of PCA controls: " << pcaLowerBound << " " << pcaUpperBound << "\n";
  ch << "Objective regularization weight: " << pcaRegularizationWeight << "\n";
  ch << "PCA-based gradient filtering: " << yesNo(pcaGradientFiltering) << "\n";
  ch << "Samples are log-scaled: " << yesNo(samplesLogScaled) << "\n";
  ch << "PCA of data: " << yesNo(dataPca) << "\n";
  if (dataPca) {
    ch << "Number of data singular values: " << dataPcaComponents << "\n";
    ch << "Percent of data variance accounted: " << dataPcaVarianceFraction << "\n";
    ch << "File path to data sets: " << dataPcaPath << "\n";
    ch << "Number of data sets: " << dataPcaSampleCount << "\n";
    ch << "Data are log-scaled: " << yesNo(dataPcaLog) << "\n";
  }
  ch << std::flush;
}

}  // namespace kova
