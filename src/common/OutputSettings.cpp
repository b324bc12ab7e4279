#include "common/OutputSettings.hpp"

namespace kova {

OutputSettings& OutputSettings::instance() {
  static OutputSettings settings;
  return settings;
}

void OutputSettings::reset() {
  format = 0;
  withMaxRhs = false;
  withWells = false;
  withCo2 = false;
  ratesFileName.clear();
  varsFileName.clear();
  fipsFileName.clear();
  hdf5FileName.clear();
}

}  // namespace kova
